#include "viewer/MetaCTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "core/Logging.h"
#include "core/TaskServer.h"
#include "core/Thread.h"
#include "model/FeatureTrack.h"
#include "model/Statistic.h"
#include "viewer/CameraTrackingCmd.h"
#include "viewer/RemoveFeatureTracksCmd.h"
#include "viewer/UndoMgr.h"

namespace uic {

namespace {

thread_local bool t_on_tracking_thread = false;

constexpr unsigned kMatch = 1 | 2;
constexpr unsigned kTagged = 4;
constexpr unsigned kOutliers = 8;
constexpr unsigned kCameras = 16;
constexpr unsigned kFinalEstimation = 32;
constexpr unsigned kRefinement = 64;
// The links of the seven-point fundamental matrix: fewer, and a pair of frames is not tied.
constexpr unsigned kMinPairLinks = 7;
constexpr unsigned kPerFrameSteps = 0x1F;
constexpr unsigned kNewRunSteps = 0x3F;

// Reset masks of ClearAllFeaturePointsAndResetFeatureMap: what a run rebuilds.
// Automatic links and points, and the 3-D links of the manual points (the reconstruction goes:
// a manual point would otherwise still observe a point of it); manual tracks stay.
constexpr unsigned kReset2D = 0x16;
constexpr unsigned kResetAll = 0x17;  // also the reconstruction and the 3-D links
constexpr unsigned kResetCamera = 2;  // the reconstruction and the 3-D links
constexpr unsigned kResetSupport = 64;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSensorDiagonal = 16.0;  // mm, of the camera aspects the sequence settings set

// The text of an exception a computation throws: the engine throws constant texts.
template <class Run>
bool run_logged(const Run& run, const char* format) {
  try {
    run();
    return true;
  } catch (const char* text) {
    logging::Message(logging::Warning, format, text);
  } catch (const std::exception& e) {
    logging::Message(logging::Warning, format, e.what());
  }
  return false;
}

}  // namespace

MetaCTracker::MetaCTracker() : m_callback(this) { PairReconstructions(); }

void MetaCTracker::PairReconstructions() {
  CameraTrackingPool& pool = GetCameraTrackingPoolRef();
  m_moveMaps[0] = pool.m_fmap_move;
  m_moveMaps[1].AllocNew();
  m_sphereMaps[0] = pool.m_fmap_sphere;
  m_sphereMaps[1].AllocNew();
  m_moveMaps[1]->SetCTrackMgr(this);
  m_sphereMaps[1]->SetCTrackMgr(this);
}

MetaCTracker::~MetaCTracker() {
  if (m_thread) {
    m_running.store(false);
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
}

void MetaCTracker::SetDesiredFrame(long) {}
void MetaCTracker::SendProgressMsg(double) {}
void MetaCTracker::SendBeyondEstimateMsg(std::uint64_t) {}
void MetaCTracker::SendTrackedFrameMsg(long) {}

void MetaCTracker::GetCurrentFrameRange(long* start, long* end, long* step) const {
  *start = GetStartFrame();
  *end = GetEndFrame();
  *step = GetFrameStep();
}

void MetaCTracker::SendTrackingMsgItems() {}

void MetaCTracker::TrackingFinished() {
  logging::Message(logging::Debug, "MetaCTracker::TrackingFinished: size of undo stacks %g MB",
                   static_cast<double>(UndoMgr::GetStack().GetUsedMemory()) / 1000.0);
  if (const SharedPtr<FeatureMap> map = GetFeatureMap(); !map.IsNull()) {
    logging::Message(logging::Debug,
                     "MetaCTracker::TrackingFinished: no. of 3D points %ld, no. fmap images %ld, "
                     "reconst. in mem.: %s",
                     static_cast<long>(map->GetNumFPoint3D()),
                     static_cast<long>(map->GetFeatureImageList().size()),
                     HasReconstructionInMemory() ? "true" : "false");
    long removed = 0;
    for (const auto& p : map->GetFPoint3DList()) removed += !p.IsNull() && p->GetBitMaskValue(2);
    logging::Message(logging::Debug, "MetaCTracker::TrackingFinished: no. of removed 3D points %ld",
                     removed);
  }
  // Walking every track is only worth it when the lines are shown.
  if (logging::GetNotifyLevel() >= logging::Debug) {
    const struct {
      TrackLengthStatsType type;
      const char* format;
    } kinds[] = {
        {eAll2DFeatures,
         "MetaCTracker::TrackingFinished: FeatureTrackLengthStats(eAll2DFeatures) "
         "num/min/max/mean/stddev %ld %f %f %f %f"},
        {eWith3DPoints,
         "MetaCTracker::TrackingFinished: FeatureTrackLengthStats(eWith3DPoints) "
         "num/min/max/mean/stddev %ld %f %f %f %f"},
    };
    for (const auto& kind : kinds) {
      Statistic stat;
      if (GetFeatureTrackLengthStats(&stat, kind.type) == 0) continue;
      logging::Message(logging::Debug, kind.format, static_cast<long>(stat.GetNumberOfSamples()),
                       stat.GetMinimum(), stat.GetMaximum(), stat.GetMean(),
                       stat.GetStandardDeviation());
    }
  }
  long start = 0, end = 0, step = 1;
  GetCurrentFrameRange(&start, &end, &step);
  SetStartFrame(start);
  SetEndFrame(end);
  SetFrameStep(step);
  m_scene.SetData(*this);
  // A thread cannot join itself: on the tracking thread the handle stays for the next run.
  if (t_on_tracking_thread) return;
  if (m_thread && !m_running.load()) {
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
}

void MetaCTracker::TrackingConfigured() {}
void MetaCTracker::TrackingStarted() {}
void MetaCTracker::TrackingStopped() {}

bool MetaCTracker::SetSettings(const Settings& settings) {
  m_settings = settings;
  return true;
}

void MetaCTracker::UpdateSequenceSettings() {
  if (GetNumImages() == 0 || GetFeatureImageList()[0].IsNull()) return;
  const PerspectiveCamera& camera = GetFeatureImageList()[0]->GetCamera();
  SequenceSettings& s = m_sequenceSettings;
  s.m_width = camera.Width();
  s.m_height = camera.Height();
  const char* name = PerspectiveCamera::GetDefaultCamera(&s.m_pixelAspect, &s.m_imageAspect,
                                                         &s.m_frameRate, s.m_width, s.m_height);
  logging::Message(logging::Notice,
                   "MetaCTracker::UpdateSettings: \"%s\", resolution %d x %d, image aspect %g, "
                   "pixel aspect %g, frame rate %g Hz",
                   name ? name : "no name", static_cast<int>(s.m_width),
                   static_cast<int>(s.m_height), s.m_imageAspect, s.m_pixelAspect, s.m_frameRate);
  const double ratio = s.m_height > 0 ? static_cast<double>(s.m_width) / s.m_height : 1.0;
  if (name == nullptr) {
    s.m_pixelAspect = 1.0;
    s.m_imageAspect = ratio;
  }
  s.m_sensorAspect = ratio * s.m_pixelAspect;
  if (std::fabs(s.m_sensorAspect - s.m_imageAspect) < 0.0001) s.m_sensorAspect = s.m_imageAspect;
  logging::Message(logging::Debug, "MetaCTracker::UpdateSettings: sensor aspect %g",
                   s.m_sensorAspect);
  if (s.m_imageAspect != s.m_sensorAspect)
    logging::Message(logging::Info,
                     "MetaCTracker::UpdateSettings: image aspect != sensor aspect (%g, %g), "
                     "anamorph not supported",
                     s.m_imageAspect, s.m_sensorAspect);
  SetCameraAspects(s.m_sensorAspect, kSensorDiagonal);
  s.m_interlacing = 0;
  s.m_numImages = static_cast<std::int64_t>(GetImageCache().GetNumberOfImages());
  s.m_anamorphic = false;
  const PerspectiveCamera& resized = GetFeatureImageList()[0]->GetCamera();
  s.m_sensorDiagonal = resized.GetDiagonalSensorSize();
  s.m_sensorWidth = resized.GetSensorWidth();
  s.m_sensorHeight = resized.GetSensorHeight();
  if (resized.PixelSizeY() != 0) s.m_pixelAspect = resized.PixelSizeX() / resized.PixelSizeY();
}

bool MetaCTracker::SetSequenceSettings(const SequenceSettings& requested) {
  SequenceSettings& s = m_sequenceSettings;
  logging::Message(logging::Debug, "MetaCTracker::SetSequenceProperty: selected interlacing %d",
                   static_cast<int>(requested.m_interlacing));
  bool reload = false;
  bool changed = false;
  if (requested.m_interlacing != s.m_interlacing) {
    ImageCache& cache = GetImageCache();
    bool known = true;
    switch (requested.m_interlacing) {
      case 0:
        cache.SetDeInterlacingMethod(ImageCache::eProgressive);
        break;
      case 1:
      case 2:
        cache.SetDeInterlacingMethod(ImageCache::eFirstFieldInterpolated);
        break;
      case 3:
      case 4:
        cache.SetDeInterlacingMethod(ImageCache::eBothFieldsInterpolated);
        break;
      default:
        // Rebuilding the frames for a field layout the cache does not know would only throw the
        // tracking data away.
        logging::Message(logging::Warning,
                         "MetaCTracker::SetSequenceProperty: unkown deinterlacing method: %d",
                         static_cast<int>(requested.m_interlacing));
        known = false;
        break;
    }
    if (known) {
      if (requested.m_interlacing == 1 || requested.m_interlacing == 3) cache.SetTopFieldFirst();
      if (requested.m_interlacing == 2 || requested.m_interlacing == 4) cache.SetBottomFieldFirst();
      s.m_interlacing = requested.m_interlacing;
      s.m_numImages = static_cast<std::int64_t>(cache.GetNumberOfImages());
      reload = true;
      changed = true;
    }
  }
  if (requested.m_anamorphic != s.m_anamorphic) {
    s.m_anamorphic = requested.m_anamorphic;
    changed = true;
  }
  logging::Message(logging::Debug, "MetaCTracker::SetSequenceProperty: image aspect %g %g",
                   s.m_imageAspect, requested.m_imageAspect);
  double sensor_aspect = requested.m_sensorAspect;
  if (requested.m_imageAspect != s.m_imageAspect) {
    logging::Message(logging::Debug, "MetaCTracker::SetSequenceProperty: image aspect %g %g",
                     s.m_imageAspect, requested.m_imageAspect);
    s.m_imageAspect = requested.m_imageAspect;
    if (!s.m_anamorphic) sensor_aspect = requested.m_imageAspect;
    changed = true;
  }
  if (sensor_aspect != s.m_sensorAspect) {
    s.m_sensorAspect = sensor_aspect;
    SetCameraAspects(s.m_sensorAspect, kSensorDiagonal);
    if (!s.m_anamorphic) s.m_imageAspect = s.m_sensorAspect;
    changed = true;
  }
  const PerspectiveCamera* camera = nullptr;
  if (GetNumImages() > 0 && !GetFeatureImageList()[0].IsNull())
    camera = &GetFeatureImageList()[0]->GetCamera();
  if (camera) {
    // The cameras are the reference: a requested pixel aspect or diagonal is not taken over.
    if (camera->PixelSizeY() != 0) s.m_pixelAspect = camera->PixelSizeX() / camera->PixelSizeY();
    if (requested.m_sensorDiagonal != s.m_sensorDiagonal && camera->GetDiagonalSensorSize() > 0)
      s.m_sensorDiagonal = camera->GetDiagonalSensorSize();
    s.m_sensorWidth = camera->GetSensorWidth();
    s.m_sensorHeight = camera->GetSensorHeight();
    if (camera->Width() != s.m_width || camera->Height() != s.m_height) {
      s.m_width = camera->Width();
      s.m_height = camera->Height();
      changed = true;
    }
  }
  if (requested.m_frameRate != s.m_frameRate) {
    s.m_frameRate = requested.m_frameRate;
    if (const SharedPtr<FeatureMap> map = GetFeatureMap(); !map.IsNull())
      map->SetFrameRate(static_cast<float>(s.m_frameRate));
    changed = true;
  }
  if (reload) {
    // A new field layout: the frames are rebuilt, one per image of the de-interlaced cache.
    ResetTrackingData();
    SetImageFileList(SharedPtr<ImageList>());
    m_scene.SetData(*this);
  }
  m_messageSignal.Emit(*this, eDataChanged);
  return changed;
}

long MetaCTracker::SetSequence(const SharedPtr<ImageList>& list) {
  if (list.IsNull()) {
    logging::Message(logging::Warning, "MetaCTracker::SetSequence: list with image names Null");
    return 1;
  }
  if (list->GetNumberOfImages() == 0) {
    logging::Message(logging::Debug, "MetaCTracker::SetSequence: list with image names empty");
    return 1;
  }
  const long result = SetImageFileList(list);
  if (result != 0) return result;
  ResetTrackingData();
  if (GetInitCamera() == nullptr)
    logging::Message(logging::Warning, "MetaCTracker::SetSequence: initial camera not set");
  m_scene.SetData(*this);
  UpdateSequenceSettings();
  return 0;
}

void MetaCTracker::UpdateScene() { m_scene.SetData(*this); }

void MetaCTracker::ClearAll() {
  m_sequenceSettings.m_interlacing = 0;
  ResetTrackingData();
}

void MetaCTracker::RenewEngine() {
  JoinTrackingThread();
  ResetTrackingData();
  CameraTrackingPool& pool = GetCameraTrackingPoolRef();
  pool.Renew();
  SetFeatureMap(pool.m_fmap);
  PairReconstructions();
  m_settings = Settings();
  m_sequenceSettings = SequenceSettings();
  ImageCache& cache = GetImageCache();
  cache.SetDeInterlacingMethod(ImageCache::eProgressive);
  cache.SetBottomFieldFirst();
  m_callback.Reset(0);
  m_passes.clear();
  m_runRange.reset();
  m_progress.store(0.0);
  while (m_messages.GetItem() != eNoMessage) {
  }
}

void MetaCTracker::ResetTrackingData() {
  UndoMgr::ClearStack();
  m_scene.ClearScene();
  ClearAllFeaturePointsAndResetFeatureMap(0x3F);
  // The reset empties the current reconstruction only; the others would keep the old frames.
  for (auto& map : m_moveMaps) map->ClearAll();
  for (auto& map : m_sphereMaps) map->ClearAll();
}

bool MetaCTracker::SelectFeatureMap() {
  CameraTrackingPool& pool = GetCameraTrackingPoolRef();
  if (GetFeatureMap().IsNull()) {
    logging::Message(logging::Warning, "MetaCTracker::ConfigureTracking: feature map not set!");
    return false;
  }
  const auto use = [&](const SharedPtr<SampleCalculator>& calculator,
                       const SharedPtr<GuidedMatching>& matcher, const SharedPtr<FeatureMap>& map,
                       FeatureMap::EstimationMethod method) {
    pool.m_sample_calculator = calculator;
    pool.m_guided_matching = matcher;
    SetFeatureMap(map);
    if (!map.IsNull()) map->SetEstimationMethod(method);
  };
  switch (m_settings.m_motionConstraint) {
    case 1:
      use(pool.m_sample_calculator_hmatrix, pool.m_guided_matching_hmatrix, pool.m_fmap_sphere,
          FeatureMap::ePan);
      logging::Message(logging::Debug, "MetaCTracker::ConfigureTracking: pure rotation");
      break;
    case 0:
      use(pool.m_sample_calculator_fmatrix, pool.m_guided_matching_fmatrix, pool.m_fmap_move,
          FeatureMap::eFreeMove);
      logging::Message(logging::Debug, "MetaCTracker::ConfigureTracking: free move");
      break;
    default:
      logging::Message(logging::Debug,
                       "MetaCTracker::ConfigureTracking: unknown motion constraint %ld",
                       static_cast<long>(m_settings.m_motionConstraint));
      break;
  }
  if (GetFeatureMap().IsNull()) {  // the pool has no map of that kind
    logging::Message(logging::Warning, "MetaCTracker::ConfigureTracking: feature map not set!");
    return false;
  }
  return true;
}

void MetaCTracker::ConfigureTracking() {
  if (!SelectFeatureMap()) return;
  CameraTrackingPool& pool = GetCameraTrackingPoolRef();
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  // A project file may carry a step of 0; the thread refuses it, so no run weight is needed.
  const long step = GetFrameStep();
  m_callback.Reset(step > 0 ? (GetEndFrame() - GetStartFrame() + 1) / step : 0);
  map->SetCallback(&m_callback);
  if (!pool.m_correlator.IsNull()) {
    pool.m_correlator->Reset();
    map->SetCorrelatorTemplate(pool.m_correlator);
  }
  if (!pool.m_rand_sampling.IsNull()) {
    pool.m_rand_sampling->SetCalculatorObject(pool.m_sample_calculator);
    pool.m_outlier_detector = pool.m_rand_sampling;
  }
  map->SetOutlierDetector(pool.m_outlier_detector);
  map->SetGuidedMatching(pool.m_guided_matching);
  map->SetEstimator(pool.m_camera_estimator_ptrz);
  const bool new_run = IsNewRun();
  if (new_run) {
    InitCameras(nullptr);
    m_scene.ClearScene();
  }
  const long focal_constraint = m_settings.m_focalConstraint;
  std::fprintf(stderr, "\n\nHHHHHHHH MetaCTracker::ConfigureTracking: focal constraint %ld\n\n\n",
               focal_constraint);
  switch (map->GetEstimationMethod()) {
    case FeatureMap::ePan:
      // Set back so that the record's checks run again; a lens of constant focal length gets one
      // focal length for all frames in the adjustments.
      if (!pool.m_fmap_sphere.IsNull()) {
        FeatureMapSphere::Parameter p(pool.m_fmap_sphere->GetParameter());
        p.m_constant_focal = focal_constraint == 1;
        // A focal length the user gave is held: a new run's frames start with it. A refinement
        // keeps what its solve started from (a focal length typed since needs a new run).
        if (new_run) {
          p.m_focal_given = focal_constraint == 4;
          if (p.m_focal_given) SetInitFocalLength35mmEquivalent(m_settings.m_priorFocal35mm);
        }
        pool.m_fmap_sphere->SetParameter(p);
      }
      break;
    case FeatureMap::eFreeMove: {
      if (pool.m_fmap_move.IsNull()) break;
      FeatureMapMove::Parameter p = pool.m_fmap_move->GetParameter();
      using Mode = FeatureMapMove::Parameter;
      if (focal_constraint == 4) {
        p.m_focal_mode = Mode::eFixed;
        logging::Message(logging::Debug, "MetaCTracker::ConfigureTracking: user fixed focal");
      } else if (focal_constraint == 1) {
        p.m_focal_mode = Mode::eConstant;
        logging::Message(logging::Debug, "MetaCTracker::ConfigureTracking: unkown constant focal");
      } else {
        p.m_focal_mode = Mode::eVariable;
        logging::Message(logging::Debug, "MetaCTracker::ConfigureTracking: unkown variable focal");
      }
      p.SetPrivatePrior35mmEquivalentFocalLength(-1.0f);
      if (new_run) {
        SetInitFocalLength35mmEquivalent(-1.0);
        const float prior = m_settings.m_priorFocal35mm;
        if (focal_constraint == 4) {
          p.SetPrivatePrior35mmEquivalentFocalLength(prior);
          SetInitFocalLength35mmEquivalent(prior);
          std::fprintf(stderr, "HHHH MetaCTracker::ConfigureTracking: fixed focal length %f [mm]\n",
                       static_cast<double>(prior));
        } else if (focal_constraint == 2 || focal_constraint == 3) {
          p.SetPrivatePrior35mmEquivalentFocalLength(prior);
          SetInitFocalLength35mmEquivalent(prior);
        }
      }
      pool.m_fmap_move->SetParameter(p);
      break;
    }
    default:
      break;
  }
  TrackingConfigured();
}

void MetaCTracker::ResetTracking() {
  CameraTrackingPool& pool = GetCameraTrackingPoolRef();
  if (pool.m_correlator.IsNull()) return;
  pool.m_correlator->Reset();
  if (const SharedPtr<FeatureMap> map = GetFeatureMap(); !map.IsNull())
    map->SetCorrelatorTemplate(pool.m_correlator);
}

void MetaCTracker::SetMinFeatureTrackLength(unsigned length) {
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning,
                     "MetaCTracker::SetMinFeatureTrackLength: feature map not set");
    return;
  }
  std::vector<FeatureTrack> tracks;
  FeatureTrack::GetFeatureTracksByTrackLength(GetFeatureImageList(), 0, length, &tracks);
  // Pushed first: the command records the tracks while they are still in place.
  UndoMgr::PushCommand(new RemoveFeatureTracksCmd(*this, tracks));
  RemoveFeatureTracks(tracks);
  m_scene.SetFPoints3D(map->GetFPoint3DList());
  m_messageSignal.Emit(*this, eDataChanged);
}

bool MetaCTracker::BeginRun(const char* caller) {
  if (m_running.load()) {
    logging::Message(logging::Warning, "MetaCTracker::%s: tracking in progress, ignored", caller);
    return false;
  }
  m_runUndoStep.reset();
  // The last run's thread may still deliver its messages: the pass list is its until it ends.
  if (m_thread) {
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
  m_passes.clear();
  return true;
}

void MetaCTracker::TrackFPoints2D() {
  if (!BeginRun("TrackFPoints2D")) return;
  const auto show = TrackingCallback::eShowMatched;
  switch (m_settings.m_trackingDirection) {
    case 0:
      m_passes.push_back({kMatch, false, nullptr, nullptr, show});
      break;
    case 1:
      m_passes.push_back({kMatch, true, nullptr, nullptr, show});
      break;
    case 2:
      m_passes.push_back({kMatch, false, nullptr, nullptr, show});
      m_passes.push_back(
          {kMatch | kTagged, true, pre_manual_fp_track_reverse, post_manual_fp_track_reset, show});
      break;
    default:
      break;
  }
  StartRun(kReset2D, true);
}

void MetaCTracker::TrackCamera() {
  if (!BeginRun("TrackCamera")) return;
  const unsigned outliers = m_settings.m_outlierElimination ? kOutliers : 0;
  const unsigned refinement = m_settings.m_refinement ? kRefinement : 0;
  m_passes.push_back({outliers | kCameras | kFinalEstimation | refinement, false, nullptr, nullptr,
                      TrackingCallback::eShowNothing});
  StartRun(kResetCamera | (outliers ? kResetSupport : 0), true);
}

void MetaCTracker::Refinement() {
  if (!BeginRun("Refinement")) return;
  m_passes.push_back({kRefinement, false, nullptr, nullptr, TrackingCallback::eShowNothing});
  StartRun(0, false);
}

void MetaCTracker::TrackAll() {
  if (!BeginRun("TrackAll")) return;
  const unsigned camera = (m_settings.m_outlierElimination ? kOutliers : 0) | kCameras |
                          kFinalEstimation | (m_settings.m_refinement ? kRefinement : 0);
  const auto matched = TrackingCallback::eShowMatched;
  const auto estimated = TrackingCallback::eShowEstimated;
  switch (m_settings.m_trackingDirection) {
    case 0:
      m_passes.push_back({kMatch | camera, false, nullptr, nullptr, estimated});
      break;
    case 1:
      m_passes.push_back({kMatch | camera, true, nullptr, nullptr, estimated});
      break;
    case 2:
      m_passes.push_back({kMatch, false, nullptr, nullptr, matched});
      m_passes.push_back(
          {kTagged, true, pre_manual_fp_track_reverse, post_manual_fp_track_reset, matched});
      m_passes.push_back({camera, false, pre_track_camera, nullptr, matched});
      break;
    default:
      break;
  }
  StartRun(kResetAll, true);
}

void MetaCTracker::SetRunRange(long start, long end) { m_runRange = {start, end}; }

void MetaCTracker::StartRun(unsigned reset, bool rebuilds) {
  // A run that rebuilds the tracks or the reconstruction ends what the steps before it could be
  // undone against; its own undo step is then the only one. A refinement keeps the steps before.
  if (rebuilds) UndoMgr::ClearStack();
  m_runSolvedBefore = SolvedFrameCount();
  m_finalEstimationCut.store(false);
  m_callback.SetStopFlag(false);
  // Pushed before anything changes, the range included: undo gives back the state before the run.
  // (Without a reconstruction the thread refuses the run at once.)
  if (!GetFeatureMap().IsNull()) {
    auto* cmd = new CameraTrackingCmd(*this, *this);
    UndoStack& stack = UndoMgr::GetStack();
    const auto pushes = stack.GetPushCount();
    stack.Push(cmd);
    // A new run clears the 3-D view: the user's objects go into the run's undo step instead of
    // being deleted, so that undo gives them back.
    if (stack.GetPushCount() != pushes) {
      if (IsNewRun()) cmd->TakeUserObjects(m_scene);
      m_runUndoStep = stack.GetPushCount();
      // Measured when the run has ended and its step settled.
      stack.DeferSize(*m_runUndoStep);
    }
    stack.m_changedSignal.Emit(false);
  }
  if (m_runRange) {
    // Within the frames, start before end: the thread would walk nothing or frames not there.
    const long last = std::max(GetNumImages() - 1L, 0L);
    const long start = std::clamp(m_runRange->first, 0L, last);
    SetStartFrame(start);
    SetEndFrame(std::clamp(m_runRange->second, start, last));
    m_runRange.reset();
  }
  // The chosen reconstruction becomes current before the reset, so that the reset empties the map
  // the run fills (a map left full would add its old frames to the run's).
  SelectFeatureMap();
  if (rebuilds) RenewFeatureMap();
  if (reset != 0) ClearAllFeaturePointsAndResetFeatureMap(reset);
  ConfigureTracking();
  LaunchThread();
}

std::size_t MetaCTracker::SolvedFrameCount() const {
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  return map.IsNull() || !HasReconstructionInMemory() ? 0 : map->GetSolvedFImageList().size();
}

void MetaCTracker::SettleRunUndo() {
  if (!m_runUndoStep || IsTracking()) return;
  UndoStack& stack = UndoMgr::GetStack();
  // The run's own step, wherever the user's Undo, Redo or edits since the run's end have put it.
  stack.Settle(*m_runUndoStep, SolvedFrameCount() < m_runSolvedBefore);
  stack.m_changedSignal.Emit(false);
  m_runUndoStep.reset();
}

void MetaCTracker::RenewFeatureMap() {
  // A run into a reconstruction that holds a result would overwrite it, and its undo could not
  // give it back: the result stays whole in its own object, which the run's undo step keeps, and
  // the run fills the other object of that kind. (Both were made with the pool, so they compute
  // alike: parts of a reconstruction size themselves to the worker pool as it is when they are
  // made.)
  CameraTrackingPool& pool = GetCameraTrackingPoolRef();
  const SharedPtr<FeatureMap> current = GetFeatureMap();
  if (current.IsNull() ||
      (current->GetFeatureImageList().empty() && current->GetFPoint3DList().empty()))
    return;
  const auto renew = [&](auto& slot, auto(&pair)[2]) {
    auto other = pair[0].GetPtr() == slot.GetPtr() ? pair[1] : pair[0];
    other->ClearAll();
    other->SetParameter(slot->GetParameter());
    other->SetFrameRate(current->GetFrameRate());
    other->SetEstimationMethod(current->GetEstimationMethod());
    slot = other;
    SetFeatureMap(other);
  };
  if (current.GetPtr() == pool.m_fmap_move.GetPtr())
    renew(pool.m_fmap_move, m_moveMaps);
  else if (current.GetPtr() == pool.m_fmap_sphere.GetPtr())
    renew(pool.m_fmap_sphere, m_sphereMaps);
}

bool MetaCTracker::IsNewRun() const {
  for (const TrackPass& pass : m_passes)
    if (pass.m_steps.GetBitMaskValue(kNewRunSteps)) return true;
  return false;
}

void MetaCTracker::StartTracking() {
  if (IsNewRun()) UndoMgr::ClearStack();
  LaunchThread();
}

void MetaCTracker::LaunchThread() {
  // The previous run's thread has ended (the plug-in's end of run does not join it): join it
  // before its handle is replaced.
  if (m_thread) {
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
  TrackingStarted();
  m_running.store(true);
  m_thread = js::CreateThread(TrackingThread, this, 0);
  if (!m_thread) {
    // No thread: end the run as the thread would, so the user interface sees it finish.
    logging::Message(logging::Warning,
                     "MetaCTracker::StartTracking: cannot start the tracking thread");
    m_running.store(false);
    m_messages.PutItem(eTrackingFinished);
    SendTrackingMsgItems();
  }
}

void MetaCTracker::StopTracking() {
  m_running.store(false);
  m_callback.SetStopFlag(true);
  TrackingStopped();
}

void MetaCTracker::JoinTrackingThread() {
  if (m_running.load()) StopTracking();
  if (m_thread) {
    js::CleanupThread(m_thread);
    m_thread = nullptr;
  }
}

void* MetaCTracker::TrackingThread(void* argument) {
  t_on_tracking_thread = true;
  static_cast<MetaCTracker*>(argument)->RunPasses();
  return nullptr;
}

void MetaCTracker::RunPasses() {
  // Read by the end of the run, once the thread is joined.
  ClearPlainFrames();
  bool error = false;
  if (GetFeatureMap().IsNull()) {
    logging::Message(logging::Warning, "MetaCTracker::TrackingThread: feature map not set");
    error = true;
  }
  const PerspectiveCamera* init = GetInitCamera();
  if (init == nullptr) {
    logging::Message(logging::Warning, "MetaCTracker::TrackingThread: initial camera not set");
    error = true;
  }
  long start = 0, end = 0, step = 1;
  GetCurrentFrameRange(&start, &end, &step);
  if (end <= start) error = true;
  if (step <= 0) {  // a negative step would never reach the end frame
    logging::Message(logging::Warning, "MetaCTracker::TrackingThread: step size %ld", step);
    error = true;
  }
  SetStartFrame(start);
  SetEndFrame(end);
  SetFrameStep(step);
  logging::Message(logging::Debug, "MetaCTracker::TrackingThread: track from %d to %d with step %d",
                   static_cast<int>(start), static_cast<int>(end), static_cast<int>(step));
  if (init)
    logging::Message(logging::Debug,
                     "MetaCTracker::TrackingThread: start with initial focal %g [mm], fov %g [DEG]",
                     init->FocalLength(), init->GetHorizontalFieldOfView() * 180.0 / kPi);
  if (error) {
    m_running.store(false);
    m_messages.PutItem(eTrackingFinished);
    SendTrackingMsgItems();
    return;
  }

  const long n = (end - start + 1) / step;
  m_callback.Reset(n);
  for (const TrackPass& pass : m_passes)
    m_callback.AddTrackingDuration(pass.m_steps.GetBitMask(), static_cast<unsigned>(n), 20);
  bool stopped = false;
  size_t next = 0;  // after the loop: the pass after the last one run
  while (next < m_passes.size() && !stopped) {
    const TrackPass& pass = m_passes[next++];
    const BitMask steps = pass.m_steps;
    m_callback.SetDisplayImageType(pass.m_displayImageType);
    if (pass.m_preFunction) {
      const TrackingWriteGuard guard(*this, true);
      pass.m_preFunction(*this);
    }
    if (steps.GetBitMaskValue(kPerFrameSteps)) stopped = WalkFrames(pass, start, end, step);
    // Also after a stop: the frames done so far still get their final estimation.
    if (steps.GetBitMaskValue(kFinalEstimation)) {
      {
        const TrackingWriteGuard guard(*this, true);
        // The refinement redoes the checks of the solve's normal equations, which at length
        // cost as much as an adjustment: the final estimation leaves them to it.
        const SharedPtr<FeatureMap> before = GetFeatureMap();
        if (!before.IsNull()) before->SetRefinementFollows(steps.GetBitMaskValue(kRefinement));
        run_logged([this] { ComputeFinalCameraEstimation(); },
                   "MetaCTracker::TrackingThread: final estimation failed with message \"%s\"");
        // A stop before or during it ends the adjustment early.
        if (m_callback.HasBeenStopped()) m_finalEstimationCut.store(true);
        if (!before.IsNull()) before->SetRefinementFollows(false);
      }
      m_messages.PutItem(eUpdateScene);
    }
    const SharedPtr<FeatureMap> map = GetFeatureMap();
    if (m_running.load() && steps.GetBitMaskValue(kRefinement) && !map.IsNull()) {
      const TrackingWriteGuard guard(*this, true);
      run_logged([&map] { map->Refinement(); },
                 "MetaCTracker::TrackingThread: refinement failed with message \"%s\"");
    }
    if (!map.IsNull()) {
      const TrackingWriteGuard guard(*this, true);
      run_logged([&map] { map->CompleteSolveChecks(); },
                 "MetaCTracker::TrackingThread: the solve's checks failed with message \"%s\"");
    }
    if (!map.IsNull()) AddSolution(*map);
    if (pass.m_postFunction) {
      const TrackingWriteGuard guard(*this, true);
      pass.m_postFunction(*this);
    }
  }
  m_running.store(false);
  m_messages.PutItem(eTrackingFinished);
  if (stopped) {
    // The pass after the interrupted one may have set up state its post function clears.
    if (next < m_passes.size() && m_passes[next].m_postFunction)
      m_passes[next].m_postFunction(*this);
    m_progress.store(0.0);
    m_messages.PutItem(eResetTracking);
    m_messages.PutItem(eDataChanged);
  }
  SendTrackingMsgItems();
}

bool MetaCTracker::WalkFrames(const TrackPass& pass, long start, long end, long step) {
  ResetFeatureImageOffset();
  const auto frame_at = [&](long i) { return pass.m_reverse ? end + start - i : i; };
  for (long i = start; i <= end; i += step) SetFrameLock(frame_at(i), true, nullptr);
  const auto unlock_from = [&](long first) {
    for (long j = first; j <= end; j += step)
      SetFrameLock(frame_at(j), false,
                   "MetaCTracker::TrackingThread: unlocking, bad image list access index %ld");
  };
  const ImageCache& cache = GetImageCache();
  const bool sequential = cache.ImageLoaderSequential();
  const bool preload = !sequential && js::GlobalTaskServer.GetNumThreads() > 1;
  for (long i = start; i <= end; i += step) {
    long f = frame_at(i);
    if (f < start || f > end) break;
    if (preload) {
      // Decoded by the cache's thread while this frame is computed.
      const long following = frame_at(i + step);
      if (following >= start && following <= end)
        cache.PreloadMap(static_cast<unsigned long>(following + GetFeatureImageOffset()));
    }
    if (!m_running.load()) {
      // No pass runs any more: frames left locked would stay hidden from the viewers.
      unlock_from(i);
      return true;
    }
    const char* failure = nullptr;
    std::string what;
    try {
      // The viewers draw the processed frames meanwhile: links, support, 3-D links, cameras and
      // the active list change only under the manager's lock.
      const TrackingWriteGuard guard(*this);
      Compute(f, pass.m_steps);
    } catch (const char* text) {
      failure = text;
    } catch (const std::exception& e) {
      what = e.what();
      failure = what.c_str();
    }
    const auto plain_search = [&] {
      std::vector<long> walk;
      for (long j = start; j <= end; j += step) walk.push_back(frame_at(j));
      FindPlainFrames(walk, static_cast<std::size_t>((i - start) / step), [this](long frame) {
        SendTrackedFrameMsg(frame);
        return m_running.load();
      });
    };
    // A pair of frames that lost its tracks ends a free-move walk at its next step, while a
    // rotation walk that estimates its focal length at the end goes on over them to a solve
    // from nothing: in both, plain frames there stop a pass that solves.
    if (!failure && pass.m_steps.GetBitMaskValue(kMatch) &&
        pass.m_steps.GetBitMaskValue(kCameras) && i > start) {
      const SharedPtr<FeatureMap> map = GetFeatureMap();
      const SharedPtr<FeatureCorrelator> correlator =
          map.IsNull() ? SharedPtr<FeatureCorrelator>() : map->GetCurrentCorrelator();
      if (!correlator.IsNull() && correlator->GetNumberOfTrackedFeatures() < kMinPairLinks) {
        plain_search();
        if (GetPlainFrames().first >= 0) failure = "plain frames";
      }
    } else if (failure && pass.m_steps.GetBitMaskValue(kMatch)) {
      // Frames too plain to track stop a pass that tracks: the end of the run names them. The
      // measure changes no frame, so the viewers go on drawing meanwhile; it tells the frame it
      // measures, as the walk does, and a stop ends it there.
      plain_search();
    }
    if (failure) {
      logging::Message(logging::Warning,
                       "MetaCTracker::TrackingThread: tracking steps (mask) %d failed for image %d "
                       "with message \"%s\"",
                       static_cast<int>(pass.m_steps.GetBitMask()), static_cast<int>(f), failure);
      // The rest of the pass is skipped; its final part still runs.
      unlock_from(i);
      return false;
    }
    if (sequential && f >= end) {
      // A sequential loader cannot seek: the frame window slides on and the walk goes on until
      // the run is stopped.
      {
        const TrackingWriteGuard guard(*this);
        ShiftFeatureImageList(10);
      }
      i -= 10;
      f -= 10;
      const long size = GetNumImages();
      for (long j = size - 10; j < size; ++j)
        SetFrameLock(j, true,
                     "MetaCTracker::TrackingThread: locking, bad image list access index %ld");
    }
    SetFrameLock(f, false, nullptr);
  }
  return false;
}

void MetaCTracker::SetFrameLock(long index, bool locked, const char* missing_format) {
  const auto& frames = GetFeatureImageList();
  if (index < 0 || index >= static_cast<long>(frames.size()) || frames[index].IsNull()) {
    if (missing_format) logging::Message(logging::Warning, missing_format, index);
    return;
  }
  frames[index]->SetBitMaskValue(FeatureImage::eLocked, locked);
}

void* MetaCTracker::TrackingMsgHandler(void* argument) {
  auto* tracker = static_cast<MetaCTracker*>(argument);
  for (MessageType m = tracker->m_messages.GetItem(); m != eNoMessage;
       m = tracker->m_messages.GetItem()) {
    switch (m) {
      case eProgress:
        tracker->m_progressSignal.Emit(tracker->m_progress.load());
        break;
      case eTrackingFinished:
        tracker->TrackingFinished();
        break;
      case eResetTracking:
        tracker->ResetTracking();
        break;
      case eNotify:
      case eDataChanged:
        tracker->m_messageSignal.Emit(*tracker, m);
        break;
      case eUpdateScene:
        tracker->UpdateScene();
        tracker->m_messageSignal.Emit(*tracker, eDataChanged);
        break;
      default:
        logging::Message(logging::Warning, "MetaCTracker::TrackingMsgHandler: bad message type %d",
                         static_cast<int>(m));
        break;
    }
  }
  return nullptr;
}

void pre_manual_fp_track_reverse(MetaCTracker& tracker) {
  tracker.SetFPoint2DBitMask(CameraTrackingManager::eFPoint2DAnyBit, 32, false);
  const long tagged =
      tracker.SetFPoint2DBitMask(CameraTrackingManager::eFPoint2DTrackStart, 32, true);
  logging::Message(
      logging::Debug,
      "MetaCTracker::pre_manual_fp_track_reverse: tagged %ld features to track reverse", tagged);
  CameraTrackingPool& pool = tracker.GetCameraTrackingPoolRef();
  if (!pool.m_correlator.IsNull()) {
    pool.m_correlator->Reset();
    pool.m_correlator->SetBitMaskValue(FeatureCorrelator::eTaggedOnly | FeatureCorrelator::eReverse,
                                       true);
  }
  if (const SharedPtr<FeatureMap> map = tracker.GetFeatureMap(); !map.IsNull()) map->ClearFImages();
}

void post_manual_fp_track_reset(MetaCTracker& tracker) {
  CameraTrackingPool& pool = tracker.GetCameraTrackingPoolRef();
  if (!pool.m_correlator.IsNull()) {
    pool.m_correlator->Reset();
    pool.m_correlator->SetBitMaskValue(FeatureCorrelator::eReverse, false);
  }
  const long cleared =
      tracker.SetFPoint2DBitMask(CameraTrackingManager::eFPoint2DAnyBit, 32, false);
  logging::Message(logging::Debug,
                   "MetaCTracker::post_manual_fp_track_reset: clear to track tag of %ld features",
                   cleared);
}

void pre_track_camera(MetaCTracker& tracker) {
  const bool outliers = tracker.GetSettings().m_outlierElimination;
  tracker.ClearAllFeaturePointsAndResetFeatureMap(kResetCamera | (outliers ? kResetSupport : 0));
  if (const SharedPtr<FeatureMap> map = tracker.GetFeatureMap(); !map.IsNull()) map->ClearFImages();
}

}  // namespace uic
