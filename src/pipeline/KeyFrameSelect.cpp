/*
 * Chooses the pair of frames from which a reconstruction starts and estimates the cameras of both.
 * Automatic selection links tracks between two frames, scores a homography against a fundamental
 * matrix, and runs a trial reconstruction when the fundamental matrix wins; manual selection goes
 * straight from the tracks to the cameras. Automatic calls share a protocol of scored candidates,
 * and criteria refer to candidates by their position in it. Model fits mark supporters on the
 * shared correspondence objects, so the order of fits decides which marks remain. Trial cameras
 * and point links are put into the real frames for a while and taken out again; accepting a pair
 * is what writes its cameras for good.
 */
#include "pipeline/KeyFrameSelect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeaturePoint2D.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/ListFP3D.h"
#include "robust/EstimatorFMatrix.h"
#include "robust/EstimatorHMatrix.h"
#include "robust/FMatrix.h"
#include "robust/HMatrix2D.h"
#include "robust/ParameterSetFMatrix.h"
#include "robust/ParameterSetHMatrix.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorFMatrix.h"
#include "robust/SampleCalculatorHMatrix.h"

namespace {

// Seven point pairs are the fewest that determine a fundamental matrix. The same bound is applied
// to the tracks found, to the supporters needed for a trial, and to the pair finally chosen.
constexpr unsigned long kMinCorrespondences = 7;

// Number of the frame's 2-D points that refer to a 3-D point.
long GetNum3DPoints(const SharedPtr<FeatureImage>& frame) {
  // Null entries are skipped before their 3-D link is read, so a list with gaps still counts
  // correctly.
  long n = 0;
  for (const auto& p : frame->GetFPointList())
    if (!p.IsNull() && !p->GetFeaturePoint3D().IsNull()) ++n;
  return n;
}

// Guards log statements whose arguments are costly: C++ evaluates an RMS distance before the
// logger gets a chance to drop the message.
bool at_debug_level() { return logging::GetNotifyLevel() >= logging::Debug; }

// Sample-consensus settings: truncated-cost scoring with a fixed trial count.
RandSampling::Parameter sampling_parameter(long min_searchs, long max_searchs, double stop_ratio,
                                           double sigma, double max_distance) {
  RandSampling::Parameter p;
  p.method = RandSampling::Parameter::MSAC;
  p.adaptive = false;
  p.min_searchs = min_searchs;
  p.max_searchs = max_searchs;
  p.adaptive_max_searchs = 1000;
  p.threshold_criterion = RandSampling::Parameter::THRESH_SIGMA;
  p.sigma = sigma;
  p.max_distance = max_distance;
  p.stop_ratio = stop_ratio;
  return p;
}

// Robust fit of the calculator's model over the pair's correspondences; leaves support bit 1 on
// the supporters, which it returns, with the truncated cost and the best hypothesis (may be empty).
template <class Calculator>
std::vector<SharedPtr<FeatureCorrespondence>> fit_model(
    const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
    const PerspectiveCamera& init, const PerspectiveCamera& current,
    const RandSampling::Parameter& parameter, double& cost, SharedPtr<ParameterSet>* best) {
  // The calculator supplies the model and the sampler drives it. Both need their cameras, and the
  // sampler also its settings and correspondences, before Run.
  SharedPtr<Calculator> calculator;
  calculator.AllocNew();
  calculator->SetInitCamera(init);
  calculator->SetCurrentCamera(current);
  RandSampling sampling;
  sampling.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  sampling.Set(parameter);
  sampling.SetCurrentCamera(current);
  sampling.SetCorrespondences(correspondences);
  sampling.Run(FCORR_SUPPORT_TRUE);
  cost = sampling.GetMSACSquaredResidual();
  *best = sampling.GetBestParameterSet();
  // Run has just written support bit 1 on the caller's own correspondence objects, and supporters
  // are read back from there. The returned vector keeps this fit's result even after a later fit
  // over the same objects rewrites the bits.
  std::vector<SharedPtr<FeatureCorrespondence>> supporters;
  for (const auto& c : correspondences)
    if (c->GetSupport(FCORR_SUPPORT_TRUE)) supporters.push_back(c);
  return supporters;
}

// The homography fit: the sampled hypothesis, then least-squares refits over its supporters for as
// long as they lower the truncated cost. A sampled homography interpolates four noisy points, and
// on a turning camera its cost runs 20 to 50 % above that of the fitted one, while the GRIC margin
// by which the homography should win is only about 2 sigma^2 per track: scored on the sampled cost
// alone, a pure rotation can favour the fundamental matrix. Leaves support bit 1 on the supporters
// of the kept homography, which it returns with its truncated cost and matrix (the identity when
// the search found none); `sampled_rms`, when given, receives the sampled homography's RMS
// symmetric transfer distance over its own supporters (pixels).
std::vector<SharedPtr<FeatureCorrespondence>> fit_homography(
    const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
    const PerspectiveCamera& init, const PerspectiveCamera& current,
    const RandSampling::Parameter& parameter, double& cost, vm::Matrix3* h, double* sampled_rms) {
  // The hypothesis arrives through its base type. The cast gives null when the search found
  // nothing, and then the identity matrix and the search's own supporters and cost are returned.
  SharedPtr<ParameterSet> best;
  auto supporters =
      fit_model<SampleCalculatorHMatrix>(correspondences, init, current, parameter, cost, &best);
  const auto* sampled = dynamic_cast<const ParameterSetHMatrix*>(best.GetPtr());
  h->Identity();
  if (sampled == nullptr) return supporters;
  *h = sampled->GetHMatrix().GetMatrix();
  if (sampled_rms != nullptr) {
    // Measured before any refit, because the loop below overwrites `h` and replaces the
    // supporters.
    HMatrix2D rms;
    rms.GetMatrix() = *h;
    rms.SetCorrespondences(supporters, init, current);
    *sampled_rms = rms.GetRMSESymmetricDistance();
  }

  // The search's elements and threshold: both points in millimetres of the first camera.
  SampleCalculatorHMatrix calculator;
  calculator.SetInitCamera(init);
  // A correspondence that cannot be converted is removed again, so it takes no part in scoring the
  // refits.
  std::vector<CorrElement> elements;
  elements.reserve(correspondences.size());
  for (const auto& c : correspondences) {
    elements.emplace_back();
    if (!calculator.CorrElFromCorrespondence(c, &elements.back())) elements.pop_back();
  }
  // Squared distances are compared with this value, hence the squared sigma. With sigma 1.5 and a
  // chi-square factor of 6, the threshold would be 2.25 * 6 = 13.5.
  const double threshold =
      parameter.sigma * parameter.sigma * calculator.InverseCumulativeChiSquare();
  ParameterSetHMatrix hypothesis = *sampled;
  // Distortion stays as the cameras have it; the refit moves H alone.
  ModelHMatrix::Parameter model;
  model.m_k3_0 = model.m_k3_1 = false;
  // Each round fits to the current supporters, scores all elements against the result and picks
  // new supporters. It ends after three rounds, on a failed fit, or as soon as the cost stops
  // falling. Four point pairs already fix a homography exactly, so least squares needs at least
  // five to average out noise.
  constexpr int kMaxRefits = 3;
  for (int refit = 0; refit < kMaxRefits && supporters.size() > 4; ++refit) {
    vm::Matrix m(3, 3);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m(r, c) = (*h)(r, c);
    // The optimiser gets copies of the first camera, renewed each round, so nothing it changes in
    // them reaches the caller or the next round.
    PerspectiveCamera first = init, second = init;
    try {
      if (!EstimatorHMatrix().Optimize(&m, supporters, first, second, &model)) break;
    } catch (const char*) {  // a numerical failure keeps the homography found so far
      break;
    }
    // A reference into `hypothesis`, so writing the entries changes the matrix that is scored. The
    // inverse is derived from those entries and has to be recomputed before any distance is taken.
    vm::Matrix3& candidate = hypothesis.GetHMatrix().GetMatrix();
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) candidate(r, c) = m(r, c);
    hypothesis.CalcInverseHMatrix();
    double refit_cost = 0.0;
    std::vector<SharedPtr<FeatureCorrespondence>> refit_supporters;
    // Truncated cost: an element beyond the threshold adds the threshold and no more. With
    // threshold 4 and squared distances 1, 3 and 9, the cost is 1 + 3 + 4 = 8 with two supporters.
    // A NaN distance fails the comparison and counts as an outlier.
    for (const CorrElement& e : elements) {
      const double r = hypothesis.SquareDistance(e);
      if (r < threshold) {  // strict, as in the search
        refit_cost += r;
        refit_supporters.push_back(e.corr);
      } else {
        refit_cost += threshold;
      }
    }
    // An equal cost also ends the loop. Matrix, cost and supporters are replaced together below
    // this test, so the three always belong to the same homography.
    if (!(refit_cost < cost)) break;
    cost = refit_cost;
    *h = candidate;
    supporters.swap(refit_supporters);
  }
  // The bits still describe the sampled homography, and a refit may have gained or lost
  // supporters. All are cleared first and then set from the kept list, so that bits and returned
  // vector agree.
  for (const CorrElement& e : elements) e.corr->SetSupport(FCORR_SUPPORT_TRUE, false);
  for (const auto& c : supporters) c->SetSupport(FCORR_SUPPORT_TRUE, true);
  return supporters;
}

