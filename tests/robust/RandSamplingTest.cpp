#include "robust/RandSampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/Random.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"
#include "robust/SampleCalculatorFMatrix.h"
#include "robust/SampleCalculatorHMatrix.h"
#include "robust/TwoViewScene.h"

namespace {

// A hypothesis whose residual for element i is residuals[i] (the element's x1 holds i).
class TableHypothesis : public ParameterSet {
 public:
  // The default argument makes an empty table, on which SquareDistance must not be called: the
  // lookup has no range check, so a table needs one entry for each element of the run.
  explicit TableHypothesis(std::vector<double> residuals = {})
      : m_residuals(std::move(residuals)) {}
  double SquareDistance(const CorrElement& e) const override {
    return m_residuals[static_cast<size_t>(e.x1)];
  }
  // The offset of 1000 keeps the two measures apart: a run that compared the wrong one would miss
  // its expected threshold by far.
  double ChiSquare(const CorrElement& e) const override { return SquareDistance(e) + 1000.0; }
  // The copy owns its residuals, so a best set obtained this way does not depend on the
  // calculator's own hypotheses.
  SharedPtr<ParameterSet> Clone() const override {
    SharedPtr<TableHypothesis> copy;
    copy.AllocNew(*this);
    return SharedPtr<ParameterSet>(copy);
  }
  std::vector<double> m_residuals;
};

// A calculator that lists scripted hypotheses for every sample of the right size and records the
// samples it was given (as element indices).
class ScriptedCalculator : public SampleCalculator {
 public:
  // k is the sample size and quantile the value reported for the chi-square limit; both are free,
  // so a test can choose round thresholds.
  explicit ScriptedCalculator(int k, double quantile = 4.0) : m_k(k), m_quantile(quantile) {}
  int NCorr() const override { return m_k; }
  double InverseCumulativeChiSquare() const override { return m_quantile; }
  // The list is rebuilt at each call and holds plain pointers into hypotheses. A sample of the
  // wrong size is still counted and recorded, but leaves the list empty.
  void CalcParameter(const std::vector<const CorrElement*>& sample) override {
    m_parameter_sets.clear();
    ++calls;
    std::vector<int> drawn;
    for (const CorrElement* e : sample) drawn.push_back(static_cast<int>(e->x1));
    samples.push_back(drawn);
    if (static_cast<int>(sample.size()) != m_k) return;
    for (auto& h : hypotheses) m_parameter_sets.push_back(&h);
  }
  // Fills just the link and x1, since the table hypothesis reads no other coordinate.
  bool CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                CorrElement* e) const override {
    e->corr = c;
    e->x1 = c->GetFirstFPoint()->GetX();
    return true;
  }
  void Print() const override {}

  // Fill this before Run. Adding an entry may move the vector's storage and leave pointers listed
  // by an earlier CalcParameter dangling until the next call rebuilds them.
  std::vector<TableHypothesis> hypotheses;
  int calls = 0;
  std::vector<std::vector<int>> samples;

 private:
  int m_k;
  double m_quantile;
};

// n linked correspondences whose first point's x is its index.
struct Links {
  // Both points of link i sit at (i, 0). Since x is the lookup key, i must stay below the size of
  // the tables used with these links.
  explicit Links(int n) {
    f0 = make_frame(nullptr, 0);
    f1 = make_frame(nullptr, 1);
    for (int i = 0; i < n; ++i) corrs.push_back(link(add_point(f0, i, 0), add_point(f1, i, 0)));
  }
  // Snapshot of the whole masks, not of one bit, so that a comparison also shows whether a run
  // touched bits it was not given.
  std::vector<unsigned> Masks() const {
    std::vector<unsigned> m;
    for (const auto& c : corrs) m.push_back(c->GetSupportMask());
    return m;
  }
  SharedPtr<FeatureImage> f0, f1;
  std::vector<SharedPtr<FeatureCorrespondence>> corrs;
};

// Couples a sampler with its scripted calculator. Both pointers share one object, so hypotheses
// added through calculator after construction are seen by rs.
struct Sampler {
  explicit Sampler(int k, double quantile = 4.0) {
    calculator.AllocNew(k, quantile);
    rs.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  }
  SharedPtr<ScriptedCalculator> calculator;
  RandSampling rs;
};

