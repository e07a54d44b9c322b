// Includes that point down.
#include "xgl/model.h"
#include "mesh/corner.h"
#include "tmsettings.h"
