/*
 * Keeps flag 2 of the selected 3-D points so that a deletion can be taken back and repeated. The
 * same predicate picks the points to record and counts them for the size, so the two agree while
 * selection and flags stay unchanged. CreateCommand has to run before the deletion marks the
 * points, because marked ones are passed over. Undo then works from the recorded list and needs
 * the map just for its lock.
 */
#include "viewer/SceneDeleteFPoint3DCmd.h"

#include <optional>

#include "core/Logging.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/ListFP3D.h"
#include "viewer/Controller.h"

namespace uic {

namespace {

constexpr unsigned int kDeleted = 2;

// A point the deletion of the selection can mark.
bool deletable(const SharedPtr<FeaturePoint3D>& p) {
  return !p.IsNull() && p->GetSelectionState() && !p->GetBitMaskValue(kDeleted);
}

}  // namespace

SceneDeleteFPoint3DCmd::SceneDeleteFPoint3DCmd(CameraTrackingManager* manager, Scene* scene)
    : m_manager(manager), m_scene(scene) {}

void SceneDeleteFPoint3DCmd::CreateCommand() {
  const SharedPtr<FeatureMap> map =
      m_manager != nullptr ? m_manager->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (map.IsNull()) {
    logging::Message(logging::Warning,
                     "SceneDeleteFPoint3DCmd::CreateCommand: tracking manager or feature map not "
                     "set!");
    return;
  }
  const ListFP3D& list = map->GetFPoint3DList();
  list.m_lock.ReadLock();
  // The predicate has just ruled flag 2 out, so false is the point's present value.
  for (const SharedPtr<FeaturePoint3D>& p : list)
    if (deletable(p)) m_points.push_back({p, false});
  // Set even when no point qualified; the size is then 48 without another count.
  m_recorded = true;
  list.m_lock.ReadUnlock();
}

void SceneDeleteFPoint3DCmd::Undo() {
  if (m_manager == nullptr || m_scene == nullptr) return;
  {
    // The 3-D view reads the flags under the list's lock to colour the points.
    const SharedPtr<FeatureMap> map = m_manager->GetFeatureMap();
    std::optional<ListFP3D::WriteGuard> lock;
    if (!map.IsNull()) lock.emplace(map->GetFPoint3DList());
    for (Point3DFlag& r : m_points) {
      // After a deletion the point has the flag and the record holds false: the first call clears
      // the flag and stores true, the next sets it again.
      const bool present = r.m_point->GetBitMaskValue(kDeleted);
      r.m_point->SetBitMaskValue(kDeleted, r.m_deleted);
      r.m_deleted = present;
    }
  }
  Controller::GetInstance()->RepaintAllViewer();
}

unsigned long SceneDeleteFPoint3DCmd::GetCommandSize() const {
  // Once the points are marked they fail the predicate, so a new count would come out too small.
  // Three recorded points give 48 + 16 * 3 = 96.
  if (m_recorded) return 48 + 16 * m_points.size();
  const SharedPtr<FeatureMap> map =
      m_manager != nullptr ? m_manager->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (map.IsNull()) {
    logging::Message(logging::Warning,
                     "SceneDeleteFPoint3DCmd::GetCommandSize: tracking manager or feature map not "
                     "set!");
    return 48;
  }
  const ListFP3D& list = map->GetFPoint3DList();
  list.m_lock.ReadLock();
  unsigned long n = 0;
  for (const SharedPtr<FeaturePoint3D>& p : list) n += deletable(p);
  list.m_lock.ReadUnlock();
  return 48 + 16 * n;
}

}  // namespace uic
