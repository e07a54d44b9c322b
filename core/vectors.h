// Vectors and matrices of the model, and the few vector operations whose
// order of evaluation is fixed (results are printed and stored, so every
// build must round the same way).
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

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

// The one NaN a computed value is kept as: 0x7FC00000, the positive quiet
// NaN without payload. An operation on two NaNs yields the bits of one of
// them, and which one depends on the order the compiler gave its operands
// (and on the system's maths library), so a NaN that a derived value (a
// normal, say) picked up is mapped to this one before it is stored; every
// other value is returned as it is.
inline float canonicalnan(float f) { return std::isnan(f) ? std::bit_cast<float>(UINT32_C(0x7FC00000)) : f; }
inline tmvector3f canonicalnan(tmvector3f v) { return {canonicalnan(v.x), canonicalnan(v.y), canonicalnan(v.z)}; }

inline tmvector3d operator-(tmvector3d a, tmvector3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline tmvector3d cross(tmvector3d a, tmvector3d b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double dot(tmvector3d a, tmvector3d b) { return (a.x * b.x + a.y * b.y) + a.z * b.z; }

// A point moved by a column-major matrix (translation in elements 12 to 14).
inline tmvector3f applymatrix(const tmmatrix4f& matrix, const tmvector3f& p) {
    const float* m = matrix.m;
    return {m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
            m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
            m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]};
}

inline tmmatrix4f tmmatrix4fidentity() {
    return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}
