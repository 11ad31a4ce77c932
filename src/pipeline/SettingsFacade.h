#pragma once

#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "pipeline/FeatureMapMove.h"
#include "viewer/MetaCTracker.h"

// The main dialog's way to all tracking settings: each function finds the controller's current
// tracker and the object that owns the record (the tracker, the pool's optical-flow correlator or
// the free-move reconstruction), copies the whole record in or out and announces a change through
// the controller. Without the tracker or the owner a warning is logged; getters then return the
// defaults and setters change nothing. While a run is in progress the setters change nothing
// either (warning): the tracking thread reads these records. GUI thread only.
namespace uic {

// No signal.
void SetMetaCTrackerSettings(const MetaCTracker::Settings& settings);
MetaCTracker::Settings GetMetaCTrackerSettings();
// Then the controller's sequence signal.
void SetSequenceSettings(const MetaCTracker::SequenceSettings& settings);
// The correlator's pending record, as its check left it; then the settings signal.
void SetFeatureCorrelatorSettings(const FeatureCorrelatorOpticalFlow::Settings& settings);
FeatureCorrelatorOpticalFlow::Settings GetFeatureCorrelatorSettings();
// The correlator's pending record back to the defaults; then the settings signal.
void ResetFeatureCorellatorSettings();
// Only when the current reconstruction is the free-move one; then the settings signal.
void SetFeatureMapMoveSettings(const FeatureMapMove::Parameter& parameter);
// Default tracker, correlator, sequence and free-move records, in this order, through the functions
// above.
void ResetAllSettingsToDefault();

}  // namespace uic
