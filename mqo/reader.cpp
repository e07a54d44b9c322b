// Placeholder until the reader lands.
#include "mqo/reader.h"
