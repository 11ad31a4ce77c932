// The state machine of the live reconstruction: key-frame search, the pair, the extension frame
// by frame, the 2-D projection state and the windowed bundle adjustment.
#include <algorithm>

#include "core/Logging.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeatureImage.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "pipeline/FeatureMapMoveLive.h"

namespace {

// Smallest number of 3-D points with which the reconstruction of the pair goes on: 6 end the step
// with a failure, 7 pass.
constexpr unsigned long kMinPairPoints = 7;

// Guards the error measurements made purely for the log. GetRMSE walks through the points of the
// frames and also rewrites their statistics, so those records are refreshed there only at debug
// level.
bool at_debug_level() { return logging::GetNotifyLevel() >= logging::Debug; }

int as_int(unsigned long v) { return static_cast<int>(v); }

}  // namespace

// Called at the start of each incremental step, so changed settings take effect with the next
// frame. The sparse record is filled in whatever the method, because RunBundleAdjuster copies it
// into the subset adjuster.
bool FeatureMapMoveLive::SetUpBundleAdjuster(bool projective) {
  logging::Message(logging::Debug,
                   projective ? "FeatureMapMoveLive::IncrementalBundleAdjust: estimate_projective "
                                "= true"
                              : "FeatureMapMoveLive::IncrementalBundleAdjust: estimate_projective "
                                "= false");
  BundleAdjusterInterleave::Parameter& interleave = m_bundleAdjusterInterleave.GetParameter();
  // Intrinsics stay fixed here and in the sparse mask below; unknown intrinsics are handled by the
  // projective camera flag and not by estimating a focal length.
  interleave.m_est_focal = interleave.m_est_principal_point = false;
  BundleAdjusterSparse::Parameter& sparse = m_bundleAdjusterSparse.GetParameter();
  sparse.m_camera_mask.SetBitMaskValue(
      SPARSE_ESTIMATE_FOCAL | SPARSE_ESTIMATE_PRINCIPAL_X | SPARSE_ESTIMATE_PRINCIPAL_Y, false);
  sparse.m_camera_mask.SetBitMaskValue(SPARSE_PROJECTIVE_CAMERA, projective);

  const int method = m_parameter.m_optMethod;
  // The values 2 to 5 all lead to the same sparse adjuster. Method 1, negative values and values
  // above 5 fall through to the warning and leave m_bundleAdjuster pointing at its previous
  // choice.
  if (method >= 2 && method <= 5) {
    sparse.m_iterations = m_parameter.m_sparseIterations;
    m_bundleAdjuster = &m_bundleAdjusterSparse;
    logging::Message(logging::Info, "FeatureMapMoveLive::IncrementalBundleAdjust: method Sparse");
    return true;
  }
  if (method == 0) {
    // The interleaved adjuster resections metric cameras only.
    m_bundleAdjuster = projective ? static_cast<BundleAdjuster*>(&m_bundleAdjusterSubset)
                                  : &m_bundleAdjusterInterleave;
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: method Interleave");
    return true;
  }
  logging::Message(logging::Warning,
                   "FeatureMapMoveLive::IncrementalBundleAdjust:  Wrong m_parameter.m_optMethod!");
  return false;
}

// Folds the three ways an adjustment can go wrong, no adjuster chosen, a false result and a user
// stop, into one false, so callers need no exception handling of their own.
bool FeatureMapMoveLive::RunBundleAdjuster(std::vector<SharedPtr<FeatureImage>>& frames,
                                           unsigned long n, const char* stop_format) {
  if (m_bundleAdjuster == nullptr) return false;
  // The subset adjuster's own record would estimate the focal length of metric cameras; it runs
  // with the set-up the sparse adjuster was given.
  if (m_bundleAdjuster == &m_bundleAdjusterSubset)
    m_bundleAdjusterSubset.Set(m_bundleAdjusterSparse.GetParameter());
  try {
    // A user stop arrives as a thrown unsigned holding the iteration number. Only that type is
    // caught; other exceptions pass on to the caller.
    return m_bundleAdjuster->Optimize(frames, n);
  } catch (unsigned iteration) {
    logging::Message(logging::Info, stop_format, static_cast<int>(iteration));
    return false;
  }
}

