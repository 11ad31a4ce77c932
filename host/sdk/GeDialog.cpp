/*
 * Models a dialog window without a screen: gadgets, menu and timer live in a DialogState that the
 * dialog owns. Open resets that state, lets CreateLayout fill it, registers the window and then
 * calls InitValues; Close undoes the registration and ends with DestroyWindow. Setters and getters
 * look gadgets up by id in the shared state. The functions in namespace host play the user's part:
 * they check that the dialog is open and the target enabled, change the state and report through
 * Command.
 */
#include "sdk/GeDialog.h"

#include <algorithm>
#include <cstdio>

#include "sdk/GeResource.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"
#include "sdk/HostInternal.h"

using host::DialogState;
using host::Gadget;
using host::MenuEntry;

GeDialog::GeDialog() : m_state(std::make_unique<DialogState>()) {}

GeDialog::~GeDialog() {
  // Destroyed while open: the host forgets the window without calling back into a dying object.
  if (m_state->open) host::RegisterOpen(this, false);
  // Done in the body, while m_state still exists; members are destroyed only afterwards.
  host::DetachAreas(*this);
}

// Defaults for a dialog that overrides nothing: the layout counts as built, and AskClose's false
// lets CloseDialog go ahead.
bool GeDialog::CreateLayout() { return true; }
bool GeDialog::InitValues() { return true; }
bool GeDialog::CoreMessage(long, const BaseContainer&) { return true; }
bool GeDialog::Command(long, const BaseContainer&) { return true; }
bool GeDialog::AskClose() { return false; }
void GeDialog::Timer(const BaseContainer&) {}
void GeDialog::DestroyWindow() {}
bool GeDialog::Message(const BaseContainer&, BaseContainer&) { return false; }

bool GeDialog::Open(long type, long plugin_id, long x, long y, long width, long height,
                    long sub_id) {
  DialogState& s = *m_state;
  // An open window keeps its type, position and contents; the new arguments are ignored.
  if (s.open) return true;
  s.type = type;
  s.plugin_id = plugin_id;
  s.x = x;
  s.y = y;
  s.width = width;
  s.height = height;
  s.sub_id = sub_id;
  s.restored = false;
  s.gadgets.clear();
  s.menu.clear();
  s.menu_states.clear();
  s.timer_ms = 0;
  host::DetachAreas(*this);
  // CreateLayout runs while open is still false, so IsOpen answers false inside it and the user
  // functions below refuse to act.
  if (!CreateLayout()) {
    // A refused layout may already have attached areas and added gadgets, so both are removed
    // again.
    host::DetachAreas(*this);
    s.gadgets.clear();
    s.menu.clear();
    return false;
  }
  // Set before InitValues, which therefore sees an open dialog. The result of InitValues is
  // ignored: the window stays open even when it returns false.
  s.open = true;
  host::RegisterOpen(this, true);
  InitValues();
  return true;
}

bool GeDialog::RestoreLayout(long plugin_id, long sub_id, void* /*secret*/) {
  const bool open = Open(DLG_TYPE_ASYNC, plugin_id, -1, -1, 0, 0, sub_id);
  // Must follow Open, which resets the flag. CreateLayout and InitValues have run by then and
  // still saw false.
  m_state->restored = open;
  return open;
}

bool GeDialog::IsOpen() const { return m_state->open; }

bool GeDialog::Close() {
  if (!m_state->open) return false;
  // Cleared first, so a Close called again from DestroyWindow returns false instead of recursing.
  // Gadgets and menu are kept: getters still answer after closing, until the next Open clears
  // them.
  m_state->open = false;
  m_state->timer_ms = 0;
  host::RegisterOpen(this, false);
  host::DetachAreas(*this);
  DestroyWindow();
  return true;
}

bool GeDialog::LoadDialogResource(long id, void*, long) {
  const GeResource* res = GeResource::GetActive();
  const auto* layout = res ? res->GetLayout(id) : nullptr;
  // An unknown layout leaves the present gadgets and areas as they were.
  if (!layout) return false;
  host::DetachAreas(*this);
  m_state->gadgets.clear();
  for (const auto& entry : *layout) {
    Gadget g;
    g.id = entry.id;
    g.kind = entry.kind;
    g.parent = entry.parent;
    // Labelled gadgets show their label; value gadgets stay empty until a setter writes them.
    const bool labelled = g.kind == "text" || g.kind == "button" || g.kind == "group";
    if (labelled && entry.label) g.value = GeData(GeLoadString(entry.label));
    // If the layout repeats an id, the later entry replaces the earlier one.
    m_state->gadgets[entry.id] = g;
  }
  return true;
}

