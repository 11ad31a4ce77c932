#pragma once

// The host's own side of the stand-in: what the host program and the tests use to play the host
// and the user. Plug-in code includes only the SDK headers, never this one.

#include <chrono>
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
  bool enabled = true;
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
  std::chrono::steady_clock::time_point timer_due;
  long user_areas = 0;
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
// no answers, no messages, version 10500, type 0, no crash handler, no plug-in path, a new empty
// active document, no counted calls).
HOST_API void Reset();
HOST_API void SetVersion(long version);
HOST_API void SetVersionType(long type);
HOST_API void SetPluginPath(const std::string& folder);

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
// What the gadget shows: its text, or its number in its format ("25", "45%", "0.001"), or "on" /
// "off" for check boxes; "" while empty.
HOST_API std::string ShowGadget(const GeDialog& dialog, long id);
// The menu entry with that id anywhere in the bar, or null.
HOST_API const MenuEntry* FindMenuEntry(const GeDialog& dialog, long id);
// Enabled unless MenuInitString disabled it.
HOST_API bool IsMenuEnabled(const GeDialog& dialog, long id);

// The main loop's step, on the host's main thread: delivers the queued special events and then
// the timers that are due. Returns the number of deliveries (events and timer calls).
HOST_API int Pump();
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
// Dialogs that had no answer queued, as "question: <text>" or "file: <title>"; TakeUnanswered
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
HOST_API bool SaveDocument(const BaseDocument& document, const std::string& file);
// Reads such a text into a new document (the caller frees it with BaseDocument::Free); null with
// the line and reason in *error on malformed text.
HOST_API BaseDocument* ReadDocument(std::istream& in, std::string* error = nullptr);
HOST_API BaseDocument* LoadDocument(const std::string& file, std::string* error = nullptr);

}  // namespace host
