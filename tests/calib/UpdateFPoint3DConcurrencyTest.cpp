#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "calib/TrackScene.h"
#include "calib/UpdateFPoint3D.h"
#include "core/TaskServer.h"
#include "model/LogCapture.h"

namespace {

class UpdateFPoint3DConcurrency : public ::testing::Test {
 protected:
  void TearDown() override { js::SetupTaskServer(js::GlobalTaskServer, 0, 4); }
};

// What one run leaves: per track the point of its last 2-D point (position and covariance bits,
// which of the track's points link it), the idents, and the report lines in a fixed order.
struct Outcome {
  std::vector<double> numbers;
  std::vector<unsigned> links;
  std::vector<long> idents;
  std::vector<long> track_idents;  // per track the ident of its last 2-D point's point, or -1
  std::vector<std::string> report;
};

// A scene with every kind of track: new points, existing points to refine and existing points to
// reject, run with the given number of threads.
Outcome run_with_threads(long threads) {
  js::SetupTaskServer(js::GlobalTaskServer, threads, threads);
  TrackScene scene(
      {.frames = 6, .tracks = 400, .seed = 3, .step = 0.2, .sigma = 0.5, .covariance = 0.25});
  for (unsigned t = 0; t < scene.tracks.size(); t += 3) {
    SharedPtr<FeaturePoint3D> p =
        new_point3d(scene.truth[t][0], scene.truth[t][1], scene.truth[t][2] + 0.05);
    for (const auto& q : scene.tracks[t]) {
      q->SetFeaturePoint3D(p);
      if (!q->GetPreviousCorrespondence().IsNull())
        q->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_FREEMOVE, true);
    }
  }
  for (unsigned t = 0; t < scene.tracks.size(); t += 7) {
    const SharedPtr<FeaturePoint2D>& s = scene.tracks[t].back();
    s->Set(s->GetX() + 20.0, s->GetY());
  }

  UpdateFPoint3D updater;
  EXPECT_EQ(updater.GetNumThreads(), static_cast<unsigned>(threads));
  UpdateFPoint3D::Parameter parameter;
  parameter.m_max_map_error = 2.0;
  updater.SetParameter(parameter);
  ListFP3D points;
  std::vector<SharedPtr<FeatureImage>> frames(scene.frames.begin() + 1, scene.frames.end());
  LogCapture log;
  EXPECT_TRUE(updater.Update3DFPMaximumLikelihood(scene.LastLinks(), frames, points, nullptr, 3,
                                                  true, false, false));

  Outcome out;
  for (const auto& track : scene.tracks) {
    const SharedPtr<FeaturePoint3D>& p = track.back()->GetFeaturePoint3D();
    unsigned mask = 0;
    for (unsigned f = 0; f < track.size(); ++f)
      if (!p.IsNull() && track[f]->GetFeaturePoint3D().GetPtr() == p.GetPtr()) mask |= 1u << f;
    out.links.push_back(mask);
    out.track_idents.push_back(p.IsNull() ? -1 : p->GetIdent());
    if (p.IsNull()) continue;
    out.numbers.insert(out.numbers.end(), {(*p)[0], (*p)[1], (*p)[2]});
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) out.numbers.push_back(p->GetCoVariance(i, j));
    out.numbers.push_back(p->GetBitMask());
  }
  for (const auto& p : points) out.idents.push_back(p->GetIdent());
  for (const auto& line : log.lines)
    if (line.find("num threads") == std::string::npos) out.report.push_back(line);
  // Rejections are logged by whichever thread meets them.
  std::sort(out.report.begin(), out.report.end());
  return out;
}

}  // namespace

TEST_F(UpdateFPoint3DConcurrency, ResultsDoNotDependOnTheThreadCount) {
  const Outcome one = run_with_threads(1);
  ASSERT_FALSE(one.idents.empty());
  for (unsigned i = 0; i < one.idents.size(); ++i) EXPECT_EQ(one.idents[i], long(i));
  for (const long threads : {2L, 4L}) {
    const Outcome many = run_with_threads(threads);
    ASSERT_EQ(many.numbers.size(), one.numbers.size()) << threads;
    EXPECT_EQ(
        std::memcmp(many.numbers.data(), one.numbers.data(), one.numbers.size() * sizeof(double)),
        0)
        << threads;
    EXPECT_EQ(many.links, one.links) << threads;
    EXPECT_EQ(many.report, one.report) << threads;
    // New points join the list in the order of their links, whichever thread made them.
    EXPECT_EQ(many.idents, one.idents) << threads;
    EXPECT_EQ(many.track_idents, one.track_idents) << threads;
  }
}

TEST_F(UpdateFPoint3DConcurrency, ReaderIteratesTheListWhileTheUpdateAppends) {
  js::SetupTaskServer(js::GlobalTaskServer, 4, 4);
  TrackScene scene({.frames = 3, .tracks = 3000, .seed = 5});
  UpdateFPoint3D updater;
  ListFP3D points;
  std::atomic<bool> done{false};
  std::atomic<long> passes{0};
  std::thread reader([&] {
    // As the 3-D view does: walk the list under the read lock.
    do {
      points.m_lock.ReadLock();
      long sum = 0;
      for (const auto& p : points) sum += p->GetIdent();
      points.m_lock.ReadUnlock();
      if (sum >= 0) passes.fetch_add(1);
    } while (!done.load());
  });
  // The update starts once the reader has walked the list: a reader the scheduler starts late
  // would otherwise find the update over and make no pass at all.
  while (passes.load() == 0) std::this_thread::yield();
  const bool ok = updater.Update3DFPMaximumLikelihood(scene.LastLinks(), scene.frames, points,
                                                      nullptr, 2, true, false, false);
  done.store(true);
  reader.join();
  ASSERT_TRUE(ok);
  ASSERT_EQ(points.size(), scene.tracks.size());
  std::vector<long> idents;
  for (const auto& p : points) idents.push_back(p->GetIdent());
  for (unsigned i = 0; i < idents.size(); ++i) EXPECT_EQ(idents[i], long(i));
  EXPECT_GT(passes.load(), 0);
}
