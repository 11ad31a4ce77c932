/*
 * Holds the state behind both views and changes it on controller signals, navigation input and
 * user commands. For the image view, frames come in through SetFImage, and the zoom, aspect scale
 * and offsets form the mapping that the coordinate conversions apply in both directions. For the
 * scene view, each observer has its own rotation and distance, from which UpdateProjection
 * rebuilds eye, up and matrix, while the orbit centre lives in the scene and is shared. A pan by
 * one observer therefore moves the centre for the others too, whose matrices pick it up at their
 * next update.
 */
#include "viewer/ViewerBase.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/Logging.h"
#include "core/Preferences.h"
#include "core/UIDManager.h"
#include "model/FeatureMapper.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "render/KVRObject_Handle.h"
#include "viewer/Controller.h"
#include "viewer/SceneObjectCreateDeleteCmd.h"
#include "viewer/UndoMgr.h"

long set_pmat_perspective(vm::Matrix4& p, double fovyDegrees, double aspect, double nearZ,
                          double farZ) {
  // The checks come before the first write to p, which is why a failing call leaves the caller's
  // matrix intact. They test for exact zero, so a tiny but nonzero difference passes.
  if (farZ - nearZ == 0.0) return -1;
  if (aspect == 0.0) return -2;
  // Half the field of view gives the scale 1 / e for y and 1 / (e * aspect) for x. At 15 degrees
  // and aspect 1, e is about 0.1317 and both scales are about 7.596.
  const double e = std::tan(0.5 * fovyDegrees * M_PI / 180.0);
  if (e == 0.0) return -3;
  const double d = farZ - nearZ;
  p = vm::Matrix4(1.0 / e / aspect, 0.0, 0.0, 0.0,  //
                  0.0, 1.0 / e, 0.0, 0.0,           //
                  0.0, 0.0, (farZ + nearZ) / d, 2.0 * farZ * nearZ / d, 0.0, 0.0, 1.0, 0.0);
  // Rows 0 and 2 get the same length.
  p[2] *= std::sqrt(p[0].SquaredLength() / p[2].SquaredLength());
  // With 15 degrees, aspect 1 and planes 0.1 and 1000, row 0 has length 7.596 and row 2 about
  // 1.020, so row 2 was multiplied by about 7.447. The last row keeps its 1, so the fourth
  // component is still the plain depth.
  return 0;
}

// Multiplies from the right, so *m must already hold the projection (or the identity) when this is
// called.
void look_at(vm::Matrix4* m, const vm::Vector3& eye, const vm::Vector3& target,
             const vm::Vector3& up) {
  vm::Vector3 f = target - eye;
  f.Normalize();
  vm::Vector3 s;
  // The up vector must not be parallel to the viewing direction: the cross product would be zero
  // and there would be no side axis. For up (0, 1, 0) and f (0, 0, 1) it gives s = (1, 0, 0).
  s.CrossProduct(up, f);
  s.Normalize();
  vm::Vector3 u;
  // The up axis is recomputed from f and s because the caller's up need not be perpendicular to f;
  // this keeps the three rows of L orthogonal.
  u.CrossProduct(f, s);
  u.Normalize();
  vm::Matrix4 L;
  L.Identity();
  for (unsigned j = 0; j < 3; ++j) {
    L(0, j) = s[j];
    L(1, j) = u[j];
    L(2, j) = f[j];
  }
  // T ends up rightmost in the product, so a world point is first moved relative to the eye and
  // then turned into its axes. Swapping the two would turn the points about the world origin
  // instead.
  vm::Matrix4 T;
  T.Identity();
  T.SetTranslation(-eye);
  *m = *m * L;
  *m = *m * T;
}

