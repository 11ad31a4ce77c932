/*
 * Tracks a freely moving camera: it vets the links between neighbouring frames, then places a
 * frame's camera from 3-D points its neighbour already observes. Init empties the state and takes
 * the noise bound m_max_std_dev from the outlier detector; the later steps scale their thresholds
 * by it, so Init has to run before them. OutlierElimination works on the newest frame of
 * m_fimage_list. The two directional resectioning entries pick a start camera from the
 * neighbouring frame and share CameraResectioning, which carries points over, rejects bad links,
 * solves and optionally joins broken tracks. The error measures at the end run over whatever frame
 * list they are given, for the final figure m_incremental_list.
 */
#include "pipeline/FeatureMapMove.h"

#include <cmath>
#include <iterator>
#include <unordered_set>

#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "calib/CameraEstimatorPMatKnownFPoint3D.h"
#include "core/BitMask.h"
#include "core/Logging.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorProjMatrix.h"

namespace {

// Error reported for an empty frame list, large enough to lose a comparison with a real solve;
// GetRMSE turns it into 1e10.
constexpr double kEmptyListMSE = 1e20;
constexpr unsigned kInvalidPoint3D = 2;
// Both flags are set or cleared together once a link has been judged against a 3-D point: the
// general trust in the link and the verdict of the projection test.
constexpr unsigned kSupportResected = FCORR_SUPPORT_TRUE | FCORR_SUPPORT_FREEMOVE;
// Tilt, pan, roll and the centre: the metric resection keeps focal length and principal point.
constexpr unsigned kPoseMask = 0x7E000;
constexpr unsigned kMinLinks = 7;          // the seven-point fundamental matrix
constexpr unsigned long kMinPoints3D = 6;  // the six-point projection matrix
// With 4 cells a side the picture has 16 cells; in a picture 1920 wide, x = 1000 gives 1000 * 4 /
// 1920 = 2.08, so column 2.
constexpr int kGrid = 4;                   // cells per side of the coverage grid

// A usable observation needs a point object that is not flagged invalid; thinning and the
// behind-camera check flag points and leave them in the list, so a non-null pointer alone proves
// nothing.
bool valid(const SharedPtr<FeaturePoint3D>& X) {
  return !X.IsNull() && !X->GetBitMaskValue(kInvalidPoint3D);
}

// The links of the frame toward its neighbour (previous when forward) whose own point observes a
// 3-D point, after carrying the neighbour's Cartesian points into the frame.
void generate_fcorr_list_with_3dfp(const FeatureImage& frame,
                                   std::vector<SharedPtr<FeatureCorrespondence>>* out,
                                   bool forward) {
  // A link's first point lies in the earlier frame and its second in the later one. With forward
  // set the frame's own point is therefore the second, GetFPoint(false), and the neighbour's the
  // first, GetFPoint(true); going backwards the roles swap.
  FeatureCorrespondenceIterator it(frame, FCORR_SUPPORT_TRUE, forward);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next()) {
    const SharedPtr<FeaturePoint2D>& own = c->GetFPoint(!forward);
    const SharedPtr<FeaturePoint2D>& other = c->GetFPoint(forward);
    if (own.IsNull() || other.IsNull()) continue;
    const SharedPtr<FeaturePoint3D>& X = other->GetFeaturePoint3D();
    // An observation the frame already has is never replaced, so running this twice gives the same
    // result. Points at infinity are not carried over, since a direction says nothing about the
    // camera's position.
    if (!X.IsNull() && own->GetFeaturePoint3D().IsNull() &&
        X->GetCoordSystemType() == FeaturePoint3D::eCartesian)
      own->SetFeaturePoint3D(X);
    // The test is for a point being present, not for its kind or validity: an own point that
    // already observed a direction or a flagged point counts too, so the list can be longer than
    // the set of usable points.
    if (!own->GetFeaturePoint3D().IsNull()) out->push_back(c);
  }
  if (out->empty())
    logging::Message(logging::Warning,
                     "FeatureMapMove, generate_fcorr_list_with_3dfp: image index %d: empty 3D "
                     "point list",
                     static_cast<int>(frame.GetIndex()));
  else
    logging::Message(logging::Debug,
                     "FeatureMapMove, generate_fcorr_list_with_3dfp: image index %d: %d 3D points",
                     static_cast<int>(frame.GetIndex()), static_cast<int>(out->size()));
}

}  // namespace

