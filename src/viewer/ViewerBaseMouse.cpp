// The viewer's key state and mouse handling: navigation, selection drags, point, vertex and handle
// drags, and the clicks that create points, masks and reference lines.
#include <cmath>

#include "core/Logging.h"
#include "core/UIDManager.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "render/KVRElementRender_AreaSelect.h"
#include "render/KVRElementRender_CircleSelect.h"
#include "render/KVRElementRender_PointSelect.h"
#include "render/KVRElementRender_RectSelect.h"
#include "render/KVRObject_Handle.h"
#include "viewer/Controller.h"
#include "viewer/FPointTrackEdit.h"
#include "viewer/SceneObjectTransformCmd.h"
#include "viewer/UndoMgr.h"
#include "viewer/VertexObjectPoolCmd.h"
#include "viewer/ViewerBase.h"

namespace uic {

namespace {

UIDManager& uids() { return *UIDManager::GetGlobalUIDManager(); }

// Repaint margin of selection drags, in window pixels.
long select_margin(double zoom) {
  // Zoom 0 counts as 1, and the cast drops the fraction: zoom 1 gives 6 pixels, zoom 2 gives 12.
  return static_cast<long>(5.5 * (zoom == 0.0 ? 1.0 : zoom) + 1.0);
}

// Null for uid 0, for a uid the manager has no object for and for an object of another type, so
// callers can pass a pick result straight in and test the pointer.
const KVRObject_Handle* handle_of(unsigned uid) {
  const UIDBase* object = uid != 0 ? uids().GetPointer(uid) : nullptr;
  if (object == nullptr || object->GetObjectType() != UIDBase::eHandle) return nullptr;
  return dynamic_cast<const KVRObject_Handle*>(object);
}

}  // namespace

// Acts once per key held down: a repeat of the key in m_lastKey returns at once, until
// KeyReleaseEvent sets it back to 0. The result is false on every path, so it says nothing about
// whether the key was used.
bool ViewerBase::KeyPressEvent(long key) {
  logging::Message(logging::Debug, "ViewerBase::KeyPressEvent: %d, '%c'", static_cast<int>(key),
                   static_cast<char>(key & 0xFF));
  if (key == m_lastKey) return false;
  // Recorded before the checks below, so repeats of a key pressed without a view or scene are
  // dropped too, and its warning is logged only once.
  m_lastKey = static_cast<int>(key);
  if (m_viewOptions.empty()) return false;
  if (m_controller->GetScene() == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::KeyPressEvent: scene not set");
    return false;
  }
  // The cursor announces what MouseReleaseEvent does in this mode: a Ctrl click that hits nothing
  // emits m_addPointSignal.
  if (m_editMode == eEditLocator) {
    if (ControlKeyPressed()) ChangeCursor(ePlacePoints);
  } else if (m_editMode > eEdit6) {
    logging::Message(logging::Warning, "ViewerBase::KeyPressEvent: unkown edit mode %d",
                     static_cast<int>(m_editMode));
  }
  return false;
}

// Whichever key goes up, the cursor is reset and m_lastKey cleared, so the next press of the same
// key counts as new.
bool ViewerBase::KeyReleaseEvent(long /*key*/) {
  logging::Message(logging::Debug, "ViewerBase::KeyReleaseEvent:");
  ResetCursor();
  m_lastKey = 0;
  Repaint();
  return false;
}

// Converts window coordinates in place to the origin the 3D pick functions take: the window centre
// in the scene view, the overlay origin in the image view. In a scene view of 800 by 600, (500,
// 400) becomes (100, 100). Convert a point once only, as a second call would subtract the origin
// again. In other modes the values stay as they are and the result is false.
bool ViewerBase::PickPosition(long* x, long* y) const {
  const unsigned mode = GetViewOptionsParameter().m_viewingMode;
  if (mode == ViewOptions::eSceneView) {
    *x -= GetWidth() / 2;
    *y -= GetHeight() / 2;
    return true;
  }
  if (mode == ViewOptions::eImageView) {
    *x -= m_overlayOriginX;
    *y -= m_overlayOriginY;
    return true;
  }
  return false;
}

// Works on m_button and on the last mouse step, so both must be stored before the call. Returns
// true when the button and keys mean pan or zoom, and leaves the repaint to the caller.
bool ViewerBase::MouseMoveTransformImage() {
  if (m_button == 2 || (m_button == 3 && ShiftKeyPressed())) {
    ChangeCursor(ePanning);
    if (m_mouseDY != 0) m_imageOffsetY += m_mouseDY;
    if (m_mouseDX != 0) m_imageOffsetX += m_mouseDX;
    return true;
  }
  if (m_button == 3 && AltKeyPressed()) {
    // One percent per pixel of vertical movement: a step of 10 multiplies the zoom by 1.1, a step
    // of -10 by 0.9.
    MultiplyZoom(1.0 + m_mouseDY / 100.0);
    return true;
  }
  return false;
}

// Wheel steps arrive as buttons 4 and 5. Their factors are reciprocal, so one step each way
// multiplies the zoom by 1 in total. The button is read from m_button, which MouseWheelEvent sets
// first.
bool ViewerBase::MouseWheelTransformImage() {
  if (m_button == 4) {
    MultiplyZoom(1.1);
    return true;
  }
  if (m_button == 5) {
    MultiplyZoom(1.0 / 1.1);
    return true;
  }
  return false;
}

// The pointer is tested as a rectangle without extent, in image coordinates for area and in window
// pixels for rect, since the rectangle test takes both.
bool ViewerBase::IsSelectedObjectHitByMouse(long x, long y) const {
  RectangleVB area;
  area.Init(GetImageCoordX(x), GetImageCoordY(y));
  UpdateRect rect;
  rect.Init(static_cast<int>(x), static_cast<int>(y), 0);
  return IsSelectedObjectWithinRectangle(rect, area);
}

// Like IsSelectedObjectHitByMouse but for objects whether selected or not. Only the number found
// matters; the list is thrown away.
bool ViewerBase::IsObjectHitByMouse(long x, long y) const {
  RectangleVB area;
  area.Init(GetImageCoordX(x), GetImageCoordY(y));
  UpdateRect rect;
  rect.Init(static_cast<int>(x), static_cast<int>(y), 0);
  std::vector<const UIDBase*> found;
  return GetObjectsWithinRectangle(&found, rect, area) > 0;
}

// True when the 3D pick at the pointer gives a handle. x and y are copies, so the conversion does
// not reach the caller.
bool ViewerBase::IsSelectedObjectAGizmo(long x, long y) {
  if (!PickPosition(&x, &y))
    logging::Message(logging::Warning, "ViewerBase::IsSelectedObjectAGizmo: bad view mode %d",
                     static_cast<int>(GetViewOptionsParameter().m_viewingMode));
  const Scene* scene = m_controller->GetScene();
  if (scene == nullptr) return false;
  return handle_of(KVRPickObjectUID(m_renderContext.GetPMat(), *scene, x, y)) != nullptr;
}

// Selects in two passes: overlay objects by area in image coordinates, in the image view only,
// then 3D objects by rect in pick coordinates. The count adds up both. m_handlePart and the drag
// state flags can change even when select is false.
long ViewerBase::RectangleSelect(const UpdateRect& rect, const RectangleVB& area, bool select) {
  long x0 = rect.GetX0(0), y0 = rect.GetY0(0), x1 = rect.GetX1(0), y1 = rect.GetY1(0);
  const ViewOptions::Parameter& options = GetViewOptionsParameter();
  const BitMask flags = options.m_drawFlags;
  long count = 0;
  if (options.m_viewingMode == ViewOptions::eImageView) {
    // Each kind of overlay object is tried only if its draw flags say so, which ties what can be
    // selected to what the view is set to draw.
    if (flags.GetBitMaskValue(0x4600)) count += SelectFPoint2D(area, select);
    if (flags.GetBitMaskValue(0x2000)) count += SelectPolygonVertices(area, select);
    if (flags.GetBitMaskValue(0x8000)) count += SelectReferenceLine(area, select);
    if (flags.GetBitMaskValue(0x40000)) count += SelectFocalGizmo(area, select);
  }
  if (PickPosition(&x0, &y0))
    PickPosition(&x1, &y1);
  else
    logging::Message(logging::Warning, "ViewerBase::RectangleSelect: bad view mode %d",
                     static_cast<int>(options.m_viewingMode));
  Scene* scene = m_controller->GetScene();
  if (scene != nullptr && flags.GetBitMaskValue(0xA8)) {
    const vm::Matrix34& P = m_renderContext.GetPMat();
    // A rectangle without width or height is a click, and one object is picked at its first
    // corner. A drag exactly along a row, say from (100, 50) to (180, 50), therefore picks at
    // (100, 50) instead of taking all it crossed.
    if (x0 == x1 || y0 == y1) {
      m_handlePart = 0;
      unsigned uid = KVRPickObjectUID(P, *scene, x0, y0);
      if (const KVRObject_Handle* handle = handle_of(uid)) {
        // Kept for the moves that follow: MouseMoveEvent hands the part to PerformHandleAction.
        // The selection flags go off because a press on a handle starts a handle drag, not a
        // selection frame.
        m_handlePart = static_cast<unsigned>(handle->GetPart(uid));
        SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
      }
      const UIDBase* object = uid != 0 ? uids().GetPointer(uid) : nullptr;
      if (object != nullptr && select) {
        scene->SetSelected(0);
        if (!ShiftKeyPressed()) m_controller->GetSelection().Deselect(true);
        // Feature points are marked through the uid manager, with the scene's own selected object
        // cleared, while user 3D objects go through scene->SetSelected, which MouseMoveEvent reads
        // back to find what a handle drag changes.
        if (object->GetObjectType() == UIDBase::eFeaturePoint3D) {
          scene->SetSelected(0);
          if (!ShiftKeyPressed()) m_controller->GetSelection().Deselect(true);
          uids().SetSelectionState(uid, true);
        } else if (object->IsUser3DObject()) {
          // A member of a group moves with it: the nearest group is taken instead.
          const auto* k = dynamic_cast<const KVRObject*>(object);
          for (const KVRObject* a = k != nullptr ? k->GetParent() : nullptr; a != nullptr;
               a = a->GetParent())
            if (a->IsGroup()) {
              uid = a->GetUID();
              break;
            }
          // uid may by now be that of the enclosing group, so the group gets the handle.
          scene->SetSelected(uid);
          if (scene->GetHandle() != nullptr)
            scene->GetHandle()->SetHandlePresence(m_handleRotate, m_handleScale, m_handleMove);
        }
        if (const KVRObject_Handle* handle = handle_of(uid)) {
          m_handlePart = static_cast<unsigned>(handle->GetPart(uid));
          SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
        }
      }
      // A hit counts even when select is false, so the function can serve as a plain hit test.
      if (object != nullptr) ++count;
    } else {
      count += SelectWithinRectangle(P, *scene, x0, y0, x1, y1, select);
    }
  }
  // One notice covers both passes, and none goes out when nothing was hit; a caller that has
  // cleared a selection beforehand must announce that itself.
  if (select && count > 0) m_controller->GetSelection().NotifySelectionChange();
  RepaintArea(m_updateRect, select_margin(m_zoom));
  return count;
}

// Returns 1 when the selection ran, whether or not it caught anything, and 0 without a scene,
// without view options or in another viewing mode. The centre comes from rect, but the radius is
// read from m_updateRect, so callers pass that same member.
long ViewerBase::CircleSelect(const UpdateRect& rect, const RectangleVB& /*area*/,
                              bool /*select*/) {
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::CircleSelect: scene not set");
    return 0;
  }
  long margin = 1;
  const double r = m_updateRect.GetRadius();
  if (m_viewOptions.empty()) return 0;
  long cx = rect.GetX1(0), cy = rect.GetY1(0);
  const vm::Matrix34& P = m_renderContext.GetPMat();
  const unsigned mode = GetViewOptionsParameter().m_viewingMode;
  if (mode == ViewOptions::eSceneView) {
    PickPosition(&cx, &cy);
    SelectWithinCircle(P, *scene, cx, cy, r, !ShiftKeyPressed());
  } else if (mode == ViewOptions::eImageView) {
    std::vector<UIDBase*> list;
    const long before = uids().GetSelectionList(list, UIDBase::eFeaturePoint2D);
    // Feature points are stored in image coordinates, so the window radius is divided by the zoom:
    // 12 pixels at zoom 2 cover 6 image pixels. Zoom 0 leaves the radius as it is.
    CircleSelectFPoint2D(m_selectionArea.x1, m_selectionArea.y1, m_zoom == 0.0 ? r : r / m_zoom);
    const long after = uids().GetSelectionList(list, UIDBase::eFeaturePoint2D);
    // 2D points have priority. Only when the number of selected ones has not changed does the
    // circle go on to 3D objects, which need pick coordinates and the undivided radius.
    if (after != before) {
      margin = select_margin(m_zoom);
    } else {
      PickPosition(&cx, &cy);
      SelectWithinCircle(P, *scene, cx, cy, r, !ShiftKeyPressed());
    }
  } else {
    return 0;
  }
  RepaintArea(m_updateRect, margin);
  return 1;
}

