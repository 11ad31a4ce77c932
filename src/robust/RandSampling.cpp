/*
 * Fits a model to correspondences by repeated random trials: small samples go to a calculator
 * object, and the hypotheses it returns compete on how many elements support them or on a
 * truncated cost. A calculator must be set first, then correspondences loaded, then Run called.
 * Run fixes the threshold, searches with FindParameterSet and records the verdicts with MarkSet,
 * restoring the parameters it changed for the search. The sample and the subset hold raw pointers
 * into element vectors, so those vectors must not be refilled while a search is using them.
 */
#include "robust/RandSampling.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "core/Logging.h"
#include "core/Random.h"
#include "model/FeaturePoint2D.h"

namespace {

// Shared by every instance, as the reproducibility of a run requires; not locked.
Random g_random(4783);

// Bounds the stack array in RandSelect; a calculator that asks for more elements gets an empty
// sample.
constexpr int kMaxSampleSize = 16;

// The number of r[0..n) strictly below t; NaN counts as not below, as in a scalar comparison.
long count_below(const double* r, std::size_t n, double t) {
  const __m128d tt = _mm_set1_pd(t);
  long count = 0;
  std::size_t i = 0;
  for (; i + 2 <= n; i += 2) {
    // The mask holds one bit per lane, so m = 3 adds 2 and m = 1 or 2 adds 1. The load needs no
    // alignment, and with n = 5 the last value is left to the scalar test below.
    const int m = _mm_movemask_pd(_mm_cmplt_pd(_mm_loadu_pd(r + i), tt));
    count += (m & 1) + (m >> 1);
  }
  if (i < n) count += r[i] < t;
  return count;
}

}  // namespace

RandSampling::RandSampling()
    : m_best_ratio(0.0), m_best_cost(1e36), m_threshold(0.0), m_best_count(0) {
  m_sample.reserve(kMaxSampleSize);
}

RandSampling::~RandSampling() {
  m_sample.clear();
  m_subset.clear();
}

// Rewinds the generator for the other instances too, since they all draw from the same one.
void RandSampling::ResetSeed() { g_random.seed(4783); }

void RandSampling::SetInitCamera(const PerspectiveCamera& camera) {
  if (m_calculator.IsNull()) {
    logging::Message(logging::Fatal,
                     "RandSampling::SetInitCamera: no calculator object set for random sampler; "
                     "STOP");
    return;
  }
  m_calculator->SetInitCamera(camera);
}

void RandSampling::SetCurrentCamera(const PerspectiveCamera& camera) {
  if (m_calculator.IsNull()) {
    logging::Message(logging::Fatal,
                     "RandSampling::SetCurrentCamera: no calculator object set for random "
                     "sampler; STOP");
    return;
  }
  m_calculator->SetCurrentCamera(camera);
}

template <class Range, class Get>
void RandSampling::MapCorrespondences(const Range& in, Get get, std::vector<CorrElement>& out,
                                      const char* missing) {
  // Cleared before the calculator check, so a missing calculator leaves an empty result rather
  // than the old elements.
  out.clear();
  if (m_calculator.IsNull()) {
    logging::Message(logging::Fatal, "%s", missing);
    return;
  }
  out.reserve(in.size());
  for (const auto& entry : in) {
    const SharedPtr<FeatureCorrespondence>& corr = get(entry);
    if (corr.IsNull()) continue;
    // Mapped in place, so the element's correspondence is not copied once more.
    out.emplace_back();
    // The element is withdrawn when the calculator rejects the correspondence. The output can thus
    // be shorter than the input, and its indices need not match.
    if (!m_calculator->CorrElFromCorrespondence(corr, &out.back())) out.pop_back();
  }
}

void RandSampling::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& c) {
  MapCorrespondences(
      c, [](const SharedPtr<FeatureCorrespondence>& corr) -> const auto& { return corr; },
      m_vecCorr, "RandSampling::SetCorrespondences: (1)missing calculator object !");
}

// The points themselves must not be null: the getter dereferences each one, and only the
// correspondence it returns is tested for null.
void RandSampling::SetCorrespondences(const ListFeaturePoint2D& points, bool previous) {
  MapCorrespondences(
      points,
      [previous](const SharedPtr<FeaturePoint2D>& p) -> const auto& {
        return p->GetCorrespondence(previous);
      },
      m_vecCorr, "RandSampling::SetCorrespondences: (2)missing calculator object");
}

