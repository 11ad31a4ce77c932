/*
 * Tracks colour blobs through four shifted frames, once with one worker thread and once with four,
 * and requires bit-identical point positions and predecessors in the same order.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/TaskServer.h"
#include "feature/ColourBlobScene.h"
#include "feature/FeatureCorrelatorHBM.h"

namespace {

// Every point of every frame after a pass over all frames: position and its predecessor's.
std::vector<double> tracks(long threads) {
  // The thread count must be in place before Compute runs, since the task server is global.
  js::SetupTaskServer(js::GlobalTaskServer, threads, 4);
  const ColourBlobScene scene(320, 240);
  std::vector<ColourImage> images;
  for (int k = 0; k < 4; ++k) images.push_back(scene.Render(2.6 * k, -1.3 * k));
  ColourFrameFixture f(images);
  FeatureCorrelatorHBM c;
  for (size_t k = 0; k + 1 < f.frames.size(); ++k) {
    c.SetFeatureImages(*f.frames[k], *f.frames[k + 1]);
    c.Compute();
  }
  std::vector<double> all;
  for (const auto& frame : f.frames)
    for (const auto& p : frame->GetFPointList()) {
      all.push_back(p->GetX());
      all.push_back(p->GetY());
      const auto& prev = p->GetPreviousCorrespondence();
      // -9 marks a point without a predecessor, so a lost link also shows up as a difference.
      all.push_back(prev.IsNull() ? -9.0 : prev->GetFirstFPoint()->GetX());
    }
  js::SetupTaskServer(js::GlobalTaskServer, 0, 4);
  return all;
}

}  // namespace

TEST(FeatureCorrelatorHBMConcurrency, OneAndFourWorkerThreadsAgree) {
  const std::vector<double> one = tracks(1);
  const std::vector<double> four = tracks(4);
  // Three values per point, so this demands over 100 points and keeps empty results from agreeing.
  ASSERT_GT(one.size(), 300u);
  ASSERT_EQ(one.size(), four.size());
  for (size_t i = 0; i < one.size(); ++i) ASSERT_EQ(one[i], four[i]) << i;
}
