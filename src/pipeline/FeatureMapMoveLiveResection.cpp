// Resectioning of the live reconstruction: the 3-D points carried along the tracks, the
// projection-matrix outlier test and the guided re-joining of broken tracks.
#include <cmath>
#include <limits>

#include "calib/CameraEstimatorKnownFPoint3D.h"
#include "calib/CameraEstimatorPMatKnownFPoint3D.h"
#include "core/BitMask.h"
#include "core/Logging.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "pipeline/FeatureMapMoveLive.h"
#include "robust/RandSampling.h"
#include "robust/SampleCalculatorProjMatrix.h"

namespace {

constexpr unsigned kInvalidPoint3D = 2;
// Six points give twelve equations for the eleven unknowns of a projection matrix defined up to
// scale. Both CameraResectioning and ProjectionOutlierDetection test it: five links stop the work,
// six go on.
constexpr unsigned long kMinLinks3D = 6;  // the six-point projection matrix
// Six bits are set, 13 to 18. The mask reaches the estimator only on the non-projective path.
constexpr unsigned kPoseMask = 0x7E000;   // tilt, pan, roll, centre
constexpr int kGrid = 4;                  // coverage cells per picture side

// A point can carry a 3-D point that is flagged invalid, so a null test alone is not enough before
// the point enters the resection.
bool has_valid(const SharedPtr<FeaturePoint2D>& p) {
  const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
  return !X.IsNull() && !X->GetBitMaskValue(kInvalidPoint3D);
}

// The frame's trusted links toward its neighbour (the previous frame when forward) whose own
// point observes a 3-D point, after the neighbour's Cartesian points were carried into the frame.
void generate_fcorr_list_with_3dfp(const FeatureImage& frame,
                                   std::vector<SharedPtr<FeatureCorrespondence>>* output,
                                   bool forward) {
  FeatureCorrespondenceIterator links(frame, FCORR_SUPPORT_TRUE, forward);
  for (SharedPtr<FeatureCorrespondence> c = links.Next(); !c.IsNull(); c = links.Next()) {
    // The flag is negated for the frame's own end and passed unchanged for the neighbour's, which
    // lets one loop serve both directions.
    const SharedPtr<FeaturePoint2D>& own = c->GetFPoint(!forward);
    const SharedPtr<FeaturePoint2D>& other = c->GetFPoint(forward);
    if (own.IsNull() || other.IsNull()) continue;
    const SharedPtr<FeaturePoint3D>& carried = other->GetFeaturePoint3D();
    // Only a missing 3-D point is filled in, so an own point that has one keeps it. The pointer is
    // shared: both ends of the link then refer to the same 3-D object, and a second call on the
    // frame finds it already in place.
    if (own->GetFeaturePoint3D().IsNull() && !carried.IsNull() &&
        carried->GetCoordSystemType() == FeaturePoint3D::eCartesian)
      own->SetFeaturePoint3D(carried);
    if (!own->GetFeaturePoint3D().IsNull()) output->push_back(c);
  }
  const int index = static_cast<int>(frame.GetIndex());
  if (output->empty())
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive, generate_fcorr_list_with_3dfp: image index %d: empty 3D "
                     "point list",
                     index);
  else
    logging::Message(logging::Debug,
                     "FeatureMapMoveLive, generate_fcorr_list_with_3dfp: image index %d: %d3D "
                     "points",
                     index, static_cast<int>(output->size()));
}

}  // namespace

// A position past the end of the list makes at() throw. Position 0 has no predecessor to start
// from and returns false before the list is indexed with position - 1.
bool FeatureMapMoveLive::ForwardCameraResectioning(unsigned long position, bool projective) {
  const SharedPtr<FeatureImage>& frame = m_fimage_list.at(position);
  logging::Message(logging::Debug, "FeatureMapMoveLive::ForwardCameraResectioning: image %ld",
                   frame->GetIndex());
  if (position == 0) {
    logging::Message(logging::Debug,
                     "FeatureMapMoveLive::ForwardCameraResectioning: try to access image before "
                     "%ld",
                     frame->GetIndex());
    return false;
  }
  const SharedPtr<FeatureImage>& previous = m_fimage_list[position - 1];
  logging::Message(logging::Debug, "FeatureMapMoveLive::ForwardCameraResectioning: images %ld %ld",
                   frame->GetIndex(), previous->GetIndex());
  return CameraResectioning(frame, previous->GetCamera(), projective, true);
}