FeatureMapMove::FeatureMapMove()
    : m_keyframe_select(m_incremental_list),
      m_current_ba(nullptr),
      m_max_std_dev(0.0),
      m_insert_before_keyframe(false),
      m_first_keyframe(0),
      m_second_keyframe(0),
      m_rotational_end(0),
      m_adaptiv_start(0),
      m_adaptiv_skip_frames_counter(0) {
  // The 3-D view draws the list while the adjusters move its points.
  m_ba_interleave.SetFPoint3DLock(&m_fpoint3d_list.m_lock);
  m_ba_sparse.SetFPoint3DLock(&m_fpoint3d_list.m_lock);
  m_ba_subset.SetFPoint3DLock(&m_fpoint3d_list.m_lock);
  m_keyframe_select.SetMinReliableTracks(KeyFrameSelect::kMinReliableTracks);
  // Assigns m_parameter to itself; the call is made for its other effect, handing the defaults to
  // the point update and the key-frame selection.
  SetParameter(m_parameter);
}

FeatureMapMove::~FeatureMapMove() = default;

// Stores the parameters and derives those of the two helpers from them. m_parameter keeps p as
// given, while the helpers receive copies with some fields overridden.
void FeatureMapMove::SetParameter(const Parameter& p) {
  m_parameter = p;
  UpdateFPoint3D::Parameter update = p.m_update3d_param;
  // The focal and principal modes of the whole map win over those inside m_update3d_param, so that
  // triangulation and key-frame search treat the lens alike.
  update.m_focal_mode = p.m_focal_mode;
  update.m_principal_mode = p.m_principal_mode;
  m_update_fpoint3d.SetParameter(update);
  KeyFrameSelect::Parameter keyframe = p.m_keyframe_param;
  keyframe.m_focal_prior = static_cast<double>(p.m_prior_focal_35mm);
  // The key-frame selection gets the adjusted copy, not p.m_update3d_param; this line has to stay
  // below the two overrides.
  keyframe.m_update_parameter = update;
  m_keyframe_select.SetParameter(keyframe);
}

// Starts a new run with frame as its only frame. The base throws a message text when the frame,
// detector or estimator is missing, and then nothing below it runs, so the members of this class
// keep their former values.
bool FeatureMapMove::Init(const SharedPtr<FeatureImage>& frame) {
  // The base has emptied the map and handed the initial camera to detector and estimator.
  FeatureMap::Init(frame);
  // The frame object may carry 3-D points and free-move support from an earlier run; they would
  // refer to points the emptied map no longer lists.
  for (const SharedPtr<FeatureImage>& f : m_fimage_list) RemoveCorrespondence(*f);

  // Read from the detector on each Init because it may have been exchanged or reconfigured since;
  // both helpers must get the same value as this class.
  m_max_std_dev = RandSampling::GetMaxStdDev(m_outlier_detector);
  m_keyframe_select.SetMaxStdDev(m_max_std_dev);
  m_update_fpoint3d.SetMaxStdDev(m_max_std_dev);
  logging::Message(logging::Info, "***** FeatureMapMove::Init() set maximal standard deviation=%f",
                   m_max_std_dev);

  m_incremental_list.clear();
  // This result belongs to one particular incremental list, which is why SetIncrementalFImageList
  // drops it as well.
  m_bent_lens.reset();
  m_keyframe_select.ResetSearchKeyFrame();
  m_increm_bun_state.Init();
  m_first_keyframe = m_second_keyframe = m_rotational_end = 0;
  m_insert_before_keyframe = false;
  m_fmap_sphere.ClearAll();
  m_adaptiv_start = 0;
  m_adaptiv_skip_frames_counter = 0;
  return true;
}

