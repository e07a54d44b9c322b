// The viewer page's template, generated at build time by
// inspect/page/build.mjs (the bundled viewer and three.js with it): the page
// is pieces[0] TITLE pieces[1] TITLE pieces[2] INFO pieces[3] MODEL pieces[4].
#pragma once

#include <string_view>

namespace tminspect {

extern const std::string_view pagepieces[5];

}  // namespace tminspect
