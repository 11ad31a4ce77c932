#pragma once

#include "core/FixedVector.h"
#include "render/KVRRenderParameters.h"

// Element tests shared by the pickers. Their pick frame puts the pick position (or the
// rectangle's corner) at the projected origin, so a projected point (x, y, depth) is an offset in
// output pixels and a depth value (larger is nearer).

// Room the pickers give a projected polygon: ProjectPolygon's working buffer. A non-convex face
// of 64 corners that crosses the near plane many times gains far more than one clip point.
constexpr long kPickPolygonBuffer = KVRRenderParameters::kMaxPolygonOutput;

// Clips a polygon of 3 to 64 points against the near plane and projects it, walking its edges as
// ProjectPolygon does (in reverse when `reverse`), without bounds: `out` needs room for
// kPickPolygonBuffer points. Returns the number of projected points; 0 for fewer than 3 and for
// inputs of more than 64 points, which no object may emit.
long pick_project_polygon(const KVRRenderParameters& params, vm::Vector3* out,
                          const vm::Vector3* in, long n, bool reverse);

// True when a polygon faces away from the camera: N . p1 >= 0, N being `normal` when given, else
// (p0 - p1) x (p1 - p2).
bool pick_faces_away(const vm::Vector3* points, const vm::Vector3* normal);

// Scans the line y = 0 through the projected closed polygon: true when it crosses edges on both
// sides of x = 0 (strictly), the origin then counting as inside; `depth` gets the depth value
// there, interpolated between the outermost crossings. An edge crosses when one end lies above the
// line (y < 0) and the other does not.
bool pick_scan_origin(const vm::Vector3* v, long n, double& depth);

// The tests of the rectangle and lasso pickers, `inside` being the area's test of a projected
// point. A marker counts when its projection is inside (none behind the near plane: the
// rasteriser does not draw it there), a line when both projected ends are, a polygon when every
// point of its near-clipped outline is; a polygon facing away with `cull` never counts.
template <class Inside>
bool pick_marker_inside(const KVRRenderParameters& params, const vm::Vector3& p, Inside inside) {
  if (!(p[2] >= params.GetMinZ())) return false;
  vm::Vector3 q;
  params.Project_3D_2D(q, p);
  return inside(q);
}

template <class Inside>
bool pick_line_inside(const KVRRenderParameters& params, const vm::Vector3& a, const vm::Vector3& b,
                      Inside inside) {
  vm::Vector3 p1, p2;
  return params.ProjectLine(p1, p2, a, b) && inside(p1) && inside(p2);
}

template <class Inside>
bool pick_polygon_inside(const KVRRenderParameters& params, const vm::Vector3* points, long n,
                         bool cull, const vm::Vector3* normal, Inside inside) {
  if (n < 3) return false;
  const bool away = pick_faces_away(points, normal);
  if (away && cull) return false;
  vm::Vector3 v[kPickPolygonBuffer];
  const long count = pick_project_polygon(params, v, points, n, away);
  if (count == 0) return false;
  for (long i = 0; i < count; ++i)
    if (!inside(v[i])) return false;
  return true;
}