// The fundamental-matrix fit; the best hypothesis's matrix (if any) lands in `f`.
std::vector<SharedPtr<FeatureCorrespondence>> fit_fmatrix(
    const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
    const PerspectiveCamera& init, const PerspectiveCamera& current, double sigma,
    double max_distance, double& cost, vm::Matrix3* f) {
  // `f` is written only when the search produced a hypothesis. Callers therefore have to fill it
  // beforehand with a matrix they can go on with.
  SharedPtr<ParameterSet> best;
  auto supporters = fit_model<SampleCalculatorFMatrix>(
      correspondences, init, current, sampling_parameter(1000, 20000, 0.8, sigma, max_distance),
      cost, &best);
  if (const auto* h = dynamic_cast<const ParameterSetFMatrix*>(best.GetPtr())) *f = h->GetFMatrix();
  return supporters;
}

// The 3-D links of every 2-D point of a frame, with the point indices they imply.
struct LinkSnapshot {
  // Must be built before anything relinks the frame's points. The shared pointers keep the old 3-D
  // points alive while a trial puts its own in their place; position i in the three vectors refers
  // to the same 2-D point.
  explicit LinkSnapshot(const FeatureImage& frame) {
    for (const auto& p : frame.GetFPointList()) {
      points.push_back(p);
      links.push_back(p->GetFeaturePoint3D());
      indices.push_back(p->GetFPoint3DIndex());
    }
  }
  // Puts back link and index of the points recorded at construction; points added to the frame
  // later are left alone. It can be called repeatedly, since the snapshot is not consumed.
  void Restore() const {
    for (std::size_t i = 0; i < points.size(); ++i) {
      points[i]->GetFeaturePoint3D() = links[i];
      points[i]->SetFeaturePoint3DIndex(indices[i]);
    }
  }
  std::vector<SharedPtr<FeaturePoint2D>> points;
  std::vector<SharedPtr<FeaturePoint3D>> links;
  std::vector<int> indices;
};

}  // namespace