namespace uic {

namespace {

Controller& controller() { return *Controller::GetInstance(); }

// ARGB of new scene objects: the palette entry of colour role 20.
std::uint32_t object_colour() {
  const Preferences::Parameter& prefs = *Preferences::GetGlobalParams();
  const int index = prefs.m_color_index[20];
  // An index outside the palette falls back to opaque white instead of reading past the array.
  return index >= 0 && index < static_cast<int>(Preferences::kPaletteSize) ? prefs.m_palette[index]
                                                                           : 0xFFFFFFFFu;
}

// The rotation by angle (radians) about axis, as a 4 x 4 matrix without translation.
vm::Matrix4 rotation(const vm::Vector3& axis, double angle) {
  vm::Matrix4 r;
  r.Identity();
  r.SetRotation(axis, angle);
  return r;
}

// The controller's scene, which keeps the orbit centre all observers share; without one the
// caller's warning is logged and the observers orbit the origin.
Scene* scene_or_warn(const char* no_scene) {
  Scene* scene = controller().GetScene();
  if (scene == nullptr) logging::Text(logging::Warning, no_scene);
  return scene;
}

vm::Vector3 orbit_centre(const Scene* scene) {
  return scene != nullptr ? scene->GetOrbitCenter() : vm::Vector3(0.0, 0.0, 0.0);
}

}  // namespace

// ResetObserver fills every remaining member. It also puts the scene's shared orbit centre back to
// the origin, so constructing an observer affects the existing ones.
ViewerBase::ObserverView::ObserverView(ObserverViewType type) : m_type(type) { ResetObserver(); }

void ViewerBase::ObserverView::ResetObserver() {
  m_rotation.Identity();
  // The start tilt is 0.2 radians, about 11.5 degrees. It is stored in the rotation alone: the eye
  // and up set below are untilted, and the next UpdateProjection rebuilds both with the tilt
  // applied.
  m_rotation.SetRotation(vm::Vector3(1.0, 0.0, 0.0), -0.2);
  if (Scene* scene = scene_or_warn("ViewerBase::ResetObserver: scene not set"))
    scene->SetOrbitCenter(vm::Vector3(0.0, 0.0, 0.0));
  m_distance = 200.0;
  m_eye = vm::Vector3(0.0, 0.0, -200.0);
  m_up = vm::Vector3(0.0, 1.0, 0.0);
  UpdateProjectionMatrix();
}

void ViewerBase::ObserverView::UpdateProjectionMatrix() {
  // Overwrites the old matrix, which look_at then extends from the right. Without this fresh start
  // each update would pile another look-at onto the last one.
  set_pmat_perspective(m_projection, 15.0, 1.0, 0.1, 1000.0);
  const vm::Vector3 target = orbit_centre(
      scene_or_warn("ViewerBase::ObserverView::UpdateProjectionMatrix: scene not set"));
  look_at(&m_projection, m_eye, target, m_up);
}

void ViewerBase::ObserverView::UpdateProjection(const XInput& input) {
  // Panning moves the shared orbit centre by half the input, along the observer's own axes.
  vm::Vector3 c(0.0, 0.0, 0.0);
  if (Scene* scene = scene_or_warn("ViewerBase::ObserverView::UpdateProjection: scene not set")) {
    // The pan is turned by the rotation as it stood before this input's own turn. With an identity
    // rotation, an input of (10, 0, 0) moves the centre by -5 in x.
    vm::Matrix4 A = m_rotation;
    A.SetTranslation(vm::Vector3(0.0, 0.0, 0.0));
    vm::Vector3 t = input.m_trans;
    A.ApplyTransform(t);
    c = scene->GetOrbitCenter() - t * 0.5;
    scene->SetOrbitCenter(c);
  }
  // Eye and up are rebuilt from the distance and the rotation on each call, not moved step by
  // step, so m_rotation and m_distance are the lasting state. The lower limit of 3 keeps the eye
  // off the orbit centre, where there would be no viewing direction.
  m_distance = std::max(m_distance, 3.0);
  m_eye = vm::Vector3(0.0, 0.0, -m_distance);
  m_up = vm::Vector3(0.0, 1.0, 0.0);
  // One degree of input turns by half a degree.
  const double half = M_PI / 360.0;
  // Multiplying on the right turns about the observer's own, already rotated axes. An input of 90
  // degrees gives a turn of 45.
  m_rotation = m_rotation * rotation(vm::Vector3(1.0, 0.0, 0.0), -input.m_rot[0] * half);
  m_rotation = m_rotation * rotation(vm::Vector3(0.0, 1.0, 0.0), input.m_rot[1] * half);
  m_rotation = m_rotation * rotation(vm::Vector3(0.0, 0.0, 1.0), -input.m_rot[2] * half);
  m_rotation.ApplyTransform(m_eye);
  m_rotation.ApplyTransform(m_up);
  // The rotation acts on the offset from the centre, so the centre is added last. With distance
  // 200, no rotation and centre (10, 0, 0) the eye lands at (10, 0, -200).
  m_eye += c;
  UpdateProjectionMatrix();
}

void ViewerBase::ObserverView::UpdateCameraAttached(const PerspectiveCamera& camera) {
  const vm::Vector3 V0 = camera.V0();
  const vm::Vector3& C = camera.C();
  const vm::Vector3& A = camera.A();
  m_up = V0;
  if (Scene* scene = scene_or_warn("ViewerBase::ObserverView::UpdateCameraAttached: scene not set"))
    scene->SetOrbitCenter(C + A * m_distance);
  // At distance 200 the eye sits 80 units back from C against A and 32 units against V0, while the
  // orbit centre is 200 units ahead of C. As m_rotation is not touched, a later UpdateProjection
  // returns to the rotation-based eye, but about the centre set here.
  m_eye = (-A - V0 * 0.4) * (0.4 * m_distance) + C;
  UpdateProjectionMatrix();
}

void ViewerBase::ObserverView::UpdateTransform(const XInput& input, Scene* scene,
                                               bool groundGrid) const {
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::ObserverView::UpdateTransform: scene not set");
    return;
  }
  const vm::Vector3 v = m_eye - scene->GetOrbitCenter();
  vm::Vector3 s;
  // The side axis comes from the eye's offset, not from the viewing direction. For an eye at (0,
  // 0, -200) from the centre and up (0, 1, 0) it is (1, 0, 0), so a horizontal input of 10 shifts
  // the object by 5 in x.
  s.CrossProduct(v, m_up);
  s.Normalize();
  // Full degrees here: the object turns with the pointer, not the observer.
  const double deg = M_PI / 180.0;
  vm::Matrix4 M = rotation(m_up, -input.m_rot[1] * deg);
  M = M * rotation(s, input.m_rot[0] * deg);
  M = M * rotation(v, -input.m_rot[2] * deg);
  M.SetTranslation((s * input.m_trans[0] + m_up * input.m_trans[1]) * 0.5);
  if (groundGrid)
    scene->ApplyWCSGoundGridTransform(M);
  else
    scene->ApplySceneTransform(M);
}

