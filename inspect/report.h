// The run's report: one JSON document about a conversion (what was read and
// written, the verdict, every error and warning, the materials, the parts,
// the textures), as docs/report.schema.json describes it. Every text in it
// is UTF-8: names, messages and paths decoded as the glTF export decodes
// stored names (inspect/names.h). The same summary gives the same bytes on
// every system.
#pragma once

#include <string>

#include "mqo/summary.h"

namespace tminspect {

// The report of a run whose exit status is status (-1 is written as 255,
// as the shell sees it): two-space indentation, a final line feed.
std::string reporttext(const mqosummary& summary, const std::string& version, int status);

// reporttext written to path through a temporary file renamed over it.
// False with the reason in error.
bool savereport(const mqosummary& summary, const std::string& version, int status, const std::string& path,
                std::string& error);

}  // namespace tminspect
