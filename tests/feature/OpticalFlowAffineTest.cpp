#include <gtest/gtest.h>

#include <cmath>

#include "feature/OpticalFlowWarpFixture.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

// Pyramids of frames 0 and 1 of the rotating, scaling warp, a tracker on them, and templates cut
// in frame 0.
struct AffineFixture : WarpTracking {
  explicit AffineFixture(OpticalFlow::Settings s, WarpSequence w = WarpSequence())
      : WarpTracking(s, w, 3), warp(w) {}
  static OpticalFlow::Settings Model(int model) {
    OpticalFlow::Settings s;
    s.m_consistency_check = model;
    return s;
  }
  // A frame-0 point at (x, y) with a fresh template.
  SharedPtr<FeaturePoint2D> Point(float x, float y, int frame = 0) {
    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(frames.frames[frame].GetPtr(), static_cast<double>(x), static_cast<double>(y));
    c.AddAffineFeatureAttribute(p.GetPtr());
    return p;
  }
  // Runs the check on the point from its true frame-1 position moved by (ox, oy).
  int Check(const SharedPtr<FeaturePoint2D>& p, float* x, float* y, float ox = 0, float oy = 0) {
    double tx, ty;
    warp.Map(1, p->GetX(), p->GetY(), &tx, &ty);
    *x = static_cast<float>(tx) + ox;
    *y = static_cast<float>(ty) + oy;
    return tracker.TrackFeatureAffine(*p->GetAttribute(), x, y, 0);
  }

  WarpSequence warp;
};

bool is_identity(const vm::Matrix2& A) {
  return A(0, 0) == 1.0 && A(0, 1) == 0.0 && A(1, 0) == 0.0 && A(1, 1) == 1.0;
}

}  // namespace

TEST(OpticalFlowAffine, TemplateIsCutAroundTheTruncatedPixel) {
  AffineFixture t(AffineFixture::Model(2));
  const auto p = t.Point(100.7f, 80.2f);
  const FeatureAttribute& a = *p->GetAttribute();
  ASSERT_EQ(a.m_reference_window.GetNx(), 17u);
  ASSERT_EQ(a.m_reference_window.GetNy(), 17u);
  ASSERT_EQ(a.m_reference_window.GetNoOfBands(), 3u);
  EXPECT_EQ(a.m_reference_frame, 0);
  EXPECT_EQ(a.m_mapping.m_center[0], 9.0);
  EXPECT_EQ(a.m_mapping.m_center[1], 9.0);
  EXPECT_TRUE(is_identity(a.m_mapping.m_affine));
  const Array<float, 1u>* level0 = t.c.GetImagePyramid(0)->GetCPicture(0);
  const ArrayMap<float> m = level0->GetMap(0);
  for (int i = -8; i <= 8; i += 8)
    for (int j = -8; j <= 8; j += 8)
      EXPECT_EQ(*a.m_reference_window.GetElementPtr(8 + j, 8 + i, 0),
                m.GetData()[(80 + i) * m.GetStride() + 100 + j]);
}

// An even window size has no centre pixel: the template takes the next odd side, so that it holds
// every offset the check reads (an even side was written and read one row and column past).
TEST(OpticalFlowAffine, EvenWindowSizeGivesTheNextOddTemplate) {
  OpticalFlow::Settings s = AffineFixture::Model(3);
  s.m_affine_window_size = 16;
  AffineFixture t(s);
  const auto p = t.Point(100.0f, 80.0f);
  const FeatureAttribute& a = *p->GetAttribute();
  EXPECT_EQ(a.m_reference_window.GetNx(), 19u);
  EXPECT_EQ(a.m_reference_window.GetNy(), 19u);
  EXPECT_EQ(a.m_mapping.m_center[0], 10.0);
  float x, y;
  EXPECT_EQ(t.Check(p, &x, &y, 0.3f, -0.2f), 0);
  double tx, ty;
  t.warp.Map(1, 100.0, 80.0, &tx, &ty);
  EXPECT_NEAR(x, tx, 0.05);
  EXPECT_NEAR(y, ty, 0.05);
}

// From the translational result the deforming models refine the point onto the truth.
TEST(OpticalFlowAffine, RefinesTheTranslationalResultOntoTheWarp) {
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    AffineFixture t(AffineFixture::Model(model));
    for (const auto& q : {std::pair{100.0f, 80.0f}, std::pair{220.0f, 150.0f}}) {
      const auto p = t.Point(q.first, q.second);
      float x, y;
      ASSERT_EQ(t.Check(p, &x, &y, 0.3f, -0.2f), 0);
      double tx, ty;
      t.warp.Map(1, q.first, q.second, &tx, &ty);
      // The similarity step is halved, so it stops up to about twice the minimum displacement
      // short; the undeformed template keeps the bias of the rotation.
      const double tol = model == 1 ? 0.1 : 0.05;
      EXPECT_NEAR(x, tx, tol);
      EXPECT_NEAR(y, ty, tol);
      EXPECT_LE(p->GetAttribute()->m_mapping.m_residue, 10.0f);
      if (model >= 2) {
        EXPECT_FALSE(is_identity(p->GetAttribute()->m_mapping.m_affine));
      }
    }
  }
}