// Vets the links between the last two frames and must follow Match, which appends the frame and
// creates them. Returns false, before changing anything, when detector or estimator is missing,
// there are fewer than two frames, or the frame has fewer than seven links.
bool FeatureMapMove::OutlierElimination() {
  if (m_outlier_detector.IsNull()) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::OutlierElimination: outlier detector not set");
    return false;
  }
  if (m_estimator.IsNull()) {
    logging::Message(logging::Warning, "FeatureMapMove::OutlierElimination: estimator not set");
    return false;
  }
  logging::Message(logging::Info, "***** FeatureMapMove::OutlierElimination: **********");
  if (m_fimage_list.size() < 2) {
    logging::Message(logging::Warning, "FeatureMapMove::OutlierElimination: no. of images %d < 2",
                     static_cast<int>(m_fimage_list.size()));
    return false;
  }
  const SharedPtr<FeatureImage>& frame = GetCurrentFImage();
  if (!frame->HasMinNumCorrespondences(true, kMinLinks)) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::OutlierElimination: image %d: no. of correspondences %d < 7",
                     static_cast<int>(frame->GetIndex()),
                     static_cast<int>(frame->GetNumCorrespondences(true)));
    return false;
  }
  // Comes before the detection so that the points have their uncertainty by then. A bound of 0.5
  // gives 0.25 on the diagonal; with just two frames only the first frame's points get it, from
  // the third frame on the last frame's too.
  SetCovarianceMatrices(m_fimage_list, m_max_std_dev);

  logging::Message(logging::Info,
                   "FeatureMapMove::OutlierElimination: ***** OUTLIER DETECTION **********");
  DetectFMatrixOutliers(frame);

  logging::Message(logging::Info,
                   "***** FeatureMapMove::OutlierElimination: **** GUIDED MATCHING **********");
  // The result is ignored on purpose: the base class only logs here and returns false, which is no
  // reason to give up the frame.
  RunGuidedMatcher();

  // Both conditions are needed: under the preset strategy a frame without a camera of its own is
  // left to the normal estimation. The camera is set first because the triangulation reads it from
  // the frame.
  if (m_parameter.m_strategy == Parameter::ePreset && frame->GetPresetCamera() != nullptr) {
    // Known cameras: the tracks are triangulated directly.
    frame->SetCamera(*frame->GetPresetCamera(), false);
    m_update_fpoint3d.Update3DFPMaximumLikelihood(
        FeatureCorrespondenceIterator(*frame, FCORR_SUPPORT_TRUE, true), m_fimage_list,
        m_fpoint3d_list, nullptr, 4, true, true, false);
  }

  // The user's points are trusted whatever the consensus said.
  unsigned long manual = 0, corrected = 0;
  // Runs after the detection, whose verdict it overrides. A manual point without a link to the
  // previous frame starts its track here and has nothing to override; it still counts in the
  // logged total.
  for (const SharedPtr<FeaturePoint2D>& p : frame->GetActiveFPointList()) {
    if (p.IsNull() || !p->IsManual()) continue;
    ++manual;
    const SharedPtr<FeatureCorrespondence>& c = p->GetPreviousCorrespondence();
    if (c.IsNull() || c->GetSupport(FCORR_SUPPORT_TRUE)) continue;
    c->SetSupport(FCORR_SUPPORT_TRUE, true);
    ++corrected;
  }
  if (corrected > 0)
    logging::Message(logging::Info,
                     "FeatureMapMove::OutlierElimination: overwrite support (FCORR_SUPPORT_TRUE) "
                     "for %d of %d manual feature points",
                     static_cast<int>(corrected), static_cast<int>(manual));

  logging::Message(logging::Info, "FeatureMapMove::OutlierElimination: stores %d fimages",
                   static_cast<int>(m_fimage_list.size()));
  if (m_callback != nullptr)
    m_callback->UpdateVisualisation(Callback::eOutlierElimination, frame->GetIndex());
  return true;
}

// Measured in pixels over the frames the reconstruction placed, not over the whole frame list.
// With no placed frame the result is 1e10, and as a side effect GetMSE refreshes the statistics of
// the measured frames.
void FeatureMapMove::CalcFinalRMSE() { m_final_rmse = GetRMSE(m_incremental_list, true, false); }

// Walks the full frame list and keeps the frames found in the incremental list, because that list
// need not be in frame order. Frames are matched by object address, not by index.
std::vector<SharedPtr<FeatureImage>> FeatureMapMove::GetSolvedFImageList() const {
  std::unordered_set<const FeatureImage*> placed;
  for (const auto& f : m_incremental_list) placed.insert(f.GetPtr());
  std::vector<SharedPtr<FeatureImage>> solved;
  for (const auto& f : m_fimage_list)
    if (placed.count(f.GetPtr())) solved.push_back(f);
  return solved;
}

