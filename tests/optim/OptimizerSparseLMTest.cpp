/*
 * Checks the sparse optimiser on a linear problem with a known solution and on bundle scenes,
 * where the block-sparse and the dense solve of the reduced camera system must take the same
 * steps. Recording and SolverChoice hook into OnIterStep to log a run, and Recording can also stop
 * it by throwing the iteration number. FillLinear sets the static LinearModel::gm_cameras, which
 * the model needs to find the point parameters, so the table filled last must be the one
 * optimised. Tests that set gm_lying put it back before they check anything.
 */
#include "optim/OptimizerSparseLM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/Callback.h"
#include "model/LogCapture.h"
#include "optim/ModelRTKFPoint3DDataSparse.h"
#include "optim/ModelRTKFPoint3DSparse.h"
#include "optim/OptimFixtures.h"
#include "optim/SparseSceneFixture.h"

using namespace optim_test;

namespace {

// Reports every iteration to a callback and stops on request, as the bundle adjusters' optimisers
// do; records the hook calls and exposes the size of the reduced camera system.
template <class ModelT, class DataT, unsigned N>
class Recording : public IterationLog<OptimizerSparseLM<ModelT, DataT, N>> {
 public:
  bool OnIterStep(unsigned iteration, const std::vector<double>& params, double chisq,
                  unsigned nMeasurePoints) override {
    // The base logs the call first, so an iteration that is stopped below still appears in the
    // log.
    const bool answer = IterationLog<OptimizerSparseLM<ModelT, DataT, N>>::OnIterStep(
        iteration, params, chisq, nMeasurePoints);
    if (callback) {
      // The report has to come before the question: StopAt counts reports and decides from that
      // count.
      callback->UpdateVisualisation(Callback::eOptimizerIteration, -1);
      // The number is thrown as unsigned, a different type from the const char* texts for refused
      // data, so a catch can tell a user stop from an error.
      if (callback->HasBeenStopped()) throw iteration;
    }
    return answer;
  }
  unsigned ReducedSize() const { return this->m_S.Dim1(); }

  // Not owned; it must live as long as the run. Null means no reports and no stop.
  const Callback* callback = nullptr;
};

using LinearLM = Recording<LinearModel, LinearData, 2>;

// Asks to stop at the n-th report.
class StopAt : public Callback {
 public:
  explicit StopAt(int n) : m_n(n) {}
  void UpdateVisualisation(ProcessingStepType type, long frame) const override {
    ++reports;
    if (type != eOptimizerIteration || frame != -1) ++badReports;
  }
  // With n = 1 the very first report, the 888 call, already asks for the stop.
  bool HasBeenStopped() const override { return reports >= m_n; }

  // Mutable because the callback interface reports through const methods.
  mutable int reports = 0;
  mutable int badReports = 0;

