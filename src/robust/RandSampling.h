#pragma once

#include <map>
#include <vector>

#include "core/SharedPtr.h"
#include "robust/OutlierDetector.h"
#include "robust/SampleCalculator.h"

// Random-sample consensus over a pluggable sample calculator: draws minimal samples, scores every
// hypothesis on all active elements, keeps a clone of the best, and marks each correspondence as
// supported or not by it. All instances share one generator (seed 4783), reseeded at every run by
// default, so a run on the same input draws the same samples. Not locked: one run at a time.
class RandSampling : public OutlierDetector {
 public:
  struct Parameter {
    enum SACMethod : int {
      RANSAC = 0,  // better = higher support ratio
      MSAC = 1,    // better = lower truncated cost
      MSAC2 = 2,   // as MSAC
    };
    enum RSThreshholdCriterion : int {
      THRESH_PIXEL = 0,      // max_distance^2, SquareDistance
      THRESH_SIGMA = 1,      // sigma^2 times the calculator's quantile, SquareDistance
      THRESH_CHISQUARE = 2,  // the calculator's quantile, ChiSquare
    };

    Parameter()
        : Parameter(RANSAC, 0.8, 0.99, 4000, 100, 0.5, false, 1, true, 1000000, THRESH_PIXEL, 0.3,
                    true) {}
    Parameter(SACMethod method_, double max_distance_, double stop_ratio_, long max_searchs_,
              long min_searchs_, double unused_, bool sample_from_subset_,
              unsigned int min_subset_factor_, bool adaptive_, long adaptive_max_searchs_,
              RSThreshholdCriterion threshold_criterion_, double sigma_, bool reset_seed_)
        : method(method_),
          max_distance(max_distance_),
          stop_ratio(stop_ratio_),
          max_searchs(max_searchs_),
          min_searchs(min_searchs_),
          unused(unused_),
          sample_from_subset(sample_from_subset_),
          min_subset_factor(min_subset_factor_),
          adaptive(adaptive_),
          adaptive_max_searchs(adaptive_max_searchs_),
          threshold_criterion(threshold_criterion_),
          sigma(sigma_),
          reset_seed(reset_seed_) {}

    SACMethod method;
    double max_distance;  // pixels, threshold criterion 0
    double stop_ratio;    // support ratio above which the search may stop
    long max_searchs;     // bound on the trials (adapted during an adaptive run, then restored)
    long min_searchs;
    double unused;                   // stored, never read
    bool sample_from_subset;         // draw only from elements whose predecessor link was supported
    unsigned int min_subset_factor;  // the subset must hold this many times NCorr() elements
    bool adaptive;
    long adaptive_max_searchs;  // the trial bound at the start of an adaptive run
    RSThreshholdCriterion threshold_criterion;
    double sigma;  // pixels, threshold criteria 1 and 2
    bool reset_seed;
  };

  RandSampling();
  ~RandSampling() override;

  void SetCalculatorObject(const SharedPtr<SampleCalculator>& calculator) {
    m_calculator = calculator;
  }
  const SharedPtr<SampleCalculator>& GetCalculatorObject() const { return m_calculator; }
  Parameter& GetParameter() { return m_parameter; }
  const Parameter& GetParameter() const { return m_parameter; }
  void Set(const Parameter& parameter) { m_parameter = parameter; }

  // Forward to the calculator, which holds the cameras: install it first.
  void SetInitCamera(const PerspectiveCamera& camera) override;
  void SetCurrentCamera(const PerspectiveCamera& camera) override;
  void SetPresetCamera(const PerspectiveCamera&) override {}

  // Rebuild the element list (emptied even when no calculator is installed); elements the
  // calculator refuses are dropped.
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& c) override;
  void SetCorrespondences(const ListFeaturePoint2D& points, bool previous) override;
  // Fills out instead of the element list.
  virtual void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& in,
                                  std::vector<CorrElement>& out);
  // From the map's values, in key order.
  virtual void SetCorrespondences(
      const std::map<FeatureCorrespondence*, SharedPtr<FeatureCorrespondence>>& c);

  void Run(long support_bits) override;
  // Draws samples only from sample_set (no reseeding) and marks the elements of all.
  virtual void Run(const std::vector<SharedPtr<FeatureCorrespondence>>& sample_set,
                   const std::vector<SharedPtr<FeatureCorrespondence>>& all, long support_bits);

  // A shared copy of the best hypothesis of the last search; empty when none was found.
  SharedPtr<ParameterSet> GetBestParameterSet() override { return m_best; }
  // The best truncated cost of the last search (1e36 under RANSAC scoring).
  double GetMSACSquaredResidual() const { return m_best_cost; }
  double GetBestSupportRatio() const { return m_best_ratio; }
  // The inlier threshold of the last run (pixels squared, or chi-square units).
  double GetThreshold() const { return m_threshold; }
  const std::vector<CorrElement>& GetCorrElements() const { return m_vecCorr; }

  // Restarts the shared generator from 4783.
  static void ResetSeed();
  // The standard deviation of a feature position (pixels) that the detector's threshold stands
  // for; 0.3 for anything but a RandSampling (with a warning) or an unknown criterion.
  static double GetMaxStdDev(const SharedPtr<OutlierDetector>& detector);

 private:
  // Clears `out`, then appends the element of every correspondence `get` gives for the entries of
  // `in` that the calculator can map; without a calculator logs `missing` (fatal) instead.
  template <class Range, class Get>
  void MapCorrespondences(const Range& in, Get get, std::vector<CorrElement>& out,
                          const char* missing);
  void SetThreshold();
  // 0 after a search (with or without a result); -1 when the active list is empty.
  int FindParameterSet();
  // Draws NCorr() distinct active elements into the sample (empty when there are fewer).
  void RandSelect();
  // Count and summed residual of the active elements strictly below the threshold; the sum only
  // under MSAC scoring, the one that reads it (0 under RANSAC). With prune, stops (false) as soon
  // as h can no longer become the best hypothesis.
  bool MeasureSupport(double& cost, long& count, const ParameterSet* h, bool prune) const;
  void MarkSet(long support_bits);

  SharedPtr<ParameterSet> m_best;
  SharedPtr<SampleCalculator> m_calculator;
  std::vector<const CorrElement*> m_sample;
  Parameter m_parameter;
  double m_best_ratio;
  double m_best_cost;
  std::vector<const CorrElement*> m_subset;
  double m_threshold;
  long m_best_count;  // support count of the best hypothesis under RANSAC scoring
  std::vector<double> m_x1, m_y1, m_x2, m_y2;  // the element list's coordinates as columns
};
