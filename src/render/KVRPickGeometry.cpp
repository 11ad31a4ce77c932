#include "render/KVRPickGeometry.h"

long pick_project_polygon(const KVRRenderParameters& params, vm::Vector3* out,
                          const vm::Vector3* in, long n, bool reverse) {
  if (n < 3 || n > KVRRenderParameters::kMaxPolygonInput) return 0;
  const double near_z = params.GetMinZ();
  long count = 0;
  for (long i = 0; i < n; ++i) {
    const vm::Vector3& prev = reverse ? in[i == 0 ? 0 : n - i] : in[i == 0 ? n - 1 : i - 1];
    const vm::Vector3& cur = reverse ? in[n - 1 - i] : in[i];
    const bool prev_behind = prev[2] < near_z, cur_behind = cur[2] < near_z;
    if (prev_behind != cur_behind)
      params.Project_3D_2D(out[count++], params.IntersectMinZ(prev, cur));
    if (!cur_behind) params.Project_3D_2D(out[count++], cur);
  }
  return count < 3 ? 0 : count;
}

bool pick_faces_away(const vm::Vector3* points, const vm::Vector3* normal) {
  vm::Vector3 n;
  if (normal != nullptr)
    n = *normal;
  else
    n.CrossProduct(points[0] - points[1], points[1] - points[2]);
  return n * points[1] >= 0;
}

bool pick_scan_origin(const vm::Vector3* v, long n, double& depth) {
  double x_left = 0, x_right = 0, depth_left = 0, depth_right = 0;
  bool left = false, right = false;
  for (long i = 0; i < n; ++i) {
    const vm::Vector3& a = v[i];
    const vm::Vector3& b = v[i + 1 == n ? 0 : i + 1];
    // Half open in y, so that a corner lying exactly on the line counts once: with a strict sign
    // change neither of its edges would cross, and a pick on a corner's row would miss the face.
    if ((a[1] < 0) == (b[1] < 0)) continue;
    const double s = a[1] / (a[1] - b[1]);
    const double x = a[0] + s * (b[0] - a[0]);
    const double d = a[2] + s * (b[2] - a[2]);
    if (x > x_right) {
      x_right = x;
      depth_right = d;
      right = true;
    }
    if (x < x_left) {
      x_left = x;
      depth_left = d;
      left = true;
    }
  }
  if (!left || !right) return false;
  depth = depth_left + (depth_right - depth_left) * x_left / (x_left - x_right);
  return true;
}
