#include "feature/GuidedMatching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "feature/CorrElFromCorrespondenceSimple.h"
#include "feature/GuidedMatchingFMatrix.h"
#include "feature/GuidedMatchingHMatrix.h"
#include "model/FeatureImage.h"
#include "model/LogCapture.h"
#include "robust/ParameterSetFMatrix.h"
#include "robust/ParameterSetHMatrix.h"
#include "robust/TwoViewScene.h"

namespace {

// The base takes nothing and estimates nothing: every operation warns once.
TEST(GuidedMatching, BaseOnlyWarns) {
  LogCapture log;
  GuidedMatching matcher;
  EXPECT_TRUE(matcher.GetHypothesis().IsNull());
  SharedPtr<FeatureImage> frame;
  frame.AllocNew(nullptr);
  // Interleaved: the log folds repeats of one line.
  matcher.SetCorrespondences(FeatureCorrespondenceIterator(*frame, 1, true));
  EXPECT_FALSE(matcher.ReEstimate());
  matcher.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>());
  EXPECT_FALSE(
      matcher.IntoSearchRegion(SharedPtr<FeaturePoint2D>(), SharedPtr<FeaturePoint2D>(), 1.0));
  // The prefix of the last two texts runs into their first word, so the log drops both.
  const std::vector<std::string> expected{
      "Warning: parameter: FeatureCorrespondenceIterator, does nothing, method has to be "
      "reimplemented in the derived class !",
      "Warning: nothing, method has to be reimplemented in the derived class !",
      "Warning: parameter: t_ListFCorr, does nothing, method has to be reimplemented in the "
      "derived class !",
      "Warning: nothing, method has to be reimplemented in the derived class !",
  };
  EXPECT_EQ(log.lines, expected);
  EXPECT_TRUE(matcher.GetHypothesis().IsNull());
}

using two_view::Scene;

std::vector<SharedPtr<FeatureCorrespondence>> links_of(const Scene& s, size_t n) {
  return std::vector<SharedPtr<FeatureCorrespondence>>(s.correspondences.begin(),
                                                       s.correspondences.begin() + n);
}

FeatureCorrespondenceIterator forward(const Scene& s) {
  return FeatureCorrespondenceIterator(*s.frame0, 1, false);
}

// n links between points at the principal point of both frames: every element is (0, 0, 0, 0),
// for which neither fit has a solution.
Scene degenerate_scene(int n) {
  Scene s = two_view::make_scene(0, 0.0, 0.0, false);
  double x, y;
  s.camera0.ics2pcs(s.camera0.CenterPointX(), s.camera0.CenterPointY(), x, y);
  for (int i = 0; i < n; ++i)
    s.correspondences.push_back(link(add_point(s.frame0, x, y), add_point(s.frame1, x, y)));
  return s;
}

// The square distance the matcher's hypothesis gives the pair, mapped as the matcher maps it.
double square_distance(const GuidedMatching& m, const PerspectiveCamera& camera,
                       const SharedPtr<FeaturePoint2D>& a, const SharedPtr<FeaturePoint2D>& b) {
  SharedPtr<FeatureCorrespondence> c;
  c.AllocNew(a, b);
  CorrElement e;
  EXPECT_TRUE(CorrElFromCorrespondenceSimple(camera).MapCorrespondence(c, &e));
  return m.GetHypothesis()->SquareDistance(e);
}

// Without elements the fit fails, and the matcher then has no hypothesis to judge a pair by.
TEST(GuidedMatching, IntoSearchRegionWithoutHypothesisWarns) {
  GuidedMatchingFMatrix f;
  GuidedMatchingHMatrix h;
  const Scene s = two_view::make_scene(8, 0.0, 0.0, false);
  for (GuidedMatching* m : {static_cast<GuidedMatching*>(&f), static_cast<GuidedMatching*>(&h)}) {
    LogCapture log;
    EXPECT_FALSE(m->ReEstimate());
    EXPECT_FALSE(m->IntoSearchRegion(s.correspondences[0]->GetFirstFPoint(),
                                     s.correspondences[0]->GetSecondFPoint(), 1e9));
    EXPECT_EQ(log.lines.back(), "Warning:  parameter set not set !");
  }
}