// Fills the caller's vector and leaves m_vecCorr alone, which lets the second Run keep its sample
// set apart from the full set.
void RandSampling::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& in,
                                      std::vector<CorrElement>& out) {
  MapCorrespondences(
      in, [](const SharedPtr<FeatureCorrespondence>& corr) -> const auto& { return corr; }, out,
      "RandSampling::SetCorrespondences: (3)missing calculator object");
}

// The map is walked in the order of its pointer keys, so element order follows memory addresses.
// The same seed can therefore pick different correspondences in another process.
void RandSampling::SetCorrespondences(
    const std::map<FeatureCorrespondence*, SharedPtr<FeatureCorrespondence>>& c) {
  MapCorrespondences(
      c, [](const auto& entry) -> const auto& { return entry.second; }, m_vecCorr,
      "RandSampling::SetCorrespondences: (1)missing calculator object !");
}

// The threshold is compared with squared residuals, so it is itself a square: a max_distance of 2
// gives 4. With sigma 0.5 and a calculator quantile of 6, the sigma criterion gives 0.25 * 6 =
// 1.5. The chi-square criterion uses the quantile alone because ChiSquare residuals are already
// weighted by covariance. The last two criteria need a calculator to be set.
void RandSampling::SetThreshold() {
  switch (m_parameter.threshold_criterion) {
    case Parameter::THRESH_PIXEL:
      m_threshold = m_parameter.max_distance * m_parameter.max_distance;
      break;
    case Parameter::THRESH_SIGMA:
      m_threshold =
          m_parameter.sigma * m_parameter.sigma * m_calculator->InverseCumulativeChiSquare();
      break;
    case Parameter::THRESH_CHISQUARE:
      m_threshold = m_calculator->InverseCumulativeChiSquare();
      break;
    default:  // the previous run's threshold stays
      break;
  }
  if (logging::GetNotifyLevel() >= logging::Debug)
    logging::Message(logging::Debug, "RandSampling::Run: used threshhold: %f pel^2 -> %f pel",
                     m_threshold, std::sqrt(m_threshold));
}

void RandSampling::Run(long support_bits) {
  if (m_calculator.IsNull()) {
    logging::Message(logging::Fatal,
                     "RandSampling::Run: no calculator object set for random sampler; STOP");
    return;
  }
  // Reseeding before the search makes repeated runs over the same elements draw the same samples.
  if (m_parameter.reset_seed) ResetSeed();
  SetThreshold();

  // Kept for the restore at the end, because a subset that is too small switches the flag off for
  // this run.
  const bool sample_from_subset = m_parameter.sample_from_subset;
  if (sample_from_subset) {
    m_subset.clear();
    for (const CorrElement& e : m_vecCorr) {
      if (e.corr.IsNull()) continue;
      const SharedPtr<FeaturePoint2D>& first = e.corr->GetFirstFPoint();
      if (first.IsNull()) continue;
      const SharedPtr<FeatureCorrespondence>& previous = first->GetPreviousCorrespondence();
      if (previous.IsNull()) continue;
      // Selects elements whose first point was already supported in its previous correspondence,
      // which favours points that fitted the last step. The pointers refer to m_vecCorr and are
      // rebuilt on every run that samples from the subset.
      if (previous->GetSupport(static_cast<unsigned int>(support_bits))) m_subset.push_back(&e);
    }
    logging::Message(logging::Debug,
                     "RandSampling::Run: sampling from subset settings: min. subset size factor "
                     "%d",
                     static_cast<int>(m_parameter.min_subset_factor));
    // With 4 elements per sample and a factor of 3, at least 12 elements are needed; a subset of
    // 11 falls back to sampling all correspondences.
    const long m =
        static_cast<long>(m_calculator->NCorr()) * static_cast<long>(m_parameter.min_subset_factor);
    if (static_cast<long>(m_subset.size()) < m) {
      m_parameter.sample_from_subset = false;
      logging::Message(logging::Debug,
                       "RandSampling::Run: subset < %d, disable sampling from subset for current "
                       "step.",
                       static_cast<int>(m));
    } else {
      logging::Message(
          logging::Debug,
          "RandSampling::Run: sampling from subset %d of %d correspondences, ratio: "
          "%f",
          static_cast<int>(m_subset.size()), static_cast<int>(m_vecCorr.size()),
          static_cast<double>(m_subset.size()) / static_cast<double>(m_vecCorr.size()));
    }
  }
  // Saved because an adaptive search lowers max_searchs as it learns the inlier ratio; without the
  // restore the next run would start from the reduced limit.
  const long max_searchs = m_parameter.max_searchs;
  if (m_parameter.adaptive) m_parameter.max_searchs = m_parameter.adaptive_max_searchs;

  FindParameterSet();
  // Must follow the search, since it judges the elements by the m_best found there.
  MarkSet(support_bits);

  m_parameter.sample_from_subset = sample_from_subset;
  if (m_parameter.adaptive) m_parameter.max_searchs = max_searchs;
}