// Chooses the path by the state that the previous step left behind. The adjuster is set up before
// the dispatch because both the pair reconstruction and the extension run it.
bool FeatureMapMoveLive::IncrementalBundleAdjust(bool final) {
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::IncrementalBundleAdjust: begin incr. bundle adjust");
  if (m_fimage_list.size() < 2) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: no. of images < 2");
    return false;
  }
  // One unknown intrinsic is enough to make the whole reconstruction projective.
  const bool projective = m_parameter.m_focalMode != 0 || m_parameter.m_principalPointMode != 0;
  if (!SetUpBundleAdjuster(projective)) return false;

  switch (m_stateMachine.m_state) {
    case StateMachine::e2DProjectionState:
      logging::Message(logging::Info, "****** 2DProjectionState ********");
      logging::Message(logging::Warning,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: todo:e2DProjectionState");
      // This step ends here even when a pair is found; the extension from that pair starts with
      // the next frame.
      return IncrementalBA_2DProjState(final);
    case StateMachine::e3DProjectionState:
      logging::Message(logging::Info, "****** 3DProjectionState ********");
      break;
    // When the pair is reconstructed, control falls out of the switch into ExtendReconstruction,
    // so the frames up to the newest are added in the same step. In the other cases the step ends
    // with the result stored by the search.
    default: {
      bool result = true;
      if (!SearchAndReconstructPair(final, &result)) return result;
      break;
    }
  }
  return ExtendReconstruction(projective);
}