// Uses the outline gathered by RecordLassoPoint since the press, so the release point must be
// recorded before the call. In the image view 2D points are tried first; 3D objects are tried in
// either case and add to the same count.
long ViewerBase::LassoSelect(bool select) {
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::LassoSelect: scene not set");
    return 0;
  }
  const ViewOptions::Parameter& options = GetViewOptionsParameter();
  long count = 0;
  if (options.m_viewingMode == ViewOptions::eImageView &&
      options.m_drawFlags.GetBitMaskValue(0x4600))
    count += SelectFPoint2DInArea(m_lassoPoints, select);
  count += SelectWithinArea(m_renderContext.GetPMat(), *scene, m_lassoPoints, !ShiftKeyPressed());
  if (select && count > 0) m_controller->GetSelection().NotifySelectionChange();
  RepaintArea(m_updateRect, select_margin(m_zoom));
  return count;
}

// Points are kept in pick coordinates, with x and y converted as local copies. In a mode
// PickPosition does not know, the point is dropped.
void ViewerBase::RecordLassoPoint(long x, long y) {
  if (PickPosition(&x, &y))
    m_lassoPoints.push_back(vm::Vector2(static_cast<double>(x), static_cast<double>(y)));
}

// Takes back the last point but never the first: three points become two, while a single one
// stays. MouseReleaseEvent needs that first point, as selecting it is what closes the mask.
void ViewerBase::RemovePreviousMaskPoint() {
  if (m_frame.IsNull() || m_pendingMask.size() <= 1) return;
  m_pendingMask.pop_back();
  m_controller->SetNeedSave(true);
}

