#pragma once

#include "plugin/IconbarBase.h"

// The workflow icons of the side strip, left to right.
enum ToolbarIcon : int {
  eToolLoad = 0,
  eToolPolygon = 1,
  eToolDistortion = 2,
  eToolTracking = 3,
  eToolSceneManip = 4,
  eToolLocator = 5,
  eToolImport = 6,
};

// The horizontal strip of workflow tabs, exactly one active. A click posts event 7 with value 0
// (also a click beside the icons, which changes nothing), the pointer resting on another icon
// posts event 8 with its help string id.
class Toolbar : public IconbarBase {
 public:
  // Loads the seven icons; load active, the 100 ms timer running.
  Toolbar();
  ~Toolbar() override = default;

  void Sized(int width, int height) override;
  void DrawMsg(int x1, int y1, int x2, int y2, const BaseContainer& msg) override;
  // Context help: the icon under the pointer, when it changed.
  void Timer(const BaseContainer& msg) override;
  // A left click: the icon at x / 32 is toggled. Always 0.
  int ProcessMouseEvents(const BaseContainer& msg) override;
  // Makes icon i the active one and posts event 7; an index outside the strip changes nothing
  // but still posts it.
  void ToggleIcon(int index) override;

  // Makes the icon the only active one, without an event; an index outside the strip changes
  // nothing (a warning).
  void EnableIcon(ToolbarIcon icon);
  // The first active icon, -1 when none is.
  int GetIndex() const;

 protected:
  // Builds the first `icon_count` icons only: a strip that lacks icons.
  explicit Toolbar(int icon_count);

 private:
  int m_width = 0;  // pixels
  int m_height = 0;
  int m_hovered = -1;  // the icon of the last help event; -1 none
};
