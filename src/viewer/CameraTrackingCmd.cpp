#include "viewer/CameraTrackingCmd.h"

#include <utility>

#include "core/Logging.h"
#include "model/Scene.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "render/KVRObject.h"
#include "viewer/MetaCTracker.h"

namespace uic {

namespace {

// The user's objects among the scene's children, detached, in their order.
std::vector<KVRObject*> detach_user_objects(Scene& scene) {
  std::vector<KVRObject*> objects;
  for (KVRObject* o = scene.GetChildrenBegin(); o != nullptr; o = o->GetNext())
    if (o->IsUser3DObject()) objects.push_back(o);
  // The selected object carries the manipulator handle: the selection goes first.
  if (!objects.empty()) scene.SetSelected(0);
  for (KVRObject* o : objects) o->Unlink();
  return objects;
}

}  // namespace

CameraTrackingCmd::CameraTrackingCmd(MetaCTracker& tracker, CameraTrackingManager& manager)
    : m_tracker(&tracker), m_manager(&manager) {}

CameraTrackingCmd::CameraTrackingCmd(MetaCTracker* tracker, CameraTrackingManager* manager)
    : m_tracker(tracker), m_manager(manager) {}

CameraTrackingCmd::~CameraTrackingCmd() {
  for (KVRObject* o : m_objects) delete o;
}

void CameraTrackingCmd::TakeUserObjects(Scene& scene) {
  m_swapsObjects = true;
  for (KVRObject* o : detach_user_objects(scene)) m_objects.push_back(o);
}

void CameraTrackingCmd::Settle() {
  if (m_manager == nullptr || (m_tracker != nullptr && m_tracker->IsTracking())) return;
  m_solution.Compact(*m_manager);
}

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
  present.Compact(*m_manager);
  m_solution = std::move(present);
  // The final error comes back with the snapshot: computed anew it would count the points the
  // final estimation added after it had measured the error, and differ from what was shown.
  if (m_tracker == nullptr) return;
  if (m_swapsObjects) {
    Scene& scene = m_tracker->GetSceneRef();
    std::vector<KVRObject*> present_objects = detach_user_objects(scene);
    // Each goes in as the first child: the last first keeps their order.
    for (auto it = m_objects.rbegin(); it != m_objects.rend(); ++it) scene.Insert(*it);
    m_objects = std::move(present_objects);
  }
  m_tracker->m_messageSignal.Emit(*m_tracker, MetaCTracker::eSolutionRestored);
  m_tracker->GetSceneRef().SetData(*m_tracker);
}

unsigned long CameraTrackingCmd::GetCommandSize() const {
  return m_solution.GetSolutionSize() + 24 + 16 * m_objects.size();
}

}  // namespace uic