KeyFrameSelect::KeyFrame::KeyFrame(const SharedPtr<FeatureImage>& first,
                                   const SharedPtr<FeatureImage>& second)
    : m_first_image(first), m_second_image(second) {}

// Share of the pair's tracks that support the fundamental matrix: 60 supporters of 80 tracks give
// 0.75. An empty pair gives 0 instead of a division by zero.
double KeyFrameSelect::KeyFrame::GetSupportRatioF() const {
  if (m_correspondences.empty()) return 0.0;
  return static_cast<double>(m_num_supported_f) / static_cast<double>(m_correspondences.size());
}

// Builds direct correspondences between the two frames out of frame-to-frame links. It starts from
// the supported correspondences of the second frame and follows each track backwards until it
// meets the first frame. Earlier results are discarded and both cameras are copied from the images
// again. Returns the number of pairs found, 0 when an image is missing.
unsigned long KeyFrameSelect::KeyFrame::SearchCorrespondences() {
  if (m_first_image.IsNull() || m_second_image.IsNull()) {
    logging::Message(logging::Info,
                     "KeyFrameSelect::KeyFrame::SearchCorrespondences: key image(s) not set");
    return 0;
  }
  m_first_camera = m_first_image->GetCamera();
  m_second_camera = m_second_image->GetCamera();
  m_correspondences.clear();
  logging::Message(logging::Info,
                   "rt_KeyFrameSelect::KeyFrame::SearchCorrespondences: search correspondences "
                   "for key frame %d<->%d",
                   static_cast<int>(m_first_image->GetIndex()),
                   static_cast<int>(m_second_image->GetIndex()));
  const long first_index = m_first_image->GetIndex();
  FeatureCorrespondenceIterator it(*m_second_image, FCORR_SUPPORT_TRUE, true);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next()) {
    const SharedPtr<FeaturePoint2D>& p2 = c->GetSecondFPoint();
    // Walk the track back over supported links only; an unsupported one ends it.
    const FeatureCorrespondence* link = c.GetPtr();
    while (link != nullptr && link->GetSupport(FCORR_SUPPORT_TRUE)) {
      const SharedPtr<FeaturePoint2D>& p = link->GetFirstFPoint();
      if (p.IsNull() || p->GetFeatureImage() == nullptr) break;
      // The walk moves on before the frame test, while `p` still names the point of the link just
      // left.
      link = p->GetPreviousCorrespondence().GetPtr();
      if (p->GetFeatureImage()->GetIndex() == first_index) {
        SharedPtr<FeatureCorrespondence> pair;
        // A new object joins the two end points. Support bits written by later model fits
        // therefore land on this pair and not on the links of the track, which the next search
        // reads.
        pair.AllocNew(p, p2);
        m_correspondences.push_back(pair);
      }
    }
  }
  return m_correspondences.size();
}

// Derives both cameras from the stored tracks: robust fit, eight-point fit over its supporters,
// then rectification of the cameras to that matrix. SearchCorrespondences has to run first, as it
// supplies tracks and starting cameras. Only this object's camera copies change; the images
// receive them through AcceptPair.
void KeyFrameSelect::KeyFrame::EstimateCameras(double maxStdDev, bool unknownIntrinsics,
                                               double focalPrior) {
  if (m_first_image.IsNull() || m_second_image.IsNull()) {
    logging::Message(logging::Info,
                     "KeyFrameSelect::KeyFrame::EstimateCameras: key image(s) not set");
    return;
  }
  const long i1 = m_first_image->GetIndex(), i2 = m_second_image->GetIndex();
  double cost = 0.0;
  FMatrix f;
  // Default matrix, kept if the search returns no hypothesis.
  vm::Matrix3 sampled = f;
  const auto supporters =
      fit_fmatrix(m_correspondences, m_first_camera, m_first_camera, 0.5 * maxStdDev,
                  std::sqrt(2.0 * maxStdDev * maxStdDev), cost, &sampled);
  f.SetMatrix(sampled);
  f.SetCorrespondences(supporters, m_first_camera, m_second_camera);
  if (at_debug_level())
    logging::Message(logging::Debug,
                     "KeyFrameSelect::KeyFrame::EstimateCameras: images %ld,%ld, "
                     "RMSESymmetricEpipolarDistance F-Matrix after RANSAC: %f",
                     i1, i2, f.GetRMSESymmetricEpipolarDistance());
  EstimatorFMatrix estimator;
  estimator.SetCorrespondences(supporters, m_first_camera, m_second_camera);
  // Overwrites the sampled matrix in `f`. Unlike in EvaluateCandidate, the eight-point result is
  // used without comparing the two errors.
  estimator.NormalizedEightPointAlgorithm(f);
  if (at_debug_level())
    logging::Message(logging::Debug,
                     "KeyFrameSelect::KeyFrame::EstimateCameras: images %ld,%ld, "
                     "RMSESymmetricEpipolarDistance F-Matrix after NEPA: %f",
                     i1, i2, f.GetRMSESymmetricEpipolarDistance());
  // Signed gap in frame indices, 4 for frames 10 and 14. It comes from the images' own indices,
  // which need not equal their positions in the list.
  const int distance = static_cast<int>(i2 - i1);
  if (unknownIntrinsics)
    f.RectifyCAHVtoFMatrix(distance, m_first_camera, m_second_camera, focalPrior);
  else
    f.RectifyCAHVtoFMatrixKnownK(distance, m_first_camera, m_second_camera);
}

// The deviation starts at 0, and candidate scores divide by its square, so a positive value has to
// be set before an automatic search.
KeyFrameSelect::KeyFrameSelect(const std::vector<SharedPtr<FeatureImage>>& list)
    : m_incremental_list(list), m_std_dev_max(0.0) {}