 private:
  int m_n;
};

// K cameras (one parameter each) and Q points; every pair is observed twice with different
// coefficients, so the two observations share one camera-point block.
void FillLinear(LinearData& data, int K, int Q, double noise, bool fixFirst, unsigned seed = 3) {
  // A fixed seed makes each run see the same noise.
  std::mt19937 rng(seed);
  std::normal_distribution<double> unit(0, 1);
  data = LinearData();
  data.m_paramsPerCamera = 1;
  data.m_cameras = K;
  data.m_points = Q;
  data.m_nParams = K + 2 * Q;
  data.m_initial.assign(data.m_nParams, 0.0);
  // The point parameters follow the K camera parameters: with K = 3, point 1 is at p[5] and p[6].
  LinearModel::gm_cameras = K;
  for (int q = 0; q < Q; ++q)
    for (int c = 0; c < K; ++c)
      for (int twice = 0; twice < 2; ++twice) {
        LinearInput in;
        in.m_fix_first_camera = fixFirst;
        in.m_camera_index = c;
        in.m_point_index = q;
        // The coefficients must vary within a point: with a constant u, a change of the camera
        // parameter could be made up by shifting p0. For c = 1, q = 2 the two observations have u
        // = 1 and 1.7, v = 0.3 and -0.1.
        in.m_u = 1 + 0.3 * ((c + 2 * q) % 5) + 0.7 * twice;
        in.m_v = 0.5 - 0.2 * ((3 * c + q) % 4) - 0.4 * twice;
        const double cam = 0.5 + 0.1 * c;
        // The generating values are 0.5 + 0.1 c for a camera and (q, -q) for a point. Elements of
        // a braced list are evaluated from left to right, so the noise of x is drawn before that
        // of y.
        data.Add(in, {q + in.m_u * cam + noise * unit(rng), -q + in.m_v * cam + noise * unit(rng)});
      }
}

// Solves with the dense or the block-sparse reduced system and records the parameters after the
// first iteration and chi-square at every hook call.
template <class ModelT, class DataT, unsigned N>
class SolverChoice : public OptimizerSparseLM<ModelT, DataT, N> {
 public:
  // m_sparseFrom = 1 selects the block-sparse solve; ~0u, the largest unsigned value, selects the
  // dense one.
  explicit SolverChoice(bool sparse) { this->m_sparseFrom = sparse ? 1 : ~0u; }
  bool OnIterStep(unsigned iteration, const std::vector<double>& params, double chisq,
                  unsigned) override {
    // A run that ends at iteration 0 calls the hook with 0 twice; the check for empty keeps the
    // vector of the first call.
    if (iteration == 0 && firstStep.empty()) firstStep = params;
    chisqs.push_back(chisq);
    return true;
  }
  std::vector<double> firstStep;
  std::vector<double> chisqs;
};

// Frames on an arc, each point seen by five consecutive frames (a band of cameras sharing
// points, as in a sequence), 0.5 px noise, a disturbed start.
SparseScene SequenceScene(int frames, int points) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> cube(-2, 2), jitter(-0.03, 0.03);
  std::normal_distribution<double> noise(0, 0.5);
  Intrinsics lens;
  lens.focal_mm = 10;
  lens.width = 1000;
  lens.height = 800;
  SparseScene scene;
  std::vector<PerspectiveCamera> truth;
  for (int c = 0; c < frames; ++c) {
    // For 30 frames the angle runs from -0.45 to 0.42 rad.
    const double angle = 0.03 * (c - frames / 2);
    // In x and z the centres lie on a circle of radius 10 about the origin, around which the
    // points are scattered; the height varies by up to 0.3.
    const vm::Vector3 C(-10 * std::sin(angle), 0.3 * std::sin(3.0 * c), -10 * std::cos(angle));
    truth.push_back(make_camera(pan_tilt_roll(angle, 0.01 * c, -0.02 * c), C, lens));
    scene.AddFrame(truth.back());
  }
  for (int i = 0; i < points; ++i) {
    const vm::Vector3 X(cube(rng), cube(rng), cube(rng));
    // The point is stored with a disturbed position while Observe is given the undisturbed X, so
    // the stored value is a start that still has to be corrected.
    const auto point = make_point3d(X[0] + jitter(rng), X[1] + jitter(rng), X[2] + jitter(rng),
                                    FeaturePoint3D::eCartesian);
    // The first frame is at most frames - 5, so all five exist: with 30 frames it is 0 to 25 and
    // the last one seen is at most 29. At least five frames are needed, since four would make the
    // divisor zero.
    for (int c = i % (frames - 4), last = c + 5; c < last; ++c) {
      SharedPtr<FeaturePoint2D> p = scene.Observe(c, point, X);
      (*p)[0] += noise(rng);
      (*p)[1] += noise(rng);
    }
  }
  // The centres move only after all observations are made, so the observations still belong to the
  // undisturbed cameras. Rotations keep their true values.
  for (auto& frame : scene.frames) {
    vm::Vector3 C = frame->GetCamera().C();
    for (unsigned k = 0; k < 3; ++k) C[k] += jitter(rng);
    frame->GetCameraRef().SetPosition(C);
  }
  return scene;
}

