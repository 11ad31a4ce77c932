/*
 * Tests how the manager builds, replaces, renumbers and transforms its frames and their cameras.
 * Most tests start from Frames, which hands a map to the manager, adds n frames and then
 * initialises the cameras; a test then calls setters and reads the result back from the initial
 * camera and the frames' cameras. For refused calls a LogCapture is created first, and the test
 * checks both its message and the state that must not have moved. The two aspect setters differ in
 * what they hold fixed: SetCameraAspects keeps each focal length, SetPixelAspects keeps each field
 * of view.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "pipeline/CameraTrackingManager.h"

namespace {

using sequence_files::Folder;
using sequence_files::list_of;
using sequence_files::LogCapture;

constexpr double kPi = 3.141592653589793;

// A manager with a test reconstruction and n frames set up from an empty cache (720 x 576).
struct Frames {
  explicit Frames(int n) {
    map.AllocNew();
    manager.SetFeatureMap(map);
    for (int i = 0; i < n; ++i) manager.AddFImage(make_frame(&manager, i));
    // Runs after the frames are added so that each of them gets a camera. With n = 0 the loop adds
    // nothing and the call still leaves a default initial camera.
    manager.InitCameras(nullptr);
  }
  const PerspectiveCamera& Camera(int i) const { return manager.GetCamera(i); }

  CameraTrackingManager manager;
  SharedPtr<TestFeatureMap> map;
};

TEST(CameraTrackingFrames, RefusedListChangesNothing) {
  Frames f(2);
  // A known end frame, set before the refused call. A list taken half way would overwrite it, as
  // the next test shows with 9 for ten images.
  f.manager.SetEndFrame(1);
  LogCapture log;
  const long result = f.manager.SetImageFileList(list_of({"sequence.unknown-extension"}));
  EXPECT_NE(result, 0);
  EXPECT_TRUE(log.Contains("set file list to image cache failed"));
  EXPECT_EQ(f.manager.GetNumImages(), 2);
  EXPECT_EQ(f.manager.GetEndFrame(), 1);
  ASSERT_NE(f.manager.GetInitCamera(), nullptr);
  EXPECT_EQ(f.manager.GetInitCamera()->Width(), 720u);
}

TEST(CameraTrackingFrames, ImageListBuildsFramesAndCameras) {
  Folder folder;
  Frames f(0);
  // Stops here on failure, because the loop below dereferences ten frames. The 32 x 24 files
  // replace the default size of the fixture's initial camera, and the end frame is the last index,
  // 9, not the count.
  ASSERT_EQ(f.manager.SetImageFileList(folder.WriteSequence("s", 10, 32, 24)), 0);
  ASSERT_EQ(f.manager.GetNumImages(), 10);
  EXPECT_EQ(f.manager.GetStartFrame(), 0);
  EXPECT_EQ(f.manager.GetEndFrame(), 9);
  EXPECT_EQ(f.manager.GetFrameStep(), 1);
  const PerspectiveCamera& init = *f.manager.GetInitCamera();
  EXPECT_STREQ(init.GetName(), "init_camera");
  EXPECT_EQ(init.Width(), 32u);
  EXPECT_EQ(init.Height(), 24u);
  EXPECT_NEAR(init.GetHorizontalFieldOfView(), 0.6911503837897546, 1e-12);
  for (int i = 0; i < 10; ++i) {
    const FeatureImage& frame = *f.manager.GetFeatureImageFromListIndex(i);
    EXPECT_EQ(frame.GetIndex(), i);
    EXPECT_EQ(frame.GetFileIndex(), i);
    const PerspectiveCamera& c = frame.GetCamera();
    EXPECT_EQ(c.Width(), init.Width());
    EXPECT_EQ(c.PixelSizeX(), init.PixelSizeX());
    EXPECT_EQ(c.PixelSizeY(), init.PixelSizeY());
    EXPECT_NEAR(c.FocalLength(), init.FocalLength(), 1e-12);
  }
}

TEST(CameraTrackingFrames, EmptyCacheGivesTheDefaultCamera) {
  CameraTrackingManager manager;
  LogCapture log;
  manager.InitCameras(nullptr);
  EXPECT_TRUE(log.Contains("no images in image cache, used default image sizes"));
  const PerspectiveCamera& c = *manager.GetInitCamera();
  EXPECT_EQ(c.Width(), 720u);
  EXPECT_EQ(c.Height(), 576u);
  // Pixels are wider than high so that 720 x 576 of them fill a 4:3 sensor: 720 * 0.10667 = 76.8,
  // 576 * 0.1 = 57.6, and 76.8 / 57.6 = 4 / 3.
  EXPECT_EQ(c.PixelSizeX(), 0.10666666666666667);
  EXPECT_EQ(c.PixelSizeY(), 0.1);
  EXPECT_NEAR(c.GetHorizontalFieldOfView(),
              CameraTrackingManager::GetStandardLensHorizontalFieldOfView(), 1e-12);
}

TEST(CameraTrackingFrames, CameraAspectsSetTheSensorDiagonal) {
  Frames f(2);
  const double focal = f.Camera(1).FocalLength();
  f.manager.SetCameraAspects(4.0 / 3.0, 8.0);
  for (const PerspectiveCamera* c : {f.manager.GetInitCamera(), &f.Camera(0), &f.Camera(1)}) {
    // The first argument is the aspect of the whole image, so the pixel aspect also depends on the
    // image size: 4/3 * 576/720 = 1.0667. With a diagonal of 8 the sensor is 6.4 x 4.8, which
    // gives pixels of 0.00889 x 0.00833.
    EXPECT_NEAR(c->PixelSizeX() / c->PixelSizeY(), 4.0 / 3.0 * 576 / 720, 1e-12);
    EXPECT_NEAR(std::hypot(720 * c->PixelSizeX(), 576 * c->PixelSizeY()), 8.0, 1e-12);
  }
  EXPECT_NEAR(f.Camera(1).FocalLength(), focal, 1e-12);
}

// Sizes that would write inf, NaN or negative pixel sizes into the cameras are refused.
TEST(CameraTrackingFrames, UnusableAspectsLeaveTheCameras) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    bool pixel;  // SetPixelAspects, else SetCameraAspects
    double aspect, size;
  };
  // A size of zero appears only with the image aspect, because for SetPixelAspects zero is a valid
  // size that keeps the sensor width. NaN needs its own rows, since a plain test for aspect <= 0
  // is false for it.
  const Case cases[] = {
      {false, 0.0, 8.0}, {false, -1.0, 8.0}, {false, 4.0 / 3, 0.0}, {false, 4.0 / 3, -8.0},
      {false, nan, 8.0}, {true, 0.0, 7.0},   {true, -2.0, 7.0},     {true, nan, 7.0},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that a case that does write the cameras cannot spoil the ones
    // after it.
    Frames f(2);
    LogCapture log;
    if (c.pixel)
      f.manager.SetPixelAspects(c.aspect, c.size);
    else
      f.manager.SetCameraAspects(c.aspect, c.size);
    EXPECT_TRUE(log.Contains("zero pixel size")) << c.pixel << " " << c.aspect << " " << c.size;
    for (const PerspectiveCamera* camera : {f.manager.GetInitCamera(), &f.Camera(1)}) {
      // Compared exactly, since a refused call must not write the pixel size at all, not even a
      // rounded copy of it.
      EXPECT_EQ(camera->PixelSizeX(), 0.1) << c.aspect;
      EXPECT_EQ(camera->PixelSizeY(), 0.1) << c.aspect;
    }
  }
}

TEST(CameraTrackingFrames, PixelAspectsKeepTheFieldOfView) {
  Frames f(2);
  f.manager.SetInitFocalLength35mmEquivalent(35.0);
  const double fov = f.Camera(0).GetHorizontalFieldOfView();
  const double width = f.Camera(0).GetSensorWidth();
  f.manager.SetPixelAspects(2.0, 0.0);  // keeps the sensor width
  // With the fixture's 0.1 x 0.1 pixels the width stays at 0.1, so an aspect of 2 halves the pixel
  // height to 0.05.
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(f.Camera(i).GetHorizontalFieldOfView(), fov, 1e-12);
    EXPECT_NEAR(f.Camera(i).GetSensorWidth(), width, 1e-12);
    EXPECT_NEAR(f.Camera(i).PixelSizeX() / f.Camera(i).PixelSizeY(), 2.0, 1e-12);
  }
  // A non-zero size is the new sensor width, not the diagonal as in SetCameraAspects: 12 / 720
  // gives pixels 0.01667 wide. The focal length has to shrink with the width for the field of view
  // to stay.
  f.manager.SetPixelAspects(1.0, 12.0);
  EXPECT_NEAR(f.Camera(1).GetSensorWidth(), 12.0, 1e-12);
  EXPECT_NEAR(f.Camera(1).GetHorizontalFieldOfView(), fov, 1e-12);
}

// Each camera keeps its own lens through either setter: its focal length (a zoom solve's frames
// differ), its distortion in pixels (the normalised k3, in any of the models), and an aspect set
// and set back gives its cameras back. Before, every frame took the initial camera's field of view
// and the coefficients stayed in the old pixel's millimetres.
TEST(CameraTrackingFrames, AspectsKeepEachCamerasLens) {
  const RadialDistortionFunctionType models[] = {eRD_Poly3, eRD_Poly5, eRD_Fisheye,
                                                 eRD_Poly4Tamsel};
  for (const RadialDistortionFunctionType model : models) {
    SCOPED_TRACE(model);
    Frames f(3);
    std::vector<PerspectiveCamera> start;
    for (int i = 0; i < 3; ++i) {
      PerspectiveCamera& c = f.manager.GetFeatureImageFromListIndex(i)->GetCameraRef();
      c.SetFocalLength35mmEquivalent(30.0 + 10.0 * i);
      // The order matters: this call selects the model with zero coefficients, so k3 has to be set
      // after it. The frames get 0.02, 0.04 and 0.06.
      c.SetRadialDistortion(0.0, 0.0, PerspectiveCamera::RD_DIM_MM, GetRDistFactorFunction(model));
      c.SetNormalizedK3(0.02 * (i + 1));
      if (model == eRD_Poly4Tamsel) {
        // This model takes its coefficients together with the focal length, so the camera is set
        // again with its other values passed through unchanged. same_lens leaves this model out of
        // the k3 check.
        const RadialDistortionCoefficients k(c.FocalLength(), 0.1, 0.01, 0.001);
        c.SetCamera(c.C(), c.A(), c.H(), c.V(), c.Width(), c.Height(), c.PixelSizeX(),
                    c.PixelSizeY(), k, c.RadialDistortionCenter(), GetRDistFactorFunction(model));
      }
      // Copied by value, so the later setters cannot change what is compared against.
      start.push_back(c);
    }
    // The same pixel offsets in and out of the lens, before and after.
    const auto distorted = [](const PerspectiveCamera& c) {
      double x = 0, y = 0;
      c.Undist2Dist(600.0, 100.0, x, y, false);
      return vm::Vector2(x, y);
    };
    const auto same_lens = [&](const char* step) {
      for (int i = 0; i < 3; ++i)
        if (model != eRD_Poly4Tamsel) {
          EXPECT_NEAR(f.Camera(i).GetNormalizedK3(), 0.02 * (i + 1), 1e-12) << step << i;
        }
    };
    // The frames differ in their lenses but share one pixel size and image size, so the first
    // camera's sensor values serve to restore all three.
    const PerspectiveCamera& first = start[0];
    std::vector<double> focal;
    for (int i = 0; i < 3; ++i) focal.push_back(f.Camera(i).FocalLength());
    f.manager.SetCameraAspects(16.0 / 9.0, 30.0);
    same_lens("image aspect");
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.Camera(i).FocalLength(), focal[i], 1e-12) << i;
    // The old sensor has to be back before the next step: this setter keeps the focal length, so
    // the diagonal of 30 changed the fields of view that are compared with start below.
    f.manager.SetCameraAspects(first.GetSensorWidth() / first.GetSensorHeight(),
                               first.GetDiagonalSensorSize());
    f.manager.SetPixelAspects(1.0, 22.0);
    same_lens("pixel aspect");
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(f.Camera(i).GetHorizontalFieldOfView(), start[i].GetHorizontalFieldOfView(),
                  1e-12)
          << i;
    f.manager.SetPixelAspects(0.9, 22.0);
    // Undoes both pixel aspect changes with the ratio and width of the original sensor. For 0.1 x
    // 0.1 pixels these are 1.0 and 72, and 72 / 720 gives 0.1 again.
    f.manager.SetPixelAspects(first.PixelSizeX() / first.PixelSizeY(), first.GetSensorWidth());
    for (int i = 0; i < 3; ++i) {
      const PerspectiveCamera& c = f.Camera(i);
      EXPECT_NEAR(c.GetHorizontalFieldOfView(), start[i].GetHorizontalFieldOfView(), 1e-12) << i;
      EXPECT_NEAR(c.PixelSizeY(), start[i].PixelSizeY(), 1e-15) << i;
      // Compares the lens by its effect: the same undistorted offset must map to the same
      // distorted one. This also covers the model that has no k3 check.
      const vm::Vector2 a = distorted(start[i]), b = distorted(c);
      EXPECT_NEAR(a[0], b[0], 1e-9) << i;
      EXPECT_NEAR(a[1], b[1], 1e-9) << i;
    }
  }
}

TEST(CameraTrackingFrames, FocalLengthFromA35mmEquivalent) {
  Frames f(3);
  // Moves the lens away first, so the 50 below can come only from the call with zero.
  f.manager.SetInitFocalLength35mmEquivalent(24.0);
  f.manager.SetInitFocalLength35mmEquivalent(0.0);  // the standard lens
  EXPECT_NEAR(f.manager.GetInitCamera()->GetFocalLength35mmEquivalent(), 50.0, 1e-9);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.Camera(i).GetFocalLength35mmEquivalent(), 50.0, 1e-9);
  CameraTrackingManager empty;
  LogCapture log;
  // Without an initial camera or an image list there is nothing to set the lens on, so the call
  // logs a message and creates no camera.
  empty.SetInitFocalLength35mmEquivalent(0.0);
  EXPECT_TRUE(log.Contains("no initial camera, and no image list set"));
  EXPECT_EQ(empty.GetInitCamera(), nullptr);
}

TEST(CameraTrackingFrames, ShiftReusesFramesAtTheEnd) {
  struct Case {
    unsigned long k;
    std::vector<long> indices;
  };
  // A shift by 3 keeps frames 3 to 9 and reuses the first three as 10, 11 and 12 at the end. A
  // shift by 12 is more than the ten frames held, so each one is reused and the list starts at 12.
  const Case cases[] = {{3, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
                        {12, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21}}};
  for (const Case& c : cases) {
    Frames f(10);
    for (int i = 0; i < 10; ++i) add_point(f.manager.GetFeatureImageFromListIndex(i));
    f.manager.ShiftFeatureImageList(c.k);
    std::vector<long> indices;
    for (int i = 0; i < 10; ++i) {
      const FeatureImage& frame = *f.manager.GetFeatureImageFromListIndex(i);
      indices.push_back(frame.GetIndex());
      // Each frame got one point before the shift. Frames with an index up to 9 were kept and
      // still have theirs; a reused frame, 10 or higher, must come back empty.
      EXPECT_EQ(frame.GetFPointList().empty(), frame.GetIndex() > 9) << i;
    }
    EXPECT_EQ(indices, c.indices);
    EXPECT_EQ(f.manager.GetFeatureImageOffset(), static_cast<long>(c.k));
  }
  Frames f(10);
  f.manager.ShiftFeatureImageList(3);
  // Image index minus offset gives the list index: 12 - 3 = 9 is the last frame, while 2 - 3 = -1
  // has left the list and gives a null pointer.
  EXPECT_EQ(f.manager.GetFeatureImageFromImageIndex(12).GetPtr(),
            f.manager.GetFeatureImageFromListIndex(9).GetPtr());
  LogCapture log;
  EXPECT_TRUE(f.manager.GetFeatureImageFromImageIndex(2).IsNull());
  EXPECT_TRUE(log.Contains("bad index: 2 (offset 3)"));
}

TEST(CameraTrackingFrames, PointsAndKeyFrames) {
  Frames f(3);
  make_track(f.manager.GetFeatureImageList());
  for (int i = 0; i < 3; ++i) add_point(f.manager.GetFeatureImageFromListIndex(i));
  // The track has one start and one end, and each of the three single points is both at once, so
  // either count is 1 + 3 = 4. The any-bit call in between clears the mark from the four points
  // that carry it.
  EXPECT_EQ(f.manager.SetFPoint2DBitMask(CameraTrackingManager::eFPoint2DTrackStart, 32, true), 4);
  EXPECT_EQ(f.manager.SetFPoint2DBitMask(CameraTrackingManager::eFPoint2DAnyBit, 32, false), 4);
  EXPECT_EQ(f.manager.SetFPoint2DBitMask(CameraTrackingManager::eFPoint2DTrackEnd, 16, true), 4);
  LogCapture log;
  EXPECT_EQ(
      f.manager.SetFPoint2DBitMask(static_cast<CameraTrackingManager::FPoint2DType>(5), 16, true),
      0);
  EXPECT_TRUE(log.Contains("unkown 2D feature type 5"));
  EXPECT_EQ(f.manager.GetPolygonKeyframeIndex(0, "mask", false), -1);
  EXPECT_EQ(f.manager.GetAnchor2DKeyframeIndex(5, nullptr, true), -1);
  EXPECT_FALSE(f.manager.HasReconstructionInMemory());
  f.map->AddFPoint3D(new_point3d());
  f.manager.GetFeatureImageFromListIndex(2)->GetFPointList()[0]->SetFeaturePoint3D(
      f.map->GetFPoint3DList()[0]);
  EXPECT_TRUE(f.manager.HasReconstructionInMemory());
  // The 3-D point and its link stay in place; locking the frame that uses them is enough to turn
  // the answer back to false.
  f.manager.GetFeatureImageFromListIndex(2)->SetBitMaskValue(FeatureImage::eLocked, true);
  EXPECT_FALSE(f.manager.HasReconstructionInMemory());  // queued in a pass
}

// Spherical points are directions: they turn with the rotation and keep their radius.
TEST(CameraTrackingFrames, TransformTurnsSphericalPoints) {
  Frames f(1);
  // Given row by row, this sends (x, y, z) to (z + 1, y + 2, -x + 3). The cartesian point (1, 0,
  // 0) therefore ends at (1, 2, 2), and the direction +z turns to +x.
  const vm::Matrix4 m(0, 0, 1, 1, 0, 1, 0, 2, -1, 0, 0, 3, 0, 0, 0, 1);  // 90 degrees about y
  SharedPtr<FeaturePoint3D> ahead, raised;
  ahead.AllocNew(0.0, 0.0, 5.0, FeaturePoint3D::eSpherical);
  raised.AllocNew(0.0, 0.3, 7.0, FeaturePoint3D::eSpherical);
  f.map->AddFPoint3D(ahead);
  f.map->AddFPoint3D(raised);
  f.map->AddFPoint3D(new_point3d(1.0, 0.0, 0.0));
  f.manager.ApplyTransform(m);
  // The first angle goes from 0 to 90 degrees as +z turns to +x, and a turn about y leaves the
  // second one alone. The radius is compared exactly, because the translation (1, 2, 3) must not
  // reach it.
  EXPECT_NEAR((*ahead)[0], kPi / 2, 1e-12);
  EXPECT_NEAR((*ahead)[1], 0.0, 1e-12);
  EXPECT_EQ((*ahead)[2], 5.0);
  EXPECT_NEAR((*raised)[0], kPi / 2, 1e-12);
  EXPECT_NEAR((*raised)[1], 0.3, 1e-12);
  EXPECT_EQ((*raised)[2], 7.0);
  const FeaturePoint3D& cartesian = *f.map->GetFPoint3DList()[2];
  EXPECT_NEAR(cartesian[0], 1.0, 1e-12);
  EXPECT_NEAR(cartesian[1], 2.0, 1e-12);
  EXPECT_NEAR(cartesian[2], 2.0, 1e-12);
  EXPECT_NEAR(f.Camera(0).C()[0], 1.0, 1e-12);
}

}  // namespace
