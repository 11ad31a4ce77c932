/*
 * Holds an image sequence with its 3-D points, appends matched frames, prunes and aligns the
 * points, and judges how far a solve holds together. Init empties the map and enters the first
 * frame; Match needs that non-empty list and a correlator template, and links each new frame to
 * the last one. The checks compare observations with projections and count the points and tracks
 * that cross from frame to frame, and their findings end up in one doubt text per step. Pruning
 * works through bits in the points' masks rather than by erasing them, while changes to the member
 * point list itself are made under its write guard.
 */
#include "pipeline/FeatureMap.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <set>
#include <unordered_map>

#include "core/Logging.h"
#include "core/StringUtil.h"
#include "feature/FeatureCorrespondence.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeatureImage.h"
#include "model/FeatureMapper.h"
#include "robust/RandSampling.h"

namespace {

// These are bits of a 3-D point's mask. An invalid point stays in the list but drops out of the
// counts, the distances and the tie search.
constexpr unsigned int kInvalid = 2;
constexpr unsigned int kNotExported = 32;
// Scratch bit of the point selection: it must be clear on entry, and the functions that set it
// clear it again before returning, so it carries nothing from one call to the next.
constexpr unsigned int kMark = 128;
// Points with this bit keep their export state whatever the export limit selects.
constexpr unsigned int kUserDefined = 256;

// Ties are broken by the point's number, so that a run picks the same points as the next one;
// the address decides only between points of one number, which a reconstruction does not have.
bool precedes(const FeaturePoint3D* a, const FeaturePoint3D* b) {
  if (a->GetIdent() != b->GetIdent()) return a->GetIdent() < b->GetIdent();
  // std::less gives a total order even for pointers into unrelated objects, which a plain < does
  // not promise.
  return std::less<const FeaturePoint3D*>()(a, b);
}

}  // namespace

bool FeatureMap::MovingObject::GetRelativeTransformation(unsigned long frame,
                                                         vm::Matrix4* dest) const {
  if (dest == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureMap::MovingObject::GetRelativeTransformation: destination 4x4 matrix "
                     "not set");
    return false;
  }
  const auto it = m_transformations.find(frame);
  // A frame without a stored matrix leaves dest untouched, so the caller must look at the result
  // before using it.
  if (it == m_transformations.end()) return false;
  *dest = it->second;
  // The scale goes into the upper three rows, rotation part and translation alike, and the last
  // row stays: with a scale of 2 the row (1, 0, 0, 5) becomes (2, 0, 0, 10).
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j) (*dest)(i, j) *= m_scale;
  return true;
}

// Puts the best quality first. The tie-break is needed for more than a stable order: a std::set
// takes elements that compare equal for duplicates and would drop the second of two points with
// the same quality.
bool FeatureMap::LessFP3DQuality::operator()(const FP3DQuality& a, const FP3DQuality& b) const {
  if (a.m_quality != b.m_quality) return a.m_quality > b.m_quality;
  return precedes(a.m_point.GetPtr(), b.m_point.GetPtr());
}

// The same scheme for track lengths, longest first; equal lengths are common, so without the
// tie-break most of such a group would vanish from the set.
bool FeatureMap::LessFP3DNum::operator()(const FP3DNum& a, const FP3DNum& b) const {
  if (a.m_num != b.m_num) return a.m_num > b.m_num;
  return precedes(a.m_point.GetPtr(), b.m_point.GetPtr());
}

FeatureMap::FeatureMap()
    : m_is_init(false),
      m_callback(nullptr),
      m_final_rmse(-1.0),
      m_estimation_method(eFreeMove),
      m_frame_rate(25.0f),
      m_ctrack_mgr(nullptr) {}

FeatureMap::~FeatureMap() { ClearAll(); }

// Failure is reported by throwing a string literal, which a handler for std::exception does not
// catch; the only value returned is true. The detector and the estimator must be set beforehand.
// Clearing comes before the checks, so a failed call still leaves the map empty.
bool FeatureMap::Init(const SharedPtr<FeatureImage>& frame) {
  ClearAll();
  if (frame.IsNull()) {
    logging::Message(logging::Warning, "FeatureMap::Init: image not set");
    throw "FeatureMap::Init: image not set";
  }
  if (m_outlier_detector.IsNull()) {
    logging::Message(logging::Warning, "FeatureMap::Init: no outlier detector has been set");
    throw "FeatureMap::Init: no outlier detector has been set";
  }
  if (m_estimator.IsNull()) {
    logging::Message(logging::Warning, "FeatureMap::Init: no estimator has been set");
    throw "FeatureMap::Init: no estimator has been set";
  }

  // The current camera becomes the preset only if the frame has none; an existing preset is kept,
  // so it survives a repeated run on the same frames.
  if (frame->GetPresetCamera() == nullptr) {
    std::fprintf(stderr, "FeatureMap::Init: 2 init with preset camera, 35mm focal %g\n",
                 frame->GetCamera().GetFocalLength35mmEquivalent());
    frame->SetPresetCamera(frame->GetCamera());
  } else {
    std::fprintf(stderr, "FeatureMap::Init: 1 init with preset camera, 35mm focal %g\n",
                 frame->GetPresetCamera()->GetFocalLength35mmEquivalent());
  }
  // The start camera is taken from the frame's current camera, which need not equal its preset.
  // Detector and estimator both receive this same copy.
  m_init_camera.SetCamera(frame->GetCamera(), false);
  m_fimage_list.push_back(frame);
  m_outlier_detector->SetInitCamera(m_init_camera);
  m_estimator->SetInitCamera(m_init_camera);
  m_is_init = true;
  return true;
}