void ViewerBase::ObserverView::ApplyTransform(const vm::Matrix4& m) {
  vm::Matrix4 B = m;
  B.SetTranslation(vm::Vector3(0.0, 0.0, 0.0));
  // Multiplying on the left turns the observer about the world axes, unlike the right-hand
  // products in UpdateProjection. The empty input below then adds neither pan nor turn and just
  // rebuilds eye, up and matrix from the new rotation.
  m_rotation = B * m_rotation;
  UpdateProjection(XInput());
}

void ViewerBase::LockViewAnchor::Clear() {
  m_mode = eNone;
  m_position.Clear();
  m_track.clear();
}

bool ViewerBase::LockViewAnchor::UpdateAnchor() {
  std::vector<UIDBase*> selected;
  UIDManager::GetGlobalUIDManager()->GetSelectionList(selected, UIDBase::eFeaturePoint2D);
  std::vector<FeaturePoint2D*> points;
  for (UIDBase* object : selected)
    if (auto* p = dynamic_cast<FeaturePoint2D*>(object)) points.push_back(p);
  // Leaves before Clear, so a failed call keeps the anchor that was set before.
  if (points.empty()) return false;
  Clear();
  vm::Vector3 sum(0.0, 0.0, 0.0);
  long count = 0;
  for (const FeaturePoint2D* p : points) {
    const SharedPtr<FeaturePoint3D>& p3d = p->GetFeaturePoint3D();
    // A removed point is no longer shown, as in the controller's marker list.
    if (p3d.IsNull() || p3d->GetBitMaskValue(Scene::kFP3DDeleted)) continue;
    if (p3d->GetCoordSystemType() == FeaturePoint3D::eSpherical) {
      // Angles only: without the frame's camera there is no place to put them.
      const FeatureImage* frame = p->GetFeatureImage();
      if (frame == nullptr) continue;
      const PerspectiveCamera& camera = frame->GetCamera();
      const FeaturePoint3D on_ray((*p3d)[0], (*p3d)[1], 5.0 * camera.FocalLength(),
                                  FeaturePoint3D::eSpherical);
      sum += FeatureMapper(camera).CartesianPosition(on_ray);
    } else {
      sum += *p3d;
    }
    ++count;
  }
  // The mean is over the points that were counted, not over the selection: skipped points carry no
  // weight. Positions (0, 0, 10) and (2, 0, 20) give the anchor (1, 0, 15).
  if (count > 0) {
    m_mode = ePoint3D;
    m_position = sum * (1.0 / static_cast<double>(count));
    return true;
  }
  // Reached when none of the selected points gave a usable 3-D position. The mode is set and true
  // returned even if the track stays empty; GetLockImageCoord then finds no match and returns
  // false.
  m_mode = eTrack2D;
  // A point that is no shared object belongs to no track: the list stays empty.
  FPointTrackEdit::GetFeaturesOfTrack(&m_track, SharedPtr<FeaturePoint2D>(points.front()));
  return true;
}

