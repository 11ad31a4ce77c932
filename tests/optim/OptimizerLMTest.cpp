/*
 * Runs the dense optimiser on small curve fits and checks the result, the covariance, the thrown
 * text, the log and the exact series of hook calls. A test fills the table behind GetModelData,
 * may change limits, calls Optimize and reads what IterationLog kept. Expected series open with
 * 888, the call before iteration 0; a run that iterates and returns closes by repeating its last
 * iteration number, while one that throws does not. LineModel::gm_lying and the evaluation counter
 * are static and outlive a test, so the flag is put back and the counter is read as a difference.
 */
#include "optim/OptimizerLM.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "optim/OptimFixtures.h"

using namespace optim_test;

namespace {

using LineLM = IterationLog<OptimizerLM<LineModel, SampleData>>;

// Samples of y = 2 x + 1 at x = 0..n-1 (plus the given offsets), start (0, 0).
void FillLine(SampleData& data, int n, const std::vector<double>& noise = {}) {
  // Add appends, so samples of an earlier fill would stay in the fit without this reset.
  data = SampleData();
  data.m_nParams = 2;
  data.m_initial = {0, 0};
  // Offsets missing at the end count as zero: n = 5 with {0.1, -0.1} gives 1.1, 2.9, 5, 7, 9.
  for (int i = 0; i < n; ++i)
    data.Add({double(i), 0}, {2.0 * i + 1 + (i < int(noise.size()) ? noise[i] : 0)});
}

// Central differences of a model's first component with respect to every parameter.
template <class ModelT>
void ExpectGradientMatchesDifferences(const typename ModelT::InputType& input,
                                      std::vector<double> params) {
  ModelT model;
  typename ModelT::OutputType__ out;
  // The models write the gradient by index and do not resize it, so it needs its full length
  // before the call.
  out[0].m_gradient.assign(params.size(), 0.0);
  ASSERT_TRUE(model.ComputeWithGradient(input, params, &out, 2));
  // Copied because the evaluations below overwrite `out`.
  const std::vector<double> analytic = out[0].m_gradient;
  for (size_t j = 0; j < params.size(); ++j) {
    // The step grows with the parameter but is at least 1e-6: a radius of 3 is moved by 3e-6, an
    // exponent of 0.5 by 1e-6.
    const double h = 1e-6 * std::max(1.0, std::fabs(params[j]));
    std::vector<double> plus = params, minus = params;
    plus[j] += h;
    minus[j] -= h;
    model.ComputeWithGradient(input, plus, &out, 2);
    const double vp = out[0].m_value;
    model.ComputeWithGradient(input, minus, &out, 2);
    const double vm = out[0].m_value;
    EXPECT_NEAR(analytic[j], (vp - vm) / (2 * h), 1e-7 * std::max(1.0, std::fabs(analytic[j])))
        << ModelT().GetMyClassName() << " parameter " << j;
  }
}

}  // namespace

TEST(OptimizerLM, CurveFitsRecoverTheGeneratingCurve) {
  {
    IterationLog<OptimizerLM<ExpModel, SampleData>> lm;
    auto& data = lm.GetModelData();
    data.m_nParams = 2;
    data.m_initial = {1, 0.1};
    // The samples are 2 exp(0.15 i) without noise, so the generating values (2, 0.5) are the exact
    // optimum.
    for (int i = 0; i < 10; ++i) data.Add({0.3 * i, 0}, {2 * std::exp(0.5 * 0.3 * i)});
    EXPECT_TRUE(lm.Optimize());
    EXPECT_NEAR(lm.Result()[0], 2, 1e-6);
    EXPECT_NEAR(lm.Result()[1], 0.5, 1e-6);
  }
  {
    IterationLog<OptimizerLM<CircleModel, SampleData>> lm;
    auto& data = lm.GetModelData();
    data.m_nParams = 3;
    data.m_initial = {0, 0, 1};
    // The angles run from 0 to 5.5 rad, short of a full turn, so the 12 points are distinct. The
    // start centre (0, 0) is about 2.24 from the true centre, inside the radius of 3, so no sample
    // falls on it; there CircleModel returns false.
    for (int i = 0; i < 12; ++i) {
      const double t = 0.5 * i;
      data.Add({1 + 3 * std::cos(t), -2 + 3 * std::sin(t)}, {0.0});
    }
    EXPECT_TRUE(lm.Optimize());
    EXPECT_NEAR(lm.Result()[0], 1, 1e-6);
    EXPECT_NEAR(lm.Result()[1], -2, 1e-6);
    EXPECT_NEAR(lm.Result()[2], 3, 1e-6);
  }
}

