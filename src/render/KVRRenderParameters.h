#pragma once

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/RectangleArea.h"

// The projection from camera space to the sub-samples of one render target, the near plane and a
// directional light. Sub-sample k of a row lies at x = k, which is output-pixel position
// x0 + 0.5 + k / FSAA. Depth is the projection factor / camera z: larger is nearer, and it is
// linear across the screen. Plain data: copies are independent.
class KVRRenderParameters {
 public:
  // Most vertices ProjectPolygon writes for its largest input (64 points).
  static constexpr long kMaxPolygonOutput = 130;
  static constexpr long kMaxPolygonInput = 64;

  KVRRenderParameters();

  // Prepares a traversal. `camera` maps a scene point to homogeneous image coordinates (focal
  // length in rows 0 and 1, no principal point, depth in row 2); `offset` is the principal point in
  // buffer pixels; `rect` the part of the buffer rendered. `out` becomes the camera-space
  // transform: the camera frame scaled by s = sqrt(sqrt(|r0|^2 |r1|^2) / |r2|^2) in every axis.
  // SetFSAA must come first.
  void SetRenderParameters(vm::Matrix34& out, const vm::Matrix34& camera, const vm::Vector2& offset,
                           const RectangleArea& rect);
  // Sub-samples per output pixel along each axis: n, 1 when n < 1, 16 when n > 16 (the
  // anti-aliasing sums of a pixel keep 16 bits a channel, room for 16 x 16 samples).
  KVRRenderParameters& SetFSAA(long n);

  // out = (x k + offset.x, y k + offset.y, k) with k = factor / max(p.z, near z); returns out.y.
  double Project_3D_2D(vm::Vector3& out, const vm::Vector3& p) const;
  // The point of a-b on the near plane, for ends on different sides of it.
  vm::Vector3 IntersectMinZ(const vm::Vector3& a, const vm::Vector3& b) const;
  // Projects a segment, replacing an end behind the near plane (z < near z) by the crossing;
  // false when both ends are behind.
  bool ProjectLine(vm::Vector3& out_a, vm::Vector3& out_b, const vm::Vector3& a,
                   const vm::Vector3& b) const;
  // Clips a polygon of n <= 64 points against the near plane, projects it (in reverse order when
  // `reverse`) and bounds it: `out` (room for kMaxPolygonOutput) gets the vertices starting at the
  // topmost, `area` the sub-sample rows and columns to scan. The vertex count, 0 when nothing is
  // visible.
  long ProjectPolygon(RectangleArea& area, vm::Vector3* out, const vm::Vector3* in, long n,
                      bool reverse) const;

  // Output pixels per camera-space unit at depth z (near z when z is nearer).
  double GetScale(double z) const;
  void ApplyFocalLengthFactor(double f) { m_projection_factor *= f; }
  // Light along `direction`, stored scaled to length 1 - ambient.
  void SetLight(const vm::Vector3& direction, double ambient);
  // Flat-shading factor of a face: ambient + (1 - ambient)^2 |cos| between normal and light, so the
  // brightest face gets 0.79 at ambient 0.3; ambient alone for a back face whose normal points
  // along the light, and for a zero normal.
  double GetIllumination(const vm::Vector3& normal, bool back) const;

  double GetMinZ() const { return m_near_z; }
  unsigned GetFSAA() const { return m_fsaa; }
  unsigned GetSWidth() const { return m_swidth; }
  unsigned GetSHeight() const { return m_sheight; }
  double GetXMax() const { return m_xmax; }
  double GetYMax() const { return m_ymax; }
  const vm::Vector2& Get2DOffset() const { return m_offset; }
  double GetProjectionFactor() const { return m_projection_factor; }

 private:
  static constexpr unsigned kMaxFSAA = 16;

  vm::Vector3 m_light;
  vm::Vector2 m_offset;  // sub-samples
  double m_ambient = 0.3;
  double m_near_z = 1.0;
  double m_projection_factor = 1.0;
  double m_xmax = 0.5;  // sub-sampled width - 0.5
  double m_ymax = 0.5;
  unsigned m_swidth = 1;
  unsigned m_sheight = 1;
  unsigned m_fsaa = 1;
};