// Other tests lean on these values without setting them: the limit of 0.8 gives the squared
// threshold 0.64, and 100 and 4000 are the trial bounds they expect.
TEST(RandSampling, DefaultsAreThoseOfTheRecord) {
  RandSampling rs;
  const RandSampling::Parameter& p = rs.GetParameter();
  EXPECT_EQ(p.method, RandSampling::Parameter::RANSAC);
  EXPECT_EQ(p.max_distance, 0.8);
  EXPECT_EQ(p.stop_ratio, 0.99);
  EXPECT_EQ(p.max_searchs, 4000);
  EXPECT_EQ(p.min_searchs, 100);
  EXPECT_FALSE(p.sample_from_subset);
  EXPECT_EQ(p.min_subset_factor, 1u);
  EXPECT_TRUE(p.adaptive);
  EXPECT_EQ(p.adaptive_max_searchs, 1000000);
  EXPECT_EQ(p.threshold_criterion, RandSampling::Parameter::THRESH_PIXEL);
  EXPECT_EQ(p.sigma, 0.3);
  EXPECT_TRUE(p.reset_seed);
  EXPECT_TRUE(rs.GetBestParameterSet().IsNull());
  EXPECT_EQ(rs.GetNumberOfInliers(), 0);
  EXPECT_EQ(rs.GetThreshold(), 0.0);
}

// Pins the exact sequence of draws, so a change in how random numbers are consumed fails here even
// if the samples stay evenly spread. The distance 5.0 lies above 0.64, hence nothing ends the
// search before the 50 trials.
TEST(RandSampling, SamplesWalkTheSharedGeneratorWithoutRepetition) {
  Links links(10);
  Sampler s(4);
  s.calculator->hypotheses.emplace_back(std::vector<double>(10, 5.0));  // supports nothing
  s.rs.GetParameter().adaptive = false;
  s.rs.GetParameter().max_searchs = 50;
  s.rs.SetCorrespondences(links.corrs);
  s.rs.Run(1);
  ASSERT_EQ(s.calculator->calls, 50);

  // The reference: draw j picks the t-th index not drawn yet, t uniform over the 10 - j left.
  Random reference(4783);
  // One generator runs on across the samples; it is not reseeded between trials.
  for (const auto& sample : s.calculator->samples) {
    bool taken[10] = {};
    std::vector<int> expected;
    for (int j = 0; j < 4; ++j) {
      // The index is the t-th free one, not t itself. With 2 already taken and t = 2, indices 0
      // and 1 use up the count, 2 is skipped without counting, and 3 is picked.
      unsigned t = reference.randInt(10u - j);
      int index = 0;
      for (;; ++index)
        if (!taken[index] && t-- == 0) break;
      taken[index] = true;
    }
    // The sample arrives sorted by index, not in the order of drawing, so the expected list is
    // read off the flags.
    for (int i = 0; i < 10; ++i)
      if (taken[i]) expected.push_back(i);  // ascending
    EXPECT_EQ(sample, expected);
  }
}

