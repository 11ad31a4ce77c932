/*
 * Draws a column of viewer-tool icons over a bitmap and turns clicks and pointer rests into host
 * special events. ProcessMouseEvents and PressIcon both end in ToggleIcon, which applies the rules
 * of the icon's group, posts that group's event and redraws. EnableIcon changes the same states
 * for callers that want no event. The timer works apart from the states: it compares the pointer's
 * cell with the last one reported and posts a help id when it differs.
 */
#include "plugin/Topbar.h"

#include <algorithm>

#include "core/Logging.h"
#include "plugin/PluginIds.h"
#include "sdk/Filename.h"
#include "sdk/HostApi.h"

namespace {

constexpr int kIcons = 8;
constexpr int kCell = 32;
constexpr long kHelpMs = 100;
constexpr long kDrawOpaque = 256;

const char* const kWords[kIcons] = {"rectangle", "free",    "translate", "rotate",
                                    "scale",     "fixview", "2d",        "3d"};
// Indexed like kWords and TopbarIcon: icon i has id 10204 + i, so a new icon needs its entry at
// the same position in all three.
const long kHelpIds[kIcons] = {10204, 10205, 10206, 10207, 10208, 10209, 10210, 10211};

}  // namespace

Topbar::Topbar() : Topbar(kIcons) {}

Topbar::Topbar(int icon_count) {
  m_background = BaseBitmap::Alloc();
  if (m_background) {
    Filename file = GeGetPluginPath();
    file += Filename("res");
    file += Filename("vellomar_menuback.png");
    m_background->Init(file, -1, nullptr);  // without it the strip shows its grey ground
  }
  for (int i = 0; i < std::min(icon_count, kIcons); ++i) AppendIcon(kWords[i]);
  // A strip short of icons keeps its background but gets no initial states; its size stays 0 by 0
  // and its timer unset until Sized is called.
  if (IconCount() != kIcons) {
    logging::Message(logging::Warning, "Topbar::Topbar: bad no. of icons %d", IconCount());
    return;
  }
  // The two groups that need exactly one active icon start with one each, because ToggleIcon moves
  // the mark within them but cannot clear it.
  SetState(eTopRectangle, 1);
  SetState(eTop2D, 1);
  m_width = 320;
  m_height = 32;
  SetTimer(kHelpMs);
}

Topbar::~Topbar() { BaseBitmap::Free(m_background); }

void Topbar::Sized(int width, int height) {
  m_width = width;
  m_height = height;
  SetTimer(kHelpMs);
}

void Topbar::VisualizeGroup(int first, int last) {
  // The frame includes the last pixel row of the last cell: icons 2 to 4 give top 64 and bottom 4
  // * 32 + 31 = 159.
  const int top = kCell * first, bottom = kCell * last + kCell - 1;
  DrawSetPen(Vector{0.0, 0.0, 0.0});
  DrawLine(0, top, 0, bottom);
  DrawLine(kCell - 1, top, kCell - 1, bottom);
  DrawLine(0, top, kCell - 1, top);
  DrawLine(0, bottom, kCell - 1, bottom);
}

void Topbar::DrawMsg(int, int, int, int, const BaseContainer&) {
  DrawSetPen(COLOR_PANEL_GREY);
  DrawRectangle(0, 0, m_width, m_height);
  if (m_background) {
    const int w = static_cast<int>(m_background->GetBw());
    const int h = static_cast<int>(m_background->GetBh());
    // The image is aligned with the bottom edge: in a strip 400 pixels high, an image of height
    // 150 starts at y = 250. It goes over the grey fill and under the icons, so this order must
    // stay.
    DrawBitmap(m_background, 0, m_height - h, w, h, 0, 0, w, h, kDrawOpaque);
  }
  for (int i = 0; i < IconCount(); ++i) DrawIcon(i, 0, kCell * i);
  // The ranges repeat the groups of TopbarIcon and must change with them. Drawn after the icons,
  // the frames stay visible on top.
  VisualizeGroup(0, 1);
  VisualizeGroup(2, 4);
  VisualizeGroup(5, 5);
  VisualizeGroup(6, 7);
}

void Topbar::Timer(const BaseContainer&) {
  long x = 0, y = 0;
  if (!PointerPosition(&x, &y)) return;
  // No lower bound: up to 31 pixels above the strip is still icon 0.
  if (!(x < m_width && y < m_height)) return;
  const int index = CellOf(y);
  // The pointer resting on one icon posts a single event, however often the timer fires. At y =
  // 100 the cell is 3 (rotate) and the help id 10207.
  if (index == m_hovered || index < 0 || index >= IconCount()) return;
  m_hovered = index;
  SpecialEventAdd(ID_CAMSOLV, eHelpText, static_cast<unsigned long long>(kHelpIds[index]));
}