bool ViewerBase::LockViewAnchor::UpdateAnchor(const Scene* scene) {
  if (scene == nullptr) return false;
  // The position is collected in a local, so the old anchor survives when nothing suitable is
  // selected. A selected object takes precedence over markers, and an id that belongs to something
  // other than a KVRObject falls through to the markers.
  vm::Vector3 position;
  const auto* object = dynamic_cast<const KVRObject*>(
      UIDManager::GetGlobalUIDManager()->GetPointer(scene->GetSelected()));
  if (scene->GetSelected() != 0 && object != nullptr)
    position = object->GetWorldTransform(false).GetColumn(3);
  else if (scene->GetSelectedMarkers(&position, nullptr) == 0)
    return false;
  Clear();
  m_mode = ePoint3D;
  m_position = position;
  return true;
}

bool ViewerBase::LockViewAnchor::GetLockImageCoord(double* x, double* y,
                                                   const FeatureImage& frame) const {
  if (m_mode == ePoint3D) {
    // Distorted, as the picture shows it; an anchor outside the picture still steers the view.
    double px, py, depth;
    // The projection goes into locals first, so the caller's x and y stay as they were when it
    // fails or the point lies behind the camera.
    bool ok;
    frame.GetCamera().ProjectPCS(m_position, px, py, depth, ok, false);
    if (!ok || depth <= 0.0) return false;
    *x = px;
    *y = py;
    return true;
  }
  if (m_mode != eTrack2D) return false;
  // The track's points are matched to the frame by address only: a point of a sequence that is
  // gone must not be asked for its frame.
  for (const SharedPtr<FeaturePoint2D>& p : m_track) {
    if (!p.IsNull() && p->GetFeatureImage() == &frame) {
      *x = (*p)[0];
      *y = (*p)[1];
      return true;
    }
  }
  return false;
}

ViewerBase::ViewerBase()
    : m_lastKey(0),
      m_mouseX(0),
      m_mouseY(0),
      m_mouseDX(0),
      m_mouseDY(0),
      m_pressX(0),
      m_pressY(0),
      m_button(0),
      m_editMode(eEditNone),
      m_zoom(1.0),
      m_aspectScale(1.0),
      m_imageOffsetX(0),
      m_imageOffsetY(0),
      m_overlayOriginX(0),
      m_overlayOriginY(0),
      m_handlePart(0),
      m_currentObserverView(0),
      m_sceneManipMode(eManipObserver),
      m_commitSceneMove(false),
      m_handleMove(false),
      m_handleRotate(false),
      m_handleScale(false),
      m_maskCount(0),
      m_objectColor(0),
      m_dirty(false),
      m_pointsStale(false),
      m_selectionTool(eToolRectangle),
      m_dragSelected(false),
      m_controller(Controller::GetInstance()) {
  // The setters overwrite this one entry and do nothing on an empty stack, so it has to be pushed
  // here for option changes to take effect.
  m_viewOptions.push(ViewOptions::Parameter());
  m_objectColor = object_colour();
  m_controller->m_sequenceSignal.connect(this, &ViewerBase::HandleSequencePropertyChanged);
  m_controller->m_frameSignal.connect(this, &ViewerBase::HandleCurrentFrameChanged);
  m_controller->GetSelection().m_selectionSignal.connect(this, &ViewerBase::HandleSelectionChanged);
  // This connection runs the other way from the three above: the viewer emits and the controller's
  // track editor creates the point.
  m_addPointSignal.connect(&m_controller->GetFPointTrackEditRef(), &FPointTrackEdit::AddFPoint2D);
  // Building the observers puts the shared orbit centre at the origin if the controller already
  // has a scene.
  InitObserverViews();
  m_renderContext.SetFSAA(2);
}

