#include "viewer/Tools.h"

#include <cmath>
#include <vector>

#include "core/Logging.h"
#include "core/UIDManager.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/Scene.h"
#include "render/KVRObject.h"
#include "render/KVRObject_Grid.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"
#include "viewer/MovedGroundGridCmd.h"
#include "viewer/PoseSnapshot.h"
#include "viewer/SceneTransformCmd.h"
#include "viewer/UndoMgr.h"
#include "viewer/ViewerBase.h"

namespace {

vm::Matrix4 identity4() {
  vm::Matrix4 m;
  m.Identity();
  return m;
}

// True when R is a rotation: orthonormal columns and no mirroring.
bool is_rotation(const vm::Matrix3& R) {
  constexpr double kTolerance = 1e-6;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      double dot = 0.0;
      for (unsigned k = 0; k < 3; ++k) dot += R(k, i) * R(k, j);
      if (std::fabs(dot - (i == j ? 1.0 : 0.0)) > kTolerance) return false;
    }
  const double det = R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
                     R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
                     R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
  return det > 0.0;
}

// The 3-D points of the selection: selected 3-D points in id order, then the
// points of selected 2-D points that are not deleted. A point reached both ways
// is listed twice.
std::vector<const FeaturePoint3D*> selected_points() {
  const UIDManager& ids = *UIDManager::GetGlobalUIDManager();
  std::vector<const FeaturePoint3D*> points;
  std::vector<UIDBase*> selected;
  ids.GetSelectionList(selected, UIDBase::eFeaturePoint3D);
  for (UIDBase* object : selected)
    if (const auto* p = dynamic_cast<const FeaturePoint3D*>(object)) points.push_back(p);
  selected.clear();
  ids.GetSelectionList(selected, UIDBase::eFeaturePoint2D);
  for (UIDBase* object : selected) {
    const auto* p = dynamic_cast<const FeaturePoint2D*>(object);
    if (p == nullptr) continue;
    const SharedPtr<FeaturePoint3D>& q = p->GetFeaturePoint3D();
    if (!q.IsNull() && !q->GetBitMaskValue(Scene::kFP3DDeleted)) points.push_back(q.GetPtr());
  }
  return points;
}

// The first selected user 3-D object, or null.
KVRObject* selected_object() {
  std::vector<UIDBase*> selected;
  UIDManager::GetGlobalUIDManager()->GetSelectionList(selected, UIDBase::eRectangle,
                                                      static_cast<UIDBase::ObjectType>(23));
  for (UIDBase* object : selected)
    if (auto* o = dynamic_cast<KVRObject*>(object)) return o;
  return nullptr;
}

}  // namespace

vm::Matrix4 align_ground_grid(Scene& scene, const KVRObject& object, uic::MetaCTracker* tracker) {
  if (tracker == nullptr) {
    logging::Message(logging::Warning, "Tools::align_ground_grid: camera tracking manager null");
    return identity4();
  }
  const vm::Matrix3 R = object.GetRotation();
  // A flat (zero-scaled) or mirrored object frame would squash or mirror the
  // whole reconstruction beyond undo.
  if (!is_rotation(R)) {
    logging::Message(logging::Warning,
                     "Tools::align_ground_grid: object frame "
                     "is not a rotation, nothing changed");
    return identity4();
  }
  // R' = (r0, r2, -r1); its transpose turns the object's axes onto world x, y
  // and -z.
  vm::Matrix4 rotate = identity4();
  for (unsigned i = 0; i < 3; ++i) {
    rotate(0, i) = R(i, 0);
    rotate(1, i) = R(i, 2);
    rotate(2, i) = -R(i, 1);
  }
  vm::Matrix4 translate = identity4();
  translate.SetTranslation(-object.GetPosition());
  vm::Matrix4 T;
  T.Mul(rotate, translate);
  uic::UndoMgr::PushCommand(new uic::SceneTransformCmd(tracker, &scene, T));
  scene.ApplySceneTransform(T);
  tracker->ApplyTransform(T);
  scene.SetData(*tracker);
  return T;
}

namespace uic {

int Tools::AlignGroundGridToSelection(ViewerBase& /*viewer*/, MetaCTracker* tracker) {
  Controller* controller = Controller::GetInstance();
  Scene* scene = controller->GetGlobal().GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "Tools::AlignGroundGridToSelection: scene in view not set");
    return -1;
  }
  if (tracker == nullptr) {
    logging::Message(logging::Warning,
                     "Tools::AlignGroundGridToSelection: tracking manger not set");
    return -1;
  }
  // Every selected point takes part in the fit, however many there are.
  const std::vector<const FeaturePoint3D*> points = selected_points();
  if (points.size() >= 3) {
    KVRObject* plane = scene->AddSceneObject(Scene::ePlane, points, 0);
    if (plane == nullptr) return -1;
    logging::Message(logging::Debug,
                     "Tools::AlignGroundGridToSelection: align to selected points (num %d)",
                     static_cast<int>(points.size()));
    align_ground_grid(*scene, *plane, tracker);
    plane->Unlink();
    delete plane;
    return static_cast<int>(points.size());
  }
  if (!points.empty()) {
    logging::Message(logging::Debug, "Tools::AlignGroundGridToSelection: nothing selected");
    return -1;
  }
  KVRObject* object = selected_object();
  if (object == nullptr) return -1;
  logging::Message(logging::Debug, "Tools::AlignGroundGridToSelection: align to 3D object");
  align_ground_grid(*scene, *object, tracker);
  controller->RepaintAllViewer();
  return 0;
}

void Tools::TurnGroundGrid(TurnGroundGridType type, Scene& scene, CameraTrackingManager* manager,
                           ViewerBase* viewer) {
  KVRObject_Grid* grid = scene.GetGroundGrid();
  if (grid == nullptr) {
    logging::Message(logging::Warning, "Tools::TurnGroundGrid: can't get ground grid object");
    return;
  }
  unsigned a = 0, b = 0;  // the columns negated
  switch (type) {
    case eTurnTopDown:
      a = 0, b = 1;
      break;
    case eTurnLeftRight:
      a = 0, b = 2;
      break;
    case eTurnFrontBack:
      a = 1, b = 2;
      break;
    default:
      logging::Message(logging::Warning, "Tools::TurnGroundGrid: bad turn type %d",
                       static_cast<int>(type));
      return;
  }
  vm::Matrix3 R = grid->GetRotation();
  for (unsigned i = 0; i < 3; ++i) {
    R(i, a) = -R(i, a);
    R(i, b) = -R(i, b);
  }
  grid->SetRotation(R);
  if (manager == nullptr || viewer == nullptr) return;
  // The data turn instead, the grid goes back to rest and the observers keep
  // their view.
  PoseSnapshot before;
  before.Record(*manager, scene);
  const vm::Matrix4 M = scene.SyncMovedGroundGrid(manager);
  viewer->ApplyObserverTransform(M);
  UndoMgr::PushCommand(new MovedGroundGridCmd(viewer, manager, &scene, M, before));
}

}  // namespace uic
