/*
 * Creates, snaps, re-positions and removes hand-placed 2-D points and the tracks that link them.
 * AddFPoint2D makes one point, or a linked chain with one point per frame of the range, and lets
 * RefineFPoint2D pull the clicked point onto a corner found by UpdateFoerstnerFeatures. A chain
 * then goes to update_feature_track_interpolation, which leaves key points alone and moves the
 * others, through interpolate_3d or along straight lines in the image. The corner list is kept
 * between calls for the frame last measured. Removal works out ranges first, then pushes the undo
 * command, and only then takes points away.
 */
#include "viewer/FPointTrackEdit.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include "calib/TriangulationMultiView.h"
#include "core/Logging.h"
#include "feature/FeatureCorrespondence.h"
#include "feature/Foerstner.h"
#include "model/FeatureMapper.h"
#include "model/FeaturePoint3D.h"
#include "model/FeatureTrack.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/EstimatorSpherePoint3D.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapMove.h"
#include "viewer/RemoveFeatureTracksCmd.h"
#include "viewer/UndoMgr.h"

namespace uic {

namespace {

constexpr unsigned int kSupport = 97;  // trusted, rotation and free-move support

// The new point knows its frame, but the caller still has to hand it to that frame as a feature or
// an anchor.
SharedPtr<FeaturePoint2D> new_manual_point(FeatureImage* frame, double x, double y,
                                           unsigned int flags) {
  SharedPtr<FeaturePoint2D> p;
  p.AllocNew(frame, x, y);
  p->SetBitMaskValue(flags, true);
  return p;
}

}  // namespace

// The two single modes need no frame range and return early. The track modes check step, order,
// count and every frame before the first point is made, since a later refusal would leave points
// behind in some frames.
void FPointTrackEdit::AddFPoint2D(double x, double y, FeatureImage* image,
                                  CameraTrackingManager* manager) {
  if (image == nullptr) {
    logging::Message(logging::Warning, "FPointTrackEdit::AddFPoint2D: image not set");
    return;
  }
  if (manager == nullptr) {
    logging::Message(logging::Warning, "FPointTrackEdit::AddFPoint2D: tracking manager not set");
    return;
  }
  if (manager->GetFeatureMap().IsNull()) {
    logging::Message(logging::Warning, "FPointTrackEdit::AddFPoint2D: feature map not set");
    return;
  }
  const bool refine = GetBitMaskValue(eRefine);
  logging::Message(logging::Debug, "FPointTrackEdit::AddFPoint2D: creation mode %d, refine %d",
                   static_cast<int>(m_createMode), refine ? 1 : 0);
  const auto refine_point = [this, image](SharedPtr<FeaturePoint2D>& p) {
    logging::Message(logging::Debug,
                     "FPointTrackEdit::AddFPoint2D: index %d, foerst. index %d, num. feats. %d",
                     static_cast<int>(image->GetIndex()), static_cast<int>(m_candidateFrameIndex),
                     static_cast<int>(m_candidates.size()));
    RefineFPoint2D(p);
  };

  if (m_createMode == eSingleFeature || m_createMode == eSingleAnchor) {
    const bool anchor = m_createMode == eSingleAnchor;
    // 56 is 32 + 16 + 8 and 184 is the same plus 128, so both kinds carry the key flag 16.
    SharedPtr<FeaturePoint2D> p = new_manual_point(image, x, y, anchor ? 56 : 184);
    if (anchor)
      image->AddAnchor2D(p);
    else
      image->AddFeature(p);
    if (refine) refine_point(p);
    return;
  }
  if (m_createMode != eFeatureTrack && m_createMode != eAnchorTrack) {
    logging::Message(logging::Warning, "FPointTrackEdit::AddFPoint2D: unkown creation mode %d",
                     static_cast<int>(m_createMode));
    return;
  }

  const long start = manager->GetStartFrame();
  const long end = manager->GetEndFrame();
  const long step = manager->GetFrameStep();
  if (step <= 0) {
    logging::Message(logging::Warning,
                     "FPointTrackEdit::AddFPoint2D: tracking manager frame step <= 0 (%d) not "
                     "supported",
                     static_cast<int>(step));
    return;
  }
  if (end < start) {
    logging::Message(logging::Warning,
                     "FPointTrackEdit::AddFPoint2D: start > end (%d, > %d) not supported",
                     static_cast<int>(start), static_cast<int>(end));
    return;
  }
  // Whole-number division, with a step known to be positive: 10 frames at step 4 count as 2 and
  // pass, 4 frames at step 3 count as 1 and are refused.
  const long count = (end - start + 1) / step;
  if (count <= 1) {
    logging::Message(logging::Warning, "FPointTrackEdit::AddFPoint2D: no. of images (%d) < 2",
                     static_cast<int>(count));
    return;
  }
  // The range may name frames the list does not have (the end frame takes any value): a track
  // with holes would be linked across them, so it is refused before anything is created.
  std::vector<FeatureImage*> frames;
  for (long i = start; i <= end; i += step) {
    FeatureImage* frame = i < manager->GetNumImages()
                              ? manager->GetFeatureImageList()[static_cast<size_t>(i)].GetPtr()
                              : nullptr;
    if (frame == nullptr) {
      logging::Message(logging::Warning,
                       "FPointTrackEdit::AddFPoint2D: frame %d of the range (%d .. %d) not in the "
                       "frame list (%d frames)",
                       static_cast<int>(i), static_cast<int>(start), static_cast<int>(end),
                       manager->GetNumImages());
      return;
    }
    frames.push_back(frame);
  }

  const bool anchors = m_createMode == eAnchorTrack;
  ListFeaturePoint2D track;
  for (FeatureImage* frame : frames) {
    const bool key = frame == image;
    // Each point starts at the clicked position. Only the one in the clicked frame gets the key
    // flag 16, and anchors get 64 on top, so the key of an anchor track has 136 + 16 + 64 = 216.
    SharedPtr<FeaturePoint2D> p =
        new_manual_point(frame, x, y, 136 | (key ? 16 : 0) | (anchors ? 64 : 0));
    if (anchors)
      frame->AddAnchor2D(p);
    else
      frame->AddFeature(p);
    track.push_back(p);
    // Has to happen before the interpolation below, which spreads the key's position over the
    // track: a snap made later would move the clicked point alone.
    if (refine && frame->GetIndex() == image->GetIndex()) refine_point(p);
  }
  // One link object is shared by two neighbours, as the next of the earlier and the previous of
  // the later. Both directions are needed, because GetFeaturesOfTrack walks back to the start and
  // then forward.
  for (size_t i = 1; i < track.size(); ++i) {
    SharedPtr<FeatureCorrespondence> c;
    c.AllocNew(track[i - 1], track[i]);
    c->SetSupport(kSupport, !anchors);
    track[i - 1]->SetNextCorrespondence(c);
    track[i]->SetPreviousCorrespondence(c);
  }
  // If this returns -1, for instance because the current map is no FeatureMapMove, the linked
  // track stays and its points keep the positions they have now.
  update_feature_track_interpolation(track, anchors && manager->HasReconstructionInMemory());
}

bool FPointTrackEdit::RefineFPoint2D(SharedPtr<FeaturePoint2D>& p) {
  if (p.IsNull()) {
    logging::Message(logging::Warning, "FPointTrackEdit::RefineFPoint2D: 2D feature null");
    return false;
  }
  const FeatureImage* frame = p->GetFeatureImage();
  if (frame == nullptr) {
    logging::Message(logging::Warning, "FPointTrackEdit::RefineFPoint2D: image of 2D feature null");
    return false;
  }
  // The empty test matters on first use: the stored index starts at 0 and would match frame 0
  // before its corners were ever detected. It also means that a frame without corners is measured
  // again on each call.
  if (frame->GetIndex() != static_cast<long>(m_candidateFrameIndex) || m_candidates.empty())
    UpdateFoerstnerFeatures(frame);

  double best = 1e16;
  const FeaturePoint2D* nearest = nullptr;
  for (const SharedPtr<FeaturePoint2D>& c : m_candidates) {
    if (c.IsNull()) continue;
    vm::Vector2 d;
    d.Sub(*c, *p);
    const double q = d.SquaredLength();
    // Squared distances are enough to find the nearest corner. Of two equally near corners the
    // first in the list wins.
    if (q < best) {
      best = q;
      nearest = c.GetPtr();
    }
  }
  // The radius is squared to match, and a corner exactly on it does not count: with radius 25, an
  // offset of (15, 20) gives 225 + 400 = 625, which is not below 625, so p stays.
  if (nearest == nullptr || best >= m_refineRadius * m_refineRadius) return false;
  logging::Message(logging::Debug,
                   "FPointTrackEdit::RefineFPoint2D: refine 2D feature (%g,%g) -> (%g,%g)",
                   p->GetX(), p->GetY(), nearest->GetX(), nearest->GetY());
  // Only the coordinates are taken over; p remains the same object with its flags and links.
  p->Set(nearest->GetX(), nearest->GetY());
  return true;
}

// Both failure paths empty the list but leave the stored frame index alone. That is enough,
// because RefineFPoint2D detects again whenever the list is empty.
unsigned long FPointTrackEdit::UpdateFoerstnerFeatures(const FeatureImage* image) {
  logging::Message(logging::Debug, "FPointTrackEdit::UpdateFoerstnerFeatures:");
  if (image == nullptr) {
    logging::Message(logging::Warning, "FPointTrackEdit::UpdateFoerstnerFeatures: image null");
    m_candidates.clear();
    return 0;
  }
  Foerstner detector;
  const CPicture<const unsigned char>* picture = image->GetLumPicture();
  if (picture == nullptr) {
    logging::Message(logging::Warning,
                     "FPointTrackEdit::UpdateFoerstnerFeatures: can't get luminance of image %d",
                     static_cast<int>(image->GetIndex()));
    m_candidates.clear();
    return 0;
  }
  m_candidates = detector.GetCornerList(*picture);
  // Pairs with the successful GetLumPicture above, so it comes after the detector has read the
  // picture; the null path returns without it.
  image->UnlockLumData();
  m_candidateFrameIndex = static_cast<std::uint32_t>(image->GetIndex());
  logging::Message(logging::Debug,
                   "FPointTrackEdit::UpdateFoerstnerFeatures: image index %d, %d features",
                   static_cast<int>(image->GetIndex()), static_cast<int>(m_candidates.size()));
  return m_candidates.size();
}

// Follows the links only and looks at neither flags nor support. A link whose far end is null ends
// the walk, and a point without links gives a list of one. p is read after the list is cleared, so
// it must not be an element of that list.
void FPointTrackEdit::GetFeaturesOfTrack(ListFeaturePoint2D* list,
                                         const SharedPtr<FeaturePoint2D>& p) {
  if (list == nullptr) return;
  list->clear();
  if (p.IsNull()) return;
  SharedPtr<FeaturePoint2D> q = p;
  while (!q->GetPreviousCorrespondence().IsNull() &&
         !q->GetPreviousCorrespondence()->GetFirstFPoint().IsNull())
    q = q->GetPreviousCorrespondence()->GetFirstFPoint();
  list->push_back(q);
  while (!q->GetNextCorrespondence().IsNull() &&
         !q->GetNextCorrespondence()->GetSecondFPoint().IsNull()) {
    q = q->GetNextCorrespondence()->GetSecondFPoint();
    list->push_back(q);
  }
}

// A null p yields an empty track, which the interpolation refuses with -1.
long FPointTrackEdit::UpdateFeatureTrackInterpolation(const SharedPtr<FeaturePoint2D>& p,
                                                      bool use3d) {
  ListFeaturePoint2D track;
  GetFeaturesOfTrack(&track, p);
  return update_feature_track_interpolation(track, use3d);
}

// Each listed point becomes a range from first to last. With a track over frames 1 to 5 whose ends
// the lookups reach, and p in frame 3, eBefore gives 1 to 2, eAfter 4 to 5, eSingle 3 alone and
// eWhole 1 to 5.
void FPointTrackEdit::RemoveFeatureTracks(ListFeaturePoint2D& list,
                                          FPoint2DRemoveOperation operation,
                                          CameraTrackingManager* manager) const {
  if (list.empty() || manager == nullptr) return;
  logging::Message(logging::Debug,
                   "FPointTrackEdit::RemoveFeatureTracks: remove_operation %d, num %ld",
                   static_cast<int>(operation), static_cast<long>(list.size()));
  std::vector<FeatureTrack> tracks;
  for (const SharedPtr<FeaturePoint2D>& p : list) {
    if (p.IsNull()) continue;
    SharedPtr<FeaturePoint2D> first, last;
    const SharedPtr<FeatureCorrespondence>& previous = p->GetPreviousCorrespondence();
    const SharedPtr<FeatureCorrespondence>& next = p->GetNextCorrespondence();
    switch (operation) {
      case eBefore:
        first = FeatureTrack::GetFeatureTrackBegin(p, FeatureTrack::kSupportMask);
        if (!previous.IsNull()) last = previous->GetFirstFPoint();
        break;
      case eAfter:
        if (!next.IsNull()) first = next->GetSecondFPoint();
        last = FeatureTrack::GetFeatureTrackEnd(p, FeatureTrack::kSupportMask);
        break;
      case eSingle:
        first = last = p;
        break;
      case eWhole:
        first = FeatureTrack::GetFeatureTrackBegin(p, FeatureTrack::kSupportMask);
        last = FeatureTrack::GetFeatureTrackEnd(p, FeatureTrack::kSupportMask);
        break;
      default:
        logging::Message(logging::Warning,
                         "FPointTrackEdit::RemoveFeatureTracks: unknown feature point remove "
                         "operation %ld",
                         static_cast<long>(operation));
        break;
    }
    // Drops the cases with nothing to remove: eBefore on a first point, eAfter on a last point and
    // an unknown operation each leave an end null.
    if (!first.IsNull() && !last.IsNull()) tracks.emplace_back(first, last);
  }
  // Leaving here keeps an undo step that would undo nothing off the stack.
  if (tracks.empty()) return;

  // The command gets the ranges while the points are still linked. Without a tracker the removal
  // goes ahead all the same, only without undo.
  if (m_tracker != nullptr)
    UndoMgr::PushCommand(new RemoveFeatureTracksCmd(*m_tracker, tracks));
  else
    logging::Message(logging::Warning,
                     "FPointTrackEdit::RemoveFeatureTracks: MetaCTracker not set, no undo");

  // Parts of one track overlap (two points of it, each with the part before it): removing the
  // first part cuts the walk along the second, so every point is collected before any is removed.
  std::vector<FeatureTrack> points;
  std::unordered_set<const FeaturePoint2D*> seen;
  for (const FeatureTrack& track : tracks) {
    for (FeatureTrackIterator it(track.m_first); !it.m_fpoint.IsNull(); it.Next()) {
      // Every point becomes a track of its own, once. Two listed neighbours in frames 3 and 4 with
      // eBefore give the ranges 1 to 2 and 1 to 3, and the points collected are 1, 2 and 3.
      if (seen.insert(it.m_fpoint.GetPtr()).second) points.emplace_back(it.m_fpoint, it.m_fpoint);
      // Tested after the insert, so the last point of the range is included.
      if (it.m_fpoint.GetPtr() == track.m_last.GetPtr()) break;
    }
  }
  manager->RemoveFeatureTracks(points);
}

}  // namespace uic