// Starts the frame at the given camera, carries 3-D points in from the neighbour, drops outliers,
// then alternates between optimising the camera and joining broken tracks until no join is made.
// With too few links it returns false, and the frame is left holding the start camera.
bool FeatureMapMoveLive::CameraResectioning(const SharedPtr<FeatureImage>& frame,
                                            const PerspectiveCamera& start, bool projective,
                                            bool forward) {
  if (frame.IsNull()) {
    logging::Message(logging::Info, "FeatureMapMoveLive::CameraResectioning: image is Null");
    return false;
  }
  const long index = frame->GetIndex();
  logging::Message(logging::Info, "FeatureMapMoveLive::CameraResectioning: image %ld", index);
  // start may be the camera of a frame the steps below change; a copy stays valid.
  const PerspectiveCamera start_camera = start;
  frame->SetCamera(start_camera, true);
  std::vector<SharedPtr<FeatureCorrespondence>> links;
  // Only the size of this list is used here; the lasting effect is the 3-D points it attaches to
  // the frame. ProjectionOutlierDetection builds its own list again.
  generate_fcorr_list_with_3dfp(*frame, &links, forward);
  if (links.size() < kMinLinks3D) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::CameraResectioning: incremental bundle adjustment to "
                     "increasing frame no. of 3D points %d < 6",
                     static_cast<int>(links.size()));
    return false;
  }

  logging::Message(logging::Info,
                   "FeatureMapMoveLive::CameraResectioning: image %ld, RANSAC projection matrix",
                   index);
  ListFeaturePoint2D supported;
  // The return value counts the links tested, not those that passed, and serves only the log. The
  // optimisation below works on supported.
  const unsigned long tested = ProjectionOutlierDetection(frame, start_camera, &supported, forward);
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::CameraResectioning: begin resectioning for image %d, %s",
                   static_cast<int>(index), forward ? "forward" : "reverse");
  logging::Message(logging::Debug,
                   "FeatureMapMoveLive::CameraResectioning: resectioning uses %d 2D features of "
                   "%d 3D FPs",
                   static_cast<int>(supported.size()), static_cast<int>(tested));
  bool refined;
  do {
    // Cleared on each pass because an estimator that throws assigns nothing. If the first pass
    // succeeds, three tracks are joined and the second pass throws, the method returns false
    // rather than the stale success.
    refined = false;
    try {
      if (projective) {
        CameraEstimatorPMatKnownFPoint3D estimator;
        refined = estimator.Optimize(&frame->GetCameraRef(), supported);
      } else {
        CameraEstimatorKnownFPoint3D estimator;
        const BitMask pose(kPoseMask);
        refined = estimator.Optimize(&frame->GetCameraRef(), supported, &pose);
      }
      if (refined)
        logging::Message(logging::Info,
                         "FeatureMapMoveLive::CameraResectioning: resectioning of camera %d "
                         "succeed",
                         static_cast<int>(index));
    } catch (const char* message) {
      // A thrown string is logged and goes no further, so the loop condition is still evaluated:
      // guided joining may add points and give the estimator another try. Exceptions of other
      // types leave the method.
      logging::Message(logging::Warning,
                       "FeatureMapMoveLive::CameraResectioning: resectioning of camera %d failed "
                       "with message \"%s\"",
                       static_cast<int>(index), message);
    }
  } while (m_parameter.m_guidedResectioning && GuidedResectioning(frame, &supported) > 0);
  return refined;
}

