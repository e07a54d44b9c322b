// Interrupted runs: SIGINT, SIGTERM and SIGHUP (on Windows Ctrl-C,
// Ctrl-Break and the console window closed) remove the temporary files of
// the atomic saves, say in one line that the document was not written, and
// end the process as the signal asks.
#pragma once

#include <string>

// While it lives, an interrupt ends the process thus: every temporary file
// an atomic save holds is removed; the line (formatted beforehand, "ERROR:
// ..." and its line feed) is written to standard output when console is set
// and appended to the log file logpath (none when empty), unless the save
// whose target is document has already put it in place; then the signal's
// default action ends the process (a shell sees the interrupt), on Windows
// exit status 130. Everything the handler needs is prepared here, so that on
// POSIX it only makes calls a signal handler may make (unlink, open, write,
// close, sigaction, raise). A signal the process was started to ignore stays
// ignored. Guards side by side (runs in one process) share the first one's
// line and document; the handlers of before come back when the last goes. The temporary file's name is known to the handler before the file
// is created, so a save never leaves one behind, whenever the interrupt comes.
class interruptguard {
public:
    interruptguard(const std::string& document, const std::string& line, const std::string& logpath, bool console);
    ~interruptguard();
    interruptguard(const interruptguard&) = delete;
    interruptguard& operator=(const interruptguard&) = delete;
};

// The atomic saves (platform/files.cpp) tell the handler about their
// temporary files, through the hooks this unit sets there
// (filesettemphooks): a slot (-1 when none is free or the path is too long, in
// which case an interrupt leaves that file behind) from the creation of the
// file until its commit or its removal. target is the file it will replace.
int interruptholdtemp(const std::string& temppath, const std::string& target);
// The rename over the target starts; after it, committed says whether the
// target now holds the new file. The slot is free afterwards.
void interruptcommitting(int slot);
void interruptcommitted(int slot, bool committed);
// The temporary file is gone (an abort or a failed commit); the slot is free.
void interruptreleasetemp(int slot);
