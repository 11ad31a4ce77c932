#pragma once

#include <cstdint>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"

class KVRElementRender;
class LocalColor;

// The generators of the primitive shapes, shared by the user's shapes, the axes cross and the
// manipulator handle. Each maps local geometry by M (local to camera space, eye at the origin;
// columns 0 to 2 are the images of the local unit axes, column 3 that of the origin), draws only
// the faces that face the eye (culled polygons with their normal), fills them when the fill colour
// is not 0, draws 1-pixel edge lines when the wire colour is not 0 (each shared edge once) and tags
// everything with `uid`. They work on per-call storage, so any thread may call them.

// Cone and cylinder segment counts are clamped to this range.
constexpr unsigned kMinShapeSegments = 3;
constexpr unsigned kMaxShapeSegments = 64;
// The highest sphere subdivision level: 40962 vertices, so indices fit 16 bits.
constexpr long kMaxSphereLevel = 6;
// Torus segment counts are clamped to at most this (counts below 3 draw nothing): 65536 quads, as
// many as the finest sphere has faces. 1024 x 1024 would need over 128 MB of draw items a frame.
constexpr unsigned kMaxTorusSegments = 256;

// n = (v[0] - v[1]) x (v[1] - v[2]): a face faces the eye when n . v[0] < 0.
void poly_normal(vm::Vector3& n, const vm::Vector3* v);

// The box from `corner` spanning size.x, size.y, size.z along the local axes.
void Render_Cuboid(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                   const vm::Vector3& corner, const vm::Vector3& size);
// A cone with its tip at the local origin and its base circle of `radius` at `height` along axis c
// of `orientation` (0 to 5); the flipped orientations open towards -c with axis b reversed.
// `segments` is clamped to 3..64.
void Render_Cone(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                 double radius, double height, unsigned segments, unsigned orientation);
// A closed cylinder of `radius` and height 1 along axis c, its bottom circle around the local
// origin; orientations 3 to 5 draw as 0 to 2. `segments` is clamped to 3..64.
void Render_Cylinder(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                     double radius, unsigned segments, long orientation);
// A sphere of `radius` around the local origin: an icosahedron subdivided `levels` times (clamped
// to 0..6).
void Render_Sphere(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                   double radius, long levels);
// A torus around the local z axis: centre circle of radius 1 in the x-y plane, tube of
// `tube_radius`. Counts below 3 draw nothing; counts above kMaxTorusSegments are clamped.
void Render_Torus(KVRElementRender& r, const vm::Matrix34& M, const LocalColor& c, unsigned uid,
                  double tube_radius, unsigned ring_segments, unsigned tube_segments);

// out[k] = (radius cos k t, -radius sin k t), t = 2 pi / n, k = 0 to n - 1, by repeated rotation.
void make_circle(vm::Vector2* out, double radius, long n);

// The subdivided icosahedron: `vertices` at `radius` (local) and three indices a face, wound so
// that poly_normal points outwards. `level` is clamped to 0..6.
void build_sphere(std::vector<vm::Vector3>& vertices, std::vector<uint16_t>& faces, double radius,
                  long level);
// One 4:1 subdivision of `face_count` faces in place: `faces` must hold 4 x face_count faces and
// `vertices` room for the new midpoints. Returns the new vertex count.
long refine_tri_sphere(vm::Vector3* vertices, long vertex_count, uint16_t* faces, long face_count);
// The midpoint vertex of edge (a, b) from `pairs` (8 slots of (higher end, midpoint) per vertex,
// 0xFFFF when empty); a new one is made at index `vertex_count` as the plain sum of the ends.
long find_pair(vm::Vector3* vertices, long vertex_count, uint16_t* pairs, long a, long b);
