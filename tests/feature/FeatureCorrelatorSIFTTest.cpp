#include "feature/FeatureCorrelatorSIFT.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "feature/BlobScene.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// The correlator writes its keypoint files into the current folder: run in the test's own.
class InTempFolder {
 public:
  InTempFolder() {
    char buffer[4096];
    if (getcwd(buffer, sizeof(buffer)) != nullptr) m_old = buffer;
    m_folder = testing::TempDir() + "camsolv_sift_" + std::to_string(getpid());
    std::string command = "mkdir -p '" + m_folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(chdir(m_folder.c_str()), 0);
  }
  ~InTempFolder() {
    EXPECT_EQ(chdir(m_old.c_str()), 0);
    std::string command = "rm -rf '" + m_folder + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
  }
  bool Exists(const std::string& name) const { return std::ifstream(m_folder + "/" + name).good(); }
  std::string FirstLine(const std::string& name) const {
    std::ifstream in(m_folder + "/" + name);
    std::string line;
    std::getline(in, line);
    return line;
  }

 private:
  std::string m_old, m_folder;
};

// The error of each correspondence against the true mapping of the first frame into the second.
std::vector<double> errors(const FeatureCorrelatorSIFT& c, const Similarity& t) {
  std::vector<double> e;
  for (const auto& corr : c.GetFCorrList()) {
    const FeaturePoint2D& p = *corr->GetFirstFPoint();
    const FeaturePoint2D& q = *corr->GetSecondFPoint();
    double x, y;
    t.Apply(p[0], p[1], x, y);
    e.push_back(std::hypot(q[0] - x, q[1] - y));
  }
  return e;
}

double inlier_fraction(const std::vector<double>& e, double limit) {
  if (e.empty()) return 0.0;
  return static_cast<double>(
             std::count_if(e.begin(), e.end(), [&](double v) { return v < limit; })) /
         e.size();
}

struct Scene {
  std::vector<Blob> blobs = random_blobs(70, 192, 192);
  Similarity Shift(double tx, double ty, double angle_deg = 0.0) const {
    Similarity t;
    t.cx = t.cy = 96.0;
    t.tx = tx;
    t.ty = ty;
    t.angle = angle_deg * kPi / 180.0;
    return t;
  }
  GreyImage Render(const Similarity& t) const { return render_blobs(192, 192, blobs, t); }
};

// A shifted and slightly turned frame: the ratio test keeps true matches, each within a fraction of
// a pixel of where the known motion puts it (keypoints are refined to sub-pixel positions in both
// frames independently).
TEST(FeatureCorrelatorSIFT, MatchesFollowTheKnownMotion) {
  InTempFolder folder;
  const Scene scene;
  const Similarity t = scene.Shift(5.5, -3.25, 8.0);
  FrameFixture fx({scene.Render(Similarity()), scene.Render(t)});
  FeatureCorrelatorSIFT c;
  c.SetWriteKeypointFiles(true);
  c.SetFeatureImages(*fx.frames[0], *fx.frames[1]);
  const unsigned n = c.Compute();
  EXPECT_EQ(n, c.GetFCorrList().size());
  const std::vector<double> e = errors(c, t);
  std::vector<double> sorted = e;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_GE(n, 15u);
  EXPECT_GE(inlier_fraction(e, 1.0), 0.9);
  ASSERT_FALSE(sorted.empty());
  EXPECT_LT(sorted[sorted.size() / 2], 0.15);
  // Every match is linked into both points.
  for (const auto& corr : c.GetFCorrList()) {
    EXPECT_EQ(corr->GetFirstFPoint()->GetNextCorrespondence().GetPtr(), corr.GetPtr());
    EXPECT_EQ(corr->GetMatch(), 1.0f);
  }
  // With the switch on, the keypoint files, one per detected frame, start with the count and
  // descriptor length.
  EXPECT_EQ(folder.FirstLine("sift_0000.txt"),
            "#" + std::to_string(fx.frames[0]->GetFPointList().size()) + " 128");
  EXPECT_EQ(folder.FirstLine("sift_0001.txt"),
            "#" + std::to_string(fx.frames[1]->GetFPointList().size()) + " 128");
}

