// The host's state: one copy, inside the SDK library, shared by the host program and every module.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>

#include "sdk/BaseDocument.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"
#include "sdk/HostInternal.h"

namespace host {
namespace {

// A message posted by SpecialEventAdd, waiting for Pump.
struct Event {
  long id;
  unsigned long long p1, p2;
};

// Where the pointer starts: off every window.
constexpr PointerState kPointerAway = {-10000, -10000, 0, 0};

// The first group is guarded by lock, as events and console lines can come from other threads. The
// rest has no guard and must stay on the main thread.
struct State {
  // Touched from any thread.
  std::mutex lock;
  std::deque<Event> events;
  std::vector<std::string> console;
  std::ofstream console_file;
  // The default id until the first Pump.
  std::thread::id main_thread;
  std::function<void(long, unsigned long long, unsigned long long)> observer;

  // Main thread only.
  long version = 10500;
  long version_type = 0;
  CrashHandler crash_handler = nullptr;
  std::string plugin_path;
  std::vector<RegisteredCommand> commands;
  // Not owned. Listed in the order of opening, which is also the order in which messages are
  // delivered.
  std::vector<GeDialog*> open_dialogs;
  // Prepared replies for questions and file dialogs, used up from the front.
  std::deque<bool> answers;
  std::deque<std::string> files;
  // Prompts that found no usable prepared reply, until TakeUnanswered collects them.
  std::vector<std::string> unanswered;
  std::vector<std::string> dialog_log;
  std::function<void(const std::string&)> transcript;
  std::map<std::pair<long, long>, long> preferences;  // (plug-in id, key): value
  long stop_all_threads = 0;
  long event_add = 0;
  BaseDocument* document = nullptr;  // owned; made on first use

