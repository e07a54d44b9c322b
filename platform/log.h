// The one channel for messages: every message is formatted once, echoed to
// the console and appended to tm.log in the working directory, so that the
// file holds exactly what the console showed.
//
// Never pass outside text (names, paths) as the format: print it with "%s".
#pragma once

#include <cstdarg>
#include <cstdint>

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
void logprint(bool iserror, const char* module, const char* format, ...) TM_PRINTF_FORMAT(3, 4);
void logvprint(bool iserror, const char* module, const char* format, va_list args) TM_PRINTF_FORMAT(3, 0);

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

// The progress line: while a run goes on, one line on standard error shows
// its stage and how far it is, rewritten in place, once the run has lasted
// a second, and only when standard error is a terminal. It never reaches
// standard output or the log file. It is taken off the screen before every
// message and drawn again only where a message has ended its line.
//
// The counters may be fed from any thread and cost a store when no line is
// shown, so the stages call them freely.
enum class progressstage : int { none, reading, converting, compressing, writing };
// Called by the driver: the clock starts; a terminal on standard error
// makes the line appear.
void progressbegin();
// A new stage with its size in its own unit (bytes read, objects, bytes
// compressed; 0: not known); its count starts at 0.
void progressset(progressstage stage, uint64_t total);
void progressdone(uint64_t done);     // the count reached (one feeder)
void progressadvance(uint64_t amount);  // adds to the count (several feeders)
// Objects finished so far while the input is still read.
void progressobjects(uint64_t finished);
// Takes the line off the screen for good (also when none was shown).
void progressend();