void RandSampling::Run(const std::vector<SharedPtr<FeatureCorrespondence>>& sample_set,
                       const std::vector<SharedPtr<FeatureCorrespondence>>& all,
                       long support_bits) {
  if (m_calculator.IsNull()) {
    logging::Message(logging::Fatal,
                     "RandSampling::Run: no calculator object set for random sampler; STOP");
    return;
  }
  SetThreshold();

  const bool sample_from_subset = m_parameter.sample_from_subset;
  // Forces sampling and scoring onto the given sample set, with no minimum size check. MarkSet
  // still judges every element made from the full set.
  m_parameter.sample_from_subset = true;
  std::vector<CorrElement> samples;
  SetCorrespondences(sample_set, samples);
  SetCorrespondences(all);
  m_subset.clear();
  // The subset points into the local vector, so samples must stay unchanged until the search is
  // over.
  for (const CorrElement& e : samples)
    if (!e.corr.IsNull()) m_subset.push_back(&e);
  logging::Message(logging::Debug,
                   "RandSampling::Run: sampling from specified sample set. Size of sampleset is: "
                   "%d",
                   static_cast<int>(m_subset.size()));
  const long max_searchs = m_parameter.max_searchs;
  if (m_parameter.adaptive) m_parameter.max_searchs = m_parameter.adaptive_max_searchs;

  FindParameterSet();
  MarkSet(support_bits);

  m_parameter.sample_from_subset = sample_from_subset;
  if (m_parameter.adaptive) m_parameter.max_searchs = max_searchs;
  m_subset.clear();  // it pointed into the local elements
}