  // The clock, user areas, the pointer and pop-ups (main thread only).
  bool manual_clock = false;
  long long manual_ms = 0;
  std::vector<GeUserArea*> areas;  // alive
  PointerState pointer = kPointerAway;
  std::deque<PointerState> pointer_queue;
  bool fail_local2screen = false;
  // Bitmap allocations still granted; negative means no limit.
  long bitmaps_left = -1;
  std::deque<long> popup_choices;
  std::vector<PopupRecord> popups;
  std::vector<std::string> pointer_log;
};

// Built on first use, so code that runs during static initialisation can call the host too.
State& state() {
  static State s;
  return s;
}

}  // namespace

// Returns settings, queues and logs to their starting values. The lists of open dialogs and living
// areas stay, because they mirror objects that this function does not destroy.
void Reset() {
  State& s = state();
  DeleteCommands();
  {
    std::lock_guard<std::mutex> guard(s.lock);
    s.events.clear();
    s.console.clear();
    s.console_file = std::ofstream();
    s.observer = nullptr;
  }
  s.version = 10500;
  s.version_type = 0;
  s.crash_handler = nullptr;
  s.plugin_path.clear();
  s.preferences.clear();
  s.answers.clear();
  s.files.clear();
  s.unanswered.clear();
  s.dialog_log.clear();
  s.transcript = nullptr;
  s.stop_all_threads = s.event_add = 0;
  s.manual_clock = false;
  s.pointer = kPointerAway;
  s.pointer_queue.clear();
  s.fail_local2screen = false;
  s.bitmaps_left = -1;
  s.popup_choices.clear();
  s.popups.clear();
  s.pointer_log.clear();
  FailAllocationsAfter(-1);
  BaseDocument::Free(s.document);
}

void SetVersion(long version) { state().version = version; }
void SetVersionType(long type) { state().version_type = type; }
void SetPluginPath(const std::string& folder) { state().plugin_path = folder; }
void SetPluginPreference(long plugin, long key, long value) {
  state().preferences[{plugin, key}] = value;
}

// The handler takes a writable char pointer, so it gets a zero-terminated copy that lasts for the
// call only. Without a handler nothing happens.
void Crash(const std::string& report) {
  if (!state().crash_handler) return;
  std::vector<char> text(report.begin(), report.end());
  text.push_back('\0');
  state().crash_handler(text.data());
}

const std::vector<RegisteredCommand>& GetCommands() { return state().commands; }

// The pointer leads into the command vector, so a later RegisterCommandPlugin or DeleteCommands
// can make it dangle.
RegisteredCommand* FindCommand(long id) {
  for (auto& c : state().commands)
    if (c.id == id) return &c;
  return nullptr;
}

void DeleteCommands() {
  // The list is emptied before the objects are destroyed, so a destructor that looks up commands
  // does not find half-deleted ones.
  auto commands = std::move(state().commands);
  state().commands.clear();
  for (auto& c : commands) {
    delete c.data;
    BaseBitmap::Free(c.icon);
  }
}

// Removing first keeps a dialog from being listed twice; opening it again moves it to the end.
void RegisterOpen(GeDialog* dialog, bool open) {
  auto& list = state().open_dialogs;
  list.erase(std::remove(list.begin(), list.end(), dialog), list.end());
  if (open) list.push_back(dialog);
}

// A copy, so a caller can walk it while handlers open and close dialogs.
std::vector<GeDialog*> GetOpenDialogs() { return state().open_dialogs; }

// Compares addresses without following the pointer, so it can be asked about a dialog that has
// since been deleted and left the list.
static bool still_open(const GeDialog* d) {
  const auto& list = state().open_dialogs;
  return std::find(list.begin(), list.end(), d) != list.end();
}

void RegisterArea(GeUserArea* area, bool alive) {
  auto& list = state().areas;
  list.erase(std::remove(list.begin(), list.end(), area), list.end());
  if (alive) list.push_back(area);
}

// Like still_open, this does not touch the area, so the pointer may be stale.
bool IsAreaAlive(const GeUserArea* area) {
  const auto& list = state().areas;
  return std::find(list.begin(), list.end(), area) != list.end();
}

// An area that is alive and attached to a window that is open.
static bool area_live_and_shown(const GeUserArea* area) {
  if (!IsAreaAlive(area)) return false;
  const GeDialog* d = area->GetHostState().dialog;
  return d && still_open(d);
}

namespace {

// A timer that is due: a dialog's or an area's.
struct DueTimer {
  // Exactly one of dialog and area is set. due is a copy of the time when the list was made, which
  // lets Pump detect a timer changed since.
  long long due;
  GeDialog* dialog;
  GeUserArea* area;
};

// Every running timer of open windows and their areas, in the order they are due.
std::vector<DueTimer> running_timers() {
  std::vector<DueTimer> list;
  for (GeDialog* d : GetOpenDialogs()) {
    const DialogState& ds = d->GetHostState();
    if (ds.timer_ms > 0) list.push_back({ds.timer_due, d, nullptr});
  }
  for (GeUserArea* a : state().areas) {
    const AreaState& as = a->GetHostState();
    if (as.timer_ms > 0 && area_live_and_shown(a)) list.push_back({as.timer_due, nullptr, a});
  }
  // Stable, so timers due at the same time keep their order: dialogs before areas.
  std::stable_sort(list.begin(), list.end(),
                   [](const DueTimer& x, const DueTimer& y) { return x.due < y.due; });
  return list;
}

}  // namespace

// One round of the host's main loop: posted events, then due timers, then redraws. Returns the
// number of callbacks made, so 0 means there was nothing to do.
int Pump() {
  State& s = state();
  std::deque<Event> events;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    // The thread that pumps first is taken as the main thread from then on.
    if (s.main_thread == std::thread::id()) s.main_thread = std::this_thread::get_id();
    // Takes the whole queue and releases the lock before any handler runs. A handler can therefore
    // post events without a deadlock, and those wait for the next round.
    events.swap(s.events);
  }
  int deliveries = 0;
  for (const Event& e : events) {
    BaseContainer msg(e.id);
    // The two numbers are stored as pointer values; the host itself does not follow them.
    msg.SetVoid(BFM_CORE_PAR1, reinterpret_cast<void*>(static_cast<std::uintptr_t>(e.p1)));
    msg.SetVoid(BFM_CORE_PAR2, reinterpret_cast<void*>(static_cast<std::uintptr_t>(e.p2)));
    // A handler may close or even delete a dialog or an area: deliver only to those still there.
    for (GeDialog* d : GetOpenDialogs()) {
      if (!still_open(d)) continue;
      d->CoreMessage(e.id, msg);
      ++deliveries;
      // CoreMessage may have closed this dialog, and GetUserAreas would read its state.
      if (!still_open(d)) continue;
      for (GeUserArea* a : GetUserAreas(*d)) {
        if (!area_live_and_shown(a) || !(a->GetHostState().flags & USERAREA_COREMESSAGE)) continue;
        a->CoreMessage(e.id, msg);
        ++deliveries;
      }
    }
  }
  // Read once, so slow handlers do not make further timers due within this round.
  const long long now = Now();
  for (const DueTimer& t : running_timers()) {
    // The list is sorted, so the remaining timers are not due either.
    if (t.due > now) break;
    if (t.dialog) {
      if (!still_open(t.dialog)) continue;
      DialogState& ds = t.dialog->GetHostState();
      if (ds.timer_ms <= 0 || ds.timer_due != t.due) continue;  // stopped or set anew meanwhile
      // Set before the call, so that Timer can stop or change its own timer. With an interval of
      // 100, due at 100 and pumped at 350, the real clock gives 450, one call instead of a burst
      // to catch up; the manual clock gives 200 and keeps the beat exact.
      ds.timer_due = s.manual_clock ? t.due + ds.timer_ms : now + ds.timer_ms;
      t.dialog->Timer(BaseContainer(0));
    } else {
      if (!area_live_and_shown(t.area)) continue;
      AreaState& as = t.area->GetHostState();
      if (as.timer_ms <= 0 || as.timer_due != t.due) continue;
      as.timer_due = s.manual_clock ? t.due + as.timer_ms : now + as.timer_ms;
      t.area->Timer(BaseContainer(0));
    }
    ++deliveries;
  }
  // Redraws last, so that what the events and timers asked for shows after this round.
  const std::vector<GeUserArea*> areas = s.areas;
  for (GeUserArea* a : areas) {
    if (!area_live_and_shown(a)) continue;
    AreaState& as = a->GetHostState();
    if (!as.redraw) continue;
    // Cleared before drawing, so a Redraw made inside DrawMsg counts for the next round instead of
    // being lost.
    as.redraw = false;
    ++as.draws;
    a->DrawMsg(0, 0, as.width - 1, as.height - 1, BaseContainer(0));
    ++deliveries;
  }
  return deliveries;
}

