// Vectors and matrices of the model, and the few vector operations whose
// order of evaluation is fixed (results are printed and stored, so every
// build must round the same way).
#pragma once

#include <cmath>

struct tmvector3f { float x, y, z; };
struct tmvector4f { float x, y, z, w; };
struct tmvector3d { double x, y, z; };
struct tmvector4d { double x, y, z, w; };
struct tmmatrix3f { float m[9]; };
struct tmmatrix3d { double m[9]; };
// Column-major; elements 12, 13, 14 hold the translation.
struct tmmatrix4f { float m[16]; };

inline tmvector3f operator+(tmvector3f a, tmvector3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline tmvector3f operator-(tmvector3f a, tmvector3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline tmvector3f operator*(tmvector3f a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline tmvector3f operator*(float s, tmvector3f a) { return {s * a.x, s * a.y, s * a.z}; }
inline bool operator==(tmvector3f a, tmvector3f b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// a x b = (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x)
inline tmvector3f cross(tmvector3f a, tmvector3f b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
// (a.x b.x + a.y b.y) + a.z b.z
inline float dot(tmvector3f a, tmvector3f b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }
inline float length(tmvector3f v) { return std::sqrt((v.x * v.x + v.y * v.y) + v.z * v.z); }

inline tmvector3d operator-(tmvector3d a, tmvector3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline tmvector3d cross(tmvector3d a, tmvector3d b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(tmvector3d a, tmvector3d b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

inline tmmatrix4f tmmatrix4fidentity() {
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}
