// The focal length's settling ends at the error's minimum itself from every start, and leaves a
// state at the minimum as it was; the final estimation that a refinement follows leaves the checks
// of the normal equations to it, and the refinement reads them once when its settling has nothing
// to do or a wider model refuses the solve.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "optim/AdjustmentStatistics.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/FreeMoveSolve.h"

namespace {

// A short sound shot: 12 frames, 2 m of travel, 1,000 points, 0.05 px noise.
FreeMovePass::Settings settle_scene() {
  FreeMovePass::Settings s;
  s.frames = 12;
  s.travel = 2.0;
  s.pan_deg = 0.3;
  s.noise = 0.05;
  s.points = 1000;
  return s;
}

// The solved state, to start each case from.
struct SettleSnapshot {
  explicit SettleSnapshot(const FeatureMapMove& map) {
    for (const auto& f : map.GetIncrementalFImageList()) cameras.push_back(f->GetCamera());
    for (const auto& X : map.GetFPoint3DList()) points.emplace_back((*X)[0], (*X)[1], (*X)[2]);
  }
  void Restore(const FeatureMapMove& map) const {
    const auto& frames = map.GetIncrementalFImageList();
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i]->SetCamera(cameras[i], false);
    const ListFP3D& list = map.GetFPoint3DList();
    for (std::size_t i = 0; i < list.size(); ++i)
      for (int k = 0; k < 3; ++k) (*list[i])[k] = points[i][k];
  }
  std::vector<PerspectiveCamera> cameras;
  std::vector<vm::Vector3> points;
};

// Every frame's focal length times factor, pose and points adjusted to it (the state an
// adjustment leaves that stopped on the relative fall of an error the focal length hardly moves).
void settle_offset(const FeatureMapMove& map, double factor) {
  for (const auto& f : map.GetIncrementalFImageList())
    f->GetCameraRef().SetFocalLength(f->GetCamera().FocalLength() * factor);
  BundleAdjusterSparse adjuster;
  BundleAdjusterSparse::Parameter p;
  p.m_camera_mask = BitMask(0x7E000);  // pose only
  p.m_iterations = 300;
  adjuster.Set(p);
  std::vector<SharedPtr<FeatureImage>> list = map.GetIncrementalFImageList();
  adjuster.Optimize(list, 0);
}

// The trials the settling reported, -1 when it did not search.
int settle_trials(const LogCapture& log) {
  for (const std::string& line : log.lines) {
    const std::size_t at = line.find(" mm (");
    if (line.find("focal length") == std::string::npos || at == std::string::npos ||
        line.find("->") == std::string::npos)
      continue;
    int trials = -1;
    if (std::sscanf(line.c_str() + at, " mm (%d trials)", &trials) == 1) return trials;
  }
  return -1;
}

int settle_count(const LogCapture& log, const std::string& part) {
  int n = 0;
  for (const std::string& line : log.lines) n += line.find(part) != std::string::npos;
  return n;
}

// From starts 8 % above to 6 % below the minimum, a refinement whose adjustment stops after one
// iteration ends at the same focal length to 1e-6 of it (a search that stops within a quarter of
// the focal length's deviation ends 1e-3 apart), for a shared focal length and one per frame, each
// within the trials' bound.
TEST(FeatureMapMoveSettle, TheSettlingEndsAtOnePointFromEveryStart) {
  for (const FeatureMapMove::Parameter::IntrinsicMode mode :
       {FeatureMapMove::Parameter::eConstant, FeatureMapMove::Parameter::eVariable}) {
    SCOPED_TRACE(mode == FeatureMapMove::Parameter::eConstant ? "shared" : "per frame");
    FreeMovePass pass(settle_scene());
    FeatureMapMove map;
    solve_pass(map, pass, mode);
    const SettleSnapshot solved(map);
    FeatureMapMove::Parameter p = map.GetParameter();
    p.m_ba_iterations = 1;
    map.SetParameter(p);
    std::vector<std::vector<double>> ends;
    for (const double factor : {1.08, 1.03, 0.97, 0.94}) {
      SCOPED_TRACE(factor);
      solved.Restore(map);
      settle_offset(map, factor);
      LogCapture log;
      ASSERT_TRUE(map.Refinement());
      const int trials = settle_trials(log);
      EXPECT_GE(trials, 1);
      EXPECT_LE(trials, FeatureMapMove::kMostSettlingTrials);
      std::vector<double> focal;
      for (const auto& f : map.GetIncrementalFImageList())
        focal.push_back(f->GetCamera().FocalLength());
      ends.push_back(focal);
      EXPECT_EQ(doubts_text(map), "");
    }
    for (std::size_t k = 1; k < ends.size(); ++k)
      for (std::size_t i = 0; i < ends[k].size(); ++i)
        EXPECT_NEAR(ends[k][i], ends[0][i], 1e-6 * ends[0][i]) << "start " << k << ", frame " << i;
  }
}

