#pragma once

#include <vector>

#include "sdk/BaseBitmap.h"
#include "sdk/BaseContainer.h"
#include "sdk/GeUserArea.h"

// A strip of 32 x 32 bitmap icons in a host user area. Clicks and the pointer's rest over an icon
// become host special events under the plug-in's id, which the dialog handles later; the strips
// never call the dialog. GUI thread only.
class IconbarBase : public GeUserArea {
 public:
  // One icon: its on and off images from the plug-in's "res" folder.
  struct BmpIcon {
    // Loads both images; a failed allocation leaves that bitmap null, a failed load leaves it
    // empty, each logged. The icon starts off.
    BmpIcon(const char* on_name, const char* off_name);
    ~BmpIcon();
    BmpIcon(const BmpIcon&) = delete;
    BmpIcon& operator=(const BmpIcon&) = delete;

    BaseBitmap* m_onBitmap = nullptr;   // owned; null when its allocation failed
    BaseBitmap* m_offBitmap = nullptr;  // owned; null when its allocation failed
    int m_enabled = 0;                  // 1 on, 0 off
  };

  IconbarBase() = default;
  // Deletes every icon.
  ~IconbarBase() override;

  // Host input messages go to ProcessMouseEvents (true); any other message: false.
  bool InputEvent(const BaseContainer& msg) override;
  // Handles a click; always 0.
  virtual int ProcessMouseEvents(const BaseContainer& msg) = 0;
  // The click on an icon (an index outside the strip is allowed).
  virtual void ToggleIcon(int index) = 0;

 protected:
  // The icon cell of a local coordinate: coordinate / 32, rounded toward zero.
  static int CellOf(long coordinate);
  // A position value of an input container, read as a real and truncated.
  static long TruncatedPosition(const BaseContainer& msg, long key);
  // The pointer's position in the strip's coordinates; false when the host gives no state.
  bool PointerPosition(long* x, long* y);
  // A left click's position in the strip's coordinates; false for any other input.
  bool ClickPosition(const BaseContainer& msg, long* x, long* y);
  // The state of icon i; 0 outside the strip.
  int State(int i) const;
  // Sets icon i's state; nothing outside the strip.
  void SetState(int i, int on);
  int IconCount() const { return static_cast<int>(m_icons.size()); }
  // Appends icon_<word>_on.tif / _off.tif; an icon that cannot be allocated is left out.
  void AppendIcon(const char* word);
  // Draws icon i's current image into the 32 x 32 cell at (x, y); nothing without a bitmap.
  void DrawIcon(int i, int x, int y);

  std::vector<BmpIcon*> m_icons;  // owned, strip order
};
