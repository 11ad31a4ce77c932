// The scene view of uic::ViewerBase.

#include <cstdio>

#include "core/Logging.h"
#include "core/Preferences.h"
#include "model/Scene.h"
#include "pipeline/FeatureMap.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"
#include "viewer/MovedGroundGridCmd.h"
#include "viewer/MovedSceneCmd.h"
#include "viewer/PoseSnapshot.h"
#include "viewer/UndoMgr.h"
#include "viewer/ViewerBase.h"

namespace uic {

namespace {

// Redraws the scene view and, on the way, applies the user's pending manipulation of the scene or
// observer. Tracking data is refreshed first under a read guard, then the background is cleared,
// the current manipulation mode updates the observer, and the scene is rendered with the
// observer's projection. The caption, axis legend and selection shapes are drawn last, over the
// rendering. A locked frame skips manipulation and rendering but still gets the caption, while a
// missing frame ends the redraw after the background.
unsigned int role_colour(int role) {
  const Preferences::Parameter& prefs = *Preferences::GetGlobalParams();
  return prefs.m_palette[prefs.m_color_index[role]];
}

}  // namespace

void ViewerBase::DrawSceneView() {
  const bool locked = m_frame.IsNull() || m_frame->GetBitMaskValue(FeatureImage::eLocked);
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::DrawSceneView: scene not set");
    return;
  }
  MetaCTracker* manager = m_controller->GetCTracker();
  if (manager == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::DrawSceneView: tracking manager not set!");
    return;
  }
  // Which points the frame observes, and the frame's camera, are tracking data the running pass
  // changes: read under the tracking lock, or left for a later redraw while a long write holds it
  // (its trial reconstructions set other cameras on frames for a while).
  const CameraTrackingManager::TrackingReadGuard guard(*manager);
  if (guard.Held()) scene->RefreshCameraObject();
  if (m_viewOptions.empty()) return;
  const ViewOptions::Parameter& options = m_viewOptions.top();
  const BitMask flags = options.m_drawFlags;

  // m_pointsStale is cleared only once the points have been handed over. If the guard is not held
  // or there is no feature map, it stays set and a later redraw tries again.
  if (guard.Held() && m_pointsStale && options.m_viewingMode == ViewOptions::eSceneView &&
      flags.GetBitMaskValue(0x4C) && !m_frame.IsNull()) {
    const SharedPtr<FeatureMap> map = manager->GetFeatureMap();
    if (!map.IsNull()) {
      const ListFP3D& points = map->GetFPoint3DList();
      // The point list has its own lock, held just while the scene takes the points over.
      points.m_lock.ReadLock();
      scene->SetFPoints3D(points);
      points.m_lock.ReadUnlock();
      scene->UpdateMovingObjectTransform(m_frame->GetIndex(), *manager);
      m_pointsStale = false;
    }
  }

  m_draw2D.Clear(role_colour(21));

  if (!locked) {
    ObserverView& observer = m_observerViews[m_currentObserverView];
    switch (m_sceneManipMode) {
      case eManipGroundGrid:
        if (m_commitSceneMove) {
          PoseSnapshot before;
          // The poses must be recorded before the sync, which applies the grid move; the undo
          // command needs both the earlier poses and the resulting matrix M.
          before.Record(*manager, *scene);
          const vm::Matrix4 M = scene->SyncMovedGroundGrid(manager);
          UndoMgr::PushCommand(new MovedGroundGridCmd(this, manager, scene, M, before));
          ApplyObserverTransform(M);
          // Clearing the flag makes one request commit once instead of on every redraw.
          m_commitSceneMove = false;
          scene->UpdateObjectFlags(1, flags);
        }
        observer.UpdateTransform(m_input, scene, true);
        m_input.ResetDeltas();
        observer.UpdateProjection(m_input);
        break;
      case eManipScene:
        if (m_commitSceneMove) {
          // The command records the accumulated move before the sync resets it, and the poses
          // from before the move began.
          UndoMgr::PushCommand(new MovedSceneCmd(manager, scene, m_sceneMoveStart));
          m_sceneMoveStart = PoseSnapshot();
          scene->SyncMovedScene(manager);
          m_commitSceneMove = false;
          scene->UpdateObjectFlags(1, flags);
        }
        // The start poses are taken at the first input of a move, before UpdateTransform below
        // uses it. Later redraws of the same move keep that snapshot until a commit replaces it
        // with a fresh one.
        if (!m_sceneMoveStart.IsRecorded() && !m_input.IsIdle())
          m_sceneMoveStart.Record(*manager, *scene);
        observer.UpdateTransform(m_input, scene, false);
        // The deltas are spent on the transform, so they are reset before the projection update
        // reads the same input.
        m_input.ResetDeltas();
        observer.UpdateProjection(m_input);
        break;
      case eManipCameraAttached:
        // Without the guard the frame's camera may be a temporary one, so the observer keeps its
        // previous view.
        if (!m_frame.IsNull() && guard.Held()) {
          observer.UpdateCameraAttached(m_frame->GetCamera());
          scene->UpdateObjectFlags(1, flags);
        }
        break;
      default:
        observer.UpdateProjection(m_input);
        break;
    }
    m_input.ResetDeltas();
    scene->UpdateObjectFlags(1, flags);
    vm::Matrix4 projection = observer.GetProjection();
    // The scaling is applied to a local copy, so it does not build up in the observer over
    // repeated redraws.
    projection[3] *= 0.01;
    m_renderContext.SetPMat(projection);
    m_renderContext.RenderScene(*scene);
    m_input.ResetDeltas();
  }

  if (m_frame.IsNull()) return;

  const double sx = m_zoom * m_aspectScale;
  // Converts a fixed view position to image coordinates by removing the offset and then the scale,
  // so the text stays put while the image is panned or zoomed. With offset 100 and scale 2, (10.25
  // - 100) / 2 gives -44.875. The aspect factor applies to x only.
  const double x = (10.25 - m_imageOffsetX) / sx;
  char caption[64];
  std::snprintf(caption, sizeof caption, "Image: %04ld", m_frame->GetIndex());
  m_draw2D.PrintText(x, (10.25 - m_imageOffsetY) / m_zoom, caption, role_colour(25));

  if (flags.GetBitMaskValue(0x400000)) {
    const Preferences::Parameter& prefs = *Preferences::GetGlobalParams();
    const char* const legend[3] = {"x -", "y -", "z -"};
    // The first row sits 55.25 view units above the bottom edge and the rows are 15 apart. With
    // height 600, no offset and zoom 2, y0 is 272.375 and each row adds 7.5. The legend colours
    // are palette entries 28 to 30, read directly and not through a role.
    const double y0 = (GetHeight() - m_imageOffsetY - 55.25) / m_zoom;
    for (int i = 0; i < 3; ++i)
      m_draw2D.PrintText(x, y0 + i * 15.0 / m_zoom, legend[i], prefs.m_palette[28 + i]);
  }

  if (GetStateFlags(eStateRectSelect)) DrawSelectionRectangle();
  if (GetStateFlags(eStateCircleSelect))
    m_draw2D.DrawCircle(m_selectionArea.x1, m_selectionArea.y1, m_updateRect.GetRadius(), 1.0,
                        0xFFFFFFFF);
  m_draw2D.ResetDrawInImagePlane();
}

}  // namespace uic