// A state at the minimum already: the settling takes no trial and leaves it as it was.
TEST(FeatureMapMoveSettle, AStateAtTheMinimumIsLeftAsItWas) {
  FreeMovePass pass(settle_scene());
  FeatureMapMove map;
  solve_pass(map, pass, FeatureMapMove::Parameter::eConstant);
  const SettleSnapshot before(map);
  LogCapture log;
  ASSERT_TRUE(map.Refinement());
  EXPECT_EQ(settle_trials(log), -1);
  const double f0 = before.cameras.front().FocalLength();
  EXPECT_NEAR(map.GetIncrementalFImageList().front()->GetCamera().FocalLength(), f0, 1e-3 * f0);
}

// A zoom from 10 to 13 mm solved with one focal length: the final estimation that a refinement
// follows reads no normal equations (the refinement's replace them); the refinement reads them
// once, and since they name a wider model it does not settle (the solve is refused whatever the
// focal length settles to), the word being the same as that of a final estimation
// that checks for itself. When the refinement does not come (a stop), the checks left to it run
// afterwards and give the final estimation's own word.
TEST(FeatureMapMoveSettle, AFinalEstimationARefinementFollowsLeavesTheStatisticsToIt) {
  const char* const kStatisticsLine = "CheckFreeMoveStatistics: ";
  const char* const kSettleLine = "Gauss-Newton step";
  const char* const kRefusedLine = "not settled, a wider model explains the tracks far better";
  std::string alone_word, refined_word;
  for (const int follows : {0, 1}) {
    SCOPED_TRACE(follows ? "a refinement follows" : "alone");
    ZoomPass zoom;
    FreeMovePass& pass = zoom.pass;
    FeatureMapMove map;
    run_steps(map, pass, FeatureMapMove::Parameter::eConstant);
    map.SetRefinementFollows(follows != 0);
    {
      LogCapture log;
      ASSERT_TRUE(map.FinalEstimation());
      EXPECT_EQ(settle_count(log, kStatisticsLine), follows ? 0 : 1);
      if (follows) {
        EXPECT_EQ(settle_count(log, kSettleLine), 0);
      }
    }
    map.SetRefinementFollows(false);
    {
      LogCapture log;
      map.CompleteSolveChecks();
      EXPECT_EQ(settle_count(log, kStatisticsLine), follows ? 1 : 0);
    }
    if (follows)
      EXPECT_EQ(doubts_text(map), alone_word);
    else
      alone_word = doubts_text(map);
    EXPECT_NE(alone_word.find("a focal length per frame would fit the tracks far better"),
              std::string::npos)
        << alone_word;
    LogCapture log;
    ASSERT_TRUE(map.Refinement());
    EXPECT_EQ(settle_trials(log), -1);
    EXPECT_EQ(settle_count(log, kSettleLine), 0);
    EXPECT_EQ(settle_count(log, kRefusedLine), 1);
    EXPECT_EQ(settle_count(log, kStatisticsLine), 1);
    map.CompleteSolveChecks();
    EXPECT_EQ(settle_count(log, kStatisticsLine), 1);
    if (follows)
      EXPECT_EQ(doubts_text(map), refined_word);
    else
      refined_word = doubts_text(map);
  }
}

// A final estimation no refinement follows, with its final adjustment: the same zoom solved with one
// focal length is named by its own statistics, and it does not settle either.
TEST(FeatureMapMoveSettle, AFinalEstimationAloneDoesNotSettleAModelItNames) {
  ZoomPass zoom;
  FreeMovePass& pass = zoom.pass;
  FeatureMapMove map;
  run_steps(map, pass, FeatureMapMove::Parameter::eConstant);
  FeatureMapMove::Parameter p = map.GetParameter();
  p.m_bundle_update = FeatureMapMove::Parameter::eOnlyFinal;
  map.SetParameter(p);
  map.SetRefinementFollows(false);
  LogCapture log;
  ASSERT_TRUE(map.FinalEstimation());
  EXPECT_EQ(settle_count(log, "final metric bundle adjust succeed"), 1);
  EXPECT_EQ(settle_count(log, "Gauss-Newton step"), 0);
  EXPECT_EQ(settle_count(log, "not settled, a wider model explains the tracks far better"), 1);
  EXPECT_NE(doubts_text(map).find("[a focal length per frame would fit the tracks far better"),
            std::string::npos)
      << doubts_text(map);
}

}  // namespace

namespace {

// A settling trial is kept when it lowers the error; within the quadratic reach of the minimum
// (a step below a tenth of a percent) the error's fall drowns in its rounding, so there a trial
// that leaves it within 1e-12 of the best is kept too, and the walk goes on to the minimum
// instead of ending one step short. Farther out the allowance would keep steps that go uphill.
TEST(FeatureMapMoveSettle, ATrialWithinTheRoundingOfTheErrorIsKeptOnlyNearTheMinimum) {
  const double best = 1000.0;
  const struct {
    double cost, u;
    bool kept;
  } cases[] = {
      {999.0, 0.05, true},
      {999.0, 1e-5, true},
      {1000.0, 0.05, false},
      {best * (1 + 5e-13), 1e-5, true},
      {best * (1 + 5e-13), -9e-4, true},
      {best * (1 + 5e-13), 2e-3, false},
      {best * (1 + 5e-13), -2e-3, false},
      {best * (1 + 2e-12), 1e-5, false},
      {-1.0, 1e-5, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FeatureMapMove::TrialLowers(c.cost, best, c.u), c.kept)
        << "cost " << c.cost << ", step " << c.u;
}

}  // namespace