// Sets up the state that MouseMoveEvent and MouseReleaseEvent work from: press position, button,
// selection shapes and what is being dragged. For button 1 the order is selection tool first, then
// a drag of selected objects, then handles, and a later step overrides an earlier one.
bool ViewerBase::MouseClickEvent(unsigned char button, long x, long y) {
  logging::Message(logging::Debug, "ViewerBase::MouseClickEvent: (1) button %ld, x,y %ld,%ld",
                   static_cast<long>(button), x, y);
  // Stored before any early return, so that the first move measures its step from this press.
  // Positions are held as 16-bit values.
  m_mouseX = m_pressX = static_cast<std::int16_t>(x);
  m_mouseY = m_pressY = static_cast<std::int16_t>(y);
  m_button = button;
  // A new drag: no movement yet, and its first move still to come.
  m_mouseDX = m_mouseDY = 0;
  m_dragFirstMove = true;
  if (m_viewOptions.empty()) return false;
  m_controller->GetViewerGroup().SetActiveViewer(*this);
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::MouseClickEvent: tracker not set!");
    return false;
  }
  // While tracking runs, only panning and zooming the image are allowed. The steps were just set
  // to 0, so the press itself moves nothing and at most changes the cursor.
  if (tracker->RunWorks()) {
    if (MouseMoveTransformImage()) Repaint();
    return false;
  }
  const bool scene_view = GetViewOptionsParameter().m_viewingMode == ViewOptions::eSceneView;
  if (scene_view && button == 2) {
    if (ControlKeyPressed())
      ChangeCursor(eRoll);
    else if (ShiftKeyPressed())
      ChangeCursor(ePan);
    else if (GetObserverView().GetType() == eViewFree)
      ChangeCursor(eOrbit);
  }
  // m_dragSelected means that moves drag the selected objects; m_pressSelected means that this
  // press selected something, which the release still has to act on. Both are cleared before the
  // button test so that no press inherits them.
  m_dragSelected = false;
  m_pressSelected = false;
  if (button != 1) return false;
  m_selectionArea.Init(GetImageCoordX(x), GetImageCoordY(y));
  // Acts only on a press that hits something neither selected nor a handle. With three points
  // selected, pressing on one of them must keep all three, or the drag would move just one. Shift
  // keeps the old selection, and with select false the old selection is cleared but nothing is
  // taken.
  auto take_under_point = [&](bool select) {
    if (IsSelectedObjectHitByMouse(x, y) || !IsObjectHitByMouse(x, y) ||
        IsSelectedObjectAGizmo(x, y))
      return;
    if (!ShiftKeyPressed()) m_controller->GetSelection().Deselect(true);
    if (select) m_pressSelected = RectangleSelect(m_updateRect, m_selectionArea, true) > 0;
  };
  switch (m_selectionTool) {
    case eToolRectangle:
      // Has to come before take_under_point, which passes this rectangle on; without extent it
      // makes RectangleSelect treat the press as a click.
      m_updateRect.Init(static_cast<int>(x), static_cast<int>(y), 0);
      SetStateFlags(eStateRectSelect, true);
      SetStateFlags(eStateCircleSelect, false);
      take_under_point(true);
      break;
    case eToolCircle:
      m_updateRect.Init(static_cast<int>(x), static_cast<int>(y), 12);
      SetStateFlags(eStateCircleSelect, true);
      SetStateFlags(eStateRectSelect, false);
      // The circle selects from the press on, and each move selects again at the new place.
      CircleSelect(m_updateRect, m_selectionArea, true);
      break;
    case eToolLasso:
      m_updateRect.Init(0, 0, 0);
      SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
      // The lasso selects nothing until the release, so the press only drops the old selection
      // when it lands on an unselected object.
      take_under_point(false);
      m_lassoPoints.clear();
      RecordLassoPoint(x, y);
      break;
  }
  // Comes after the tool switch so that an object selected by this very press can be dragged
  // without a second one. While a mask or line is being drawn, clicks place points, and no drag
  // starts.
  if (!GetStateFlags(eStatePolygonMask | eStateReferenceLine) && IsSelectedObjectHitByMouse(x, y)) {
    SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
    m_dragSelected = true;
  }
  if (uids().IsAnythingSelected()) {
    long px = x, py = y;
    if (!PickPosition(&px, &py))
      logging::Message(logging::Warning, "ViewerBase::MouseClickEvent: bad view mode %d",
                       static_cast<int>(GetViewOptionsParameter().m_viewingMode));
    if (const Scene* scene = m_controller->GetScene()) {
      // Cleared first so that a part from an earlier press cannot steer this drag. If a handle is
      // hit, it wins over dragging the selected objects, and m_dragSelected goes off again.
      m_handlePart = 0;
      const unsigned uid = KVRPickObjectUID(m_renderContext.GetPMat(), *scene, px, py);
      if (const KVRObject_Handle* handle = handle_of(uid)) {
        m_handlePart = static_cast<unsigned>(handle->GetPart(uid));
        SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
        m_dragSelected = false;
        Repaint();
      }
    }
  }
  return false;
}