KeyFrameSelect::~KeyFrameSelect() = default;

// Both lists go together. Leftover protocol entries would still compete with new candidates and
// raise the track count these are measured against, and a leftover pair would change what
// ManualKeyFrame returns when tracks are missing.
void KeyFrameSelect::ResetSearchKeyFrame() {
  m_keyframe_list.clear();
  m_protocol.clear();
}

// A non-zero focal or principal-point mode counts as unknown. The answer selects the rectification
// variant and whether the trial adjustment uses projective cameras.
bool KeyFrameSelect::UnknownIntrinsics() const {
  return m_parameter.m_focal_mode != 0 || m_parameter.m_principal_point_mode != 0;
}

// Checks the positions and passes the call to the manual or automatic path. Although const, either
// path may append to the stored pairs and, for an accepted pair, write cameras into the images.
int KeyFrameSelect::SearchKeyFrame(const std::vector<SharedPtr<FeatureImage>>& images,
                                   unsigned long first, unsigned long second,
                                   bool finalCall) const {
  if (first >= images.size() || second >= images.size()) {
    logging::Message(logging::Warning,
                     "FMapMove::SearchKeyFrame: ERROR first_keyframe or second_keyframe >= "
                     "m_fimage_list.size()");
    return kInvalid;
  }
  logging::Message(logging::Debug, "FMapMove::SearchKeyFrame: method %ld",
                   static_cast<long>(m_parameter.m_method));
  if (m_parameter.m_method == manual) {
    // The configured frames may be given in either order. In manual mode the arguments `first` and
    // `second` are only range-checked.
    const unsigned long a = std::min(m_parameter.m_first_keyframe, m_parameter.m_second_keyframe);
    const unsigned long b = std::max(m_parameter.m_first_keyframe, m_parameter.m_second_keyframe);
    return ManualKeyFrame(images, a, b);
  }
  return AutoKeyFrame(images, first, second, finalCall);
}

// Makes the pair's cameras those of the images. Up to this point they exist only in the KeyFrame,
// so a rejected candidate leaves no camera behind.
void KeyFrameSelect::AcceptPair(const KeyFrame& pair) const {
  pair.m_first_image->SetCamera(pair.m_first_camera, true);
  pair.m_second_image->SetCamera(pair.m_second_camera, true);
}

int KeyFrameSelect::ManualKeyFrame(const std::vector<SharedPtr<FeatureImage>>& images,
                                   unsigned long first, unsigned long second) const {
  for (const auto& image : images)
    std::fprintf(stderr, "HHHHHHHH ManualKeyFrame image %ld: num 3D points %ld\n",
                 image->GetIndex(), GetNum3DPoints(image));
  const long n = static_cast<long>(images.size());
  if (images.size() < 2) {
    logging::Message(logging::Warning, "KeyFrameSelect::ManualKeyFrame: no. of images < 2");
    return kInvalid;
  }
  if (first >= images.size() || second >= images.size()) {
    logging::Message(logging::Debug,
                     "KeyFrameSelect::ManualKeyFrame: key frames %ld, %ld out of range [0, %ld]",
                     static_cast<long>(first), static_cast<long>(second), n);
    return kInvalid;
  }
  if (second <= first) {
    logging::Message(logging::Debug,
                     "KeyFrameSelect::ManualKeyFrame: second keyframe (%ld) greater than first "
                     "(%ld)",
                     static_cast<long>(second), static_cast<long>(first));
    return kInvalid;
  }
  // The pair is handled only while `second` is the newest image. With second = 12 that means
  // exactly 13 images: a shorter list was rejected above, a longer one ends here.
  if (second != images.size() - 1) return kNoPairYet;

  KeyFrame pair(images[first], images[second]);
  logging::Message(logging::Info, "KeyFrameSelect::ManualKeyFrame: Added keyframe %d<->%d",
                   static_cast<int>(images[first]->GetIndex()),
                   static_cast<int>(images[second]->GetIndex()));
  if (pair.SearchCorrespondences() < kMinCorrespondences) {
    // Without any earlier pair there is nothing to start from, so the selection is invalid. With
    // one, the missing tracks are reported as dropped.
    if (m_keyframe_list.empty()) {
      logging::Message(logging::Warning,
                       "KeyFrameSelect::ManualKeyFrame: ERROR: Manual selected keyframe %d is not "
                       "in sequence",
                       static_cast<int>(m_parameter.m_second_keyframe));
      return kInvalid;
    }
    return kTracksDropped;
  }
  m_keyframe_list.push_back(pair);
  // All stored pairs are estimated again, not just the new one. They are accepted in list order,
  // so a frame shared by two pairs ends up with the camera of the later pair.
  for (KeyFrame& k : m_keyframe_list) {
    k.EstimateCameras(m_std_dev_max, UnknownIntrinsics(), m_parameter.m_focal_prior);
    AcceptPair(k);
  }
  return kPairSelected;
}

