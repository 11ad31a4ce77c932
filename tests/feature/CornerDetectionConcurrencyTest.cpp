/*
 * Checks that splitting corner detection over a job server changes nothing: one frame is detected
 * twice, first without a server and then with one, and candidates and selected points must match
 * exactly.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/TaskServer.h"
#include "feature/OpticalFlowFixture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

class CornerDetectionConcurrency : public testing::Test {
 protected:
  void SetUp() override { js::SetupTaskServer(js::GlobalTaskServer, -4, 4); }
  void TearDown() override { js::SetupTaskServer(js::GlobalTaskServer, 0, 4); }
};

// Compares bytes, not values within a tolerance, so even a last-bit rounding difference in a float
// counts as a mismatch.
bool same(const OpticalFlow::FPoint& a, const OpticalFlow::FPoint& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

}  // namespace

TEST_F(CornerDetectionConcurrency, JobServerAndInlineRunsAgree) {
  // Grey levels are 0, 100 or 200: at (9, 0) the sum is 5, and 5 % 3 * 100 gives 200.
  FrameFixture fixture({GreyImage(320, 240, [](int x, int y) {
    return ((x / 9) * 5 + (y / 7) * 3 + (x * y) / 211) % 3 * 100;
  })});
  FeatureImage& frame = *fixture.frames[0];
  OpticalFlow::Settings s;
  s.m_subpel_detection = true;
  s.m_num_features = 5000;

  OpticalFlow inline_run;
  inline_run.SetSettings(s);
  // Four detectors, as in the second run, so that candidates can be compared index by index.
  inline_run.InitCornerDetectors(4);
  const unsigned n_inline = inline_run.FeatureDetectTest(frame);
  // Copied now, because the second run refills the same frame's point list.
  std::vector<std::pair<double, double>> inline_points;
  for (const auto& p : frame.GetFPointList()) inline_points.emplace_back(p->GetX(), p->GetY());

  OpticalFlow parallel;
  parallel.SetSettings(s);
  SharedPtr<js::JobServer> server;
  server.AllocNew();
  server->Init(4, 16, nullptr, nullptr);
  parallel.SetJobServer(server);
  const unsigned n_parallel = parallel.FeatureDetectTest(frame);  // 4 detectors: the pool's threads
  ASSERT_EQ(parallel.GetCornerDetectorList().size(), 4u);

  EXPECT_EQ(n_inline, n_parallel);
  const auto a = candidates(inline_run), b = candidates(parallel);
  ASSERT_EQ(a.size(), b.size());
  // Keeps the comparison from passing on nearly empty lists.
  ASSERT_GT(a.size(), 100u);
  for (size_t i = 0; i < a.size(); ++i) ASSERT_TRUE(same(a[i], b[i])) << i;
  ASSERT_EQ(frame.GetFPointList().size(), inline_points.size());
  for (size_t i = 0; i < inline_points.size(); ++i) {
    EXPECT_EQ(frame.GetFPointList()[i]->GetX(), inline_points[i].first);
    EXPECT_EQ(frame.GetFPointList()[i]->GetY(), inline_points[i].second);
  }
}