bool FeatureMap::Match(const SharedPtr<FeatureImage>& frame) {
  // Programming errors; the returns are reached only when the log level hides fatal messages.
  if (m_fimage_list.empty()) {
    logging::Message(logging::Fatal, "FeatureMap::Match: image list empty !");
    return false;
  }
  if (m_correlator_template.IsNull()) {
    logging::Message(logging::Fatal,
                     "FeatureMap::Match: no correlator template has been set; STOP !");
    return false;
  }
  if (frame.IsNull()) {
    logging::Message(logging::Warning, "FeatureMap::Match: image not set");
    return false;
  }

  // As in Init, a preset from an earlier run wins over the current camera. This has to happen
  // before SetCamera below replaces the frame's geometry with that of its predecessor.
  if (frame->GetPresetCamera() == nullptr) {
    frame->SetPresetCamera(frame->GetCamera());
  } else {
    std::fprintf(stderr, "FeatureMap::Match: init with preset camera, 35mm focal %g\n",
                 frame->GetPresetCamera()->GetFocalLength35mmEquivalent());
  }
  const PerspectiveCamera& preset = *frame->GetPresetCamera();
  // Unlike in Init, both helpers are optional here: matching itself needs only the correlator.
  if (!m_outlier_detector.IsNull()) m_outlier_detector->SetPresetCamera(preset);
  if (!m_estimator.IsNull()) m_estimator->SetPresetCamera(preset);

  // The new frame starts from the current geometry but keeps its own distortion.
  const SharedPtr<FeatureImage>& last = m_fimage_list.back();
  frame->SetCamera(last->GetCamera(), true);

  // One correlator serves every frame pair.
  m_current_correlator = m_correlator_template;
  m_current_correlator->SetPresetCamera(preset);
  m_current_correlator->SetFeatureImages(*last, *frame);
  m_current_correlator->Compute();

  // The push may reallocate the vector and leave the reference `last` dangling, so whatever needs
  // the previous frame has to come before this line.
  m_fimage_list.push_back(frame);
  if (m_callback != nullptr) {
    // The bit is cleared before the callback runs, and only if there is one. The callback gets the
    // zero-based list position of the new frame, 1 for the second frame.
    frame->SetBitMaskValue(FeatureImage::eLocked, false);
    m_callback->UpdateVisualisation(Callback::eMatch, static_cast<long>(m_fimage_list.size() - 1));
  }
  return true;
}

bool FeatureMap::RunGuidedMatcher() {
  logging::Message(logging::Info, "FeatureMap::RunGuidedMatcher: not supported");
  return false;
}

// Expects the list to hold at least two frames, as after Match: size - 2 is the frame before the
// newest, and its camera serves as the current one. The counts replace those of an earlier run on
// the same frame.
void FeatureMap::DetectFMatrixOutliers(const SharedPtr<FeatureImage>& frame) {
  m_outlier_detector->SetCurrentCamera(m_fimage_list[m_fimage_list.size() - 2]->GetCamera());
  m_outlier_detector->SetCorrespondences(frame->GetActiveFPointList(), true);
  m_outlier_detector->Run(FCORR_SUPPORT_TRUE);
  FeatureImage::StatisticsData& statistics = frame->GetStatisticsData();
  statistics.m_inliers_fmatrix = m_outlier_detector->GetNumberOfInliers();
  statistics.m_outliers_fmatrix = m_outlier_detector->GetNumberOfOutliers();
}

void FeatureMap::SetCorrelatorTemplate(SharedPtr<FeatureCorrelator> correlator) {
  m_correlator_template = correlator;
}

void FeatureMap::SetGuidedMatching(SharedPtr<GuidedMatching> matcher) {
  m_guided_matching = matcher;
}

void FeatureMap::SetOutlierDetector(const SharedPtr<OutlierDetector>& detector) {
  m_outlier_detector = detector;
}

void FeatureMap::SetEstimator(const SharedPtr<CameraEstimator>& estimator) {
  m_estimator = estimator;
}

// A null frame is ignored, so an unchanged size tells the caller that nothing was added. No
// matching takes place, unlike in Match.
unsigned int FeatureMap::AppendFeatureImage(const SharedPtr<FeatureImage>& frame) {
  if (!frame.IsNull()) m_fimage_list.push_back(frame);
  return static_cast<unsigned int>(m_fimage_list.size());
}

// Swaps in a whole list without touching the 3-D points, the doubts or the initialised flag.
unsigned int FeatureMap::SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames) {
  m_fimage_list = frames;
  return static_cast<unsigned int>(m_fimage_list.size());
}

// The static null pointer gives the empty case something to refer to. Otherwise the reference
// points into the list and holds only until the list next changes.
const SharedPtr<FeatureImage>& FeatureMap::GetCurrentFImage() const {
  static const SharedPtr<FeatureImage> none;
  if (m_fimage_list.empty()) {
    logging::Message(logging::Warning, "FeatureMap::GetCurrentFImage: image list empty !");
    return none;
  }
  return m_fimage_list.back();
}

void FeatureMap::ClearFImages() {
  m_fimage_list.clear();
  m_correlator_list.clear();
  m_is_init = false;
}