// Moves the selected vertices and the selected manual 2D points by the last mouse step.
// MouseMoveEvent calls it in the image view only; first is true for the first move after the
// press.
void ViewerBase::DragSelected(long x, long y, bool first) {
  const BitMask flags = GetViewOptionsParameter().m_drawFlags;
  // Window steps become image steps by dividing by the zoom, in x also by the aspect scale: 10
  // pixels at zoom 2 and aspect scale 1 move a point by 5.
  const double sx = m_zoom * m_aspectScale;
  Selection& selection = m_controller->GetSelection();
  bool moved = false, points_moved = false;
  if (flags.GetBitMaskValue(0x4A000) && selection.AreVerticesSelected()) {
    double stepx = m_mouseDX / sx, stepy = m_mouseDY / m_zoom;
    // With this flag on, distortion makes the step depend on the place, so dividing by the zoom is
    // not enough. Both ends of the step are converted and their difference is used.
    if (flags.GetBitMaskValue(0x100) && !m_frame.IsNull()) {
      const PerspectiveCamera& camera = m_frame->GetCamera();
      double x0 = GetImageCoordX(x - m_mouseDX), y0 = GetImageCoordY(y - m_mouseDY);
      double x1 = GetImageCoordX(x), y1 = GetImageCoordY(y);
      camera.Undist2Dist(x0, y0, x0, y0, false);
      camera.Undist2Dist(x1, y1, x1, y1, false);
      stepx = x1 - x0;
      stepy = y1 - y0;
    }
    // Pushed once per drag and before the vertices move, so a drag is one undo entry, not one for
    // each mouse move.
    if (first) {
      if (MetaCTracker* tracker = m_controller->GetCTracker())
        UndoMgr::PushCommand(new VertexObjectPoolCmd(&tracker->GetVertexObjectPoolRef(),
                                                     VertexObjectPoolCmd::eMoveVertices));
    }
    selection.MoveVertices(stepx, stepy);
    SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
    m_controller->SetNeedSave(true);
    moved = true;
  }
  if (flags.GetBitMaskValue(0x4400)) {
    std::vector<UIDBase*> list;
    uids().GetSelectionList(list, UIDBase::eFeaturePoint2D);
    for (UIDBase* object : list) {
      auto* raw = dynamic_cast<FeaturePoint2D*>(object);
      // Points not set by hand stay where they are, even if selected.
      if (raw == nullptr || !raw->IsManual()) continue;
      (*raw)[0] += m_mouseDX / sx;
      (*raw)[1] += m_mouseDY / m_zoom;
      raw->SetManual(true);
      // The moved point is made a key point before its track is interpolated again around it.
      raw->SetBitMaskValue(FeaturePoint2D::eKeyPoint, true);
      FPointTrackEdit::UpdateFeatureTrackInterpolation(SharedPtr<FeaturePoint2D>(raw), true);
      points_moved = true;
    }
    if (points_moved) {
      SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
      m_controller->SetNeedSave(true);
      moved = true;
    }
  }
  if (flags.GetBitMaskValue(0x8000) && GetStateFlags(eStateReferenceLine) &&
      m_pendingLine.size() % 2 == 1) {
    m_lineRubberRect.Update(static_cast<int>(x), static_cast<int>(y));
    RepaintArea(m_lineRubberRect, 1);
    return;
  }
  // The moved objects may show in other viewers as well, so all of them repaint. The selection
  // notice goes out only for 2D points, not for vertices.
  if (moved) m_controller->GetViewerGroup().RepaintAllViewer();
  if (points_moved) selection.NotifySelectionChange();
}