namespace {

constexpr const char* kNoManagerOrMap =
    "FPointTrackEdit: update_feature_track_interpolation: camera tracking manager and/or feature "
    "map null";

// The 3-D way: one point from the key points, the other points placed at its image. -1 when the
// pan estimate fails (nothing changed), 1 when the triangulation gives no usable point (nothing
// changed; the caller interpolates in the image), else 0.
long interpolate_3d(ListFeaturePoint2D& list, const std::vector<size_t>& keys, FeatureMap& map) {
  // Decides the kind of 3-D point and its way back into the image: spherical through FeatureMapper
  // for ePan, Cartesian through ProjectPCS otherwise.
  const bool pan = map.GetEstimationMethod() == FeatureMap::ePan;
  vm::Vector3 P(0.0, 0.0, 0.0);
  if (pan) {
    EstimatorSpherePoint3D estimator;
    for (const size_t k : keys)
      estimator.AddFeatureAndCamera(*list[k], list[k]->GetFeatureImage()->GetCamera());
    if (!estimator.Compute3DPoint()) return -1;
    P = estimator.Get3DPoint();
  } else {
    TriangulationMultiView triangulation;
    for (const size_t k : keys)
      triangulation.AddFeatureAndCamera(list[k].GetPtr(), list[k]->GetFeatureImage()->GetCamera());
    // A failed triangulation leaves its point at the origin, which would pull every frame's
    // point to the origin's image.
    const bool ok = triangulation.Compute3DPoint();
    P = triangulation.Get3DPoint();
    if (!ok || !std::isfinite(P[0]) || !std::isfinite(P[1]) || !std::isfinite(P[2])) {
      logging::Message(logging::Warning,
                       "FPointTrackEdit: update_feature_track_interpolation: triangulation of the "
                       "key points failed, interpolate in the image");
      return 1;
    }
  }

  if (list.size() > 1) {
    // Only the first point is asked for the track's 3-D point. An existing one is moved in place,
    // so whatever refers to it follows; otherwise a new one goes into the map and is shared by the
    // whole list.
    const SharedPtr<FeaturePoint3D>& existing = list[0]->GetFeaturePoint3D();
    if (existing.IsNull()) {
      SharedPtr<FeaturePoint3D> q;
      q.AllocNew(P[0], P[1], P[2], pan ? FeaturePoint3D::eSpherical : FeaturePoint3D::eCartesian);
      logging::Message(logging::Debug,
                       "FPointTrackEdit: update_feature_track_interpolation: add 3D point "
                       "(%g,%g,%g) to FMap",
                       P[0], P[1], P[2]);
      q->SetBitMaskValue(256, true);
      map.AddFPoint3D(q);
      for (const SharedPtr<FeaturePoint2D>& p : list) p->SetFeaturePoint3D(q);
    } else {
      existing->SetBitMaskValue(8, true);
      existing->Set(P[0], P[1], P[2]);
    }
  }

  for (const SharedPtr<FeaturePoint2D>& p : list) {
    const FeatureImage* frame = p->GetFeatureImage();
    // Key points are the input of the estimate and stay where they are, even if the 3-D point
    // projects slightly beside them.
    if (p->GetBitMaskValue(FeaturePoint2D::eKeyPoint) || frame == nullptr) continue;
    if (pan && !p->GetFeaturePoint3D().IsNull()) {
      double x, y;
      if (FeatureMapper(frame->GetCamera()).MapFromSphere(*p->GetFeaturePoint3D(), &x, &y, false))
        p->Set(x, y);
      continue;
    }
    double x, y, depth;
    bool ok;
    frame->GetCamera().ProjectPCS(P, x, y, depth, ok, false);
    // A point that cannot be projected, or would lie behind the camera, keeps its old position.
    if (ok && depth > 0.0) p->Set(x, y);
  }
  return 0;
}

}  // namespace

