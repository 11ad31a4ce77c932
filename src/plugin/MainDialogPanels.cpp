// The main dialog's editing panels: frame and reconstruction information, the point panels with
// the scene scale, anchors, the user 3-D object and polygon-mask panels and the ground-grid turn.

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "calib/CameraOperations.h"
#include "core/EulerAngles.h"
#include "core/Logging.h"
#include "core/UIDManager.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "model/VertexObject.h"
#include "pipeline/CameraTrackingManager.h"
#include "plugin/MainDialog.h"
#include "render/KVRObject.h"
#include "render/KVRObject_Grid.h"
#include "render/Serializer.h"
#include "sdk/HostApi.h"
#include "viewer/Controller.h"
#include "viewer/SceneObjectTransformCmd.h"
#include "viewer/Tools.h"
#include "viewer/UndoMgr.h"
#include "viewer/VertexObjectPoolCmd.h"
#include "viewer/ViewerBase.h"

namespace {

// This is 180 / pi. The camera code works in radians and the frame panel shows degrees, so a field
// of view of 1.0 reads 57.3 DEG.
constexpr double kDegreesPerRadian = 57.29577951308232;
// This bit of a 3-D point's bit mask tells a locator from an automatically found point.
// MainDialogSceneInsert.cpp declares the same value for itself, so the two must change together.
constexpr unsigned kPointLocator = 256;

// Opacity limited to 0..1; a value that is no number counts as 0.
double get_clipped_alpha(double a) {
  // The test is written as a negation because each comparison with NaN is false: "a <= 0" would
  // let NaN through. So -0.5 and NaN give 0, 0.3 stays 0.3 and 1.7 gives 1.
  if (!(a > 0.0)) return 0.0;
  return a > 1.0 ? 1.0 : a;
}

// A panel's colour field with its opacity field as RGBA; the field's brightness is only logged.
vm::Vector4 colour_with_alpha(const GeDialog& d, long colour_id, long alpha_id, const char* who) {
  double alpha = 0;
  d.GetReal(alpha_id, alpha);
  alpha = get_clipped_alpha(alpha);
  Vector c;
  double brightness = 1.0;
  d.GetColorField(colour_id, c, brightness);
  logging::Message(logging::Debug, "%s: color %g,%g,%g, brightness %g", who, c.x, c.y, c.z,
                   brightness);
  logging::Message(logging::Debug, "%s: rgba %g,%g,%g,%g", who, c.x, c.y, c.z, alpha);
  return vm::Vector4(c.x, c.y, c.z, alpha);
}

// Two placements that differ only by the rounding of the panel's fields.
bool same_transform(const vm::Matrix34& a, const vm::Matrix34& b) {
  // The tolerance grows with the element of b but never falls below 1e-9: an element of 1000 may
  // differ by 1e-6, one of 0.5 by 1e-9. Because of the negated test, a NaN element makes the
  // placements differ.
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j)
      if (!(std::fabs(a(i, j) - b(i, j)) <= 1e-9 * std::max(1.0, std::fabs(b(i, j))))) return false;
  return true;
}

// The ground grid's pose when its last move has been passed on to the data.
const vm::Matrix34 kRest(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0);

// The list holds plain pointers to the selected objects of one type and is empty when none is
// selected. The callers own nothing in it, and they check each pointer with dynamic_cast before
// use.
std::vector<UIDBase*> selected(UIDBase::ObjectType type) {
  std::vector<UIDBase*> list;
  UIDManager::GetGlobalUIDManager()->GetSelectionList(list, type);
  return list;
}

// The attribute lets the compiler check the arguments against the format, which is parameter 3
// with its values from 4 on. It stands on a separate declaration because GCC does not accept it in
// this place on a definition.
void set_text(MainDialog& d, long gadget, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Prints into a bounded buffer: a position or angle of any size is cut short, never overrun.
void set_text(MainDialog& d, long gadget, const char* format, ...) {
  // vsnprintf writes at most 127 characters and ends them with a zero, so the String below is made
  // from a complete C string even when the text was cut.
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  d.SetString(gadget, String(text));
}

}  // namespace