int Topbar::ProcessMouseEvents(const BaseContainer& msg) {
  long x = 0, y = 0;
  if (!ClickPosition(msg, &x, &y)) return 0;
  const int index = CellOf(y);
  logging::Message(logging::Debug, "Topbar::ProcessMouseEvents: icon clicked: %d", index);
  ToggleIcon(index);
  return 0;
}

void Topbar::ToggleIcon(int i) {
  logging::Message(logging::Debug, "Topbar::ToggleIcon: state before toggle : %d %d", State(0),
                   State(1));
  // A click above the strip gives a negative cell: no icon, as below the last one.
  if (i < 0 || i >= IconCount()) return;
  // In the exactly-one groups a click on the active icon must not switch it off, so it ends
  // without event or redraw. The other icons go on, as a second click does switch them off.
  if ((i == eTopRectangle || i == eTopFree || i == eTop2D || i == eTop3D) && State(i)) {
    logging::Message(logging::Debug, "Topbar::ToggleIcon: icon %d already enabled", i);
    return;
  }
  // Holds for rectangle and free, whose case sets no event of its own.
  unsigned long long event = eSelectionTool;
  switch (i) {
    case eTopRectangle:
    case eTopFree:
      SetState(eTopRectangle, i == eTopRectangle);
      SetState(eTopFree, i == eTopFree);
      break;
    case eTopTranslate:
    case eTopRotate:
    case eTopScale:
      if (State(i)) {
        logging::Message(logging::Debug, "Topbar::ToggleIcon: disabling icon %d", i);
        SetState(i, 0);
      } else {
        // One active neighbour is enough to get here: with translate on, a click on rotate clears
        // icons 2 to 4 and then sets 3.
        if (State(eTopTranslate) || State(eTopRotate) || State(eTopScale)) {
          logging::Message(logging::Debug,
                           "Topbar::ToggleIcon: too many active icons, resetting group");
          for (int k = eTopTranslate; k <= eTopScale; ++k) SetState(k, 0);
        }
        SetState(i, 1);
      }
      event = eHandleMask;
      break;
    case eTopFixView:
      SetState(eTopFixView, !State(eTopFixView));
      event = eFixView;
      break;
    default:  // 2d, 3d
      SetState(eTop2D, i == eTop2D);
      SetState(eTop3D, i == eTop3D);
      event = eViewMode;
      break;
  }
  // Posted after the states are final: the value 0 does not say which icon changed, but GetEnabled
  // does.
  SpecialEventAdd(ID_CAMSOLV, event, 0);
  logging::Message(logging::Debug, "Topbar::ToggleIcon: state after toggle  : %d %d", State(0),
                   State(1));
  Redraw(false);
}

void Topbar::PressIcon(TopbarIcon icon) { ToggleIcon(icon); }

void Topbar::EnableIcon(TopbarIcon icon) {
  const int i = icon;
  switch (i) {
    case eTopRectangle:
    case eTopFree:
      SetState(eTopRectangle, i == eTopRectangle);
      SetState(eTopFree, i == eTopFree);
      break;
    case eTopTranslate:
    case eTopRotate:
    case eTopScale:
      // Unlike ToggleIcon, an icon that is already on stays on: translate is cleared with its
      // group and set again below.
      if (State(eTopTranslate) || State(eTopRotate) || State(eTopScale)) {
        logging::Message(logging::Debug,
                         "Topbar::EnableIcon: too many active icons, resetting group");
        for (int k = eTopTranslate; k <= eTopScale; ++k) SetState(k, 0);
      }
      SetState(i, 1);
      break;
    case eTopFixView:
      // Two calls cancel out, so a caller that needs a definite state has to compare GetEnabled
      // first.
      SetState(eTopFixView, !State(eTopFixView));
      break;
    case eTop2D:
    case eTop3D:
      SetState(eTop2D, i == eTop2D);
      SetState(eTop3D, i == eTop3D);
      break;
    default:  // no such icon: nothing changes
      break;
  }
  logging::Message(logging::Debug, "Topbar::ToggleIcon: state after toggle  : %d %d", State(0),
                   State(1));
  Redraw(false);
}
