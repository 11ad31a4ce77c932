// The focal length's settling leaves a state at the error's minimum as it was; the final
// estimation that a refinement follows leaves the checks of the normal equations to it, and the
// refinement reads them once when its settling has nothing to do.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "optim/AdjustmentStatistics.h"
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
// once when its settling has nothing to do, the word being the same as that of a final estimation
// that checks for itself. When the refinement does not come (a stop), the checks left to it run
// afterwards and give the final estimation's own word.
TEST(FeatureMapMoveSettle, AFinalEstimationARefinementFollowsLeavesTheStatisticsToIt) {
  FreeMovePass::Settings s;
  s.frames = 16;
  s.travel = 1.2;
  s.tilt_deg = 0.2;
  s.noise = 0.2;
  const std::vector<PerspectiveCamera> path = FreeMovePass::Path(s, 13.0);
  const char* const kStatisticsLine = "CheckFreeMoveStatistics: ";
  const char* const kSettleLine = "Gauss-Newton step";
  std::string alone_word, refined_word;
  for (const int follows : {0, 1}) {
    SCOPED_TRACE(follows ? "a refinement follows" : "alone");
    FreeMovePass pass(s, path);
    for (unsigned t = 0; t < 200; ++t) pass.AddTrack(pass.RandomPoint(pass.truth[8], 0.4), 0, 16);
    FeatureMapMove map;
    equip(map, 0.3);
    FeatureMapMove::Parameter p = map.GetParameter();
    p.m_focal_mode = FeatureMapMove::Parameter::eConstant;
    map.SetParameter(p);
    run_pass(map, pass.frames);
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
    EXPECT_EQ(settle_count(log, kSettleLine), 1);
    EXPECT_EQ(settle_count(log, kStatisticsLine), 1);
    map.CompleteSolveChecks();
    EXPECT_EQ(settle_count(log, kStatisticsLine), 1);
    if (follows)
      EXPECT_EQ(doubts_text(map), refined_word);
    else
      refined_word = doubts_text(map);
  }
}

}  // namespace