static Gadget* find(DialogState& s, long id) {
  auto it = s.gadgets.find(id);
  return it == s.gadgets.end() ? nullptr : &it->second;
}

// One counter for all dialogs, so the stamps also order writes across windows: the gadget with the
// higher number was written later.
static unsigned long long g_gadget_writes = 0;  // main thread only

// The gadget a value is written to, stamped with the new write count; null when the layout lacks
// it.
static Gadget* find_for_write(DialogState& s, long id) {
  Gadget* g = find(s, id);
  if (g) g->written = ++g_gadget_writes;
  return g;
}

// The gadget when it holds a number, else null.
static const Gadget* find_number(DialogState& s, long id) {
  const Gadget* g = find(s, id);
  const bool number =
      g && (g->value.GetType() == GeData::kReal || g->value.GetType() == GeData::kLong);
  return number ? g : nullptr;
}

bool GeDialog::SetReal(GadgetPtr gadget, double value, double min, double max, double step,
                       long format, double, double, bool, long) {
  Gadget* g = find_for_write(*m_state, gadget.id);
  if (!g) return false;
  // The value is stored as given, even outside min and max; the limits take effect when
  // UserSetGadget enters a number. The unnamed parameters have no effect.
  g->value = GeData(value);
  g->min = min;
  g->max = max;
  g->step = step;
  g->format = format;
  return true;
}

bool GeDialog::SetLong(GadgetPtr gadget, long value, long min, long max, long step, long, long,
                       long) {
  Gadget* g = find_for_write(*m_state, gadget.id);
  if (!g) return false;
  g->value = GeData(value);
  // The limits share the double fields that SetReal uses, so UserSetGadget needs only one clamp.
  g->min = static_cast<double>(min);
  g->max = static_cast<double>(max);
  g->step = static_cast<double>(step);
  // Keeps the display whole when the user enters a real: 7.6 is stored as it is, but ShowGadget
  // prints 8.
  g->format = FORMAT_LONG;
  return true;
}

bool GeDialog::SetBool(GadgetPtr gadget, bool value) {
  Gadget* g = find_for_write(*m_state, gadget.id);
  if (!g) return false;
  // Stored as an integer, so GetBool finds it through find_number and ShowGadget can print "on" or
  // "off" for a check gadget.
  g->value = GeData(value ? 1L : 0L);
  return true;
}

bool GeDialog::SetString(GadgetPtr gadget, const String& text) {
  Gadget* g = find_for_write(*m_state, gadget.id);
  if (!g) return false;
  g->value = GeData(text);
  return true;
}

bool GeDialog::SetColorField(GadgetPtr gadget, const Vector& colour, double brightness, double,
                             long) {
  Gadget* g = find_for_write(*m_state, gadget.id);
  if (!g) return false;
  g->value = GeData(colour);
  // Brightness is kept beside the colour, not multiplied in, so GetColorField returns both
  // unchanged.
  g->brightness = brightness;
  return true;
}

bool GeDialog::GetReal(GadgetPtr gadget, double& value) const {
  const Gadget* g = find_number(*m_state, gadget.id);
  // Either number type will do, so a value written by SetLong can be read here as a real.
  if (!g) return false;
  value = g->value.GetReal();
  return true;
}

bool GeDialog::GetLong(GadgetPtr gadget, long& value) const {
  const Gadget* g = find_number(*m_state, gadget.id);
  if (!g) return false;
  // A real is rounded, not cut off: 2.5 reads as 3.
  value = g->value.GetLong();
  return true;
}

bool GeDialog::GetBool(GadgetPtr gadget, bool& value) const {
  const Gadget* g = find_number(*m_state, gadget.id);
  if (!g) return false;
  // Goes through the rounded integer, so a real of 0.4 reads as false and 0.5 as true.
  value = g->value.GetBool();
  return true;
}

bool GeDialog::GetString(GadgetPtr gadget, String& text) const {
  const Gadget* g = find(*m_state, gadget.id);
  // The type is checked first because GeData would return an empty text for a number, which the
  // caller could not tell from a field that is really empty.
  if (!g || (g->value.GetType() != GeData::kString && g->value.GetType() != GeData::kFilename))
    return false;
  text = g->value.GetString();
  return true;
}

bool GeDialog::GetColorField(GadgetPtr gadget, Vector& colour, double& brightness) const {
  const Gadget* g = find(*m_state, gadget.id);
  if (!g || g->value.GetType() != GeData::kVector) return false;
  colour = g->value.GetVector();
  brightness = g->brightness;
  return true;
}