TEST(RandSampling, RepeatedRunsWithResetSeedAgree) {
  const two_view::Scene scene = two_view::make_scene(120, 0.3, 0.3, false);
  SharedPtr<SampleCalculatorFMatrix> calculator;
  calculator.AllocNew();
  RandSampling rs;
  rs.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  rs.SetInitCamera(scene.camera0);
  rs.SetCurrentCamera(scene.camera0);
  rs.SetCorrespondences(scene.correspondences);

  rs.Run(1);
  const SharedPtr<ParameterSet> first = rs.GetBestParameterSet();
  std::vector<unsigned> masks;
  for (const auto& c : scene.correspondences) masks.push_back(c->GetSupportMask());
  // Spoils the result of the first run: bit 1 is now set on outliers too, so the masks can agree
  // again only if the second run also clears it.
  for (const auto& c : scene.correspondences) c->SetSupport(1, true);
  {
    // Another consensus without reseeding moves the shared generator on.
    Links other(20);
    Sampler s(4);
    // Without this the inner run would reseed as well, and the test would not show that the outer
    // sampler restarts the sequence by itself.
    s.rs.GetParameter().reset_seed = false;
    s.rs.SetCorrespondences(other.corrs);
    s.rs.Run(1);
    ASSERT_GT(s.calculator->calls, 0);
  }
  rs.Run(1);
  const SharedPtr<ParameterSet> second = rs.GetBestParameterSet();
  ASSERT_FALSE(first.IsNull());
  // first still holds its object here, so the two addresses cannot coincide through reuse of freed
  // memory.
  ASSERT_NE(first.GetPtr(), second.GetPtr());  // a new clone, the same matrix
  const auto& F1 = static_cast<const ParameterSetFMatrix&>(*first).GetFMatrix();
  const auto& F2 = static_cast<const ParameterSetFMatrix&>(*second).GetFMatrix();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(F1(i, j), F2(i, j));
  for (size_t i = 0; i < masks.size(); ++i)
    EXPECT_EQ(scene.correspondences[i]->GetSupportMask(), masks[i]) << i;
}

// Each distance is 9.0 against a threshold of 0.64, so the lone hypothesis has no inliers.
// Counting support gives RANSAC nothing to prefer, while the truncated cost is finite, 8 * 0.64 =
// 5.12, and can be chosen by the two MSAC variants.
TEST(RandSampling, RansacNeverPicksAnUnsupportedHypothesisMsacDoesWhenAlone) {
  Links links(8);
  for (auto method : {RandSampling::Parameter::RANSAC, RandSampling::Parameter::MSAC,
                      RandSampling::Parameter::MSAC2}) {
    Sampler s(2);
    s.calculator->hypotheses.emplace_back(std::vector<double>(8, 9.0));
    s.rs.GetParameter().method = method;
    s.rs.GetParameter().adaptive = false;
    s.rs.GetParameter().max_searchs = 20;
    s.rs.SetCorrespondences(links.corrs);
    s.rs.Run(1);
    EXPECT_EQ(s.rs.GetBestParameterSet().IsNull(), method == RandSampling::Parameter::RANSAC)
        << "method " << method;
    if (method != RandSampling::Parameter::RANSAC) {
      EXPECT_DOUBLE_EQ(s.rs.GetMSACSquaredResidual(), 8 * 0.64) << "all truncated";
      EXPECT_EQ(s.rs.GetNumberOfInliers(), 0);
      EXPECT_EQ(s.rs.GetNumberOfOutliers(), 8);
    }
  }
}

TEST(RandSampling, MsacPrefersTheLowerTruncatedCost) {
  Links links(4);
  Sampler s(2);
  // Same support (3 of 4); the second fits its inliers more tightly.
  s.calculator->hypotheses.emplace_back(std::vector<double>{0.3, 0.3, 0.3, 9.0});
  s.calculator->hypotheses.emplace_back(std::vector<double>{0.1, 0.1, 0.1, 9.0});
  s.rs.GetParameter().method = RandSampling::Parameter::MSAC;
  s.rs.GetParameter().adaptive = false;
  s.rs.GetParameter().max_searchs = 3;
  s.rs.SetCorrespondences(links.corrs);
  s.rs.Run(1);
  const auto* best = static_cast<const TableHypothesis*>(s.rs.GetBestParameterSet().GetPtr());
  ASSERT_NE(best, nullptr);
  EXPECT_EQ(best->m_residuals[0], 0.1);
  // Inliers add their squared distance and the outlier adds the threshold: 3 * 0.1 + 0.64 = 0.94,
  // against 3 * 0.3 + 0.64 = 1.54 for the other hypothesis. Support alone would be a tie at 3 of
  // 4.
  EXPECT_DOUBLE_EQ(s.rs.GetMSACSquaredResidual(), 0.3 + 0.64);
  EXPECT_EQ(s.rs.GetBestSupportRatio(), 0.75);
}