// The block-sparse solve against the dense one: the damped first step to rounding, and the
// chi-square of every iteration and of the result.
template <class Optimizer>
void ExpectSameRun(Optimizer& dense, Optimizer& sparse, const std::vector<double>& start,
                   const char* what) {
  // `step` is the largest change of a parameter in the dense run and sets the scale for the
  // allowed difference. Both runs must have reached iteration 0, or firstStep is empty.
  double step = 0, difference = 0;
  for (size_t i = 0; i < start.size(); ++i) {
    step = std::max(step, std::fabs(dense.firstStep[i] - start[i]));
    difference = std::max(difference, std::fabs(sparse.firstStep[i] - dense.firstStep[i]));
  }
  // Guards against an empty comparison: two runs that hardly move would agree whatever the solver
  // does.
  EXPECT_GT(step, 1e-3) << what;
  EXPECT_LT(difference, 1e-9 * step) << what;
  // Once the decreases reach rounding, a step may count as accepted in one run and as rejected in
  // the other, so the runs may end a step apart.
  const size_t common = std::min(dense.chisqs.size(), sparse.chisqs.size());
  EXPECT_LE(std::max(dense.chisqs.size(), sparse.chisqs.size()), common + 1) << what;
  for (size_t i = 0; i < common; ++i)
    EXPECT_NEAR(sparse.chisqs[i], dense.chisqs[i], 1e-9 * dense.chisqs[i]) << what << " " << i;
  // The last entries are compared on their own because they may have different indices when one
  // run is a step longer.
  EXPECT_NEAR(sparse.chisqs.back(), dense.chisqs.back(), 1e-9 * dense.chisqs.back()) << what;
}

}  // namespace

TEST(OptimizerSparseLM, BlockSparseReducedSystemTakesTheDenseSteps) {
  // Cartesian points seen by bands of frames: many supernodes and a dense last one.
  // With one focal length shared by all cameras, the block-sparse solve borders the factored
  // camera system with the global row; the dense one solves the whole system.
  for (unsigned bits : {0x7E002u, 0x7E000u | SPARSE_ESTIMATE_SHARED_FOCAL}) {
    using Full = SolverChoice<ModelRTKFPoint3DSparse, ModelRTKFPoint3DDataSparse, 3>;
    SparseScene scene = SequenceScene(30, 400);
    // All cameras start from the same focal length, 10.3 instead of the 10 used to build the
    // scene, so the shared parameter has something to correct.
    if (bits & SPARSE_ESTIMATE_SHARED_FOCAL)
      for (auto& frame : scene.frames) frame->GetCameraRef().SetFocalLength(10.3);
    BitMask mask(bits);
    Full dense(false), sparse(true);
    // Both optimisers load the same scene with the same mask, which is why the dense one's start
    // vector can serve for both in ExpectSameRun.
    for (Full* lm : {&dense, &sparse}) {
      lm->GetModelData().SetFImageList(scene.frames, &mask);
      lm->GetModelData().SetInitialParameters(scene.frames);
      ASSERT_TRUE(lm->Optimize());
    }
    ExpectSameRun(dense, sparse, dense.GetModelData().GetInitialParameters(),
                  bits == 0x7E002u ? "sequence" : "sequence, shared focal");
  }
  // Directions seen by every camera (one dense panel), with and without the first camera fixed.
  using Rotation = SolverChoice<BundleSparseModel, BundleSparseData, 2>;
  // All 12 cameras see all 80 points, so every pair of cameras shares points and the reduced
  // system has no empty blocks.
  const Scene s = MakeScene(12, 80, 1.0, 0.01, 3);
  for (bool fix : {false, true}) {
    Rotation dense(false), sparse(true);
    for (Rotation* lm : {&dense, &sparse}) {
      FillSparse(lm->GetModelData(), s, fix);
      ASSERT_TRUE(lm->Optimize()) << fix;
    }
    ExpectSameRun(dense, sparse, dense.GetModelData().m_initial, fix ? "fixed" : "free");
  }
}

TEST(OptimizerSparseLM, LinearProblemReachesItsLeastSquaresSolution) {
  LinearLM lm;
  // Without noise the generating values are the exact solution. Camera values fill p[0] to p[2];
  // point q starts at p[3 + 2 q].
  FillLinear(lm.GetModelData(), 3, 4, 0.0, false);
  ASSERT_TRUE(lm.Optimize());
  const std::vector<double> p = lm.Result();
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(p[c], 0.5 + 0.1 * c, 1e-9) << "camera " << c;
  for (int q = 0; q < 4; ++q) {
    EXPECT_NEAR(p[3 + 2 * q], q, 1e-9) << "point " << q;
    EXPECT_NEAR(p[3 + 2 * q + 1], -q, 1e-9) << "point " << q;
  }
}

