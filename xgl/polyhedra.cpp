// Placeholder until the polyhedron algorithms land.
#include "xgl/model.h"

void tmpolyhedra::allocate(int32_t, int32_t, int32_t) {}
void tmpolyhedra::build(const tmvector3f*, int32_t, const void*, int32_t, int32_t) {}
void tmpolyhedra::computefacenormals() {}
bool tmpolyhedra::edges(const tmstring&) { return true; }
void tmpolyhedra::boundingsphere(tmvector3d& c, double& r) { c = {0, 0, 0}; r = 0; }
void tmpolyhedra::boundingbox(tmvector3d& a, tmvector3d& b) const { a = {0, 0, 0}; b = {0, 0, 0}; }
void tmpolyhedra::massproperties(double& v, tmvector3d& c, tmmatrix3d& i) const { v = 0; c = {0, 0, 0}; i = {}; }
void tmpolyhedra::transform(const tmmatrix4f&) {}