TEST(RandSampling, AdaptiveBoundFallsToMinSearchsAndIsRestored) {
  Links links(30);
  Sampler s(7);
  s.calculator->hypotheses.emplace_back(std::vector<double>(30, 0.0));  // ratio 1
  s.rs.SetCorrespondences(links.corrs);
  LogCapture log;
  s.rs.Run(1);
  // ln(1 - 0.9999) / ln(1 - 0.1) = 87.4 < min_searchs: the search ends after 100 trials.
  EXPECT_EQ(s.calculator->calls, 100);
  // The adapted bound belongs to one run; the caller's setting must read as before, or a later run
  // would start from a shrunken limit.
  EXPECT_EQ(s.rs.GetParameter().max_searchs, 4000);
  EXPECT_TRUE(log.Has("Info: SUCCESSFUL (sample size 7)"));
  EXPECT_TRUE(
      log.Has("Info: after 100 searchs, select best one, ratio (supported/input correspondences): "
              "1.000000 (30/30)"));
}

// The ratio 30/30 exceeds stop_ratio 0.99, yet the search may not end before min_searchs; 37
// differs from the default 100 to show that the setting is what counts.
TEST(RandSampling, WithoutAdaptionAHighRatioStopsAtMinSearchs) {
  Links links(30);
  Sampler s(7);
  s.calculator->hypotheses.emplace_back(std::vector<double>(30, 0.0));
  s.rs.GetParameter().adaptive = false;
  s.rs.GetParameter().min_searchs = 37;
  s.rs.SetCorrespondences(links.corrs);
  s.rs.Run(1);
  EXPECT_EQ(s.calculator->calls, 37);
  EXPECT_EQ(s.rs.GetParameter().max_searchs, 4000);

  // A ratio that never exceeds stop_ratio runs the whole bound and still uses the best.
  Sampler low(7);
  std::vector<double> residuals(30, 0.0);
  residuals[0] = 9.0;  // 29 / 30 = 0.967
  low.calculator->hypotheses.emplace_back(residuals);
  low.rs.GetParameter().adaptive = false;
  low.rs.GetParameter().max_searchs = 150;
  low.rs.SetCorrespondences(links.corrs);
  LogCapture log;
  low.rs.Run(1);
  EXPECT_EQ(low.calculator->calls, 150);
  // The failure notice only says that stop_ratio was not exceeded. The best hypothesis is still
  // applied: 29 inliers are counted and link 0 loses its bit.
  EXPECT_TRUE(log.Has("Notice: FAILED couldn't find a set (sample size 7)"));
  EXPECT_EQ(low.rs.GetNumberOfInliers(), 29);
  EXPECT_FALSE(links.corrs[0]->GetSupport(1));
}

// Each case puts one element at distance zero, one exactly on the limit and one at NaN. Only the
// first may pass: the comparison is strict, and a comparison with NaN is false, which makes that
// element an outlier.
TEST(RandSampling, ThresholdIsStrictAndFollowsTheCriterion) {
  struct Case {
    RandSampling::Parameter::RSThreshholdCriterion criterion;
    double threshold;
    double on_threshold;  // a SquareDistance that makes the compared residual equal the threshold
  };
  // Chi-square residuals of the table hypothesis are its distances + 1000.
  const Case cases[] = {{RandSampling::Parameter::THRESH_PIXEL, 0.5 * 0.5, 0.5 * 0.5},
                        {RandSampling::Parameter::THRESH_SIGMA, 0.2 * 0.2 * 4.0, 0.2 * 0.2 * 4.0},
                        {RandSampling::Parameter::THRESH_CHISQUARE, 1004.0, 4.0}};
  for (const Case& c : cases) {
    Links links(3);
    // Since ChiSquare adds 1000, the quantile must be 1004 for a table distance of 4.0 to fall on
    // the limit; distance zero then gives 1000 and passes.
    Sampler s(1, c.criterion == RandSampling::Parameter::THRESH_CHISQUARE ? 1004.0 : 4.0);
    s.rs.GetParameter().threshold_criterion = c.criterion;
    s.rs.GetParameter().max_distance = 0.5;
    s.rs.GetParameter().sigma = 0.2;
    s.rs.GetParameter().adaptive = false;
    s.rs.GetParameter().max_searchs = 1;
    s.rs.GetParameter().min_searchs = 1;
    s.calculator->hypotheses.emplace_back(std::vector<double>{0.0, c.on_threshold, std::nan("")});
    s.rs.SetCorrespondences(links.corrs);
    s.rs.Run(32);
    EXPECT_DOUBLE_EQ(s.rs.GetThreshold(), c.threshold) << "criterion " << c.criterion;
    // Links start with bit 1 set. The run owns bit 32 alone, so the inlier shows 32 + 1 = 33 and
    // the others keep their 1.
    EXPECT_EQ(links.Masks(), (std::vector<unsigned>{33, 1, 1})) << "criterion " << c.criterion;
  }
}