// (0, 1) then (1, 2): frame 1 is detected once, its points survive the second pair, and the list
// holds both pairs' matches.
TEST(FeatureCorrelatorSIFT, ConsecutivePairsDetectEachFrameOnce) {
  InTempFolder folder;
  const Scene scene;
  const Similarity t1 = scene.Shift(3.0, 2.0), t2 = scene.Shift(6.0, 4.0);
  FrameFixture fx({scene.Render(Similarity()), scene.Render(t1), scene.Render(t2)});
  FeatureCorrelatorSIFT c;
  c.SetFeatureImages(*fx.frames[0], *fx.frames[1]);
  const unsigned first = c.Compute();
  const std::set<const FeaturePoint2D*> frame1([&] {
    std::set<const FeaturePoint2D*> s;
    for (const auto& p : fx.frames[1]->GetFPointList()) s.insert(p.GetPtr());
    return s;
  }());
  c.SetFeatureImages(*fx.frames[1], *fx.frames[2]);
  const unsigned both = c.Compute();
  EXPECT_EQ(c.GetDetectionCount(), 2);
  ASSERT_GT(first, 0u);
  EXPECT_GT(both, first);
  EXPECT_EQ(both, c.GetFCorrList().size());
  for (const auto& p : fx.frames[1]->GetFPointList()) EXPECT_EQ(frame1.count(p.GetPtr()), 1u);
  // By default no keypoint file is left in the current folder.
  EXPECT_FALSE(c.GetWriteKeypointFiles());
  for (const char* name : {"sift_0000.txt", "sift_0001.txt", "sift_0002.txt"})
    EXPECT_FALSE(folder.Exists(name)) << name;
  const Similarity step = scene.Shift(3.0, 2.0);
  size_t good = 0;
  for (size_t i = first; i < c.GetFCorrList().size(); ++i) {
    const auto& corr = c.GetFCorrList()[i];
    EXPECT_EQ(corr->GetFirstFPoint()->GetFeatureImage(), fx.frames[1].GetPtr());
    EXPECT_EQ(corr->GetSecondFPoint()->GetFeatureImage(), fx.frames[2].GetPtr());
    double x, y;
    step.Apply((*corr->GetFirstFPoint())[0], (*corr->GetFirstFPoint())[1], x, y);
    good += std::hypot((*corr->GetSecondFPoint())[0] - x, (*corr->GetSecondFPoint())[1] - y) < 1.0;
  }
  EXPECT_GE(good, (both - first) * 9 / 10);
}

// A featureless second frame: no keypoints, no file, no match; the list keeps what it had.
TEST(FeatureCorrelatorSIFT, FeaturelessFrameGivesNoMatch) {
  InTempFolder folder;
  const Scene scene;
  FrameFixture fx({scene.Render(Similarity()), GreyImage(192, 192, [](int, int) { return 90; })});
  FeatureCorrelatorSIFT c;
  c.SetWriteKeypointFiles(true);
  c.SetFeatureImages(*fx.frames[0], *fx.frames[1]);
  EXPECT_EQ(c.Compute(), 0u);
  EXPECT_GT(fx.frames[0]->GetFPointList().size(), 0u);
  EXPECT_TRUE(fx.frames[1]->GetFPointList().empty());
  EXPECT_TRUE(folder.Exists("sift_0000.txt"));
  EXPECT_FALSE(folder.Exists("sift_0001.txt"));
}

// A frame whose picture cannot be had ends the detection; its points stay as they were.
TEST(FeatureCorrelatorSIFT, MissingPictureStopsTheDetection) {
  InTempFolder folder;
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> a = make_frame(&manager, 4), b = make_frame(&manager, 5);
  add_point(a, 10.0, 10.0);
  LogCapture log;
  FeatureCorrelatorSIFT c;
  c.SetFeatureImages(*a, *b);
  EXPECT_EQ(c.Compute(), 0u);
  EXPECT_TRUE(log.Has("Info: can get luminance of image 4"));
  EXPECT_EQ(a->GetFPointList().size(), 1u);
  a->ClearAllAutoAndManualFeaturePoints();
}

// Descriptors made by hand: the candidate i of distance d_i from p (p is all zeros, candidate i
// holds d_i in entry i).
struct RatioCase {
  const char* name;
  std::vector<float> distances;  // a negative entry: a candidate without descriptor
  int expected;                  // index of the accepted candidate, -1: none
};