// The return value says whether to carry on, while *result says whether the step succeeded. "No
// pair yet" therefore returns false with *result true, and a real failure returns false with
// *result false.
bool FeatureMapMoveLive::SearchAndReconstructPair(bool final, bool* result) {
  // Each attempt starts from an empty list; the pair is pushed further down once it is found.
  m_incrementalList.clear();
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::IncrementalBundleAdjust: initialization state");
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::IncrementalBundleAdjust: DETERMINE KEYFRAME CANDIDATES "
                   "**********");
  // A copy is edited and handed back through SetParameter below, so the focal and principal-point
  // modes reach the selector before the search.
  KeyFrameSelect::Parameter k = m_keyFrameSelect.GetParameter();
  // Manual keys may be given in either order: 12 and 4 start the search at 4. In the other modes a
  // first key above 1 is used as it is; 0 or 1 defers to m_auto_first_keyframe, where a negative
  // value becomes 0.
  if (k.m_method == KeyFrameSelect::manual)
    m_keyFrame1 = std::min(k.m_first_keyframe, k.m_second_keyframe);
  else if (k.m_first_keyframe > 1)
    m_keyFrame1 = k.m_first_keyframe;
  else
    m_keyFrame1 = static_cast<unsigned long>(std::max<std::int64_t>(0, k.m_auto_first_keyframe));
  // The second key is the newest frame, so the tested span grows by itself as frames arrive.
  m_keyFrame2 = m_fimage_list.size() - 1;
  const int key1 = as_int(m_keyFrame1), key2 = as_int(m_keyFrame2);
  *result = true;
  // A pair needs a frame after the first key. With a first key of 5 and 6 frames, the second key
  // is also 5, and the step waits for the next image without reporting a failure.
  if (m_keyFrame1 >= m_keyFrame2) {
    logging::Message(logging::Debug,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: key 1 >= keyframe counter (%ld "
                     "< %ld), key frame search in the next image",
                     static_cast<long>(m_keyFrame1), static_cast<long>(m_keyFrame2));
    return false;
  }
  k.m_focal_mode = m_parameter.m_focalMode;
  k.m_principal_point_mode = m_parameter.m_principalPointMode;
  m_keyFrameSelect.SetParameter(k);

  switch (m_keyFrameSelect.SearchKeyFrame(m_fimage_list, m_keyFrame1, m_keyFrame2, final)) {
    case KeyFrameSelect::kPairSelected:
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: keyframe found (%d, %d)", key1,
                       key2);
      break;
    case KeyFrameSelect::kTracksDropped:
    case KeyFrameSelect::kFrameLimit:
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: Couldn't find valid keyframe "
                       "(%d, %d), switching to e2DProjectionState",
                       key1, key2);
      // The newest frame becomes the first key of the next search. If the keys were 0 and 40, the
      // 2-D projection state goes on from 40, and the selector is reset so that nothing gathered
      // from frame 0 carries over.
      m_keyFrame1 = m_keyFrame2;
      m_keyFrameSelect.ResetSearchKeyFrame();
      m_stateMachine.m_state = StateMachine::e2DProjectionState;
      // With final set, the callee logs the latency and returns true at once, so no second search
      // runs within this step. The same holds for the two calls further down.
      if (final) *result = IncrementalBA_2DProjState(final);
      return false;
    case KeyFrameSelect::kInvalid:
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: Couldn't find valid keyframe "
                       "(%d, %d), maybe the next image (wrong para)",
                       key1, key2);
      // The state is left at eInitializationState, so the next frame repeats the search from the
      // first key with a later second key.
      if (final) *result = IncrementalBA_2DProjState(final);
      return false;
    default:
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: Couldn't find valid keyframe "
                       "(%d, %d), maybe the next image",
                       key1, key2);
      if (final) *result = IncrementalBA_2DProjState(final);
      return false;
  }

  const std::vector<KeyFrameSelect::KeyFrame>& pairs = m_keyFrameSelect.GetKeyFrameList();
  if (pairs.empty()) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: empty keyframe list");
    *result = false;
    return false;
  }
  const KeyFrameSelect::KeyFrame& pair = pairs.front();
  logging::Message(logging::Debug,
                   "FeatureMapMoveLive::IncrementalBundleAdjust: calculate initial 3D "
                   "reconstruction between keyframes (%d, %d)",
                   static_cast<int>(pair.m_first_image->GetIndex()),
                   static_cast<int>(pair.m_second_image->GetIndex()));
  // First key, then second key: ExtendReconstruction relies on the second one being the last
  // element when it inserts the frames between them.
  m_incrementalList.push_back(pair.m_first_image);
  m_incrementalList.push_back(pair.m_second_image);
  // The track length passed is 2 instead of m_minTrackLength, because only two views exist at this
  // point and a longer minimum could not be met.
  m_updateFPoint3D.Update3DFPMaximumLikelihood(pair.m_correspondences, m_incrementalList,
                                               m_fpoint3d_list, nullptr, 2, false, false, false);
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::IncrementalBundleAdjust: bundle adjust between keyframes");
  if (m_fpoint3d_list.size() < kMinPairPoints) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: bundle adjustment of cameras "
                     "failed (3D points %d < 7)",
                     static_cast<int>(m_fpoint3d_list.size()));
    *result = false;
    return false;
  }
  // A failed or stopped adjustment is logged but does not end the step; the extension then builds
  // on the pair as triangulated.
  if (RunBundleAdjuster(m_incrementalList, 0,
                        "FeatureMapMoveLive::IncrementalBundleAdjust: stopped bundle adjust at "
                        "iteration %d"))
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: bundle adjust between keyframes "
                     "succeed ");
  else
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: bundle adjust between keyframes "
                     "failed");
  // The state is still eInitializationState here. ExtendReconstruction reads that as the sign that
  // the frames between the keys have yet to be added.
  return true;
}