// Passing 0 as the bits wipes whole masks, for inliers and outliers alike: the 1 from linking
// goes, and so do the bits 64 and 32 set on link 1.
TEST(RandSampling, ZeroBitsClearEveryMarkedMask) {
  Links links(5);
  links.corrs[1]->SetSupport(96, true);
  Sampler s(2);
  std::vector<double> residuals(5, 0.0);
  residuals[3] = 9.0;
  s.calculator->hypotheses.emplace_back(residuals);
  s.rs.GetParameter().adaptive = false;
  s.rs.GetParameter().max_searchs = 2;
  s.rs.SetCorrespondences(links.corrs);
  s.rs.Run(0);
  EXPECT_EQ(links.Masks(), (std::vector<unsigned>(5, 0u)));
}

TEST(RandSampling, EmptyListLeavesCountsAndBitsAlone) {
  Links links(6);
  Sampler s(2);
  std::vector<double> residuals(6, 0.0);
  residuals[0] = residuals[1] = 9.0;
  s.calculator->hypotheses.emplace_back(residuals);
  s.rs.GetParameter().adaptive = false;
  s.rs.GetParameter().max_searchs = 2;
  s.rs.SetCorrespondences(links.corrs);
  s.rs.Run(1);
  ASSERT_EQ(s.rs.GetNumberOfInliers(), 4);
  ASSERT_EQ(s.rs.GetNumberOfOutliers(), 2);
  const std::vector<unsigned> masks = links.Masks();

  // The second run has no elements, so the calculator is not called again and the best set is
  // dropped, while the counts 4 and 2 remain from the run before. A caller must not read those
  // counts as the result of the empty run.
  s.rs.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>());
  LogCapture log;
  s.rs.Run(1);
  EXPECT_EQ(s.calculator->calls, 2);
  EXPECT_TRUE(s.rs.GetBestParameterSet().IsNull());
  EXPECT_EQ(s.rs.GetNumberOfInliers(), 4);
  EXPECT_EQ(s.rs.GetNumberOfOutliers(), 2);
  EXPECT_EQ(links.Masks(), masks);
  EXPECT_TRUE(log.Has("Debug: RandSampling::Run: used threshhold: 0.640000 pel^2 -> 0.800000 pel"));
  // Both searches return the same position, or both find nothing, only if the first mention of the
  // class in a line is the threshold message; any other message of the class fails.
  for (const auto& line : log.lines)
    EXPECT_EQ(line.find("RandSampling::"), line.find("RandSampling::Run: used")) << line;
  for (const auto& line : log.lines) {
    EXPECT_EQ(line.find("max_searchs"), std::string::npos) << line;
    EXPECT_EQ(line.find("no set found"), std::string::npos) << line;
  }
}

TEST(RandSampling, TooFewElementsForOneSampleStopAtOnce) {
  // Formerly up to a million empty trials, each with the calculator's warning.
  Links links(6);
  SharedPtr<SampleCalculatorFMatrix> calculator;
  calculator.AllocNew();
  RandSampling rs;
  rs.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  rs.SetCorrespondences(links.corrs);
  for (auto& c : links.corrs) c->SetSupport(64, true);
  LogCapture log;
  rs.Run(1);
  EXPECT_TRUE(rs.GetBestParameterSet().IsNull());
  EXPECT_EQ(rs.GetParameter().max_searchs, 4000);
  // 65 is 64 + 1: the run neither clears its own bit 1, set by linking, nor touches bit 64. Had
  // the links been treated as outliers, the masks would read 64.
  EXPECT_EQ(links.Masks(), (std::vector<unsigned>(6, 65u)));
  EXPECT_EQ(rs.GetNumberOfInliers(), 0);
  EXPECT_TRUE(log.Has("Notice: absolutely no set found :-("));
  for (const auto& line : log.lines)
    EXPECT_EQ(line.find("bad no. of parameters"), std::string::npos);
  EXPECT_LT(log.lines.size(), 5u);
}

