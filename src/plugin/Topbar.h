#pragma once

#include "plugin/IconbarBase.h"

// The viewer-tool icons of the top strip, top to bottom, in four groups: rectangle and free
// (exactly one), translate, rotate and scale (at most one), fixview (toggles), 2d and 3d (exactly
// one).
enum TopbarIcon : int {
  eTopRectangle = 0,
  eTopFree = 1,
  eTopTranslate = 2,
  eTopRotate = 3,
  eTopScale = 4,
  eTopFixView = 5,
  eTop2D = 6,
  eTop3D = 7,
};

// The vertical strip of viewer tools over its background image. A click posts event 3 to 6 (by
// group) with value 0, the pointer resting on another icon posts event 8 with its help string id.
class Topbar : public IconbarBase {
 public:
  // Loads the background and the eight icons; rectangle and 2d on, the 100 ms timer running.
  Topbar();
  ~Topbar() override;

  void Sized(int width, int height) override;
  void DrawMsg(int x1, int y1, int x2, int y2, const BaseContainer& msg) override;
  // Context help: the icon under the pointer, when it changed.
  void Timer(const BaseContainer& msg) override;
  // A left click: the icon at y / 32 is toggled. Always 0.
  int ProcessMouseEvents(const BaseContainer& msg) override;
  // The click on icon i with the group rules and its event; an index outside the strip does
  // nothing.
  void ToggleIcon(int index) override;

  // As a click on the icon.
  void PressIcon(TopbarIcon icon);
  // Switches the icon on by the group rules (fixview toggles), without an event.
  void EnableIcon(TopbarIcon icon);
  // The icon's state; 0 outside the strip.
  int GetEnabled(TopbarIcon icon) const { return State(icon); }

 protected:
  // Builds the first `icon_count` icons only: a strip that lacks icons.
  explicit Topbar(int icon_count);

 private:
  // Black frame around the icons first..last.
  void VisualizeGroup(int first, int last);

  BaseBitmap* m_background = nullptr;  // owned
  int m_width = 0;                     // pixels
  int m_height = 0;
  int m_hovered = -1;  // the icon of the last help event; -1 none
};
