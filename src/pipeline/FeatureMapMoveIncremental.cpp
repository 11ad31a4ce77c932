// The incremental reconstruction of FeatureMapMove: key-frame pair, extension frame by frame, the
// bundle-update modes and the rotation-only handling while no pair exists.
#include <algorithm>
#include <cstdio>

#include "core/Logging.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeatureImage.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "pipeline/FeatureMapMove.h"

namespace {

// StartReconstruction gives up when the pair yields fewer 3D points than this: 6 points return
// false, 7 go on to the adjustment.
constexpr unsigned long kMinPairPoints = 7;
// Support bit that the rotation-only handling sets on a frame's correspondences before the sphere
// map uses the frame.
constexpr unsigned kSupportRotation = 32;
// Frame flag 8: queued in the running pass.
constexpr unsigned kFrameQueued = FeatureImage::eLocked;

// Guards messages whose arguments are costly. The arguments of logging::Message are evaluated
// before the call, so without this test GetRMSE would run even when nothing is printed.
bool at_debug_level() { return logging::GetNotifyLevel() >= logging::Debug; }

}  // namespace

// One mode that is not fixed is enough. The result decides the camera model in the sparse mask
// and, for eInterleave, which adjuster runs.
bool FeatureMapMove::IsProjective() const {
  return m_parameter.m_focal_mode != Parameter::eFixed ||
         m_parameter.m_principal_mode != Parameter::eFixed;
}

// Looks for an earlier candidate only when the newest one is weak, that is, has too few common
// tracks or is explained by a homography. On true the selector has accepted another pair, and
// StartReconstruction goes on with the selector's list. On false the caller must settle the case
// itself.
bool FeatureMapMove::TakeWiderCandidate(long first, long second) {
  const unsigned long newest = NewestCandidateTracks();
  if (newest >= KeyFrameSelect::kMinReliableTracks && !LastCandidateFavoursHomography())
    return false;
  // A negative index means that no candidate has enough tracks. The test has to come before
  // AcceptCandidate, which is given the index; the short circuit below keeps that order.
  const long wider = m_keyframe_select.WidestCandidate(KeyFrameSelect::kMinReliableTracks);
  if (wider < 0 || m_keyframe_select.AcceptCandidate(wider) != KeyFrameSelect::kPairSelected)
    return false;
  // Reading back() relies on the accepted result just checked: the accepted pair is taken to be
  // the last entry of the list.
  const KeyFrameSelect::KeyFrame& pair = m_keyframe_select.GetKeyFrameList().back();
  logging::Message(logging::Info,
                   "FeatureMapMove::IncrementalBundleAdjust: the keyframes (%d, %d) make no sound "
                   "pair (%lu common tracks), the pair (%ld, %ld) with %lu is taken",
                   static_cast<int>(first), static_cast<int>(second), newest,
                   pair.m_first_image->GetIndex(), pair.m_second_image->GetIndex(),
                   static_cast<unsigned long>(pair.m_correspondences.size()));
  return true;
}

// Counts the common tracks of the last recorded candidate, but only if that candidate ends at the
// newest frame. The images are compared by pointer. An older entry gives 0, so TakeWiderCandidate
// does not mistake its count for that of the current pair.
unsigned long FeatureMapMove::NewestCandidateTracks() const {
  const std::vector<KeyFrameSelect::KeyFrame>& protocol = m_keyframe_select.GetProtocol();
  // A pair with fewer than 7 common tracks is not recorded.
  if (protocol.empty() || m_fimage_list.empty() ||
      protocol.back().m_second_image.GetPtr() != m_fimage_list.back().GetPtr())
    return 0;
  return protocol.back().m_correspondences.size();
}

// Compares the two GRIC scores, where the lower one marks the better model. The negated form lets
// a tie count for the homography: 100 against 100 gives true, 120 for H against 100 for F gives
// false. A NaN score also gives true, since the comparison fails. With no recorded candidate the
// answer is false.
bool FeatureMapMove::LastCandidateFavoursHomography() const {
  const std::vector<KeyFrameSelect::KeyFrame>& protocol = m_keyframe_select.GetProtocol();
  return !protocol.empty() && !(protocol.back().m_gric_h > protocol.back().m_gric_f);
}

