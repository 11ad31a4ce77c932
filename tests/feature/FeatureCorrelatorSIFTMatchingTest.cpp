#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "core/TaskServer.h"
#include "feature/BlobScene.h"
#include "feature/FeatureCorrelatorSIFT.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"

// SearchCorrespondences forms its distances many at once (and on the worker pool); these tests hold
// it to the scan of every pair through FindMatch and CalculateFeatureDistance: the same
// correspondences in the same order, the same links and the same warnings.

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Link {
  const FeaturePoint2D* first;
  const FeaturePoint2D* second;
};

// FindMatch for each point of first in turn, then one to one: of several points with the same
// match the nearest keeps it, the earliest on a tie.
std::vector<Link> pairwise(const FeatureCorrelatorSIFT& c, const ListFeaturePoint2D& first,
                           const ListFeaturePoint2D& second) {
  std::vector<Link> links;
  std::map<const FeaturePoint2D*, std::pair<std::size_t, float>> holders;
  for (const SharedPtr<FeaturePoint2D>& p : first) {
    const SharedPtr<FeaturePoint2D> q = c.FindMatch(p, second);
    if (q.IsNull()) continue;
    const float d = c.CalculateFeatureDistance(p, q);
    const auto held = holders.find(q.GetPtr());
    if (held != holders.end()) {
      if (!(d < held->second.second)) continue;
      links[held->second.first].first = nullptr;
    }
    holders[q.GetPtr()] = {links.size(), d};
    links.push_back({p.GetPtr(), q.GetPtr()});
  }
  std::vector<Link> kept;
  for (const Link& l : links)
    if (l.first != nullptr) kept.push_back(l);
  return kept;
}

// Runs the pairwise scan, then SearchCorrespondences, and compares what each produced.
void expect_as_pairwise(FeatureCorrelatorSIFT& c, const ListFeaturePoint2D& first,
                        const ListFeaturePoint2D& second, const std::string& what) {
  std::vector<Link> want;
  std::vector<std::string> want_log, got_log;
  {
    LogCapture log;
    want = pairwise(c, first, second);
    want_log = log.lines;
  }
  const std::size_t begin = c.GetFCorrList().size();
  {
    LogCapture log;
    c.SearchCorrespondences(first, second);
    got_log = log.lines;
  }
  ASSERT_EQ(got_log.size(), want_log.size()) << what;
  for (std::size_t i = 0; i < want_log.size(); ++i)
    ASSERT_EQ(got_log[i], want_log[i]) << what << ", log line " << i;
  ASSERT_EQ(c.GetFCorrList().size() - begin, want.size()) << what;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const SharedPtr<FeatureCorrespondence>& corr = c.GetFCorrList()[begin + i];
    EXPECT_EQ(corr->GetFirstFPoint().GetPtr(), want[i].first) << what << ", match " << i;
    EXPECT_EQ(corr->GetSecondFPoint().GetPtr(), want[i].second) << what << ", match " << i;
    EXPECT_EQ(corr->GetMatch(), 1.0f);
    EXPECT_EQ(corr->GetFirstFPoint()->GetNextCorrespondence().GetPtr(), corr.GetPtr()) << what;
    EXPECT_EQ(corr->GetSecondFPoint()->GetPreviousCorrespondence().GetPtr(), corr.GetPtr()) << what;
  }
}

SharedPtr<SIFTFeatureInfo> record(std::vector<float> descriptor) {
  SharedPtr<SIFTFeatureInfo> info;
  info.AllocNew();
  info->m_descriptor = std::move(descriptor);
  return info;
}