TEST(OptimizerLM, NoisyLineGivesLeastSquaresSolutionAndItsCovariance) {
  LineLM lm;
  const std::vector<double> noise = {0.1, -0.2, 0.05, 0.3, -0.1, 0.0, -0.25, 0.15};
  FillLine(lm.GetModelData(), 8, noise);
  ASSERT_TRUE(lm.Optimize());
  // Normal equations of y = a x + b over x = 0..7: [[140, 28], [28, 8]].
  double sxy = 0, sy = 0;
  for (int i = 0; i < 8; ++i) {
    const double y = 2.0 * i + 1 + noise[i];
    sxy += i * y;
    sy += y;
  }
  // det = 1120 - 784 = 336; the two checks below are Cramer's rule on this system.
  const double det = 140.0 * 8 - 28.0 * 28;
  EXPECT_NEAR(lm.Result()[0], (8 * sxy - 28 * sy) / det, 1e-6);
  EXPECT_NEAR(lm.Result()[1], (140 * sy - 28 * sxy) / det, 1e-6);
  ASSERT_TRUE(lm.IsCoVarianceValid());
  const vm::Matrix& C = lm.GetCoVarianceMatrix();
  // The expected covariance is the plain inverse of J^T J, not scaled by the residual variance: 8
  // / 336 for the slope and 140 / 336 for the offset.
  EXPECT_NEAR(C[0][0], 8 / det, 1e-12);
  EXPECT_NEAR(C[0][1], -28 / det, 1e-12);
  EXPECT_NEAR(C[1][0], -28 / det, 1e-12);
  EXPECT_NEAR(C[1][1], 140 / det, 1e-12);
}

TEST(OptimizerLM, AnalyticGradientsOfTestModelsMatchCentralDifferences) {
  ExpectGradientMatchesDifferences<ExpModel>({0.7, 0}, {2, 0.5});
  ExpectGradientMatchesDifferences<CircleModel>({2.5, -1.0}, {1, -2, 3});
  ExpectGradientMatchesDifferences<LineModel>({3, 0}, {2, 1});
}

TEST(OptimizerLM, NoMeasurePointsThrowsAfterLoggingTheCounts) {
  LogCapture log;
  LineLM lm;
  lm.GetModelData().m_nParams = 2;
  lm.GetModelData().m_initial = {0, 0};
  // Thrown returns a std::string, so the text is compared and not the pointer.
  EXPECT_EQ(Thrown([&] { lm.Optimize(); }), "OptimizerLM::Optimize: numerical problems");
  EXPECT_TRUE(log.Has("Warning: zero sample dimension (1) or no measurements (0)"));
}

TEST(OptimizerLM, ZeroIterationLimitReturnsFalseWithoutEvaluating) {
  LineLM lm;
  FillLine(lm.GetModelData(), 5);
  lm.GetParameters().m_nMaxIterations = 0;
  const long before = Evaluations();
  EXPECT_FALSE(lm.Optimize());
  EXPECT_EQ(Evaluations(), before);
  EXPECT_TRUE(lm.iterations.empty());
  // Without an iteration not even the start vector becomes the result.
  EXPECT_TRUE(lm.Result().empty());
}

TEST(OptimizerLM, ZeroCountLimitsStopAfterTheFirstIteration) {
  struct Case {
    unsigned within, bad;
  };
  // One limit at a time is zero, and either one alone must end the run after iteration 0.
  for (const Case c : {Case{0, 4}, Case{2, 0}}) {
    LineLM lm;
    FillLine(lm.GetModelData(), 5, {0.1, -0.1, 0.2});
    lm.GetParameters().m_nMaxIterWithinTolerance = c.within;
    lm.GetParameters().m_nMaxBadIterations = c.bad;
    EXPECT_TRUE(lm.Optimize()) << c.within << " " << c.bad;
    EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 0})) << c.within << " " << c.bad;
  }
}

