// ...whose source includes the first: the two include each other.
#include "platform/ping.h"