// Two frames of a blob scene, the second turned and shifted, with their keypoints detected (and
// not yet matched); extra points made by the tests are cut loose at the end.
class TexturedPair {
 public:
  TexturedPair(unsigned side, unsigned blobs)
      : m_fx({render_blobs(side, side, random_blobs(blobs, side, side, 31)),
              render_blobs(side, side, random_blobs(blobs, side, side, 31), Turn(side))}) {
    c.SetFeatureImages(*m_fx.frames[0], *m_fx.frames[1]);
    c.DetectFeatures();
  }
  ~TexturedPair() {
    for (const SharedPtr<FeaturePoint2D>& p : m_extra) {
      p->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());
      p->SetPreviousCorrespondence(SharedPtr<FeatureCorrespondence>());
    }
  }
  const ListFeaturePoint2D& First() const { return m_fx.frames[0]->GetFPointList(); }
  const ListFeaturePoint2D& Second() const { return m_fx.frames[1]->GetFPointList(); }
  SharedPtr<FeatureImage> Frame(std::size_t i) const { return m_fx.frames[i]; }
  // A frame of which the correlator has no descriptors.
  SharedPtr<FeatureImage> Unknown() const { return m_unknown; }

  // A point of `frame` (none: no frame) at (x, y), with the record when one is given.
  SharedPtr<FeaturePoint2D> Extra(const SharedPtr<FeatureImage>& frame, double x,
                                  const SharedPtr<SIFTFeatureInfo>& info) {
    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(frame.GetPtr(), x, 7.0);
    if (!info.IsNull()) c.SetFeatureInfo(*p, info);
    m_extra.push_back(p);
    return p;
  }
  // The points of `list` with, after every `every`-th, a new point of the same frame sharing its
  // record (a keypoint found twice).
  ListFeaturePoint2D WithCopies(const ListFeaturePoint2D& list, std::size_t every) {
    ListFeaturePoint2D out;
    for (std::size_t i = 0; i < list.size(); ++i) {
      out.push_back(list[i]);
      if (i % every == 0)
        out.push_back(
            Extra(m_fx.frames[list[i]->GetFeatureImage() == m_fx.frames[0].GetPtr() ? 0 : 1],
                  (*list[i])[0], c.GetFeatureInfo(*list[i])));
    }
    return out;
  }

  FeatureCorrelatorSIFT c;

 private:
  static Similarity Turn(unsigned side) {
    Similarity t;
    t.cx = t.cy = 0.5 * side;
    t.angle = 6.0 * kPi / 180.0;
    t.tx = 4.5;
    t.ty = -2.25;
    return t;
  }
  FrameFixture m_fx;
  SharedPtr<FeatureImage> m_unknown = make_frame(&m_fx.manager, 9);
  std::vector<SharedPtr<FeaturePoint2D>> m_extra;
};

// The cases every comparison runs: the detected keypoints as they are, with keypoints found twice
// (ties in both directions, also accepted with the ratio limit at 1), and with every kind of point
// whose distances fail.
void expect_all_cases_as_pairwise(TexturedPair& t) {
  const ListFeaturePoint2D& first = t.First();
  const ListFeaturePoint2D& second = t.Second();
  ASSERT_GE(first.size(), 60u);
  ASSERT_GE(second.size(), 60u);
  expect_as_pairwise(t.c, first, second, "as detected");

  const ListFeaturePoint2D first_copies = t.WithCopies(first, 7);
  ListFeaturePoint2D second_copies = t.WithCopies(second, 5);
  second_copies.push_back(second[3]);  // one point listed twice
  expect_as_pairwise(t.c, first_copies, second_copies, "keypoints found twice");
  t.c.GetParameter().m_distance_ratio = 1.0;
  expect_as_pairwise(t.c, first_copies, second_copies, "ties accepted");
  t.c.GetParameter().m_distance_ratio = 0.6;

  const SharedPtr<FeatureImage> none;
  const SharedPtr<SIFTFeatureInfo> shorter = record(std::vector<float>(64, 0.1f)),
                                   empty = record({});
  ListFeaturePoint2D first_faults = first, second_faults = second;
  first_faults.insert(first_faults.begin() + 5, t.Extra(none, 1.0, SharedPtr<SIFTFeatureInfo>()));
  first_faults.insert(first_faults.begin() + 9, t.Extra(t.Frame(0), 2.0, {}));  // no record
  first_faults.insert(first_faults.begin() + 12, t.Extra(t.Unknown(), 3.0, {}));
  first_faults.insert(first_faults.begin() + 20, t.Extra(t.Frame(0), 4.0, shorter));
  first_faults.push_back(second[10]);  // of the candidates' frame
  second_faults.insert(second_faults.begin() + 2, t.Extra(t.Frame(1), 5.0, {}));
  second_faults.insert(second_faults.begin() + 30, t.Extra(t.Frame(1), 6.0, empty));
  second_faults.insert(second_faults.begin() + 31, t.Extra(t.Frame(1), 7.0, shorter));
  second_faults.push_back(first[4]);  // of the first frame
  second_faults.push_back(t.Extra(none, 8.0, SharedPtr<SIFTFeatureInfo>()));
  expect_as_pairwise(t.c, first_faults, second_faults, "points whose distances fail");

  expect_as_pairwise(t.c, first, ListFeaturePoint2D(), "no candidates");
  expect_as_pairwise(t.c, ListFeaturePoint2D(), second, "no points");
  // Only faulty candidates: every point is left unmatched, with a warning per pair.
  const ListFeaturePoint2D faulty(second_faults.begin() + 30, second_faults.begin() + 32);
  expect_as_pairwise(t.c, first, faulty, "faulty candidates only");
  t.c.ClearFCorrList();
}