// Checks everything first, so a return of -1 from these checks leaves the list untouched. The
// manager and map are taken from the first point's frame and used for the whole track.
long update_feature_track_interpolation(ListFeaturePoint2D& list, bool use3d) {
  if (list.empty() || list[0].IsNull() || list[0]->GetFeatureImage() == nullptr) {
    logging::Message(logging::Warning,
                     "FPointTrackEdit: update_feature_track_interpolation: empty feature point "
                     "list of image of first feature not set");
    return -1;
  }
  CameraTrackingManager* manager = list[0]->GetFeatureImage()->GetCTrackMgr();
  const SharedPtr<FeatureMap> map =
      manager != nullptr ? manager->GetCameraTrackingPool().GetFMap() : SharedPtr<FeatureMap>();
  if (map.IsNull()) {
    logging::Message(logging::Warning, kNoManagerOrMap);
    return -1;
  }
  // Required for the image interpolation too, not only with use3d.
  if (dynamic_cast<FeatureMapMove*>(map.GetPtr()) == nullptr) {
    logging::Message(logging::Warning,
                     "FPointTrackEdit: update_feature_track_interpolation: no free move feature "
                     "map");
    return -1;
  }
  // Indices into the list in rising order; the loops below rely on this for the first key, the
  // last key and the gaps between.
  std::vector<size_t> keys;
  for (size_t i = 0; i < list.size(); ++i)
    if (!list[i].IsNull() && list[i]->GetBitMaskValue(FeaturePoint2D::eKeyPoint)) keys.push_back(i);
  if (keys.empty()) {
    logging::Message(logging::Warning,
                     "FPointTrackEdit: update_feature_track_interpolation: no key feature point "
                     "found");
    return -1;
  }
  // Every point of a manual track has its frame; one without cannot be placed.
  for (const SharedPtr<FeaturePoint2D>& p : list)
    if (p.IsNull() || p->GetFeatureImage() == nullptr) return -1;

  if (use3d && keys.size() >= 2) {
    const long r = interpolate_3d(list, keys, *map);
    // Only 1, a failed triangulation, falls through to the image interpolation, and by then
    // nothing has been changed.
    if (r <= 0) return r;
  }

  const vm::Vector2 front = *list[keys.front()];
  // Points before the first key take its position, as those after the last key take that one's
  // further down. With a single key the middle loop does not run and the whole track ends up at
  // that key.
  for (size_t i = 0; i < keys.front(); ++i) list[i]->Set(front.GetX(), front.GetY());
  for (size_t k = 1; k < keys.size(); ++k) {
    const size_t k0 = keys[k - 1], k1 = keys[k];
    const vm::Vector2 a = *list[k0], b = *list[k1];
    for (size_t i = k0 + 1; i < k1; ++i) {
      // Weights go by place in the list, not by frame number. With keys at 2 and 6 and x of 10 and
      // 30, point 3 gets w = 1 / 4 and x = 15. Neighbouring keys have no point between them, so
      // the divisor is at least 2 here.
      const double w = static_cast<double>(i - k0) / static_cast<double>(k1 - k0);
      const vm::Vector2 q = get_interpolated_feature_point(a, b, w);
      list[i]->Set(q.GetX(), q.GetY());
    }
  }
  const vm::Vector2 back = *list[keys.back()];
  for (size_t i = keys.back() + 1; i < list.size(); ++i) list[i]->Set(back.GetX(), back.GetY());
  return 0;
}

// w is not clamped: 0 gives a, 1 gives b, and values outside that range extrapolate.
vm::Vector2 get_interpolated_feature_point(vm::Vector2 a, vm::Vector2 b, double w) {
  return vm::Vector2(a.GetX() + (b.GetX() - a.GetX()) * w, a.GetY() + (b.GetY() - a.GetY()) * w);
}
