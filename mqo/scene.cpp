/*
 * Holds one lazily made scene; a reset clears its lists but keeps the object, so references stay
 * valid.
 */
#include "mqo/scene.h"

namespace {
mqoscene* g_scene = nullptr;
}

mqoscene& mqoscenecreate() {
    if (!g_scene) g_scene = new mqoscene();
    return *g_scene;
}

mqoscene* mqosceneget() { return g_scene; }

void mqoscenereset() {
    if (!g_scene) return;
    g_scene->geometry.clear();
    g_scene->materials.clear();
}
