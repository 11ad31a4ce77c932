/*
 * Turns repaint requests into clipped drawing of the image or scene view in a software buffer.
 * Repaint and RepaintArea do nothing while the viewer is hidden and otherwise pass a region to
 * Update, which settles the image offsets first, then hands buffer, clip and transform to the
 * drawing contexts, and draws last. The offsets are shared state: both a resize and the view lock
 * change them.
 */
#include "viewer/Viewer.h"

#include <optional>

#include "core/FixedVector.h"
#include "core/Logging.h"
#include "core/Preferences.h"
#include "core/RectangleArea.h"
#include "model/Scene.h"
#include "viewer/Controller.h"

namespace uic {

Viewer::Viewer() {
  SetDrawBufferSize(640, 480);
  m_draw2D.SetTransformOPC(1.0, 1.0, 0.0, 0.0);
}

Viewer::~Viewer() = default;

void Viewer::SetDrawBufferSize(unsigned int width, unsigned int height) {
  const unsigned w0 = m_drawBuffer.GetNx();
  const unsigned h0 = m_drawBuffer.GetNy();
  // The larger size comes first because an unsigned difference would wrap. Half of it moves the
  // offset, so the image point at the centre stays there: 640 to 800 wide adds 80.
  const int dx = static_cast<int>((width > w0 ? width - w0 : w0 - width) / 2);
  const int dy = static_cast<int>((height > h0 ? height - h0 : h0 - height) / 2);
  m_imageOffsetX += width > w0 ? dx : -dx;
  m_imageOffsetY += height > h0 ? dy : -dy;
  m_drawBuffer.Resize(width, height);
  m_draw2D.SetSWBuffer(m_drawBuffer.GetMap(0));
}

void Viewer::Repaint() {
  if (IsVisible()) Update(0, 0, GetWidth(), GetHeight());
}

void Viewer::RepaintArea(const UpdateRect& rect, long margin) {
  if (!IsVisible()) return;
  const int m = static_cast<int>(margin) + rect.GetRadius();
  const int x0 = rect.GetX0(-m);
  const int y0 = rect.GetY0(-m);
  const int x1 = rect.GetX1(m);
  const int y1 = rect.GetY1(m);
  // The size is taken from the clamped edges, so a box cut at 0 shrinks instead of shifting.
  Update(x0, y0, x1 - x0, y1 - y0);
}

void Viewer::Update(long x, long y, long width, long height) {
  if (m_viewOptions.empty()) return;
  const ViewOptions::Parameter& options = m_viewOptions.top();
  const unsigned mode = options.m_viewingMode;
  Preferences::Parameter& prefs = *Preferences::GetGlobalParams();
  m_draw2D.SetFilterOrder(prefs.m_filter_order);

  // Keeps the anchor at the buffer centre while the frames change. Its place comes from the
  // frame's camera and tracks: while a long write holds them the view stays where it is.
  if (mode == ViewOptions::eImageView && GetStateFlags(eStateLockView) && !m_frame.IsNull()) {
    // Without a tracker the guard stays empty and the anchor is read directly; otherwise the guard
    // lives until the offsets are set.
    std::optional<CameraTrackingManager::TrackingReadGuard> guard;
    if (MetaCTracker* tracker = m_controller->GetCTracker()) guard.emplace(*tracker);
    double ax = 0.0, ay = 0.0;
    if ((!guard || guard->Held()) && m_lockAnchor.GetLockImageCoord(&ax, &ay, *m_frame)) {
      // With width 640, scale 2 and ax 99.5 the offset is 320 - 200 = 120, which puts the anchor
      // at 320.
      m_imageOffsetX =
          static_cast<int>(0.5 * GetWidth() - (ax + 0.5) * m_zoom * m_aspectScale + 0.5);
      m_imageOffsetY = static_cast<int>(0.5 * GetHeight() - (ay + 0.5) * m_zoom + 0.5);
    }
  }

  // A negative size (a margin larger than the box) is an empty region, not a huge one.
  const RectangleArea clip(static_cast<int>(x), static_cast<int>(y),
                           width > 0 ? static_cast<unsigned>(width) : 0u,
                           height > 0 ? static_cast<unsigned>(height) : 0u);
  const ArrayMap<unsigned int>& buffer = m_drawBuffer.GetMap(0);
  m_draw2D.SetSWBuffer(buffer, clip);
  // Must follow the lock step, which may have just changed the offsets.
  m_draw2D.SetTransformOPC(m_zoom * m_aspectScale, m_zoom, m_imageOffsetX, m_imageOffsetY);
  m_renderContext.SetSWBuffer(buffer, clip);
  if (mode == ViewOptions::eSceneView)
    m_renderContext.Set2DOffset(
        vm::Vector2(static_cast<double>(GetWidth() / 2), static_cast<double>(GetHeight() / 2)));

  if (prefs.m_colors_changed) {
    Scene* scene = m_controller->GetScene();
    if (scene != nullptr) {
      scene->SetGlobalObjectDefaultDefaults();
      // Cleared only once a scene took the colours; without one the flag stays set and the next
      // update tries again.
      prefs.m_colors_changed = false;
    } else {
      logging::Message(logging::Warning, "Viewer::Update: scene not set");
    }
  }

  switch (mode) {
    case ViewOptions::eImageView:
      DrawImageView();
      break;
    case ViewOptions::eSceneView:
      DrawSceneView();
      break;
    default:
      logging::Message(logging::Warning, "Viewer::Update: bad viewing mode %d",
                       static_cast<int>(mode));
      break;
  }
}

}  // namespace uic