// Scores one new candidate, adds it to the protocol and then decides over the whole protocol, so
// the accepted pair may come from an earlier call. Candidates with too few tracks return before
// scoring and are never entered.
int KeyFrameSelect::AutoKeyFrame(const std::vector<SharedPtr<FeatureImage>>& images,
                                 unsigned long first, unsigned long second, bool finalCall) const {
  if (first >= images.size() || second >= images.size()) {
    logging::Message(
        logging::Debug, "KeyFrameSelect::AutoKeyFrame: key frames %ld, %ld out of range [0, %ld]",
        static_cast<long>(first), static_cast<long>(second), static_cast<long>(images.size()));
    return kInvalid;
  }
  KeyFrame candidate(images[first], images[second]);
  const unsigned long count = candidate.SearchCorrespondences();
  if (count < kMinCorrespondences) {
    logging::Message(logging::Warning,
                     "KeyFrameSelect::AutoKeyFrame: key frames %ld, %ld, found %ld correspondences",
                     static_cast<long>(first), static_cast<long>(second), static_cast<long>(count));
    return kTracksDropped;
  }
  // Taken before the new candidate is appended, so its count is compared with the best of the
  // earlier ones.
  std::size_t max_count = 0;
  for (const KeyFrame& k : m_protocol) max_count = std::max(max_count, k.m_correspondences.size());
  logging::Message(logging::Debug,
                   "KeyFrameSelect::AutoKeyFrame: first_keyframe index = %d, second_keyframe "
                   "index = %d",
                   static_cast<int>(first), static_cast<int>(second));
  logging::Message(logging::Debug,
                   "KeyFrameSelect::AutoKeyFrame: first_keyframe frame index = %d, "
                   "second_keyframe frame index = %d",
                   static_cast<int>(images[first]->GetIndex()),
                   static_cast<int>(images[second]->GetIndex()));

  int status = kNoPairYet;
  // With 120 images, 100 of them in the incremental list, and a limit of 15, 20 > 15 makes this
  // the final call. A negative limit turns the test off. The signed casts keep the difference from
  // wrapping when `images` is the shorter list.
  if (m_parameter.m_max_search_frames >= 0 &&
      static_cast<std::int64_t>(images.size()) -
              static_cast<std::int64_t>(m_incremental_list.size()) >
          m_parameter.m_max_search_frames) {
    status = kFrameLimit;
    finalCall = true;
  }
  // If the best earlier candidate had 200 tracks and the fraction is 0.5, fewer than 100 tracks
  // count as dropped. This sets only the status: the candidate is still scored, and a pair may
  // still be chosen.
  if (!finalCall &&
      static_cast<double>(max_count) * m_parameter.m_min_corr_fraction > static_cast<double>(count))
    status = kTracksDropped;

  // Only the newest candidate is evaluated per call; earlier ones keep their protocol scores.
  logging::Message(logging::Debug,
                   "KeyFrameSelect::AutoKeyFrame: No. of keyframes in protocol = %d",
                   static_cast<int>(m_protocol.size()));
  logging::Message(logging::Debug,
                   "KeyFrameSelect::AutoKeyFrame: No. of keyframes to evaluate this time = %d", 1);
  // Scoring comes before the append because the protocol stores a copy; results written to
  // `candidate` afterwards would not reach it.
  EvaluateCandidate(candidate, images, 1);
  m_protocol.push_back(candidate);

  const Criteria criteria =
      ComputeCriteria(m_protocol, m_parameter.m_support_ratio_limit, finalCall);
  // Every method needs a GRIC candidate first. The status worked out above is returned only when
  // that exists and the chosen method still picks nothing.
  if (criteria.gric < 0) return kNoPairYet;
  long chosen = ChooseCandidate(criteria, m_parameter.m_method, finalCall, m_protocol.size());
  if (chosen < 0) return status;
  const std::size_t tracks = m_protocol[static_cast<std::size_t>(chosen)].m_correspondences.size();
  if (tracks < kMinCorrespondences) return kNoPairYet;
  if (tracks < m_min_reliable_tracks) {
    // Tracks that ended early leave the chosen pair with too few: a narrower pair that still
    // shares enough of them is the sounder start.
    const long wider = WidestCandidate(m_min_reliable_tracks);
    // If no candidate has enough tracks, the original choice stands.
    if (wider >= 0) {
      const KeyFrame& w = m_protocol[static_cast<std::size_t>(wider)];
      logging::Message(logging::Info,
                       "KeyFrameSelect::AutoKeyFrame: candidate %ld shares only %ld tracks, the "
                       "pair (%ld, %ld) with %ld tracks is taken",
                       chosen, static_cast<long>(tracks), w.m_first_image->GetIndex(),
                       w.m_second_image->GetIndex(),
                       static_cast<long>(w.m_correspondences.size()));
      chosen = wider;
    }
  }
  return AcceptCandidate(chosen);
}

// Scans from the newest entry back and returns the first that qualifies. Later entries stand for
// wider pairs, which holds as long as candidates are submitted with growing distance. An entry
// needs a GRIC in favour of the fundamental matrix, enough trial points and at least `minTracks`
// tracks; otherwise the result is -1.
long KeyFrameSelect::WidestCandidate(unsigned long minTracks) const {
  for (long i = static_cast<long>(m_protocol.size()) - 1; i >= 0; --i) {
    const KeyFrame& k = m_protocol[static_cast<std::size_t>(i)];
    if (!k.m_first_image.IsNull() && !k.m_second_image.IsNull() && k.m_gric_h > k.m_gric_f &&
        k.m_num_3d_points >= kMinTrialPoints && k.m_correspondences.size() >= minTracks)
      return i;
  }
  return -1;
}

// Publishes the cameras of a protocol entry and records it as a key-frame pair. The cameras come
// from the trial reconstruction if that gave enough points, otherwise from the rectification. The
// entry itself stays in the protocol.
int KeyFrameSelect::AcceptCandidate(long position) const {
  if (position < 0 || static_cast<std::size_t>(position) >= m_protocol.size()) return kInvalid;
  const KeyFrame pair = m_protocol[static_cast<std::size_t>(position)];
  if (pair.m_first_image.IsNull() || pair.m_second_image.IsNull()) return kInvalid;
  AcceptPair(pair);
  m_keyframe_list.push_back(pair);
  return kPairSelected;
}