// True means that the id belongs to one of these panels, not that something changed: the insert
// case, for one, returns true without a tracker. Only an id with no case here returns false.
bool MainDialog::PanelCommand(long id) {
  switch (id) {
    case 10062:
      HandleAnchorButtonClicked();
      return true;
    // Both buttons share one handler; the flag is true for 10067 and false for 10068.
    case 10067:
    case 10068:
      SetFPoint2DTrackBeginEnd(id == 10067);
      return true;
    case 10070:
      UpdateFeaturePoint2DName();
      return true;
    // With a null root, Insert3DLocator looks for the locators' group in the document by its name
    // and makes it when it is missing.
    case 10071:
      Insert3DLocator(nullptr);
      return true;
    case 10080:
      UpdateSelectedPolygonMask(eMaskName);
      return true;
    case 10081:
      UpdateSelectedPolygonMask(eMaskFaceMode);
      return true;
    // The colour and its opacity are two gadgets but one RGBA value of the mask, so an edit of
    // either reads both.
    case 10083:
    case 10084:
      UpdateSelectedPolygonMask(eMaskColor);
      return true;
    case 10087:
      UpdateSelectedPolygonMask(eMaskRemoveKeys);
      return true;
    case 10091:
      TurnGroundGrid();
      return true;
    // The scale has to be set before the frame panel is refilled, because that panel prints the
    // camera position through GetGlobalScaled.
    case 10093: {
      long frame = 0;
      GetLong(10007, frame);
      UpdateGlobalSceneScale();
      UpdateFImageInfoWidget(static_cast<int>(frame));
      return true;
    }
    case 10095:
      UpdateSelectedSceneObject(eObjectName);
      return true;
    case 10096: {
      const uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker();
      const Scene* scene = m_controller->GetGlobal().GetScene();
      if (!tracker || !scene) return true;
      const long uid = static_cast<long>(scene->GetSelected());
      logging::Message(logging::Debug, "MainDialog::Command: insert selected object %d",
                       static_cast<int>(uid));
      // With nothing selected the uid is 0, and InsertSceneObject returns on that without touching
      // the document.
      InsertSceneObject(uid, nullptr);
      return true;
    }
    case 10097:
    case 10098:
      UpdateSelectedSceneObject(eObjectColor);
      return true;
    case 10108:
      ApplySceneObjectCoordinates();
      return true;
    default:
      // The nine transform fields lie in a row: 10099 to 10101 hold the position, 10102 to 10104
      // the scale and 10105 to 10107 heading, pitch and bank. An edit of one applies all nine, so
      // the ids must stay consecutive.
      if (id >= 10099 && id <= 10107) {
        UpdateSelectedSceneObject(eObjectTransform);
        return true;
      }
      return false;
  }
}

