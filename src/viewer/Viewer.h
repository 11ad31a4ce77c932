#pragma once

#include "core/Array.h"
#include "core/ArrayMap.h"
#include "viewer/ViewerBase.h"

namespace uic {

// The software-rendering viewer: owns a 32-bit draw buffer ((A << 24) | (R << 16) | (G << 8) | B,
// opaque pixels with alpha 0) and draws the image view or the scene view into it. The host's
// display area derives from it and supplies GLMakeCurrent. GUI thread only.
class Viewer : public ViewerBase {
 public:
  // A 640 x 480 buffer and the identity drawing transform.
  Viewer();
  ~Viewer() override;

  // Resizes the buffer (contents lost when the size changes), moving the image offsets by half the
  // size change so the picture stays centred.
  void SetDrawBufferSize(unsigned int width, unsigned int height);
  // View of the whole buffer; valid until the next SetDrawBufferSize.
  ArrayMap<unsigned int> GetDrawBuffer() const { return m_drawBuffer.GetMap(0); }

  long GetWidth() const override { return m_drawBuffer.GetNx(); }
  long GetHeight() const override { return m_drawBuffer.GetNy(); }
  bool HasGUI() const override { return false; }
  // Redraws the whole buffer when visible.
  void Repaint() override;
  // Redraws the rectangle's box grown by margin + its radius on every side, when visible.
  void RepaintArea(const UpdateRect& rect, long margin) override;
  virtual void RepaintAllViewer() { Repaint(); }
  void MultiplyZoom(double factor) { ViewerBase::MultiplyZoom(factor); }

  // Draws the view of the current options into the buffer region (x, y, width, height); pixels
  // outside it are left as they are.
  void Update(long x, long y, long width, long height);

 private:
  Array<unsigned int, 1u> m_drawBuffer;
};

}  // namespace uic
