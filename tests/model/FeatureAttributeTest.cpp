#include "model/FeatureAttribute.h"

#include <gtest/gtest.h>

namespace {

FeatureAttribute::AffineMapping mapping(long frame, double x, double y) {
  FeatureAttribute::AffineMapping m;
  m.m_frame_index = frame;
  m.m_position.Set(x, y);
  return m;
}

TEST(FeatureAttribute, NewRecord) {
  const FeatureAttribute a;
  EXPECT_EQ(a.m_mapping.m_center.GetX(), -1.0);
  EXPECT_EQ(a.m_mapping.m_position.GetY(), -1.0);
  EXPECT_EQ(a.m_mapping.m_affine(0, 0), 1.0);
  EXPECT_EQ(a.m_mapping.m_affine(0, 1), 0.0);
  EXPECT_EQ(a.m_mapping.m_frame_index, -1);
  EXPECT_EQ(a.m_mapping.m_residue, 1e32f);
  EXPECT_EQ(a.m_reference_window.GetNx(), 0u);
  EXPECT_TRUE(a.m_mappings.empty());
  EXPECT_EQ(a.m_reference_frame, -1);
  EXPECT_EQ(a.m_quality, 0.0f);
  EXPECT_EQ(a.m_box.GetWidth(), 0u);
}

// Each row: the history, appended one entry at a time with UpdateQuality after each; the box and
// quality at the end.
struct QualityCase {
  std::vector<FeatureAttribute::AffineMapping> history;
  long x0, y0, x1, y1;
  float quality;
};

TEST(FeatureAttribute, QualityFromSpanAndSpread) {
  const QualityCase cases[] = {
      {{mapping(5, 10.7, 20.2)}, 10, 20, 10, 20, 0.0f},
      // 10 frames (0.5 of the time share) and a 10 x 20 box (0.5 of the area share).
      {{mapping(3, 0.5, 0.5), mapping(8, 10.9, 5), mapping(13, 3, 20.7)}, 0, 0, 10, 20, 0.5f},
      // Backwards in time counts the same; positions truncate toward zero.
      {{mapping(13, -0.9, 0), mapping(3, -10.2, 20.9)}, -10, 0, 0, 20, 0.5f},
      // Both shares clamp at 1.
      {{mapping(0, 0, 0), mapping(40, 100, 100)}, 0, 0, 100, 100, 1.0f},
      {{mapping(0, 0, 0), mapping(2, 0, 100)}, 0, 0, 0, 100, 0.05f},
  };
  for (const auto& c : cases) {
    FeatureAttribute a;
    for (const auto& m : c.history) {
      a.m_mappings.push_back(m);
      a.UpdateQuality();
    }
    EXPECT_EQ(a.m_box.GetX0(), c.x0) << c.history.size();
    EXPECT_EQ(a.m_box.GetY0(), c.y0) << c.history.size();
    EXPECT_EQ(a.m_box.GetX1(), c.x1) << c.history.size();
    EXPECT_EQ(a.m_box.GetY1(), c.y1) << c.history.size();
    EXPECT_FLOAT_EQ(a.m_quality, c.quality) << c.history.size();
  }
  FeatureAttribute empty;
  empty.m_quality = 0.7f;
  empty.UpdateQuality();
  EXPECT_EQ(empty.m_quality, 0.0f);
}

}  // namespace