// The subset holds links 0, 3, 6 and 9. Factor 2 asks for 2 * 2 = 4 members, which is just enough;
// factor 3 asks for 6, so the run falls back to drawing from the whole list.
TEST(RandSampling, SubsetSamplingNeedsEnoughSupportedPredecessors) {
  // Three frames: the middle frame's points have previous links, supported or not.
  const SharedPtr<FeatureImage> f0 = make_frame(nullptr, 0), f1 = make_frame(nullptr, 1),
                                f2 = make_frame(nullptr, 2);
  std::vector<SharedPtr<FeatureCorrespondence>> corrs;
  std::vector<bool> supported_before;
  for (int i = 0; i < 12; ++i) {
    const SharedPtr<FeaturePoint2D> a = add_point(f0, i, 0), b = add_point(f1, i, 0),
                                    c = add_point(f2, i, 0);
    const SharedPtr<FeatureCorrespondence> before = link(a, b);
    corrs.push_back(link(b, c));
    // The support is set on the link into the middle frame, not on the link that is sampled, so
    // the runs on corrs below leave the condition unchanged for the second case.
    before->SetSupport(1, i % 3 == 0);  // 0, 3, 6, 9
    supported_before.push_back(i % 3 == 0);
  }
  struct Case {
    unsigned factor;
    bool only_subset;
  };
  for (const Case& c : {Case{2, true}, Case{3, false}}) {
    Sampler s(2);
    s.calculator->hypotheses.emplace_back(std::vector<double>(12, 9.0));
    s.rs.GetParameter().sample_from_subset = true;
    s.rs.GetParameter().min_subset_factor = c.factor;  // subset of 4 against 2 x factor
    s.rs.GetParameter().adaptive = false;
    s.rs.GetParameter().max_searchs = 200;
    s.rs.SetCorrespondences(corrs);
    s.rs.Run(1);
    bool outside = false;
    // One draw outside the subset is enough to show the fallback. Of the 66 possible pairs 6 lie
    // inside, so 200 draws from the whole list would hardly all miss the rest.
    for (const auto& sample : s.calculator->samples)
      for (int i : sample) outside |= !supported_before[i];
    EXPECT_EQ(outside, !c.only_subset) << "factor " << c.factor;
    EXPECT_TRUE(s.rs.GetParameter().sample_from_subset) << "restored";
  }
}

TEST(RandSampling, GivenSampleSetIsDrawnFromAndAllAreMarked) {
  Links links(10);
  Sampler s(2);
  std::vector<double> residuals(10, 0.0);
  residuals[9] = 9.0;
  s.calculator->hypotheses.emplace_back(residuals);
  s.rs.GetParameter().adaptive = false;
  s.rs.GetParameter().max_searchs = 30;
  const std::vector<SharedPtr<FeatureCorrespondence>> sample_set(links.corrs.begin(),
                                                                 links.corrs.begin() + 3);
  // Hypotheses are drawn from and scored on the first list, while the support bit is written to
  // the second. Link 8 is thus marked without ever being sampled, and the inlier count is 3
  // instead of 9.
  s.rs.Run(sample_set, links.corrs, 64);
  ASSERT_EQ(s.calculator->calls, 30);
  for (const auto& sample : s.calculator->samples)
    for (int i : sample) EXPECT_LT(i, 3);
  EXPECT_FALSE(s.rs.GetParameter().sample_from_subset);
  EXPECT_EQ(s.rs.GetNumberOfInliers(), 3);  // measured over the sample set
  EXPECT_TRUE(links.corrs[8]->GetSupport(64));
  EXPECT_FALSE(links.corrs[9]->GetSupport(64));
}