TEST(FeatureCorrelatorSIFTMatching, EqualsThePairwiseScan) {
  TexturedPair t(224, 150);
  expect_all_cases_as_pairwise(t);
}

// Distances are roots of single-precision sums: sums one unit in the last place apart can share
// a root. The pairwise scan then keeps the earlier candidate even when the later one has the
// smaller sum; with the ratio limit at 1 that tie is a match, and the same one.
TEST(FeatureCorrelatorSIFTMatching, UnequalSumsOfOneDistanceKeepTheEarlierCandidate) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> fa = make_frame(&manager, 0), fb = make_frame(&manager, 1);
  FeatureCorrelatorSIFT c;
  const float b = static_cast<float>(std::pow(2.0, -11.5));
  std::vector<float> zeros(128, 0.0f), earlier(128, 0.0f), later(128, 0.0f);
  earlier[0] = 1.0f;
  earlier[1] = b;   // sum 1 + 2^-23
  later[0] = 1.0f;  // sum 1
  const SharedPtr<FeaturePoint2D> p = add_point(fa), qa = add_point(fb, 1.0),
                                  qb = add_point(fb, 2.0);
  c.SetFeatureInfo(*p, record(zeros));
  c.SetFeatureInfo(*qa, record(earlier));
  c.SetFeatureInfo(*qb, record(later));
  ASSERT_NE(1.0f + b * b, 1.0f);
  ASSERT_EQ(c.CalculateFeatureDistance(p, qa), c.CalculateFeatureDistance(p, qb));
  expect_as_pairwise(c, fa->GetFPointList(), fb->GetFPointList(), "ratio limit 0.6");
  EXPECT_TRUE(c.GetFCorrList().empty());
  c.GetParameter().m_distance_ratio = 1.0;
  expect_as_pairwise(c, fa->GetFPointList(), fb->GetFPointList(), "ratio limit 1");
  ASSERT_EQ(c.GetFCorrList().size(), 1u);
  EXPECT_EQ(c.GetFCorrList()[0]->GetSecondFPoint().GetPtr(), qa.GetPtr());
  c.ClearFCorrList();
  fa->ClearAllAutoAndManualFeaturePoints();
  fb->ClearAllAutoAndManualFeaturePoints();
}

// Four threads of the worker pool share the rows: results, links and warnings stay in order.
TEST(FeatureCorrelatorSIFTMatchingConcurrency, FourThreadsEqualThePairwiseScan) {
  TexturedPair t(320, 260);
  js::SetupTaskServer(js::GlobalTaskServer, 4, 4);
  expect_all_cases_as_pairwise(t);
  js::CleanupGlobalTaskServer();
}

}  // namespace