// The index is a position in the tracker's image list, not the number in the file name, which
// field 10129 shows. An index out of range or an empty entry leaves the panel's old text standing.
void MainDialog::UpdateFImageInfoWidget(int list_index) {
  const uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker();
  if (!tracker || list_index < 0 || list_index >= tracker->GetNumImages()) return;
  // A run writes the frames' cameras and point lists on its own thread.
  if (TrackingThreadActive()) {
    logging::Message(logging::Debug,
                     "MainDialog::UpdateFImageInfoWidget: tracking in progress, panel kept");
    return;
  }
  const SharedPtr<FeatureImage>& frame = tracker->GetFeatureImageFromListIndex(list_index);
  if (frame.IsNull()) return;
  const PerspectiveCamera& camera = frame->GetCamera();
  set_text(*this, 10129, "%d", static_cast<int>(frame->GetFileIndex()));
  set_text(*this, 10130, "%d", static_cast<int>(frame->GetFPointList().size()));
  set_text(*this, 10137, "%0.2f mm, %0.1f DEG", camera.GetFocalLength35mmEquivalent(),
           camera.GetHorizontalFieldOfView() * kDegreesPerRadian);
  const vm::Vector3& c = camera.C();
  // The position is shown in the tracker's own axes. FillTrackingData negates y for the host, so
  // the inserted camera has the opposite sign there.
  set_text(*this, 10135, "%0.1f, %0.1f, %0.1f m", GetGlobalScaled(c[0]), GetGlobalScaled(c[1]),
           GetGlobalScaled(c[2]));
  double pan = 0, tilt = 0, roll = 0;
  CameraOperations::GetPTRFromCamera(camera, &pan, &tilt, &roll, nullptr);
  // Pan changes its sign here as it does in FillTrackingData, so the panel and the inserted camera
  // agree: a pan of 0.5 rad reads -28.6 DEG.
  set_text(*this, 10136, "%0.1f, %0.1f, %0.1f DEG", -pan * kDegreesPerRadian,
           tilt * kDegreesPerRadian, roll * kDegreesPerRadian);
  set_text(*this, 10139, "%d x %d pel", static_cast<int>(camera.Width()),
           static_cast<int>(camera.Height()));
  // The sensor size follows from pixel size times pixel count: 1920 pixels of 0.01 mm give 19.2
  // mm.
  set_text(*this, 10138, "%.1f x %.1f mm", camera.PixelSizeX() * camera.Width(),
           camera.PixelSizeY() * camera.Height());
  set_text(*this, 10140, "%.3g mm^-2", camera.RadialDistortionK3());
}

KVRObject* MainDialog::SceneObjectFromUID(long uid) {
  // A uid of 0 means that nothing is selected, and a negative one would become a large number in
  // the unsigned cast below. The dynamic_cast gives null for an object of another kind, so callers
  // have to test the result.
  if (uid <= 0) return nullptr;
  return dynamic_cast<KVRObject*>(
      UIDManager::GetGlobalUIDManager()->GetPointer(static_cast<unsigned int>(uid)));
}

FeaturePoint2D* MainDialog::GetCurrentSelectedFPoint2D() const {
  const std::vector<UIDBase*> list = selected(UIDBase::eFeaturePoint2D);
  // When several 2-D points are selected, the first of the list stands for all of them in the
  // point panel.
  return list.empty() ? nullptr : dynamic_cast<FeaturePoint2D*>(list.front());
}

void MainDialog::UpdateFPoint2DWidgets() {
  const FeaturePoint2D* point = GetCurrentSelectedFPoint2D();
  if (!point) {
    Enable(10064, false);
    return;
  }
  Enable(10064, true);
  const FeaturePoint3D* p3 = point->GetFeaturePoint3D().GetPtr();
  // A 2-D point need not belong to a reconstructed 3-D point. Then the name field shows a fixed
  // text from the string table and the position fields keep what they had.
  if (!p3) {
    SetString(10070, GeLoadString(10249));
    return;
  }
  if (p3->GetName() && *p3->GetName()) {
    SetString(10070, String(p3->GetName()));
  } else {
    // A point without a name is shown under one made from its ident, such as "locator_id_12" or
    // "auto_id_12". It is only displayed here; UpdateFeaturePoint2DName stores the field's text in
    // the point once the field is edited.
    char name[256];
    std::snprintf(name, sizeof name,
                  p3->GetBitMaskValue(kPointLocator) ? "locator_id_%d" : "auto_id_%d",
                  static_cast<int>(p3->GetIdent()));
    SetString(10070, String(name));
  }
  SetEditLocatorPos((*p3)[0], (*p3)[1], (*p3)[2]);
}

void MainDialog::UpdateFeaturePoint2DName() {
  FeaturePoint2D* point = GetCurrentSelectedFPoint2D();
  FeaturePoint3D* p3 = point ? point->GetFeaturePoint3D().GetPtr() : nullptr;
  String text;
  // An empty field is not taken, so a point's name can be replaced here but not erased.
  if (!p3 || !GetString(10070, text) || !text.Content()) return;
  p3->SetName(text.GetStd().c_str());
}

