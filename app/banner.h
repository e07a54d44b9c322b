// The banner: one log message per entry.
#pragma once

#include "core/version.h"   // kversion, the version the product line names

// Holds the text that main prints through logprint once the log is set up and before it reports a
// wrong command line or starts converting, so a refused run shows it too, while help and version
// return earlier without it. Entries are passed as the argument of "%s", so a percent sign in one
// would print as it stands. That format adds no line feed, so each entry carries its own, and the
// last has two to leave a blank line. The loop takes its length from the array, so lines can be
// added or removed here alone.
inline constexpr const char* kbanner[] = {
    "\n",
    "// ----------------------------------------------------------------------------\n",
    "//             tarmino 5 mqo to tgc file converter version 5.5.0.3                 \n",
    "//                                                                             \n",
    "//   copyright (c) 2026 ORVEL. all rights reserved.                            \n",
    "//   https://orvel.example/                                                    \n",
    "//                                                                             \n",
    "//   this software may not be distributed, in whole or in part, without the    \n",
    "//   prior written permission of ORVEL.                                        \n",
    "//                                                                             \n",
    "//   this software is provided \"as is\", without warranty of any kind, express  \n",
    "//   or implied, including but not limited to the warranties of merchantability\n",
    "//   and fitness for a particular purpose. in no event shall the authors or    \n",
    "//   copyright holders be liable for any claim, damages or other liability,    \n",
    "//   whether in an action of contract, tort or otherwise, arising from, out of \n",
    "//   or in connection with the software or the use or other dealings in the    \n",
    "//   software, even if advised of the possibility of such damages. use it at   \n",
    "//   your own risk.                                                            \n",
    "// ----------------------------------------------------------------------------\n\n",
};