TEST(OptimizerLM, ExactStartStopsOnChiSquareAfterIterationZero) {
  LineLM lm;
  FillLine(lm.GetModelData(), 5);
  // Every sample 2 i + 1 is exact in a double, so the residuals are exactly zero and the result
  // can be compared without a tolerance.
  lm.GetModelData().m_initial = {2, 1};
  EXPECT_TRUE(lm.Optimize());
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 0}));
  EXPECT_EQ(lm.Result(), (std::vector<double>{2, 1}));
}

TEST(OptimizerLM, ExactDataIsFitToBelowTheChiSquareFloor) {
  LineLM lm;
  FillLine(lm.GetModelData(), 6);
  EXPECT_TRUE(lm.Optimize());
  // The last entry belongs to the final call, so the one before it is the chi-square of the last
  // iteration.
  EXPECT_LT(lm.chisqs[lm.chisqs.size() - 2], 1e-30);
  EXPECT_NEAR(lm.Result()[0], 2, 1e-12);
  EXPECT_NEAR(lm.Result()[1], 1, 1e-12);
}

TEST(OptimizerLM, NeverAcceptedStepsEndAfterIterationFourWithTheStartValues) {
  // With the gradient reversed each step leads uphill, so iterations 0 to 4 are all rejected.
  // Optimize still returns true and the result is the start vector.
  LineModel::gm_lying = true;
  LineLM lm;
  FillLine(lm.GetModelData(), 5);
  lm.GetModelData().m_initial = {1.5, 0.5};
  EXPECT_TRUE(lm.Optimize());
  LineModel::gm_lying = false;
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 1, 2, 3, 4, 4}));
  EXPECT_EQ(lm.Result(), (std::vector<double>{1.5, 0.5}));
}

TEST(OptimizerLM, SeventhRejectionExceedsTheDampingCap) {
  LogCapture log;
  LineModel::gm_lying = true;
  LineLM lm;
  FillLine(lm.GetModelData(), 5);
  lm.GetModelData().m_initial = {1.5, 0.5};
  // With the limit left alone the fit ends after iteration 4, as in the test above, and the
  // damping never gets as far as its cap.
  lm.GetParameters().m_nMaxBadIterations = 8;
  // Thrown catches the text, so the line that puts the static flag back is reached.
  const std::string thrown = Thrown([&] { lm.Optimize(); });
  LineModel::gm_lying = false;
  EXPECT_EQ(thrown, "OptimizerLM::Optimize: numerical problems");
  // Damping 1000 after six rejections is allowed; the seventh (iteration 6) throws.
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(log.Has("Warning: m_alambda  > MAX_LAMBDA, 10000 > 1000"));
  EXPECT_EQ(lm.Result(), (std::vector<double>{1.5, 0.5}));
}

TEST(OptimizerLM, NotANumberStartChiSquareThrowsAtTheSeventhIteration) {
  LineLM lm;
  FillLine(lm.GetModelData(), 5);
  // One NaN sample makes chi-square NaN for all parameters, and no comparison with NaN can show a
  // decrease. The run still goes past iteration 4, where the rejected steps above end it under the
  // same limits.
  lm.GetModelData().m_measured[2][0] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(Thrown([&] { lm.Optimize(); }), "OptimizerLM::Optimize: numerical problems");
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 1, 2, 3, 4, 5}));
}

TEST(OptimizerLM, ParameterWithoutInfluenceFailsTheFirstInversion) {
  LogCapture log;
  LineLM lm;
  FillLine(lm.GetModelData(), 5);
  // The third column of the Jacobian is zero, so J^T J has a zero row and column. The failure
  // comes before the hook is called for iteration 0, which leaves 888 alone in the log.
  lm.GetModelData().m_nParams = 3;
  lm.GetModelData().m_initial = {0, 0, 0};
  EXPECT_EQ(Thrown([&] { lm.Optimize(); }), "OptimizerLM::Optimize: numerical problems");
  EXPECT_TRUE(log.Has("Notice: InvertSymmetric failed, but not all diagonal elements zero"));
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888}));
}