// Replaces the placed frames by a copy of the given list and returns their number; what was
// derived from the former list is dropped with it.
unsigned long FeatureMapMove::SetIncrementalFImageList(
    const std::vector<SharedPtr<FeatureImage>>& frames) {
  m_incremental_list = frames;
  m_bent_lens.reset();
  return m_incremental_list.size();
}

// Places the camera of a frame from the frame before it. The iterator must point at an element of
// m_fimage_list, since it is dereferenced before the check for the first frame, which has no
// predecessor and yields false.
bool FeatureMapMove::ForwardCameraResectioning(std::vector<SharedPtr<FeatureImage>>::iterator it,
                                               bool projective) {
  SharedPtr<FeatureImage>& frame = *it;
  logging::Message(logging::Debug, "FeatureMapMove::ForwardCameraResectioning: image %ld",
                   frame->GetIndex());
  if (it == m_fimage_list.begin()) {
    logging::Message(logging::Debug,
                     "FeatureMapMove::ForwardCameraResectioning: try to access image before %ld",
                     frame->GetIndex());
    return false;
  }
  const SharedPtr<FeatureImage>& previous = *std::prev(it);
  logging::Message(logging::Debug, "FeatureMapMove::ForwardCameraResectioning: images %ld %ld",
                   frame->GetIndex(), previous->GetIndex());
  return CameraResectioning(frame, previous->GetCamera(), projective, true);
}

// Mirror of the forward case for a walk from the end of the list; the last frame has no successor
// and yields false.
bool FeatureMapMove::ReverseCameraResectioning(
    std::vector<SharedPtr<FeatureImage>>::reverse_iterator it, bool projective) {
  SharedPtr<FeatureImage>& frame = *it;
  logging::Message(logging::Debug, "FeatureMapMove::ReverseCameraResectioning: image %ld",
                   frame->GetIndex());
  if (it == m_fimage_list.rbegin()) {
    logging::Message(logging::Debug,
                     "FeatureMapMove::ReverseCameraResectioning: try to access image after %ld",
                     frame->GetIndex());
    return false;
  }
  // Stepping back on a reverse iterator moves toward the end of the list: with frames 10, 11, 12
  // and the iterator at 11, this is frame 12.
  const SharedPtr<FeatureImage>& next = *std::prev(it);
  logging::Message(logging::Debug, "FeatureMapMove::ReverseCameraResectioning: images %ld %ld",
                   frame->GetIndex(), next->GetIndex());
  return CameraResectioning(frame, next->GetCamera(), projective, false);
}

