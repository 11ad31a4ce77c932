// The subset bundle adjuster: which frames form the sparse subset, the groups of consecutive
// frames, the ranking of points, and the whole run on a perturbed scene.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "model/LogCapture.h"
#include "optim/BundleAdjusterSubset.h"
#include "optim/BundleSceneFixture.h"
#include "optim/OptimizerSparseLM_RTKFPoint3D.h"

namespace {

// The frame indices of the subset line that the adjuster writes to the standard error stream.
std::vector<long> subset_of(BundleAdjusterSubset& adjuster, size_t frames, int mode) {
  SparseScene scene;
  for (size_t c = 0; c < frames; ++c) scene.AddFrame(PerspectiveCamera());
  adjuster.m_mode = mode;
  testing::internal::CaptureStderr();
  // Frames without points: the sparse run fails and the adjuster says so; the subset is what
  // counts here.
  EXPECT_FALSE(adjuster.Optimize(scene.frames, 0));
  std::istringstream err(testing::internal::GetCapturedStderr());
  std::string header, first, second;
  while (std::getline(err, header) && header.rfind("HHHH", 0) != 0) {
  }
  std::getline(err, first);
  std::getline(err, second);
  EXPECT_EQ(header.rfind("HHHH  BundleAdjusterSubset::Optimize: build 2 lists", 0), 0u);
  EXPECT_EQ(first, second);
  std::vector<long> indices;
  std::istringstream line(first);
  for (long i; line >> i;) indices.push_back(i);
  return indices;
}

// The grouping lines among whatever else went to the standard error stream.
std::string group_lines(const std::string& err) {
  std::istringstream in(err);
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("AAAA ", 0) == 0) out += line + "\n";
  return out;
}

std::vector<long> positions(long count, long step) {
  std::vector<long> v;
  for (long i = 0; i < count; i += step) v.push_back(i);
  return v;
}

}  // namespace

TEST(BundleAdjusterSubset, FrameStepGrowsWithTheSequence) {
  struct Case {
    size_t frames;
    int mode;
    long step;
  };
  for (const Case& c : {Case{50, 0, 1}, Case{51, 0, 2}, Case{101, 0, 3}, Case{201, 0, 4},
                        Case{401, 0, 8}, Case{801, 7, 16}, Case{1601, 0, 32}, Case{1000, 2, 1}}) {
    BundleAdjusterSubset adjuster;
    EXPECT_EQ(subset_of(adjuster, c.frames, c.mode), positions(static_cast<long>(c.frames), c.step))
        << c.frames << " frames, mode " << c.mode;
  }
}

TEST(BundleAdjusterSubset, EmptyListOrMissingSourceFails) {
  std::vector<SharedPtr<FeatureImage>> none;
  LogCapture log;
  for (int mode : {0, 1, 2, 3}) {
    BundleAdjusterSubset adjuster;
    adjuster.m_mode = mode;
    EXPECT_FALSE(adjuster.Optimize(none, 0)) << mode;
  }
  EXPECT_TRUE(log.Has("Warning: no cameras"));
  MovingScene scene(2, 5);
  BundleAdjusterSubset adjuster;
  adjuster.m_mode = 3;
  EXPECT_FALSE(adjuster.Optimize(scene.frames, 0));
  EXPECT_TRUE(log.Has("Warning: list of 3D points not set"));
}

TEST(BundleAdjusterSubset, StepOneResectionsWithoutInterleavedCycles) {
  MovingScene scene(4, 40);
  scene.Perturb(0.03);
  BundleAdjusterSubset adjuster;
  LogCapture log;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.Has("Info: sparse bundle adjust succeed!"));
  EXPECT_TRUE(
      log.Has("Debug: BundleAdjusterSubset::CameraResection: resectioning 4 of 4 cameras succeed"));
  for (const auto& l : log.lines) EXPECT_EQ(l.find("OptimizeRT_MT"), std::string::npos) << l;
  EXPECT_LT(adjuster.GetRMSE(scene.frames, true), 1e-5);
}

