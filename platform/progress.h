// The progress line's counters, apart from the log so that the layers that
// never print (tmfile/, xgl/, mesh/) can feed them; defined in log.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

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
// Bytes of the document's stream compressed so far (several feeders): the
// reading stage shows them beside what it has read, as the document is
// compressed while the model is read; counted from progressbegin.
void progresscompressed(uint64_t amount);
// The run's timeline: when each of these happened, for the benchmarks.
enum class progressevent : int { readdone, objectsdone, compressed, committed, count };
void progressmark(progressevent event);
// Seconds from progressbegin to the event's last mark; negative when it was
// not marked since.
double progressmarked(progressevent event);
// Takes the line off the screen for good (also when none was shown).
void progressend();
// For an interrupt handler (async-signal-safe, no lock): the line is drawn
// no more; returns how many of its characters are on the screen (0: none),
// for the handler to blank before it prints.
size_t progressinterrupted() noexcept;