// Sorts the move by what the press set up: without a button it refreshes the drawing preview, with
// other buttons it navigates, and with button 1 it drags selected objects, else a handle, else
// extends the selection shape.
bool ViewerBase::MouseMoveEvent(unsigned char button, long x, long y) {
  // Set at the press: a pointer coming back to the press point is no new first move.
  const bool first = m_dragFirstMove;
  m_dragFirstMove = false;
  // Measured from the previous event and not from the press, so it must be taken before m_mouseX
  // is overwritten: from 100 to 107 the step is 7.
  m_mouseDX = static_cast<std::int16_t>(x - m_mouseX);
  m_mouseDY = static_cast<std::int16_t>(y - m_mouseY);
  m_mouseX = static_cast<std::int16_t>(x);
  m_mouseY = static_cast<std::int16_t>(y);
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::MouseMoveEvent: tracker not set!");
    return false;
  }
  if (tracker->RunWorks()) {
    if (MouseMoveTransformImage()) Repaint();
    return false;
  }
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::MouseMoveEvent: scene not set");
    return false;
  }
  if (m_viewOptions.empty()) return false;
  const unsigned mode = GetViewOptionsParameter().m_viewingMode;
  if (button == 0) {
    // The unfinished part of a mask or line follows the pointer, so every move repaints even with
    // no button down.
    if ((GetStateFlags(eStateReferenceLine) && m_pendingLine.size() % 2 == 1) ||
        GetStateFlags(eStatePolygonMask))
      Repaint();
    return false;
  }
  if (button != 1) {
    if (mode == ViewOptions::eSceneView && (button == 2 || button == 3)) {
      // Movement is only added up in m_input here; m_dirty marks the view as needing an update at
      // the repaint.
      ObserverView& v = GetObserverView();
      if (ShiftKeyPressed()) {
        // Scaled by the distance so that a far view pans faster: at distance 500, 10 pixels add 5
        // units.
        m_input.m_trans[0] += m_mouseDX * v.GetDistance() * 0.001;
        m_input.m_trans[1] += m_mouseDY * v.GetDistance() * 0.001;
      } else if (ControlKeyPressed()) {
        m_input.m_rot[2] += m_mouseDY;
      } else if ((button == 3 && !AltKeyPressed()) || v.GetType() != eViewFree) {
        return false;
      } else {
        m_input.m_rot[0] += m_mouseDY;
        m_input.m_rot[1] += m_mouseDX;
      }
      m_dirty = true;
      Repaint();
      return false;
    }
    if (mode != ViewOptions::eImageView && mode != ViewOptions::eSceneView)
      logging::Message(logging::Warning, "ViewerBase::MouseMoveEvent: bad viewing mode %d",
                       static_cast<int>(mode));
    else if (MouseMoveTransformImage())
      Repaint();
    return false;
  }
  if (m_dragSelected) {
    // Started anew at the pointer instead of being stretched, so no selection frame grows while
    // objects are dragged.
    m_selectionArea.Init(GetImageCoordX(x), GetImageCoordY(y));
    m_updateRect.Init(static_cast<int>(x), static_cast<int>(y), 0);
    if (mode == ViewOptions::eImageView)
      DragSelected(x, y, first);
    else if (mode != ViewOptions::eSceneView)
      logging::Message(logging::Warning,
                       "ViewerBase::MouseMoveEvent: scene select, bad viewing mode %d",
                       static_cast<int>(mode));
    return false;
  }
  if (const unsigned uid = scene->GetSelected()) {
    auto* object = dynamic_cast<KVRObject*>(uids().GetPointer(uid));
    if (object != nullptr) {
      // The state before the drag is recorded once, ahead of the first change, so that undo takes
      // back the whole drag.
      if (first) UndoMgr::PushCommand(new SceneObjectTransformCmd(object));
      PerformHandleAction(object, m_renderContext.GetPMat(), m_handlePart, m_mouseDX, m_mouseDY);
      if (scene->GetHandle() != nullptr)
        scene->GetHandle()->SetHandlePresence(m_handleRotate, m_handleScale, m_handleMove);
      m_controller->GetViewerGroup().RepaintAllViewer();
      return false;
    }
  }
  // Only the second corner moves; the first stays at the press point.
  m_selectionArea.x1 = GetImageCoordX(x);
  m_selectionArea.y1 = GetImageCoordY(y);
  m_updateRect.Update(static_cast<int>(x), static_cast<int>(y));
  if (m_selectionTool == eToolCircle) CircleSelect(m_updateRect, m_selectionArea, true);
  if (m_selectionTool == eToolLasso) {
    // The lasso outline grows with every move and needs a full repaint, while the other tools
    // repaint just the area they touched.
    RecordLassoPoint(x, y);
    Repaint();
  } else {
    RepaintArea(m_updateRect, select_margin(m_zoom));
  }
  return false;
}

