// The one channel for messages: every message is formatted once, echoed to
// the console and appended to tm.log in the working directory, so that the
// file holds exactly what the console showed.
//
// Never pass outside text (names, paths) as the format: print it with "%s".
#pragma once

#include <cstdarg>

// The checks of printf formats. On Windows the runtime's printf family is the
// C99 one of mingw-w64 (as with glibc: %zu, %lld, %a), not the system's.
#ifdef __MINGW32__
#define TM_PRINTF_FORMAT(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define TM_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))
#endif

void loginit();
void logenable(bool consoleecho);
void lognoprefix();
void logprint(bool iserror, const char* module, const char* format, ...)
    TM_PRINTF_FORMAT(3, 4);
void logvprint(bool iserror, const char* module, const char* format, va_list args)
    TM_PRINTF_FORMAT(3, 0);

// Switches logging off and resets the state to that of a fresh process
// (used by tests and by in-process harnesses that run the program twice).
void logreset();
// Name of the log file; "tm.log" unless a test changes it.
void logsetfilename(const char* name);
