// Placeholder until the structured file lands.
#include "tmfile/file.h"

bool tmfile::buildtypeidlist() { return true; }
