/*
 * Turns the order code into an axis permutation i, j, k, extracts angles as for fixed axes and
 * even parity, then adjusts signs and sequence.
 */
#include "core/EulerAngles.h"

#include <cmath>
#include <utility>

namespace {

constexpr double kGimbalThreshold = 1.6e-15;
constexpr int kFirstAxis[4] = {0, 1, 2, 0};
constexpr int kNextAxis[4] = {1, 2, 0, 1};

}  // namespace

EulAngles Eul_FromHMatrix(vm::Matrix4 M, int order) {
  const bool rotating = (order & 1) != 0;
  const bool repeated = (order & 2) != 0;
  const int parity = (order >> 2) & 1;
  const int i = kFirstAxis[(order >> 3) & 3];
  const int j = kNextAxis[i + parity];
  // Order 17 gives i, j, k = 2, 0, 1; the lookup index i + 1 reaches 3 here.
  const int k = kNextAxis[i + 1 - parity];

  EulAngles ea;
  if (repeated) {
    const double sy = std::sqrt(M(i, j) * M(i, j) + M(i, k) * M(i, k));
    if (sy > kGimbalThreshold) {
      ea.x = std::atan2(M(i, j), M(i, k));
      ea.y = std::atan2(sy, M(i, i));
      ea.z = std::atan2(M(j, i), -M(k, i));
    } else {
      ea.x = std::atan2(-M(j, k), M(j, j));
      ea.y = std::atan2(sy, M(i, i));
      ea.z = 0.0;
    }
  } else {
    const double cy = std::sqrt(M(i, i) * M(i, i) + M(j, i) * M(j, i));
    if (cy > kGimbalThreshold) {
      ea.x = std::atan2(M(k, j), M(k, k));
      ea.y = std::atan2(-M(k, i), cy);
      ea.z = std::atan2(M(j, i), M(i, i));
    } else {
      // With cy near 0 the x and z ratios above are rounding noise, so x takes the whole turn.
      ea.x = std::atan2(-M(j, k), M(j, j));
      ea.y = std::atan2(-M(k, i), cy);
      ea.z = 0.0;
    }
  }
  // Odd parity exchanges j and k, a left-handed triple, which reverses all three angles.
  if (parity) {
    ea.x = -ea.x;
    ea.y = -ea.y;
    ea.z = -ea.z;
  }
  if (rotating) std::swap(ea.x, ea.z);
  ea.order = order;
  return ea;
}
