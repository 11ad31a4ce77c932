// The host's state: one copy, inside the SDK library, shared by the host program and every module.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <mutex>

#include "sdk/BaseDocument.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"
#include "sdk/HostInternal.h"

namespace host {
namespace {

struct Event {
  long id;
  unsigned long long p1, p2;
};

struct State {
  // Touched from any thread.
  std::mutex lock;
  std::deque<Event> events;
  std::vector<std::string> console;
  std::ofstream console_file;
  std::thread::id main_thread;
  std::function<void(long, unsigned long long, unsigned long long)> observer;

  // Main thread only.
  long version = 10500;
  long version_type = 0;
  CrashHandler crash_handler = nullptr;
  std::string plugin_path;
  std::vector<RegisteredCommand> commands;
  std::vector<GeDialog*> open_dialogs;
  std::deque<bool> answers;
  std::deque<std::string> files;
  std::vector<std::string> unanswered;
  std::vector<std::string> dialog_log;
  std::function<void(const std::string&)> transcript;
  long stop_all_threads = 0;
  long event_add = 0;
  BaseDocument* document = nullptr;  // owned; made on first use
};

State& state() {
  static State s;
  return s;
}

}  // namespace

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
  s.answers.clear();
  s.files.clear();
  s.unanswered.clear();
  s.dialog_log.clear();
  s.transcript = nullptr;
  s.stop_all_threads = s.event_add = 0;
  FailAllocationsAfter(-1);
  BaseDocument::Free(s.document);
}

void SetVersion(long version) { state().version = version; }
void SetVersionType(long type) { state().version_type = type; }
void SetPluginPath(const std::string& folder) { state().plugin_path = folder; }

void Crash(const std::string& report) {
  if (!state().crash_handler) return;
  std::vector<char> text(report.begin(), report.end());
  text.push_back('\0');
  state().crash_handler(text.data());
}

const std::vector<RegisteredCommand>& GetCommands() { return state().commands; }

RegisteredCommand* FindCommand(long id) {
  for (auto& c : state().commands)
    if (c.id == id) return &c;
  return nullptr;
}

void DeleteCommands() {
  auto commands = std::move(state().commands);
  state().commands.clear();
  for (auto& c : commands) {
    delete c.data;
    BaseBitmap::Free(c.icon);
  }
}

void RegisterOpen(GeDialog* dialog, bool open) {
  auto& list = state().open_dialogs;
  list.erase(std::remove(list.begin(), list.end(), dialog), list.end());
  if (open) list.push_back(dialog);
}

std::vector<GeDialog*> GetOpenDialogs() { return state().open_dialogs; }

static bool still_open(const GeDialog* d) {
  const auto& list = state().open_dialogs;
  return std::find(list.begin(), list.end(), d) != list.end();
}

int Pump() {
  State& s = state();
  std::deque<Event> events;
  {
    std::lock_guard<std::mutex> guard(s.lock);
    if (s.main_thread == std::thread::id()) s.main_thread = std::this_thread::get_id();
    events.swap(s.events);
  }
  int deliveries = 0;
  for (const Event& e : events) {
    BaseContainer msg(e.id);
    msg.SetVoid(BFM_CORE_PAR1, reinterpret_cast<void*>(static_cast<std::uintptr_t>(e.p1)));
    msg.SetVoid(BFM_CORE_PAR2, reinterpret_cast<void*>(static_cast<std::uintptr_t>(e.p2)));
    // A handler may close or even delete a dialog: deliver only to those still open.
    for (GeDialog* d : GetOpenDialogs()) {
      if (!still_open(d)) continue;
      d->CoreMessage(e.id, msg);
      ++deliveries;
    }
  }
  const auto now = std::chrono::steady_clock::now();
  for (GeDialog* d : GetOpenDialogs()) {
    if (!still_open(d)) continue;
    DialogState& ds = d->GetHostState();
    if (!ds.open || ds.timer_ms <= 0 || now < ds.timer_due) continue;
    ds.timer_due = now + std::chrono::milliseconds(ds.timer_ms);
    d->Timer(BaseContainer(0));
    ++deliveries;
  }
  return deliveries;
}

std::size_t PendingEvents() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().events.size();
}

std::thread::id MainThread() {
  std::lock_guard<std::mutex> guard(state().lock);
  return state().main_thread;
}

void SetEventObserver(std::function<void(long, unsigned long long, unsigned long long)> observer) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().observer = std::move(observer);
}

void QueueAnswer(bool yes) { state().answers.push_back(yes); }
void QueueFile(const std::string& name) { state().files.push_back(name); }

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

bool SetConsoleFile(const std::string& name) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().console_file = std::ofstream(name, std::ios::out | std::ios::trunc);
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
CrashHandler GetCrashHandler() { return state().crash_handler; }
void SetCrashHandler(CrashHandler handler) { state().crash_handler = handler; }
Filename GeGetPluginPath() { return Filename(state().plugin_path.c_str()); }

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

void SpecialEventAdd(long message_id, unsigned long long p1, unsigned long long p2) {
  std::function<void(long, unsigned long long, unsigned long long)> observer;
  {
    std::lock_guard<std::mutex> guard(state().lock);
    observer = state().observer;
  }
  if (observer) observer(message_id, p1, p2);
  std::lock_guard<std::mutex> guard(state().lock);
  state().events.push_back({message_id, p1, p2});
}

void MessageDialog(const String& text) {
  state().dialog_log.push_back("message: " + text.GetStd());
  if (state().transcript) state().transcript("message: " + text.GetStd());
}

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

void GePrint(const String& text) {
  std::lock_guard<std::mutex> guard(state().lock);
  state().console.push_back(text.GetStd());
  if (state().console_file.is_open()) state().console_file << text.GetStd() << '\n' << std::flush;
}

BaseDocument* GetActiveDocument() {
  BaseDocument*& d = state().document;
  if (!d) d = new BaseDocument();  // the host's own document is never refused
  return d;
}
void StopAllThreads() { ++state().stop_all_threads; }
void EventAdd(long /*flags*/) { ++state().event_add; }