// Less than half a template from the border: -4 at once, without touching the deformation.
TEST(OpticalFlowAffine, NearTheBorderFailsOutOfBoundsAtOnce) {
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    AffineFixture t(AffineFixture::Model(model));
    const auto p = t.Point(6.0f, 120.0f);  // template read clamped at the edge
    float x, y;
    EXPECT_EQ(t.Check(p, &x, &y), OpticalFlow::eOutOfBounds);
    EXPECT_TRUE(is_identity(p->GetAttribute()->m_mapping.m_affine));
  }
}

// A deformation that carries a corner outside fails with -4 even though the unwarped square and
// the iteration limit would allow the check.
TEST(OpticalFlowAffine, WarpedCornersOutsideFailAtOnce) {
  for (int model : {2, 3}) {
    SCOPED_TRACE(model);
    AffineFixture t(AffineFixture::Model(model));
    const auto p = t.Point(20.0f, 120.0f);
    p->GetAttribute()->m_mapping.m_affine = vm::Matrix2(3.0, 0.0, 0.0, 1.0);
    float x, y;
    EXPECT_EQ(t.Check(p, &x, &y), OpticalFlow::eOutOfBounds);
    const vm::Matrix2& A = p->GetAttribute()->m_mapping.m_affine;
    EXPECT_EQ(A(0, 0), 3.0);
    EXPECT_EQ(A(1, 1), 1.0);
  }
}

// The template finds its true place, but that is farther than allowed from the start: -7.
TEST(OpticalFlowAffine, LargeDifferenceFailsEvenWhenConverged) {
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    OpticalFlow::Settings s = AffineFixture::Model(model);
    s.m_affine_max_difference = 0.5f;
    AffineFixture t(s);
    const auto p = t.Point(100.0f, 80.0f);
    float x, y;
    EXPECT_EQ(t.Check(p, &x, &y, 0.8f, 0.0f), OpticalFlow::eLargeDifference);
    double tx, ty;
    t.warp.Map(1, 100.0, 80.0, &tx, &ty);
    EXPECT_NEAR(x, tx, 0.1);  // it did converge
  }
}

// A residue exactly at the limit passes; just below it fails with -5.
TEST(OpticalFlowAffine, ResidueAtTheLimitPasses) {
  float r;
  {
    AffineFixture t(AffineFixture::Model(2));
    const auto p = t.Point(100.0f, 80.0f);
    float x, y;
    ASSERT_EQ(t.Check(p, &x, &y, 0.3f, 0.3f), 0);
    r = p->GetAttribute()->m_mapping.m_residue;
    ASSERT_GT(r, 0.0f);
  }
  for (const float limit : {r, std::nextafter(r, 0.0f)}) {
    OpticalFlow::Settings s = AffineFixture::Model(2);
    s.m_affine_max_residue = limit;
    AffineFixture t(s);
    const auto p = t.Point(100.0f, 80.0f);
    float x, y;
    EXPECT_EQ(t.Check(p, &x, &y, 0.3f, 0.3f), limit == r ? 0 : OpticalFlow::eLargeResidue);
    EXPECT_EQ(p->GetAttribute()->m_mapping.m_residue, r);
  }
}

TEST(OpticalFlowAffine, NoIterationsFailEveryPoint) {
  for (int model : {1, 2, 3}) {
    SCOPED_TRACE(model);
    OpticalFlow::Settings s = AffineFixture::Model(model);
    s.m_affine_max_iterations = 0;
    AffineFixture t(s);
    float x, y;
    EXPECT_EQ(t.Check(t.Point(100.0f, 80.0f), &x, &y), OpticalFlow::eMaxIterations);
    EXPECT_EQ(t.Check(t.Point(3.0f, 80.0f), &x, &y), OpticalFlow::eMaxIterations);
  }
}

// The reference position needs the template plus two pixels: 19 with the default size.
TEST(OpticalFlowAffine, PictureBelowTheTemplateFailsEveryCheck) {
  for (unsigned size : {18u, 19u}) {
    WarpSequence w;
    w.width = w.height = size;
    w.angle = w.scale = 0.0;
    w.tx = w.ty = 0.0;
    AffineFixture t(AffineFixture::Model(1), w);
    const auto p = t.Point(9.0f, 9.0f);
    float x = 9.0f, y = 9.0f;
    const int status = t.tracker.TrackFeatureAffine(*p->GetAttribute(), &x, &y, 0);
    if (size == 18u)
      EXPECT_EQ(status, OpticalFlow::eOutOfBounds);
    else
      EXPECT_NE(status, OpticalFlow::eOutOfBounds);
  }
}