void MainDialog::UpdateFPoint3DWidgets() {
  logging::Message(logging::Debug, "Maindialog::UpdateFPoint3DWidgets:");
  UpdateFPoint2DWidgets();
  const std::vector<UIDBase*> list = selected(UIDBase::eFeaturePoint3D);
  // The number of selected 3-D points decides what the panel offers: exactly two give a distance
  // to set the scene scale by (10093), three or more enable 10089 instead, and fewer disable both.
  if (list.size() < 2) {
    Enable(10093, false);
    Enable(10089, false);
  } else if (list.size() == 2) {
    const auto* a = dynamic_cast<const FeaturePoint3D*>(list[0]);
    const auto* b = dynamic_cast<const FeaturePoint3D*>(list[1]);
    if (!a || !b) return;
    const vm::Vector3 d((*a)[0] - (*b)[0], (*a)[1] - (*b)[1], (*a)[2] - (*b)[2]);
    // The product of a vector with itself is the dot product: points that differ by (3, 4, 0) give
    // 25 and a distance of 5. It is kept in unscaled tracker units, because UpdateGlobalSceneScale
    // divides by it later.
    m_reference_distance = std::sqrt(d * d);
    Enable(10093, true);
    Enable(10089, false);
    // The field shows the scaled distance: with a reference of 5 and a scene scale of 2 it reads
    // 10.
    SetEditSceneDistance(m_reference_distance * m_global_scene_scale);
  } else {
    Enable(10093, false);
    Enable(10089, true);
  }
}

// Turns the distance typed by the user into the scene scale. It relies on m_reference_distance,
// which UpdateFPoint3DWidgets stores while exactly two 3-D points are selected; the selection is
// not looked at again here.
void MainDialog::UpdateGlobalSceneScale() {
  constexpr double kMinTarget = 1e-4;
  double target = 0;
  GetReal(10093, target);
  // The negated test also catches NaN. A target that is zero, negative or too small becomes 0.0001
  // and is written back to the field, so that the scale cannot become 0 and the user sees the
  // value that was used.
  if (!(target >= kMinTarget)) {
    target = kMinTarget;
    logging::Message(logging::Warning, "Maindialog::UpdateGlobalSceneScale: bad target distance %g",
                     kMinTarget);
    SetEditSceneDistance(kMinTarget);
  }
  // Two points in the same place have distance 0, and dividing by it would make the scale
  // infinite. The old scale then stays.
  if (!(m_reference_distance > 0.0)) {
    logging::Message(logging::Warning,
                     "Maindialog::UpdateGlobalSceneScale: bad reference distance %g",
                     m_reference_distance);
    return;
  }
  // The scale is replaced, not multiplied, since the reference is unscaled: a reference of 5 and a
  // target of 10 give 2, however often the same target is entered.
  m_global_scene_scale = target / m_reference_distance;
}

void MainDialog::HandleAnchorButtonClicked() {
  // The mode is flipped first, and the state flag, cursor and button text below follow the new
  // value. Without a viewer only the parts that need one are skipped.
  m_anchor_mode = !m_anchor_mode;
  uic::ViewerBase* viewer = DialogViewer();
  if (viewer) viewer->SetStateFlags(uic::ViewerBase::eStateAnchorPlacement, m_anchor_mode);
  if (m_anchor_mode) {
    m_controller->GetFPointTrackEditRef().SetFPoint2DCreateMode(uic::FPointTrackEdit::eAnchorTrack);
    if (viewer) viewer->ChangeCursor(uic::Cursor::ePlacePoints);
    SetString(10062, GeLoadString(10260));
  } else {
    if (viewer) viewer->ResetCursor();
    SetString(10062, GeLoadString(10259));
  }
}

void MainDialog::SetFPoint2DTrackBeginEnd(bool /*begin*/) {
  // The buttons find the selected point and change nothing yet.
  (void)GetCurrentSelectedFPoint2D();
}