TEST(OptimizerSparseLM, EmptyOrInconsistentDataIsRefused) {
  struct Case {
    const char* what;
    std::function<void(LinearData&)> spoil;
    const char* thrown;
  };
  // Each entry spoils a valid set of 2 cameras, 3 points and 12 observations in one respect. Valid
  // camera indices are 0 and 1 and valid point indices 0 to 2, so the indices 2 and 3 used below
  // are the first ones out of range.
  const Case cases[] = {
      {"nothing", [](LinearData& d) { d = LinearData(); },
       "OptimizerSparseLM::Optimize: empty model data set"},
      {"no point", [](LinearData& d) { d.m_points = 0; },
       "OptimizerSparseLM::Optimize: empty model data set"},
      {"no camera parameter", [](LinearData& d) { d.m_paramsPerCamera = 0; },
       "OptimizerSparseLM::Optimize: empty model data set"},
      {"point parameters", [](LinearData& d) { d.m_paramsPerPoint = 3; },
       " OptimizerSparseLM::Optimize: parameters/3D point not equal NUMBER_OF_POINT_PARAMETERS"},
      {"start length", [](LinearData& d) { d.m_initial.pop_back(); },
       "OptimizerSparseLM::LMMin: no. of initial values different from no. of parameters"},
      {"parameter count",
       [](LinearData& d) {
         // The start vector grows along with the count; otherwise the check of the start length
         // would refuse the data first.
         ++d.m_nParams;
         d.m_initial.push_back(0);
       },
       "OptimizerSparseLM::LMMin: bad no. of deltas"},
      {"camera index", [](LinearData& d) { d.m_inputs[5].m_camera_index = 2; },
       "OptimizerSparseLM::LMCoef: current_cam_para_index exceeds maximum"},
      {"negative camera index", [](LinearData& d) { d.m_inputs[5].m_camera_index = -1; },
       "OptimizerSparseLM::LMCoef: current_cam_para_index exceeds maximum"},
      {"13 camera parameters",
       [](LinearData& d) {
         // The table and the inputs are raised together, so the size limit is what fails and not
         // the mismatch tested by the next entry.
         d.m_paramsPerCamera = 13;
         for (auto& in : d.m_inputs) in.m_params_per_camera = 13;
       },
       "OptimizerSparseLM::LMCoef: current_para_per_cam larger than "
       "MAX_NUMBER_OF_CAMERA_PARAMETERS"},
      {"block size of one input", [](LinearData& d) { d.m_inputs[3].m_params_per_camera = 2; },
       "OptimizerSparseLM::LMCoef: current_para_per_cam differs from parameters per camera"},
      {"point index", [](LinearData& d) { d.m_inputs[4].m_point_index = 3; },
       "OptimizerSparseLM::LMCoef: current_point_index exceeds maximum"},
  };
  for (const auto& c : cases) {
    // A new optimiser for each entry keeps one refusal from affecting the next.
    LinearLM lm;
    FillLinear(lm.GetModelData(), 2, 3, 0.1, false);
    c.spoil(lm.GetModelData());
    EXPECT_EQ(Thrown([&] { lm.Optimize(); }), c.thrown) << c.what;
  }
}

TEST(OptimizerSparseLM, RefusalsLogTheirCounts) {
  LogCapture log;
  LinearLM lm;
  FillLinear(lm.GetModelData(), 2, 3, 0.1, false);
  lm.GetModelData().m_inputs[5].m_camera_index = 2;
  // The text is ignored here; Thrown only catches it so that the log can be read afterwards.
  Thrown([&] { lm.Optimize(); });
  EXPECT_TRUE(log.Has("Warning: current_cam_para_index (2) exceeds maximum (1)"));

  // Filling again replaces the whole table, bad index included, and the same optimiser is used
  // again after its refusal.
  FillLinear(lm.GetModelData(), 2, 3, 0.1, false);
  lm.GetModelData().m_paramsPerCamera = 13;
  for (auto& in : lm.GetModelData().m_inputs) in.m_params_per_camera = 13;
  Thrown([&] { lm.Optimize(); });
  EXPECT_TRUE(log.Has("Warning: current_para_per_cam larger than max. 12 (13)"));
}