// Looks for tracks that broke between the previous frame and this one by projecting the 3-D points
// of ended tracks through the current camera. It returns the number of joins, which the caller
// uses as its loop condition. The loop must end, since each join uses up one started track of a
// finite list.
int FeatureMapMoveLive::GuidedResectioning(const SharedPtr<FeatureImage>& frame,
                                           ListFeaturePoint2D* supported) {
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::CameraResectioning GUIDED RESECTIONING MATCHING");
  const FeatureImage* previous = nullptr;
  // The predecessor is found by frame index, not by list position. Without a frame of index one
  // less, nothing is joined and the 0 ends the caller's loop.
  for (const SharedPtr<FeatureImage>& f : m_fimage_list)
    if (f->GetIndex() == frame->GetIndex() - 1) {
      previous = f.GetPtr();
      break;
    }
  if (previous == nullptr) return 0;

  const auto ends_here = [](const SharedPtr<FeaturePoint2D>& q) {
    return !q.IsNull() && q->GetNextCorrespondence().IsNull() && !q->GetFeaturePoint3D().IsNull();
  };
  // This is the camera as the preceding optimisation left it, so a later pass can bring tracks
  // into reach that an earlier one missed.
  const PerspectiveCamera& camera = frame->GetCamera();
  const double max_distance = m_parameter.m_guidedResectioningMaxDistance;
  int ended = 0, started = 0, merged = 0;
  for (const SharedPtr<FeaturePoint2D>& p : frame->GetActiveFPointList()) {
    if (p.IsNull() || !p->GetPreviousCorrespondence().IsNull() || !p->GetFeaturePoint3D().IsNull())
      continue;
    // The ended tracks are counted once, at the first started track and before any join, because a
    // join gives its earlier point a next link and would lower the count.
    if (++started == 1)
      for (const SharedPtr<FeaturePoint2D>& q : previous->GetActiveFPointList())
        ended += ends_here(q);
    // The nearest ending track joins, once: joining every one in reach would leave p in the
    // resection once per join and the earlier tracks linked to a point that left them.
    const SharedPtr<FeaturePoint2D>* nearest = nullptr;
    double nearest_distance = std::numeric_limits<double>::infinity();
    for (const SharedPtr<FeaturePoint2D>& q : previous->GetActiveFPointList()) {
      if (!ends_here(q)) continue;
      double x, y, depth;
      bool ok;
      camera.ProjectPCS(*q->GetFeaturePoint3D(), x, y, depth, ok, false);
      const double distance = std::hypot(x - p->GetX(), y - p->GetY());
      // The depth test rejects points behind the camera, which could otherwise project close to p.
      // Both comparisons are strict: with a limit of 3, distances 2.5 and then 1.2 select the
      // second, a distance of exactly 3 is refused, and of two equal distances the first in the
      // list wins.
      if (ok && depth > 0.0 && distance < max_distance && distance < nearest_distance) {
        nearest = &q;
        nearest_distance = distance;
      }
    }
    if (nearest == nullptr) continue;
    const SharedPtr<FeaturePoint2D>& q = *nearest;
    p->SetFeaturePoint3D(q->GetFeaturePoint3D());
    SharedPtr<FeatureCorrespondence> c;
    c.AllocNew(q, p);
    // Both bits are needed: the iterators here visit links with the first, and
    // ProjectionOutlierDetection keeps a link's 3-D point only with the second.
    c->SetSupport(FCORR_SUPPORT_TRUE | FCORR_SUPPORT_FREEMOVE, true);
    // Both ends must be linked. The next link stops q from being taken by another started track,
    // and the previous link stops p from counting as started in the next pass.
    q->SetNextCorrespondence(c);
    p->SetPreviousCorrespondence(c);
    supported->push_back(p);
    ++merged;
  }
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::CameraResectioning: guided resectioning: frame %ld, %d "
                   "feature tracks ended, %d tracks started, %d tracks merged",
                   frame->GetIndex(), ended, started, merged);
  return merged;
}

