#pragma once

#include <memory>
#include <utility>
#include <vector>

#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"
#include "viewer/Command.h"

class CameraTrackingManager;

namespace uic {

// Undo of an edit of every frame's lens or shape (the image and pixel aspects, the lens
// distortion): the frames' cameras with their mark of a distortion to estimate, and the initial
// camera, from the other side of the edit, bit for bit. Undo and Redo each write that side back
// and keep the one they replaced for the next.
class CameraEditCmd : public Command {
 public:
  // The cameras of the frames and the initial camera of a manager, as they are.
  class Cameras {
   public:
    explicit Cameras(const CameraTrackingManager& manager);
    // Writes the recorded cameras back (frames found by pointer; the initial camera when one was
    // recorded), keeping the ones they replace in their place.
    void Swap(CameraTrackingManager& manager);
    unsigned long GetSize() const;

   private:
    struct Frame {
      SharedPtr<FeatureImage> frame;
      PerspectiveCamera camera;
      bool estimate_k3;
    };
    std::vector<Frame> m_frames;
    std::unique_ptr<PerspectiveCamera> m_init;
  };

  // The cameras from before the edit; manager is not owned and must outlive the command.
  CameraEditCmd(CameraTrackingManager* manager, Cameras before);

  void CreateCommand() override {}
  void Undo() override;
  void Redo() override;
  unsigned long GetCommandSize() const override { return 64 + m_cameras.GetSize(); }

 private:
  CameraTrackingManager* m_manager;  // not owned
  Cameras m_cameras;                 // of the other side of the step
};

}  // namespace uic