bool GeDialog::Enable(GadgetPtr gadget, bool enabled) {
  Gadget* g = find(*m_state, gadget.id);
  if (!g) return false;
  // Only this gadget's own flag changes. Gadgets inside a disabled group keep theirs, and IsUsable
  // combines them. The write count is not raised.
  g->enabled = enabled;
  return true;
}

void GeDialog::SetTimer(long ms) {
  m_state->timer_ms = ms > 0 ? ms : 0;
  // Each call restarts the interval from now: 250 ms set at clock 1000 is due at 1250. Zero or a
  // negative value stores a period of 0.
  m_state->timer_due = host::Now() + m_state->timer_ms;
}

bool GeDialog::AttachUserArea(GeUserArea& area, GadgetPtr gadget, long flags) {
  return host::AttachArea(*this, area, gadget.id, flags);
}

bool GeDialog::MenuFlushAll() {
  m_state->menu.clear();
  // The stack holds pointers into the menu just cleared, so it has to be emptied with it.
  // menu_states stays: an entry added again under the same id keeps its enabled and checked flags.
  m_state->building.clear();
  m_state->menu_finished = false;
  return true;
}

static MenuEntry* add_entry(DialogState& s, MenuEntry entry) {
  // New entries go into the innermost open sub-menu, or into the menu bar itself when none is
  // open.
  auto& list = s.building.empty() ? s.menu : s.building.back()->children;
  list.push_back(std::move(entry));
  return &list.back();
}

bool GeDialog::MenuSubBegin(const String& title) {
  MenuEntry e;
  e.kind = MenuEntry::kSub;
  e.text = title.GetStd();
  // Children of an open sub-menu live in a vector that may grow: keep pointers only to the chain
  // of open sub-menus, which no later insertion moves (insertions go into the innermost one).
  m_state->building.push_back(add_entry(*m_state, std::move(e)));
  return true;
}

bool GeDialog::MenuAddString(long id, const String& text) {
  // The bar itself takes only sub-menus: strings, separators and commands need an open
  // MenuSubBegin.
  if (m_state->building.empty()) return false;
  MenuEntry e;
  e.kind = MenuEntry::kString;
  e.id = id;
  e.text = text.GetStd();
  add_entry(*m_state, std::move(e));
  return true;
}

bool GeDialog::MenuAddSeparator() {
  if (m_state->building.empty()) return false;
  MenuEntry e;
  e.kind = MenuEntry::kSeparator;
  add_entry(*m_state, std::move(e));
  return true;
}

bool GeDialog::MenuAddCommand(long command_id) {
  if (m_state->building.empty()) return false;
  MenuEntry e;
  e.kind = MenuEntry::kCommand;
  e.id = command_id;
  add_entry(*m_state, std::move(e));
  return true;
}

bool GeDialog::MenuSubEnd() {
  // A surplus end is reported and changes nothing.
  if (m_state->building.empty()) return false;
  m_state->building.pop_back();
  return true;
}

bool GeDialog::MenuFinished() {
  // False tells the caller that a sub-menu was left open. The menu is still marked finished and
  // keeps its entries.
  const bool balanced = m_state->building.empty();
  m_state->building.clear();
  m_state->menu_finished = true;
  return balanced;
}

bool GeDialog::MenuInitString(long id, bool enabled, bool checked) {
  // Only string entries are found, so the id of a MenuAddCommand entry gives false.
  if (!host::FindMenuEntry(*this, id)) return false;
  m_state->menu_states[id] = {enabled, checked};
  return true;
}

bool GeModalDialog::Open(long x, long y, long width, long height, long sub_id) {
  // Headless: the window opens, and the user closes it at once.
  if (!GeDialog::Open(DLG_TYPE_MODAL, 0, x, y, width, height, sub_id)) return false;
  Close();
  return true;
}