// Milliseconds since the first call that got here, by a clock that changes of the system time do
// not affect, or the manual time if that is switched on.
long long Now() {
  static const auto start = std::chrono::steady_clock::now();
  if (state().manual_clock) return state().manual_ms;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               start)
      .count();
}

void SetManualClock(bool manual) {
  // The manual clock starts at the current time, so pending timers keep their remaining wait. A
  // repeated call leaves the manual time alone.
  if (manual && !state().manual_clock) state().manual_ms = Now();
  state().manual_clock = manual;
}

bool IsManualClock() { return state().manual_clock; }

// Moves from one due timer to the next instead of jumping. From 0 with an interval of 100,
// AdvanceClock(250) pumps at 100, 200 and 250, and Timer runs twice. A negative ms counts as 0,
// and the clock stays manual afterwards.
void AdvanceClock(long ms) {
  SetManualClock(true);
  State& s = state();
  const long long target = s.manual_ms + std::max(ms, 0L);
  for (;;) {
    // Collected afresh in every pass, since a handler may start, stop or change timers.
    const auto timers = running_timers();
    if (timers.empty() || timers.front().due > target) break;
    // An overdue timer must not turn the clock back.
    s.manual_ms = std::max(s.manual_ms, timers.front().due);
    Pump();
  }
  s.manual_ms = target;
  Pump();
}

PointerState GetPointer() { return state().pointer; }
// Drops what is left of an earlier drag, so its points do not mix with the new position.
void SetPointer(const PointerState& p) {
  state().pointer = p;
  state().pointer_queue.clear();
}
void QueuePointer(const PointerState& p) { state().pointer_queue.push_back(p); }
std::size_t QueuedPointerStates() { return state().pointer_queue.size(); }

