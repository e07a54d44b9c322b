// A model-layer file that prints instead of handing its message up.
#include "platform/log.h"

// (a comment about logprint() is no call)
void openmesh() { logprint(true, "tmxgl", "mesh is open\n"); }
