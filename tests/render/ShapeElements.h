#pragma once

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "core/FixedMatrix.h"
#include "render/PinholeCamera.h"
#include "render/RecordingRender.h"

// Helpers for the shape tests: views of a shape and keys of the elements it drew.

// Local to camera space for an eye at local point `eye` looking at the local origin, unscaled.
inline vm::Matrix34 view_from(const vm::Vector3& eye) {
  const vm::Vector3 up =
      std::fabs(eye[1]) > 0.9 * eye.Length() ? vm::Vector3(1, 0, 0) : vm::Vector3(0, 1, 0);
  return PinholeCamera::LookAt(eye, vm::Vector3(0, 0, 0), up, 1.0, vm::Vector2(0, 0)).matrix;
}

inline vm::Vector3 map_point(const vm::Matrix34& M, const vm::Vector3& p) {
  vm::Vector3 q;
  q.MulEx(M, p);
  return q;
}

// A point rounded to 1e-9, so that the same corner computed twice compares equal.
inline std::array<long long, 3> point_key(const vm::Vector3& p) {
  return {std::llround(p[0] * 1e9), std::llround(p[1] * 1e9), std::llround(p[2] * 1e9)};
}

using LineKey = std::pair<std::array<long long, 3>, std::array<long long, 3>>;

// The undirected line between a and b.
inline LineKey line_key(const vm::Vector3& a, const vm::Vector3& b) {
  auto ka = point_key(a), kb = point_key(b);
  if (kb < ka) std::swap(ka, kb);
  return {ka, kb};
}

// How often each undirected line was drawn.
inline std::map<LineKey, int> line_counts(const std::vector<RecordingRender::Element>& e) {
  std::map<LineKey, int> counts;
  for (const auto& x : e)
    if (x.kind == RecordingRender::eLine) ++counts[line_key(x.points[0], x.points[1])];
  return counts;
}

inline long count_kind(const std::vector<RecordingRender::Element>& e, RecordingRender::Kind k) {
  long n = 0;
  for (const auto& x : e) n += x.kind == k;
  return n;
}
