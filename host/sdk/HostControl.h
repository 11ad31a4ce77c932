#pragma once

// The host's own side of the stand-in: what the host program and the tests use to play the host
// and the user. Plug-in code includes only the SDK headers, never this one.

#include <cstdint>
#include <functional>
#include <istream>
#include <map>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "sdk/BaseBitmap.h"
#include "sdk/BaseDocument.h"
#include "sdk/CommandData.h"
#include "sdk/GeData.h"
#include "sdk/GeDialog.h"
#include "sdk/GeUserArea.h"
#include "sdk/SdkExport.h"

namespace host {

// One gadget as the host shows it.
struct HOST_API Gadget {
  long id = 0;
  std::string kind;  // from the layout
  GeData value;      // empty until a setter wrote it
  double min = 0, max = 0, step = 0;
  long format = 0;
  double brightness = 1.0;  // colour fields
  bool enabled = true;      // its own state: a disabled group also closes it (IsUsable)
  long parent = 0;          // the enclosing group, 0 for none
  unsigned long long written = 0;  // GadgetWrites() when a setter or the user last wrote it
};

// One entry of the menu bar: a sub-menu with children, a string, a separator or a host command.
struct HOST_API MenuEntry {
  enum Kind { kSub, kString, kSeparator, kCommand } kind = kString;
  long id = 0;       // menu id, or the host command id
  std::string text;  // title or label
  std::vector<MenuEntry> children;
};

// The host's record of one dialog window.
struct HOST_API DialogState {
  bool open = false;
  long type = 0, plugin_id = 0, x = 0, y = 0, width = 0, height = 0, sub_id = 0;
  bool restored = false;  // opened by RestoreLayout
  std::map<long, Gadget> gadgets;
  std::vector<MenuEntry> menu;       // top level: the sub-menus
  std::vector<MenuEntry*> building;  // open sub-menus while the bar is built
  bool menu_finished = false;
  std::map<long, std::pair<bool, bool>> menu_states;  // id: enabled, checked
  long timer_ms = 0;
  long long timer_due = 0;            // host clock (Now)
  std::map<long, GeUserArea*> areas;  // attached user areas by gadget
  // Sizes and origins given by the host's side (SetUserAreaSize, SetUserAreaOrigin); they outlive
  // the window's closing, as a saved layout does.
  std::map<long, std::pair<int, int>> area_sizes;
  std::map<long, std::pair<long, long>> area_origins;
};

// The host's record of one user area.
struct HOST_API AreaState {
  GeDialog* dialog = nullptr;  // the window it is attached to; null while detached
  long gadget = 0;
  long flags = 0;
  int width = 0, height = 0;
  long origin_x = 0, origin_y = 0;    // the area's top-left pixel in global coordinates
  std::vector<std::uint32_t> canvas;  // width * height pixels 0xFFRRGGBB, top line first
  std::uint32_t pen = 0xFF000000u;
  bool redraw = false;  // a whole-area DrawMsg is queued
  long draws = 0;       // DrawMsg calls by the host so far
  long timer_ms = 0;
  long long timer_due = 0;
};

// The pointer as GetInputState reports it: global position, the held button's channel (0 none)
// and the qualifiers.
struct HOST_API PointerState {
  long x = 0, y = 0;
  long channel = 0;
  long qualifiers = 0;
};

// A pop-up menu the plug-in showed.
struct HOST_API PopupRecord {
  long x = 0, y = 0, flags = 0;
  std::vector<std::pair<long, std::string>> entries;  // id and label; id 0 a separator
  long result = 0;                                    // the id chosen, 0 for none
};

// A registered command.
struct HOST_API RegisteredCommand {
  long id = 0;
  std::string name;
  long info = 0;
  BaseBitmap* icon = nullptr;  // owned by the host
  std::string help;
  CommandData* data = nullptr;  // owned by the host
};

// Host settings; Reset() returns every piece of host state to its start (no commands, no events,
// no preferences, no answers, no messages, version 10500, type 0, no crash handler, no plug-in
// path, a new empty active document, no counted calls).
HOST_API void Reset();
HOST_API void SetVersion(long version);
HOST_API void SetVersionType(long type);
HOST_API void SetPluginPath(const std::string& folder);
// The user's setting of a plug-in's preference page (GetPluginPreference reads it).
HOST_API void SetPluginPreference(long plugin, long key, long value);

// The crash: calls the installed crash handler with the report (nothing without one).
HOST_API void Crash(const std::string& report);

// Registered commands in registration order; DeleteCommands deletes them with their icons.
HOST_API const std::vector<RegisteredCommand>& GetCommands();
HOST_API RegisteredCommand* FindCommand(long id);
HOST_API void DeleteCommands();

// Dialogs that are open now, in opening order.
HOST_API std::vector<GeDialog*> GetOpenDialogs();
// The user closes the window: AskClose, and unless it refuses, the window closes and DestroyWindow
// runs. True when the window closed.
HOST_API bool CloseDialog(GeDialog& dialog);
// The user chooses a menu entry: Command(id) when the entry exists and is enabled.
HOST_API bool ChooseMenu(GeDialog& dialog, long id);
// The user changes a gadget: the value is stored (a number field's number kept within the limits
// its last setter gave), then Command(id). False for an unknown or disabled gadget.
HOST_API bool UserSetGadget(GeDialog& dialog, long id, const GeData& value);
// The user presses a button: Command(id). False for an unknown or disabled gadget.
HOST_API bool UserPress(GeDialog& dialog, long id);
// How many values setters and the user have written to gadgets so far.
HOST_API unsigned long long GadgetWrites();
// The gadget, or null.
HOST_API const Gadget* FindGadget(const GeDialog& dialog, long id);
// The user can reach the gadget: it and every group around it are enabled.
HOST_API bool IsUsable(const GeDialog& dialog, long id);
// What the gadget shows: its text, or its number in its format ("25", "45%", "0.001"), or "on" /
// "off" for check boxes; "" while empty.
HOST_API std::string ShowGadget(const GeDialog& dialog, long id);
// The menu entry with that id anywhere in the bar, or null.
HOST_API const MenuEntry* FindMenuEntry(const GeDialog& dialog, long id);
// Enabled unless MenuInitString disabled it.
HOST_API bool IsMenuEnabled(const GeDialog& dialog, long id);

// The main loop's step, on the host's main thread: delivers the queued special events (to open
// dialogs, then to their areas attached with USERAREA_COREMESSAGE), then the timers that are due
// (in the order of their due times), then the queued redraws. Returns the number of deliveries
// (events, timer calls and DrawMsg calls).
HOST_API int Pump();

// The host clock in milliseconds, which every timer runs on. It follows the real clock until
// SetManualClock(true); then only AdvanceClock moves it.
HOST_API long long Now();
HOST_API void SetManualClock(bool manual);
HOST_API bool IsManualClock();
// Moves the manual clock (switching to it) ms forward: at each due time on the way the clock
// stops there and Pump runs, so due timers fire in time order and the events they post arrive
// between them.
HOST_API void AdvanceClock(long ms);

// User areas. The area attached to a gadget of the window, or null.
HOST_API GeUserArea* FindUserArea(const GeDialog& dialog, long gadget);
// Every area attached to the window, by gadget.
HOST_API std::vector<GeUserArea*> GetUserAreas(const GeDialog& dialog);
// The size of a user gadget (default 320 x 240), before or after the area is attached: an
// attached area gets a new canvas, Sized and a redraw. False for a size outside 1..8192.
HOST_API bool SetUserAreaSize(GeDialog& dialog, long gadget, int width, int height);
// The global position of a user gadget's top-left pixel (by default the areas of a window sit
// left to right in the order they are attached, 16 pixels apart, at y = 16).
HOST_API void SetUserAreaOrigin(GeDialog& dialog, long gadget, long x, long y);
// A canvas pixel 0xRRGGBB; 0 outside the canvas.
HOST_API std::uint32_t GetCanvasPixel(const GeUserArea& area, int x, int y);
// DrawMsg calls of the area so far.
HOST_API long GetDrawCount(const GeUserArea& area);
// Writes the canvas, or all areas of the window at their origins on a grey ground, as a PNG file.
HOST_API bool SaveAreaPng(const GeUserArea& area, const std::string& file);
HOST_API bool SaveWindowPng(const GeDialog& dialog, const std::string& file);

// Input. The message goes to the area of the gadget (InputEvent); a keyboard message the area
// does not take, or one sent with gadget 0, goes to the dialog's Message. False for a closed
// window or a gadget without an area.
HOST_API bool UserInput(GeDialog& dialog, long gadget, const BaseContainer& msg);
// An input message (BFM_INPUT) of a device: channel, qualifiers, value, global position.
HOST_API BaseContainer InputMessage(long device, long channel, long qualifiers, long value, long x,
                                    long y);
// What the user does, in the area's own coordinates (the host adds the origin):
// a click: the pointer goes there with the button held, the message follows; the next
// GetInputState reports the button released there.
HOST_API bool UserClick(GeDialog& dialog, long gadget, long x, long y, long channel = 1,
                        long qualifiers = 0);
// A drag: the press message at the first position, then one GetInputState answer per position
// with the button held; after them the button is released at the last.
HOST_API bool UserDrag(GeDialog& dialog, long gadget, const std::vector<std::pair<long, long>>& at,
                       long channel = 1, long qualifiers = 0);
// One wheel step (value +1 or -1) at a position.
HOST_API bool UserWheel(GeDialog& dialog, long gadget, long x, long y, long direction);
// The pointer rests there, no button held; no message (timers see it through GetInputState).
HOST_API bool UserHover(GeDialog& dialog, long gadget, long x, long y);
// A key: to the area of the gadget, or with gadget 0 to the dialog's Message.
HOST_API bool UserKey(GeDialog& dialog, long gadget, long code, long qualifiers = 0);
// The pointer: the current state, and the queue of states that GetInputState answers from (one a
// call; with the queue empty it answers the current state with the button released).
HOST_API PointerState GetPointer();
HOST_API void SetPointer(const PointerState& state);
HOST_API void QueuePointer(const PointerState& state);
HOST_API std::size_t QueuedPointerStates();
// Local2Screen fails while on.
HOST_API void FailLocal2Screen(bool fail);

// Answers the next ShowPopupMenu with an entry id (0: the user chose nothing).
HOST_API void QueuePopupChoice(long id);
// The pop-up menus shown so far.
HOST_API std::vector<PopupRecord> GetPopups();
// Pointer changes (GeSetMousePointer, GeShowMouse) as "pointer <n>" and "show <n>".
HOST_API std::vector<std::string> GetPointerLog();
// The host plays "out of memory" for bitmaps: after `count` more BaseBitmap::Alloc calls every
// one returns null; -1 (and Reset) ends it.
HOST_API void FailBitmapAllocationsAfter(long count);
// Called on the posting thread by every SpecialEventAdd, before the event is queued (null: none);
// lets a test act at the exact moment a worker reports.
HOST_API void SetEventObserver(
    std::function<void(long id, unsigned long long p1, unsigned long long p2)> observer);
// Events posted and not yet delivered.
HOST_API std::size_t PendingEvents();
// The thread that runs Pump (the host's main thread); set by the first Pump.
HOST_API std::thread::id MainThread();

// Answers the next QuestionDialog (true yes) or FileSelect ("" cancels).
HOST_API void QueueAnswer(bool yes);
HOST_API void QueueFile(const std::string& name);
// Used by Filename::FileSelect: false when cancelled or unanswered.
HOST_API bool TakeFileAnswer(long type, long flags, const std::string& title, std::string* name);
// Dialogs that had no answer queued, as "question: <text>", "file: <title>" or "popup: <first
// label>"; TakeUnanswered
// returns and forgets them.
HOST_API std::vector<std::string> TakeUnanswered();

// Messages shown with MessageDialog and questions asked, in order ("message: ...",
// "question: ... -> yes").
HOST_API std::vector<std::string> GetDialogLog();
// Console lines (GePrint) in order; SetConsoleFile also appends each line to a file.
HOST_API std::vector<std::string> GetConsole();
HOST_API bool SetConsoleFile(const std::string& name);
// Where MessageDialog texts are printed as they are shown (null: nowhere; the host program uses
// stdout).
HOST_API void SetTranscript(std::function<void(const std::string&)> sink);

// Counters of StopAllThreads and EventAdd calls.
HOST_API long GetStopAllThreadsCount();
HOST_API long GetEventAddCount();

// Host atoms (objects, tags, materials, shaders, tracks, keys, documents) alive now, those of the
// active document included.
HOST_API long GetLiveAtomCount();
// The host plays "out of memory": after `count` more allocations of atoms every Alloc returns null;
// -1 (and Reset) ends it.
HOST_API void FailAllocationsAfter(long count);

// The document as indented text (docs/host-document.md); every number reads back as written.
HOST_API void WriteDocument(const BaseDocument& document, std::ostream& out);
// Writes that text to a file; false with the file and the system's reason (such as "No space left
// on device") in *error when it cannot, the earlier file then left as it was.
HOST_API bool SaveDocument(const BaseDocument& document, const std::string& file,
                           std::string* error = nullptr);
// Reads such a text into a new document (the caller frees it with BaseDocument::Free); null with
// the line and reason in *error on malformed text.
HOST_API BaseDocument* ReadDocument(std::istream& in, std::string* error = nullptr);
HOST_API BaseDocument* LoadDocument(const std::string& file, std::string* error = nullptr);

}  // namespace host
