#pragma once

#include <vector>

class FeaturePoint3D;
class KVRObject_Rect;

// A rectangle in the plane fitted through the points (PlaneFromPoints), just holding them, in the
// colour; placed at the fit's centre and turned by its rotation. A new object the caller owns (not
// inserted anywhere), or null for fewer than 3 points or a failed fit.
KVRObject_Rect* gen_approx_plane(long colour, const std::vector<const FeaturePoint3D*>& points);