// Returns -1 only for an empty subset and 0 otherwise, even when no hypothesis was found; m_best
// being null is what tells failure.
int RandSampling::FindParameterSet() {
  // Dropped first, so an early return cannot leave the previous run's hypothesis for MarkSet to
  // apply.
  m_best.SetNull();
  if (m_calculator.IsNull() || m_vecCorr.empty()) return 0;
  const bool from_subset = m_parameter.sample_from_subset;
  // Also the base of every ratio below: when sampling from the subset, support is counted within
  // the subset, not over all correspondences.
  const long n =
      from_subset ? static_cast<long>(m_subset.size()) : static_cast<long>(m_vecCorr.size());
  if (n == 0) return -1;
  logging::Message(logging::Info, "RandSampling::FindParameterSet: started with max_searchs: %d",
                   static_cast<int>(m_parameter.max_searchs));

  // The coordinates as columns, for hypotheses that score whole runs of elements.
  CorrElement::SplitColumns(m_vecCorr, &m_x1, &m_y1, &m_x2, &m_y2);
  m_best_ratio = 0.0;
  m_best_count = 0;
  m_best_cost = 1e36;
  bool found = false;
  const int k = m_calculator->NCorr();
  const bool msac = m_parameter.method != Parameter::RANSAC;
  const double nd = static_cast<double>(n);
  // Too few elements for one sample: every trial would draw nothing and find nothing.
  if (n >= k) {
    // The limit is read again on each pass because the adaptive step below changes it.
    for (long i = 0; !found && i < m_parameter.max_searchs; ++i) {
      RandSelect();
      m_calculator->CalcParameter(m_sample);
      // One sample may yield several hypotheses, and each competes on its own.
      for (const ParameterSet* h : m_calculator->GetParameterSets()) {
        double cost;
        long count;
        // A pruned hypothesis cannot become the best; the steps below use only the best.
        if (MeasureSupport(cost, count, h, true)) {
          const double ratio = static_cast<double>(count) / nd;
          if (!msac) {
            // Strict, so the earliest of equal hypotheses stays, and one without a single inlier
            // is never taken.
            if (ratio > m_best_ratio) {
              m_best_ratio = ratio;
              m_best_count = count;
              m_best = h->Clone();
            }
          } else {
            // Each outlier costs exactly the threshold. With n = 10 and a threshold of 4, 8
            // inliers costing 30 total 38, while 7 inliers costing 2 total 14 and win despite the
            // lower ratio.
            const double total = cost + static_cast<double>(n - count) * m_threshold;
            if (total < m_best_cost) {
              // m_best_count is not updated here, as only the RANSAC pruning limit reads it.
              m_best_cost = total;
              m_best_ratio = ratio;
              m_best = h->Clone();
            }
          }
        }
        if (m_parameter.adaptive) {
          // One tenth of w^k: a deliberately cautious estimate of a clean sample's chance.
          const double d = std::log(1.0 - 0.1 * std::pow(m_best_ratio, k));
          // A ratio of 0 makes the logarithm 0 and would divide by zero, so the limit stays as it
          // is until some support is found.
          if (d == 0.0) continue;
          // The number of trials after which a usable sample has been drawn with probability
          // 0.9999. For a ratio of 0.5 and k = 4, d is log(1 - 0.00625), about -0.00627, and the
          // bound is about 1469. Even a ratio of 1 still asks for 87 trials.
          const double bound = std::log(1.0 - 0.9999) / d;
          if (bound < static_cast<double>(m_parameter.max_searchs))
            m_parameter.max_searchs = static_cast<long>(bound + 0.5);
          // The lower limit wins over the estimate, so an early lucky ratio cannot end the search
          // before min_searchs trials.
          if (m_parameter.max_searchs < m_parameter.min_searchs)
            m_parameter.max_searchs = m_parameter.min_searchs;
        }
        // An adaptive search must also reach its current limit, so there the flag mainly separates
        // the success message from the failure message. Without it the best hypothesis is still
        // kept and used.
        if (m_best_ratio > m_parameter.stop_ratio && i + 1 >= m_parameter.min_searchs &&
            (!m_parameter.adaptive || i + 1 >= m_parameter.max_searchs))
          found = true;
      }
      if ((i + 1) % 1024 == 0 && logging::GetNotifyLevel() >= logging::Debug)
        logging::Message(logging::Debug, "RandSampling::FindParameterSet: (%d|%d) r: %g, C2: %g",
                         static_cast<int>(i + 1), static_cast<int>(m_parameter.max_searchs),
                         m_best_ratio, msac ? m_best_cost : -1.0);
    }
  }

  if (!m_best.IsNull()) {
    double cost;
    long count;
    // Measured again without pruning: the MSAC branch keeps no count, and the inlier and outlier
    // numbers must cover all n elements.
    MeasureSupport(cost, count, m_best.GetPtr(), false);
    m_num_inliers = static_cast<int>(count);
    m_num_outliers = static_cast<int>(n - count);
    if (found)
      logging::Message(logging::Info, "RandSampling::FindParameterSet: SUCCESSFUL (sample size %d)",
                       k);
    else
      logging::Message(logging::Notice,
                       "RandSampling::FindParameterSet: FAILED couldn't find a set (sample size "
                       "%d)",
                       k);
    logging::Message(logging::Info,
                     "after %d searchs, select best one, ratio (supported/input correspondences): "
                     "%f (%d/%d)",
                     static_cast<int>(m_parameter.max_searchs), static_cast<double>(count) / nd,
                     static_cast<int>(count), static_cast<int>(n));
  } else {
    logging::Message(logging::Notice,
                     "RandSampling::FindParameterSet: absolutely no set found :-(");
  }
  return 0;
}

