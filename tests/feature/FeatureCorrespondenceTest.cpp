/*
 * Checks the correspondence between two feature points: its default state, its shared ownership of
 * the points and its support mask. Creating a correspondence only takes references to its points;
 * their own previous and next links are set separately. The support bits are checked with a table
 * of single calls.
 */
#include "feature/FeatureCorrespondence.h"

#include <gtest/gtest.h>

#include "model/TrackingFixture.h"

namespace {

TEST(FeatureCorrespondence, NewCorrespondenceIsTrustedAndUnmatched) {
  const FeatureCorrespondence empty;
  EXPECT_TRUE(empty.GetFirstFPoint().IsNull());
  EXPECT_TRUE(empty.GetSecondFPoint().IsNull());
  EXPECT_EQ(empty.GetMatch(), 0.0f);
  EXPECT_EQ(empty.GetSupportMask(), 1u);
  EXPECT_TRUE(empty.GetSupport(FCORR_SUPPORT_TRUE));
  // A query of 0 asks whether the mask is empty, and a new correspondence already has bit 1 set.
  EXPECT_FALSE(empty.GetSupport(0));
}

TEST(FeatureCorrespondence, SharesItsPointsWithoutLinkingThem) {
  const SharedPtr<FeatureImage> f0 = make_frame(nullptr, 0), f1 = make_frame(nullptr, 1);
  const SharedPtr<FeaturePoint2D> a = new_point(f0), b = new_point(f1), c = new_point(f1);
  const SharedPtr<FeatureCorrespondence> existing = link(a, b);
  {
    const FeatureCorrespondence corr(a, c);
    EXPECT_EQ(corr.GetFirstFPoint().GetPtr(), a.GetPtr());
    EXPECT_EQ(corr.GetSecondFPoint().GetPtr(), c.GetPtr());
    EXPECT_EQ(corr.GetFPoint(true).GetPtr(), a.GetPtr());
    EXPECT_EQ(corr.GetFPoint(false).GetPtr(), c.GetPtr());
    EXPECT_EQ(corr.GetSupportMask(), 1u);
    // One reference is the local variable `c`, the other is held by `corr`; it is released at the
    // end of the block.
    EXPECT_EQ(ref_count(c.GetPtr()), 2);
    // Neither point's links change.
    EXPECT_EQ(a->GetNextCorrespondence().GetPtr(), existing.GetPtr());
    EXPECT_TRUE(a->GetPreviousCorrespondence().IsNull());
    EXPECT_TRUE(c->GetPreviousCorrespondence().IsNull());
    EXPECT_TRUE(c->GetNextCorrespondence().IsNull());
  }
  EXPECT_EQ(ref_count(c.GetPtr()), 1);

  FeatureCorrespondence corr;
  // The points go in against frame order, which the setters accept.
  corr.SetFirstFPoint(b);
  corr.SetSecondFPoint(a);
  corr.SetMatch(0.75f);
  EXPECT_EQ(corr.GetFirstFPoint().GetPtr(), b.GetPtr());
  EXPECT_EQ(corr.GetSecondFPoint().GetPtr(), a.GetPtr());
  EXPECT_EQ(corr.GetMatch(), 0.75f);
  // Unlink the fixture's pair so that its cycle is freed.
  a->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());
  b->SetPreviousCorrespondence(SharedPtr<FeatureCorrespondence>());
}

// Each row: the mask to start from, one SetSupport call, the mask after it and a GetSupport query.
struct SupportCase {
  unsigned int start;
  unsigned int bits;
  bool on;
  unsigned int mask;
  unsigned int query;
  bool answer;
};

// Turning bits on merges them into the mask, turning them off removes just those: 97 without 96
// leaves 1. A query succeeds if it shares a bit with the mask, so 97 = 64 + 32 + 1 matches 32 but
// 65 = 64 + 1 does not.
TEST(FeatureCorrespondence, SupportBits) {
  const SupportCase cases[] = {
      {1, 0, true, 0, 0, true},  // bits 0 clears the whole mask, whatever `on` says
      {1, 0, true, 0, 1, false},     {65, 0, false, 0, 0, true},
      {1, 64, true, 65, 64, true},   {65, 1, false, 64, 1, false},
      {65, 1, false, 64, 0, false},  {0, 32, true, 32, 97, true},  // any of the bits counts
      {32, 32, true, 32, 65, false}, {97, 96, false, 1, 96, false},
      {1, 96, true, 97, 97, true},
  };
  for (const auto& c : cases) {
    FeatureCorrespondence corr;
    // A new correspondence starts with mask 1, which has to be cleared first; otherwise a start
    // value of 32 would become 33.
    corr.SetSupport(0, true);
    if (c.start != 0) corr.SetSupport(c.start, true);
    ASSERT_EQ(corr.GetSupportMask(), c.start);
    corr.SetSupport(c.bits, c.on);
    EXPECT_EQ(corr.GetSupportMask(), c.mask) << c.start << " set " << c.bits << " " << c.on;
    EXPECT_EQ(corr.GetSupport(c.query), c.answer) << "mask " << c.mask << " query " << c.query;
  }
}

}  // namespace
