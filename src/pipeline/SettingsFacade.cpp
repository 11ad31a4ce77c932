/*
 * Passes settings records between callers and the camera tracker found through the Controller,
 * including the tracker's optical-flow correlator and feature map. A setter first looks up its
 * target, then checks that the tracker is not running, and only then writes, so a missing target
 * or a running tracker leaves the stored record unchanged and logs a warning. The getters skip the
 * running check and fall back to default-constructed records. Changes to the sequence, correlator
 * and map records are announced to the Controller after the write; the tracker's own record is
 * stored without a notification from here.
 */
#include "pipeline/SettingsFacade.h"

#include "core/Logging.h"
#include "viewer/Controller.h"

namespace uic {

namespace {

// Every warning names its function; the log shows it without its "uic::Function:" prefix, as it
// shows any warning.

MetaCTracker* tracker_or_warn(const char* no_tracker) {
  MetaCTracker* tracker = Controller::GetInstance()->GetGlobal().GetCTracker();
  if (tracker == nullptr) logging::Text(logging::Warning, no_tracker);
  return tracker;
}

FeatureCorrelatorOpticalFlow* correlator_or_warn(const MetaCTracker* tracker,
                                                 const char* no_correlator) {
  // A null tracker was already reported by tracker_or_warn, so staying silent here keeps it to one
  // warning per request.
  if (tracker == nullptr) return nullptr;
  // The cast gives null for a correlator of another type as well as for a null pointer, so both
  // cases end in the same warning.
  auto* correlator = dynamic_cast<FeatureCorrelatorOpticalFlow*>(
      tracker->GetCameraTrackingPool().m_correlator.GetPtr());
  if (correlator == nullptr) logging::Text(logging::Warning, no_correlator);
  return correlator;
}

// False (warning) while the tracker's thread reads the records.
bool idle(const MetaCTracker& tracker) {
  if (!tracker.RunWorks()) return true;
  logging::Message(logging::Warning,
                   "uic::SettingsFacade: tracking in progress, settings unchanged");
  return false;
}

}  // namespace

void SetMetaCTrackerSettings(const MetaCTracker::Settings& settings) {
  MetaCTracker* tracker = tracker_or_warn(
      "uic::SetMetaCTrackerSettings: camera tracker not set, return default settings");
  // The null test must come first because idle takes a reference.
  if (tracker && idle(*tracker)) tracker->SetSettings(settings);
}

MetaCTracker::Settings GetMetaCTrackerSettings() {
  const MetaCTracker* tracker = tracker_or_warn(
      "uic::GetMetaCTrackerSettings: camera tracker not set, return default settings");
  return tracker ? tracker->GetSettings() : MetaCTracker::Settings();
}

void SetSequenceSettings(const MetaCTracker::SequenceSettings& settings) {
  MetaCTracker* tracker =
      tracker_or_warn("uic::SetSequenceSettings: camera tracker not set, return default settings");
  // Leaving here also skips the notification, so the Controller hears only of settings that were
  // handed to the tracker.
  if (!tracker || !idle(*tracker)) return;
  tracker->SetSequenceSettings(settings);
  Controller::GetInstance()->NotifySequencePropertyChange();
}

void SetFeatureCorrelatorSettings(const FeatureCorrelatorOpticalFlow::Settings& settings) {
  MetaCTracker* tracker = tracker_or_warn(
      "uic::SetFeatureCorrelatorSettings: camera tracker not set, return default settings");
  FeatureCorrelatorOpticalFlow* correlator = correlator_or_warn(
      tracker, "uic::SetFeatureCorrelatorSettings: correlator not set, return default settings");
  // A non-null correlator implies a non-null tracker, which is why *tracker needs no test of its
  // own.
  if (!correlator || !idle(*tracker)) return;
  correlator->SetSettings(settings);
  Controller::GetInstance()->NotifySettingsChange();
}

FeatureCorrelatorOpticalFlow::Settings GetFeatureCorrelatorSettings() {
  const MetaCTracker* tracker = tracker_or_warn(
      "uic::GetFeatureCorrelatorSettings: camera tracker not set, return default settings");
  const FeatureCorrelatorOpticalFlow* correlator = correlator_or_warn(
      tracker, "uic::GetFeatureCorrelatorSettings: correlator not set, return default settings");
  return correlator ? correlator->GetSettings() : FeatureCorrelatorOpticalFlow::Settings();
}

void ResetFeatureCorellatorSettings() {
  MetaCTracker* tracker = tracker_or_warn(
      "uic::ResetFeatureCorellatorSettings: camera tracker not set, return default settings");
  FeatureCorrelatorOpticalFlow* correlator = correlator_or_warn(
      tracker, "uic::ResetFeatureCorellatorSettings: correlator not set, return default settings");
  if (!correlator || !idle(*tracker)) return;
  correlator->ResetSettings();
  Controller::GetInstance()->NotifySettingsChange();
}

void SetFeatureMapMoveSettings(const FeatureMapMove::Parameter& parameter) {
  MetaCTracker* tracker = tracker_or_warn(
      "uic::SetFeatureMapMoveSettings: camera tracker not set, return default settings");
  if (tracker == nullptr) return;
  auto* map = dynamic_cast<FeatureMapMove*>(tracker->GetFeatureMap().GetPtr());
  if (map == nullptr) {
    logging::Message(logging::Warning,
                     "uic::SetFeatureMapMoveSettings: feature map not set, return default "
                     "settings");
    return;
  }
  // Checked after the map lookup, so an absent map is reported as such even during tracking, and
  // one call logs one warning.
  if (!idle(*tracker)) return;
  map->SetParameter(parameter);
  Controller::GetInstance()->NotifySettingsChange();
}

// The four steps are independent: each repeats the lookup and the running check, and a refused one
// does not stop the next. Without a tracker this logs four warnings; with an idle tracker but no
// optical-flow correlator, the other three records are still handled.
void ResetAllSettingsToDefault() {
  SetMetaCTrackerSettings(MetaCTracker::Settings());
  ResetFeatureCorellatorSettings();
  SetSequenceSettings(MetaCTracker::SequenceSettings());
  SetFeatureMapMoveSettings(FeatureMapMove::Parameter());
}

}  // namespace uic
