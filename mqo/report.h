// Turns what the lower layers hand up into the lines a user reads.
#pragma once

#include "core/result.h"

// Prints the messages in their order, each under its module, errors with
// the error prefix.
void printreport(const tmreport& report);