void MainDialog::UpdateSceneObjectWidgets() {
  const Scene* scene = m_controller->GetGlobal().GetScene();
  if (!m_controller->GetGlobal().GetCTracker() || !scene) return;
  const long uid = static_cast<long>(scene->GetSelected());
  logging::Message(logging::Debug, "Maindialog::UpdateSceneObjectWidgets: selced uid %ld", uid);
  // With no object selected the group is disabled and its fields are set to neutral values, so
  // that they do not go on showing the last object.
  if (uid == 0) {
    Enable(10094, false);
    SetString(10095, GeLoadString(10219));
    SetEditSceneObjectTransform(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 0));
    return;
  }
  Enable(10094, true);
  const KVRObject* object = SceneObjectFromUID(uid);
  // Button 10096 inserts the selected object into the host document; it is off while the ground
  // grid is selected.
  Enable(10096, dynamic_cast<const KVRObject_Grid*>(object) == nullptr);
  if (!object) return;
  SetString(10095, String(object->GetName() ? object->GetName() : ""));
  Vector shown;
  double brightness = 1.0;
  // The colour read here is only logged, but the brightness is needed: it goes back unchanged with
  // the new colour below, so a refresh keeps the user's setting.
  GetColorField(10097, shown, brightness);
  logging::Message(logging::Debug,
                   "Maindialog::UpdateSceneObjectWidgets: color %g,%g,%g, brightness %g", shown.x,
                   shown.y, shown.z, brightness);
  const vm::Vector4 rgba = object->GetObjectColor().AsRGBA();
  SetColorField(10097, Vector{rgba[0], rgba[1], rgba[2]}, brightness, 1.0, 0);
  SetReal(10098, rgba[3], 0.0, 1.0, 0.05, FORMAT_PERCENT);
  SetEditSceneObjectCoordinates(uid);
}

// This is the reverse of the eObjectTransform case in UpdateSelectedSceneObject: y and heading
// change their sign in both. Changing a sign in one place alone would make an object jump when its
// unedited fields are applied.
void MainDialog::SetEditSceneObjectCoordinates(long uid) {
  const KVRObject* object = SceneObjectFromUID(uid);
  if (!object) return;
  vm::Vector3 position = object->GetPosition();
  position[1] = -position[1];
  // Through axis and angle, so that a rotation that drifted from orthonormal reads as one.
  vm::Vector3 axis;
  const double angle = object->GetRotation().GetRotation(axis);
  vm::Matrix3 r;
  r.Identity();
  r.SetRotation(axis, angle);
  vm::Matrix4 m;
  m.Identity();
  m.CopyTopLeft(r);
  // The angle order chosen here has to fit the product of heading, pitch and bank turns that
  // UpdateSelectedSceneObject builds, because the shown angles are fed back into it.
  const EulAngles e = Eul_FromHMatrix(m, 17);
  SetEditSceneObjectTransform(position, object->GetScale(), vm::Vector3(-e.x, e.y, e.z));
}