// Runs one adjustment and turns its three ways of not succeeding, a null adjuster, a false result
// and a thrown iteration number, into false. Exceptions of other types pass through to the caller.
// stop_format must hold one %d for the iteration.
bool FeatureMapMove::RunAdjuster(BundleAdjuster* adjuster,
                                 std::vector<SharedPtr<FeatureImage>>& frames, unsigned long n,
                                 logging::MessageType level, const char* stop_format) {
  if (adjuster == nullptr) return false;
  // The subset adjuster would otherwise run on its own record: focal length on, affine cameras.
  if (adjuster == &m_ba_subset) m_ba_subset.Set(m_ba_sparse.GetParameter());
  try {
    // Optimize runs first, as an argument, so the outcome that Adjusted reads from the sparse
    // adjuster belongs to this run and not to the one before.
    return Adjusted(adjuster, adjuster->Optimize(frames, n));
  } catch (unsigned iteration) {
    logging::Message(level, stop_format, static_cast<int>(iteration));
    return false;
  }
}

// A sparse run that ended at its iteration limit counts as a success although Optimize returned
// false. With another adjuster the plain result stands.
bool FeatureMapMove::Adjusted(const BundleAdjuster* adjuster, bool result) const {
  return result || (adjuster == &m_ba_sparse &&
                    m_ba_sparse.GetOutcome() == BundleAdjusterSparse::eIterationLimit);
}

// The format must take a double and then an int, in that order, for the RMSE and the number of
// views. The early return saves computing the RMSE when it would not be shown.
void FeatureMapMove::LogRMSE(const char* format, bool verbose) {
  if (!at_debug_level()) return;
  logging::Message(logging::Debug, format, GetRMSE(m_incremental_list, true, verbose),
                   static_cast<int>(m_incremental_list.size()));
}

// Runs one incremental pass, meant to be called as frames arrive, and reports it to the callback
// whether or not the pass succeeded. With fewer than two frames it returns before the callback.
bool FeatureMapMove::CameraEstimation() {
  logging::Message(logging::Info, "FeatureMapMove::CameraEstimation:");
  if (m_fimage_list.size() < 2) {
    logging::Message(logging::Warning, "FeatureMapMove::CameraEstimation: no. of images %d < 2",
                     static_cast<int>(m_fimage_list.size()));
    return false;
  }
  // As the pass is not final, a search that finds no pair yet also returns true. A true result
  // therefore does not prove that a reconstruction exists.
  const bool result = IncrementalBundleAdjust(false);
  if (m_callback != nullptr) {
    const SharedPtr<FeatureImage>& current = GetCurrentFImage();
    // Cleared before the notification, so a listener that reads the flag no longer finds the frame
    // queued.
    current->SetBitMaskValue(kFrameQueued, false);
    m_callback->UpdateVisualisation(Callback::eCameraEstimation, current->GetIndex());
  }
  return result;
}

// Sets up the interleaved and the sparse adjuster on each call and then points m_current_ba at the
// one to use. An unknown method returns false and leaves m_current_ba as it was, so the caller
// must stop there.
bool FeatureMapMove::ChooseIncrementalAdjuster(bool projective) {
  // The incremental adjustment leaves focal length and principal point to the final estimation.
  BundleAdjusterInterleave::Parameter& interleave = m_ba_interleave.GetParameter();
  interleave.m_est_focal = false;
  interleave.m_est_principal_point = false;
  BundleAdjusterSparse::Parameter& sparse = m_ba_sparse.GetParameter();
  sparse.m_camera_mask.SetBitMaskValue(
      SPARSE_ESTIMATE_FOCAL | SPARSE_ESTIMATE_PRINCIPAL_X | SPARSE_ESTIMATE_PRINCIPAL_Y, false);
  // Written for both values, so a bit left from an earlier projective pass is removed once the
  // camera is metric.
  sparse.m_camera_mask.SetBitMaskValue(SPARSE_PROJECTIVE_CAMERA, projective);

  switch (m_parameter.m_optMethod) {
    // These four methods share the sparse adjuster during the incremental phase; their differences
    // play no part here.
    case Parameter::eSparse:
    case Parameter::eCameraSubset:
    case Parameter::eCameraGroups:
    case Parameter::ePointSubset:
      sparse.m_iterations = m_parameter.m_ba_iterations;
      m_current_ba = &m_ba_sparse;
      logging::Message(logging::Info, "FeatureMapMove::IncrementalBundleAdjust: method Sparse");
      return true;
    // In the projective case the subset adjuster is used. It works with the sparse parameters,
    // including the mask prepared above, because RunAdjuster copies them over before each run.
    case Parameter::eInterleave:
      // The interleaved adjuster resections metric cameras only.
      m_current_ba = projective ? static_cast<BundleAdjuster*>(&m_ba_subset) : &m_ba_interleave;
      logging::Message(logging::Info, "FeatureMapMove::IncrementalBundleAdjust: method Interleave");
      return true;
    default:
      logging::Message(logging::Warning,
                       "FeatureMapMove::IncrementalBundleAdjust:  Wrong m_parameter.m_optMethod!");
      return false;
  }
}