void RandSampling::RandSelect() {
  m_sample.clear();
  if (m_calculator.IsNull() || m_vecCorr.empty()) return;
  const int k = m_calculator->NCorr();
  const bool from_subset = m_parameter.sample_from_subset;
  const unsigned int c =
      static_cast<unsigned int>(from_subset ? m_subset.size() : m_vecCorr.size());
  // Checks for a negative k before the cast, which would turn it into a huge unsigned number. On
  // any refusal the sample stays empty.
  if (k < 0 || c < static_cast<unsigned int>(k) || k > kMaxSampleSize) return;

  // Each draw is uniform over the indices not drawn yet: t counts among the free indices and is
  // walked past the chosen ones, which stay sorted.
  unsigned int chosen[kMaxSampleSize];
  for (int j = 0; j < k; ++j) {
    // For c = 5 with indices 1 and 2 already chosen, the free ones are 0, 3 and 4. A draw of 1 is
    // stepped past both chosen entries and becomes 3, the second free index.
    unsigned int t = g_random.randInt(c - static_cast<unsigned int>(j));
    int pos = 0;
    while (pos < j && chosen[pos] <= t) {
      ++t;
      ++pos;
    }
    // Inserting in sorted order is what lets the walk above stop at the first larger entry. The
    // sample therefore comes out in index order, not in draw order.
    for (int m = j; m > pos; --m) chosen[m] = chosen[m - 1];
    chosen[pos] = t;
  }
  for (int j = 0; j < k; ++j)
    m_sample.push_back(from_subset ? m_subset[chosen[j]] : &m_vecCorr[chosen[j]]);
}

// Counts the elements below the threshold and, for MSAC, sums their residuals. A false return
// means the scan was abandoned, and cost and count then cover only the part seen. The caller adds
// the outlier share of the cost itself.
bool RandSampling::MeasureSupport(double& cost, long& count, const ParameterSet* h,
                                  bool prune) const {
  const double threshold = m_threshold;
  const bool chi_square = m_parameter.threshold_criterion == Parameter::THRESH_CHISQUARE;
  const bool msac = m_parameter.method != Parameter::RANSAC;
  const long n = m_parameter.sample_from_subset ? static_cast<long>(m_subset.size())
                                                : static_cast<long>(m_vecCorr.size());
  // Pruning never changes a result: a hypothesis is dropped only once it can no longer beat the
  // best strictly. Under RANSAC it then has too many outliers to exceed the best count; under
  // MSAC the partial truncated cost, which only grows for residuals >= 0, has reached the best
  // (chi-square values carry no such guarantee, so they are never pruned there).
  const long max_outliers = prune && !msac ? n - m_best_count - 1 : n;
  // A negative threshold would let outliers lower the total, so a partial sum would no longer be a
  // lower bound and pruning on it could drop the winner.
  const bool prune_cost = prune && msac && !chi_square && threshold >= 0.0;
  const double best_cost = m_best_cost;
  double c = 0.0;
  long s = 0;
  long outliers = 0;
  // Takes one residual into the tallies and returns false as soon as the scan can stop.
  auto judge = [&](double r) {
    if (r < threshold) {  // strict: a residual on the threshold, or NaN, is an outlier
      ++s;
      if (msac) c += r;
    } else if (++outliers > max_outliers) {
      // For n = 100 and a best count of 60 the limit is 39: the 40th outlier leaves at most 60
      // inliers, which can only tie. Without pruning the limit is n and cannot be exceeded.
      return false;
    }
    // With a best cost of 14 and a threshold of 4, an inlier cost of 3 and three outliers already
    // make 15, so the scan ends.
    return !prune_cost || c + static_cast<double>(outliers) * threshold < best_cost;
  };
  auto score = [&](const CorrElement& e) {
    return judge(chi_square ? h->ChiSquare(e) : h->SquareDistance(e));
  };
  bool complete = true;
  if (m_parameter.sample_from_subset) {
    // The coordinate columns mirror m_vecCorr, not the subset, so these elements are scored one at
    // a time.
    for (const CorrElement* e : m_subset)
      if (!score(*e)) {
        complete = false;
        break;
      }
  } else if (!chi_square) {
    // Residuals in blocks through one call each. Count and cost accumulate in element order as
    // one by one (an outlier adds 0.0, which changes no sum); pruning is tested per block, which
    // only drops a hypothesis later than it could be.
    constexpr std::size_t kBlock = 256;
    double residuals[kBlock];
    const std::size_t total = m_vecCorr.size();
    for (std::size_t first = 0; complete && first < total; first += kBlock) {
      // The last block may be short: 600 elements run as 256, 256 and 88.
      const std::size_t count_in_block = std::min(kBlock, total - first);
      // The columns must have been split from the current m_vecCorr, as FindParameterSet does
      // before its first trial, or elements and coordinates would not match.
      const CorrElementColumns run{m_vecCorr.data() + first, m_x1.data() + first,
                                   m_y1.data() + first,      m_x2.data() + first,
                                   m_y2.data() + first,      count_in_block};
      h->SquareDistances(run, residuals);
      if (msac) {
        for (std::size_t i = 0; i < count_in_block; ++i) {
          const double r = residuals[i];
          const bool inlier = r < threshold;  // strict; NaN is an outlier
          s += inlier;
          // Selecting 0.0 for outliers also keeps a NaN residual out of the sum, where it would
          // spoil every later comparison.
          c += inlier ? r : 0.0;
        }
      } else {
        // The count alone, two residuals per comparison: a chain of dependent additions, or one
        // comparison per residual, would take longer than the residuals themselves.
        s += count_below(residuals, count_in_block, threshold);
      }
      // Whatever has been scanned and is not an inlier is an outlier: 512 elements seen with 480
      // inliers leave 32.
      outliers = static_cast<long>(first + count_in_block) - s;
      if (outliers > max_outliers ||
          (prune_cost && !(c + static_cast<double>(outliers) * threshold < best_cost)))
        complete = false;
    }
  } else {
    // Chi-square residuals need the covariances reached through each element, so this path also
    // goes one by one; under RANSAC the outlier limit still ends it early.
    for (const CorrElement& e : m_vecCorr)
      if (!score(e)) {
        complete = false;
        break;
      }
  }
  // Under RANSAC the cost stays 0, since judge and the block loop add residuals for MSAC alone.
  cost = c;
  count = s;
  return complete;
}