ViewerBase::~ViewerBase() { m_controller->RemoveViewer(this); }

long ViewerBase::SetFImage(const SharedPtr<FeatureImage>& frame) {
  if (frame.IsNull()) {
    m_frame = SharedPtr<FeatureImage>();
    // The anchor's track may belong to frames that are going away.
    m_lockAnchor.Clear();
    logging::Message(logging::Debug, "ViewerBase::SetFImage: no image set");
    return -1;
  }
  MetaCTracker* tracker = m_controller->GetCTracker();
  // Frames are compared by address, so setting the shown frame again skips the zoom check but
  // still refreshes the camera object and the flags below.
  if (frame.GetPtr() != m_frame.GetPtr()) {
    // A running pass writes the frames' cameras: their sizes are compared under the tracking lock.
    // A long write (final estimation) keeps the zoom rather than wait: a sequence's frames share
    // their size.
    bool reset_zoom = m_frame.IsNull();
    if (!reset_zoom) {
      std::optional<CameraTrackingManager::TrackingReadGuard> guard;
      if (tracker != nullptr) guard.emplace(*tracker);
      // Without a tracker there is no guard and the sizes are compared directly; with one, they
      // are read when the guard got the lock. Otherwise reset_zoom stays false.
      if (!guard || guard->Held()) {
        const PerspectiveCamera& a = m_frame->GetCamera();
        const PerspectiveCamera& b = frame->GetCamera();
        reset_zoom = a.Width() != b.Width() || a.Height() != b.Height();
      }
    }
    // The new frame must be in place first, because ResetZoom ends with a repaint.
    m_frame = frame;
    if (reset_zoom) ResetZoom();
  }
  Scene* scene = m_controller->GetScene();
  // The frame has already been stored by now, so -1 from here does not mean that the previous
  // frame is still shown.
  if (tracker == nullptr || scene == nullptr) {
    logging::Message(logging::Warning,
                     "ViewerBase::SetFImage: scene or camera tracking manager not set");
    return -1;
  }
  scene->SetCameraObjectParams(frame.GetPtr(), &tracker->GetImageCache(), false);
  m_pointsStale = true;
  m_dirty = true;
  return 0;
}

void ViewerBase::HandleCurrentFrameChanged() {
  const long index = m_controller->GetCurrentFrame();
  logging::Message(logging::Debug, "ViewerBase::HandleCurrentFrameChanged: image %ld", index);
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Debug, "ViewerBase::HandleCurrentFrameChanged:: CTrackMgr is null");
    return;
  }
  // An index without a frame leaves the current picture standing instead of blanking the view.
  const SharedPtr<FeatureImage>& frame = tracker->GetFeatureImageFromListIndex(index);
  if (frame.IsNull()) {
    logging::Message(logging::Warning,
                     "ViewerBase::HandleCurrentFrameChanged:: can't get image %ld", index);
    return;
  }
  SetFImage(frame);
  Repaint();
}

void ViewerBase::HandleSequencePropertyChanged() {
  // Setting the aspect does not repaint by itself, hence the call that follows.
  SetImageAspectRatio(m_controller->GetSequenceSettings().m_imageAspect);
  Repaint();
}

void ViewerBase::HandleSelectionChanged() { Repaint(); }

void ViewerBase::Reset() {
  ResetView(true);
  ResetZoom();
  m_controller->GetSelection().Deselect(false);
  // Makes the next scene drawing commit the ground grid's pose.
  if (m_sceneManipMode == eManipGroundGrid) m_commitSceneMove = true;
  Repaint();
}

void ViewerBase::ResetView(bool force) {
  if (m_viewOptions.empty()) return;
  if (GetViewOptionsParameter().m_viewingMode == ViewOptions::eSceneView || force)
    GetObserverView().ResetObserver();
}

