// The model reader prints what the layers below report.
#include "platform/log.h"

void say() { logprint(false, "mqo", "fine here\n"); }