TEST(FeatureCorrelatorSIFT, RatioTestAcceptsOnlyClearNearestNeighbours) {
  const RatioCase cases[] = {
      {"clear nearest", {2.0f, 1.0f, 3.0f}, 1},
      {"ratio 0.5", {1.0f, 0.5f}, 1},
      {"ratio 0.6f, above 0.6 in double precision", {1.0f, 0.6f}, -1},
      {"ratio above 0.6", {1.0f, 0.7f}, -1},
      {"tie", {1.0f, 1.0f, 4.0f}, -1},
      {"identical descriptors", {0.0f, 0.0f}, -1},
      {"single candidate", {5.0f}, 0},
      {"no candidate", {}, -1},
      {"candidate without descriptor", {-1.0f, 1.0f}, 1},
      {"only candidates without descriptor", {-1.0f, -1.0f}, -1},
  };
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> fa = make_frame(&manager, 0), fb = make_frame(&manager, 1);
  for (const RatioCase& rc : cases) {
    FeatureCorrelatorSIFT c;
    const SharedPtr<FeaturePoint2D> p = new_point(fa);
    SharedPtr<SIFTFeatureInfo> pi;
    pi.AllocNew();
    pi->m_descriptor.assign(128, 0.0f);
    c.SetFeatureInfo(*p, pi);
    ListFeaturePoint2D candidates;
    for (size_t i = 0; i < rc.distances.size(); ++i) {
      candidates.push_back(new_point(fb, double(i), 0.0));
      SharedPtr<SIFTFeatureInfo> info;
      info.AllocNew();
      if (rc.distances[i] >= 0.0f) {
        info->m_descriptor.assign(128, 0.0f);
        info->m_descriptor[i] = rc.distances[i];
      }
      c.SetFeatureInfo(*candidates.back(), info);
    }
    const SharedPtr<FeaturePoint2D> match = c.FindMatch(p, candidates);
    if (rc.expected < 0) {
      EXPECT_TRUE(match.IsNull()) << rc.name;
    } else {
      EXPECT_EQ(match.GetPtr(), candidates[rc.expected].GetPtr()) << rc.name;
    }
  }
}

// Several points of the first frame matching one point of the second: the nearest (the earliest on
// a tie) keeps it, linked on both sides; the others are left without a link, none one-sided.
TEST(FeatureCorrelatorSIFT, MatchingIsOneToOne) {
  struct Case {
    const char* name;
    std::vector<float> distances;  // of each first-frame point to the one second-frame point
    int keeper;
  };
  const Case cases[] = {
      {"later is nearer", {0.3f, 0.2f}, 1},
      {"earlier is nearer", {0.2f, 0.3f}, 0},
      {"tie", {0.25f, 0.25f}, 0},
      {"nearest in the middle", {0.3f, 0.1f, 0.2f}, 1},
      {"each nearer than the last", {0.3f, 0.2f, 0.1f}, 2},
  };
  for (const Case& k : cases) {
    CameraTrackingManager manager;
    const SharedPtr<FeatureImage> fa = make_frame(&manager, 0), fb = make_frame(&manager, 1);
    FeatureCorrelatorSIFT c;
    // An earlier pair's match stays in the list untouched.
    const SharedPtr<FeatureImage> f0 = make_frame(&manager, 5), f1 = make_frame(&manager, 6);
    SharedPtr<SIFTFeatureInfo> zero;
    zero.AllocNew();
    zero->m_descriptor.assign(128, 0.0f);
    const SharedPtr<FeaturePoint2D> a0 = add_point(f0), a1 = add_point(f1);
    c.SetFeatureInfo(*a0, zero);
    c.SetFeatureInfo(*a1, zero);
    c.SearchCorrespondences(f0->GetFPointList(), f1->GetFPointList());
    ASSERT_EQ(c.GetFCorrList().size(), 1u);
    const FeatureCorrespondence* earlier = c.GetFCorrList()[0].GetPtr();

    const SharedPtr<FeaturePoint2D> q = add_point(fb, 50.0, 50.0);
    c.SetFeatureInfo(*q, zero);
    for (size_t i = 0; i < k.distances.size(); ++i) {
      const SharedPtr<FeaturePoint2D> p = add_point(fa, 50.0 + 0.01 * double(i), 50.0);
      SharedPtr<SIFTFeatureInfo> info;
      info.AllocNew();
      info->m_descriptor.assign(128, 0.0f);
      info->m_descriptor[0] = k.distances[i];
      c.SetFeatureInfo(*p, info);
    }
    c.SearchCorrespondences(fa->GetFPointList(), fb->GetFPointList());
    ASSERT_EQ(c.GetFCorrList().size(), 2u) << k.name;
    EXPECT_EQ(c.GetFCorrList()[0].GetPtr(), earlier) << k.name;
    const SharedPtr<FeatureCorrespondence>& kept = c.GetFCorrList()[1];
    const ListFeaturePoint2D& first = fa->GetFPointList();
    EXPECT_EQ(kept->GetFirstFPoint().GetPtr(), first[k.keeper].GetPtr()) << k.name;
    EXPECT_EQ(kept->GetSecondFPoint().GetPtr(), q.GetPtr()) << k.name;
    EXPECT_EQ(q->GetPreviousCorrespondence().GetPtr(), kept.GetPtr()) << k.name;
    for (size_t i = 0; i < first.size(); ++i) {
      if (static_cast<int>(i) == k.keeper)
        EXPECT_EQ(first[i]->GetNextCorrespondence().GetPtr(), kept.GetPtr()) << k.name;
      else
        EXPECT_TRUE(first[i]->GetNextCorrespondence().IsNull()) << k.name << " point " << i;
    }
    for (const auto& f : {fa, fb, f0, f1}) f->ClearAllAutoAndManualFeaturePoints();
  }
}

