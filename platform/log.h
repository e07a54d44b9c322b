// The one channel for messages: every message is formatted once, echoed to
// the console and appended to tm.log in the working directory, so that the
// file holds exactly what the console showed.
//
// Never pass outside text (names, paths) as the format: print it with "%s".
#pragma once

#include <cstdarg>
#include <cstdint>

void loginit();
void logenable(bool consoleecho);
void lognoprefix();
void logprint(bool iserror, const char* module, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void logvprint(bool iserror, const char* module, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The number of messages printed so far whose text begins with "ERROR:  "
// (the prefix of errors included); it only grows, so a caller counts the
// errors of a stretch of work as the difference.
int64_t logerrorcount();

// Switches logging off and resets the state to that of a fresh process
// (used by tests and by in-process harnesses that run the program twice).
void logreset();
// Name of the log file; "tm.log" unless the driver or a test changes it;
// an empty name: no log file (the console only).
void logsetfilename(const char* name);

// The progress line, which the lower layers feed without printing.
#include "platform/progress.h"