// Gives the image position a click places a point at. With flag 0x100 on it goes through the same
// conversion as the steps in DragSelected, so placed and dragged points share one coordinate
// system.
vm::Vector2 ViewerBase::ReleaseImagePosition(long x, long y) const {
  double px = GetImageCoordX(x), py = GetImageCoordY(y);
  if (GetViewOptionsParameter().m_drawFlags.GetBitMaskValue(0x100) && !m_frame.IsNull())
    m_frame->GetCamera().Undist2Dist(px, py, px, py, false);
  return vm::Vector2(px, py);
}

// Finishes what the press began: first a handle drag, then the selection, then in the image view
// the click actions that place points or close shapes. Returns true only when there is no scene.
bool ViewerBase::MouseReleaseEvent(unsigned char button, long x, long y) {
  m_button = 0;
  m_mouseX = static_cast<std::int16_t>(x);
  m_mouseY = static_cast<std::int16_t>(y);
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::MouseReleaseEvent: tracker not set!");
    return false;
  }
  if (tracker->RunWorks()) return false;
  SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
  const bool scene_view = GetViewOptionsParameter().m_viewingMode == ViewOptions::eSceneView;
  if (button != 1) {
    if (scene_view && !m_commitSceneMove &&
        (m_sceneManipMode == eManipGroundGrid || m_sceneManipMode == eManipScene)) {
      m_commitSceneMove = true;
      m_dirty = true;
      Repaint();
    }
    return false;
  }
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::MouseReleaseEvent: scene not set");
    return true;
  }
  // Leaves before the selection code below, so letting go of a handle keeps its object selected.
  if (m_handlePart != 0) {
    m_handlePart = 0;
    if (scene->GetHandle() != nullptr) {
      scene->GetHandle()->ClearHighlight();
      Repaint();
    }
    return false;
  }
  Selection& selection = m_controller->GetSelection();
  // A plain click starts a new selection. Shift adds to the old one, a drag keeps the objects it
  // moved, and the circle has already built its selection during the press and moves.
  if (!ShiftKeyPressed() && !m_dragSelected && m_selectionTool != eToolCircle) {
    selection.Deselect(false);
    uids().SetSelectionStateForAll(false, UIDBase::eFeaturePoint2D,
                                   static_cast<UIDBase::ObjectType>(40));
  }
  long count = 0;
  switch (m_selectionTool) {
    case eToolLasso:
      RecordLassoPoint(x, y);
      count += LassoSelect(true);
      // Sent whatever the count, since the clearing above may have changed the selection even if
      // the lasso caught nothing.
      selection.NotifySelectionChange();
      break;
    case eToolCircle:
      count += CircleSelect(m_updateRect, m_selectionArea, true);
      selection.NotifySelectionChange();
      SetStateFlags(eStateCircleSelect, false);
      break;
    case eToolRectangle:
      m_selectionArea.x1 = GetImageCoordX(x);
      m_selectionArea.y1 = GetImageCoordY(y);
      m_updateRect.Update(static_cast<int>(x), static_cast<int>(y));
      count += RectangleSelect(m_updateRect, m_selectionArea, true);
      break;
  }
  if (m_viewOptions.empty()) return false;
  if (scene_view) {
    if (!m_commitSceneMove) {
      m_commitSceneMove = true;
      m_dirty = true;
      Repaint();
      return false;
    }
  } else {
    // A press on a selected object (or one it selected) makes this a click on that object.
    if (count == 0 && !m_dragSelected && m_editMode == eEditLocator &&
        (ControlKeyPressed() || GetStateFlags(eStateAnchorPlacement))) {
      m_addPointSignal.Emit(GetImageCoordX(x), GetImageCoordY(y), m_frame.GetPtr(), tracker);
      m_controller->GetViewerGroup().RepaintAllViewer();
      m_controller->SetNeedSave(true);
    } else if (GetStateFlags(eStatePolygonMask) && !selection.AreVerticesSelected()) {
      // Reached with no vertex selected: the click adds a point to the open mask, or with Ctrl
      // takes the last one back.
      const vm::Vector2 p = ReleaseImagePosition(x, y);
      if (ControlKeyPressed())
        RemovePreviousMaskPoint();
      else
        AppendMaskPoint(vm::Vector3(p[0], p[1], 0.0));
      m_controller->GetViewerGroup().RepaintAllViewer();
    } else if (GetStateFlags(eStatePolygonMask) && !m_pendingMask.empty() &&
               uids().GetSelectionState(m_pendingMask.front().GetUID())) {
      // Clicking the first point of the open mask closes it: the selection step above has just
      // selected that vertex, which skips the branch that adds points and leads here.
      m_controller->UpdateInfoLabel(Controller::eInfoSecond, "");
      ClosePolygonMask();
      m_controller->GetViewerGroup().RepaintAllViewer();
    } else if (m_pendingLine.size() % 2 == 1) {
      if (!m_frame.IsNull()) {
        // An odd number of points means the line has its start, so this click sets the end and
        // closes it. This test must precede the next branch, which would only add the point and
        // leave the line open.
        m_lineRubberRect.Init(static_cast<int>(x), static_cast<int>(y), 0);
        const vm::Vector2 p = ReleaseImagePosition(x, y);
        AppendReferenceLinePoint(vm::Vector3(p[0], p[1], 0.0));
        m_controller->UpdateInfoLabel(Controller::eInfoSecond, "");
        CloseReferenceLine();
        m_messageSignal.Emit(*this, eMsgReferenceLineDone);
      }
      Repaint();
    } else if (GetStateFlags(eStateReferenceLine)) {
      // Places the first point of a line; the next click then finds an odd count and finishes it.
      if (!m_frame.IsNull()) {
        const vm::Vector2 p = ReleaseImagePosition(x, y);
        AppendReferenceLinePoint(vm::Vector3(p[0], p[1], 0.0));
      }
      Repaint();
    }
  }
  // A click on an unselected object selects it at the press, so the release itself counts none.
  if (count > 0 || m_pressSelected) {
    // Needs the selection in its final state, so it comes after the tool switch.
    m_lockAnchor.UpdateAnchor();
    if (m_lockAnchor.UpdateAnchor(scene)) {
      const vm::Vector3& a = m_lockAnchor.GetPosition();
      logging::Message(
          logging::Debug,
          "ViewerBase::MouseReleaseEvent: got new 3D lock view anchor (%.1f,%.1f,%.1f) "
          "from selected 3D points",
          a[0], a[1], a[2]);
    }
  }
  Repaint();
  return false;
}

