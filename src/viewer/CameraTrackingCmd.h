#pragma once

#include "viewer/Command.h"
#include "viewer/EstimationSolution.h"

class CameraTrackingManager;

namespace uic {

class MetaCTracker;

// Undo of a camera-tracking run: pushed before the run's thread starts, it records the cameras and
// the reconstruction as they were; Undo swaps the recorded state with the present one, so Redo is
// the same operation.
class CameraTrackingCmd : public Command {
 public:
  CameraTrackingCmd(MetaCTracker& tracker, CameraTrackingManager& manager);
  // Either may be null: the command then records and restores nothing and logs why.
  CameraTrackingCmd(MetaCTracker* tracker, CameraTrackingManager* manager);

  void CreateCommand() override;
  // Restores the recorded cameras, 3-D points, 3-D links and track links' support bits (also of a
  // run that began without 3-D points) and keeps the present ones for the next call; then the
  // reconstruction's error is recomputed and the tracker's message signal sends 8. A recorded
  // camera count other than the present frame count, or a run in progress, changes nothing
  // (warning).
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