// Walks the frame list from just after the first key, giving each visited frame a camera, a place
// in the incremental list, an update of the 3-D points and a windowed adjustment. Once a
// reconstruction is in place, the walk shrinks to the newest frame.
bool FeatureMapMoveLive::ExtendReconstruction(bool projective) {
  // True while the walk is between the two keys. A pair found in the 2-D projection state has
  // already switched to e3DProjectionState, so m_keyPairSpansFrames records that its inner frames
  // are still to be added.
  bool before =
      m_stateMachine.m_state == StateMachine::eInitializationState || m_keyPairSpansFrames;
  // Going back to the initialization state keeps the loop from jumping straight to the newest
  // frame. For a pair (40, 44) with 45 as newest, the walk then covers 41 to 45.
  if (before) m_stateMachine.m_state = StateMachine::eInitializationState;
  const std::vector<KeyFrameSelect::KeyFrame>& pairs = m_keyFrameSelect.GetKeyFrameList();
  if (pairs.empty()) {
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: empty keyframe list");
    return false;
  }
  const long key1 = pairs.front().m_first_image->GetIndex();
  const long key2 = pairs.front().m_second_image->GetIndex();

  for (unsigned long i = 0; i < m_fimage_list.size(); ++i) {
    // Frames up to and including the first key are passed over. The comparison uses frame indices,
    // whereas i is a position in the list.
    if (m_fimage_list[i]->GetIndex() <= key1) continue;
    // With a reconstruction in place only the newest frame is new.
    if (m_stateMachine.m_state == StateMachine::e3DProjectionState) i = m_fimage_list.size() - 1;
    const SharedPtr<FeatureImage> frame = m_fimage_list[i];
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::IncrementalBundleAdjust: incremential bundle adjustment "
                     "to increasing frame no. %d",
                     static_cast<int>(frame->GetIndex()));
    ForwardCameraResectioning(i, projective);
    // The second key is in the list already, so it gets a camera and an adjustment but is not
    // added again. From here on frames are appended at the end.
    if (frame->GetIndex() == key2) {
      before = false;
    } else {
      if (before && !m_incrementalList.empty()) {
        // Frames between the keys stay in order before the second key.
        const SharedPtr<FeatureImage> second = m_incrementalList.back();
        // The second key was copied out first, because this assignment overwrites its slot.
        // Starting from [0, 5], frame 1 gives [0, 1, 5] and frame 2 gives [0, 1, 2, 5].
        m_incrementalList.back() = frame;
        m_incrementalList.push_back(second);
      } else {
        m_incrementalList.push_back(frame);
      }
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: incremental_list.size()=%d",
                       as_int(m_incrementalList.size()));
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: increm_bun_state=%d",
                       m_stateMachine.m_state);
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: before_keyframe=%d",
                       before ? 1 : 0);
      logging::Message(logging::Info,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: update 3D reconstruction");
      // Only trusted links are followed, and only frames of the incremental list serve as views,
      // which is why the frame has to be added first. The selector is handed over just for frames
      // between the keys.
      m_updateFPoint3D.Update3DFPMaximumLikelihood(
          FeatureCorrespondenceIterator(*frame, FCORR_SUPPORT_TRUE, true), m_incrementalList,
          m_fpoint3d_list, before ? &m_keyFrameSelect : nullptr,
          static_cast<unsigned>(m_parameter.m_minTrackLength), true, true, false);
    }
    if (!BundleAdjust())
      logging::Message(logging::Warning,
                       "FeatureMapMoveLive::IncrementalBundleAdjust: bundle adjust failed");
  }
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::IncrementalBundleAdjust: switch to D projection state");
  // From the next step on only the newest frame is processed. Clearing the flag together with the
  // state matters, as a flag left set would send the next step through the whole walk again.
  m_stateMachine.m_state = StateMachine::e3DProjectionState;
  m_keyPairSpansFrames = false;
  return true;
}