bool ViewerBase::MouseWheelEvent(unsigned char button, long /*x*/, long /*y*/) {
  SetStateFlags(eStateRectSelect | eStateCircleSelect, false);
  // Must be set before MouseWheelTransformImage, which takes the wheel direction from m_button.
  m_button = button;
  m_controller->GetViewerGroup().SetActiveViewer(*this);
  if (m_controller->GetCTracker() == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::MouseWheelEvent: tracking manager not set!");
    return false;
  }
  if (m_viewOptions.empty()) return false;
  const unsigned mode = GetViewOptionsParameter().m_viewingMode;
  if (mode == ViewOptions::eSceneView) {
    ObserverView& v = GetObserverView();
    // Steps are derived from the current distance, so they adapt to how far the view is; Ctrl
    // feeds in ten times that distance. Button 4 moves closer, button 5 away.
    const double k = ControlKeyPressed() ? 10.0 : 1.0;
    if (button == 4) v.SetDistance(v.GetDistance() - DeltaTransScale(v.GetDistance() * k));
    if (button == 5) v.SetDistance(v.GetDistance() + DeltaTransScale(v.GetDistance() * k));
    m_dirty = true;
    Repaint();
  } else if (mode == ViewOptions::eImageView) {
    if (GetViewOptionsParameter().m_drawFlags.GetBitMaskValue(0x2000) &&
        m_controller->GetSelection().AreVerticesSelected() && (button == 4 || button == 5)) {
      // With mask vertices selected the wheel resizes them, to 1.1 or 0.9 times per step, and the
      // view's zoom stays as it is.
      m_controller->GetSelection().ZoomVertices(button == 4 ? 1.1 : 0.9);
      m_controller->GetViewerGroup().RepaintAllViewer();
    } else if (MouseWheelTransformImage()) {
      Repaint();
    }
  } else {
    logging::Message(logging::Warning, "ViewerBase::MouseWheelEvent: bad view mode %d",
                     static_cast<int>(mode));
  }
  return false;
}