TEST(RandSampling, ElementListsFromPointsAndMaps) {
  Links links(4);
  Sampler s(2);
  std::map<FeatureCorrespondence*, SharedPtr<FeatureCorrespondence>> map;
  for (const auto& c : links.corrs) map[c.GetPtr()] = c;
  s.rs.SetCorrespondences(map);
  EXPECT_EQ(s.rs.GetCorrElements().size(), 4u);
  add_point(links.f1, 50, 50);  // no link: skipped
  // The flag selects which link of a point is taken. These points end their links, so true finds
  // the four and false finds none. Each call replaces the list: the size stays 4 and does not grow
  // to 8.
  s.rs.SetCorrespondences(links.f1->GetFPointList(), true);
  ASSERT_EQ(s.rs.GetCorrElements().size(), 4u);
  EXPECT_EQ(s.rs.GetCorrElements()[2].corr.GetPtr(), links.corrs[2].GetPtr());
  s.rs.SetCorrespondences(links.f1->GetFPointList(), false);
  EXPECT_TRUE(s.rs.GetCorrElements().empty());
  std::vector<CorrElement> out;
  // This overload writes to the caller's vector instead of the sampler's own list, which the call
  // before left empty.
  s.rs.SetCorrespondences(links.corrs, out);
  EXPECT_EQ(out.size(), 4u);
}

// A detector that is not a RandSampling, needed to reach the branch for unknown types; its methods
// do nothing because only its type matters.
class OtherDetector : public OutlierDetector {
 public:
  void SetInitCamera(const PerspectiveCamera&) override {}
  void SetCurrentCamera(const PerspectiveCamera&) override {}
  void SetPresetCamera(const PerspectiveCamera&) override {}
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>&) override {}
  void SetCorrespondences(const ListFeaturePoint2D&, bool) override {}
  void Run(long) override {}
};

TEST(RandSampling, MaxStdDevFollowsTheThresholdCriterion) {
  SharedPtr<RandSampling> rs;
  rs.AllocNew();
  SharedPtr<SampleCalculatorFMatrix> calculator;
  calculator.AllocNew();
  const SharedPtr<OutlierDetector> detector(rs);
  {
    // Criterion 0 without a calculator: formerly a null dereference.
    LogCapture log;
    EXPECT_EQ(RandSampling::GetMaxStdDev(detector), 0.3);
    EXPECT_TRUE(log.Has("Warning: no calculator object set for random sampler"));
  }
  rs->SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  // Inverts the sigma threshold: sigma^2 * 6.63 = 0.8^2 gives sigma = 0.311, with 6.63 as the
  // quantile of this calculator.
  EXPECT_NEAR(RandSampling::GetMaxStdDev(detector), std::sqrt(0.64 / 6.63), 1e-12);
  EXPECT_NEAR(RandSampling::GetMaxStdDev(detector), 0.311, 5e-4);
  // The fallback value 0.3 equals the default sigma, so sigma is moved to 0.45 to tell a value
  // read from the parameters from the fallback.
  rs->GetParameter().sigma = 0.45;
  for (auto criterion :
       {RandSampling::Parameter::THRESH_SIGMA, RandSampling::Parameter::THRESH_CHISQUARE}) {
    rs->GetParameter().threshold_criterion = criterion;
    EXPECT_EQ(RandSampling::GetMaxStdDev(detector), 0.45);
  }
  // A criterion outside the three used above yields the fixed 0.3, not the 0.45 still stored in
  // sigma.
  rs->GetParameter().threshold_criterion =
      static_cast<RandSampling::Parameter::RSThreshholdCriterion>(7);
  EXPECT_EQ(RandSampling::GetMaxStdDev(detector), 0.3);

  SharedPtr<OtherDetector> other;
  other.AllocNew();
  LogCapture log;
  EXPECT_EQ(RandSampling::GetMaxStdDev(SharedPtr<OutlierDetector>(other)), 0.3);
  EXPECT_TRUE(log.Has("Warning: unknwon outlier detector"));
  // A null detector is accepted too and gives the same fallback as an unknown type.
  EXPECT_EQ(RandSampling::GetMaxStdDev(SharedPtr<OutlierDetector>()), 0.3);
}

}  // namespace
