#pragma once

#include "core/SignalSlot.h"
#include "sdk/BaseBitmap.h"
#include "sdk/BaseContainer.h"
#include "sdk/GeUserArea.h"
#include "sdk/String.h"
#include "viewer/Viewer.h"

class MainDialog;

// The dialog's image and scene display (gadget 10004): the host's user area and the viewer in one.
// The viewer renders into its buffer; the changed part is copied into a host bitmap that the host
// then draws. Shows the logo until a sequence is loaded. Host thread only.
class DisplayArea : public GeUserArea, public uic::Viewer {
 public:
  explicit DisplayArea(MainDialog* dialog);
  ~DisplayArea() override;
  DisplayArea(const DisplayArea&) = delete;
  DisplayArea& operator=(const DisplayArea&) = delete;

  // Host callbacks.
  void Sized(int width, int height) override;
  void DrawMsg(int x1, int y1, int x2, int y2, const BaseContainer& msg) override;
  bool InputEvent(const BaseContainer& msg) override;

  // Viewer operations.
  void ChangeCursor(CursorType type) override;
  void ResetCursor() override;
  long GLMakeCurrent() override { return -1; }  // software rendering only
  void Repaint() override;
  void RepaintArea(const uic::UpdateRect& rect, long margin) override;
  long GetWidth() const override { return uic::Viewer::GetWidth(); }
  long GetHeight() const override { return uic::Viewer::GetHeight(); }

  // Loads the logo from the plug-in's "res" folder; a failure is logged and leaves a grey area.
  void SetLogoBitmap(const String& name);
  void EnableDrawLogo(bool on) { m_draw_logo = on; }
  bool IsDrawingLogo() const { return m_draw_logo; }
  // The magnifier while dragging (non-zero: on).
  int GetZoomEnabled() const { return m_zoom_enabled; }
  void SetZoomEnabled(int on) { m_zoom_enabled = on; }

  // Copies the buffer (or its columns x0..x1-1, rows y0..y1-1) into the bitmap, dropping alpha,
  // and asks the host to redraw.
  void UpdateDrawBitmap();
  void UpdateDrawBitmap(unsigned x0, unsigned x1, unsigned y0, unsigned y1);
  const BaseBitmap* GetDrawBitmap() const { return m_draw_bitmap; }

  // 1 when a drag moved the mouse or the pop-up or wheel was handled, else 0.
  int ProcessMouseEvents(const BaseContainer& msg);
  // The viewer's own keys; always 0, so the dialog's key table applies as well.
  int ProcessKeyEvents(const BaseContainer& msg);

  // Pop-up entry "align ground grid"; the dialog connects its handler.
  Signal0 m_align_signal;

 private:
  // The right-button menu; the chosen entry's action. Always 1.
  int RunPopupMenu();

 protected:
  // The magnifier's draw call: false when nothing of it is left to draw (a pointer dragged past
  // the far edges of an area, which the drag loop does not stop).
  bool DrawMagnifier(int width, int height);

  BaseBitmap* m_draw_bitmap = nullptr;  // owned
  BaseBitmap* m_logo_bitmap = nullptr;  // owned
  bool m_draw_logo = true;
  int m_zoom_enabled = 0;
  int m_last_x = -1, m_last_y = -1;  // last drag position, area coordinates
  int m_dragging = 0;                // 1 once a drag moved, until the release
  MainDialog* m_dialog;              // not owned
};