void FeatureMap::ClearFPoint3D() {
  // Release the points outside the lock: the last reference may run long destructors.
  ListFP3D old;
  {
    const ListFP3D::WriteGuard guard(m_fpoint3d_list);
    old.swap(m_fpoint3d_list);
  }
}

void FeatureMap::ClearAll() {
  ClearFImages();
  ClearFPoint3D();
  for (std::string& d : m_doubts) d.clear();
}

std::vector<std::string> FeatureMap::GetSolveDoubts() const {
  std::vector<std::string> doubts;
  for (const std::string& d : m_doubts)
    if (!d.empty()) doubts.push_back(d);
  return doubts;
}

// Appends to what the step already holds: "x" followed by "y" gives "x; y".
void FeatureMap::AddDoubt(DoubtStep step, const std::string& text) {
  std::string& d = m_doubts[step];
  d += (d.empty() ? "" : "; ") + text;
}

double FeatureMap::FitBoundPx(double sigma) {
  // Ten standard deviations: noise alone leaves the median distance near 1.2 sigma, and a
  // camera model that fits the tracks (a slight lens distortion or a few slowly moving tracks
  // left) stays within a few.
  constexpr double kSigmas = 10.0, kFloorPx = 1.0;
  // A sigma of 0.3 gives 3 pixels, while 0.05 would give 0.5 and is raised to 1. The order of the
  // arguments matters: std::max returns its first one when the comparison fails, so a sigma that
  // is not a number passes through and FitClause can react to it.
  return std::max(kSigmas * sigma, kFloorPx);
}

namespace {

// Distance, pixels, between p and the projection of its valid point (a direction placed from the
// mapper's centre); HUGE_VAL for a point the camera cannot project, -1 when p observes no valid
// Cartesian point or direction.
double observation_distance(const PerspectiveCamera& camera, const FeatureMapper& mapper,
                            const FeaturePoint2D& p) {
  const SharedPtr<FeaturePoint3D>& X = p.GetFeaturePoint3D();
  // Points flagged invalid keep their observations, so they have to be filtered here for every
  // caller.
  if (X.IsNull() || X->GetBitMaskValue(kInvalid)) return -1;
  vm::Vector3 position;
  if (X->GetCoordSystemType() == FeaturePoint3D::eCartesian)
    position = *X;
  else if (X->GetCoordSystemType() == FeaturePoint3D::eSpherical)
    position = mapper.CartesianPosition(*X);
  else
    return -1;
  double u, v;
  camera.ProjectPCS(position, u, v);
  const double d = std::hypot(p[0] - u, p[1] - v);
  // A distance that is not a number would break the ordering nth_element relies on; as HUGE_VAL it
  // sorts to the far end and counts as a very bad fit.
  return std::isfinite(d) ? d : HUGE_VAL;
}

// How far the picture strayed over the frames (pixels): each frame's step is the median shift of
// the points linked to the frame before it, and the steps add up as vectors, so that the jitter of
// a camera standing still cancels out; the largest distance from the first frame.
double picture_excursion(const std::vector<SharedPtr<FeatureImage>>& frames) {
  double x = 0, y = 0, farthest = 0;
  std::vector<double> dx, dy;
  for (std::size_t k = 1; k < frames.size(); ++k) {
    dx.clear();
    dy.clear();
    for (const SharedPtr<FeaturePoint2D>& q : frames[k]->GetFPointList()) {
      // A link counts only if it leads to the frame directly before in this list; one that skips a
      // frame would add a shift of several steps at once.
      const FeatureCorrespondence* c = q->GetPreviousCorrespondence().GetPtr();
      if (c == nullptr || c->GetFirstFPoint().IsNull() ||
          c->GetFirstFPoint()->GetFeatureImage() != frames[k - 1].GetPtr())
        continue;
      dx.push_back((*q)[0] - (*c->GetFirstFPoint())[0]);
      dy.push_back((*q)[1] - (*c->GetFirstFPoint())[1]);
    }
    // Without this the -1 that MedianDistance returns for an empty list would be added as a shift.
    // A frame without links simply contributes no step.
    if (dx.empty()) continue;
    x += FeatureMap::MedianDistance(dx);
    y += FeatureMap::MedianDistance(dy);
    // Steps of (3, 0), (0, 4) and (-3, -4) lead through (3, 0) and (3, 4) back to (0, 0); the
    // result is 5, the farthest point on the way, not the final offset.
    farthest = std::max(farthest, std::hypot(x, y));
  }
  return farthest;
}

}  // namespace

double FeatureMap::MedianReprojectionDistance(const std::vector<SharedPtr<FeatureImage>>& frames) {
  if (frames.empty()) return -1.0;
  // One mapper, built from the first frame's camera, places the directions for all frames.
  const FeatureMapper mapper(frames.front()->GetCamera());
  std::vector<double> distances;
  for (const SharedPtr<FeatureImage>& frame : frames)
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
      const double d = observation_distance(frame->GetCamera(), mapper, *p);
      // Only the -1 of unusable observations is dropped. HUGE_VAL stays in and pulls the median
      // up: of 1, 2 and two unprojectable observations the median is HUGE_VAL.
      if (d >= 0) distances.push_back(d);
    }
  return MedianDistance(distances);
}