// A square frame turned by exactly 90 degrees about its centre is the same pixels in another
// order; with its side - 1 divisible by 16 every octave's sample grid turns onto itself, so the
// keypoints come back at the turned positions with the turned orientation, and the matches are
// the true ones.
TEST(FeatureCorrelatorSIFT, ExactQuarterTurnGivesTheSameKeypointsTurned) {
  constexpr unsigned kSide = 193;  // 192 = 12 * 16
  const GreyImage a = render_blobs(kSide, kSide, random_blobs(110, kSide, kSide, 19));
  // (x, y) -> (y, 192 - x): what Similarity maps with angle 90 degrees about the centre.
  GreyImage b(kSide, kSide, [&](int x, int y) { return a.pixels[x * kSide + (kSide - 1 - y)]; });
  Similarity t;
  t.angle = kPi / 2.0;
  t.cx = t.cy = 0.5 * (kSide - 1);
  FrameFixture fx({a, b});
  FeatureCorrelatorSIFT c;
  c.SetFeatureImages(*fx.frames[0], *fx.frames[1]);
  c.Compute();

  const ListFeaturePoint2D& pa = fx.frames[0]->GetFPointList();
  const ListFeaturePoint2D& pb = fx.frames[1]->GetFPointList();
  size_t back = 0;
  for (const auto& p : pa) {
    const SharedPtr<SIFTFeatureInfo> ia = c.GetFeatureInfo(*p);
    double x, y;
    t.Apply((*p)[0], (*p)[1], x, y);
    for (const auto& q : pb) {
      const SharedPtr<SIFTFeatureInfo> ib = c.GetFeatureInfo(*q);
      if (std::hypot((*q)[0] - x, (*q)[1] - y) > 0.05 ||
          std::fabs(ib->m_sigma / ia->m_sigma - 1.0) > 1e-3)
        continue;
      const double turn =
          std::remainder(double(ib->m_orientation) - ia->m_orientation - t.angle, 2.0 * kPi);
      if (std::fabs(turn) <= kPi / 180.0) {
        ++back;
        break;
      }
    }
  }
  ASSERT_GE(pa.size(), 60u);
  RecordProperty("keypoints", std::to_string(pa.size()) + " / " + std::to_string(pb.size()) +
                                  ", back " + std::to_string(back));
  EXPECT_GE(back, pa.size() * 95 / 100);
  const std::vector<double> e = errors(c, t);
  ASSERT_GE(e.size(), 40u);
  EXPECT_GE(inlier_fraction(e, 0.05), 0.98);
}

// Turned by 20 degrees, enlarged by 1.2 and shifted: at least 100 matches, 95 % of them within
// 2 px of the true position and those within 0.5 px RMS.
TEST(FeatureCorrelatorSIFT, RotationScaleAndShiftAreMatched) {
  constexpr unsigned kSide = 320;
  const std::vector<Blob> blobs = random_blobs(260, kSide, kSide, 23);
  Similarity t;
  t.angle = 20.0 * kPi / 180.0;
  t.scale = 1.2;
  t.cx = t.cy = 160.0;
  t.tx = 7.3;
  t.ty = -4.6;
  FrameFixture fx({render_blobs(kSide, kSide, blobs), render_blobs(kSide, kSide, blobs, t)});
  FeatureCorrelatorSIFT c;
  c.SetFeatureImages(*fx.frames[0], *fx.frames[1]);
  c.Compute();
  const std::vector<double> e = errors(c, t);
  double sum = 0.0;
  size_t good = 0;
  for (double v : e)
    if (v < 2.0) {
      sum += v * v;
      ++good;
    }
  const double rms = good > 0 ? std::sqrt(sum / good) : 1e9;
  RecordProperty("matches", std::to_string(e.size()) + ", within 2 px " + std::to_string(good) +
                                ", rms " + std::to_string(rms));
  EXPECT_GE(e.size(), 100u);
  EXPECT_GE(inlier_fraction(e, 2.0), 0.95);
  EXPECT_LE(rms, 0.5);
}

