// A unit whose header includes another unit of its folder.
#include "platform/pong.h"