// Works on the object selected in the scene at the time of the call. A case that ends with break
// repaints the display; one that returns changed nothing that has to be drawn.
void MainDialog::UpdateSelectedSceneObject(SceneObjectAttribute a) {
  const Scene* scene = m_controller->GetGlobal().GetScene();
  if (!m_controller->GetGlobal().GetCTracker() || !scene) return;
  KVRObject* object = SceneObjectFromUID(static_cast<long>(scene->GetSelected()));
  if (!object) return;
  switch (a) {
    case eObjectName: {
      String text;
      if (!GetString(10095, text) || !text.Content()) return;  // no repaint
      object->SetName(text.GetStd().c_str());
      break;
    }
    case eObjectColor: {
      const vm::Vector4 rgba =
          colour_with_alpha(*this, 10097, 10098, "MainDialog::UpdateSelectedSceneObject");
      object->SetObjectColor(rgba.ToLongColorARGB());
      break;
    }
    case eObjectTransform: {
      // The order follows the gadget ids: v[0] to v[2] are the position, v[3] to v[5] the scale
      // and v[6] to v[8] heading, pitch and bank.
      double v[9] = {};
      for (int i = 0; i < 9; ++i) GetReal(10099 + i, v[i]);
      logging::Message(logging::Debug, "MainDialog::UpdateSelectedSceneObject: hpb (1) %g,%g,%g",
                       v[6], v[7], v[8]);
      vm::Matrix3 rotation, turn;
      // The matrix is built as heading about y, times pitch about x, times bank about z. It is
      // applied to column vectors, so the bank acts first and the heading last; another order of
      // the products would give another pose for the same angles.
      rotation.Identity();
      turn.SetRotation(vm::Vector3(0, 1, 0), -v[6]);
      rotation = rotation * turn;
      turn.SetRotation(vm::Vector3(1, 0, 0), v[7]);
      rotation = rotation * turn;
      turn.SetRotation(vm::Vector3(0, 0, 1), v[8]);
      rotation = rotation * turn;
      // The fields as the object shows them (Apply without an edit) change nothing: no undo step
      // that undoes nothing.
      const vm::Matrix34 before = object->GetTransPosMat();
      // The new values are put on the object itself so that it composes its own placement matrix,
      // which is then read back as the result. Until the checks below have passed, this is only a
      // trial.
      object->SetPosition(vm::Vector3(v[0], -v[1], v[2]));
      object->SetRotation(rotation);
      object->SetScale(vm::Vector3(v[3], v[4], v[5]));
      const vm::Matrix34 after = object->GetTransPosMat();
      if (same_transform(before, after)) {
        // Putting the exact old matrix back keeps the rounding of the fields from creeping into
        // the object each time they are applied.
        object->SetTransPosMat(before);
        return;
      }
      // Each field's value may keep as a float while a product of them does not (a tiny scale
      // turned): the file would hold 0 or infinity for it, so the fields go back.
      Serializer words;
      // The serializer is used here as a test only, and its words are thrown away. The test comes
      // before the undo command is pushed, so a refused edit leaves no undo step.
      words.PutMatrix(after);
      if (words.HasUnkept()) {
        object->SetTransPosMat(before);
        UpdateSceneObjectWidgets();
        char value[32];
        std::snprintf(value, sizeof(value), "%.8g", words.GetUnkept());
        const std::string text =
            std::string(
                "The object's position, scale and turn were not taken: they give its "
                "placement the value ") +
            value + ", which a 4-byte float of the project file cannot keep.";
        logging::Message(logging::Warning, "MainDialog::UpdateSelectedSceneObject: %s",
                         text.c_str());
        MessageDialog(String(text.c_str()));
        return;
      }
      // The command records the object as it was. Consecutive edits of one object are one step.
      object->SetTransPosMat(before);
      const auto* last =
          dynamic_cast<const uic::SceneObjectTransformCmd*>(uic::UndoMgr::GetNextCommand(false));
      // Three edits of one object in a row push one command, which still holds the placement from
      // before the first. An edit of another object or another kind of command in between starts a
      // new step.
      if (!last || last->GetObjectUID() != object->GetUID())
        uic::UndoMgr::PushCommand(new uic::SceneObjectTransformCmd(object));
      object->SetTransPosMat(after);
      break;
    }
    default:
      logging::Message(logging::Warning,
                       "Maindialog::UpdateSelectedSceneObject: unkown object attribute %d",
                       static_cast<int>(a));
      return;
  }
  RepaintDisplay();
}

void MainDialog::RefreshPanels() {
  const uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker();
  // During a run the whole refresh is skipped, because it reads the frames and cameras that the
  // tracking thread writes.
  if (!tracker || tracker->GetNumImages() == 0 || TrackingThreadActive()) return;
  UpdateInfoWidget();
  // The lens and aspect fields show the cameras (an undo of their edit gives the old ones back).
  // The image aspect's preset list and field stay as the user left them while they show it.
  for (long id : {10019, 10051}) ShowFileField(id);
  const auto& frames = tracker->GetFeatureImageList();
  const PerspectiveCamera* camera =
      frames.front().IsNull() ? nullptr : &frames.front()->GetCamera();
  double shown = 0;
  // The image aspect is sensor width by sensor height: 1920 x 1080 pixels of equal sides give
  // 1.7778. The tests before it keep the divisor above zero, and the field is rewritten only when
  // it is off by more than 1e-6.
  if (camera && camera->PixelSizeY() > 0.0 && camera->Height() > 0 && GetReal(10017, shown) &&
      std::fabs(shown - camera->PixelSizeX() * camera->Width() /
                            (camera->PixelSizeY() * camera->Height())) > 1e-6)
    ShowFileField(10017);
  UpdateFImageInfoWidget(static_cast<int>(m_controller->GetCurrentFrame()));
  // An undo of an object's move deselects it: the panel then shows no object.
  UpdateSceneObjectWidgets();
}

