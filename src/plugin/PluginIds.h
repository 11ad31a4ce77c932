#pragma once

// The id registered with the host for the command; the dialog opens under it and every special
// event is posted under it.
constexpr long ID_CAMSOLV = 1027701;

// Keys of the plug-in's page of the host's preferences.
constexpr long PREF_SHOW_PROCESSED_FRAMES = 1;  // 0: tracking shows no frame (default 1)

// Types of the special events posted under ID_CAMSOLV (core parameter 1); parameter 2 is the
// payload.
enum SpecialEventType : unsigned long long {
  eDesiredFrame = 0,      // address of the tracker's frame (64-bit, atomic)
  eTrackingProgress = 1,  // address of the tracker's fraction (double, atomic)
  eTrackingDone = 2,      // 0
  eSelectionTool = 3,
  eHandleMask = 4,
  eFixView = 5,
  eViewMode = 6,
  eWorkflowTab = 7,
  eHelpText = 8,          // the string resource id itself
  eSaveUndistStatus = 9,  // address of the writer's status (32-bit)
  // Address of the run's count of reports past its estimate (64-bit, atomic).
  eTrackingBeyondEstimate = 10,
  // Address of the frame the run is at when processed frames are not shown (64-bit, atomic).
  eTrackedFrame = 11,
};