TEST(OptimizerSparseLM, ZeroIterationLimitReturnsFalseWithoutEvaluating) {
  LinearLM lm;
  FillLinear(lm.GetModelData(), 2, 3, 0.1, false);
  lm.GetParameters().m_nMaxIterations = 0;
  const long before = Evaluations();
  EXPECT_FALSE(lm.Optimize());
  EXPECT_EQ(Evaluations(), before);
  EXPECT_TRUE(lm.Result().empty());
}

TEST(OptimizerSparseLM, TwoIterationsWithinToleranceStopAfterIterationTwo) {
  LinearLM lm;
  FillLinear(lm.GetModelData(), 3, 6, 1.0, true);
  ASSERT_TRUE(lm.Optimize());
  // The premise: iterations 1 and 2 lower chi-square by a relative amount in (0, 0.001].
  ASSERT_GE(lm.chisqs.size(), 4u);
  // chisqs[0] belongs to the 888 call, so index i holds iteration i - 1 and is compared with the
  // iteration before it.
  for (int i : {2, 3}) {
    const double relative = 1 - lm.chisqs[i] / lm.chisqs[i - 1];
    EXPECT_GT(relative, 0) << "iteration " << i - 1;
    EXPECT_LE(relative, 0.001) << "iteration " << i - 1;
  }
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 1, 2, 2}));
}

TEST(OptimizerSparseLM, ZeroWithinToleranceLimitEndsAfterIterationZero) {
  LinearLM lm;
  FillLinear(lm.GetModelData(), 3, 6, 1.0, true);
  lm.GetParameters().m_nMaxIterWithinTolerance = 0;
  EXPECT_TRUE(lm.Optimize());
  // Iteration 0 is followed directly by the final call, although the same data with the limit
  // untouched runs to iteration 2.
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 0}));
}

TEST(OptimizerSparseLM, NeverAcceptedStepsEndAfterIterationFourAndStillTryTheFinalStep) {
  LinearModel::gm_lying = true;
  LinearLM lm;
  FillLinear(lm.GetModelData(), 2, 3, 0.1, false);
  const long before = Evaluations();
  const bool result = lm.Optimize();
  LinearModel::gm_lying = false;
  EXPECT_TRUE(result);
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 1, 2, 3, 4, 4}));
  // The start, a trial and a re-evaluation in each of 5 iterations, and the undamped final trial
  // with its re-evaluation.
  const long P = lm.GetModelData().GetNumberOfMeasurePoints();
  // 1 + 5 * 2 + 2 = 13 passes over P = 12 observations, 156 evaluations in all.
  EXPECT_EQ(Evaluations() - before, 13 * P);
  EXPECT_EQ(lm.Result(), lm.GetModelData().m_initial);
}

TEST(OptimizerSparseLM, DampingHasNoUpperLimit) {
  LinearModel::gm_lying = true;
  LinearLM lm;
  FillLinear(lm.GetModelData(), 2, 3, 0.1, false);
  // Eleven rejections in a row, iterations 0 to 10, must pass without an error, whereas the dense
  // optimiser throws at the seventh.
  lm.GetParameters().m_nMaxBadIterations = 10;
  const bool result = lm.Optimize();
  LinearModel::gm_lying = false;
  EXPECT_TRUE(result);
  EXPECT_EQ(lm.iterations.size(), 13u);  // 888, 0 to 10, final
}

TEST(OptimizerSparseLM, HookRefusingAnIterationEndsWithoutFinalUpdate) {
  LinearLM lm;
  FillLinear(lm.GetModelData(), 2, 3, 0.1, false);
  // Only iteration 0 is refused. The series then ends without a second 0, unlike the dense
  // optimiser, which still makes its final call.
  lm.answer = [](unsigned iteration) { return iteration != 0; };
  EXPECT_FALSE(lm.Optimize());
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0}));
}

