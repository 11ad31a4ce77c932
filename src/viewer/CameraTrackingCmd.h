#pragma once

#include <vector>

#include "viewer/Command.h"
#include "viewer/EstimationSolution.h"

class CameraTrackingManager;
class KVRObject;
class Scene;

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
  // Deletes the user's objects it holds detached.
  ~CameraTrackingCmd() override;

  // A new run clears the 3-D view, the user's objects with it: the command takes them out of the
  // scene first (detached, owned), and from then on Undo and Redo swap them with those present.
  void TakeUserObjects(Scene& scene);

  void CreateCommand() override;
  // Writes the recorded state back and keeps the present one for the next call; then the
  // tracker's message signal sends 8 and the scene is refreshed. Frames other than the recorded
  // ones, or a run in progress, change nothing (warning).
  void Undo() override;
  void Redo() override { Undo(); }
  // The recorded solution's size + 24 bytes, + 16 per held object.
  unsigned long GetCommandSize() const override;
  // After the run: keeps only what the run changed (EstimationSolution::Compact).
  void Settle() override;

 private:
  MetaCTracker* m_tracker;           // not owned
  CameraTrackingManager* m_manager;  // not owned
  EstimationSolution m_solution;
  bool m_swapsObjects = false;
  std::vector<KVRObject*> m_objects;  // owned while detached, in scene order
};

}  // namespace uic
