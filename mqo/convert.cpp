// Placeholder until the conversion run lands.
#include "mqo/convert.h"

int convertmqo(const char*, float) { return 0; }