// Takes the upper of the two middle values for an even count: {1, 2, 3, 10} gives index 2 and so
// 3. The caller's vector is reordered by this. The -1 for an empty list is unambiguous only for
// distances, not for signed shifts.
double FeatureMap::MedianDistance(std::vector<double>& distances) {
  if (distances.empty()) return -1.0;
  const auto middle = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
  std::nth_element(distances.begin(), middle, distances.end());
  return *middle;
}

// While Tied() is false, an empty text leaves the step's earlier doubt standing; a non-empty one
// is set in either case.
void FeatureMap::RedoDoubt(DoubtStep step, const std::string& text) {
  if (Tied() || !text.empty()) SetDoubt(step, text);
}

// The numbers are the frames' own indices, which need not equal their list positions. File names
// appear only if both frames have one.
std::string FeatureMap::BreakPlace(const FeatureImage& before, const FeatureImage& after) {
  std::string place =
      "frames " + std::to_string(before.GetIndex()) + " and " + std::to_string(after.GetIndex());
  if (!before.GetFileName().empty() && !after.GetFileName().empty())
    place += " (" + util::FileName(before.GetFileName()) + " and " +
             util::FileName(after.GetFileName()) + ")";
  return place;
}

// Accepts the weakest place either by the number of points across it or, with fewer points, by how
// well they fit both sides. Only when both fail does it go back to the 2-D tracks to word the
// cause.
void FeatureMap::CheckTies(const std::vector<SharedPtr<FeatureImage>>& frames, double sigma) {
  // Cleared first, so that each early return below leaves no finding from an earlier solve.
  SetDoubt(eDoubtBreak, {});
  const WeakestTie tie = FindWeakestTie(frames);
  // A negative position means fewer than two frames, hence no place to judge.
  if (tie.before < 0) return;
  logging::Message(logging::Debug,
                   "FeatureMap::CheckTies: %lu points span the weakest place, between list "
                   "positions %ld and %ld (whose frames see %lu or more)",
                   tie.points, tie.before, tie.after, tie.frame_points);
  // A few points place the frames after the place as loosely whether or not the frames there see
  // more: a weak tie is judged whatever the frames around it see.
  if (tie.points >= kMinTiePoints) return;
  // A few points that fit both sides as sound tracks do place the frames after the place as
  // well as they determine it, which the solve's statistics measure. Wrong matches across a cut
  // cannot fit both sides: the adjustment bends the pieces towards them and leaves them off.
  const double crossing = tie.points >= kMinCrossingPoints ? CrossingDistance(frames, tie) : -1;
  // Unlike FitBoundPx this bound has no floor, so it shrinks with sigma all the way to zero.
  const double tie_bound = kTieSigmas * sigma;
  logging::Message(logging::Debug,
                   "FeatureMap::CheckTies: the points across lie %f [pel] from their projections "
                   "(median), bound %f [pel]",
                   crossing, tie_bound);
  // The first test is needed because -1, too few points or nothing measurable, would otherwise
  // pass as an excellent fit.
  if (crossing >= 0 && crossing <= tie_bound) return;
  const FeatureImage& before = *frames[static_cast<std::size_t>(tie.before)];
  const FeatureImage& after = *frames[static_cast<std::size_t>(tie.after)];
  // The fewest points across mark where the solve ran out of them, which is where the tracks break
  // only when they do not go on there: tracks that last too few frames to be made points leave
  // none across while the tracker carries hundreds (larger frames lose more of them per frame).
  const unsigned long tracks = TracksAcross(before, after);
  logging::Message(logging::Debug, "FeatureMap::CheckTies: %lu tracks go across the weakest place",
                   tracks);
  char why[300];
  // The order of the cases matters. Enough tracks means that the points are what is missing; a
  // negative crossing means that no fit was measured, whether few or hardly any tracks remain;
  // only the last case has a measured distance above the bound and may quote it.
  if (tracks >= kMinTiePoints)
    std::snprintf(why, sizeof why,
                  "%lu tracks go across, but the solve made only %lu points seen on both sides, "
                  "fewer than the %lu a reliable tie needs",
                  tracks, tie.points, kMinTiePoints);
  else if (crossing < 0 && tracks >= kMinCrossingPoints)
    std::snprintf(why, sizeof why,
                  "%lu tracks go across, but the solve made only %lu points seen on both sides, "
                  "fewer than the %lu any tie needs",
                  tracks, tie.points, kMinCrossingPoints);
  else if (crossing < 0)
    std::snprintf(why, sizeof why, "%lu tracks go across, fewer than the %lu any tie needs", tracks,
                  kMinCrossingPoints);
  else
    std::snprintf(why, sizeof why,
                  "%lu tracks go across, fewer than the %lu a reliable tie needs, and half of "
                  "them lie %.1f pel or more from where the solved cameras put them, more than "
                  "the %.1f pel a tie allows",
                  tracks, kMinTiePoints, crossing, tie_bound);
  char text[2000];
  // Chooses the advice by cause: the tracks themselves run short here, the picture hardly moved,
  // or the points ran out although tracks go on and the picture moved.
  if (tracks < kMinTiePoints) {
    // The string BreakPlace returns lives until the end of the full expression, so its c_str()
    // stays valid throughout the call.
    std::snprintf(text, sizeof text,
                  "the tracks break between %s: the frames after it are not tied to those before "
                  "(%s); solve the stretches on either side as shots of their own",
                  BreakPlace(before, after).c_str(), why);
  } else if (const double moved = picture_excursion(frames);
             moved < kStillShare * frames.front()->GetCamera().Width()) {
    // Points run out where the camera gives no parallax to place them: a camera that stood
    // still loses them somewhere near the end of every stretch it is cut to.
    std::snprintf(text, sizeof text,
                  "the camera hardly moved: the picture strays at most %.1f pel from the first "
                  "frame, too little parallax to place points from (%lu of the tracks made "
                  "points seen on both sides of the weakest place); for a camera that stood "
                  "still or only turned choose the rotation motion (motion list 10030) and give "
                  "the lens's focal length (focal-length list 10031: fixed, prior focal length "
                  "in 35 mm equivalent 10034)",
                  moved, tie.points);
  } else {
    // Kept as a string of its own because it serves both outcomes below: alone if no break in the
    // tracks is found, or after the place where they break.
    const std::string lost = "the solve loses its points between " + BreakPlace(before, after) +
                             ": the frames after it are not tied to those before (" + why + ")";
    // Where the tracks themselves break, if anywhere: the cuts to solve either side of.
    long cut = -1;
    unsigned long cut_tracks = 0, later = 0;
    for (std::size_t k = 1; k < frames.size(); ++k) {
      const unsigned long across = TracksAcross(*frames[k - 1], *frames[k]);
      if (across >= kMinCrossingPoints) continue;
      // The first break is named and the rest are only counted: breaks at k = 5, 9 and 12 give cut
      // = 5 and later = 2, worded as "nor at 2 later places".
      if (cut >= 0) {
        ++later;
        continue;
      }
      cut = static_cast<long>(k);
      cut_tracks = across;
    }
    std::string nor;
    if (later == 1) nor = ", nor at one later place";
    if (later > 1) nor = ", nor at " + std::to_string(later) + " later places";
    if (cut < 0)
      std::snprintf(text, sizeof text, "%s", lost.c_str());
    else
      std::snprintf(text, sizeof text,
                    "the tracks break between %s: the frames after it are not tied to those "
                    "before%s (%lu tracks go across, fewer than the %lu any tie needs); solve the "
                    "stretches on either side as shots of their own; %s",
                    BreakPlace(*frames[static_cast<std::size_t>(cut) - 1],
                               *frames[static_cast<std::size_t>(cut)])
                        .c_str(),
                    nor.c_str(), cut_tracks, kMinCrossingPoints, lost.c_str());
  }
  SetDoubt(eDoubtBreak, text);
  // The text goes through %s because it can contain file names, and a percent sign in one would be
  // read as a format.
  logging::Message(logging::Warning, "FeatureMap::CheckTies: %s", text);
}