double ViewerBase::GetImageCoordX(long wx) const {
  // The halves convert between pixel centres and pixel edges. With offset 10, zoom 2 and aspect
  // scale 1, window pixels 10 and 11 map to -0.25 and 0.25, both within image pixel 0.
  return (wx - m_imageOffsetX + 0.5) / (m_zoom * m_aspectScale) - 0.5;
}

double ViewerBase::GetImageCoordY(long wy) const {
  return (wy - m_imageOffsetY + 0.5) / m_zoom - 0.5;
}

double ViewerBase::GetWindowCoordX(double x) const {
  // Exact inverse of GetImageCoordX. With the same numbers image x = 0 maps to 10.5, midway
  // between the two window pixels that show it.
  return m_zoom * m_aspectScale * (x + 0.5) - 0.5 + m_imageOffsetX;
}

double ViewerBase::GetWindowCoordY(double y) const {
  return m_zoom * (y + 0.5) - 0.5 + m_imageOffsetY;
}

void ViewerBase::ResetZoom() {
  MetaCTracker* tracker = m_controller->GetCTracker();
  if (tracker == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::ResetZoom: camera tracking manager not set");
    return;
  }
  const long w = tracker->GetImageCache().GetWidth();
  const long h = tracker->GetImageCache().GetHeight();
  if (w == 0 || h == 0) {
    logging::Message(logging::Warning, "ViewerBase::ResetZoom: zero image size: %d x %d",
                     static_cast<int>(w), static_cast<int>(h));
    return;
  }
  // From here the view is rebuilt from scratch; the checks above return earlier so that a missing
  // image size leaves the old zoom and offsets alone. Zoom 1 stays when the image fits in both
  // directions.
  m_imageOffsetX = m_imageOffsetY = 0;
  m_overlayOriginX = m_overlayOriginY = 0;
  m_zoom = 1.0;
  m_dirty = true;
  const double W = static_cast<double>(GetWidth());
  const double H = static_cast<double>(GetHeight());
  const double a = m_aspectScale;
  // Never enlarged; a too-large image keeps one pixel to spare.
  if (w * a > W || h > H) m_zoom = std::min(W / (w * a + 1.0), H / (h + 1.0));
  // Half of the free space goes before the image. A 1920 x 1080 image in a 640 x 480 window with
  // aspect scale 1 gets zoom 640 / 1921, about 0.333, is shown as 640 x 360 and gets the offsets 0
  // and 60.
  m_imageOffsetX = static_cast<int>(GetWidth() - static_cast<long>(w * m_zoom * a + 0.5)) >> 1;
  m_imageOffsetY = static_cast<int>(GetHeight() - static_cast<long>(h * m_zoom + 0.5)) >> 1;
  Repaint();
}

namespace {

// Rounds half away from zero.
int round_away(double v) { return static_cast<int>(v < 0.0 ? v - 0.5 : v + 0.5); }

}  // namespace

void ViewerBase::MultiplyZoom(double f) {
  const double z0 = m_zoom;
  // Ctrl strengthens the step in its own direction: 1.1 becomes 1.32 and 0.9 becomes 0.75.
  if (ControlKeyPressed()) f = f > 1.0 ? f * 1.2 : f / 1.2;
  const double px = m_mouseX;
  const double py = m_mouseY;
  double z = z0 * f;
  if (z < 0.05 || z > 100.0) return;
  // Snap to the nearest whole or reciprocal whole zoom when it lies within half a step.
  const double n = z >= 1.0 ? std::ceil(z - 0.5) : 1.0 / std::ceil(1.0 / z - 0.5);
  // The square root makes half a step in ratio terms, and min and max order the bounds for zooming
  // out, where r is below 1. From zoom 0.9 with f = 1.2, z is 1.08, the bounds are about 0.986 and
  // 1.183, and the zoom snaps to 1.
  const double r = std::sqrt(f);
  const double lo = std::min(z * r, z / r);
  const double hi = std::max(z * r, z / r);
  if (n >= lo && n <= hi) z = n;
  m_zoom = z;
  const double delta = z - z0;
  const double a = m_aspectScale;
  // The offset shift cancels the movement of the image point under the mouse. With mouse x 110,
  // offset 10 and a zoom from 1 to 2, dx is 100 and the offset becomes -90, so that point is again
  // at -90 + 200 = 110. Offsets are whole pixels, so rounding can leave it up to half a pixel off.
  const double dx = (px - m_imageOffsetX) / (z0 * a) * delta * a;
  const double dy = (py - m_imageOffsetY) / z0 * delta;
  m_imageOffsetX -= round_away(dx);
  m_imageOffsetY -= round_away(dy);
  m_dirty = true;
}