// Fills in all scores of one candidate. The homography is fitted first and the fundamental matrix
// second, because both write the same support bit. The caller guarantees at least seven tracks,
// which keeps log(n) and the divisions by n defined.
void KeyFrameSelect::EvaluateCandidate(KeyFrame& c,
                                       const std::vector<SharedPtr<FeatureImage>>& images,
                                       int counter) const {
  const Parameter& par = m_parameter;
  const double sigma = m_std_dev_max, sigma2 = sigma * sigma;
  const double n = static_cast<double>(c.m_correspondences.size());
  FeatureImage& first = *c.m_first_image;
  FeatureImage& second = *c.m_second_image;

  // Homography fit.
  {
    vm::Matrix3 h;
    double sampled_rms = 0.0;
    const auto h_set =
        fit_homography(c.m_correspondences, first.GetCamera(), second.GetCamera(),
                       sampling_parameter(RandSampling::Parameter().min_searchs, 1000, 0.99, sigma,
                                          std::sqrt(2.0 * par.m_gric_lambda3 * sigma2)),
                       c.m_eh2, &h, at_debug_level() ? &sampled_rms : nullptr);
    c.m_num_supported_h = static_cast<int>(h_set.size());
    if (at_debug_level()) {
      HMatrix2D fitted;
      fitted.GetMatrix() = h;
      fitted.SetCorrespondences(h_set, first.GetCamera(), second.GetCamera());
      logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: H-Matrix after RANSAC: %f",
                       sampled_rms);
      logging::Message(logging::Debug,
                       "KeyFrameSelect::AutoKeyFrame: H-Matrix after least squares: %f (%d of %d)",
                       fitted.GetRMSESymmetricDistance(), c.m_num_supported_h,
                       static_cast<int>(c.m_correspondences.size()));
    }
  }

  // Fundamental-matrix fit; its support bits are the ones the candidate keeps.
  FMatrix f;
  // Serves twice: as the default when no hypothesis is found, and as the copy to return to after
  // the eight-point fit has overwritten `f`.
  vm::Matrix3 sampled = f;
  const auto f_set =
      fit_fmatrix(c.m_correspondences, first.GetCamera(), second.GetCamera(), 0.5 * sigma,
                  std::sqrt(par.m_gric_lambda3 * sigma2), c.m_ef2, &sampled);
  c.m_num_supported_f = static_cast<int>(f_set.size());
  CameraOperations::PrintC(first.GetCamera(), nullptr, nullptr);
  CameraOperations::PrintIntrinsic(first.GetCamera(), false, nullptr);
  f.SetMatrix(sampled);
  f.SetCorrespondences(f_set, first.GetCamera(), second.GetCamera());
  // Reference value for the eight-point fit further down; both errors are taken over the same
  // supporters and cameras.
  const double r_ransac = f.GetRMSESymmetricEpipolarDistance();
  logging::Message(logging::Info, "KeyFrameSelect::AutoKeyFrame: F-Matrix after RANSAC: %f",
                   r_ransac);
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: ef2 %f", c.m_ef2);
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: m_std_dev_max %f", sigma);

  // GRIC with d = 3, k = 7 for F and d = 2, k = 8 for H.
  const double ln_l1 = std::log(par.m_gric_lambda1);
  const double ln_l2n = std::log(par.m_gric_lambda2) + std::log(n);
  // The lower score wins. With lambda1 = 7.39 (log 2), lambda2 = 4 and n = 100, the penalties are
  // 600 + 41.9 for F and 400 + 47.9 for H. The homography's cost must then exceed that of F by
  // more than 194 sigma^2 before F is favoured.
  c.m_gric_f = c.m_ef2 / sigma2 + ln_l1 * 3.0 * n + ln_l2n * 7.0;
  logging::Message(logging::Debug, "FMapFreeMove::SearchKeyFrame: eh2 %f", c.m_eh2);
  c.m_gric_h = c.m_eh2 / sigma2 + ln_l1 * 2.0 * n + ln_l2n * 8.0;
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: GRIC_F %f", c.m_gric_f);
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: GRIC_H %f", c.m_gric_h);

  // Gibson score; one candidate per call, so its count-drop term is 0.
  const double n1 = n, n2 = n;
  double eh = c.m_eh2;
  // The cost is a divisor below. A perfect homography would give zero, and the floor turns that
  // into a very large, hence poor, score.
  if (eh < 1e-10) {
    logging::Message(logging::Warning,
                     "KeyFrameSelect::AutoKeyFrame: eh2=%g, should be > 0, setting to 1e-10", eh);
    eh = 1e-10;
  }
  // Lower is better. With n = 100, eh = 200 and ef2 = 40, the terms are w2 * 400 / 200 = 2 w2 and
  // w3 * 40 / 400 = 0.1 w3.
  c.m_gibson_score = par.m_gibson_w1 * (1.0 - n1 / n2) + par.m_gibson_w2 * 4.0 * n / eh +
                     par.m_gibson_w3 * c.m_ef2 / (4.0 * n);
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: n1: %d; n2: %d: gibson_score: %f",
                   static_cast<int>(n1), static_cast<int>(n2), c.m_gibson_score);

  // The eight-point fit replaces the sampled matrix unless it fits the supporters worse.
  EstimatorFMatrix estimator;
  estimator.SetCorrespondences(f_set, first.GetCamera(), second.GetCamera());
  estimator.NormalizedEightPointAlgorithm(f);
  const double r_nepa = f.GetRMSESymmetricEpipolarDistance();
  logging::Message(logging::Debug,
                   "KeyFrameSelect::AutoKeyFrame: %d %d RMSESymmetricEpipolarDistance after NEPA: "
                   "%f",
                   counter, static_cast<int>(f_set.size()), r_nepa);
  // Only the matrix is exchanged; the GRIC and Gibson scores keep using the costs of the sampled
  // fit. A tie keeps the eight-point result.
  if (r_nepa > r_ransac) {
    f.SetMatrix(sampled);
    logging::Message(logging::Debug,
                     "KeyFrameSelect::AutoKeyFrame: using RANSAC F-matrix (costs ransac %g, costs "
                     "nepa %g)",
                     r_ransac, r_nepa);
  } else {
    logging::Message(logging::Debug,
                     "KeyFrameSelect::AutoKeyFrame: using NEPA F-matrix (costs ransac %g, costs "
                     "nepa %g)",
                     r_ransac, r_nepa);
  }

  // Pair cameras from the matrix.
  c.m_first_camera = first.GetCamera();
  c.m_second_camera = second.GetCamera();
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: focal prior %g",
                   par.m_focal_prior);
  const int distance = static_cast<int>(second.GetIndex() - first.GetIndex());
  if (UnknownIntrinsics()) {
    if (!f.RectifyCAHVtoFMatrix(distance, c.m_first_camera, c.m_second_camera, par.m_focal_prior))
      logging::Message(logging::Warning,
                       "KeyFrameSelect::AutoKeyFrame: rectification failed (unknown K)");
  } else if (!f.RectifyCAHVtoFMatrixKnownK(distance, c.m_first_camera, c.m_second_camera)) {
    logging::Message(logging::Warning,
                     "KeyFrameSelect::AutoKeyFrame: rectification failed (known K)");
  }

  // Values for a candidate without a trial. ComputeCriteria accepts positive errors only, so -1
  // keeps it out of the covariance and rtco choices, and zero points keep it out of
  // WidestCandidate.
  c.m_num_3d_points = 0;
  c.m_mean_sigma_3dfp = c.m_exp_est_error = c.m_exp_est_error_cam = -1.0;
  if (c.m_gric_h > c.m_gric_f && c.m_num_supported_f >= static_cast<int>(kMinCorrespondences))
    TrialReconstruction(c, images);
}

