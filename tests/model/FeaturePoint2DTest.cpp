/*
 * Checks the image point: its start values, its covariance, and its links to a 3-D point and to
 * its neighbours in other frames. make_track joins one point per frame into a chain of
 * correspondences, and support masks and frame searches are then tested along that chain.
 * Neighbouring points share the link between them, so a change made through one is seen from the
 * other.
 */
#include "model/FeaturePoint2D.h"

#include <gtest/gtest.h>

#include <cmath>

#include "TrackingFixture.h"

namespace {

TEST(FeaturePoint2D, NewPoint) {
  const SharedPtr<FeatureImage> frame = make_frame(nullptr, 4);
  SharedPtr<FeaturePoint2D> p;
  p.AllocNew(frame.GetPtr(), 1.5f, 2.5f);
  EXPECT_EQ(p->GetX(), 1.5);
  EXPECT_EQ(p->GetY(), 2.5);
  EXPECT_EQ(p->GetFeatureImage(), frame.GetPtr());
  EXPECT_EQ(p->GetBitMask(), 0u);
  EXPECT_EQ(p->GetObjectType(), UIDBase::eFeaturePoint2D);
  EXPECT_FALSE(p->GetSelectionState());
  EXPECT_TRUE(p->GetAttribute().IsNull());
  EXPECT_TRUE(p->GetFeaturePoint3D().IsNull());
  EXPECT_TRUE(p->GetNextCorrespondence().IsNull());
  EXPECT_TRUE(p->GetPreviousCorrespondence().IsNull());
  // The covariance and its inverse start as the identity, while HasCoVariance still tells that
  // none has been set.
  EXPECT_EQ(p->GetCxx(), 1.0f);
  EXPECT_EQ(p->GetCxy(), 0.0f);
  EXPECT_EQ(p->GetCyy(), 1.0f);
  EXPECT_EQ(p->GetInvCxx(), 1.0f);
  EXPECT_EQ(p->GetInvCyy(), 1.0f);
  EXPECT_EQ(p->GetNextFCorrSupportMask(), 0u);
  EXPECT_EQ(p->GetFPoint3DIndex(), -1);
  EXPECT_EQ(p->GetNextFPoint2DIndex(), -1);
  EXPECT_EQ(p->GetIndex(), 0);
  EXPECT_FALSE(p->HasCoVariance());

  SharedPtr<FeaturePoint2D> q;
  q.AllocNew(frame.GetPtr(), short(3), short(-4));
  EXPECT_EQ(q->GetY(), -4.0);
  EXPECT_NE(q->GetUID(), p->GetUID());
}

struct CovarianceCase {
  float cxx, cxy, cyy;
  float inv_cxx, inv_cxy, inv_cyy;
};

TEST(FeaturePoint2D, CovarianceStoresItsInverse) {
  // For (a, b, c) the inverse is (c, -b, a) / (ac - b * b). With {2, 1, 2} the determinant is 3,
  // giving 2/3, -1/3, 2/3; with {1, 2, 1} it is -3, which flips the signs.
  const CovarianceCase cases[] = {
      {4, 0, 1, 0.25f, 0, 1},
      {1, 1, 1, 1, 0, 1},  // singular: identity
      {0, 0, 0, 1, 0, 1},
      {2, 1, 2, 2.0f / 3, -1.0f / 3, 2.0f / 3},
      {1, 2, 1, -1.0f / 3, 2.0f / 3, -1.0f / 3},  // a negative determinant is inverted too
  };
  for (const auto& c : cases) {
    FeaturePoint2D p(nullptr);
    p.SetCoVariance(c.cxx, c.cxy, c.cyy);
    // A singular covariance still counts as set, with the value 2 in the mask, and is stored as
    // given; just its inverse falls back to the identity.
    EXPECT_TRUE(p.HasCoVariance());
    EXPECT_EQ(p.GetBitMask(), 2u);
    EXPECT_EQ(p.GetCxx(), c.cxx);
    EXPECT_EQ(p.GetCyx(), c.cxy);
    EXPECT_EQ(p.GetCyy(), c.cyy);
    EXPECT_FLOAT_EQ(p.GetInvCxx(), c.inv_cxx) << c.cxx << " " << c.cxy << " " << c.cyy;
    EXPECT_FLOAT_EQ(p.GetInvCxy(), c.inv_cxy) << c.cxx << " " << c.cxy << " " << c.cyy;
    EXPECT_FLOAT_EQ(p.GetInvCyx(), c.inv_cxy);
    EXPECT_FLOAT_EQ(p.GetInvCyy(), c.inv_cyy) << c.cxx << " " << c.cxy << " " << c.cyy;
    const vm::Matrix2 inv = p.GetInvCoVarianceMatrix();
    EXPECT_EQ(inv(0, 1), inv(1, 0));
    EXPECT_EQ(inv(0, 0), p.GetInvCxx());
  }
}

TEST(FeaturePoint2D, CovarianceEllipseAxes) {
  FeaturePoint2D p(nullptr);
  p.SetCoVariance(4, 0, 1);
  // The columns are the eigenvectors, each scaled by the root of its eigenvalue, with the larger
  // one first in these cases. Absolute values are compared because the sign of an eigenvector is
  // free.
  vm::Matrix2 r = p.GetCoVarianceEigenSys();
  // Axes of one standard deviation: 2 along x, 1 along y.
  EXPECT_NEAR(std::hypot(r(0, 0), r(1, 0)), 2.0, 1e-12);
  EXPECT_NEAR(std::fabs(r(0, 0)), 2.0, 1e-12);
  EXPECT_NEAR(std::hypot(r(0, 1), r(1, 1)), 1.0, 1e-12);
  EXPECT_NEAR(std::fabs(r(1, 1)), 1.0, 1e-12);

  // Any covariance: R R^T gives it back; eigenvalues 4 and 1 along the diagonals.
  p.SetCoVariance(2.5f, 1.5f, 2.5f);
  // The eigenvalues are 2.5 + 1.5 = 4 and 2.5 - 1.5 = 1. The first column is (1.414, 1.414) up to
  // sign, of length 2, and R R^T gives 2 + 0.5 = 2.5 on the diagonal and 2 - 0.5 = 1.5 beside it.
  r = p.GetCoVarianceEigenSys();
  vm::Matrix2 c;
  c.MulABT(r, r);
  EXPECT_NEAR(c(0, 0), 2.5, 1e-6);
  EXPECT_NEAR(c(0, 1), 1.5, 1e-6);
  EXPECT_NEAR(c(1, 1), 2.5, 1e-6);
  EXPECT_NEAR(std::hypot(r(0, 0), r(1, 0)), 2.0, 1e-6);
  EXPECT_NEAR(std::fabs(r(0, 0)), std::fabs(r(1, 0)), 1e-6);
}

TEST(FeaturePoint2D, ThreeDPointIndicesKeepLargeValues) {
  // Reconstructions hold far more than 32767 points; a loaded point must find its own again.
  const long idents[] = {0, 32767, 32768, 40000, 65535, 65536, 2147483647};
  for (long ident : idents) {
    FeaturePoint2D p(nullptr);
    const SharedPtr<FeaturePoint3D> p3d = new_point3d();
    p3d->SetIdent(ident);
    // After linking, the index reads as the ident of the 3-D point.
    p.SetFeaturePoint3D(p3d);
    EXPECT_EQ(p.GetFPoint3DIndex(), ident);
    p.SetFeaturePoint3DIndex(static_cast<int>(ident));
    p.SetNextFeaturePoint2DIndex(static_cast<int>(ident));
    EXPECT_EQ(p.GetFPoint3DIndex(), ident);
    EXPECT_EQ(p.GetNextFPoint2DIndex(), ident);
  }
  FeaturePoint2D p(nullptr);
  p.SetFeaturePoint3DIndex(-1);
  EXPECT_EQ(p.GetFPoint3DIndex(), -1);
  p.SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());  // an empty point keeps the index
  EXPECT_EQ(p.GetFPoint3DIndex(), -1);
}