// Continues the pair search from the restart position m_keyFrame1, which is kept from one step to
// the next and not taken from the selector's parameters as in the initialization state.
bool FeatureMapMoveLive::IncrementalBA_2DProjState(bool final) {
  // The logged latency is the number of frames that have not joined the incremental list.
  logging::Message(logging::Debug, "FeatureMapMoveLive::IncrementalBA_2DProjState() latency = %d",
                   as_int(m_fimage_list.size() - m_incrementalList.size()));
  if (final) return true;

  m_keyFrame2 = m_fimage_list.size() - 1;
  const int key1 = as_int(m_keyFrame1), key2 = as_int(m_keyFrame2);
  switch (m_keyFrameSelect.SearchKeyFrame(m_fimage_list, m_keyFrame1, m_keyFrame2, false)) {
    case KeyFrameSelect::kPairSelected:
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBA_2DProjState: keyframe found (%d, %d), "
                       "switching to e3DProjectionState",
                       key1, key2);
      // Stored as a position in the frame list; AdaptiveWindowLength later starts counting at this
      // key.
      m_adaptiveStartIndex = m_keyFrame1;
      m_stateMachine.m_state = StateMachine::e3DProjectionState;
      break;
    case KeyFrameSelect::kInvalid:
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBA_2DProjState: Couldn't find valid "
                       "keyframe (%d, %d), maybe the next image (wrong para)",
                       key1, key2);
      return true;
    case KeyFrameSelect::kTracksDropped:
    case KeyFrameSelect::kFrameLimit:
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBA_2DProjState: Couldn't find valid "
                       "keyframe (%d, %d), switching to e2DProjectionState",
                       key1, key2);
      m_keyFrameSelect.ResetSearchKeyFrame();
      // Moves the restart position to the newest frame and stays in this state, so a long stretch
      // with little parallax is searched piece by piece.
      m_keyFrame1 = m_keyFrame2;
      return true;
    default:
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::IncrementalBA_2DProjState: Couldn't find valid "
                       "keyframe (%d, %d), maybe the next image",
                       key1, key2);
      return true;
  }

  const char* rmse_format =
      "FeatureMapMoveLive::IncrementalBA_2DProjState: after optimization RMSE %f [pel] over %d "
      "views";
  if (at_debug_level())
    logging::Message(logging::Debug, rmse_format, GetRMSE(m_incrementalList, true, true),
                     as_int(m_incrementalList.size()));
  logging::Message(logging::Info,
                   "***** FeatureMapMoveLive::IncrementalBA_2DProjState() ***** CALCULATE INITIAL "
                   "3D RECONSTRUCTION BETWEEN KEYFRAMES **********");
  const std::vector<KeyFrameSelect::KeyFrame>& pairs = m_keyFrameSelect.GetKeyFrameList();
  if (pairs.empty()) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::IncrementalBA_2DProjState: empty key frame list");
    return false;
  }
  const KeyFrameSelect::KeyFrame& pair = pairs.front();
  const long a = pair.m_first_image->GetIndex(), b = pair.m_second_image->GetIndex();
  const long frames = static_cast<long>(m_fimage_list.size());
  if (a >= frames || b >= frames) {
    logging::Message(logging::Warning,
                     "FeatureMapMoveLive::IncrementalBA_2DProjState: keys %d, %d out of range "
                     "[0, %d]",
                     static_cast<int>(a), static_cast<int>(b), static_cast<int>(frames - 1));
    return false;
  }
  // A separate list is needed for triangulation, because the incremental list does not hold the
  // first key and two views are required.
  std::vector<SharedPtr<FeatureImage>> keys{pair.m_first_image, pair.m_second_image};
  m_updateFPoint3D.Update3DFPMaximumLikelihood(pair.m_correspondences, keys, m_fpoint3d_list,
                                               nullptr, 2, false, true, false);
  m_incrementalList.push_back(pair.m_second_image);
  // Keys 40 and 44 differ by 4, so 41 to 43 are still missing and the next extension goes back for
  // them. Neighbouring keys such as 40 and 41 leave nothing between them, and the flag stays
  // false.
  m_keyPairSpansFrames = b - a > 1;
  if (at_debug_level()) {
    logging::Message(logging::Debug, rmse_format, GetRMSE(m_incrementalList, true, true),
                     as_int(m_incrementalList.size()));
    logging::Message(logging::Debug,
                     "FeatureMapMoveLive::IncrementalBA_2DProjState: after optimization RMSE %f "
                     "[pel] over %d views (all)",
                     GetRMSE(m_fimage_list, true, true), static_cast<int>(frames));
  }
  return true;
}