// Triangulates the pair and adjusts it to learn how accurate a reconstruction from it would be.
// The work is done on the real frames, so their cameras and 3-D links are saved first and restored
// at the end. What remains is in the candidate: error estimates, point count and cameras.
void KeyFrameSelect::TrialReconstruction(KeyFrame& c,
                                         const std::vector<SharedPtr<FeatureImage>>& images) const {
  const SharedPtr<FeatureImage>& first = c.m_first_image;
  const SharedPtr<FeatureImage>& second = c.m_second_image;
  const PerspectiveCamera first_backup = first->GetCamera();
  const PerspectiveCamera second_backup = second->GetCamera();
  // The frames may already link directions of the rotation-only phase; they come back afterwards.
  const LinkSnapshot first_links(*first), second_links(*second);
  // Has to follow the backups, which would otherwise capture the trial cameras.
  first->SetCamera(c.m_first_camera, true);
  second->SetCamera(c.m_second_camera, true);
  std::vector<SharedPtr<FeatureImage>> pair_frames{first, second};
  ListFP3D points;

  UpdateFPoint3D update;
  update.SetParameter(m_parameter.m_update_parameter);
  update.SetMaxStdDev(m_std_dev_max);
  update.Update3DFPMaximumLikelihood(c.m_correspondences, pair_frames, points, nullptr, 2, false,
                                     false, false);
  if (points.size() < kMinTrialPoints) {
    logging::Message(logging::Notice,
                     "KeyFrameSelect::AutoKeyFrame: Maximum Likelihood Estimation of F-Matrix "
                     "failed for this keyframe, 3D points %d < 7",
                     static_cast<int>(points.size()));
  } else {
    BundleAdjusterSparse adjuster;
    BundleAdjusterSparse::Parameter bp = adjuster.GetParameter();
    // Focal length and principal point are never estimated as such here. With unknown intrinsics
    // the projective-camera bit is set instead; with known ones it stays cleared.
    unsigned int mask =
        bp.m_camera_mask.GetBitMask() & ~(SPARSE_ESTIMATE_FOCAL | SPARSE_ESTIMATE_PRINCIPAL_X |
                                          SPARSE_ESTIMATE_PRINCIPAL_Y | SPARSE_PROJECTIVE_CAMERA);
    if (UnknownIntrinsics()) mask |= SPARSE_PROJECTIVE_CAMERA;
    bp.m_camera_mask.SetBitMask(mask);
    bp.m_reserved_flag = false;
    bp.m_max_std_dev = m_std_dev_max;
    adjuster.Set(bp);
    // Stays false when a user stop throws, so a stopped run is treated like a failed one and
    // records no errors.
    bool adjusted = false;
    try {
      adjusted = adjuster.Optimize(pair_frames, 0);
    } catch (unsigned int iteration) {  // a user stop
      logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: stopped at iteration %d\n",
                       static_cast<int>(iteration));
    }
    if (!adjusted) {
      logging::Message(logging::Notice,
                       "KeyFrameSelect::AutoKeyFrame: Maximum Likelihood Estimation of F-Matrix "
                       "failed for this keyframe");
    } else {
      if (at_debug_level())
        logging::Message(logging::Notice,
                         "KeyFrameSelect::AutoKeyFrame: after BA optimization RMSE %f [pel] over "
                         "%d views",
                         FeatureMapMove::GetRMSE(m_incremental_list, true, true),
                         static_cast<int>(m_incremental_list.size()));
      logging::Message(logging::Debug,
                       "KeyFrameSelect::AutoKeyFrame: mean_sigma_3dfp=%f  "
                       "tmp_fpoint3d_list.size()=%d",
                       adjuster.GetMeanStdDev3DFP(), static_cast<int>(points.size()));
      logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: exp_est_error=%f",
                       adjuster.GetExpectedEstimationError());
      c.m_mean_sigma_3dfp = adjuster.GetMeanStdDev3DFP();
      c.m_exp_est_error = adjuster.GetExpectedEstimationError();
      c.m_exp_est_error_cam = adjuster.GetExpectedEstimationErrorCam();
    }
    // Stored even after a failed adjustment. Such a candidate keeps its -1 errors but can still be
    // chosen through GRIC or WidestCandidate. The cameras must be read here, before the images get
    // their old ones back.
    c.m_num_3d_points = points.size();
    c.m_first_camera = first->GetCamera();
    c.m_second_camera = second->GetCamera();
  }

  if (at_debug_level())
    logging::Message(logging::Debug,
                     "KeyFrameSelect::AutoKeyFrame: before_clear RMSE %f [pel] over %d views (all)",
                     FeatureMapMove::GetRMSE(images, true, true), static_cast<int>(images.size()));
  // Links go back before the trial points are released, so the frames no longer refer to them when
  // the list is cleared.
  first_links.Restore();
  second_links.Restore();
  points.clear();
  pair_frames.clear();
  if (at_debug_level())
    logging::Message(logging::Debug,
                     "KeyFrameSelect::AutoKeyFrame: after_clear RMSE %f [pel] over %d views (all)",
                     FeatureMapMove::GetRMSE(images, true, true), static_cast<int>(images.size()));
  first->GetCameraRef() = first_backup;
  second->GetCameraRef() = second_backup;
}

