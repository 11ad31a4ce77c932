/*
 * Checks what the estimator base class does without a fit: its start values, the copies it keeps
 * of three cameras, the hooks run by the setters and the refusal of correspondences. HookCounter
 * supplies the missing Run and counts the hooks, so the stored error stays at its start value of
 * 1e32 throughout.
 */
#include "calib/CameraEstimator.h"

#include <gtest/gtest.h>

#include "calib/CalibFixture.h"
#include "model/FeatureImage.h"
#include "model/LogCapture.h"

namespace {

// An estimator that only counts its hooks; it never fits.
class HookCounter : public CameraEstimator {
 public:
  bool Run(PerspectiveCamera*) override { return false; }
  void OnNewInitCamera() override { ++init; }
  void OnNewCurrentCamera() override { ++current; }
  void OnNewPresetCamera() override { ++preset; }
  int init = 0, current = 0, preset = 0;
};

// The default argument values of a camera would hide a missed copy, so pose, pixel size and k3 are
// all set to something else.
PerspectiveCamera test_camera(double psx, double psy, double k3) {
  Intrinsics in;
  in.psx = psx;
  in.psy = psy;
  in.k3 = k3;
  return make_camera(pan_tilt_roll(0.1, -0.2, 0.3), vm::Vector3(1, 2, 3), in);
}

TEST(CameraEstimator, NewEstimator) {
  const HookCounter e;
  // The second form divides by the pixel area, which gives 1e34 here.
  EXPECT_EQ(e.GetMSE(false), 1e32);
  // Default camera: 0.1 mm pixels.
  EXPECT_DOUBLE_EQ(e.GetMSE(true), 1e32 / (0.1 * 0.1));
  const CameraEstimator::Parameter& p = e.GetParameter();
  EXPECT_FALSE(p.m_globsearch);
  EXPECT_FALSE(p.m_usepreset);
  EXPECT_EQ(p.m_corrfac, 0.0);
  EXPECT_EQ(p.m_upbound, 15.0);
  EXPECT_EQ(p.m_lowbound, -15.0);
  EXPECT_EQ(p.m_stepsize, 1.0);
}

TEST(CameraEstimator, MseInPixelsUsesTheCurrentCamerasPixelArea) {
  HookCounter e;
  // Each camera gets a different pixel area, so using the wrong one shows: 0.25 would give 4e32
  // and 0.0625 would give 1.6e33, while the current camera gives 5e35.
  e.SetInitCamera(test_camera(0.5, 0.5, 0.0));
  e.SetPresetCamera(test_camera(0.25, 0.25, 0.0));
  e.SetCurrentCamera(test_camera(0.01, 0.02, 0.0));
  EXPECT_EQ(e.GetMSE(false), 1e32);
  EXPECT_DOUBLE_EQ(e.GetMSE(true), 1e32 / (0.01 * 0.02));
}

TEST(CameraEstimator, SettersCopyTheWholeCameraAndRunTheirHookOnce) {
  HookCounter e;
  const PerspectiveCamera camera = test_camera(0.01, 0.01, 1e-4);
  // The second round passes the same camera again: the hook must run even when nothing changes.
  for (int i = 0; i < 2; ++i) {
    e.SetInitCamera(camera);
    e.SetCurrentCamera(camera);
    e.SetPresetCamera(camera);
    EXPECT_EQ(e.init, i + 1);
    EXPECT_EQ(e.current, i + 1);
    EXPECT_EQ(e.preset, i + 1);
    for (const PerspectiveCamera* c :
         {&e.GetInitCamera(), &e.GetCurrentCamera(), &e.GetPresetCamera()}) {
      for (unsigned k = 0; k < 3; ++k) {
        EXPECT_EQ(c->C()[k], camera.C()[k]);
        EXPECT_EQ(c->A()[k], camera.A()[k]);
        EXPECT_EQ(c->H()[k], camera.H()[k]);
        EXPECT_EQ(c->V()[k], camera.V()[k]);
      }
      EXPECT_EQ(c->RadialDistortionK3(), 1e-4);
      EXPECT_EQ(c->PixelSizeX(), 0.01);
      EXPECT_EQ(c->Width(), camera.Width());
    }
  }
}

TEST(CameraEstimator, BaseTakesNoCorrespondences) {
  LogCapture log;
  HookCounter e;
  const SharedPtr<FeatureImage> frame = [] {
    SharedPtr<FeatureImage> f;
    f.AllocNew(nullptr);
    return f;
  }();
  const PerspectiveCamera camera;
  e.SetCorrespondences(FeatureCorrespondenceIterator(*frame, 1, true), &camera, &camera);
  // The second overload takes a list; each overload logs its own text, so the order of the two
  // calls fixes the order of the lines below.
  e.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>(), &camera, &camera);
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0],
            "Warning: parameter: FeatureCorrespondenceIterator, does nothing, method has to be "
            "reimplemented in the derived class !");
  EXPECT_EQ(log.lines[1],
            "Warning: parameter: t_ListFCorr, does nothing, method has to be reimplemented in the "
            "derived class !");
  // Neither call may touch the error.
  EXPECT_EQ(e.GetMSE(false), 1e32);
}

}  // namespace