TEST(GuidedMatching, FMatrixNeedsEightElements) {
  GuidedMatchingFMatrix m;
  const Scene seven = two_view::make_scene(7, 0.0, 0.0, false);
  m.SetCurrentCamera(seven.camera0);
  m.SetCorrespondences(forward(seven));
  {
    LogCapture log;
    EXPECT_FALSE(m.ReEstimate());
    const std::vector<std::string> expected{
        "Info:  m_vecCorr.size = 7", "Warning: correspondence size less than 8",
        "Warning:               missing call of GuidedMatchingFMatrix::SetCorrespondences"};
    for (const std::string& line : expected) EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_TRUE(m.GetHypothesis().IsNull());
  }
  const Scene eight = two_view::make_scene(8, 0.0, 0.0, false);
  m.SetCorrespondences(forward(eight));
  ASSERT_EQ(m.GetCorrespondenceElements().size(), 8u);
  ASSERT_TRUE(m.ReEstimate());
  const auto* hypothesis = dynamic_cast<const ParameterSetFMatrix*>(m.GetHypothesis().GetPtr());
  ASSERT_NE(hypothesis, nullptr);
  EXPECT_NEAR(two_view::matrix_cosine(hypothesis->GetFMatrix(), eight.F), 1.0, 1e-9);
  // A true pair lies on its epipolar lines; a point moved 5 pixels across them does not.
  const SharedPtr<FeaturePoint2D> a = eight.correspondences[0]->GetFirstFPoint();
  const SharedPtr<FeaturePoint2D> b = eight.correspondences[0]->GetSecondFPoint();
  EXPECT_TRUE(m.IntoSearchRegion(a, b, 0.01));
  const SharedPtr<FeaturePoint2D> off = new_point(eight.frame1, (*b)[0], (*b)[1] + 5.0);
  const double d = std::sqrt(square_distance(m, eight.camera0, a, off));
  EXPECT_GT(d, 1.0);  // in pixels: the hypothesis uses the current camera's scales
  EXPECT_LT(d, 5.0);
  EXPECT_FALSE(m.IntoSearchRegion(a, off, 1.0));
}

TEST(GuidedMatching, HMatrixNeedsFourElementsAndReproducesThem) {
  GuidedMatchingHMatrix m;
  const Scene s = two_view::make_scene(4, 0.0, 0.0, true);
  m.SetCurrentCamera(s.camera0);
  m.SetCorrespondences(links_of(s, 3));
  {
    LogCapture log;
    EXPECT_FALSE(m.ReEstimate());
    const std::vector<std::string> expected{
        "Warning: correspondence size less than 4",
        "Warning:               missing call of GuidedMatchingHMatrix::SetCorrespondences !"};
    for (const std::string& line : expected) EXPECT_TRUE(log.Has(line)) << line;
    EXPECT_TRUE(m.GetHypothesis().IsNull());
  }
  m.SetCorrespondences(s.correspondences);
  ASSERT_TRUE(m.ReEstimate());
  const auto* hypothesis = dynamic_cast<const ParameterSetHMatrix*>(m.GetHypothesis().GetPtr());
  ASSERT_NE(hypothesis, nullptr);
  EXPECT_TRUE(hypothesis->IsInverseValid());
  const vm::Matrix3& H = hypothesis->GetHMatrix().GetMatrix();
  EXPECT_EQ(H(2, 2), 1.0);
  EXPECT_NEAR(two_view::matrix_cosine(H, s.H), 1.0, 1e-10);
  for (const CorrElement& e : m.GetCorrespondenceElements()) {
    const double w = H(2, 0) * e.x1 + H(2, 1) * e.y1 + H(2, 2);
    EXPECT_NEAR((H(0, 0) * e.x1 + H(0, 1) * e.y1 + H(0, 2)) / w, e.x2, 1e-9);
    EXPECT_NEAR((H(1, 0) * e.x1 + H(1, 1) * e.y1 + H(1, 2)) / w, e.y2, 1e-9);
  }
  for (const auto& c : s.correspondences)
    EXPECT_TRUE(m.IntoSearchRegion(c->GetFirstFPoint(), c->GetSecondFPoint(), 1e-3));
}

