// The viewer page of a checked model document: one self-contained HTML file
// that a browser opens from disk, with nothing beside it and no network.
//
// The page holds the document's glTF export (inspect/gltf.h, base64 in
// script elements of at most 48 MiB of the model each), a JSON summary of its parts and materials (names
// decoded), and the viewer bundled with three.js at build time
// (inspect/page/, inspect/pagetemplate.h): grey front faces and coloured
// back faces, the layers faces / open edges / non-manifold edges / hinge
// axes, the parts list, views, and the state in the address
// (#view=front|side|top|three-quarter&layers=faces,open,...&part=N). Once
// the first frame is drawn the body carries data-ready="1"; every entry of
// the parts list carries data-part="N", its geometry index.
#pragma once

#include <string>

#include "inspect/gltf.h"
#include "tmfile/file.h"

namespace tminspect {

// The page of a document tree that tmxgl::checkmodel accepted. title names
// the page and the glTF scene (bytes; decoded like a stored name); version
// is shown beside the totals. False with a reason when the glTF cannot be
// made. piece (for tests): the model's bytes per script element, 0 for the
// usual 48 MiB.
bool buildpage(tmfile_file& file, const std::string& title, const std::string& version, std::string& html,
               gltfsummary& summary, std::string& error, size_t piece = 0);

// buildpage, titled after the file name of path (without folder and
// extension), written to path through a temporary file renamed over it.
bool savepage(tmfile_file& file, const std::string& path, const std::string& version, gltfsummary& summary,
              std::string& error);

}  // namespace tminspect
