// A file named as a model made on Windows names it.
//
// Models are made on Windows, whose file names ignore letter case; a copy
// on Linux keeps the letter case the disk has, so "tex\Body.png" of a model
// may be the file tex/body.PNG there. findfile looks such a name up the
// same way on every system: each component of the path exactly first, and
// where nothing matches exactly, the one name of its folder that equals it
// without ASCII letter case (when exactly one does). Other letters (Ｔ,
// Greek, Cyrillic) must match exactly, also on Windows, so that both
// systems find the same files.
#pragma once

#include <string>
#include <string_view>

#include "core/tmstring.h"

// Looks up path, '/'-separated (UTF-8 on Windows, bytes elsewhere), in the
// folder folder (empty: the current folder; the folder itself is taken as
// it is). A path that is absolute is looked up from its root and folder is
// not used: a leading '/', a drive letter ("C:/..." or "C:..."), or a
// network share ("//server/share/..."); on systems other than Windows a
// drive letter or a share names nothing, so such a path is never found
// there.
//
// Every component but the last must name a folder, the last a regular file
// (links followed). A component is taken exactly when its folder holds a
// name of that kind equal to it byte for byte; else the one name of that
// kind equal to it without ASCII letter case, when exactly one is; else
// the path is not found. Empty components and "." are skipped; ".." goes
// up, as the system takes it.
//
// True when found: found is folder (when used) followed by the names as
// the disk has them, joined by '/' (UTF-8 on Windows), and *casefolded,
// when given, says whether some component was taken without letter case.
// False when nothing is found (found and *casefolded are left alone).
bool findfile(const tmstring& folder, const std::string& path, tmstring& found, bool* casefolded = nullptr);

// True when path is absolute in the sense of findfile (a leading '/', a
// drive letter, a network share).
bool findfileisabsolute(const std::string& path);

// The folder of a path as the system separates it ('/'; on Windows also
// '\\' and a drive's "C:"): what comes before its last separator ("/" for
// a file at the root), empty for a bare name.
std::string findfilefolder(const std::string& path);
// name in folder: folder, a '/' unless it ends in a separator, and name;
// name alone for an empty folder.
std::string findfilejoin(const std::string& folder, std::string_view name);