TEST(FeaturePoint2D, EstimatedThreeDPoint) {
  const struct {
    bool linked;
    unsigned int flags;
    bool estimated;
  } cases[] = {{false, 0, false},
               {true, 0, true},
               {true, 2, false},
               {true, 256, false},
               {true, 8 | 64, true}};
  for (const auto& c : cases) {
    FeaturePoint2D p(nullptr);
    if (c.linked) {
      p.SetFeaturePoint3D(new_point3d());
      // The flags are set after the link is made, so the answer has to come from the point's
      // present state. Either of the values 2 and 256 rules out an estimated point, while 8 and 64
      // do not matter.
      p.GetFeaturePoint3D()->SetBitMask(c.flags);
    }
    EXPECT_EQ(p.HasEstimatedFeaturePoint3D(), c.estimated) << c.linked << " flags " << c.flags;
  }
}

TEST(FeaturePoint2D, SupportThroughEitherLink) {
  const SharedPtr<FeatureImage> f0 = make_frame(nullptr, 0), f1 = make_frame(nullptr, 1),
                                f2 = make_frame(nullptr, 2);
  const auto track = make_track({f0, f1, f2});
  EXPECT_FALSE(new_point(f0)->IsSupported(0));  // no link at all
  EXPECT_FALSE(new_point(f0)->IsSupported(1));
  // Setting support 0 empties the mask. Asking for 0 later means a link with an empty mask, not
  // just any link, so track[0] is refused: its one link still holds bits.
  track[1]->GetNextCorrespondence()->SetSupport(0, true);
  track[1]->GetPreviousCorrespondence()->SetSupport(FCORR_SUPPORT_ROTATION, true);
  EXPECT_TRUE(track[1]->IsSupported(0));   // the next link's mask is empty
  EXPECT_TRUE(track[1]->IsSupported(32));  // the previous link has bit 32
  EXPECT_TRUE(track[1]->IsSupported(1));
  EXPECT_FALSE(track[1]->IsSupported(64));
  EXPECT_TRUE(track[2]->IsSupported(0));
  EXPECT_FALSE(track[2]->IsSupported(1));
  EXPECT_FALSE(track[0]->IsSupported(0));
  f0->ClearAllAutoAndManualFeaturePoints();
  f1->ClearAllAutoAndManualFeaturePoints();
}