TEST(OptimizerLM, FailedFinalInversionKeepsResultAndMarksCovarianceInvalid) {
  LogCapture log;
  IterationLog<OptimizerLM<SumModel, SampleData>> lm;
  auto& data = lm.GetModelData();
  data.m_nParams = 2;
  data.m_initial = {0, 0};
  // The values alternate between 1.5 and 2.5 at x = 1, so only the sum a + b = 2 is determined.
  // J^T J is [[4, 4], [4, 4]]: the damped steps work, the final inversion without damping does
  // not.
  for (int i = 0; i < 4; ++i) data.Add({1, 0}, {2.0 + (i % 2 ? 0.5 : -0.5)});
  EXPECT_TRUE(lm.Optimize());
  EXPECT_NEAR(lm.Result()[0] + lm.Result()[1], 2, 1e-9);
  EXPECT_TRUE(log.Has("Notice: InvertSymmetric failed, but not all diagonal elements zero"));
  EXPECT_FALSE(lm.IsCoVarianceValid());
  EXPECT_TRUE(std::isnan(lm.GetCoVarianceMatrix()[0][0]));
}

TEST(OptimizerLM, HookRefusingTheFinalStateMakesOptimizeFalse) {
  LineLM lm;
  FillLine(lm.GetModelData(), 5, {0.1, -0.1});
  lm.answer = [](unsigned) { return false; };
  EXPECT_FALSE(lm.Optimize());
  // The refusal at 888 does not stop the run, and the final call is still made after the refused
  // iteration 0.
  EXPECT_EQ(lm.iterations, (std::vector<unsigned>{888, 0, 0}));
}

TEST(OptimizerLM, RepeatedOptimizeGivesIdenticalResults) {
  IterationLog<OptimizerLM<ExpModel, SampleData>> lm;
  auto& data = lm.GetModelData();
  data.m_nParams = 2;
  data.m_initial = {1, 0.1};
  for (int i = 0; i < 10; ++i) data.Add({0.3 * i, 0}, {2 * std::exp(0.15 * i) + 0.01 * (i % 3)});
  ASSERT_TRUE(lm.Optimize());
  const std::vector<double> first = lm.Result();
  const std::vector<unsigned> firstIterations = lm.iterations;
  // The log grows across runs and must be emptied before the two series can be compared.
  lm.iterations.clear();
  ASSERT_TRUE(lm.Optimize());
  EXPECT_EQ(lm.Result(), first);
  EXPECT_EQ(lm.iterations, firstIterations);
}

TEST(OptimizerLM, FailuresInsideAnIterationBecomeNumericalProblems) {
  {  // a start vector of the wrong length is padded to N
    LineLM lm;
    FillLine(lm.GetModelData(), 5);
    lm.GetModelData().m_initial = {1};
    EXPECT_EQ(Thrown([&] { lm.Optimize(); }), "OptimizerLM::Optimize: numerical problems");
    EXPECT_EQ(lm.Result(), (std::vector<double>{1, 0}));
  }
  {  // the model cannot evaluate the start
    LogCapture log;
    IterationLog<OptimizerLM<CircleModel, SampleData>> lm;
    auto& data = lm.GetModelData();
    data.m_nParams = 3;
    data.m_initial = {0, 0, 1};
    // The only sample lies on the start centre, where the distance is 0 and the model returns
    // false.
    data.Add({0, 0}, {0.0});
    EXPECT_EQ(Thrown([&] { lm.Optimize(); }), "OptimizerLM::Optimize: numerical problems");
    EXPECT_TRUE(log.Has("Warning: Coef failed"));
  }
}

TEST(OptimizerLM, ModelWithoutNameSaysSo) {
  LogCapture log;
  struct Unnamed : Model<SampleInput, 1> {};
  EXPECT_STREQ(Unnamed().GetMyClassName(), "Model");
  EXPECT_TRUE(log.Has("Warning: the derived classes must implement this method"));
}