// The search region is open: a candidate exactly at the radius is outside, one a hair inside is in.
TEST(GuidedMatching, CandidateAtTheRadiusIsRejected) {
  GuidedMatchingFMatrix f;
  GuidedMatchingHMatrix h;
  const Scene moving = two_view::make_scene(12, 0.0, 0.0, false);
  const Scene rotating = two_view::make_scene(12, 0.0, 0.0, true);
  const std::pair<GuidedMatching*, const Scene*> cases[] = {{&f, &moving}, {&h, &rotating}};
  for (const auto& [m, s] : cases) {
    m->SetCurrentCamera(s->camera0);
    m->SetCorrespondences(forward(*s));
    ASSERT_TRUE(m->ReEstimate());
    const SharedPtr<FeaturePoint2D> a = s->correspondences[3]->GetFirstFPoint();
    const SharedPtr<FeaturePoint2D> b = s->correspondences[3]->GetSecondFPoint();
    // A candidate and a radius whose square is its distance exactly (not every double has an
    // exact root: try a few offsets).
    SharedPtr<FeaturePoint2D> off;
    double r = 0.0;
    for (int k = 0; k < 40 && (off.IsNull() || r * r != square_distance(*m, s->camera0, a, off));
         ++k) {
      off = new_point(s->frame1, (*b)[0] + 2.0 + 0.01 * k, (*b)[1] + 1.5);
      const double d = square_distance(*m, s->camera0, a, off);
      r = std::sqrt(d);
      for (int i = 0; i < 4 && r * r != d; ++i) r = std::nextafter(r, r * r < d ? HUGE_VAL : 0.0);
    }
    ASSERT_EQ(r * r, square_distance(*m, s->camera0, a, off));
    EXPECT_GT(r, 0.1);  // pixels, off the relation
    EXPECT_FALSE(m->IntoSearchRegion(a, off, r));
    EXPECT_TRUE(m->IntoSearchRegion(a, off, std::nextafter(r, HUGE_VAL) * (1 + 1e-15)));
  }
}

TEST(GuidedMatching, FMatrixTakesNoVector) {
  GuidedMatchingFMatrix m;
  const Scene s = two_view::make_scene(9, 0.0, 0.0, false);
  m.SetCurrentCamera(s.camera0);
  m.SetCorrespondences(forward(s));
  const std::vector<CorrElement> before = m.GetCorrespondenceElements();
  LogCapture log;
  m.SetCorrespondences(links_of(s, 8));
  EXPECT_EQ(log.lines.back(),
            std::string{"Warning: parameter: t_ListFCorr, does nothing, method has to be "
                        "reimplemented in the derived class !"});
  ASSERT_EQ(m.GetCorrespondenceElements().size(), before.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_EQ(m.GetCorrespondenceElements()[i].x1, before[i].x1);
    EXPECT_EQ(m.GetCorrespondenceElements()[i].corr.GetPtr(), before[i].corr.GetPtr());
  }
}

