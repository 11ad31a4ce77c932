/*
 * Runs one noise picture through two equally configured Harris detectors, one with a four-thread
 * job server and one without, and requires exactly equal corner positions and x variances, in the
 * same order.
 */
#include <gtest/gtest.h>

#include "core/JobServer.h"
#include "core/TaskServer.h"
#include "feature/DetectorPictures.h"
#include "feature/Harris.h"

namespace {

using namespace detector_pictures;

// Smoothing on four threads gives exactly the corners of one thread.
TEST(HarrisConcurrency, FourThreadsGiveTheSameCorners) {
  CPicture<unsigned char> p;
  noise(p, 211, 157, 17);
  for (bool adaptive : {false, true}) {
    Harris::Parameter par;
    par.adaptive = adaptive;
    par.calculate_covariance = true;
    Harris one, four;
    // Set prints a changed parameter record to stdout; the capture swallows it.
    testing::internal::CaptureStdout();
    one.Set(par);
    four.Set(par);
    testing::internal::GetCapturedStdout();
    js::SetupTaskServer(js::GlobalTaskServer, 4, 4);
    SharedPtr<js::JobServer> server;
    server.AllocNew();
    server->Init(4, 4, nullptr, nullptr);
    four.SetJobServer(server, 4);
    // The threaded detection has to run while the global task server is still up, hence before the
    // cleanup.
    const ListFeaturePoint2D& b = four.GetCornerList(p);
    js::CleanupGlobalTaskServer();
    const ListFeaturePoint2D& a = one.GetCornerList(p);
    ASSERT_EQ(a.size(), b.size());
    // Two empty lists would otherwise pass as equal.
    ASSERT_GT(a.size(), 100u);
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ((*a[i])[0], (*b[i])[0]);
      EXPECT_EQ((*a[i])[1], (*b[i])[1]);
      EXPECT_EQ(a[i]->GetCxx(), b[i]->GetCxx());
    }
  }
}

}  // namespace