void FeatureMap::CheckFit(const std::vector<SharedPtr<FeatureImage>>& frames, double sigma,
                          const char* misfit, bool redo) {
  CheckFit(MedianReprojectionDistance(frames), sigma, misfit, redo);
}

std::string FeatureMap::FitClause(double median, double sigma, const char* misfit) {
  // Tested first because a median that is not a number would fail the comparison below and be
  // quoted as if it were a distance.
  if (std::isnan(median)) return kFiguresNotComputed;
  // With a sigma of 0.3 the bound is 3.0: a median of 2.9 yields an empty clause, 3.1 yields the
  // text. The -1 for nothing measured lies below every numeric bound and raises no doubt.
  const double bound = FitBoundPx(sigma);
  // Written so that a bound that is not a number fails it too.
  if (median <= bound) return {};
  char text[512];
  std::snprintf(text, sizeof text,
                "half the tracks lie %.1f pel or more from where the solved cameras put them, "
                "far more than the %.1f pel their own error allows: %s",
                median, bound, misfit);
  return text;
}

void FeatureMap::CheckFit(double median, double sigma, const char* misfit, bool redo) {
  logging::Message(logging::Debug,
                   "FeatureMap::CheckFit: median reprojection distance %f [pel], bound %f [pel]",
                   median, FitBoundPx(sigma));
  const std::string doubt = FitClause(median, sigma, misfit);
  if (!doubt.empty()) logging::Message(logging::Warning, "FeatureMap::CheckFit: %s", doubt.c_str());
  // A redo can keep the earlier doubt when this check finds nothing, as RedoDoubt decides; a first
  // check hands its result on even when it is empty.
  if (redo)
    RedoDoubt(eDoubtFit, doubt);
  else
    SetDoubt(eDoubtFit, doubt);
}

