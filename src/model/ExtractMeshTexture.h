#pragma once

#include <vector>

#include "core/ArrayMap.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "render/KVRTexture.h"

class FeatureImage;
class FeaturePoint3D;
class KVRObject_TriMesh;
class Triangle;

// Longest texture side a mesh gets: 4096 texels (64 MiB of texels at most).
constexpr unsigned kMaxMeshTextureSide = 4096;
// Texels a mesh-border triangle grows by at each corner, so that no seam shows at the edge.
constexpr double kMeshTextureBorder = 5.0;

// Textures the mesh from the frame: one texture for all faces, laid out as the points q (ideal
// image positions, centred pixels, one per mesh vertex in order) appear in the frame, each face's
// texels filled perspective-correctly from the 3-D points through the frame's camera, lens
// distortion included. Adds the texture, one texture vertex per point and the faces (a, b, c, a,
// b, c) of the triangles (index triples into the points). `image` is the frame's 32-bit picture.
void extract_mesh_texture(KVRObject_TriMesh& mesh, const std::vector<const FeaturePoint3D*>& points,
                          const std::vector<vm::Vector2>& q, const std::vector<Triangle>& triangles,
                          const FeatureImage& frame, ArrayMap<const unsigned> image);

// A texture (texels not cleared) and T, the map from image positions to texel positions, that
// fits the positions q, turned by one of eight steps of pi/16 to fill it best, into a power-of-two
// texture at least as wide as high with a 2-texel margin; each side at most kMaxMeshTextureSide.
SharedPtr<KVRTexture> create_texture_and_transform(vm::Matrix3& T,
                                                   const std::vector<vm::Vector2>& q);

// Fills the texels of one triangle: Q has the columns (q, 1) of its corners' image positions, Wm
// the corners' 3-D positions relative to the camera centre, T the image-to-texel map. `bits`
// marks border edges (1 corner 0 to 1, 2 corner 1 to 2, 4 corner 2 to 0); at a border edge the
// triangle grows kMeshTextureBorder texels away from the texture centre o_t. Texels whose point
// lies behind the camera are left alone.
void transform_face_texture(const ArrayMap<unsigned>& texture, ArrayMap<const unsigned> image,
                            const FeatureImage* frame, const vm::Matrix3& Q, const vm::Matrix3& Wm,
                            const vm::Matrix3& T, unsigned bits, vm::Vector2& o_t);

// Adds to the ascending list xs[0 .. count) the x where the segment p-q crosses height y (both
// ends count); a horizontal segment adds nothing. Returns the new count; xs must have room.
unsigned intersect_line(double* xs, unsigned count, const vm::Vector2& p, vm::Vector2 q, double y);

// The image's pixel at (x, y) blended bilinearly from its four neighbours with 8-bit weights that
// sum to 256, all four channels. Positions outside are clamped to the border pixels; an empty
// image gives 0.
unsigned interpolate_bilin(const ArrayMap<const unsigned>& image, double x, double y);