// Tests the frame's links against one common projection matrix and fills resection with the own
// points that pass. Returns the number of links put to the test, not the number kept, and 0 on
// refusal. Although const for the map, it changes the frame's camera, links, 3-D points and
// statistics.
unsigned long FeatureMapMove::ProjectionOutlierDetection(SharedPtr<FeatureImage>& frame,
                                                         const PerspectiveCamera& start,
                                                         ListFeaturePoint2D* resection,
                                                         bool forward) const {
  if (m_fimage_list.size() < 2) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::ProjectionOutlierDetection: num images < 2");
    return 0;
  }
  if (resection == nullptr) {
    logging::Message(
        logging::Warning,
        "FeatureMapMove::ProjectionOutlierDetection: list for supported features NULL");
    return 0;
  }
  // With the test switched off, linked points are accepted and their links marked as if they had
  // passed, without looking at whether they observe a 3-D point. The return value is then the size
  // of the list itself.
  if (m_parameter.m_skip_projection_outlier_detection) {
    resection->clear();
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetActiveFPointList()) {
      const SharedPtr<FeatureCorrespondence>& c = p->GetCorrespondence(forward);
      if (c.IsNull()) continue;
      c->SetSupport(kSupportResected, true);
      resection->push_back(p);
    }
    return resection->size();
  }

  std::vector<SharedPtr<FeatureCorrespondence>> links;
  // CameraResectioning has already done this once for its own early exit; the repetition finds the
  // carried points in place and yields the same links.
  generate_fcorr_list_with_3dfp(*frame, &links, forward);
  logging::Message(logging::Debug,
                   "FeatureMapMove::ProjectionOutlierDetection: frame %ld, no. of 3D points %ld",
                   frame->GetIndex(), static_cast<long>(links.size()));
  // Set before the sampler is built, because the calculator and the sampler take their initial and
  // current camera from the frame.
  frame->SetCamera(start, true);
  // On this exit resection is left as the caller passed it, while the frame keeps the start
  // camera.
  if (links.size() < kMinPoints3D) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::ProjectionOutlierDetection: incremental bundle adjustment to "
                     "increasing frame %d, no. of 3D points %d < 6",
                     static_cast<int>(frame->GetIndex()), static_cast<int>(links.size()));
    return 0;
  }

  logging::Message(logging::Info,
                   "FeatureMapMove::ProjectionOutlierDetection: RANSAC projection matrix");
  RandSampling sampler;
  SharedPtr<SampleCalculatorProjMatrix> calculator;
  calculator.AllocNew();
  calculator->SetInitCamera(frame->GetCamera());
  calculator->SetCurrentCamera(frame->GetCamera());
  sampler.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  // The value beside THRESH_SIGMA follows the noise of the tracks: a bound of 0.5 makes it 1.5.
  sampler.Set(RandSampling::Parameter(
      RandSampling::Parameter::MSAC, 0.8, 0.95, 1000, 900, 0.5, false, 1, true, 1000000,
      RandSampling::Parameter::THRESH_SIGMA, 3.0 * m_max_std_dev, true));
  sampler.SetCurrentCamera(frame->GetCamera());
  if (forward) {
    sampler.SetCorrespondences(links);
    // The verdict goes into the free-move flag alone; the general trust flag stays as it was until
    // the loop below evaluates the result.
    sampler.Run(FCORR_SUPPORT_FREEMOVE);
  } else {
    // The calculator measures the second point of a link, which going backwards is the next
    // frame's: it is given mirrored links whose second point is this frame's, and its verdict is
    // copied back.
    std::vector<SharedPtr<FeatureCorrespondence>> mirrored;
    mirrored.reserve(links.size());
    for (const SharedPtr<FeatureCorrespondence>& c : links) {
      SharedPtr<FeatureCorrespondence> m;
      m.AllocNew(c->GetSecondFPoint(), c->GetFirstFPoint());
      // The copy starts with the flag of the original, so the sampler sees the same state as in
      // the forward case.
      m->SetSupport(FCORR_SUPPORT_FREEMOVE, c->GetSupport(FCORR_SUPPORT_FREEMOVE));
      mirrored.push_back(m);
    }
    sampler.SetCorrespondences(mirrored);
    sampler.Run(FCORR_SUPPORT_FREEMOVE);
    // The mirrored links were made one for one in the order of links, so equal positions mean the
    // same track; skipping an entry above would assign verdicts to the wrong links.
    for (std::size_t i = 0; i < links.size(); ++i)
      links[i]->SetSupport(FCORR_SUPPORT_FREEMOVE, mirrored[i]->GetSupport(FCORR_SUPPORT_FREEMOVE));
  }
  FeatureImage::StatisticsData& statistics = frame->GetStatisticsData();
  statistics.m_inliers_projection = sampler.GetNumberOfInliers();
  statistics.m_outliers_projection = sampler.GetNumberOfOutliers();

  resection->clear();
  resection->reserve(frame->GetActiveFPointList().size());
  int grid[kGrid][kGrid] = {};
  const double width = frame->GetCamera().Width(), height = frame->GetCamera().Height();
  long walked = 0;
  // Walks all trusted links again, not just the tested ones. A link whose own point has no 3-D
  // point adds nothing here: it is either skipped or has an already empty pointer cleared.
  FeatureCorrespondenceIterator it(*frame, FCORR_SUPPORT_TRUE, forward);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next()) {
    ++walked;
    const SharedPtr<FeaturePoint2D>& own = c->GetFPoint(!forward);
    if (own.IsNull()) continue;
    const bool observes_valid = valid(own->GetFeaturePoint3D());
    // Passing the test is not enough: a point flagged invalid takes part in the sampling but must
    // not steer the camera solve.
    if (c->GetSupport(FCORR_SUPPORT_FREEMOVE)) {
      if (!observes_valid) continue;
      resection->push_back(own);
      const int gx = static_cast<int>(own->GetX() * kGrid / width);
      const int gy = static_cast<int>(own->GetY() * kGrid / height);
      // Points outside the picture would index outside the grid; they are left out of the coverage
      // count and still serve the resection.
      if (gx >= 0 && gx < kGrid && gy >= 0 && gy < kGrid) ++grid[gy][gx];
    } else {
      // The track is cut at this frame.
      if (observes_valid) c->SetSupport(kSupportResected, false);
      // Only this frame's observation is removed; the 3-D point and its other observations remain.
      // For a valid point the trust in the link is withdrawn as well, otherwise the next
      // carry-over would bring the point straight back.
      own->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    }
  }
  // Counts the cells holding at least three points, from 0 to 16. The figure goes to the log and
  // decides nothing.
  int covered = 0;
  for (const auto& row : grid)
    for (int n : row) covered += n > 2;
  logging::Message(logging::Debug,
                   "FeatureMapMove::ProjectionOutlierDetection: reg_counter=%d, subrec.size()=%d "
                   "corrs %ld",
                   covered, static_cast<int>(resection->size()), walked);
  return links.size();
}