// Drives one pass through the state machine. The 2D state is handled entirely by
// IncrementalBA_2DProjState, the 3D state goes straight to extending, and the initialization state
// must first obtain a key-frame pair. final tells the search that no more frames will come, so a
// pair may be forced instead of waited for.
bool FeatureMapMove::IncrementalBundleAdjust(bool final) {
  logging::Message(logging::Info,
                   "FeatureMapMove::IncrementalBundleAdjust: begin incr. bundle adjust");
  if (m_fimage_list.size() < 2) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::IncrementalBundleAdjust: no. of images < 2");
    return false;
  }
  const bool projective = IsProjective();
  logging::Message(logging::Debug, projective ? "FeatureMapMove::IncrementalBundleAdjust: "
                                                "estimate_projective = true"
                                              : "FeatureMapMove::IncrementalBundleAdjust: "
                                                "estimate_projective = false");
  // Has to come before the switch, since both StartReconstruction and ExtendReconstruction run
  // whatever m_current_ba points to.
  if (!ChooseIncrementalAdjuster(projective)) return false;
  m_increm_bun_state.Resize(m_fimage_list.size(), m_incremental_list.size());

  switch (m_increm_bun_state.m_state) {
    case StateMachine::e2DProjectionState:
      logging::Message(logging::Info, "****** 2DProjectionState ********");
      logging::Message(logging::Warning,
                       "FeatureMapMove::IncrementalBundleAdjust: todo:e2DProjectionState");
      return IncrementalBA_2DProjState(final);
    case StateMachine::e3DProjectionState:
      logging::Message(logging::Info, "****** 3DProjectionState ********");
      break;
    case StateMachine::eInitializationState:
      // A value ends the pass with that result, even if it is true, as when the search waits for
      // more frames. An empty optional means the pair is in place and the frames can be added.
      if (const std::optional<bool> result = StartReconstruction(final)) return *result;
      break;
    default:
      logging::Message(logging::Warning,
                       "FeatureMapMove::IncrementalBundleAdjust: unknown incremental bundle "
                       "projection state %d",
                       m_increm_bun_state.m_state);
      break;
  }
  return ExtendReconstruction(projective);
}