// Steps through the queued states. After a drag of three points, the first three calls return them
// with the button held; the fourth repeats the last position with channel 0.
PointerState TakePointerState() {
  State& s = state();
  if (!s.pointer_queue.empty()) {
    s.pointer = s.pointer_queue.front();
    s.pointer_queue.pop_front();
  } else {
    s.pointer.channel = 0;  // no polling loop waits forever for a release
  }
  return s.pointer;
}

void FailLocal2Screen(bool fail) { state().fail_local2screen = fail; }
bool Local2ScreenFails() { return state().fail_local2screen; }

// After a count of 2, two allocations pass and later ones are refused until the count is set
// again. A negative count lifts the limit.
void FailBitmapAllocationsAfter(long count) { state().bitmaps_left = count; }
bool AllowBitmapAllocation() {
  long& left = state().bitmaps_left;
  if (left < 0) return true;
  if (left == 0) return false;
  --left;
  return true;
}

void QueuePopupChoice(long id) { state().popup_choices.push_back(id); }
std::vector<PopupRecord> GetPopups() { return state().popups; }
std::vector<std::string> GetPointerLog() { return state().pointer_log; }

std::size_t PendingEvents() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().events.size();
}

// Equals the default thread id before the first Pump.
std::thread::id MainThread() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().main_thread;
}

// The observer runs on whichever thread posts an event, so it must cope with calls from several
// threads.
void SetEventObserver(std::function<void(long, unsigned long long, unsigned long long)> observer) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().observer = std::move(observer);
}

void QueueAnswer(bool yes) { state().answers.push_back(yes); }
void QueueFile(const std::string& name) { state().files.push_back(name); }

// Without a queued name the prompt is noted as unanswered; a queued empty name plays the user's
// cancel. Both return false and leave *name unchanged.
bool TakeFileAnswer(long /*type*/, long /*flags*/, const std::string& title, std::string* name) {
  State& s = state();
  if (s.files.empty()) {
    s.unanswered.push_back("file: " + title);
    return false;
  }
  std::string answer = s.files.front();
  s.files.pop_front();
  s.dialog_log.push_back("file: " + title + " -> " + (answer.empty() ? "cancel" : answer));
  if (answer.empty()) return false;
  *name = answer;
  return true;
}

// Hands the list over and empties it, so a second call reports only newer prompts.
std::vector<std::string> TakeUnanswered() {
  auto list = std::move(state().unanswered);
  state().unanswered.clear();
  return list;
}

std::vector<std::string> GetDialogLog() { return state().dialog_log; }

std::vector<std::string> GetConsole() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().console;
}

// If the file cannot be opened for emptying, the console file in use before stays in place.
bool SetConsoleFile(const std::string& name) {
  std::lock_guard<std::mutex> guard(state().lock);
  // Emptied, then appended to: lines that others append to the same file (the host program's
  // standard error, by its caller) are kept in between, not overwritten.
  if (!std::ofstream(name, std::ios::out | std::ios::trunc)) return false;
  state().console_file = std::ofstream(name, std::ios::out | std::ios::app);
  return state().console_file.good();
}

void SetTranscript(std::function<void(const std::string&)> sink) {
  state().transcript = std::move(sink);
}

long GetStopAllThreadsCount() { return state().stop_all_threads; }
long GetEventAddCount() { return state().event_add; }

}  // namespace host

using host::state;

long GetC4DVersion() { return state().version; }
long GeGetVersionType() { return state().version_type; }

// False for a preference that was not set, with *value left unchanged, so a caller can fill in its
// default beforehand.
bool GetPluginPreference(long plugin, long key, long* value) {
  const auto& prefs = state().preferences;
  const auto it = prefs.find({plugin, key});
  if (it == prefs.end()) return false;
  *value = it->second;
  return true;
}

CrashHandler GetCrashHandler() { return state().crash_handler; }
void SetCrashHandler(CrashHandler handler) { state().crash_handler = handler; }
Filename GeGetPluginPath() { return Filename(state().plugin_path.c_str()); }

