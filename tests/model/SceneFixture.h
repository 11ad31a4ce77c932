#pragma once

// A solved sequence to put a scene over: the sample renderer's frames as image files in the
// manager's cache, each frame with its true camera, a cloud of 3-D points around the rendered
// ground and every point observed (exactly) in each frame that sees it.

#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/ImageList.h"
#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "synth/SyntheticSequence.h"

struct SyntheticTracking {
  // Frames 0 .. frames-1 over the whole range; points on a 7 x 7 grid, alternately on the ground
  // and one unit above it.
  explicit SyntheticTracking(unsigned frames = 6) : sequence(Options(frames)) {
    const std::string dir = folder.Path("sequence");
    std::string error;
    EXPECT_TRUE(sequence.Write(dir, "frame", error)) << error;
    SharedPtr<ImageList> list = alloc_shared<ImageList>();
    for (const SyntheticSequence::Frame& f : sequence.Frames())
      list->AddImage((dir + "/" + SyntheticSequence::FileName("frame", f.file_index)).c_str(),
                     f.file_index);
    EXPECT_EQ(manager.SetImageFileList(list), 0);
    map.AllocNew();
    manager.SetFeatureMap(map);
    for (int i = 0; i < 7; ++i)
      for (int j = 0; j < 7; ++j)
        map->AddFPoint3D(new_point3d(-4.5 + 1.5 * i, -4.5 + 1.5 * j, (i + j) % 2));
    for (int f = 0; f < manager.GetNumImages(); ++f) {
      const SharedPtr<FeatureImage>& frame = manager.GetFeatureImageFromListIndex(f);
      frame->GetCameraRef() = sequence.Frames()[f].camera;
      map->AppendFrame(frame);
      for (const SharedPtr<FeaturePoint3D>& p : map->GetFPoint3DList()) {
        double x, y;
        if (!Project(frame->GetCamera(), *p, x, y)) continue;
        add_point(frame, x, y)->SetFeaturePoint3D(p);
      }
    }
  }

  const SharedPtr<FeatureImage>& Frame(int i) const {
    return manager.GetFeatureImageFromListIndex(i);
  }

  // Pixel position of P in the camera; false when it is behind or outside the picture.
  static bool Project(const PerspectiveCamera& camera, const vm::Vector3& P, double& x, double& y) {
    double depth;
    bool ok;
    camera.ProjectPCS(P, x, y, depth, ok, true);
    return ok && depth > 0;
  }

  // Largest distance, pixels, between a 2-D point of any frame and the projection of its 3-D
  // point through the frame's camera.
  double MaxReprojectionError() const {
    double worst = 0;
    for (const SharedPtr<FeatureImage>& frame : manager.GetFeatureImageList())
      for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
        if (p->GetFeaturePoint3D().IsNull()) continue;
        double x, y, depth;
        bool ok;
        frame->GetCamera().ProjectPCS(*p->GetFeaturePoint3D(), x, y, depth, ok, false);
        worst = std::max(worst, ok && depth > 0 ? std::hypot(x - (*p)[0], y - (*p)[1]) : 1e300);
      }
    return worst;
  }

  static SyntheticSequence::Options Options(unsigned frames) {
    SyntheticSequence::Options o;
    o.width = 160;
    o.height = 120;
    o.frames = frames;
    o.supersampling = 1;
    o.boxes = 2;
    return o;
  }

  sequence_files::Folder folder;
  SyntheticSequence sequence;
  CameraTrackingManager manager;
  SharedPtr<TestFeatureMap> map;
};
