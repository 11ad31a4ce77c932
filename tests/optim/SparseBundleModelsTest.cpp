/*
 * Checks two sparse bundle-adjustment models, one for cameras turning about a fixed centre and one
 * for cameras that also move, on synthetic scenes whose observations are exact projections. A
 * scene supplies frames; a data class picks measurements and start values from them under an
 * estimation mask; the model predicts each measurement with its gradient, and the optimisers run
 * the whole chain. As the observations carry no noise, undisturbed starts must give residuals near
 * zero and disturbed ones must converge back to it. SetFImageList precedes SetInitialParameters
 * wherever both are called, and parameters lie as camera blocks, then points, then shared values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "calib/CameraOperations.h"
#include "core/Callback.h"
#include "model/LogCapture.h"
#include "optim/ModelRKFPoint3DDataSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "optim/ModelRTKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"
#include "optim/OptimizerSparseLM_RKFPoint3D.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"
#include "optim/SparseSceneFixture.h"

namespace {

// Each of the three bits frees one rotation parameter, so this mask gives camera blocks of three.
// The rotation model's default 0xE802 adds the focal bit 0x2 and reaches four; its remaining bit
// 0x800 adds no parameter.
constexpr unsigned kRotationOnly = 0x2000 | 0x4000 | 0x8000;

// Largest |measured - predicted| over all measurements at the data's start values.
template <class ModelT, class DataT>
double max_start_residual(const DataT& data) {
  ModelT model;
  typename ModelT::OutputType__ out;
  const unsigned n = static_cast<unsigned>(data.GetNumberOfCameraParameters() +
                                           data.GetNumberOf3DPointParameters() +
                                           data.GetNumberOfGlobalParameters());
  // A gradient covers only the one camera and one point a measurement depends on, plus the shared
  // parameters, so it is far shorter than the parameter vector: 4 + 2 + 0 = 6 entries against 16
  // parameters for the default mask in RotationScene.
  for (unsigned k = 0; k < 2; ++k) out[k].m_gradient.assign(n, 0.0);
  double worst = 0;
  for (unsigned i = 0; i < data.GetNumberOfMeasurePoints(); ++i) {
    typename ModelT::InputType input;
    data.GetModelInput(i, &input);
    EXPECT_TRUE(model.ComputeWithGradient(input, data.GetInitialParameters(), &out, 2));
    double y[2];
    data.GetMeasuredValues(i, y);
    worst = std::fmax(
        worst, std::fmax(std::fabs(y[0] - out[0].m_value), std::fabs(y[1] - out[1].m_value)));
  }
  return worst;
}

// Largest difference between the model's gradient of measurement i and central differences,
// relative to the gradient's size.
template <class ModelT, class DataT>
double gradient_error(const DataT& data, std::vector<double> params, unsigned i) {
  ModelT model;
  typename ModelT::InputType input;
  data.GetModelInput(i, &input);
  const unsigned nc = static_cast<unsigned>(data.GetNumberOfCameraParameters());
  const unsigned np = static_cast<unsigned>(data.GetNumberOf3DPointParameters());
  const unsigned ng = static_cast<unsigned>(data.GetNumberOfGlobalParameters());
  typename ModelT::OutputType__ out, plus, minus;
  for (unsigned k = 0; k < 2; ++k) {
    out[k].m_gradient.assign(nc + np + ng, 0.0);
    plus[k].m_gradient = minus[k].m_gradient = out[k].m_gradient;
  }
  model.ComputeWithGradient(input, params, &out, 2);
  // Maps each local gradient entry to its place in the full parameter vector. With 3 cameras of 4
  // parameters and 2 points of 2, a measurement of camera 1 and point 0 maps to 4..7 and then 12,
  // 13. Shared parameters are counted back from the end, so they need no knowledge of the number
  // of points.
  std::vector<unsigned> index;
  for (unsigned j = 0; j < nc; ++j) index.push_back(input.m_camera_index * nc + j);
  for (unsigned j = 0; j < np; ++j)
    index.push_back(input.m_number_cameras * nc + input.m_point_index * np + j);
  for (unsigned j = 0; j < ng; ++j)
    index.push_back(static_cast<unsigned>(data.GetNumberOfParameters()) - ng + j);
  // The tiny start value of scale keeps the final division defined when the whole gradient is
  // zero.
  double worst = 0, scale = 1e-12;
  for (unsigned j = 0; j < index.size(); ++j) {
    // The step grows with the parameter, so a focal length of 12 moves by 1.2e-5 while angles
    // below 1 move by 1e-6. A fixed step would lose digits on large values.
    const double p = params[index[j]], h = 1e-6 * std::fmax(1.0, std::fabs(p));
    params[index[j]] = p + h;
    model.ComputeWithGradient(input, params, &plus, 2);
    params[index[j]] = p - h;
    model.ComputeWithGradient(input, params, &minus, 2);
    // Writing p back restores the exact value; adding h again could leave a rounding error that
    // would spoil the differences for the following parameters.
    params[index[j]] = p;
    for (unsigned k = 0; k < 2; ++k) {
      const double numeric = (plus[k].m_value - minus[k].m_value) / (2 * h);
      worst = std::fmax(worst, std::fabs(numeric - out[k].m_gradient[j]));
      scale = std::fmax(scale, std::fabs(out[k].m_gradient[j]));
    }
  }
  return worst / scale;
}

// Adjusts the frames' cameras and points from their current values as the bundle adjuster calls
// the optimiser (without writing back); the final parameters and chi-square.
template <class Optimizer>
std::vector<double> adjust(std::vector<SharedPtr<FeatureImage>>& frames, BitMask* mask,
                           double* chisq) {
  Optimizer optimizer;
  optimizer.GetParameters().m_nMaxIterations = 50;
  optimizer.GetParameters().m_tolerance = 1e-9;
  optimizer.GetModelData().SetFImageList(frames, mask);
  // Start values can be laid out only once the frame list and mask have fixed the number of
  // cameras, points and parameters per camera. A null mask leaves the default estimation mode in
  // force.
  optimizer.GetModelData().SetInitialParameters(frames);
  optimizer.Optimize();
  std::vector<double> params;
  unsigned n = 0;
  optimizer.GetResult(&params, chisq, &n);
  EXPECT_EQ(n, optimizer.GetModelData().GetNumberOfMeasurePoints());
  return params;
}

Intrinsics lens(double focal_mm, double cx = 0, double cy = 0) {
  Intrinsics in;
  in.focal_mm = focal_mm;
  in.cx = cx;
  in.cy = cy;
  // The image size matters to the scenes: Observe shifts each centred projection by half of size
  // minus one, here 499.5 and 399.5, to get pixel positions.
  in.width = 1000;
  in.height = 800;
  return in;
}

// A camera turning about the origin in three frames (the last sees nothing) and spherical points:
// two supported ones (the second first seen first), one whose links lack both support bits, one
// invalid and one Cartesian.
struct RotationScene : SparseScene {
  SharedPtr<FeaturePoint3D> s1, s2, unsupported, invalid, cartesian;

  // The principal point is a parameter so that tests can show it has no effect on the rotation
  // model. Each frame gets its own focal length, so mixing up camera blocks would show as a
  // residual.
  explicit RotationScene(double cx = 0, double cy = 0) {
    const double focal[3] = {12, 13, 14};
    for (int c = 0; c < 3; ++c)
      AddFrame(make_camera(pan_tilt_roll(0.05 * c, -0.03 * c, 0.02 * c), vm::Vector3(0, 0, 0),
                           lens(focal[c], cx, cy)));
    s1 = make_point3d(0.1, 0.05, 1, FeaturePoint3D::eSpherical);
    s2 = make_point3d(-0.08, -0.04, 1, FeaturePoint3D::eSpherical);
    unsupported = make_point3d(0.02, 0.01, 1, FeaturePoint3D::eSpherical);
    invalid = make_point3d(0.03, -0.02, 1, FeaturePoint3D::eSpherical);
    // This bit marks the point as invalid. Its observations and support bits are otherwise like
    // those of s1 and s2, so the flag alone must keep it out.
    invalid->SetBitMaskValue(2, true);
    cartesian = make_point3d(0.5, 0.2, 10, FeaturePoint3D::eCartesian);
    // Only frames 0 and 1 observe anything. The support argument takes effect in frame 1, where a
    // link to the previous observation first exists; the observations in frame 0 count through
    // that same link. Two supported points in two frames give the 4 measurements expected below.
    for (size_t c = 0; c < 2; ++c) {
      for (const auto& p : {s2, s1, unsupported, invalid})
        Observe(c, p, spherical_direction((*p)[0], (*p)[1]),
                p.GetPtr() == unsupported.GetPtr() ? 1 : 32);
      Observe(c, cartesian, *cartesian, 64);
    }
  }
};

// Records each progress report and answers the stop question with a fixed value. The vectors are
// mutable because the reporting method is const, and public so that a test can read them after the
// hook has thrown.
class StopCallback : public Callback {
 public:
  explicit StopCallback(bool stop) : m_stop(stop) {}
  void UpdateVisualisation(ProcessingStepType type, long frame) const override {
    types.push_back(type);
    frames.push_back(frame);
  }
  bool HasBeenStopped() const override { return m_stop; }
  mutable std::vector<int> types;
  mutable std::vector<long> frames;

 private:
  bool m_stop;
};

// Runs the hook with no callback, with one that lets it go on and with one that stops it. The stop
// is signalled by throwing the iteration number as unsigned; a handler for unsigned does not catch
// an int, so the thrown type is part of the contract.
template <class Optimizer>
void check_iteration_hook() {
  Optimizer optimizer;
  const std::vector<double> params;
  Optimizer::gm_callback = nullptr;
  EXPECT_TRUE(optimizer.OnIterStep(3, params, 1.0, 4));
  const StopCallback running(false), stopped(true);
  Optimizer::gm_callback = &running;
  EXPECT_TRUE(optimizer.OnIterStep(3, params, 1.0, 4));
  Optimizer::gm_callback = &stopped;
  try {
    optimizer.OnIterStep(7, params, 1.0, 4);
    ADD_FAILURE() << "no throw";
  } catch (unsigned iteration) {
    EXPECT_EQ(iteration, 7u);
  }
  // The callback pointer is static and outlives this function, while the callbacks are locals. It
  // has to be cleared before the ASSERT below, which returns at once on failure and would leave
  // the pointer dangling for later tests.
  Optimizer::gm_callback = nullptr;
  ASSERT_EQ(stopped.types.size(), 1u);
  EXPECT_EQ(stopped.types[0], Callback::eOptimizerIteration);
  EXPECT_EQ(stopped.frames[0], -1);
}

}  // namespace

TEST(SparseRotationModel, DefaultsEstimatePanTiltRollAndFocal) {
  ModelRKFPoint3DDataSparse data;
  EXPECT_EQ(data.GetEstimateMode().GetBitMask(), 0xE802u);
  EXPECT_EQ(data.GetNumberOfCameraParameters(), 4);
  EXPECT_EQ(data.GetNumberOf3DPointParameters(), 2);
  // Principal-point bits 0xC add nothing to the camera block here; only the focal bit counts.
  EXPECT_EQ(ModelRKFPoint3DDataSparse::GetNumParamsProCamera(BitMask(0xC | 0x2)), 1);
}

TEST(SparseRotationModel, MeasuresSupportedSphericalPointsInFirstSightingOrder) {
  RotationScene scene(14, -9);
  // Principal-point bits do not change the measurements: the prediction has no principal point.
  struct Case {
    unsigned mask;
    int per_camera;
  };
  // The three masks give 3 * 4 + 4 = 16 parameters twice and then 3 * 3 + 4 = 13. In the last case
  // the focal length is no parameter, yet the residual must still vanish, so its held value has to
  // reach the model through the input.
  for (const Case& c : {Case{0xE802, 4}, Case{0xE802 | 0xC, 4}, Case{kRotationOnly, 3}}) {
    ModelRKFPoint3DDataSparse data;
    BitMask mask(c.mask);
    data.SetFImageList(scene.frames, &mask);
    data.SetInitialParameters(scene.frames);
    EXPECT_EQ(data.GetNumberOfMeasurePoints(), 4u) << std::hex << c.mask;
    ASSERT_EQ(data.GetNumberOf3DPoints(), 2u);
    EXPECT_EQ(data.GetFPoint3DList()[0].GetPtr(), scene.s2.GetPtr());
    EXPECT_EQ(data.GetFPoint3DList()[1].GetPtr(), scene.s1.GetPtr());
    EXPECT_EQ(data.GetNumberOfCameras(), 3);  // the empty last frame keeps its block
    EXPECT_EQ(data.GetNumberOfCameraParameters(), c.per_camera);
    EXPECT_EQ(data.GetNumberOfParameters(), 3 * c.per_camera + 4);
    // Measurements run frame by frame and, within a frame, in order of observation: entry 0 is s2
    // and entry 1 is s1 in frame 0, and entry 2 opens frame 1.
    EXPECT_EQ(data.GetMeasurements()[1].m_point_index, 1u);
    EXPECT_EQ(data.GetMeasurements()[2].m_camera_index, 1u);
    EXPECT_LT((max_start_residual<ModelRKFPoint3DSparse>(data)), 1e-9) << std::hex << c.mask;
  }
}

TEST(SparseRotationModel, GradientsMatchDifferences) {
  RotationScene scene;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  // Besides the default, the masks free the focal length alone, two angles without it, one angle
  // with it, and all angles with a shared focal length. Partial masks shift the gradient entries,
  // so an index error that the full mask hides shows up here.
  for (unsigned mask_bits : {0xE802u, 0x2u, 0x4000u | 0x8000u, 0x2000u | 0x2u,
                             kRotationOnly | SPARSE_ESTIMATE_SHARED_FOCAL}) {
    ModelRKFPoint3DDataSparse data;
    BitMask mask(mask_bits);
    data.SetFImageList(scene.frames, &mask);
    data.SetInitialParameters(scene.frames);
    std::vector<double> params = data.GetInitialParameters();
    // Moves away from the exact solution, so that the derivatives are compared at a general
    // position and not only where the residual is zero.
    for (double& p : params) p += jitter(rng);
    for (unsigned i = 0; i < data.GetNumberOfMeasurePoints(); ++i)
      EXPECT_LT((gradient_error<ModelRKFPoint3DSparse>(data, params, i)), 1e-6)
          << std::hex << mask_bits << " measurement " << i;
  }
}

TEST(SparseRotationModel, AdjustmentRecoversFocalLengthsFromDisturbedStart) {
  SparseScene scene;
  const double focal[4] = {10, 11, 12.5, 14};
  for (int c = 0; c < 4; ++c)
    scene.AddFrame(make_camera(pan_tilt_roll(0.1 * c, 0.04 * c, -0.03 * c), vm::Vector3(0, 0, 0),
                               lens(focal[c], 5, -3)));
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> az(-0.3, 0.6), el(-0.2, 0.2);
  for (int k = 0; k < 40; ++k) {
    auto p = make_point3d(az(rng), el(rng), 1, FeaturePoint3D::eSpherical);
    for (size_t c = 0; c < 4; ++c) scene.Observe(c, p, spherical_direction((*p)[0], (*p)[1]), 32);
    (*p)[0] += 0.01;  // disturbed start
  }
  // The cameras are changed after the observations were made, so the measurements still belong to
  // the true focal lengths while the start is 5 % too long, for example 10.5 instead of 10.
  for (int c = 0; c < 4; ++c)
    CameraOperations::ApplyPTRFToCamera(scene.frames[c]->GetCameraRef(), 0.01, -0.01, 0.02,
                                        focal[c] * 1.05);
  double chisq = 0;
  const std::vector<double> params =
      adjust<OptimizerSparseLM_RKFPoint3D>(scene.frames, nullptr, &chisq);
  EXPECT_EQ(params.size(), 4u * 4 + 2 * 40);
  EXPECT_LT(chisq, 1e-14);
  // The focal length is the last of the four values in a camera block. Only it is compared:
  // turning all cameras and points together leaves every projection unchanged, so the angles
  // themselves have no unique solution.
  for (int c = 0; c < 4; ++c) EXPECT_NEAR(params[4 * c + 3], focal[c], 1e-6 * focal[c]);
}

TEST(SparseRotationModel, SharedFocalIsRecoveredForAllFrames) {
  // One lens turning on a tripod: a single focal length, after the points, fits every frame.
  SparseScene scene;
  for (int c = 0; c < 4; ++c)
    scene.AddFrame(make_camera(pan_tilt_roll(0.1 * c, 0.04 * c, -0.03 * c), vm::Vector3(0, 0, 0),
                               lens(12, 5, -3)));
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> az(-0.3, 0.6), el(-0.2, 0.2);
  for (int k = 0; k < 40; ++k) {
    auto p = make_point3d(az(rng), el(rng), 1, FeaturePoint3D::eSpherical);
    for (size_t c = 0; c < 4; ++c) scene.Observe(c, p, spherical_direction((*p)[0], (*p)[1]), 32);
    (*p)[0] += 0.01;
  }
  // The four start values run from 12.36 to 12.72, all too long and all different, so keeping any
  // frame's own value would miss the expected 12.
  for (int c = 0; c < 4; ++c)
    CameraOperations::ApplyPTRFToCamera(scene.frames[c]->GetCameraRef(), 0.01, -0.01, 0.02,
                                        12 * (1.03 + 0.01 * c));
  BitMask mask(kRotationOnly | SPARSE_ESTIMATE_SHARED_FOCAL);
  double chisq = 0;
  const std::vector<double> params =
      adjust<OptimizerSparseLM_RKFPoint3D>(scene.frames, &mask, &chisq);
  // Four blocks of three angles, 40 points of two angles and the single focal length make 93
  // parameters, the focal length last.
  EXPECT_EQ(params.size(), 4u * 3 + 2 * 40 + 1);
  EXPECT_LT(chisq, 1e-14);
  EXPECT_NEAR(params.back(), 12, 1e-6);
}

TEST(SparseRotationModel, IterationHookReportsAndThrowsTheIterationOnStop) {
  check_iteration_hook<OptimizerSparseLM_RKFPoint3D>();
}

TEST(SparseFullModel, IterationHookReportsAndThrowsTheIterationOnStop) {
  check_iteration_hook<OptimizerSparseLM_RTKFPoint3D>();
}

namespace {

// Three cameras moving around Cartesian points, one spherical point seen in all three frames and
// a point whose links carry no support bit at all.
struct MovingScene : SparseScene {
  SharedPtr<FeaturePoint3D> spherical, unsupported;
  std::vector<SharedPtr<FeaturePoint3D>> points;

  // The seed is fixed, but the standard leaves the distribution's algorithm to the library, so
  // tests may rely on the ranges of the coordinates and not on particular values. Depths of 8 to
  // 12 keep the points well in front of the cameras, which move by about one unit per frame.
  explicit MovingScene(double cx = 0, double cy = 0) {
    for (int c = 0; c < 3; ++c)
      AddFrame(make_camera(pan_tilt_roll(-0.1 * c, 0.03 * c, 0.05 * c),
                           vm::Vector3(1.0 * c, 0.2 * c, -0.1 * c), lens(10 + c, cx, cy)));
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-2, 2), depth(8, 12);
    for (int k = 0; k < 12; ++k)
      points.push_back(make_point3d(u(rng), u(rng), depth(rng), FeaturePoint3D::eCartesian));
    // The unsupported point stays in the list as its last element, so loops over points include it
    // and it counts among the 12.
    unsupported = points.back();
    spherical = make_point3d(0.1, 0.1, 1, FeaturePoint3D::eSpherical);
    for (size_t c = 0; c < 3; ++c) {
      for (const auto& p : points) Observe(c, p, *p, p.GetPtr() == unsupported.GetPtr() ? 0 : 64);
      Observe(c, spherical, spherical_direction(0.1, 0.1), 64);
    }
  }
};

}  // namespace

TEST(SparseFullModel, DefaultsEstimateRotationPositionAndFocal) {
  ModelRTKFPoint3DDataSparse data;
  EXPECT_EQ(data.GetEstimateMode().GetBitMask(), 0x7E802u);
  EXPECT_EQ(data.GetNumberOfCameraParameters(), 7);
  EXPECT_EQ(data.GetNumberOf3DPointParameters(), 3);
  EXPECT_FALSE(data.GetCamIsProjective());
  // The projective bit 0x10 replaces the metric block by the 12 entries of a projection matrix;
  // the focal bit given with it adds nothing.
  EXPECT_EQ(ModelRTKFPoint3DDataSparse::GetNumParamsProCamera(BitMask(0x10 | 0x2)), 12);
}

TEST(SparseFullModel, MeasuresEveryCartesianObservationAndCountsTheOthers) {
  MovingScene scene;
  LogCapture log;
  ModelRTKFPoint3DDataSparse data;
  data.SetFImageList(scene.frames, nullptr);
  EXPECT_EQ(data.GetNumberOfMeasurePoints(), 36u);  // the unsupported point included
  EXPECT_EQ(data.GetNumberOf3DPoints(), 12u);
  // Three blocks of 7 and 12 points of 3 coordinates make 57. Unlike in the rotation model, a
  // point without support bits is measured, hence 12 * 3 = 36 measurements.
  EXPECT_EQ(data.GetNumberOfParameters(), 3 * 7 + 36);
  int rejections = 0;
  for (const auto& line : log.lines)
    if (line.find("3DFPs rejected") != std::string::npos) {
      // The spherical point is counted once per observation, so three frames give 3, reported in
      // one summary line rather than one line per frame.
      ++rejections;
      EXPECT_NE(line.find(": 3 3DFPs rejected because != FeaturePoint3D::eCartesian"),
                std::string::npos)
          << line;
    }
  EXPECT_EQ(rejections, 1);

  // Once the point is Cartesian nothing is rejected, and a count of zero must write no line at
  // all.
  scene.spherical->SetCoordSystemType(FeaturePoint3D::eCartesian);
  log.lines.clear();
  data.SetFImageList(scene.frames, nullptr);
  for (const auto& line : log.lines) EXPECT_EQ(line.find("3DFPs rejected"), std::string::npos);
}

TEST(SparseFullModel, StartValuesReproduceTheObservations) {
  // Metric observations are relative to the image centre, projective ones include the principal
  // point through P.
  struct Case {
    unsigned mask;
    double cx, cy;
    int per_camera;
  };
  // The second case holds position and focal length, the third rotation and one position
  // coordinate. Held values are not in the parameter vector, so a zero residual shows that they
  // reach the model from the cameras.
  for (const Case& c : {Case{0x7E802, 0, 0, 7}, Case{kRotationOnly, 0, 0, 3},
                        Case{0x10000 | 0x40000 | 0x2, 0, 0, 3}, Case{0x10 | 0x2, 7, -4, 12}}) {
    MovingScene scene(c.cx, c.cy);
    scene.spherical->SetBitMaskValue(2, true);
    ModelRTKFPoint3DDataSparse data;
    BitMask mask(c.mask);
    data.SetFImageList(scene.frames, &mask);
    data.SetInitialParameters(scene.frames);
    EXPECT_EQ(data.GetNumberOfCameraParameters(), c.per_camera) << std::hex << c.mask;
    EXPECT_LT((max_start_residual<ModelRTKFPoint3DSparse>(data)), 1e-9) << std::hex << c.mask;
    if (data.GetCamIsProjective()) {
      vm::Matrix34 P;
      CameraOperations::GetProjectionMatrixFromCamera(scene.frames[1]->GetCamera(), P);
      // The matrix is stored row by row, and camera 1 starts at index 12: for k = 7 the parameter
      // is number 19 and the entry P(1, 3). Exact equality holds only if the entries are copied
      // unchanged.
      for (unsigned k = 0; k < 12; ++k)
        EXPECT_EQ(data.GetInitialParameters()[12 + k], P(k / 4, k % 4)) << k;
    }
  }
}

TEST(SparseFullModel, SharedFocalIsOneParameterAfterThePoints) {
  // Only for metric cameras whose own focal length is held: then one parameter, last, starting
  // at the frames' mean focal length.
  MovingScene scene;
  // Makes the mean differ from every single frame: 10, 11 and 16 give about 12.33. The
  // observations no longer fit frame 2, which is harmless here because only counts and start
  // values are looked at.
  scene.frames[2]->GetCameraRef().SetFocalLength(16);
  const double mean = (scene.frames[0]->GetCamera().FocalLength() +
                       scene.frames[1]->GetCamera().FocalLength() + 16) /
                      3;
  struct Case {
    unsigned mask;
    int globals;
  };
  for (const Case& c : {Case{0x7E000 | SPARSE_ESTIMATE_SHARED_FOCAL, 1},
                        Case{0x7E002 | SPARSE_ESTIMATE_SHARED_FOCAL, 0},
                        Case{0x10 | SPARSE_ESTIMATE_SHARED_FOCAL, 0}}) {
    ModelRTKFPoint3DDataSparse data;
    BitMask mask(c.mask);
    data.SetFImageList(scene.frames, &mask);
    data.SetInitialParameters(scene.frames);
    EXPECT_EQ(data.GetNumberOfGlobalParameters(), c.globals) << std::hex << c.mask;
    EXPECT_EQ(data.GetNumberOfParameters(), 3 * data.GetNumberOfCameraParameters() + 36 + c.globals)
        << std::hex << c.mask;
    ModelRTKFPoint3DSparseInput input;
    data.GetModelInput(0, &input);
    // For the first mask there are 3 * 6 + 36 + 1 = 55 parameters and the index is 54. An index of
    // -1 tells the model that there is no shared focal length.
    EXPECT_EQ(input.m_shared_focal_index, c.globals ? data.GetNumberOfParameters() - 1 : -1);
    if (c.globals) {
      EXPECT_DOUBLE_EQ(data.GetInitialParameters().back(), mean);
    }
  }
}

TEST(SparseFullModel, GradientsMatchDifferences) {
  MovingScene scene;
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> jitter(-0.02, 0.02);
  for (unsigned mask_bits : {0x7E802u, 0x10u, 0x4000u | 0x20000u | 0x2u, 0x8000u | 0x40000u,
                             0x7E000u | SPARSE_ESTIMATE_SHARED_FOCAL}) {
    ModelRTKFPoint3DDataSparse data;
    BitMask mask(mask_bits);
    data.SetFImageList(scene.frames, &mask);
    data.SetInitialParameters(scene.frames);
    std::vector<double> params = data.GetInitialParameters();
    // The change is relative, at most 2 %, because the parameters differ widely in size, from
    // small angles to depths near 10. Parameters that are exactly zero stay zero.
    for (double& p : params) p *= 1 + jitter(rng);
    for (unsigned i = 0; i < data.GetNumberOfMeasurePoints(); i += 5)
      EXPECT_LT((gradient_error<ModelRTKFPoint3DSparse>(data, params, i)), 1e-6)
          << std::hex << mask_bits << " measurement " << i;
  }
}

TEST(SparseFullModel, AdjustmentReachesZeroResidualFromDisturbedPoints) {
  MovingScene scene;
  // The points are shared with the observations through their pointers, so this disturbs the start
  // values while the measured positions stay exact.
  for (auto& p : scene.points) (*p)[2] += 0.3;
  BitMask mask(kRotationOnly | 0x10000 | 0x20000 | 0x40000);  // focal fixed
  double chisq = 0;
  // Only chi-square is checked. Moving, turning or scaling cameras and points together leaves the
  // projections unchanged, so many parameter sets are equally good.
  adjust<OptimizerSparseLM_RTKFPoint3D>(scene.frames, &mask, &chisq);
  EXPECT_LT(chisq, 1e-14);
}
