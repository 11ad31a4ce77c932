#pragma once

#include <vector>

#include "core/FixedVector.h"

class FeatureImage;
class FeaturePoint3D;
class KVRObject_TriMesh;

// A triangle mesh over the points in the colour, triangulated in 2-D: by their ideal image
// positions in the frame (local axes: the camera's image axes and its axis), or without a frame
// by their coordinates in the plane fitted through them (local axes: the plane's). Vertex i is
// point i relative to `centre`, where the mesh is placed. `textured` cuts one texture for the
// mesh out of the frame's image (only with a frame whose image the cache can give); untextured
// faces are made only for a colour other than 0. `size` is not used. A new object the caller owns
// (not inserted), or null for fewer than 3 points, a point at depth exactly 0 in the frame, a
// failed plane fit or a failed triangulation.
KVRObject_TriMesh* gen_triangle_mesh(unsigned colour, double size,
                                     const std::vector<const FeaturePoint3D*>& points,
                                     const vm::Vector3* centre, const FeatureImage* frame,
                                     bool textured);
