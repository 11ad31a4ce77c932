#pragma once

#include "viewer/Command.h"
#include "viewer/EstimationSolution.h"

class CameraTrackingManager;

namespace uic {

class MetaCTracker;

// Undo of a tracking run (2-D tracks, camera, refinement or all): pushed before the run changes
// anything, it records the tracking state as it was (EstimationSolution); Undo swaps the recorded
// state with the present one, so Redo is the same operation.
class CameraTrackingCmd : public Command {
 public:
  CameraTrackingCmd(MetaCTracker& tracker, CameraTrackingManager& manager);
  // Either may be null: the command then records and restores nothing and logs why.
  CameraTrackingCmd(MetaCTracker* tracker, CameraTrackingManager* manager);

  void CreateCommand() override;
  // Writes the recorded state back and keeps the present one for the next call; then the
  // tracker's message signal sends 8 and the scene is refreshed. Frames other than the recorded
  // ones, or a run in progress, change nothing (warning).
  void Undo() override;
  void Redo() override { Undo(); }
  // The recorded solution's size + 24 bytes.
  unsigned long GetCommandSize() const override;

 private:
  MetaCTracker* m_tracker;           // not owned
  CameraTrackingManager* m_manager;  // not owned
  EstimationSolution m_solution;
};

}  // namespace uic