void MainDialog::ApplySceneObjectCoordinates() {
  const Scene* scene = m_controller->GetGlobal().GetScene();
  const long uid = scene ? static_cast<long>(scene->GetSelected()) : 0;
  if (uid == 0) return;
  // The fields have to be applied before the grid is looked at: if the ground grid is the selected
  // object, this is what moves it away from rest and makes the realignment below necessary.
  UpdateSelectedSceneObject(eObjectTransform);
  // The realignment writes into the tracking data, which a run is still changing.
  if (!RefusedWhileTrackingThread(
          "MainDialog::ApplySceneObjectCoordinates: tracking in progress, scene not realigned",
          "realign the scene to the ground grid")) {
    // With the grid at rest the realignment would move nothing and still be an undo step.
    const KVRObject_Grid* grid = scene->GetGroundGrid();
    // Without a grid this is false, so the viewer is still asked to realign.
    const bool at_rest = grid && same_transform(grid->GetTransPosMat(), kRest);
    uic::ViewerBase* viewer = DialogViewer();
    if (viewer && !at_rest) viewer->AlignGroundGridAndSyncScene();
  }
  // Read back last, because the realignment may have given the object new coordinates. This also
  // runs when the realignment was refused.
  SetEditSceneObjectCoordinates(uid);
}

// With no vertex object selected the panel stays as it is, with one that is not a polygon mask it
// is disabled, and with a mask it is enabled and filled.
void MainDialog::UpdatePolygonMaskWidgets() {
  const VertexObject* vo = m_controller->GetSelection().GetSelectedVertexObject();
  if (!vo) {
    logging::Message(logging::Debug,
                     "MainDialog::UpdatePolygonMaskWidgets: no vertex object selected");
    return;
  }
  const auto* mask = dynamic_cast<const PolygonMask*>(vo);
  if (!mask) {
    Enable(10079, false);
    return;
  }
  Enable(10079, true);
  if (!mask->GetName().empty()) SetString(10080, String(mask->GetName().c_str()));
  // The values 1 and 0 are the same that UpdateSelectedPolygonMask reads back from field 10081. A
  // mask with another face property leaves the field as it was.
  if (mask->GetFaceProperty() == PolygonMask::eProtected)
    SetLong(10081, 1);
  else if (mask->GetFaceProperty() == PolygonMask::eRemoveAndNoCorners)
    SetLong(10081, 0);
  Vector shown;
  double brightness = 1.0;
  GetColorField(10083, shown, brightness);
  logging::Message(logging::Debug,
                   "Maindialog::UpdatePolygonMaskWidgets: color %g,%g,%g, brightness %g", shown.x,
                   shown.y, shown.z, brightness);
  const vm::Vector4& c = mask->GetFaceColor();
  logging::Message(logging::Debug,
                   "Maindialog::UpdatePolygonMaskWidgets: color %g,%g,%g, brightness %g", c[0],
                   c[1], c[2], c[3]);
  SetColorField(10083, Vector{c[0], c[1], c[2]}, brightness, 1.0, 0);
  SetReal(10084, c[3], 0.0, 1.0, 0.05, FORMAT_PERCENT);
}