// Picks the key frames, searches for a pair, builds the first 3D points from it and adjusts the
// two cameras. Returns std::nullopt when the caller should go on to ExtendReconstruction,
// otherwise the result of the pass. Each attempt starts with an empty incremental list, so nothing
// of a failed start is carried along.
std::optional<bool> FeatureMapMove::StartReconstruction(bool final) {
  m_incremental_list.clear();
  logging::Message(logging::Info, "FeatureMapMove::IncrementalBundleAdjust: initialization state");
  logging::Message(logging::Info,
                   "FeatureMapMove::IncrementalBundleAdjust: DETERMINE KEYFRAME CANDIDATES "
                   "**********");
  // Kept apart from the working copy k, which may be switched to the manual method below and must
  // then be undone.
  const KeyFrameSelect::Parameter own = m_keyframe_select.GetParameter();
  KeyFrameSelect::Parameter k = own;
  // The manual method takes the smaller key, so keys given as 12 and 4 start at 4. Otherwise a
  // first key above 1 is used as it is, while 0 and 1 fall through to the automatic key, whose
  // negative values become 0.
  if (k.m_method == KeyFrameSelect::manual)
    m_first_keyframe = std::min(k.m_first_keyframe, k.m_second_keyframe);
  else if (k.m_first_keyframe > 1)
    m_first_keyframe = k.m_first_keyframe;
  else
    m_first_keyframe =
        k.m_auto_first_keyframe >= 0 ? static_cast<unsigned long>(k.m_auto_first_keyframe) : 0;
  // The newest frame is the second key: with 10 frames this is index 9. The list holds at least
  // two frames here, as IncrementalBundleAdjust has checked, so the subtraction cannot wrap.
  m_second_keyframe = m_rotational_end = m_fimage_list.size() - 1;
  const long first = static_cast<long>(m_first_keyframe);
  const long second = static_cast<long>(m_second_keyframe);
  // Not an error: with first key 9 and 10 frames there is nothing to pair yet, and a later pass
  // with more frames tries again.
  if (m_first_keyframe >= m_second_keyframe) {
    logging::Message(logging::Debug,
                     "FeatureMapMove::IncrementalBundleAdjust: key 1 >= keyframe counter (%ld < "
                     "%ld), key frame search in the next image",
                     first, second);
    return true;
  }

  // The camera modes come from this object's own parameters on each pass and override what the
  // selector held.
  k.m_focal_mode = m_parameter.m_focal_mode;
  k.m_principal_point_mode = m_parameter.m_principal_mode;
  m_keyframe_select.SetParameter(k);
  const int found =
      m_keyframe_select.SearchKeyFrame(m_fimage_list, m_first_keyframe, m_second_keyframe, final);
  switch (found) {
    case KeyFrameSelect::kPairSelected:
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBundleAdjust: keyframe found (%d, %d)",
                       static_cast<int>(first), static_cast<int>(second));
      break;
    case KeyFrameSelect::kNoPairYet:
      // Waiting is possible while the pass is not final. In a final pass with the 2D state enabled
      // the frames go to the rotation-only handling instead. Only a final pass without that state
      // reaches the forced pair below.
      if (m_parameter.m_use_2d_projection_state || !final) {
        logging::Message(logging::Debug,
                         "FeatureMapMove::IncrementalBundleAdjust: Couldn't find valid keyframe "
                         "(%d, %d), maybe the next image",
                         static_cast<int>(first), static_cast<int>(second));
        if (final) return IncrementalBA_2DProjState(true);
        return true;
      }
      // The pass has ended: the pair of the first manual key and the newest frame is forced,
      // unless the search's last candidate is explained by a homography (a camera that only
      // turned, or a flat scene): a pair built from its degenerate fundamental matrix would be
      // a reconstruction of nothing. Either way a sound earlier candidate comes first when the
      // forced pair would be weak.
      if (TakeWiderCandidate(first, second)) break;
      // Tested again because TakeWiderCandidate also returns false when a homography was favoured
      // but no wider candidate could be accepted. What remains after this test is a pair that may
      // be forced.
      if (LastCandidateFavoursHomography()) {
        logging::Message(logging::Warning,
                         "FeatureMapMove::IncrementalBundleAdjust: no parallax between the "
                         "keyframes (%d, %d), no keyframe pair forced",
                         static_cast<int>(first), static_cast<int>(second));
        return IncrementalBA_2DProjState(true);
      }
      k.m_method = KeyFrameSelect::manual;
      k.m_second_keyframe = m_second_keyframe;
      m_keyframe_select.SetParameter(k);
      // The return value is not used; the check for an empty pair list after the switch decides
      // whether the forced search gave something.
      m_keyframe_select.SearchKeyFrame(m_fimage_list, m_first_keyframe, m_second_keyframe, final);
      std::fprintf(stderr, "HHHHHHHHH keys %d %d\n", static_cast<int>(first),
                   static_cast<int>(second));
      // The forced manual method must not carry over into the next pass's search.
      m_keyframe_select.SetParameter(own);
      break;
    case KeyFrameSelect::kTracksDropped:
    case KeyFrameSelect::kFrameLimit:
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBundleAdjust: Couldn't find valid keyframe (%d, "
                       "%d), switching to e2DProjectionState",
                       static_cast<int>(first), static_cast<int>(second));
      // The widest pair of the pass's end shares too few tracks (its last frames faded, or the
      // tracks ended early): a narrower candidate of the pass that shares enough starts it. A
      // last frame without a point was never tracked (a camera run over a range past the
      // tracks): those frames are what is wrong, not the pair.
      if (final && !m_fimage_list.back()->GetFPointList().empty() &&
          TakeWiderCandidate(first, second))
        break;
      if (final) return IncrementalBA_2DProjState(true);
      // The next search begins where this one ended. IncrementalBA_2DProjState reads
      // m_first_keyframe on the following pass and searches from there to the frame that is then
      // newest.
      m_first_keyframe = m_second_keyframe;
      m_keyframe_select.ResetSearchKeyFrame();
      m_increm_bun_state.m_state = StateMachine::e2DProjectionState;
      return true;
    case KeyFrameSelect::kInvalid:
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBundleAdjust: Couldn't find valid keyframe (%d, "
                       "%d), maybe the next image (wrong para)",
                       static_cast<int>(first), static_cast<int>(second));
      if (final) return IncrementalBA_2DProjState(true);
      return true;
    default:
      logging::Message(logging::Warning,
                       "FeatureMapMove::IncrementalBundleAdjust: todo: wrong case");
      break;
  }

  const std::vector<KeyFrameSelect::KeyFrame>& pairs = m_keyframe_select.GetKeyFrameList();
  if (pairs.empty()) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::IncrementalBundleAdjust: empty keyframe list");
    return false;
  }
  // A reference into the selector's list. It is read down to the last doubt text, so no step in
  // between may change that list.
  const KeyFrameSelect::KeyFrame& pair = pairs.front();
  logging::Message(logging::Debug,
                   "FeatureMapMove::IncrementalBundleAdjust: calculate initial 3D reconstruction "
                   "between keyframes (%d, %d)",
                   static_cast<int>(pair.m_first_image->GetIndex()),
                   static_cast<int>(pair.m_second_image->GetIndex()));
  // The second key must be last: ExtendReconstruction inserts the frames between the keys before
  // the back of this list.
  m_incremental_list = {pair.m_first_image, pair.m_second_image};
  // Starts with an empty text, so a doubt noted in an earlier attempt does not stick to this pair.
  SetDoubt(eDoubtStart, {});
  // Too few tracks do not stop the start. The pair is used all the same, and the doubt records
  // that the result rests on little data.
  if (pair.m_correspondences.size() < KeyFrameSelect::kMinReliableTracks) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "the key-frame pair (frames %ld and %ld) shares only %lu tracks, fewer than the "
                  "%lu a reliable start needs",
                  pair.m_first_image->GetIndex(), pair.m_second_image->GetIndex(),
                  static_cast<unsigned long>(pair.m_correspondences.size()),
                  KeyFrameSelect::kMinReliableTracks);
    SetDoubt(eDoubtStart, text);
    logging::Message(logging::Warning, "FeatureMapMove::IncrementalBundleAdjust: %s", text);
  }
  // The 2 stands where ExtendReconstruction passes the minimum track length. A track of this pair
  // spans two frames, so a higher configured minimum would leave no points to start from.
  m_update_fpoint3d.Update3DFPMaximumLikelihood(pair.m_correspondences, m_incremental_list,
                                                m_fpoint3d_list, nullptr, 2, false, false, false);
  logging::Message(logging::Info,
                   "FeatureMapMove::IncrementalBundleAdjust: bundle adjust between keyframes");
  if (m_fpoint3d_list.size() < kMinPairPoints) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::IncrementalBundleAdjust: bundle adjustment of cameras failed "
                     "(3D points %d < 7)",
                     static_cast<int>(m_fpoint3d_list.size()));
    return false;
  }
  // A failed or stopped adjustment leaves the pair as the selector estimated it.
  if (RunAdjuster(m_current_ba, m_incremental_list, 0, logging::Info,
                  "FeatureMapMove::IncrementalBundleAdjust: stopped bundle adjust at iteration %d"))
    logging::Message(logging::Info,
                     "FeatureMapMove::IncrementalBundleAdjust: bundle adjust between keyframes "
                     "succeed ");
  else {
    logging::Message(logging::Warning,
                     "FeatureMapMove::IncrementalBundleAdjust: bundle adjust between keyframes "
                     "failed");
    char text[160];
    std::snprintf(text, sizeof text,
                  "the bundle adjustment of the key-frame pair (frames %ld and "
                  "%ld) failed",
                  pair.m_first_image->GetIndex(), pair.m_second_image->GetIndex());
    // Added rather than set, so a doubt about the number of tracks noted above is kept beside this
    // one.
    AddDoubt(eDoubtStart, text);
  }
  return std::nullopt;
}