TEST(OptimizerSparseLM, FixedFirstCameraKeepsItsBlockAndLeavesTheReducedSystem) {
  for (bool fix : {false, true}) {
    LinearLM lm;
    FillLinear(lm.GetModelData(), 3, 4, 0.1, fix);
    // A start value that is neither zero nor the generating 0.5 shows whether the block was
    // touched. Fixed, it must come back exactly and the reduced system shrinks from 3 to 2
    // parameters.
    lm.GetModelData().m_initial[0] = 0.25;
    ASSERT_TRUE(lm.Optimize()) << fix;
    EXPECT_EQ(lm.ReducedSize(), fix ? 2u : 3u);
    if (fix)
      EXPECT_EQ(lm.Result()[0], 0.25);
    else
      EXPECT_NE(lm.Result()[0], 0.25);
  }
}

TEST(OptimizerSparseLM, UserStopPassesThroughAsTheIterationNumber) {
  struct Case {
    int stopAt;
    unsigned thrown;
  };
  // Reports come for 888, 0, 1 and so on, so the first one carries 888 and the third one iteration
  // 1.
  for (const Case c : {Case{1, 888}, Case{3, 1}}) {
    LinearLM lm;
    FillLinear(lm.GetModelData(), 2, 3, 0.1, false);
    StopAt stop(c.stopAt);
    lm.callback = &stop;
    try {
      lm.Optimize();
      // Reached only if Optimize returns, which means that the stop was lost.
      ADD_FAILURE() << "no stop at report " << c.stopAt;
    } catch (unsigned iteration) {
      EXPECT_EQ(iteration, c.thrown);
    }
    EXPECT_EQ(stop.reports, c.stopAt);
    EXPECT_EQ(stop.badReports, 0);
  }
}

TEST(OptimizerSparseLM, SingularReducedSystemIsANumericalProblem) {
  LogCapture log;
  LinearLM lm;
  FillLinear(lm.GetModelData(), 1, 2, 0.1, false);
  // With both coefficients zero the camera parameter has no influence on any observation, so the
  // 1x1 reduced system is zero and cannot be inverted.
  for (auto& in : lm.GetModelData().m_inputs) in.m_u = in.m_v = 0;
  EXPECT_EQ(Thrown([&] { lm.Optimize(); }), "OptimizerSparseLM::Optimze: numerical problems");
  EXPECT_TRUE(log.Has("Warning: InvertSymmetric of 1x1 matrix S failed"));
}

TEST(OptimizerSparseLM, NegativeDefiniteSolveLeavesTheSystemForTheInversionWhenItFails) {
  // S = -[[4, 2, 0], [2, 5, 1], [0, 1, 3]]; x = (1, -1, 2) gives S x = (-2, 1, -5).
  double s[9] = {-4, -2, 0, -2, -5, -1, 0, -1, -3};
  vm::Matrix S(s, 3, 3);
  vm::Vector b(3);
  b[0] = -2, b[1] = 1, b[2] = -5;
  // b is the right-hand side on entry and holds the solution on return.
  ASSERT_TRUE(optim_detail::solve_negative_definite(S, b));
  EXPECT_NEAR(b[0], 1, 1e-14);
  EXPECT_NEAR(b[1], -1, 1e-14);
  EXPECT_NEAR(b[2], 2, 1e-14);

  // Indefinite (the third pivot is negative): upper triangle and diagonal come back unchanged.
  double t[9] = {-4, -2, 0, -2, -5, -1, 0, -1, 3};
  const std::vector<double> upper = {-4, -2, 0, -5, -1, 3};
  vm::Matrix T(t, 3, 3);
  // The first solve left its solution in b, so it needs a new right-hand side.
  b[0] = b[1] = b[2] = 1;
  EXPECT_FALSE(optim_detail::solve_negative_definite(T, b));
  // The lower triangle is left out of the comparison, so a caller must not count on it after a
  // failed solve.
  EXPECT_EQ((std::vector<double>{T[0][0], T[0][1], T[0][2], T[1][1], T[1][2], T[2][2]}), upper);
}