namespace host {

bool CloseDialog(GeDialog& dialog) {
  // AskClose is asked only of an open dialog, and its true is a veto. GeDialog::Close skips this
  // question.
  if (!dialog.IsOpen() || dialog.AskClose()) return false;
  return dialog.Close();
}

// Searches depth first in menu order, so the first of several entries with the same id wins.
static const MenuEntry* find_menu(const std::vector<MenuEntry>& list, long id) {
  for (const auto& e : list) {
    if (e.kind == MenuEntry::kString && e.id == id) return &e;
    if (e.kind == MenuEntry::kSub)
      if (const MenuEntry* f = find_menu(e.children, id)) return f;
  }
  return nullptr;
}

const MenuEntry* FindMenuEntry(const GeDialog& dialog, long id) {
  return find_menu(dialog.GetHostState().menu, id);
}

bool IsMenuEnabled(const GeDialog& dialog, long id) {
  const auto& states = dialog.GetHostState().menu_states;
  const auto it = states.find(id);
  // An entry that MenuInitString never touched counts as enabled.
  return it == states.end() || it->second.first;
}

bool ChooseMenu(GeDialog& dialog, long id) {
  if (!dialog.IsOpen() || !FindMenuEntry(dialog, id) || !IsMenuEnabled(dialog, id)) return false;
  dialog.Command(id, BaseContainer(id));
  return true;
}

const Gadget* FindGadget(const GeDialog& dialog, long id) {
  const auto& g = dialog.GetHostState().gadgets;
  const auto it = g.find(id);
  return it == g.end() ? nullptr : &it->second;
}

bool IsUsable(const GeDialog& dialog, long id) {
  // Bounded by the number of gadgets: a layout cannot nest a group in itself, but a loop of
  // parents must not hang the host.
  const auto& gadgets = dialog.GetHostState().gadgets;
  // Climbs from the gadget through its parents until id 0, the top level. Gadget 12 in group 10
  // visits 12, then 10, then ends at 0. A disabled or unknown gadget on the way makes the whole
  // chain unusable.
  for (std::size_t depth = 0; id != 0 && depth <= gadgets.size(); ++depth) {
    const auto it = gadgets.find(id);
    if (it == gadgets.end() || !it->second.enabled) return false;
    id = it->second.parent;
  }
  // A parent loop uses up the steps with id still non-zero and so gives false.
  return id == 0;
}

bool UserSetGadget(GeDialog& dialog, long id, const GeData& value) {
  auto& gadgets = dialog.GetHostState().gadgets;
  const auto it = gadgets.find(id);
  if (!dialog.IsOpen() || it == gadgets.end() || !IsUsable(dialog, id)) return false;
  Gadget& g = it->second;
  const bool numeric = g.kind == "number" || g.kind == "slider";
  const bool limited = g.value.GetType() == GeData::kReal || g.value.GetType() == GeData::kLong;
  // std::clamp is undefined when min exceeds max, hence the last test. With limits 0 and 1, an
  // entered 1.5 becomes 1.
  if (numeric && limited && value.GetType() == GeData::kReal && g.min <= g.max)
    g.value = GeData(std::clamp(value.GetReal(), g.min, g.max));  // a field keeps its limits
  else
    g.value = value;
  // Value and stamp are in place before Command, so the handler reads the new state. g is not used
  // afterwards, as the handler may load another layout.
  g.written = ++g_gadget_writes;
  dialog.Command(id, BaseContainer(id));
  return true;
}

bool UserPress(GeDialog& dialog, long id) {
  const Gadget* g = FindGadget(dialog, id);
  if (!dialog.IsOpen() || !g || !IsUsable(dialog, id)) return false;
  // A press leaves the gadget's value and write stamp alone; only the command is sent.
  dialog.Command(id, BaseContainer(id));
  return true;
}

std::string ShowGadget(const GeDialog& dialog, long id) {
  const Gadget* g = FindGadget(dialog, id);
  if (!g) return "";
  char text[64];
  switch (g->value.GetType()) {
    case GeData::kString:
    case GeData::kFilename:
      return g->value.GetString().GetStd();
    case GeData::kLong:
      if (g->kind == "check") return g->value.GetBool() ? "on" : "off";
      std::snprintf(text, sizeof text, "%ld", g->value.GetLong());
      return text;
    case GeData::kReal: {
      const double v = g->value.GetReal();
      // The stored value is a fraction: 0.25 shows as "25%".
      if (g->format == FORMAT_PERCENT)
        std::snprintf(text, sizeof text, "%.0f%%", v * 100.0);
      else if (g->format == FORMAT_FRAMES || g->format == FORMAT_LONG)
        std::snprintf(text, sizeof text, "%ld", g->value.GetLong());
      else if (g->format == FORMAT_DEGREE)
        std::snprintf(text, sizeof text, "%g°", v * 57.29577951308232);
      else
        std::snprintf(text, sizeof text, "%g", v);
      return text;
    }
    case GeData::kVector: {
      const Vector c = g->value.GetVector();
      // Each %g takes at most 13 characters, so the longest text has 45 and fits the buffer.
      std::snprintf(text, sizeof text, "(%g, %g, %g)", c.x, c.y, c.z);
      return text;
    }
    default:
      return "";
  }
}

// A caller can remember this number and later find the gadgets written since by their higher
// stamps. Enable and loading a layout do not count.
unsigned long long GadgetWrites() { return g_gadget_writes; }

}  // namespace host