TEST(FeaturePoint2D, CorrespondingPointAlongTheTrack) {
  std::vector<SharedPtr<FeatureImage>> frames;
  for (long i = 10; i <= 14; ++i) frames.push_back(make_frame(nullptr, i));
  const auto track = make_track(frames);
  const SharedPtr<FeaturePoint2D>& middle = track[2];
  const struct {
    unsigned long frame;
    int expected;  // index into the track, -1 for none
  } cases[] = {{10, 0}, {11, 1}, {13, 3}, {14, 4}, {12, -1}, {15, -1}, {9, -1}, {1000, -1}};
  for (const auto& c : cases) {
    // The search starts at frame 12 and follows the chain both ways. The point's own frame gives
    // nothing, and neither does a frame beyond either end.
    const SharedPtr<FeaturePoint2D> q = FeaturePoint2D::GetCorrespondingFPoint2D(middle, c.frame);
    EXPECT_EQ(q.GetPtr(), c.expected < 0 ? nullptr : track[c.expected].GetPtr())
        << "frame " << c.frame;
  }
  EXPECT_EQ(FeaturePoint2D::GetCorrespondingFPoint2D(track[4], 10).GetPtr(), track[0].GetPtr());
  EXPECT_TRUE(FeaturePoint2D::GetCorrespondingFPoint2D(SharedPtr<FeaturePoint2D>(), 10).IsNull());
  SharedPtr<FeaturePoint2D> orphan;
  orphan.AllocNew(nullptr, 0.0, 0.0);
  EXPECT_TRUE(FeaturePoint2D::GetCorrespondingFPoint2D(orphan, 10).IsNull());
  for (const auto& f : frames) f->ClearAllAutoAndManualFeaturePoints();
}

TEST(FeaturePoint2D, CopyHasANewIdentityAndTheSameState) {
  const SharedPtr<FeatureImage> frame = make_frame(nullptr, 3);
  FeaturePoint2D p(frame.GetPtr(), 7, 8);
  p.SetManual(true);
  p.SetSelectionState(true);
  p.SetCoVariance(4, 0, 1);
  p.SetFeaturePoint3D(new_point3d());
  p.SetIndex(12);
  SharedPtr<FeatureCorrespondence> c;
  c.AllocNew();
  p.SetNextCorrespondence(c);

  // The copy shares the correspondence and the 3-D point with its source and takes the inverse 1 /
  // 4 along, but gets a UID of its own.
  const FeaturePoint2D copy(p);
  EXPECT_NE(copy.GetUID(), p.GetUID());
  EXPECT_EQ(copy.GetObjectType(), UIDBase::eFeaturePoint2D);
  EXPECT_TRUE(copy.GetSelectionState());
  EXPECT_EQ(copy.GetBitMask(), p.GetBitMask());
  EXPECT_EQ(copy.GetX(), 7.0);
  EXPECT_EQ(copy.GetFeatureImage(), frame.GetPtr());
  EXPECT_EQ(copy.GetNextCorrespondence().GetPtr(), c.GetPtr());
  EXPECT_EQ(copy.GetFeaturePoint3D().GetPtr(), p.GetFeaturePoint3D().GetPtr());
  EXPECT_EQ(copy.GetInvCxx(), 0.25f);
  EXPECT_EQ(copy.GetIndex(), 12);

  FeaturePoint2D target(nullptr);
  const unsigned int uid = target.GetUID();
  // Unlike construction of a copy, assignment makes no new UID: the target keeps the one it had.
  target = p;
  EXPECT_EQ(target.GetUID(), uid);
  EXPECT_TRUE(target.IsManual());
}

}  // namespace
