#include "viewer/CameraTrackingCmd.h"

#include "core/Logging.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "viewer/MetaCTracker.h"

namespace uic {

CameraTrackingCmd::CameraTrackingCmd(MetaCTracker& tracker, CameraTrackingManager& manager)
    : m_tracker(&tracker), m_manager(&manager) {}

CameraTrackingCmd::CameraTrackingCmd(MetaCTracker* tracker, CameraTrackingManager* manager)
    : m_tracker(tracker), m_manager(manager) {}

void CameraTrackingCmd::CreateCommand() {
  if (m_manager == nullptr) {
    logging::Message(logging::Warning,
                     "CameraTrackingCmd:CreateCommand: camera tracking manager not set");
    return;
  }
  const SharedPtr<FeatureMap> map = m_manager->GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "CameraTrackingCmd::CreateCommand: feature map not set");
    return;
  }
  m_solution.SetEstimationSolution(*m_manager);
}

void CameraTrackingCmd::Undo() {
  if (m_manager == nullptr) {
    logging::Message(logging::Warning, "CameraTrackingCmd::Undo: camera tracking manager not set");
    return;
  }
  const SharedPtr<FeatureMap> map = m_manager->GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "CameraTrackingCmd::Undo: feature map not set");
    return;
  }
  // The command outlives the start of its run: while the run's thread owns the cameras and the
  // reconstruction they are not swapped under it.
  if (m_tracker != nullptr && m_tracker->IsTracking()) {
    logging::Message(logging::Warning, "CameraTrackingCmd::Undo: tracking in progress, ignored");
    return;
  }
  // Checked before anything changes: a snapshot of another frame list cannot be written back.
  if (m_solution.GetNumCameras() != static_cast<unsigned long>(m_manager->GetNumImages())) {
    logging::Message(logging::Warning,
                     "CameraTrackingCmd::Undo: different no of images (%ld) and cameras (%ld)",
                     static_cast<long>(m_manager->GetNumImages()),
                     static_cast<long>(m_solution.GetNumCameras()));
    return;
  }
  // The snapshot is written back whole, the reconstruction's frame and solved lists with it (a
  // reset here would empty them and leave every frame unsolved).
  EstimationSolution present;
  present.SetEstimationSolution(*m_manager);
  if (!m_solution.ApplyToCTrackMgr(m_manager)) return;
  m_solution = present;
  // The final error comes back with the snapshot: computed anew it would count the points the
  // final estimation added after it had measured the error, and differ from what was shown.
  if (m_tracker == nullptr) return;
  m_tracker->m_messageSignal.Emit(*m_tracker, MetaCTracker::eSolutionRestored);
  m_tracker->GetSceneRef().SetData(*m_tracker);
}

unsigned long CameraTrackingCmd::GetCommandSize() const {
  return m_solution.GetSolutionSize() + 24;
}

}  // namespace uic