// Solves the frame's camera from known 3-D points, beginning at start: the full projection matrix
// when projective, otherwise the pose alone. Forward takes the points from the previous frame,
// otherwise from the next. The result tells whether the last solve succeeded; on false the frame
// may already have the start camera and carried points.
bool FeatureMapMove::CameraResectioning(SharedPtr<FeatureImage>& frame,
                                        const PerspectiveCamera& start, bool projective,
                                        bool forward) {
  if (frame.IsNull()) {
    logging::Message(logging::Info, "FeatureMapMove::CameraResectioning: image is Null");
    return false;
  }
  logging::Message(logging::Info, "FeatureMapMove::CameraResectioning: image %ld",
                   frame->GetIndex());
  // The start camera may be a neighbour's, which the steps below leave alone; a copy keeps it
  // valid whatever the caller passed.
  const PerspectiveCamera start_camera = start;
  frame->SetCamera(start_camera, true);
  std::vector<SharedPtr<FeatureCorrespondence>> links;
  generate_fcorr_list_with_3dfp(*frame, &links, forward);
  // Stops before any link is judged, so with too few points no track is cut.
  if (links.size() < kMinPoints3D) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::CameraResectioning: incremental bundle adjustment to "
                     "increasing frame no. of 3D points %d < 6",
                     static_cast<int>(links.size()));
    return false;
  }

  logging::Message(logging::Info,
                   "FeatureMapMove::CameraResectioning: image %ld, RANSAC projection matrix",
                   frame->GetIndex());
  ListFeaturePoint2D resection;
  const unsigned long n = ProjectionOutlierDetection(frame, start_camera, &resection, forward);
  logging::Message(logging::Info,
                   "FeatureMapMove::CameraResectioning: begin resectioning for image %d, %s",
                   static_cast<int>(frame->GetIndex()), forward ? "forward" : "reverse");
  logging::Message(logging::Debug,
                   "FeatureMapMove::CameraResectioning: resectioning uses %d 2D features of %d 3D "
                   "FPs",
                   static_cast<int>(resection.size()), static_cast<int>(n));

  bool refined = false;
  // Alternates solving and track joining: a better camera lets more broken tracks be recognised,
  // and these in turn support the next solve. It ends because a joined point gains a previous link
  // and a 3-D point and so cannot be joined again.
  for (;;) {
    // Reset in each round, so that a solve that throws counts as failed even if the round before
    // succeeded.
    refined = false;
    try {
      if (projective) {
        CameraEstimatorPMatKnownFPoint3D estimator;
        refined = estimator.Optimize(&frame->GetCameraRef(), resection);
      } else {
        CameraEstimatorKnownFPoint3D estimator;
        const BitMask pose(kPoseMask);
        refined = estimator.Optimize(&frame->GetCameraRef(), resection, &pose);
      }
      if (refined)
        logging::Message(logging::Info,
                         "FeatureMapMove::CameraResectioning: resectioning of camera %d succeed",
                         static_cast<int>(frame->GetIndex()));
    } catch (const char* message) {
      logging::Message(logging::Warning,
                       "FeatureMapMove::CameraResectioning: resectioning of camera %d failed with "
                       "message \"%s\"",
                       static_cast<int>(frame->GetIndex()), message);
    }
    if (!m_parameter.m_guided_resectioning) break;
    // Stops on 0, when nothing was joined and another solve would see the same points, and on -1,
    // when there is no previous frame to join with.
    if (GuidedResectioningMatching(frame, resection) <= 0) break;
  }
  return refined;
}

