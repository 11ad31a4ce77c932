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
  m_solution.SetEstimationSolution(m_manager->GetFeatureImageList(), map->GetFPoint3DList());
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
  // Checked before anything is cleared: a snapshot of another frame list cannot be written back,
  // and clearing first would lose the present reconstruction without restoring the old one.
  if (m_solution.GetNumCameras() != static_cast<unsigned long>(m_manager->GetNumImages())) {
    logging::Message(logging::Warning,
                     "CameraTrackingCmd::Undo: different no of images (%ld) and cameras (%ld)",
                     static_cast<long>(m_manager->GetNumImages()),
                     static_cast<long>(m_solution.GetNumCameras()));
    return;
  }
  EstimationSolution present;
  present.SetEstimationSolution(m_manager->GetFeatureImageList(), map->GetFPoint3DList());
  m_manager->ClearAllFeaturePointsAndResetFeatureMap(2);
  m_solution.ApplyToCTrackMgr(m_manager);
  m_solution = present;
  if (m_tracker == nullptr) return;
  const SharedPtr<FeatureMap> tracker_map = m_tracker->GetFeatureMap();
  if (!tracker_map.IsNull()) tracker_map->CalcFinalRMSE();
  m_tracker->m_messageSignal.Emit(*m_tracker, MetaCTracker::eSolutionRestored);
  m_tracker->GetSceneRef().SetData(*m_tracker);
}

unsigned long CameraTrackingCmd::GetCommandSize() const {
  return m_solution.GetSolutionSize() + 24;
}

}  // namespace uic
