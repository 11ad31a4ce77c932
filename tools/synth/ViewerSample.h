#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "image/ImageList.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"

class CameraTrackingManager;
class FocalGizmo;
class LineStrip;
class PolygonMask;

// The viewer's test sample: a few small frames of smooth synthetic images (a slow wave with bright
// blobs that move 2 px to the right per frame, so a tracker can follow them) with hand-set cameras,
// and tracking data chosen so that every drawing rule of the image view shows somewhere.
//
// Frame kDistortedFrame has a camera with k3 != 0, and its image carries dark dots at the distorted
// positions (Undist2Dist) of DotGrid(): shown undistorted they sit on the grid.
//
// Tracking data (Populate), one track per blob, blob (i, j) at BlobCentre(i, j, frame):
//  - row 0: (0, 0) every link supported (bit 1); (1, 0) no link supported; (2, 0) links alternately
//    supported and not; (3, 0) a manual track (flag 8), key points (flag 16) at frames 0 and 4
//    only; (4, 0) automatic, no base feature (flag 128 clear). Every other automatic point is a
//    base feature and every other link supported.
//  - rows 1 and 2 have 3-D points in frames kFirst3DFrame .. kLast3DFrame, placed 3 px right and
//    2 px up of the blob in the first of them, seen by its camera at depth 8; the point of blob (1,
//    1) is deleted (flag 2) and that of blob (2, 1) spherical, the others Cartesian.
//  - row 3: blobs (0, 3) and (1, 3) are anchors (flag 64) with Cartesian 3-D points, key (flag 16)
//    at frames 0 and 4; the other blobs of row 3 stay plain tracks.
//  - one lone automatic point without links at LonePoint() in every frame.
//  - a polygon mask over frames 0 .. 5 keyed at 0 and 4 with the default colour; a second mask of
//    its own colour (flag 1) over frames 0 .. 2 only; a focal gizmo keyed at frame 0; a reference
//    line of three vertices keyed at frames 0 and 5.
class ViewerSample {
 public:
  static constexpr unsigned kWidth = 160;
  static constexpr unsigned kHeight = 120;
  static constexpr unsigned kFrames = 6;
  static constexpr unsigned kDistortedFrame = 4;
  static constexpr unsigned kFirst3DFrame = 2;
  static constexpr unsigned kLast3DFrame = 4;
  static constexpr int kBlobColumns = 5;
  static constexpr int kBlobRows = 4;

  // What Populate made, for tests to point at.
  struct Objects {
    // tracks[j * kBlobColumns + i][frame]: the point of blob (i, j) in that frame (anchors too).
    std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
    std::vector<SharedPtr<FeaturePoint2D>> lone;      // per frame
    std::vector<SharedPtr<FeaturePoint3D>> points3d;  // in the map's order
    SharedPtr<FeaturePoint3D> deleted3d;
    SharedPtr<FeaturePoint3D> spherical3d;
    const PolygonMask* mask = nullptr;          // default colour
    const PolygonMask* colouredMask = nullptr;  // own colour, frames 0 .. 2
    const FocalGizmo* gizmo = nullptr;
    const LineStrip* line = nullptr;

    const SharedPtr<FeaturePoint2D>& Point(int i, int j, unsigned frame) const {
      return tracks[static_cast<size_t>(j * kBlobColumns + i)][frame];
    }
  };

  // Pixel as the image writer takes it: 0x00RRGGBB, top line first.
  using Image = std::vector<uint32_t>;

  static vm::Vector2 BlobCentre(int i, int j, unsigned frame);
  static vm::Vector2 LonePoint() { return vm::Vector2(150.0, 4.0); }
  // Undistorted positions of the dots of frame kDistortedFrame.
  static std::vector<vm::Vector2> DotGrid();
  // The hand-set camera of a frame: looking along +z from z = -10, moving along x.
  static PerspectiveCamera Camera(unsigned frame);
  static Image Render(unsigned frame);

  // Writes the frames as folder/sampleNNNN.png (file indices from 1); false with a message in
  // error when a file cannot be written.
  static bool WriteImages(const std::string& folder, std::string& error);
  // A new list of the files WriteImages wrote into folder.
  static SharedPtr<ImageList> List(const std::string& folder);

  // Gives the manager's frames (kFrames of them, loaded from List) the sample's cameras and adds
  // the tracking data, the 3-D points (to the current feature map) and the vertex objects. False
  // with a message in error when the manager does not hold the sample's frames or has no map.
  static bool Populate(CameraTrackingManager& manager, Objects* objects, std::string& error);
};
