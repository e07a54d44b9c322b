/*
 * Runs the converter with no arguments and expects exit code 0, the missing-input message and a
 * log matching the console.
 */
#include <gtest/gtest.h>

#include "tests/testutil.h"

TEST(driver, noargumentprintsusage) {
    std::string dir = testutil::makedir("usage");
    std::string console;
    int rc = testutil::runconverter(dir, {}, console);
    EXPECT_EQ(rc, 0);
    EXPECT_NE(console.find("ERROR:  no mqo input file specified.\n"), std::string::npos);
    EXPECT_EQ(testutil::readfile(dir + "/tm.log"), console);
}
