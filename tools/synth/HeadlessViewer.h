#pragma once

#include <cstdint>

#include "viewer/Viewer.h"

// The viewer without a window, for tests and tools: draws into its buffer only. Exposes the view
// state the display area and the mouse handling would otherwise set.
class HeadlessViewer : public uic::Viewer {
 public:
  HeadlessViewer() = default;
  HeadlessViewer(unsigned width, unsigned height) { SetDrawBufferSize(width, height); }

  // No graphics context to bind.
  long GLMakeCurrent() override { return 0; }

  // Zoom (window pixels per image pixel), horizontal aspect factor and image offsets.
  void SetView(double zoom, double aspect, int offset_x, int offset_y) {
    m_zoom = zoom;
    m_aspectScale = aspect;
    m_imageOffsetX = offset_x;
    m_imageOffsetY = offset_y;
  }
  // Last mouse position in buffer pixels.
  void SetMouse(int x, int y) {
    m_mouseX = static_cast<std::int16_t>(x);
    m_mouseY = static_cast<std::int16_t>(y);
  }
  void SetCommitSceneMove(bool on) { m_commitSceneMove = on; }
  void SetPointsStale(bool on) { m_pointsStale = on; }
  int GetOverlayOriginX() const { return m_overlayOriginX; }
  int GetOverlayOriginY() const { return m_overlayOriginY; }
  XInput& GetInput() { return m_input; }
  RectangleVB& GetSelectionArea() { return m_selectionArea; }
  uic::UpdateRect& GetUpdateRect() { return m_updateRect; }
};