// Joins tracks that broke between the previous frame and this one: a 3-D point whose track ended
// there is projected with the camera just solved, and a track starting here close to that position
// continues it. Returns the number of joins, or -1 without a previous frame.
long FeatureMapMove::GuidedResectioningMatching(const SharedPtr<FeatureImage>& frame,
                                                ListFeaturePoint2D& resection) {
  logging::Message(logging::Info,
                   "FeatureMapMove::CameraResectioning GUIDED RESECTIONING MATCHING");
  const FeatureImage* previous = nullptr;
  // The neighbour is found by its index, not its list position; across a gap, such as frames 10
  // and 12, there is none and nothing is joined.
  for (const SharedPtr<FeatureImage>& f : m_fimage_list)
    if (f->GetIndex() == frame->GetIndex() - 1) {
      previous = f.GetPtr();
      break;
    }
  if (previous == nullptr) return -1;

  const PerspectiveCamera& camera = frame->GetCamera();
  const double max_dist = m_parameter.m_guided_resectioning_max_dist;
  const ListFeaturePoint2D& ended_candidates = previous->GetActiveFPointList();
  long ended = -1, started = 0, merged = 0;
  for (const SharedPtr<FeaturePoint2D>& p : frame->GetActiveFPointList()) {
    // Only a track that starts in this frame and has no 3-D point yet can be a continuation;
    // anything else already has a past that a new link would overwrite.
    if (p.IsNull() || !p->GetPreviousCorrespondence().IsNull() || !p->GetFeaturePoint3D().IsNull())
      continue;
    ++started;
    // Counted once, at the first starting track and before any join, since joins give ended tracks
    // a next link and would lower the number. It is used for the log only.
    if (ended < 0) {
      ended = 0;
      for (const SharedPtr<FeaturePoint2D>& q : ended_candidates)
        ended +=
            !q.IsNull() && q->GetNextCorrespondence().IsNull() && !q->GetFeaturePoint3D().IsNull();
    }
    for (const SharedPtr<FeaturePoint2D>& q : ended_candidates) {
      // Also keeps a track from being continued twice, as the join below sets its next link.
      if (q.IsNull() || !q->GetNextCorrespondence().IsNull()) continue;
      const SharedPtr<FeaturePoint3D>& X = q->GetFeaturePoint3D();
      if (X.IsNull()) continue;
      double x, y, depth;
      bool ok;
      camera.ProjectPCS(*X, x, y, depth, ok, true);
      // A point behind the camera would project through the centre onto the picture.
      if (!ok || depth <= 0.0 || std::hypot(x - p->GetX(), y - p->GetY()) >= max_dist) continue;
      // The first ended track within reach is taken, not the nearest, so the order of the previous
      // frame's points matters. With a limit of 2, an offset of (1, 1) is 1.41 away and joins,
      // while (2, 0) is exactly 2 and does not.
      p->SetFeaturePoint3D(X);
      SharedPtr<FeatureCorrespondence> c;
      c.AllocNew(q, p);
      c->SetSupport(kSupportResected, true);
      // The link has to be entered at both ends: the search reads the next link of the ended track
      // and the previous link of the starting one to see what is still free.
      q->SetNextCorrespondence(c);
      p->SetPreviousCorrespondence(c);
      // The caller's list grows in place, which is how the next round's solve gets the new
      // observation.
      resection.push_back(p);
      ++merged;
      break;
    }
  }
  logging::Message(logging::Info,
                   "FeatureMapMove::CameraResectioning: guided resectioning: frame %ld, %d feature "
                   "tracks ended, %d tracks started, %d tracks merged",
                   frame->GetIndex(), static_cast<int>(ended < 0 ? 0 : ended),
                   static_cast<int>(started), static_cast<int>(merged));
  return merged;
}