// Applies the best hypothesis to every element of m_vecCorr, including those outside a sampling
// subset, and both sets and clears the given support bits. Without a best hypothesis the earlier
// marks are left as they are.
void RandSampling::MarkSet(long support_bits) {
  if (m_best.IsNull()) return;
  const bool chi_square = m_parameter.threshold_criterion == Parameter::THRESH_CHISQUARE;
  const ParameterSet* h = m_best.GetPtr();
  const int bits = static_cast<int>(support_bits);
  int supported = 0;
  int unsupported = 0;
  for (const CorrElement& e : m_vecCorr) {
    const double r = chi_square ? h->ChiSquare(e) : h->SquareDistance(e);
    // The same strict test as in MeasureSupport, so marks and counts agree over the same elements;
    // a NaN residual clears the support.
    if (r < m_threshold) {
      e.SetSupport(bits, true);
      ++supported;
    } else {
      e.SetSupport(bits, false);
      ++unsupported;
    }
  }
  logging::Message(logging::Debug,
                   "RandSampling::MarkSet: %d corrs, %d supported, %d not supported",
                   static_cast<int>(m_vecCorr.size()), supported, unsupported);
}

double RandSampling::GetMaxStdDev(const SharedPtr<OutlierDetector>& detector) {
  // The cast yields null both for another kind of detector and for an empty pointer, and both get
  // the default of 0.3.
  const auto* sampler = dynamic_cast<const RandSampling*>(detector.GetPtr());
  if (sampler == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureMapMovingObject::GetMaxStdDev: unknwon outlier detector");
    return 0.3;
  }
  const Parameter& p = sampler->GetParameter();
  switch (p.threshold_criterion) {
    case Parameter::THRESH_PIXEL:
      if (sampler->GetCalculatorObject().IsNull()) {
        logging::Message(logging::Warning,
                         "RandSampling::GetMaxStdDev: no calculator object set for random "
                         "sampler");
        return 0.3;
      }
      // Inverts the sigma rule of SetThreshold: it finds the sigma whose threshold would equal
      // max_distance squared. A max_distance of 3 and a quantile of 4 give sqrt(9 / 4) = 1.5.
      return std::sqrt(p.max_distance * p.max_distance /
                       sampler->GetCalculatorObject()->InverseCumulativeChiSquare());
    case Parameter::THRESH_SIGMA:
    case Parameter::THRESH_CHISQUARE:
      return p.sigma;
    default:
      return 0.3;
  }
}