// Sweeps once over the places between neighbouring frames with a running count of the points that
// span them, instead of testing every point at every place.
FeatureMap::WeakestTie FeatureMap::FindWeakestTie(
    const std::vector<SharedPtr<FeatureImage>>& frames) {
  WeakestTie weakest;
  if (frames.size() < 2) return weakest;
  std::vector<unsigned long> seen(frames.size(), 0);  // valid points each frame observes
  // Per point the first and the last list position that observes it; a point spans the places
  // between them.
  std::unordered_map<const FeaturePoint3D*, std::pair<long, long>> span;
  for (std::size_t i = 0; i < frames.size(); ++i)
    for (const SharedPtr<FeaturePoint2D>& p : frames[i]->GetFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull() || X->GetBitMaskValue(kInvalid) ||
          (X->GetCoordSystemType() != FeaturePoint3D::eCartesian &&
           X->GetCoordSystemType() != FeaturePoint3D::eSpherical))
        continue;
      ++seen[i];
      // The first sighting stores (i, i). Positions only grow in this loop, so later sightings
      // need to move just the end of the span.
      const auto [it, added] =
          span.try_emplace(X.GetPtr(), static_cast<long>(i), static_cast<long>(i));
      if (!added) it->second.second = static_cast<long>(i);
    }
  // across[k]: points spanning the place between positions k - 1 and k.
  std::vector<long> starts(frames.size() + 1, 0);
  // A point seen from position 1 to 3 adds 1 at index 2 and takes it away at index 4, so it counts
  // for k = 2 and k = 3. One seen at a single position cancels itself. The extra element takes the
  // decrement of points that last to the final frame.
  for (const auto& [point, s] : span) {
    ++starts[static_cast<std::size_t>(s.first) + 1];
    --starts[static_cast<std::size_t>(s.second) + 1];
  }
  long across = 0;
  for (std::size_t k = 1; k < frames.size(); ++k) {
    across += starts[k];
    // The first place is taken unconditionally; after that the strict comparison keeps the
    // earliest of several equally weak places.
    if (weakest.before < 0 || static_cast<unsigned long>(across) < weakest.points) {
      weakest.before = static_cast<long>(k) - 1;
      weakest.after = static_cast<long>(k);
      weakest.points = static_cast<unsigned long>(across);
      weakest.frame_points = std::min(seen[k - 1], seen[k]);
    }
  }
  return weakest;
}

// Walks back from each point of `after` along supported links and counts the walks that arrive in
// `before`. With frames 4 and 6, a chain through 6, 5 and 4 counts, and one that goes from 5 to 3
// does not.
unsigned long FeatureMap::TracksAcross(const FeatureImage& before, const FeatureImage& after) {
  unsigned long tracks = 0;
  for (const SharedPtr<FeaturePoint2D>& q : after.GetFPointList()) {
    const FeaturePoint2D* p = q.GetPtr();
    while (p != nullptr && p->GetFeatureImage() != &before) {
      const FeatureCorrespondence* c = p->GetPreviousCorrespondence().GetPtr();
      // The link must also name p as its second point; a link that belongs to another point would
      // lead the walk onto a different track.
      if (c == nullptr || !c->GetSupport(FCORR_SUPPORT_TRUE) || c->GetSecondFPoint().GetPtr() != p)
        break;
      p = c->GetFirstFPoint().GetPtr();
      // A track never leads back past `before`: stop at the first point before it.
      if (p != nullptr &&
          (p->GetFeatureImage() == nullptr || p->GetFeatureImage()->GetIndex() < before.GetIndex()))
        p = nullptr;
    }
    // The loop also ends by a break with p still set, so arrival has to be tested again here.
    if (p != nullptr && p->GetFeatureImage() == &before) ++tracks;
  }
  return tracks;
}

// Works in two passes: the first notes on which sides of the place each point is seen, the second
// takes the median over all observations of the points seen on both, in every frame and not just
// next to the place.
double FeatureMap::CrossingDistance(const std::vector<SharedPtr<FeatureImage>>& frames,
                                    const WeakestTie& tie) {
  if (tie.before < 0) return -1.0;
  // Points observed at or before `before` and at or after `after`.
  std::unordered_map<const FeaturePoint3D*, std::pair<bool, bool>> sides;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const long at = static_cast<long>(i);
    // Positions strictly between the two ends belong to neither side; for the neighbouring
    // positions FindWeakestTie reports there are none.
    if (at > tie.before && at < tie.after) continue;
    for (const SharedPtr<FeaturePoint2D>& p : frames[i]->GetFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull()) continue;
      // A new entry starts as (false, false). Invalid points may enter as well;
      // observation_distance rejects them in the second pass.
      auto& side = sides[X.GetPtr()];
      (at <= tie.before ? side.first : side.second) = true;
    }
  }
  const FeatureMapper mapper(frames.front()->GetCamera());
  std::vector<double> distances;
  for (const SharedPtr<FeatureImage>& frame : frames)
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull()) continue;
      const auto side = sides.find(X.GetPtr());
      if (side == sides.end() || !side->second.first || !side->second.second) continue;
      const double d = observation_distance(frame->GetCamera(), mapper, *p);
      if (d >= 0) distances.push_back(d);
    }
  return MedianDistance(distances);
}

double FeatureMap::TrackSigma() const {
  // The cast also yields null when no detector is set, so 0.3 serves both that case and detectors
  // of another kind.
  if (dynamic_cast<const RandSampling*>(m_outlier_detector.GetPtr()) == nullptr) return 0.3;
  return RandSampling::GetMaxStdDev(m_outlier_detector);
}

// The point's number becomes its position, 5 in a list that holds five, and replaces one it had
// before. The selection's tie-breaks rely on these numbers being distinct.
void FeatureMap::AddFPoint3D(const SharedPtr<FeaturePoint3D>& p) {
  if (p.IsNull()) {
    logging::Message(logging::Warning, "FeatureMap::AddFPoint3D: 3D feature point is null");
    return;
  }
  // One writing thread at a time: the size read outside the lock is the new position.
  p->SetIdent(static_cast<long>(m_fpoint3d_list.size()));
  const ListFP3D::WriteGuard guard(m_fpoint3d_list);
  m_fpoint3d_list.push_back(p);
}