// Mean squared reprojection error per coordinate, not per point: a single point off by (3, 4)
// pixels gives 25 / 2 = 12.5, hence an RMSE of 3.54 and not 5. Besides the result it updates the
// statistics of the frames, also when verbose is off.
double FeatureMapMove::GetMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool in_pixels,
                              bool verbose) {
  if (frames.empty()) {
    logging::Message(logging::Debug, "FeatureMapMove::GetMSE: empty list of fimages, return 1e20");
    return kEmptyListMSE;
  }
  double total_sum = 0.0;
  unsigned long total_components = 0;
  unsigned long synthetic_outliers = 0;
  for (const SharedPtr<FeatureImage>& frame : frames) {
    const PerspectiveCamera& camera = frame->GetCamera();
    // Without in_pixels the errors are scaled by the pixel size of each frame's own camera,
    // separately for x and y.
    const double sx = in_pixels ? 1.0 : camera.PixelSizeX();
    const double sy = in_pixels ? 1.0 : camera.PixelSizeY();
    double sum = 0.0;
    unsigned long components = 0, observations = 0, sphere_observations = 0;
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull() || X->GetBitMaskValue(kInvalidPoint3D)) continue;
      // Synthetic outliers are merely counted and reported; their error enters the sum like that
      // of other points.
      if (p->IsSyntheticOutlier()) {
        ++synthetic_outliers;
        if (verbose)
          logging::Message(
              logging::Debug,
              "FeatureMapMove::GetMSE: synthetic outlier detected: frame index=%d, x=%f y=%f Id=%d",
              static_cast<int>(frame->GetIndex()), p->GetX(), p->GetY(),
              static_cast<int>(X->GetIdent()));
      }
      // Points at infinity are counted for the statistics but kept out of the error and of the
      // number of components.
      if (X->GetCoordSystemType() != FeaturePoint3D::eCartesian) {
        ++sphere_observations;
        continue;
      }
      double x, y;
      camera.ProjectPCS(*X, x, y);
      const double dx = (x - p->GetX()) * sx;
      const double dy = (y - p->GetY()) * sy;
      sum += dx * dx + dy * dy;
      components += 2;
      ++observations;
    }
    // A frame without a measurable Cartesian point is passed over, and its statistics keep the
    // values of an earlier call.
    if (components == 0) {
      if (verbose)
        logging::Message(logging::Debug,
                         "FeatureMapMove::GetMSE: frame index %d no 3DFPs found No.Sphere_3DFPs=%d",
                         static_cast<int>(frame->GetIndex()),
                         static_cast<int>(sphere_observations));
      continue;
    }
    total_sum += sum;
    total_components += components;
    const double frame_mse = sum / static_cast<double>(components);
    if (verbose)
      logging::Message(logging::Debug,
                       "FeatureMapMove::GetMSE: frame index %d No.3DFPs=%d No.Sphere_3DFPs=%d "
                       "RMSE %f ",
                       static_cast<int>(frame->GetIndex()), static_cast<int>(observations),
                       static_cast<int>(sphere_observations), std::sqrt(frame_mse));
    FeatureImage::StatisticsData& statistics = frame->GetStatisticsData();
    statistics.m_num_cartesian_fpoint3d = static_cast<int>(observations);
    statistics.m_num_spherical_fpoint3d = static_cast<int>(sphere_observations);
    // Stored as a mean square in the unit chosen by in_pixels, whereas the log shows its root.
    statistics.m_mse = frame_mse;
  }
  // Pooled over all coordinates, so a frame with many points weighs more than one with few. Frames
  // that contain no usable point give 0, unlike an empty frame list, which gives 1e20; a caller
  // cannot take 0 alone as a perfect fit.
  const double mse = total_components > 0 ? total_sum / static_cast<double>(total_components) : 0.0;
  if (verbose) {
    const double N = static_cast<double>(frames.size());
    const double M = static_cast<double>(total_components);
    if (M > 0.0 && 1.0 - 6.0 * N / (2.0 * M) > 0.0)
      logging::Message(logging::Debug,
                       "FeatureMapMove::GetMSE: Theoretic residual = %f * Std Deviation",
                       std::sqrt(1.0 - 6.0 * N / (2.0 * M)));
    if (synthetic_outliers > 0)
      logging::Message(logging::Debug, "FeatureMapMove::GetMSE: total synthetic outliers: %d",
                       static_cast<int>(synthetic_outliers));
  }
  return mse;
}

// Root of GetMSE with the same arguments, so it shares its special values, 0 and the root of 1e20,
// and its update of the frame statistics.
double FeatureMapMove::GetRMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool in_pixels,
                               bool verbose) {
  return std::sqrt(GetMSE(frames, in_pixels, verbose));
}
