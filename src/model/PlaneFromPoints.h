#pragma once

#include <array>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"

class FeaturePoint3D;
class Random;

// Three point indices of one sample of the robust plane fit.
using PlaneSample = std::array<long, 3>;

// Fits a plane through the points and the smallest rectangle in it (over 16 turns) that holds
// them all. centre: the rectangle's middle; R: columns x axis, y axis, normal (right-handed; the
// x axis follows the world x axis as closely as possible, x.x >= 0, y.y >= 0); e: half width and
// half height. k > 2 (and below the point count) fits robustly: the plane of the three points with
// the least sum of the k smallest squared distances, refined over the points nearer than the
// (k+1)-th. Returns 0, or -1 for fewer than 3 points, -2 when no sample spans a plane, -3 for
// fewer than 3 inliers, -4 for 3 points on one line (or two equal). Outputs are set only on 0.
int PlaneFromPoints(vm::Vector3& centre, vm::Matrix3& R, vm::Vector2& e,
                    const std::vector<const FeaturePoint3D*>& points, long k);
// The same, appending every sample the robust mode draws to `examined` when it is not null.
int PlaneFromPoints(vm::Vector3& centre, vm::Matrix3& R, vm::Vector2& e,
                    const std::vector<const FeaturePoint3D*>& points, long k,
                    std::vector<PlaneSample>* examined);

// The samples the robust fit draws for n points: below 30 points every triple (ascending, in
// lexicographic order), else 100 triples of distinct indices from `random`.
std::vector<PlaneSample> plane_fit_samples(long n, Random& random);