void FeatureMap::SetFPoint3DList(const ListFP3D& list) {
  // Without this test the swap below would empty `list` before it is copied.
  if (&list == &m_fpoint3d_list) return;
  // Declared outside the block so that, as in ClearFPoint3D, the old points are released after the
  // guard is gone. The new points keep the numbers they came with.
  ListFP3D old;
  {
    const ListFP3D::WriteGuard guard(m_fpoint3d_list);
    old.swap(m_fpoint3d_list);
    m_fpoint3d_list = list;
  }
}

// Counts usable points only, so the result can be smaller than the list.
unsigned int FeatureMap::GetNumFPoint3D() const {
  unsigned int n = 0;
  for (const auto& p : m_fpoint3d_list)
    if (!p.IsNull() && !p->GetBitMaskValue(kInvalid)) ++n;
  return n;
}

// Counts p and the observations after it that share its 3-D point; earlier ones are left out, so
// the full length needs the track's first observation. A null p gives 0, and a p without followers
// gives 1.
unsigned int FeatureMap::GetTrackLength(const SharedPtr<FeaturePoint2D>& p) {
  if (p.IsNull()) return 0;
  const FeaturePoint3D* object = p->GetFeaturePoint3D().GetPtr();
  // Links normally run forward in time; a damaged project could close them into a loop, which a
  // second walker at half speed detects.
  const auto next_of = [object](const FeaturePoint2D* q) -> const FeaturePoint2D* {
    const SharedPtr<FeatureCorrespondence>& c = q->GetNextCorrespondence();
    if (c.IsNull()) return nullptr;
    const SharedPtr<FeaturePoint2D>& next = c->GetSecondFPoint();
    if (next.IsNull() || next->GetFeaturePoint3D().GetPtr() != object) return nullptr;
    return next.GetPtr();
  };
  unsigned int length = 1;
  const FeaturePoint2D* slow = p.GetPtr();
  for (const FeaturePoint2D* current = next_of(p.GetPtr()); current != nullptr;
       current = next_of(current)) {
    // Catches a loop that closes on the starting point; one that closes further along is left to
    // the slow walker.
    if (current == p.GetPtr()) break;
    ++length;
    // Moving on odd lengths only gives half speed: at length 5 the fast walker is 4 links from the
    // start and the slow one 2. The slow one follows links already walked, so it does not run off
    // the end.
    if (length % 2 == 1) slow = next_of(slow);
    if (current == slow) break;
  }
  return length;
}

// Fills half of the n places by quality and the others by track length, so that long tracks with
// loosely determined points also get in.
void FeatureMap::LimitNumFPoint3D(const std::vector<SharedPtr<FeatureImage>>& frames,
                                  const ListFP3D& all, ListFP3D& out, unsigned int n) {
  out.clear();
  std::set<FP3DQuality, LessFP3DQuality> by_quality;
  for (const auto& p : all) {
    if (p.IsNull()) continue;
    // Quality is the reciprocal of the summed variances: 1, 1 and 2 give 0.25. A trace that is
    // zero, negative or not a number gives 0, which sorts last and keeps invalid values out of the
    // set's ordering.
    const double trace = p->GetCoVariance(0, 0) + p->GetCoVariance(1, 1) + p->GetCoVariance(2, 2);
    by_quality.insert({p, trace > 0.0 ? 1.0 / trace : 0.0});
  }

  // An odd n leaves the extra place to the track lengths: 101 gives 50 by quality and up to 51 by
  // length.
  const unsigned int half = n / 2;
  std::vector<SharedPtr<FeaturePoint3D>> rest;
  unsigned int count = 0;
  for (const auto& entry : by_quality) {
    if (count < half) {
      out.push_back(entry.m_point);
      ++count;
    } else {
      rest.push_back(entry.m_point);
    }
  }
  for (const auto& p : rest) p->SetBitMaskValue(kMark, true);

  // Each remaining point enters once, with the track length from its first observation in
  // frame-list order.
  std::set<FP3DNum, LessFP3DNum> by_length;
  for (const auto& frame : frames) {
    if (frame.IsNull()) continue;
    for (const auto& p2d : frame->GetActiveFPointList()) {
      if (p2d.IsNull() || !p2d->HasEstimatedFeaturePoint3D()) continue;
      const SharedPtr<FeaturePoint3D>& p3d = p2d->GetFeaturePoint3D();
      if (!p3d->GetBitMaskValue(kMark)) continue;
      by_length.insert({p3d, GetTrackLength(p2d)});
      // Clearing the bit at the first observation is what keeps a point from entering again with a
      // shorter remaining length.
      p3d->SetBitMaskValue(kMark, false);
    }
  }
  // Points without an active observation in these frames still carry the mark at this stage.
  for (const auto& p : rest) p->SetBitMaskValue(kMark, false);

  // Such unobserved points are not in by_length, so the output can stay below n even if enough
  // points exist.
  for (const auto& entry : by_length) {
    if (count >= n) break;
    out.push_back(entry.m_point);
    ++count;
  }
}

void FeatureMap::LimitNumFPoint3D(unsigned int n) {
  const unsigned int valid = GetNumFPoint3D();
  // Whether to prune depends on the general maximum, not on n, which only sets how many points are
  // kept once pruning happens.
  if (valid <= FMAP_MAX_NUM_FPOINT3D()) {
    logging::Message(logging::Debug, "FeatureMapMove::LimitNumFPoint3D: no. 3D points already %d",
                     static_cast<int>(valid));
    return;
  }
  ListFP3D selected;
  LimitNumFPoint3D(m_fimage_list, m_fpoint3d_list, selected, n);
  // The selection has left the scratch bit clear, so it can now mark the chosen points. The others
  // are flagged invalid but stay in the list, which keeps positions and numbers intact.
  for (const auto& p : selected) p->SetBitMaskValue(kMark, true);
  for (const auto& p : m_fpoint3d_list)
    if (!p.IsNull() && !p->GetBitMaskValue(kMark)) p->SetBitMaskValue(kInvalid, true);
  for (const auto& p : selected) p->SetBitMaskValue(kMark, false);
}

