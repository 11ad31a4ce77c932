#include "pipeline/SettingsFacade.h"

#include "core/Logging.h"
#include "viewer/Controller.h"

// Every warning names its function: the texts are written out at each use, since the log drops the
// "Class::Method:" prefix of the format itself.
namespace uic {

namespace {

MetaCTracker* current_tracker() { return Controller::GetInstance()->GetGlobal().GetCTracker(); }

FeatureCorrelatorOpticalFlow* optical_flow(const MetaCTracker& tracker) {
  return dynamic_cast<FeatureCorrelatorOpticalFlow*>(
      tracker.GetCameraTrackingPool().m_correlator.GetPtr());
}

// The tracker unless a run is in progress (warning).
MetaCTracker* idle(MetaCTracker* tracker) {
  if (tracker == nullptr || !tracker->IsTracking()) return tracker;
  logging::Message(logging::Warning,
                   "uic::SettingsFacade: tracking in progress, settings unchanged");
  return nullptr;
}

}  // namespace

void SetMetaCTrackerSettings(const MetaCTracker::Settings& settings) {
  MetaCTracker* tracker = current_tracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "uic::SetMetaCTrackerSettings: camera tracker not set, return default "
                     "settings");
    return;
  }
  if (idle(tracker)) tracker->SetSettings(settings);
}

MetaCTracker::Settings GetMetaCTrackerSettings() {
  const MetaCTracker* tracker = current_tracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "uic::GetMetaCTrackerSettings: camera tracker not set, return default "
                     "settings");
    return MetaCTracker::Settings();
  }
  return tracker->GetSettings();
}

void SetSequenceSettings(const MetaCTracker::SequenceSettings& settings) {
  MetaCTracker* tracker = current_tracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "uic::SetSequenceSettings: camera tracker not set, return default settings");
    return;
  }
  if (!idle(tracker)) return;
  tracker->SetSequenceSettings(settings);
  Controller::GetInstance()->NotifySequencePropertyChange();
}

void SetFeatureCorrelatorSettings(const FeatureCorrelatorOpticalFlow::Settings& settings) {
  MetaCTracker* tracker = current_tracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "uic::SetFeatureCorrelatorSettings: camera tracker not set, return default "
                     "settings");
    return;
  }
  FeatureCorrelatorOpticalFlow* correlator = optical_flow(*tracker);
  if (correlator == nullptr) {
    logging::Message(logging::Warning,
                     "uic::SetFeatureCorrelatorSettings: correlator not set, return default "
                     "settings");
    return;
  }
  if (!idle(tracker)) return;
  correlator->SetSettings(settings);
  Controller::GetInstance()->NotifySettingsChange();
}

FeatureCorrelatorOpticalFlow::Settings GetFeatureCorrelatorSettings() {
  const MetaCTracker* tracker = current_tracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "uic::GetFeatureCorrelatorSettings: camera tracker not set, return default "
                     "settings");
    return FeatureCorrelatorOpticalFlow::Settings();
  }
  const FeatureCorrelatorOpticalFlow* correlator = optical_flow(*tracker);
  if (correlator == nullptr) {
    logging::Message(logging::Warning,
                     "uic::GetFeatureCorrelatorSettings: correlator not set, return default "
                     "settings");
    return FeatureCorrelatorOpticalFlow::Settings();
  }
  return correlator->GetSettings();
}

void ResetFeatureCorellatorSettings() {
  MetaCTracker* tracker = current_tracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "uic::ResetFeatureCorellatorSettings: camera tracker not set, return default "
                     "settings");
    return;
  }
  FeatureCorrelatorOpticalFlow* correlator = optical_flow(*tracker);
  if (correlator == nullptr) {
    logging::Message(logging::Warning,
                     "uic::ResetFeatureCorellatorSettings: correlator not set, return default "
                     "settings");
    return;
  }
  if (!idle(tracker)) return;
  correlator->ResetSettings();
  Controller::GetInstance()->NotifySettingsChange();
}

void SetFeatureMapMoveSettings(const FeatureMapMove::Parameter& parameter) {
  MetaCTracker* tracker = current_tracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "uic::SetFeatureMapMoveSettings: camera tracker not set, return default "
                     "settings");
    return;
  }
  auto* map = dynamic_cast<FeatureMapMove*>(tracker->GetFeatureMap().GetPtr());
  if (map == nullptr) {
    logging::Message(logging::Warning,
                     "uic::SetFeatureMapMoveSettings: feature map not set, return default "
                     "settings");
    return;
  }
  if (!idle(tracker)) return;
  map->SetParameter(parameter);
  Controller::GetInstance()->NotifySettingsChange();
}

void ResetAllSettingsToDefault() {
  SetMetaCTrackerSettings(MetaCTracker::Settings());
  ResetFeatureCorellatorSettings();
  SetSequenceSettings(MetaCTracker::SequenceSettings());
  SetFeatureMapMoveSettings(FeatureMapMove::Parameter());
}

}  // namespace uic
