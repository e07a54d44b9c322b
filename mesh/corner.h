// The triangle-corner record handed from the model reader to mesh
// preparation: three consecutive corners per triangle.
#pragma once

struct mqocorner {
    float u, v;
    float nx, ny, nz;
    float px, py, pz;
};
static_assert(sizeof(mqocorner) == 32, "mqocorner is eight packed floats");