void FeatureMap::LimitNumFPoint3DExport(unsigned int n) {
  ListFP3D selected;
  LimitNumFPoint3D(m_fimage_list, m_fpoint3d_list, selected, n);
  // Hides all but the user-defined points first and then reveals the selection; in the reverse
  // order the selected points would end up hidden. Unlike LimitNumFPoint3D this leaves validity
  // alone.
  for (const auto& p : m_fpoint3d_list)
    if (!p.IsNull() && !p->GetBitMaskValue(kUserDefined)) p->SetBitMaskValue(kNotExported, true);
  for (const auto& p : selected)
    if (!p->GetBitMaskValue(kUserDefined)) p->SetBitMaskValue(kNotExported, false);
}

// Detaches the 3-D points at both ends of each supported link and withdraws the link's FREEMOVE
// support. The links themselves stay, so the 2-D tracks remain.
void FeatureMap::RemoveCorrespondence(const FeatureImage& frame) {
  FeatureCorrespondenceIterator it(frame, FCORR_SUPPORT_TRUE, true);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next()) {
    if (!c->GetSecondFPoint().IsNull())
      c->GetSecondFPoint()->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    if (!c->GetFirstFPoint().IsNull())
      c->GetFirstFPoint()->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    c->SetSupport(FCORR_SUPPORT_FREEMOVE, false);
  }
}

// One camera with the point behind it is enough to flag the point invalid for all frames; nothing
// is erased from a list.
unsigned int FeatureMap::RemovePoint3DBehindCamera(
    const std::vector<SharedPtr<FeatureImage>>& frames) {
  unsigned int count = 0;
  for (const auto& frame : frames) {
    if (frame.IsNull()) continue;
    const PerspectiveCamera& camera = frame->GetCamera();
    for (const auto& p2d : frame->GetActiveFPointList()) {
      if (p2d.IsNull() || !p2d->HasEstimatedFeaturePoint3D()) continue;
      FeaturePoint3D& p = *p2d->GetFeaturePoint3D();
      // A spherical point is a direction without a position, so the test does not apply to it.
      if (p.GetCoordSystemType() != FeaturePoint3D::eCartesian) continue;
      if (camera.InFront(p)) continue;
      p.SetBitMaskValue(kInvalid, true);
      ++count;
    }
  }
  return count;
}

void FeatureMap::AlignEstimationToCamera(const PerspectiveCamera& camera,
                                         const std::vector<SharedPtr<FeatureImage>>* frames,
                                         ListFP3D* points) {
  if (frames == nullptr || frames->empty() || frames->front().IsNull()) {
    logging::Message(logging::Warning, "FeatureMap::AlignEstimationToCamera: empty camera list");
    return;
  }
  vm::Matrix4 to_world;
  vm::Matrix4 to_first;
  camera.WorldTransformation(to_world);
  frames->front()->GetCamera().RelativeTransformation(to_first);
  vm::Matrix4 T;
  // Combined before any camera is changed, since the loop below also moves the front frame from
  // which to_first was read. Applying one T to all frames preserves their poses relative to each
  // other.
  T.Mul(to_world, to_first);
  for (const auto& frame : *frames)
    if (!frame.IsNull()) frame->GetCameraRef().ApplyTransform(T);
  // The cameras have already been moved at this point; a null list only means that there are no
  // points to take along.
  if (points == nullptr) {
    logging::Message(logging::Debug, "FeatureMap::AlignEstimationToCamera: 3D point list not set");
    return;
  }
  // The 3-D view may be drawing the points.
  const ListFP3D::WriteGuard guard(*points);
  for (const auto& p : *points)
    if (!p.IsNull() && p->GetCoordSystemType() == FeaturePoint3D::eCartesian) T.ApplyTransform(*p);
}

void FeatureMap::SetCovarianceMatrices(const std::vector<SharedPtr<FeatureImage>>& frames,
                                       double sigma) {
  const float v = static_cast<float>(sigma * sigma);
  // Up to two frames are all handled, a longer list only at its newest frame: size 2 starts at 0,
  // size 5 at 4. Earlier frames must therefore have been covered by earlier calls.
  const std::size_t first = frames.size() > 2 ? frames.size() - 1 : 0;
  for (std::size_t i = first; i < frames.size(); ++i) {
    if (frames[i].IsNull()) continue;
    bool met_covariance = false;
    for (const auto& p : frames[i]->GetActiveFPointList()) {
      if (p.IsNull()) continue;
      if (p->HasCoVariance()) {
        met_covariance = true;
        break;
      }
      // The same variance in both directions without correlation: a sigma of 0.3 gives 0.09, 0 and
      // 0.09.
      p->SetCoVariance(v, 0.0f, v);
    }
    if (!met_covariance)
      logging::Message(logging::Debug,
                       "FeatureMap::SetCovarianceMatrices: FP2D have no covariance matrix "
                       "assigned. Using settings from the random sampling options");
  }
}