void ViewerBase::ShownFrameSize(const FeatureImage& frame, const ImageCache& cache, bool held,
                                unsigned& width, unsigned& height) {
  width = held ? frame.GetCamera().Width() : cache.GetWidth();
  height = held ? frame.GetCamera().Height() : cache.GetHeight();
}

void ViewerBase::SetImageAspectRatio(double aspect) {
  if (aspect <= 0.0) {
    logging::Message(logging::Warning, "ViewerBase::SetImageAspectRatio: aspect <= 0");
    return;
  }
  if (m_frame.IsNull()) {
    logging::Message(logging::Warning, "ViewerBase::SetImageAspectRatio: no image set");
    return;
  }
  MetaCTracker* tracker = m_controller->GetCTracker();
  unsigned w = 0, h = 0;
  if (tracker == nullptr) {
    w = m_frame->GetCamera().Width();
    h = m_frame->GetCamera().Height();
  } else {
    const CameraTrackingManager::TrackingReadGuard guard(*tracker);
    ShownFrameSize(*m_frame, tracker->GetImageCache(), guard.Held(), w, h);
  }
  if (w == 0 || h == 0) {
    logging::Message(logging::Warning, "ViewerBase::SetImageAspectRatio: zero image size (%d x %d)",
                     static_cast<int>(w), static_cast<int>(h));
    return;
  }
  // Multiplying the double by h first avoids an integer division of h by w. An aspect of 16:9 for
  // a 1440 x 1080 image gives 1.333, so its pixels are drawn a third wider than high.
  m_aspectScale = aspect * h / w;
  // The camera object's picture takes the new aspect.
  if (Scene* scene = m_controller->GetScene()) {
    scene->SetCameraObjectParams(m_frame.GetPtr(),
                                 tracker != nullptr ? &tracker->GetImageCache() : nullptr, true);
  }
  logging::Message(logging::Debug, "ViewerBase::SetImageAspectRatio: zoom x scale %g",
                   m_aspectScale);
}

const ViewOptions::Parameter& ViewerBase::GetViewOptionsParameter() const {
  static const ViewOptions::Parameter defaults;
  return m_viewOptions.empty() ? defaults : m_viewOptions.top();
}

void ViewerBase::SetViewOptionsParameter(const ViewOptions::Parameter& p) {
  // With an empty stack the new options are dropped without a warning.
  if (m_viewOptions.empty()) return;
  m_viewOptions.top() = p;
  m_dirty = true;
  Repaint();
}

void ViewerBase::SetViewOptionDrawFlags(BitMask flags) {
  // Leaves m_dirty alone too, unlike SetViewOptionsParameter.
  if (!m_viewOptions.empty()) m_viewOptions.top().m_drawFlags = flags;
}

void ViewerBase::SetEditMode(EditMode mode) {
  if (mode < eEditNone || mode > eEdit6) {
    logging::Message(logging::Warning, "ViewerBase::SetEditMode: unkown edit mode %d",
                     static_cast<int>(mode));
    return;
  }
  if (mode == eEditNone || mode == eEditDistortion || mode == eEditPolygon) {
    // The signal goes out on a real change of tool, so listeners are not told again about the
    // rectangle. This happens before the preference check below: a refused polygon mode keeps the
    // old edit mode but has already switched the tool.
    if (m_selectionTool != eToolRectangle) {
      m_selectionTool = eToolRectangle;
      m_selectionToolSignal.Emit(m_selectionTool);
    }
    if (mode == eEditPolygon && !Preferences::GetEnable(2)) return;
  }
  m_editMode = mode;
}

void ViewerBase::SetSceneManipMode(SceneManipMode mode) {
  m_sceneManipMode = mode;
  if (mode == eManipCameraAttached) Repaint();
}