// Takes ownership of data and icon in either case: on success they live until DeleteCommands, and
// on refusal they are freed here. The caller must not use or free them after a false. An id can be
// registered once.
bool RegisterCommandPlugin(long id, const String& name, long info, BaseBitmap* icon,
                           const String& help, CommandData* data) {
  if (!data || host::FindCommand(id)) {
    delete data;
    BaseBitmap::Free(icon);
    return false;
  }
  state().commands.push_back({id, name.GetStd(), info, icon, help.GetStd(), data});
  return true;
}

// Can be called from any thread; the message reaches the dialogs in a later Pump.
void SpecialEventAdd(long message_id, unsigned long long p1, unsigned long long p2) {
  std::function<void(long, unsigned long long, unsigned long long)> observer;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    // Copied under the lock but called outside it, so the observer can use host functions that
    // take the same lock.
    observer = state().observer;
  }
  // Comes before queueing, so the observer sees an event before Pump can deliver it.
  if (observer) observer(message_id, p1, p2);
  std::lock_guard<std::mutex> guard(state().lock);
  state().events.push_back({message_id, p1, p2});
}

// Returns at once, without waiting for a user: the text goes to the log and to the transcript, if
// one is set.
void MessageDialog(const String& text) {
  state().dialog_log.push_back("message: " + text.GetStd());
  if (state().transcript) state().transcript("message: " + text.GetStd());
}

// With no queued answer the result is no, and the question is listed as unanswered so that the gap
// can be noticed.
bool QuestionDialog(const String& text) {
  auto& s = state();
  if (s.answers.empty()) {
    s.unanswered.push_back("question: " + text.GetStd());
    return false;
  }
  const bool yes = s.answers.front();
  s.answers.pop_front();
  s.dialog_log.push_back("question: " + text.GetStd() + (yes ? " -> yes" : " -> no"));
  return yes;
}

// Shows nothing on screen: it records the menu and answers with the next queued choice, where 0
// stands for choosing nothing. The result is returned and also stored in *result, if that is
// given.
long ShowPopupMenu(GeDialog* /*dialog*/, long x, long y, const BaseContainer& entries, long flags,
                   long* result) {
  auto& s = state();
  host::PopupRecord record;
  record.x = x;
  record.y = y;
  record.flags = flags;
  for (const auto& [id, label] : entries.Sequence())
    record.entries.emplace_back(id, label.GetString().GetStd());
  if (s.popup_choices.empty()) {
    // The first label identifies the menu in the list.
    s.unanswered.push_back("popup: " +
                           (record.entries.empty() ? std::string() : record.entries[0].second));
  } else {
    const long choice = s.popup_choices.front();
    // Used up even if the menu does not offer it, so a wrong choice does not carry over to the
    // next menu.
    s.popup_choices.pop_front();
    const bool listed = std::any_of(record.entries.begin(), record.entries.end(),
                                    [&](const auto& e) { return e.first == choice; });
    // The user can only choose what the menu offers.
    if (choice == 0 || listed)
      record.result = choice;
    else
      s.unanswered.push_back("popup: no entry " + std::to_string(choice));
  }
  s.popups.push_back(record);
  if (result) *result = record.result;
  return record.result;
}

void GeSetMousePointer(long pointer) {
  state().pointer_log.push_back("pointer " + std::to_string(pointer));
}
void GeShowMouse(long mode) { state().pointer_log.push_back("show " + std::to_string(mode)); }

// Can be called from any thread; the lock keeps lines whole in both the list and the file.
void GePrint(const String& text) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().console.push_back(text.GetStd());
  // Flushed line by line, so the text is handed on even if the program ends abruptly, and stays in
  // order with what others append to the same file.
  if (state().console_file.is_open()) state().console_file << text.GetStd() << '\n' << std::flush;
}

// Made on first request and kept by the host; Reset frees it, so callers should ask again rather
// than hold the pointer.
BaseDocument* GetActiveDocument() {
  BaseDocument*& d = state().document;
  if (!d) d = new BaseDocument();  // the host's own document is never refused
  return d;
}
// Only counted, like EventAdd below; GetStopAllThreadsCount and GetEventAddCount report the
// numbers.
void StopAllThreads() { ++state().stop_all_threads; }
void EventAdd(long /*flags*/) { ++state().event_add; }
