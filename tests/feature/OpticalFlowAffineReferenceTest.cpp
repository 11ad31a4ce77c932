// The tracker's consistency check against the plain per-pixel form of AffineCheckReference.h:
// every status, position, deformation and residue to the bit, with each vector width.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "feature/AffineCheckReference.h"
#include "feature/OpticalFlowWarpFixture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;
namespace ref = affine_reference;

uint32_t bits(float v) { return std::bit_cast<uint32_t>(v); }

::testing::AssertionResult SameBits(const vm::Matrix2& a, const vm::Matrix2& b) {
  for (unsigned r = 0; r < 2; ++r)
    for (unsigned c = 0; c < 2; ++c)
      if (std::bit_cast<uint64_t>(a(r, c)) != std::bit_cast<uint64_t>(b(r, c)))
        return ::testing::AssertionFailure()
               << "A(" << r << ", " << c << ") " << a(r, c) << " vs " << b(r, c);
  return ::testing::AssertionSuccess();
}

// Stronger than the default warp, so the deforming models have something to follow: 1.5 degrees
// and 1.5 % per frame.
WarpSequence turning_warp() {
  WarpSequence w;
  w.angle = 1.5 * M_PI / 180.0;
  w.scale = 0.015;
  return w;
}

// A correlator on the frames of the warp whose tracker reads the pair (k - 1, k).
struct PairTracking {
  PairTracking(int model, int frames, int window = 15) : frames(turning_warp().Frames(frames)) {
    OpticalFlow::Settings s;
    s.m_consistency_check = model;
    s.m_affine_window_size = window;
    c.SetSettings(s);
    c.Reset();
    c.Init();
    Pair(1);
  }
  void Pair(int k) {
    c.SetFeatureImages(*frames.frames[k - 1], *frames.frames[k]);
    EXPECT_TRUE(c.ComputePyramid(*frames.frames[k - 1], 0));
    EXPECT_TRUE(c.ComputePyramid(*frames.frames[k], 1));
    tracker.SetData(c);
  }
  // A frame-0 point with its template (the pair must be (0, 1)).
  SharedPtr<FeaturePoint2D> Point(float x, float y) {
    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(frames.frames[0].GetPtr(), static_cast<double>(x), static_cast<double>(y));
    EXPECT_TRUE(c.AddAffineFeatureAttribute(p.GetPtr()));
    return p;
  }

  FrameFixture frames;
  OpticalFlow c;
  OpticalFlow::Tracker tracker;
};

// Runs the body with every vector width the processor has: the AVX-512 forms and the plain ones
// must both give the reference's bits.
template <class Body>
void for_each_width(Body body) {
  const unsigned widest = OpticalFlow::Tracker::UseVectorWidth(16);
  for (unsigned lanes : {4u, 16u}) {
    if (OpticalFlow::Tracker::UseVectorWidth(lanes) != lanes) continue;
    SCOPED_TRACE("width " + std::to_string(lanes));
    body();
  }
  OpticalFlow::Tracker::UseVectorWidth(widest);
}

// One step of each model and the residue at (x, y) under the template's deformation.
void expect_same_steps(PairTracking& t, const FeatureAttribute& a, float x, float y) {
  const ref::Pictures P = ref::Pictures::Of(t.c);
  {
    float dx = 0.5f, dy = 0.5f, rdx = 0.5f, rdy = 0.5f;  // kept on a zero determinant
    EXPECT_EQ(t.tracker.ComputeAffine2(a, x, y, dx, dy), ref::Step2(P, a, x, y, rdx, rdy));
    EXPECT_EQ(bits(dx), bits(rdx)) << "translation";
    EXPECT_EQ(bits(dy), bits(rdy)) << "translation";
  }
  for (int model : {2, 3}) {
    float dx, dy, rdx, rdy;
    vm::Matrix2 dA, rdA;
    const int status = model == 2 ? t.tracker.ComputeAffine4(a, x, y, dx, dy, dA)
                                  : t.tracker.ComputeAffine6(a, x, y, dx, dy, dA);
    const int expected =
        model == 2 ? ref::Step4(P, a, x, y, rdx, rdy, rdA) : ref::Step6(P, a, x, y, rdx, rdy, rdA);
    EXPECT_EQ(status, expected) << "model " << model;
    EXPECT_EQ(bits(dx), bits(rdx)) << "model " << model;
    EXPECT_EQ(bits(dy), bits(rdy)) << "model " << model;
    EXPECT_TRUE(SameBits(dA, rdA)) << "model " << model;
  }
  FeatureAttribute copy(a);
  EXPECT_EQ(bits(t.tracker.ComputeMeanAbsDiffAffine(copy, x, y)),
            bits(ref::MeanAbsDiff(P, a, x, y)))
      << "residue";
}

}  // namespace

