#pragma once

#include <memory>

#include "sdk/BaseBitmap.h"
#include "sdk/BaseContainer.h"
#include "sdk/GeData.h"
#include "sdk/SdkExport.h"

namespace host {
struct AreaState;
}

// Host colour id of DrawSetPen: the grey of the host's panels.
constexpr long COLOR_PANEL_GREY = 1000;

// A plug-in-drawn region of a dialog: attached to a `user` gadget of the layout
// (GeDialog::AttachUserArea), it draws into the host's canvas of that gadget and receives the
// input messages (BFM_INPUT) addressed to it. Everything runs on the host's main thread.
class HOST_API GeUserArea {
 public:
  GeUserArea();
  virtual ~GeUserArea();
  GeUserArea(const GeUserArea&) = delete;
  GeUserArea& operator=(const GeUserArea&) = delete;

  // Host callbacks. Attaching calls Init, Sized and then DrawMsg.
  virtual bool Init();
  virtual bool InitValues();
  // The size the area asks for; false: no wish.
  virtual bool GetMinSize(int& width, int& height);
  // The area got a new size (pixels).
  virtual void Sized(int width, int height);
  // Called by the default DrawMsg.
  virtual void Draw(int x1, int y1, int x2, int y2);
  // Draw the region x1..x2, y1..y2 (corners included, area coordinates).
  virtual void DrawMsg(int x1, int y1, int x2, int y2, const BaseContainer& msg);
  // An input message (id BFM_INPUT): true when the area took it.
  virtual bool InputEvent(const BaseContainer& msg);
  // A core message (SpecialEventAdd), for areas attached with USERAREA_COREMESSAGE.
  virtual bool CoreMessage(long id, const BaseContainer& msg);
  // The timer set with SetTimer fired.
  virtual void Timer(const BaseContainer& msg);
  virtual bool Message(const BaseContainer& msg, BaseContainer& result);

  // Asks the host for one DrawMsg of the whole area on its next round (requests before it are
  // one redraw). Nothing while the area is not attached.
  void Redraw(bool threaded = false);
  // The area's size (0 while not attached).
  int GetWidth() const;
  int GetHeight() const;

  // Drawing into the area's canvas; everything is clipped to the area.
  // The pen: red, green, blue in 0..1, or a host colour id (COLOR_PANEL_GREY; others draw black).
  void DrawSetPen(const Vector& colour);
  void DrawSetPen(long colour_id);
  // Fills the rectangle with the pen (corners included, in any order).
  void DrawRectangle(int x1, int y1, int x2, int y2);
  // A one-pixel line, both ends included.
  void DrawLine(int x1, int y1, int x2, int y2);
  // Draws the source rectangle (sx, sy, sw, sh) of the bitmap scaled (nearest neighbour) into the
  // target rectangle (x, y, w, h). A null or empty bitmap or a size not above 0 draws nothing;
  // source pixels outside the bitmap are skipped. The mode (256) is the host's opaque copy.
  void DrawBitmap(const BaseBitmap* bitmap, int x, int y, int w, int h, int sx, int sy, int sw,
                  int sh, long mode);

  // The pointer's state now: `state` gets the device, channel, value (1 while that button is
  // held), qualifiers and the global position (BFM_INPUT_X, BFM_INPUT_Y). False for a device
  // other than the mouse or the keyboard.
  bool GetInputState(long device, long channel, BaseContainer& state);
  // Global (window) coordinates to the area's and the area's to the screen's; false when the area
  // is not attached, or the host cannot convert.
  bool Global2Local(long* x, long* y) const;
  bool Local2Screen(long* x, long* y) const;

  // Calls Timer every `ms` milliseconds of the host clock while the area is attached to an open
  // window; 0 stops.
  void SetTimer(long ms);

  // The host's side of the area (see host/sdk/HostControl.h).
  host::AreaState& GetHostState() const { return *m_state; }

 private:
  std::unique_ptr<host::AreaState> m_state;
};
