// A model document read from a file for the inspector's commands: sealed
// (.tgc) or, recognised by its first record, a plain binary stream (.tgb),
// verified completely (sealed header, digest, record sizes, dictionary).
#pragma once

#include <string>

#include "tmfile/file.h"

namespace tminspect {

// False with the reason ("cannot be opened: No such file or directory",
// "the file is empty", the loader's or the dictionary's finding) when the
// file is no readable document. The type list must have been built.
bool readdocument(const std::string& path, tmfile_file& file, std::string& reason);

}  // namespace tminspect