// The fundamental-matrix matcher rewinds the iterator; the homography matcher starts where it is.
TEST(GuidedMatching, AdvancedIterator) {
  const Scene s = two_view::make_scene(10, 0.0, 0.0, false);
  FeatureCorrespondenceIterator it = forward(s);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(it.Next().IsNull());
  GuidedMatchingFMatrix f;
  GuidedMatchingHMatrix h;
  f.SetCorrespondences(it);
  h.SetCorrespondences(it);
  ASSERT_EQ(f.GetCorrespondenceElements().size(), 10u);
  ASSERT_EQ(h.GetCorrespondenceElements().size(), 7u);
  EXPECT_EQ(f.GetCorrespondenceElements()[0].corr.GetPtr(), s.correspondences[0].GetPtr());
  EXPECT_EQ(h.GetCorrespondenceElements()[0].corr.GetPtr(), s.correspondences[3].GetPtr());
}

// A fit without a solution fails and leaves the previous hypothesis in use, instead of reporting
// success with an unfitted (F) or unsolved (H) matrix.
TEST(GuidedMatching, DegenerateFitKeepsThePreviousHypothesis) {
  GuidedMatchingFMatrix f;
  GuidedMatchingHMatrix h;
  const Scene moving = two_view::make_scene(8, 0.0, 0.0, false);
  const Scene rotating = two_view::make_scene(8, 0.0, 0.0, true);
  const Scene flat = degenerate_scene(8);
  const std::pair<GuidedMatching*, const Scene*> cases[] = {{&f, &moving}, {&h, &rotating}};
  for (const auto& [m, s] : cases) {
    m->SetCurrentCamera(s->camera0);
    m->SetCorrespondences(forward(*s));
    ASSERT_TRUE(m->ReEstimate());
    const SharedPtr<ParameterSet> previous = m->GetHypothesis();
    m->SetCorrespondences(forward(flat));
    LogCapture log;
    EXPECT_FALSE(m->ReEstimate());
    EXPECT_EQ(log.lines.back().rfind("Warning: degenerate correspondences, ", 0), 0u);
    EXPECT_EQ(m->GetHypothesis().GetPtr(), previous.GetPtr());
    const auto& c = s->correspondences[5];
    EXPECT_TRUE(m->IntoSearchRegion(c->GetFirstFPoint(), c->GetSecondFPoint(), 1e-3));
  }
  for (const CorrElement& e : h.GetCorrespondenceElements()) {
    EXPECT_EQ(e.x1, 0.0);
    EXPECT_EQ(e.y1, 0.0);
  }
}

// A pair without its second point cannot be mapped: false with a debug line, not a crash.
TEST(GuidedMatching, UnmappablePairIsOutside) {
  GuidedMatchingFMatrix f;
  GuidedMatchingHMatrix h;
  const Scene moving = two_view::make_scene(8, 0.0, 0.0, false);
  const Scene rotating = two_view::make_scene(4, 0.0, 0.0, true);
  const std::pair<GuidedMatching*, const Scene*> cases[] = {{&f, &moving}, {&h, &rotating}};
  for (const auto& [m, s] : cases) {
    m->SetCurrentCamera(s->camera0);
    m->SetCorrespondences(forward(*s));
    LogCapture log;
    ASSERT_TRUE(m->ReEstimate());
    EXPECT_FALSE(m->IntoSearchRegion(s->correspondences[0]->GetFirstFPoint(),
                                     SharedPtr<FeaturePoint2D>(), 1e9));
    const bool fmatrix = m == &f;
    EXPECT_EQ(log.lines.back(), fmatrix ? "Debug: GuidedMatchingFMatrix::IntoSearchRegion feature "
                                          "points could not be mapped"
                                        : "Debug: GuidedMatchingHMatrix::IntoSearchRegion feature "
                                          "points could not be mapped");
    // The homography is written out row by row.
    if (!fmatrix) {
      EXPECT_TRUE(std::any_of(log.lines.begin(), log.lines.end(), [](const std::string& l) {
        return l.rfind("Debug: GuidedMatchingHMatrix::EstimateHMatrix:\n\t", 0) == 0 &&
               std::count(l.begin(), l.end(), '\n') == 3;
      }));
    }
  }
}

}  // namespace