// Distances that cannot be formed are the sentinel 1e32, each with its warning.
TEST(FeatureCorrelatorSIFT, UnformableDistancesAreTheSentinel) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> fa = make_frame(&manager, 0), fb = make_frame(&manager, 7);
  FeatureCorrelatorSIFT c;
  SharedPtr<SIFTFeatureInfo> d128, d64;
  d128.AllocNew();
  d128->m_descriptor.assign(128, 0.1f);
  d64.AllocNew();
  d64->m_descriptor.assign(64, 0.1f);
  const SharedPtr<FeaturePoint2D> p = new_point(fa), same = new_point(fa), q = new_point(fb),
                                  unknown = new_point(fb, 3.0, 4.0), short_one = new_point(fb);
  SharedPtr<FeaturePoint2D> frameless;
  frameless.AllocNew(static_cast<const FeatureImage*>(nullptr));
  c.SetFeatureInfo(*p, d128);
  c.SetFeatureInfo(*same, d128);
  c.SetFeatureInfo(*q, d128);
  c.SetFeatureInfo(*short_one, d64);
  EXPECT_EQ(c.CalculateFeatureDistance(p, q), 0.0f);
  LogCapture log;
  EXPECT_EQ(c.CalculateFeatureDistance(p, frameless), 1e32f);
  EXPECT_EQ(c.CalculateFeatureDistance(p, same), 1e32f);
  EXPECT_EQ(c.CalculateFeatureDistance(p, unknown), 1e32f);
  EXPECT_EQ(c.CalculateFeatureDistance(p, short_one), 1e32f);
  const SharedPtr<FeatureImage> fc = make_frame(&manager, 9);
  EXPECT_EQ(c.CalculateFeatureDistance(p, new_point(fc)), 1e32f);
  EXPECT_TRUE(log.Has("Warning: feature point have no feature image"));
  EXPECT_TRUE(log.Has("Warning: feature points belong to the same image with index 0"));
  EXPECT_TRUE(log.Has("Warning: can't get SIFT info of second feature with coordinates 3, 4"));
  EXPECT_TRUE(log.Has("Warning: descriptor ize mismatch 128, 64"));
  EXPECT_TRUE(log.Has("Warning: bad image index 0 or 9, (may be < 8)"));
}

// Reset forgets the descriptors and the detection count but keeps the matches; cloning is refused.
TEST(FeatureCorrelatorSIFT, ResetKeepsTheMatchesAndCloneIsRefused) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> fa = make_frame(&manager, 0), fb = make_frame(&manager, 1);
  FeatureCorrelatorSIFT c;
  const SharedPtr<FeaturePoint2D> p = add_point(fa), q = add_point(fb, 1.0, 0.0);
  SharedPtr<SIFTFeatureInfo> info;
  info.AllocNew();
  info->m_descriptor.assign(128, 0.0f);
  c.SetFeatureInfo(*p, info);
  c.SetFeatureInfo(*q, info);
  c.SearchCorrespondences(fa->GetFPointList(), fb->GetFPointList());
  ASSERT_EQ(c.GetFCorrList().size(), 1u);
  c.SetBitMaskValue(FeatureCorrelator::eReverse, true);
  c.Reset();
  EXPECT_EQ(c.GetDetectionCount(), 0);
  EXPECT_TRUE(c.GetFeatureInfo(*p).IsNull());
  EXPECT_EQ(c.GetFCorrList().size(), 1u);
  EXPECT_TRUE(c.GetBitMaskValue(FeatureCorrelator::eReverse));
  LogCapture log;
  EXPECT_TRUE(c.Clone().IsNull());
  fa->ClearAllAutoAndManualFeaturePoints();
  fb->ClearAllAutoAndManualFeaturePoints();
}

}  // namespace