// Turns a mouse step in window pixels into a rotation, scaling or shift of the object, chosen by
// the handle part. Everything is computed on copies T and X, which are written back only at the
// end, so each early return leaves the object as it was.
void PerformHandleAction(KVRObject* object, const vm::Matrix34& projection, unsigned part,
                         double dx, double dy) {
  if (object == nullptr) return;
  vm::Matrix3 T = object->GetTransform();
  vm::Vector3 X = object->GetPosition();
  vm::Matrix34 W;
  W.MulEx(projection, object->GetWorldTransform(false));
  // Projecting divides by this value, the depth term of the object's origin, so move multiplies by
  // it to get from pixels back to lengths.
  const double w = W(2, 3);
  vm::Matrix3 V;
  V.ExtractRot(W);
  const double l0 = V[0].Length(), l1 = V[1].Length(), l2 = V[2].Length();
  vm::Vector3 c[3], n[3], t[3];
  double lc[3] = {1.0, 1.0, 1.0};
  // An object scaled to 0 (or seen edge-on) has no screen direction to drag along: the step is
  // skipped rather than dividing by a zero length.
  if (l0 == 0.0 || l1 == 0.0 || l2 == 0.0) return;
  // Brings the depth row to the geometric mean of the two screen rows, so that the three are
  // comparable: lengths 800 and 200 give 400.
  V[2] *= std::sqrt(l0 * l1) / l2;
  // The mouse gives no depth, hence the 0.
  const vm::Vector3 m(dx / l0, dy / l1, 0.0);
  for (unsigned j = 0; j < 3; ++j) {
    // c[j] is object axis j as seen on screen, n[j] its unit direction and t[j] the same axis in
    // the object's transform. All are read once, before T changes.
    c[j] = V.GetColumn(j);
    lc[j] = c[j].Length();
    if (lc[j] == 0.0) return;
    n[j] = c[j] * (1.0 / lc[j]);
    t[j] = T.GetColumn(j);
  }
  // Turns by the movement across the axis as seen on screen. For an axis pointing right, n = (1,
  // 0), a dy of 10 gives an angle of about 0.1 and dx gives none. The small constant keeps the
  // divisor above zero when the axis points straight at the viewer.
  auto turn = [&](unsigned j) {
    const double angle = 0.01 * (n[j][0] * dy - n[j][1] * dx) /
                         std::sqrt(n[j][0] * n[j][0] + n[j][1] * n[j][1] + 0.00001);
    vm::Matrix3 R;
    R.Identity();
    R.SetRotation(t[j], angle);
    // Turns add up in T, but t[j] is still the axis from before the drag step, so the order of two
    // turns matters.
    T = R * T;
  };
  // One percent per pixel along the axis: 10 pixels give about 1.105, and 10 back give the
  // inverse. A power stays positive, so dragging cannot flip the axis.
  auto scale = [&](unsigned j) {
    T.SetColumn(j, t[j] * std::pow(1.01, dx * n[j][0] + dy * n[j][1]));
  };
  // Takes the share of the step that lies along the axis and shifts X by it. Shifts add up, so two
  // calls move the object within a plane.
  auto move = [&](unsigned j) { X += t[j] * (w * (m * c[j]) / lc[j]); };
  // Parts 1 to 6 rotate, 7 to 13 scale and 14 to 19 move. Single axes come first in each group, as
  // base plus axis, so part 8 scales axis 1; then come the axis pairs (0, 1), (2, 0) and (1, 2).
  switch (part) {
    case 1:
    case 2:
    case 3:
      turn(part - 1);
      break;
    case 4:
      turn(0);
      turn(1);
      break;
    case 5:
      turn(2);
      turn(0);
      break;
    case 6:
      turn(1);
      turn(2);
      break;
    case 7:
    case 8:
    case 9:
      scale(part - 7);
      break;
    case 10:
      scale(0);
      scale(1);
      break;
    case 11:
      scale(2);
      scale(0);
      break;
    case 12:
      scale(1);
      scale(2);
      break;
    case 13:
      // Uniform scaling follows horizontal movement only: 10 pixels right give about 1.105 times
      // the size, 10 left about 0.905.
      T = T * std::pow(1.01, dx);
      break;
    case 14:
    case 15:
    case 16:
      move(part - 14);
      break;
    case 17:
      move(0);
      move(1);
      break;
    case 18:
      move(2);
      move(0);
      break;
    case 19:
      move(1);
      move(2);
      break;
    default:
      // Part 0, meaning no handle was hit, ends here without touching the object or the scene's
      // selection.
      return;
  }
  object->SetTransform(T);
  object->SetPosition(X);
  // Keeps the changed object as the scene's selected one; with a root of another type this is
  // skipped.
  if (auto* root = dynamic_cast<KVRObject_Scene*>(object->GetRoot()))
    root->SetSelected(object->GetUID());
}

}  // namespace uic
