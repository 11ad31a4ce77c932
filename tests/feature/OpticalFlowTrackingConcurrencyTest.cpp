/*
 * Tracks the same four warped frames twice, once inline and once through a job server, and
 * requires identical results for three settings of the consistency check. Each run has its own
 * frames, because tracking leaves its points and links in them; tracks() reads them back only
 * after the last pair. The flattened vectors are then compared value by value, so the order of
 * points counts too.
 */
#include <gtest/gtest.h>

#include "core/TaskServer.h"
#include "feature/OpticalFlowWarpFixture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

class OpticalFlowTrackingConcurrency : public testing::Test {
 protected:
  void SetUp() override { js::SetupTaskServer(js::GlobalTaskServer, -4, 4); }
  // The task server is global, so it is set up again here rather than left with the fixture's -4
  // for later tests.
  void TearDown() override { js::SetupTaskServer(js::GlobalTaskServer, 0, 4); }
};

// Every point of every frame: position and the position of its predecessor.
std::vector<double> tracks(OpticalFlow& c, FrameFixture& fixture) {
  // Four frames give the pairs 0-1, 1-2 and 2-3; writing k + 1 on the left avoids unsigned
  // wrap-around when there are no frames.
  for (size_t k = 0; k + 1 < fixture.frames.size(); ++k) {
    c.SetFeatureImages(*fixture.frames[k], *fixture.frames[k + 1]);
    c.Compute();
  }
  std::vector<double> all;
  for (const auto& f : fixture.frames)
    for (const auto& p : f->GetFPointList()) {
      all.push_back(p->GetX());
      all.push_back(p->GetY());
      const auto& prev = p->GetPreviousCorrespondence();
      // The -9.0 marks a point without predecessor and keeps three values per point, so a link
      // found in only one run shows up as a difference.
      all.push_back(prev.IsNull() ? -9.0 : prev->GetFirstFPoint()->GetX());
    }
  return all;
}

}  // namespace

// Also with the consistency check, whose templates the tracker jobs deform in place.
TEST_F(OpticalFlowTrackingConcurrency, JobServerAndInlinePassesAgree) {
  const WarpSequence warp;
  for (int check : {0, 2, 3}) {
    SCOPED_TRACE(check);
    OpticalFlow::Settings s;
    s.m_consistency_check = check;
    FrameFixture inline_frames(warp.Frames(4));
    OpticalFlow inline_run;
    inline_run.SetSettings(s);
    inline_run.Reset();
    inline_run.InitCornerDetectors(4);  // the same bands, so the same corners are handed out
    const std::vector<double> a = tracks(inline_run, inline_frames);
    // The tracker counts, 1 here and 4 below, show that the two runs really divide the work
    // differently.
    ASSERT_EQ(inline_run.GetTrackerList().size(), 1u);

    FrameFixture parallel_frames(warp.Frames(4));
    OpticalFlow parallel;
    parallel.SetSettings(s);
    parallel.Reset();
    SharedPtr<js::JobServer> server;
    server.AllocNew();
    server->Init(4, 16, nullptr, nullptr);
    parallel.SetJobServer(server);
    const std::vector<double> b = tracks(parallel, parallel_frames);
    EXPECT_EQ(parallel.GetTrackerList().size(), 4u);

    // More than 300 values means over 100 points across the frames, so two empty results cannot
    // pass as equal.
    ASSERT_GT(a.size(), 300u);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << i;
  }
}