// Tests the links that carry 3-D points against a sampled projection matrix, then fills supported
// with the survivors and detaches the 3-D points of the rest. Though const, it changes the frame's
// camera and statistics, its links and its points. The early returns leave supported as the caller
// passed it.
unsigned long FeatureMapMoveLive::ProjectionOutlierDetection(const SharedPtr<FeatureImage>& frame,
                                                             const PerspectiveCamera& camera,
                                                             ListFeaturePoint2D* supported,
                                                             bool forward) const {
  if (m_fimage_list.size() < 2) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::ProjectionOutlierDetection: num images < 2");
    return 0;
  }
  if (supported == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::ProjectionOutlierDetection: list for supported features "
                     "NULL");
    return 0;
  }
  std::vector<SharedPtr<FeatureCorrespondence>> links;
  generate_fcorr_list_with_3dfp(*frame, &links, forward);
  logging::Message(logging::Debug,
                   "FeatureMapMoveLive::ProjectionOutlierDetection: frame %ld, no. of 3D points "
                   "%ld",
                   frame->GetIndex(), static_cast<long>(links.size()));
  // The calculator and the sampler below read their cameras from the frame, so it must hold the
  // given camera before they are set up.
  frame->SetCamera(camera, true);
  if (links.size() < kMinLinks3D) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::ProjectionOutlierDetection: incremental bundle "
                     "adjustment to increasing frame %d, no. of 3D points %d < 6",
                     static_cast<int>(frame->GetIndex()), static_cast<int>(links.size()));
    return 0;
  }

  logging::Message(logging::Info,
                   "FeatureMapMoveLive::ProjectionOutlierDetection: RANSAC projection matrix");
  SharedPtr<SampleCalculatorProjMatrix> calculator;
  calculator.AllocNew();
  calculator->SetInitCamera(frame->GetCamera());
  calculator->SetCurrentCamera(frame->GetCamera());
  RandSampling sampler;
  sampler.SetCalculatorObject(SharedPtr<SampleCalculator>(calculator));
  RandSampling::Parameter& p = sampler.GetParameter();
  p.method = RandSampling::Parameter::MSAC;
  p.max_searchs = 1000;
  p.min_searchs = 900;
  p.threshold_criterion = RandSampling::Parameter::THRESH_SIGMA;
  // The tolerance follows the map's own deviation: an m_maxStdDev of 0.5 gives a sigma of 1.5.
  p.sigma = 3.0 * m_maxStdDev;
  p.stop_ratio = 0.95;
  sampler.SetCurrentCamera(frame->GetCamera());
  sampler.SetCorrespondences(links);
  // The support bit named here is the one the loop below reads to tell inliers from outliers, so
  // the run has to come first.
  sampler.Run(FCORR_SUPPORT_FREEMOVE);
  FeatureImage::StatisticsData& statistics = frame->GetStatisticsData();
  statistics.m_inliers_projection = sampler.GetNumberOfInliers();
  statistics.m_outliers_projection = sampler.GetNumberOfOutliers();

  supported->clear();
  supported->reserve(frame->GetActiveFPointList().size());
  int cells[kGrid][kGrid] = {};
  const double width = frame->GetCamera().Width(), height = frame->GetCamera().Height();
  long walked = 0;
  // This walks the trusted links again, including those without a 3-D point, which were not in the
  // sampled list.
  FeatureCorrespondenceIterator it(*frame, FCORR_SUPPORT_TRUE, forward);
  for (SharedPtr<FeatureCorrespondence> c = it.Next(); !c.IsNull(); c = it.Next(), ++walked) {
    const SharedPtr<FeaturePoint2D>& own = c->GetFPoint(!forward);
    if (own.IsNull()) continue;
    if (c->GetSupport(FCORR_SUPPORT_FREEMOVE)) {
      if (!has_valid(own)) continue;
      supported->push_back(own);
      // Scales the position to a cell: in a picture 1920 wide, x = 1000 gives 2.08 and so column
      // 2. At x = 1920 the result is 4, which the range test below leaves out of the count.
      const int column = static_cast<int>(kGrid * own->GetX() / width);
      const int row = static_cast<int>(kGrid * own->GetY() / height);
      if (column >= 0 && column < kGrid && row >= 0 && row < kGrid) ++cells[row][column];
    } else {
      // The track ends here for the later steps.
      if (has_valid(own)) c->SetSupport(FCORR_SUPPORT_TRUE | FCORR_SUPPORT_FREEMOVE, false);
      // Only the frame's own reference is dropped; the neighbour's point keeps its 3-D point.
      own->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    }
  }
  // A cell counts as covered from three points upwards, so the result lies between 0 and 16. It is
  // only logged.
  int covered = 0;
  for (const auto& row : cells)
    for (int n : row) covered += n > 2;
  logging::Message(logging::Debug,
                   "FeatureMapMoveLive::ProjectionOutlierDetection: reg_counter=%d, "
                   "subrec.size()=%d corrs %ld",
                   covered, static_cast<int>(supported->size()), walked);
  return links.size();
}