// Supplies n for the adaptive method in BundleAdjust, where a result below 2 means that no
// adjustment is run.
unsigned long FeatureMapMoveLive::AdaptiveWindowLength() const {
  // The start is the first key's position in the frame list, not a length of the incremental
  // list: after a pair of the 2-D projection state that list starts at the second key, and the
  // difference of the two would leave the new frames unadjusted until the list outgrew the key's
  // position. Count the incremental frames from the first key on instead.
  const unsigned long size = m_incrementalList.size();
  // A start of 0 yields the whole incremental list. The comparison protects the unsigned
  // subtraction, which would otherwise wrap to a huge length when the list is no longer than the
  // start position.
  if (m_adaptiveStartIndex == 0 || m_adaptiveStartIndex >= m_fimage_list.size())
    return size > m_adaptiveStartIndex ? size - m_adaptiveStartIndex : 0;
  // The position is turned into a frame index, since the incremental list is compared by index.
  // With a key of index 40 and incremental frames 41 to 45, the window is 5 frames long.
  const long key = m_fimage_list[m_adaptiveStartIndex]->GetIndex();
  return static_cast<unsigned long>(
      std::count_if(m_incrementalList.begin(), m_incrementalList.end(),
                    [key](const SharedPtr<FeatureImage>& f) { return f->GetIndex() >= key; }));
}

// Turns the configured method into a list of frames, a count n for the adjuster and a decision
// whether to run at all. A skipped run is an ordinary outcome here, not an error.
bool FeatureMapMoveLive::BundleAdjust() {
  logging::Message(logging::Info,
                   "FeatureMapMoveLive::BundleAdjust: begin incremental bundle adjustment");
  // The copy may be shortened without removing frames from the incremental list. Its elements are
  // shared pointers, so the adjustment still works on the same frame objects.
  std::vector<SharedPtr<FeatureImage>> window = m_incrementalList;
  unsigned long n = 0;
  bool skip = false;
  switch (m_parameter.m_bundleUpdateMethod) {
    case 1:
      // A negative setting is raised to 0 first, because the cast to unsigned would turn it into
      // an enormous count.
      n = static_cast<unsigned long>(std::max(0, m_parameter.m_manualBundleUpdateCount));
      break;
    case 2:
      // A length of 0 means that no new chain asks for an adjustment, so the run is skipped.
      n = m_updateFPoint3D.GetLongestNewFoint3DChain();
      skip = n == 0;
      break;
    case Settings::eAdaptivLimit: {
      n = AdaptiveWindowLength();
      if (n < 2) {
        skip = true;
        break;
      }
      // Drops the oldest frames until n remain: with 30 incremental frames and n = 20, the first
      // 10 go.
      if (n < window.size()) window.erase(window.begin(), window.end() - static_cast<long>(n));
      // Between adjustments a tenth of the window's frames go by unadjusted.
      const unsigned long skip_length = static_cast<unsigned long>(0.1 * static_cast<double>(n));
      logging::Message(logging::Debug,
                       "FeatureMapMoveLive::BundleAdjust: eAdaptivLimit: tmp_incre_list.size=%ld, "
                       "ba_size=%ld, skip_length=%d, adaptiv_skip_frames_counter=%d\n",
                       static_cast<long>(window.size()), static_cast<long>(n), as_int(skip_length),
                       as_int(m_adaptiveSkipCounter));
      // The length is a truncated tenth of n. For n = 25 it is 2, so two calls are skipped and the
      // third adjusts and resets the counter; for n below 10 it is 0 and no call is skipped. The
      // counter is a member because the calls it counts are spread over successive frames.
      if (skip_length >= 1 && m_adaptiveSkipCounter < skip_length) {
        skip = true;
        ++m_adaptiveSkipCounter;
      } else {
        m_adaptiveSkipCounter = 0;
      }
      break;
    }
    case 4:
    case 5:
      skip = true;
      break;
    // Here n stays 0, the same value the adjustment of the key-frame pair passes with its full
    // list.
    default:  // 0 and unknown methods: every frame of the incremental list
      break;
  }
  if (skip) {
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::BundleAdjust: incremental bundle adjust skipped");
    return true;
  }
  if (RunBundleAdjuster(window, n,
                        "FeatureMapMoveLive::BundleAdjust: stopped bundle adjust at iteration %d"))
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::BundleAdjust: incremental bundle adjust succeeded");
  else
    logging::Message(logging::Info,
                     "FeatureMapMoveLive::BundleAdjust: incremental bundle adjust failed");
  return true;
}