// Goes through the protocol and notes, for each selection rule, the position of its candidate,
// negative if there is none. Covariance and Gibson look for a minimum, where the earlier entry
// wins a tie; intersection, rtco and GRIC keep the first entry that meets their condition.
KeyFrameSelect::Criteria KeyFrameSelect::ComputeCriteria(const std::vector<KeyFrame>& protocol,
                                                         double supportRatioLimit, bool finalCall) {
  Criteria r;
  const long size = static_cast<long>(protocol.size());
  const auto f_favoured = [](const KeyFrame& k) { return k.m_gric_h > k.m_gric_f; };
  double best_cov = 1e32, best_gibson = 1e32;
  for (long i = 0; i < size; ++i) {
    const KeyFrame& k = protocol[static_cast<std::size_t>(i)];
    if (k.m_exp_est_error > 0.0 && k.m_exp_est_error < best_cov) {
      best_cov = k.m_exp_est_error;
      r.covariance = i;
    }
    if (k.m_gibson_score > 0.0 && k.m_gibson_score < best_gibson) {
      best_gibson = k.m_gibson_score;
      r.gibson = i;
    }
    if (r.intersection < 0 && f_favoured(k)) r.intersection = i;
    if (r.rtco < 0 && k.m_exp_est_error_cam > 0.0 && k.m_exp_est_error_cam < 0.1) r.rtco = i;
    // Stricter than the intersection rule: the fundamental matrix must be favoured and its share
    // of supporters must also lie below the limit. With a limit of 0.9, a candidate with 95 of 100
    // supporters is passed over.
    if (r.gric < 0 && f_favoured(k) && k.GetSupportRatioF() < supportRatioLimit) r.gric = i;
  }
  // On the final call the intersection serves as fallback; a match in the loop below replaces it.
  r.pollefeys = finalCall ? r.intersection : -1;
  if (r.intersection >= 0) {
    const double limit =
        0.9 * static_cast<double>(
                  protocol[static_cast<std::size_t>(r.intersection)].m_correspondences.size());
    // No early exit, so the last match wins. If the intersection has 200 tracks, the limit is 180;
    // favoured candidates with 190, 175 and 160 tracks lead to the one with 160.
    for (long i = 0; i < size; ++i) {
      const KeyFrame& k = protocol[static_cast<std::size_t>(i)];
      if (f_favoured(k) && static_cast<double>(k.m_correspondences.size()) < limit) r.pollefeys = i;
    }
  }
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: best_keyframe_covariance: %d",
                   static_cast<int>(r.covariance));
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: best_keyframe_gibson: %d",
                   static_cast<int>(r.gibson));
  logging::Message(logging::Debug,
                   "KeyFrameSelect::AutoKeyFrame: best_keyframe_FGRIC_HGRIC_intersection: %d",
                   static_cast<int>(r.intersection));
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: best_keyframe_pollefeys: %d",
                   static_cast<int>(r.pollefeys));
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: best_keyframe_rtco: %d",
                   static_cast<int>(r.rtco));
  logging::Message(logging::Debug, "KeyFrameSelect::AutoKeyFrame: best_keyframe_gric: %d",
                   static_cast<int>(r.gric));
  return r;
}

// Turns the criteria into one position, or -1 for no choice yet. A GRIC candidate is required
// whatever the method.
long KeyFrameSelect::ChooseCandidate(const Criteria& criteria, int method, bool finalCall,
                                     std::size_t protocolSize) {
  if (criteria.gric < 0) return -1;
  const auto valid = [protocolSize](long i) {
    return i >= 0 && static_cast<std::size_t>(i) < protocolSize;
  };
  switch (method) {
    case covariance:
      // A minimum over the protocol can still be beaten by a later candidate, so this rule and the
      // Gibson rule wait for the final call. The remaining methods can decide at once.
      return finalCall && valid(criteria.covariance) ? criteria.covariance : -1;
    case gibson:
      return finalCall && valid(criteria.gibson) ? criteria.gibson : -1;
    case pollefeys:
      return valid(criteria.pollefeys) ? criteria.pollefeys : -1;
    case rtco:
      return valid(criteria.rtco) ? criteria.rtco : -1;
    // Also takes any method value without a case of its own. The position was checked for being
    // negative at the top.
    default:
      return criteria.gric;
  }
}