// A point of a frame neither slot holds gets no template and a warning; the process goes on.
TEST(OpticalFlowAffine, StaleSlotWarnsAndSkipsTheAttribute) {
  AffineFixture t(AffineFixture::Model(2));
  LogCapture log;
  const auto p = t.Point(100.0f, 80.0f, 2);
  EXPECT_TRUE(p->GetAttribute().IsNull());
  EXPECT_TRUE(log.Has("Warning: could not get corresponding pyramid, index missmatch"));
}

// The pass gives every handed-out point a template and the tracker keeps it along the track.
TEST(OpticalFlowAffine, PassSharesTheTemplateAlongTheTrack) {
  WarpSequence w;
  FrameFixture fixture(w.Frames(3));
  OpticalFlow c;
  OpticalFlow::Settings s = c.GetSettings();
  s.m_consistency_check = 2;
  c.SetSettings(s);
  c.Reset();
  for (size_t k = 0; k + 1 < fixture.frames.size(); ++k) {
    c.SetFeatureImages(*fixture.frames[k], *fixture.frames[k + 1]);
    c.Compute();
  }
  size_t chained = 0;
  for (const auto& p0 : fixture.frames[0]->GetFPointList()) {
    ASSERT_FALSE(p0->GetAttribute().IsNull());
    EXPECT_EQ(p0->GetAttribute()->m_reference_frame, 0);
    if (p0->GetNextCorrespondence().IsNull()) continue;
    const auto p1 = p0->GetNextCorrespondence()->GetSecondFPoint();
    EXPECT_EQ(p1->GetAttribute().GetPtr(), p0->GetAttribute().GetPtr());
    if (p1->GetNextCorrespondence().IsNull()) continue;
    const auto p2 = p1->GetNextCorrespondence()->GetSecondFPoint();
    EXPECT_EQ(p2->GetAttribute().GetPtr(), p0->GetAttribute().GetPtr());
    const FeatureAttribute& a = *p0->GetAttribute();
    ASSERT_EQ(a.m_mappings.size(), 2u);
    EXPECT_EQ(a.m_mappings[0].m_frame_index, 1);
    EXPECT_EQ(a.m_mappings[1].m_frame_index, 2);
    EXPECT_NEAR(a.m_mappings[1].m_position[0], p2->GetX(), 1e-4);
    EXPECT_NEAR(a.m_mappings[1].m_position[1], p2->GetY(), 1e-4);
    ++chained;
  }
  EXPECT_GT(chained, fixture.frames[0]->GetFPointList().size() * 9 / 10);
}

// In the tracker: a failed check drops the point with its reason; a passed one records the
// refined position and, unless the translational result is to be kept, reports it.
TEST(OpticalFlowAffine, TrackerAppliesTheCheckResult) {
  for (bool use_affine : {true, false}) {
    OpticalFlow::Settings s = AffineFixture::Model(2);
    s.m_use_affine_position = use_affine;
    AffineFixture t(s);
    const auto good = t.Point(100.0f, 80.0f);
    const auto bad = t.Point(220.0f, 150.0f);
    bad->GetAttribute()->m_mapping.m_affine = vm::Matrix2(1.0, 0.0, 0.0, -1.0);  // a mirror
    t.tracker.ClearFeatureList();
    for (const auto& p : {good, bad}) {
      auto& f = t.tracker.GetFeatureList().emplace_back(static_cast<float>(p->GetX()),
                                                        static_cast<float>(p->GetY()), 1.0f);
      f.m_attribute = p->GetAttribute().GetPtr();
    }
    LogCapture log;
    EXPECT_EQ(t.tracker.TrackFeatureList(), 1u);
    const auto& f = t.tracker.GetFeatureList();
    EXPECT_EQ(f[0].m_status, 0.0f);
    const vm::Vector2& pos = good->GetAttribute()->m_mapping.m_position;
    EXPECT_EQ(f[0].m_x == static_cast<float>(pos[0]), use_affine);
    double tx, ty;
    t.warp.Map(1, 100.0, 80.0, &tx, &ty);
    EXPECT_NEAR(pos[0], tx, 0.05);
    EXPECT_NEAR(pos[1], ty, 0.05);
    EXPECT_LT(f[1].m_status, 0.0f);
    EXPECT_EQ(f[1].m_x, -1.0f);
    EXPECT_EQ(f[1].m_attribute, nullptr);
    bool logged = false;
    for (const auto& l : log.lines)
      logged |=
          l.find("TrackFeatureList: consistency check failed, reason: \"") != std::string::npos;
    EXPECT_TRUE(logged);
  }
}
