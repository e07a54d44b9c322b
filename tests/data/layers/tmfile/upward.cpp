// An upward include: the node tree naming the model reader.
#include "mqo/scene.h"
#include "core/tmstring.h"