// Adds frames to the reconstruction, each by the same steps: resection the camera, put the frame
// in its place, update the 3D points, adjust. After a fresh start it visits every frame behind the
// first key; in the 3D state it handles only the newest. With keys 0 and 3 and frames 0 to 5 the
// list grows from 0,3 to 0,1,3, then 0,1,2,3, and then takes 4 and 5 at the end.
bool FeatureMapMove::ExtendReconstruction(bool projective) {
  bool before =
      m_increm_bun_state.m_state == StateMachine::eInitializationState || m_insert_before_keyframe;
  // A pair found from the 2D state arrives here in the 3D state. Setting the state back makes the
  // loop visit the frames between the keys instead of jumping to the newest one.
  if (before) m_increm_bun_state.m_state = StateMachine::eInitializationState;
  const std::vector<KeyFrameSelect::KeyFrame>& pairs = m_keyframe_select.GetKeyFrameList();
  if (pairs.empty()) {
    logging::Message(logging::Info, "FeatureMapMove::IncrementalBundleAdjust: empty keyframe list");
    return false;
  }
  const long first_key = pairs.front().m_first_image->GetIndex();
  const long second_key = pairs.front().m_second_image->GetIndex();

  for (auto it = m_fimage_list.begin(); it != m_fimage_list.end(); ++it) {
    if ((*it)->GetIndex() <= first_key) continue;
    // With a reconstruction only the newest frame is new.
    if (m_increm_bun_state.m_state == StateMachine::e3DProjectionState)
      it = std::prev(m_fimage_list.end());
    const SharedPtr<FeatureImage> frame = *it;
    logging::Message(logging::Info,
                     "FeatureMapMove::IncrementalBundleAdjust: incremential bundle adjustment to "
                     "increasing frame no. %d",
                     static_cast<int>(frame->GetIndex()));
    // Comes before the 3D update, which works with this frame's camera. The second key passes
    // through here as well, though it is already in the list.
    ForwardCameraResectioning(it, projective);
    // From here on frames follow the second key and are appended. The key itself is not added
    // again and brings no new points, but the adjustment below still runs for it.
    if (frame->GetIndex() == second_key) {
      before = false;
    } else {
      if (before && !m_incremental_list.empty()) {
        // Frames between the keys go before the second key.
        const SharedPtr<FeatureImage> key = m_incremental_list.back();
        // The new frame takes the key's place and the key is pushed back behind it, which keeps
        // the list in frame order.
        m_incremental_list.back() = frame;
        m_incremental_list.push_back(key);
      } else {
        m_incremental_list.push_back(frame);
      }
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBundleAdjust: incremental_list.size()=%d",
                       static_cast<int>(m_incremental_list.size()));
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBundleAdjust: increm_bun_state=%d",
                       m_increm_bun_state.m_state);
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBundleAdjust: before_keyframe=%d",
                       before ? 1 : 0);
      logging::Message(logging::Info,
                       "FeatureMapMove::IncrementalBundleAdjust: update 3D reconstruction");
      // The selector is handed over only for frames between the keys. The minimum length is
      // clamped at 0 before the cast, because -1 as unsigned would be a huge length that no track
      // reaches.
      m_update_fpoint3d.Update3DFPMaximumLikelihood(
          FeatureCorrespondenceIterator(*frame, FCORR_SUPPORT_TRUE, true), m_incremental_list,
          m_fpoint3d_list, before ? &m_keyframe_select : nullptr,
          static_cast<unsigned>(std::max(0L, m_parameter.m_min_track_length)), true, true, false);
    }
    // Runs after each frame, so the next resection starts from adjusted cameras and points. Its
    // result is not needed, since BundleAdjust returns true even when the adjustment fails.
    BundleAdjust();
  }
  logging::Message(logging::Info,
                   "FeatureMapMove::IncrementalBundleAdjust: switch to D projection state");
  // Set only after the loop. Inside it, the first frame would switch the state and the next step
  // would jump to the newest frame, leaving out those between.
  m_increm_bun_state.m_state = StateMachine::e3DProjectionState;
  m_insert_before_keyframe = false;
  return true;
}

