/*
 * Reverts and reapplies camera edits by exchanging state instead of recomputing it. Cameras takes
 * a snapshot on construction, and Swap trades it for what the frames and the manager hold now.
 * Undo and Redo are therefore the same call, and they must alternate; without a manager both do
 * nothing.
 */
#include "viewer/CameraEditCmd.h"

#include "pipeline/CameraTrackingManager.h"

namespace uic {

namespace {

// The frames' mark of a lens distortion to estimate (a typed k3 clears it).
constexpr unsigned int kEstimateK3 = 0x10000;

}  // namespace

CameraEditCmd::Cameras::Cameras(const CameraTrackingManager& manager) {
  for (const auto& frame : manager.GetFeatureImageList())
    if (!frame.IsNull())
      m_frames.push_back({frame, frame->GetCamera(), frame->GetBitMaskValue(kEstimateK3)});
  if (const PerspectiveCamera* init = manager.GetInitCamera())
    m_init = std::make_unique<PerspectiveCamera>(*init);
}

void CameraEditCmd::Cameras::Swap(CameraTrackingManager& manager) {
  // Works on the frames held since the snapshot and does not consult the manager's present list.
  for (Frame& f : m_frames) {
    std::swap(f.frame->GetCameraRef(), f.camera);
    const bool estimate = f.frame->GetBitMaskValue(kEstimateK3);
    f.frame->SetBitMaskValue(kEstimateK3, f.estimate_k3);
    f.estimate_k3 = estimate;
  }
  if (m_init) {
    const PerspectiveCamera* present = manager.GetInitCamera();
    // The present initial camera is copied before SetInitCamera replaces it; it becomes the
    // snapshot for the next swap.
    auto replaced = present ? std::make_unique<PerspectiveCamera>(*present) : nullptr;
    manager.SetInitCamera(m_init.get());
    m_init = std::move(replaced);
  }
}

unsigned long CameraEditCmd::Cameras::GetSize() const {
  return static_cast<unsigned long>(m_frames.size() * sizeof(Frame) +
                                    (m_init ? sizeof(PerspectiveCamera) : 0));
}

CameraEditCmd::CameraEditCmd(CameraTrackingManager* manager, Cameras before)
    : m_manager(manager), m_cameras(std::move(before)) {}

void CameraEditCmd::Undo() {
  if (m_manager) m_cameras.Swap(*m_manager);
}

void CameraEditCmd::Redo() {
  if (m_manager) m_cameras.Swap(*m_manager);
}

}  // namespace uic
