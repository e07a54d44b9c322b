// A unit that includes another of its folder, one way: fine.
#include "platform/pong.h"