// Single steps and residues wherever the window lands: inside, touching the border and well past
// it (clamped reads), under deformations from none to a mirror and a stretch whose neighbours
// spread too far to be loaded row by row, with templates of 3, 17 (the default) and 29 pixels.
TEST(OpticalFlowAffineReference, StepsAndResidueMatchAtEveryPlacement) {
  const vm::Matrix2 deformations[] = {
      {1.0, 0.0, 0.0, 1.0},      {0.981, -0.0517, 0.0517, 0.981},
      {1.13, 0.31, -0.22, 0.87}, {1.0, 0.0, 0.0, -1.0},
      {3.0, 0.0, 0.0, 1.0},
  };
  const float xs[] = {-11.6f, -0.25f, 0.0f, 7.9f, 8.0f, 150.37f, 310.99f, 311.0f, 318.5f, 330.2f};
  const float ys[] = {-3.1f, 8.0f, 96.61f, 230.99f, 231.0f, 239.0f, 247.75f};
  for_each_width([&] {
    for (int window : {1, 15, 27}) {
      PairTracking t(3, 2, window);
      const auto p = t.Point(151.0f, 97.0f);
      for (const vm::Matrix2& A : deformations)
        for (const float y : ys)
          for (const float x : xs) {
            SCOPED_TRACE("window " + std::to_string(window) + " at (" + std::to_string(x) + ", " +
                         std::to_string(y) + ") A " + std::to_string(A(0, 0)) + " " +
                         std::to_string(A(0, 1)) + " " + std::to_string(A(1, 0)) + " " +
                         std::to_string(A(1, 1)));
            FeatureAttribute a(*p->GetAttribute());
            a.m_mapping.m_affine = A;
            expect_same_steps(t, a, x, y);
          }
    }
  });
}

// Whole checks along tracks, as the tracking pass runs them: points on a grid reaching to within
// a few pixels of the border, templates cut in frame 0, the deformation carried along the track.
// A frame's start is the translational tracker's result from the last checked position or, where
// that tracker gives up near the border, the true position; every fourth start is pushed off by
// more than the allowed difference and every fourth by almost as much.
TEST(OpticalFlowAffineReference, ChecksAlongTracksMatchTheReference) {
  constexpr int kFrames = 5;
  const WarpSequence warp = turning_warp();
  const float push[4][2] = {{0.0f, 0.0f}, {0.9f, -0.6f}, {0.0f, 0.0f}, {-0.3f, 1.7f}};
  for_each_width([&] {
    for (int model : {1, 2, 3}) {
      SCOPED_TRACE("model " + std::to_string(model));
      PairTracking t(model, kFrames);
      struct Track {
        SharedPtr<FeaturePoint2D> point;
        float x, y;
      };
      std::vector<Track> tracks;
      for (float y = 6.5f; y < 240.0f; y += 11.25f)
        for (float x = 5.0f; x < 320.0f; x += 13.5f) tracks.push_back({t.Point(x, y), x, y});
      int statuses[8] = {};
      for (int k = 1; k < kFrames; ++k) {
        if (k > 1) t.Pair(k);
        const ref::Pictures P = ref::Pictures::Of(t.c);
        const OpticalFlow::Settings& s = t.c.GetActiveSettings();
        // Features without attribute skip the check: translational results only.
        t.tracker.ClearFeatureList();
        for (const Track& tr : tracks) t.tracker.GetFeatureList().emplace_back(tr.x, tr.y, 1.0f);
        t.tracker.TrackFeatureList();
        std::vector<Track> next;
        for (size_t n = 0; n < tracks.size(); ++n) {
          const OpticalFlow::Feature& f = t.tracker.GetFeatureList()[n];
          float x = f.m_x, y = f.m_y;
          if (f.m_status != 0.0f) {
            double tx, ty;
            warp.Map(k, tracks[n].point->GetX(), tracks[n].point->GetY(), &tx, &ty);
            x = static_cast<float>(tx);
            y = static_cast<float>(ty);
          }
          x += push[n % 4][0];
          y += push[n % 4][1];
          FeatureAttribute& ours = *tracks[n].point->GetAttribute();
          FeatureAttribute theirs(ours);
          float rx = x, ry = y;
          const int status = t.tracker.TrackFeatureAffine(ours, &x, &y, 0);
          const int expected = ref::Check(s, P, theirs, &rx, &ry);
          const std::string what = "frame " + std::to_string(k) + " track " + std::to_string(n);
          ASSERT_EQ(status, expected) << what;
          EXPECT_EQ(bits(x), bits(rx)) << what;
          EXPECT_EQ(bits(y), bits(ry)) << what;
          EXPECT_TRUE(SameBits(ours.m_mapping.m_affine, theirs.m_mapping.m_affine)) << what;
          EXPECT_EQ(bits(ours.m_mapping.m_residue), bits(theirs.m_mapping.m_residue)) << what;
          ++statuses[-status];
          if (status == OpticalFlow::eTracked) next.push_back({tracks[n].point, x, y});
        }
        tracks = std::move(next);
      }
      // Not an empty case: most checks pass, and border and pushed starts make some fail.
      EXPECT_GT(statuses[0], 600);
      EXPECT_GT(statuses[-OpticalFlow::eOutOfBounds], 10);
      EXPECT_GT(statuses[-OpticalFlow::eLargeDifference], 10);
    }
  });
}