// Handles the frames while no key-frame pair exists: the frames up to m_rotational_end are
// estimated as a turning camera, then, unless the pass is final, the pair search is repeated. A
// pair found builds the first 3D points and moves the state machine on. With the 2D state disabled
// the method does nothing and returns true.
bool FeatureMapMove::IncrementalBA_2DProjState(bool final) {
  if (!m_parameter.m_use_2d_projection_state) return true;
  if (final) m_rotational_end = m_second_keyframe;
  logging::Message(logging::Debug, "FeatureMapMove::IncrementalBA_2DProjState() latency = %d",
                   static_cast<int>(m_fimage_list.size() - m_incremental_list.size()));

  // The list size serves as the index of the next frame to handle: with 3 frames in the list and
  // an end of 5, frames 3, 4 and 5 are processed. This holds only while the list has no gaps from
  // frame 0. The second test keeps the index inside m_fimage_list.
  if (m_incremental_list.size() < m_rotational_end && m_rotational_end < m_fimage_list.size()) {
    for (unsigned long i = m_incremental_list.size(); i <= m_rotational_end; ++i) {
      const SharedPtr<FeatureImage>& frame = m_fimage_list[i];
      // The frame must be in the sphere map and its correspondences marked before the links are
      // updated, and the links must exist before the estimate.
      m_fmap_sphere.AppendFeatureImage(frame);
      FeatureCorrespondenceIterator links(*frame, FCORR_SUPPORT_TRUE, true);
      for (SharedPtr<FeatureCorrespondence> c = links.Next(); !c.IsNull(); c = links.Next())
        c->SetSupport(kSupportRotation, true);
      m_fmap_sphere.Update3DLinks(frame);
      m_fmap_sphere.SetEstimator(m_estimator);
      m_fmap_sphere.EstimateParameter();
      m_incremental_list.push_back(frame);
      logging::Message(logging::Info,
                       "FeatureMapMove::IncrementalBA_2DProjState: ESTIMATE ROTATION successful! "
                       "Frame Index: %d, Index: %d, rotational views: %d, total views %d",
                       static_cast<int>(frame->GetIndex()), static_cast<int>(frame->GetIndex()),
                       static_cast<int>(m_fmap_sphere.GetFeatureImageList().size()),
                       static_cast<int>(m_incremental_list.size()));
      LogRMSE(
          "FeatureMapMove::IncrementalBA_2DProjState: after optimization RMSE %f [pel] over "
          "%d views",
          true);
    }
  }
  // A final pass ends here, with the rotation-only result and without another search.
  if (final) return true;

  m_second_keyframe = m_fimage_list.size() - 1;
  const int first = static_cast<int>(m_first_keyframe),
            second = static_cast<int>(m_second_keyframe);
  switch (
      m_keyframe_select.SearchKeyFrame(m_fimage_list, m_first_keyframe, m_second_keyframe, false)) {
    case KeyFrameSelect::kPairSelected:
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBA_2DProjState: keyframe found (%d, %d), "
                       "switching to e3DProjectionState",
                       first, second);
      // BundleAdjust subtracts this value from the list size to get the window of the adaptive
      // mode.
      m_adaptiv_start = m_first_keyframe;
      m_increm_bun_state.m_state = StateMachine::e3DProjectionState;
      break;
    case KeyFrameSelect::kNoPairYet:
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBA_2DProjState: Couldn't find valid keyframe "
                       "(%d, %d), maybe the next image",
                       first, second);
      return true;
    case KeyFrameSelect::kTracksDropped:
    case KeyFrameSelect::kFrameLimit:
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBA_2DProjState: Couldn't find valid keyframe "
                       "(%d, %d), switching to e2DProjectionState",
                       first, second);
      m_keyframe_select.ResetSearchKeyFrame();
      // Moves both limits up to the newest frame. With 3 frames handled and the newest at 7, the
      // next pass estimates the rotation for frames 3 to 7 and searches for a pair from 7 on.
      m_first_keyframe = m_rotational_end = m_second_keyframe;
      return true;
    case KeyFrameSelect::kInvalid:
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBA_2DProjState: Couldn't find valid keyframe "
                       "(%d, %d), maybe the next image (wrong para)",
                       first, second);
      return true;
    default:
      logging::Message(logging::Debug,
                       "FeatureMapMove::IncrementalBA_2DProjState todo: wrong case");
      break;
  }

  LogRMSE(
      "FeatureMapMove::IncrementalBA_2DProjState: after optimization RMSE %f [pel] over %d "
      "views",
      true);
  logging::Message(logging::Info,
                   "***** FeatureMapMove::IncrementalBA_2DProjState() ***** CALCULATE INITIAL 3D "
                   "RECONSTRUCTION BETWEEN KEYFRAMES **********");
  const std::vector<KeyFrameSelect::KeyFrame>& pairs = m_keyframe_select.GetKeyFrameList();
  if (pairs.empty()) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::IncrementalBA_2DProjState: empty key frame list");
    return false;
  }
  const KeyFrameSelect::KeyFrame& pair = pairs.front();
  const long a = pair.m_first_image->GetIndex(), b = pair.m_second_image->GetIndex();
  const long frames = static_cast<long>(m_fimage_list.size());
  // Image indices are treated as positions in m_fimage_list, so 10 frames allow keys from 0 to 9.
  if (a >= frames || b >= frames) {
    logging::Message(logging::Warning,
                     "FeatureMapMove::IncrementalBA_2DProjState: keys %d, %d out of range [0, %d]",
                     static_cast<int>(a), static_cast<int>(b), static_cast<int>(frames - 1));
    return false;
  }
  // The first points are built from the two keys alone, in a list of their own, since
  // m_incremental_list already holds the rotation-only frames.
  std::vector<SharedPtr<FeatureImage>> keys{pair.m_first_image, pair.m_second_image};
  m_update_fpoint3d.Update3DFPMaximumLikelihood(pair.m_correspondences, keys, m_fpoint3d_list,
                                                nullptr, 2, false, true, false);
  m_incremental_list.push_back(pair.m_second_image);
  // Tells the next ExtendReconstruction whether frames lie between the keys: keys 4 and 5 give
  // false, keys 4 and 7 leave 5 and 6 to be inserted.
  m_insert_before_keyframe = b - a > 1;
  LogRMSE(
      "FeatureMapMove::IncrementalBA_2DProjState: after optimization RMSE %f [pel] over %d "
      "views",
      true);
  if (at_debug_level())
    logging::Message(logging::Debug,
                     "FeatureMapMove::IncrementalBA_2DProjState: after optimization RMSE %f [pel] "
                     "over %d views (all)",
                     GetRMSE(m_fimage_list, true, true), static_cast<int>(frames));
  return true;
}