void ViewerBase::Set3DHandleMask(bool move, bool rotate, bool scale) {
  m_handleMove = move;
  m_handleRotate = rotate;
  m_handleScale = scale;
  Scene* scene = m_controller->GetScene();
  // SetHandlePresence takes rotate, scale, move, an order different from this method's own
  // parameters. As all three are bools, a mix-up would compile unnoticed.
  if (scene != nullptr && scene->GetHandle() != nullptr)
    scene->GetHandle()->SetHandlePresence(rotate, scale, move);
}

namespace {

// A plane whose normal (object z) points away from the camera is turned half about its own x axis,
// so its front faces the camera; its position and size stay.
void force_face_tCamera(const PerspectiveCamera& camera, KVRObject* object) {
  vm::Matrix3 R;
  R.ExtractRot(object->GetWorldTransform(false));
  const vm::Vector3 normal(R(0, 2), R(1, 2), R(2, 2));
  // The world rotation decides whether to turn, since the camera's axis is in world coordinates. A
  // normal and an axis A that are both (0, 0, 1) give 1, so the plane is turned; a product of 0 or
  // less leaves it.
  if (normal * camera.A() <= 0.0) return;
  vm::Matrix3 local;
  local.ExtractRot(object->GetTransPosMat());
  // The turn is made in the local matrix, the one SetTransform replaces. Two columns are negated
  // together because negating a single one would mirror the object instead of rotating it.
  for (unsigned i = 0; i < 3; ++i) {
    local(i, 1) = -local(i, 1);
    local(i, 2) = -local(i, 2);
  }
  object->SetTransform(local);
}

}  // namespace

void ViewerBase::AddSceneObject(Scene::ObjectType type) {
  // Read again for each object, so a changed palette or colour preference takes effect without a
  // new viewer.
  m_objectColor = object_colour();
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::AddSceneObject: scene not set");
    return;
  }
  std::vector<const FeaturePoint3D*> markers;
  m_controller->GetSelection().GetMarkerList(markers);
  logging::Message(logging::Debug,
                   "ViewerBase::AddSceneObject: color 0x%x, type %d, no. 3D points %d",
                   m_objectColor, static_cast<int>(type), static_cast<int>(markers.size()));
  KVRObject* object = scene->AddSceneObject(type, markers, m_objectColor);
  // A refused object leaves the selection, the undo history and the save state as they were.
  if (object == nullptr) return;
  if (type == Scene::ePlane && !m_frame.IsNull()) force_face_tCamera(m_frame->GetCamera(), object);
  // The markers were needed to build the object, so the selection can be dropped only now. The
  // plane has also been turned before the undo command is created from it.
  m_controller->GetSelection().Deselect(false);
  UndoMgr::PushCommand(new SceneObjectCreateDeleteCmd(object));
  m_controller->SetNeedSave(true);
  m_controller->NotifyObjectPoolChange();
  m_controller->RepaintAllViewer();
}

void ViewerBase::InitObserverViews() {
  m_observerViews.clear();
  ObserverView free_view(eViewFree);
  free_view.UpdateProjection(m_input);
  ObserverView fixed1(eViewFixed1);
  fixed1.UpdateProjection(m_input);
  ObserverView fixed3(eViewFixed3);
  // The quarter turn is added on top of the start tilt. Changing the rotation alone does not move
  // the eye, so UpdateProjection has to follow.
  fixed3.GetRotationRef() =
      fixed3.GetRotationRef() * rotation(vm::Vector3(1.0, 0.0, 0.0), -M_PI / 2.0);
  fixed3.UpdateProjection(m_input);
  ObserverView fixed2(eViewFixed2);
  fixed2.GetRotationRef() =
      fixed2.GetRotationRef() * rotation(vm::Vector3(0.0, 1.0, 0.0), -M_PI / 2.0);
  fixed2.UpdateProjection(m_input);
  // The list order must match the type values, not the order of construction above, because
  // GetObserverView picks by index.
  m_observerViews = {free_view, fixed1, fixed2, fixed3};
  m_sceneManipMode = eManipObserver;
}

void ViewerBase::ApplyObserverTransform(const vm::Matrix4& m) {
  // Covers the observers that are not currently shown as well, so switching to one later still
  // gives a view that matches the moved data.
  for (ObserverView& view : m_observerViews) view.ApplyTransform(m);
}

}  // namespace uic