void MainDialog::UpdateSelectedPolygonMask(PolygonMaskAttribute a) {
  const long frame = m_controller->GetCurrentFrame();
  VertexObject* vo = m_controller->GetSelection().GetSelectedVertexObject();
  if (!vo) {
    logging::Message(logging::Debug,
                     "MainDialog::UpdateSelectedPolygonMask: no vertex object selected");
    return;
  }
  auto* mask = dynamic_cast<PolygonMask*>(vo);
  if (!mask) return;
  // The range test relies on eMaskName being the first and eMaskRemoveKeys the last attribute. The
  // switch below has no default, so a new attribute needs a place between them and a case of its
  // own.
  if (a < eMaskName || a > eMaskRemoveKeys) {
    logging::Message(logging::Warning,
                     "Maindialog::UpdateSelectedPolygonMask: unknown update attribute %d",
                     static_cast<int>(a));
    return;
  }
  switch (a) {
    case eMaskName: {
      String text;
      if (GetString(10080, text) && text.Content()) mask->SetName(text.GetStd().c_str());
      return;
    }
    case eMaskColor: {
      mask->SetFaceColor(
          colour_with_alpha(*this, 10083, 10084, "Maindialog::UpdateSelectedPolygonMask"));
      mask->SetBitMaskValue(1, true);  // the face colour is in use
      break;
    }
    case eMaskFaceMode: {
      // The tracking thread reads which masks keep their corners at every frame of a run.
      if (RefusedWhileTrackingThread(
              "MainDialog::UpdateSelectedPolygonMask: tracking in progress, face mode unchanged",
              "change the mask's face mode")) {
        UpdatePolygonMaskWidgets();
        return;
      }
      // The start value -1 matches neither mode, so a field that yields no value leaves the mask's
      // property alone.
      long mode = -1;
      GetLong(10081, mode);
      if (mode == 1) mask->SetFaceProperty(PolygonMask::eProtected);
      if (mode == 0) mask->SetFaceProperty(PolygonMask::eRemoveAndNoCorners);
      return;
    }
    case eMaskRemoveKeys: {
      uic::MetaCTracker* tracker = m_controller->GetCTracker();
      // A negative frame would turn into a huge key position in the unsigned cast below.
      if (!tracker || frame < 0) return;
      // The tracking thread reads the masks at every frame of a run.
      if (RefusedWhileTrackingThread(
              "MainDialog::UpdateSelectedPolygonMask: tracking in progress, keys unchanged",
              "remove the mask's keys"))
        return;
      // The command gets the pool while the keys are still in it; pushed after the removal, it
      // would find them gone already. The refusal above comes earlier still, so a refused removal
      // adds no undo step.
      uic::UndoMgr::PushCommand(new uic::VertexObjectPoolCmd(
          &tracker->GetVertexObjectPoolRef(), uic::VertexObjectPoolCmd::eDeleteVertices));
      mask->RemoveVertexPositions(static_cast<unsigned long>(frame));
      break;
    }
  }
  RepaintDisplay();
}

void MainDialog::TurnGroundGrid() {
  long direction = 0;
  if (!GetLong(10092, direction)) return;
  static const char* const kLines[] = {"MainDialog::TurnScene: top - down",
                                       "MainDialog::TurnScene: left - right",
                                       "MainDialog::TurnScene: front - back"};
  // Any other value counts as 0, which keeps both the table index and the enum cast below within
  // the three known turns: 7 turns the grid like 0, only without the log line.
  if (direction >= 0 && direction <= 2)
    logging::Message(logging::Debug, "%s", kLines[direction]);
  else
    direction = 0;
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  Scene* scene = m_controller->GetGlobal().GetScene();
  if (!tracker || !scene) return;
  // The turn moves the cameras and points that a run is still writing.
  if (RefusedWhileTrackingThread(
          "MainDialog::TurnScene: tracking in progress, ground grid not turned",
          "turn the ground grid"))
    return;
  uic::Tools::TurnGroundGrid(static_cast<uic::Tools::TurnGroundGridType>(direction), *scene,
                             tracker, DialogViewer());
  // The cameras turned: the frame panel shows the turned one.
  RefreshPanels();
  RepaintDisplay();
}