// Decides from the update mode whether to adjust now and with which frames and size, then runs
// m_current_ba. A skipped or failed adjustment is only logged and the method still returns true,
// so adding frames goes on.
bool FeatureMapMove::BundleAdjust() {
  logging::Message(logging::Info,
                   "FeatureMapMove::BundleAdjust: begin incremental bundle adjustment");
  // A copy, because the adaptive mode cuts frames off its front and m_incremental_list has to stay
  // whole. The entries are shared pointers, so the images themselves are not copied.
  std::vector<SharedPtr<FeatureImage>> frames = m_incremental_list;
  unsigned long n = 0;
  bool skip = false;
  switch (m_parameter.m_bundle_update) {
    case Parameter::eUnlimited:
      break;
    case Parameter::eManual:
      // A negative setting becomes 0 instead of wrapping to a huge count. With 0 this mode behaves
      // as eUnlimited, which also passes 0 and the whole list.
      n = static_cast<unsigned long>(std::max(0, m_parameter.m_manual_bun_update));
      break;
    case Parameter::eMinimal:
      n = m_update_fpoint3d.GetLongestNewFoint3DChain();
      // Without a new chain the run is skipped, because passing on 0 would be the same call as
      // eUnlimited makes.
      skip = n == 0;
      break;
    case Parameter::eAdaptivLimit: {
      const unsigned long size = m_incremental_list.size();
      // Both values are unsigned, so a list shorter than the start index would wrap in the
      // subtraction; it yields 0 and the run is skipped below.
      n = size > m_adaptiv_start ? size - m_adaptiv_start : 0;
      if (n < 2) {
        skip = true;
        break;
      }
      // Keeps only the last n frames. With 30 frames and a start of 5, n is 25 and the first 5 are
      // dropped. When n equals the size there is nothing to cut.
      if (n < frames.size()) frames.erase(frames.begin(), frames.end() - static_cast<long>(n));
      // Every (s + 1)-th frame is adjusted, s = a tenth of the frames since the start.
      const unsigned long s = static_cast<unsigned long>(static_cast<double>(n) * 0.1);
      logging::Message(logging::Debug,
                       "FeatureMapMove::BundleAdjust: eAdaptivLimit: tmp_incre_list.size=%ld, "
                       "ba_size=%ld, skip_length=%d, adaptiv_skip_frames_counter=%d\n",
                       static_cast<long>(frames.size()), static_cast<long>(n), static_cast<int>(s),
                       static_cast<int>(m_adaptiv_skip_frames_counter));
      // For n = 25, s is 2: the counter goes from 0 to 1 and to 2 while two calls are skipped, and
      // the third call adjusts and resets it. Below 10 frames s is 0 and each call adjusts.
      if (s == 0 || m_adaptiv_skip_frames_counter >= s) {
        m_adaptiv_skip_frames_counter = 0;
      } else {
        skip = true;
        ++m_adaptiv_skip_frames_counter;
      }
      break;
    }
    case Parameter::eOnlyFinal:
    case Parameter::eNever:
      skip = true;
      break;
    case Parameter::eLargeRMSE:
      // Measures only the last frame of the list and skips while its error is under the limit; an
      // error equal to the limit is adjusted. The empty test comes first because back() must not
      // be called on an empty list.
      skip = m_incremental_list.empty() || GetRMSE({m_incremental_list.back()}, true, false) <
                                               static_cast<double>(m_parameter.m_large_rmse);
      break;
    default:
      logging::Message(logging::Warning,
                       "FeatureMapMove::BundleAdjust: unknown bundle update %d (skip bundle "
                       "adjustment)",
                       m_parameter.m_bundle_update);
      skip = true;
      break;
  }
  if (skip) {
    logging::Message(logging::Info,
                     "FeatureMapMove::BundleAdjust: incremental bundle adjust skipped");
    return true;
  }
  if (RunAdjuster(m_current_ba, frames, n, logging::Info,
                  "FeatureMapMove::BundleAdjust: stopped bundle adjust at iteration %d"))
    logging::Message(logging::Info,
                     "FeatureMapMove::BundleAdjust: incremental bundle adjust succeeded");
  else
    logging::Message(logging::Info,
                     "FeatureMapMove::BundleAdjust: incremental bundle adjust failed");
  return true;
}
