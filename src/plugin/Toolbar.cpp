/*
 * Draws a row of workflow icons and turns clicks and pointer rests into host special events. A
 * click runs from ProcessMouseEvents through ToggleIcon, which moves the active mark and then
 * posts; the timer polls the pointer and posts help ids. One icon index ties together the states,
 * the word table and the help table.
 */
#include "plugin/Toolbar.h"

#include <algorithm>

#include "core/Logging.h"
#include "plugin/PluginIds.h"
#include "sdk/HostApi.h"

namespace {

constexpr int kIcons = 7;
constexpr int kCell = 32;
constexpr long kHelpMs = 100;

const char* const kWords[kIcons] = {"load",       "polygon", "distortion", "tracking",
                                    "scenemanip", "locator", "import"};
// Indexed like kWords, so the two tables must be reordered together; the ids do not ascend: icon 1
// (polygon) has 10216, icon 2 has 10214.
const long kHelpIds[kIcons] = {10212, 10216, 10214, 10213, 10217, 10215, 10218};

}  // namespace

Toolbar::Toolbar() : Toolbar(kIcons) {}

Toolbar::Toolbar(int icon_count) {
  for (int i = 0; i < std::min(icon_count, kIcons); ++i) AppendIcon(kWords[i]);
  // A short strip leaves here with no active icon and a size of 0 by 0 until Sized is called.
  if (IconCount() != kIcons) {
    logging::Message(logging::Warning, "Toolbar::Toolbar: bad no. of icons %d", IconCount());
    return;
  }
  SetState(eToolLoad, 1);
  SetTimer(kHelpMs);
  m_width = 320;
  m_height = 32;
}

void Toolbar::Sized(int width, int height) {
  m_width = width;
  m_height = height;
  SetTimer(kHelpMs);
}

void Toolbar::DrawMsg(int, int, int, int, const BaseContainer&) {
  DrawSetPen(COLOR_PANEL_GREY);
  DrawRectangle(0, 0, m_width, m_height);
  for (int i = 0; i < IconCount(); ++i) DrawIcon(i, kCell * i, 0);
}

void Toolbar::Timer(const BaseContainer&) {
  long x = 0, y = 0;
  if (!PointerPosition(&x, &y)) return;
  // No lower bound: up to 31 pixels left of the strip is still icon 0.
  if (!(x < m_width && y < m_height)) return;
  const int index = CellOf(x);
  // m_hovered survives the pointer leaving the strip, so coming back to the same icon posts
  // nothing. With x = 70 the cell is 2 and the help id 10214.
  if (index == m_hovered || index < 0 || index >= IconCount()) return;
  m_hovered = index;
  SpecialEventAdd(ID_CAMSOLV, eHelpText, static_cast<unsigned long long>(kHelpIds[index]));
  logging::Message(logging::Debug, "ToolBar::Timer: Fire context help event");
  logging::Message(logging::Debug, "ToolBar::Timer: help string id %ld", kHelpIds[index]);
}

int Toolbar::ProcessMouseEvents(const BaseContainer& msg) {
  long x = 0, y = 0;
  if (!ClickPosition(msg, &x, &y)) return 0;
  const int index = CellOf(x);
  logging::Message(logging::Debug, "Toolbar::ProcessMouseEvents: icon clicked: %d", index);
  ToggleIcon(index);
  return 0;
}

void Toolbar::ToggleIcon(int i) {
  logging::Message(logging::Debug, "Toolbar::ToggleIcon: state before toggle : %d %d", State(0),
                   State(1));
  // A click left of the strip gives a negative cell: no icon, as beyond the last one.
  const bool icon = i >= 0 && i < IconCount();
  // A click on the active tab ends here, without event or redraw.
  if (icon && State(i)) return;
  if (icon) {
    for (int k = 0; k < IconCount(); ++k) SetState(k, 0);
    SetState(i, 1);
  }
  // The value 0 does not name the tab, so the states are set before the event is posted.
  SpecialEventAdd(ID_CAMSOLV, eWorkflowTab, 0);
  Redraw(false);
}

void Toolbar::EnableIcon(ToolbarIcon icon) {
  const int i = icon;
  if (i < 0 || i >= IconCount()) {
    logging::Message(logging::Warning, "Toolbar::EnableIcon: no icon %d", i);
    return;
  }
  for (int k = 0; k < IconCount(); ++k) SetState(k, 0);
  SetState(i, 1);
  Redraw(false);
}

int Toolbar::GetIndex() const {
  for (int i = 0; i < IconCount(); ++i)
    if (State(i)) return i;
  return -1;
}