TEST(BundleAdjusterSubset, GroupsOverlapByTheFrameThatClosesThem) {
  // 4 frames, all seeing the same 30 points, at most 20 new points per group: the first frame
  // closes the first group alone and opens the second, which runs to the end.
  MovingScene scene(4, 30);
  BundleAdjusterSubset adjuster;
  adjuster.m_mode = 1;
  adjuster.m_max_count = 20;
  LogCapture log;
  testing::internal::CaptureStderr();
  // The scene starts at its noise-free truth: the second group's error keeps falling by large
  // relative steps until the iteration limit. That is no failure.
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_FALSE(log.Has("Warning: sparse bundle adjust adjust failed, image 0 to 3 (4 cameras)!"));
  EXPECT_TRUE(
      log.Has("Info: the iteration limit 20 came first; the error fell and the lowered "
              "values are kept"));
  EXPECT_EQ(group_lines(testing::internal::GetCapturedStderr()),
            "AAAA BundleAdjusterSubset::OptimizeGroups: image 0, 3d pnts 30\n"
            "AAAA BundleAdjusterSubset::OptimizeGroups: image 0, 3d pnts 0\n"
            "AAAA BundleAdjusterSubset::OptimizeGroups: image 1, 3d pnts 0\n"
            "AAAA BundleAdjusterSubset::OptimizeGroups: image 2, 3d pnts 0\n"
            "AAAA BundleAdjusterSubset::OptimizeGroups: image 3, 3d pnts 0\n");
  for (const auto& X : scene.points) EXPECT_FALSE(X->GetBitMaskValue(128));
  // Fewer new points than the limit: one group of all frames.
  adjuster.m_max_count = 500;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_EQ(testing::internal::GetCapturedStderr().find("image 0, 3d pnts 0"), std::string::npos);
  // Frames without points: the group's sparse run cannot run, and the adjustment reports it.
  SparseScene empty;
  for (int c = 0; c < 3; ++c) empty.AddFrame(PerspectiveCamera());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(adjuster.Optimize(empty.frames, 0));
  testing::internal::GetCapturedStderr();
  EXPECT_TRUE(log.Has("Warning: sparse bundle adjust adjust failed, image 0 to 2 (3 cameras)!"));
}

TEST(BundleAdjusterSubset, PointsRankByTheirCovariance) {
  const auto a = make_point3d(0, 0, 0, FeaturePoint3D::eCartesian);
  const auto b = make_point3d(0, 0, 0, FeaturePoint3D::eCartesian);
  const auto singular = make_point3d(0, 0, 0, FeaturePoint3D::eCartesian);
  vm::Matrix3 M;
  M.Identity();
  M(0, 0) = 4;  // det 4: quality 0.25
  a->SetCoVarianceMatrix(M);
  M(0, 0) = 0.5;  // det 0.5: quality 2
  b->SetCoVarianceMatrix(M);
  M(0, 0) = -1;  // indefinite: quality 0
  singular->SetCoVarianceMatrix(M);
  EXPECT_DOUBLE_EQ(get_fp3d_quality(a.GetPtr()), 0.25);
  EXPECT_EQ(get_fp3d_quality(singular.GetPtr()), 0);
  EXPECT_TRUE(compare_fp3d_quality(b.GetPtr(), a.GetPtr()));
  EXPECT_TRUE(compare_fp3d_quality(a.GetPtr(), singular.GetPtr()));
  EXPECT_FALSE(compare_fp3d_quality(singular.GetPtr(), a.GetPtr()));
}

TEST(BundleAdjusterSubset, PointSubsetTakesOnlyTheBestPointsAndRestoresTheirFlags) {
  MovingScene scene(4, 30);
  scene.Perturb(0.02);
  ListFP3D source(scene.points.begin(), scene.points.end());
  vm::Matrix3 M;
  M.Identity();
  M(2, 2) = 0;  // singular: ranked last, left out of the sparse run
  scene.points[0]->SetCoVarianceMatrix(M);
  scene.points[1]->SetBitMaskValue(2, true);  // excluded before: stays excluded, and unmoved
  for (unsigned k = 0; k < 3; ++k) (*scene.points[1])[k] = scene.true_points[1][k];
  BundleAdjusterSubset adjuster;
  adjuster.m_mode = 3;
  adjuster.m_max_count = 29;
  adjuster.m_fpoint3d_source = &source;
  EXPECT_TRUE(adjuster.Optimize(scene.frames, 0));
  EXPECT_FALSE(scene.points[0]->GetBitMaskValue(2 | 128));
  EXPECT_TRUE(scene.points[1]->GetBitMaskValue(2));
  EXPECT_FALSE(scene.points[1]->GetBitMaskValue(128));
  EXPECT_LT(adjuster.GetRMSE(scene.frames, true), 0.05);
}

TEST(BundleAdjusterSubset, UserStopInTheSparseRunIsLoggedAndNotPassedOn) {
  MovingScene scene(3, 20);
  const Stopper stop;
  OptimizerSparseLM_RTKFPoint3D::gm_callback = &stop;
  BundleAdjusterSubset adjuster;
  LogCapture log;
  testing::internal::CaptureStderr();
  bool result = false;
  EXPECT_NO_THROW(result = adjuster.Optimize(scene.frames, 0));
  testing::internal::GetCapturedStderr();
  OptimizerSparseLM_RTKFPoint3D::gm_callback = nullptr;
  EXPECT_TRUE(result);
  bool stopped = false;
  for (const auto& l : log.lines)
    stopped = stopped ||
              l.rfind("Debug: BundleAdjusterSubset::Optimize: sparse bundle stopped at iteration ",
                      0) == 0;
  EXPECT_TRUE(stopped);
}
