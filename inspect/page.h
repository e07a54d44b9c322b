// The viewer page of a checked model document: one self-contained HTML file
// that a browser opens from disk, with nothing beside it and no network.
//
// The page holds the document's glTF export (inspect/gltf.h, base64 in
// script elements of at most 48 MiB of the model each; the texture images
// found embedded in it, none larger than kpagemaxside a side), a JSON summary
// of its parts, materials and textures (names decoded), and the viewer
// bundled with three.js at build time (inspect/page/, inspect/pagetemplate.h):
// grey front faces and coloured back faces, the layers faces / textures
// (each textured face drawn with its image, or a magenta-and-black checker
// where the image is missing or unreadable; on at first when any image was
// found) / open edges / non-manifold edges / hinge axes, the parts list
// (parts whose texture is not on the page marked), the textures with their
// state, source and size, views, and the state in the address
// (#view=front|side|top|three-quarter&layers=faces,textures,open,...&part=N).
// Once the first frame is drawn the body carries data-ready="1"; every entry
// of the parts list carries data-part="N", its geometry index, and
// data-texture="absent" when its texture is not on the page; every entry of
// the textures list data-texture="N" and data-state="found|missing|
// unreadable|not looked up".
#pragma once

#include <string>

#include "inspect/gltf.h"
#include "inspect/textureset.h"
#include "tmfile/file.h"

namespace tminspect {

// The page of a document tree that tmxgl::checkmodel accepted. title names
// the page and the glTF scene (bytes; decoded like a stored name); version
// is shown beside the totals. textures, when given, are what the document's
// texture names found (loaded for the page): the found images are embedded
// and drawn, the panel lists each with its state. Without them the panel
// lists the names as not looked up. False with a reason when the glTF
// cannot be made. piece (for tests): the model's bytes per script element, 0
// for the usual 48 MiB.
bool buildpage(tmfile_file& file, const std::string& title, const std::string& version, std::string& html,
               gltfsummary& summary, std::string& error, size_t piece = 0, const textureset* textures = nullptr);

// buildpage, titled after the file name of path (without folder and
// extension), written to path through a temporary file renamed over it.
bool savepage(tmfile_file& file, const std::string& path, const std::string& version, gltfsummary& summary,
              std::string& error, const textureset* textures = nullptr);

}  // namespace tminspect
