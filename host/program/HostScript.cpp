/*
 * Reads a script line by line, replaces its variables, carries out one action on the most recent
 * open dialog and delivers the events that follow. Run drives the loop and keeps two marks, the
 * gadget writes and the dialog log length before the last action that is not a watching one; waits
 * and message checks measure from them. Action picks the code by the first word and hands keys and
 * pointer work to Key and Pointer. Each failure that Fail reports goes to the transcript, and a
 * false result ends the script.
 */
#include "program/HostScript.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "sdk/HostApi.h"
#include "sdk/HostControl.h"

namespace host {

namespace {

// Used when a wait names no limit of its own.
constexpr long kDefaultWaitMs = 10000;

// Actions that only look or let time pass.
const std::set<std::string> kWatching = {"wait",    "wait-new", "show",     "print", "pump",
                                         "advance", "pixel",    "snapshot", "expect"};
// Actions that only queue what a later action of the dialog asks for.
const std::set<std::string> kQueueing = {"answer", "popup"};

// Button and qualifier words of the pointer actions.
bool pointer_word(const std::string& word, long* channel, long* qualifiers) {
  static const std::map<std::string, long> kChannels = {{"left", BFM_INPUT_MOUSELEFT},
                                                        {"right", BFM_INPUT_MOUSERIGHT},
                                                        {"middle", BFM_INPUT_MOUSEMIDDLE}};
  static const std::map<std::string, long> kQualifiers = {
      {"shift", QSHIFT}, {"ctrl", QCTRL}, {"alt", QALT}, {"qual4", QQUAL4}};
  if (const auto c = kChannels.find(word); c != kChannels.end()) {
    *channel = c->second;
    return true;
  }
  if (const auto q = kQualifiers.find(word); q != kQualifiers.end()) {
    *qualifiers |= q->second;
    return true;
  }
  return false;
}

// Takes the word only as a whole: "12x", an empty word and a number out of range all give false.
// *value is then left as it was, which the wait action uses to keep its default limit.
bool parse_long(const std::string& word, long* value) {
  if (word.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(word.c_str(), &end, 10);
  if (*end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

// Blanks inside and at the end are kept, so a file name may hold them; empty when nothing is left
// on the line.
std::string rest_of(std::istringstream& in) {
  std::string rest;
  std::getline(in >> std::ws, rest);
  return rest;
}

// One word, or a text with blanks in double quotes; false when the quote is not closed.
bool word_or_quoted(std::istringstream& in, std::string* text) {
  text->clear();
  if ((in >> std::ws).peek() != '"') {
    in >> *text;
    return true;
  }
  in.get();
  // Reaching the end of the line means no closing quote was found: getline stops at a quote
  // without setting eof, even when the quote is the last character. An empty pair of quotes is
  // therefore accepted and gives an empty text.
  return std::getline(in, *text, '"') && !in.eof();
}

}  // namespace

bool HostScript::Run(std::istream& script) {
  std::string line;
  while (std::getline(script, line)) {
    // A script with CRLF line ends would otherwise carry the '\r' into its last word.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    std::string undefined;
    if (!Substitute(&line, &undefined)) return Fail("undefined variable " + undefined);
    m_out << "> " << line.substr(first) << '\n';
    // Goes through Finish, so an awaited message that did not come fails the script here too.
    if (line.compare(first, 4, "quit") == 0) return Finish();
    // What a wait-new counts as new: values written from the start of the last action that acts
    // on the dialog on.
    std::string verb;
    std::istringstream(line.substr(first)) >> verb;
    if (!kWatching.count(verb)) {
      // The messages awaited for the action before this one had their time. (Answers only queue
      // what a later action asks: an `expect` before them is for that action.)
      if (!kQueueing.count(verb)) {
        // The old texts are judged before the new ones take their place. With expect A, press 1,
        // expect B, press 2, the second press first checks that A came and then makes B the
        // awaited text.
        if (!ExpectedCame()) return false;
        m_expected.swap(m_next_expected);
        m_next_expected.clear();
      }
      // Taken before the action runs, so that what it writes or says at once counts as new.
      // Watching actions leave the marks alone: after press, print, wait-new, the wait still
      // counts from the press.
      m_mark = GadgetWrites();
      m_mark_log = GetDialogLog().size();
    }
    if (!Action(line.substr(first))) return false;
    Deliver();
    const auto unanswered = TakeUnanswered();
    if (!unanswered.empty()) return Fail("unanswered " + unanswered.front());
    // A message the action made the dialog show (a save that failed, a file it could not read)
    // ends the script there: what the next lines do rests on what failed.
    if (!kWatching.count(verb) && !NoMessageSince(m_mark_log)) return false;
  }
  return Finish();
}

bool HostScript::Finish() {
  if (!ExpectedCame()) return false;
  return m_next_expected.empty() ||
         Fail("expect \"" + m_next_expected.front() + "\" has no action after it");
}

// Called again and again over the same log lines, so a line once matched is remembered by its
// index in m_taken and skipped from then on. Only the front of m_expected is tried: with A and B
// awaited, a message holding only B fails the script if it comes first.
bool HostScript::NoMessageSince(std::size_t first) {
  const std::vector<std::string> log = GetDialogLog();
  for (std::size_t i = first; i < log.size(); ++i) {
    if (log[i].rfind("message: ", 0) != 0 || m_taken.count(i)) continue;
    // 9 is the length of "message: ".
    const std::string text = log[i].substr(9);
    // Awaited messages come in the order of their `expect` lines.
    if (!m_expected.empty() && text.find(m_expected.front()) != std::string::npos) {
      m_taken.insert(i);
      m_expected.erase(m_expected.begin());
      m_out << "  as expected: " << text << '\n';
      continue;
    }
    return Fail("the dialog said: " + text);
  }
  return true;
}

// Names only the first text still missing; the list is emptied whatever its length.
bool HostScript::ExpectedCame() {
  if (m_expected.empty()) return true;
  const std::string missing = m_expected.front();
  m_expected.clear();
  return Fail("the dialog did not say \"" + missing + "\"");
}

// Works in one pass from left to right and does not search the inserted values again, so a value
// that itself holds "${X}" stays as written. With DIR set to /tmp, "save ${DIR}/a" becomes "save
// /tmp/a". On an unknown name *line is unchanged.
bool HostScript::Substitute(std::string* line, std::string* undefined) const {
  std::string out;
  std::size_t at = 0;
  for (;;) {
    const std::size_t open = line->find("${", at);
    // With no "${" left, close takes npos from open, so the one test below also covers an opening
    // without its '}', which stays in the line as plain text.
    const std::size_t close = open == std::string::npos ? open : line->find('}', open);
    if (close == std::string::npos) break;
    const std::string name = line->substr(open + 2, close - open - 2);
    const auto it = m_variables.find(name);
    if (it == m_variables.end()) {
      *undefined = name;
      return false;
    }
    out += line->substr(at, open - at) + it->second;
    at = close + 1;
  }
  *line = out + line->substr(at);
  return true;
}

// The last of the open dialogs, null for none. The answer can change with any delivery, so a
// pointer from here should not be kept across one.
GeDialog* HostScript::Dialog() {
  const auto open = GetOpenDialogs();
  return open.empty() ? nullptr : open.back();
}

// The count from Pump is passed on so that a wait sleeps only when there was nothing to deliver.
int HostScript::Deliver() {
  const int n = Pump();
  PrintChanges();
  return n;
}

// Compares each watched gadget with the value last printed, so several changes between two calls
// print as one line. m_changes counts those lines, and a stalling wait reads it as a sign of
// progress.
void HostScript::PrintChanges() {
  GeDialog* d = Dialog();
  if (!d) return;
  for (auto& [id, last] : m_watched) {
    const std::string now = ShowGadget(*d, id);
    if (now == last) continue;
    last = now;
    ++m_changes;
    m_out << "  " << id << ": " << now << '\n';
  }
}

// Returns false in every case, which lets callers write "return done || Fail(why)".
bool HostScript::Fail(const std::string& why) {
  m_out << "FAILED: " << why << '\n';
  return false;
}

// The order of the branches matters: the actions above the test for an open dialog also work
// without one, such as open, which may be what brings the dialog up. A new action that uses d
// belongs below that test.
bool HostScript::Action(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "open") {
    long id = 0;
    if (!(in >> id)) return Fail("open needs a command id");
    RegisteredCommand* c = FindCommand(id);
    if (!c) return Fail("no command " + std::to_string(id));
    const bool ok = c->data->Execute(GetActiveDocument());
    m_out << "  Execute: " << (ok ? "true" : "false") << '\n';
    return ok || Fail("the command did not run");
  }
  if (verb == "answer") {
    std::string what;
    in >> what;
    if (what == "yes" || what == "no") {
      QueueAnswer(what == "yes");
    } else if (what == "file") {
      const std::string name = rest_of(in);
      QueueFile(name == "cancel" ? std::string() : name);
    } else {
      return Fail("answer yes, no or file <name>");
    }
    return true;
  }
  if (verb == "preference") {
    // Set on the plug-in's page of the host's preferences: the plug-in reads it when its command
    // runs.
    std::string plugin, key, value, extra;
    long p = 0, k = 0, v = 0;
    // Reading into extra must fail: a fourth word makes the line an error.
    if (!(in >> plugin >> key >> value) || (in >> extra) || !parse_long(plugin, &p) ||
        !parse_long(key, &k) || !parse_long(value, &v))
      return Fail("preference <plug-in id> <key> <value>");
    SetPluginPreference(p, k, v);
    return true;
  }
  if (verb == "save") {
    const std::string file = rest_of(in);
    if (file.empty()) return Fail("save needs a file name");
    std::string error;
    return SaveDocument(*GetActiveDocument(), file, &error) || Fail(error);
  }
  if (verb == "expect") {
    std::string text;
    if (!word_or_quoted(in, &text)) return Fail("expect: the text's \" is not closed");
    if (text.empty()) return Fail("expect needs the text of a message");
    m_next_expected.push_back(text);
    return true;
  }
  GeDialog* d = Dialog();
  if (verb == "pump") {
    // Without a number ms stays 0, and the loop still delivers once since its test comes last.
    long ms = 0;
    in >> ms;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
      Deliver();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < end);
    return true;
  }
  if (!d) return Fail("no dialog is open");
  long id = 0;
  if (verb == "close") {
    const bool closed = CloseDialog(*d);
    m_out << "  " << (closed ? "closed" : "stays open") << '\n';
    return true;
  }
  if (verb == "show") {
    // Stores the printed value as the one PrintChanges compares with, so the gadget is watched
    // from here on and only a later change prints it again.
    while (in >> id) {
      m_watched[id] = ShowGadget(*d, id);
      m_out << "  " << id << ": " << m_watched[id] << '\n';
    }
    return true;
  }
  if (verb == "advance") {
    long ms = 0;
    if (!(in >> ms) || ms < 0) return Fail("advance needs milliseconds");
    AdvanceClock(ms);
    PrintChanges();
    return true;
  }
  if (verb == "popup") {
    std::string what;
    in >> what;
    long choice = 0;
    // 0 is what "none" queues, so an entry id of 0 is refused rather than taken for it.
    if (what != "none" && (!parse_long(what, &choice) || choice == 0))
      return Fail("popup <entry id> or popup none");
    QueuePopupChoice(choice);
    return true;
  }
  if (verb == "key") return Key(*d, in);
  if (verb == "snapshot") {
    std::string which;
    in >> which;
    const std::string file = rest_of(in);
    if (file.empty()) return Fail("snapshot <gadget>|all <file>");
    if (which == "all") return SaveWindowPng(*d, file) || Fail("cannot write " + file);
    long gadget = 0;
    const GeUserArea* area = parse_long(which, &gadget) ? FindUserArea(*d, gadget) : nullptr;
    if (!area) return Fail("no user area " + which);
    return SaveAreaPng(*area, file) || Fail("cannot write " + file);
  }
  if (verb == "size" || verb == "origin" || verb == "click" || verb == "drag" || verb == "wheel" ||
      verb == "hover" || verb == "pixel")
    return Pointer(*d, verb, in);
  if (verb != "print" && verb != "press" && verb != "set" && verb != "wait" && verb != "wait-new")
    return Fail("unknown action " + verb);
  if (!(in >> id)) return Fail(verb + " needs a gadget or menu id");
  if (verb == "print") {
    const Gadget* g = FindGadget(*d, id);
    if (!g) return Fail("no gadget " + std::to_string(id));
    m_out << "  " << id << " = " << ShowGadget(*d, id) << (IsUsable(*d, id) ? "" : " (disabled)")
          << '\n';
    return true;
  }
  if (verb == "press") {
    // Menu entries are looked up first: an id that is both a menu entry and a gadget chooses the
    // entry.
    if (FindMenuEntry(*d, id)) return ChooseMenu(*d, id) || Fail("menu entry disabled");
    return UserPress(*d, id) || Fail("no enabled gadget " + std::to_string(id));
  }
  if (verb == "set") {
    // The gadget's kind decides how the rest of the line is read. A kind not named below takes all
    // of it as text, and an empty rest sets an empty text.
    const Gadget* g = FindGadget(*d, id);
    if (!g) return Fail("no gadget " + std::to_string(id));
    GeData value;
    if (g->kind == "check") {
      std::string v;
      in >> v;
      if (v != "on" && v != "off") return Fail("a check box is set on or off");
      value = GeData(v == "on" ? 1L : 0L);
    } else if (g->kind == "combo" || g->kind == "tab") {
      long v;
      if (!(in >> v)) return Fail("an integer is needed");
      value = GeData(v);
    } else if (g->kind == "number" || g->kind == "slider") {
      double v;
      if (!(in >> v)) return Fail("a number is needed");
      value = GeData(v);
    } else if (g->kind == "color") {
      Vector v;
      if (!(in >> v.x >> v.y >> v.z)) return Fail("a colour is three numbers");
      value = GeData(v);
    } else {
      value = GeData(String(rest_of(in)));
    }
    return UserSetGadget(*d, id, value) || Fail("gadget " + std::to_string(id) + " is disabled");
  }
  if (verb == "wait" || verb == "wait-new") {
    std::string text;
    if (!word_or_quoted(in, &text)) return Fail(verb + ": the text's \" is not closed");
    long ms = kDefaultWaitMs;
    // "stall <ms>": no limit while what is shown moves on; ms without any change fails.
    std::string word;
    // At the end of the line the read leaves word untouched, so it is cleared first. Otherwise the
    // "500" of "wait 7 done 500" would be seen a second time and refused as a word that is not
    // "or".
    const auto next = [&] {
      word.clear();
      in >> word;
    };
    next();
    const bool stall = word == "stall";
    if (stall && !(in >> ms)) return Fail(verb + ": stall needs its milliseconds");
    // A word that is no number leaves ms at its default: "wait 7 done or failed" has 10000 ms,
    // "wait 7 done 500 or failed" has 500.
    const bool limited = stall || parse_long(word, &ms);
    if (limited) next();
    // "or <text>...": the other words the work can end with. Once one has come, the awaited text
    // will not: the wait fails at once, quoting it, instead of waiting out its limit.
    std::vector<std::string> others;
    if (word == "or") {
      for (std::string other; (in >> std::ws).peek() != EOF;) {
        if (!word_or_quoted(in, &other)) return Fail(verb + ": the text's \" is not closed");
        if (other.empty()) return Fail(verb + ": or needs a text");
        others.push_back(other);
      }
      if (others.empty()) return Fail(verb + ": or needs a text");
    } else if (!word.empty()) {
      return Fail(verb + ": " + word +
                  (limited ? " is not or <text>" : " is neither ms nor stall <ms>"));
    }
    const bool fresh_only = verb == "wait-new";
    const auto limit = std::chrono::milliseconds(ms);
    auto end = m_clock() + limit;
    unsigned long long changes = m_changes;
    std::string value = ShowGadget(*d, id);
    const std::size_t shown = GetDialogLog().size();
    for (;;) {
      // Checked between deliveries. A message the dialog showed since the action waited for
      // began (a failed run) ends the wait: what was awaited will not come while the user reads
      // it, or came with the failure (a run ends at 100 % also when it solved nothing).
      if (!NoMessageSince(std::min(shown, m_mark_log))) return false;
      const Gadget* g = FindGadget(*d, id);
      const std::string now_shown = ShowGadget(*d, id);
      // For wait-new the right text is not enough: with m_mark at 40, a value whose written is 40
      // is old and one with 41 is new. A gadget that is not found is never fresh.
      const bool fresh = !fresh_only || (g && g->written > m_mark);
      // The awaited text must equal the whole value, while the "or" texts need only be part of it.
      // It is tested first, so it wins when both fit.
      if (now_shown == text && fresh) return true;
      for (const std::string& other : others)
        if (fresh && now_shown.find(other) != std::string::npos)
          return Fail(std::to_string(id) + " shows \"" + now_shown + "\" instead of \"" + text +
                      "\"");
      const auto now = m_clock();
      // A change in a watched gadget or in the awaited one starts the limit anew: with stall 2000,
      // a change seen at 1500 ms moves the end to 3500. This stands before the limit tests so that
      // a change found just as time runs out still counts.
      if (stall && (changes != m_changes || value != ShowGadget(*d, id))) {
        changes = m_changes;
        value = ShowGadget(*d, id);
        end = now + limit;
      }
      if (now >= end && stall) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(ms) / 1000.0);
        return Fail(std::string("stalled: nothing shown changed for ") + seconds + " s; " +
                    std::to_string(id) + " shows \"" + value + "\"");
      }
      if (now >= end)
        return Fail("timeout: " + std::to_string(id) + " shows \"" + ShowGadget(*d, id) + "\"");
      if (Deliver() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      // The delivery may have closed the dialog or opened another, so the next round must not use
      // the old pointer.
      d = Dialog();
      if (!d) return Fail("the dialog closed while waiting");
    }
  }
  return true;
}

bool HostScript::Key(GeDialog& dialog, std::istringstream& in) {
  std::string word;
  in >> word;
  long code = 0;
  // Digits are left out on purpose: "a" gives 97, but "7" is read as the code 7, not as the
  // character's 55.
  if (word.size() == 1 && !std::isdigit(static_cast<unsigned char>(word[0])))
    code = static_cast<unsigned char>(word[0]);  // a character stands for its code
  else if (!parse_long(word, &code))
    return Fail("key <code> [shift|ctrl|alt|qual4]... [in <gadget>]");
  long channel = 0, qualifiers = 0, gadget = 0;
  while (in >> word) {
    if (word == "in") {
      if (!(in >> gadget)) return Fail("key ... in <gadget>");
    } else if (!pointer_word(word, &channel, &qualifiers) || channel != 0) {
      return Fail("unknown key qualifier " + word);
    }
  }
  if (gadget != 0 && !FindUserArea(dialog, gadget))
    return Fail("no user area " + std::to_string(gadget));
  return UserKey(dialog, gadget, code, qualifiers) || Fail("the key went nowhere");
}

// Numbers and words may be mixed, as numbers are gathered in their order and words set the button
// or add a qualifier: "drag 5 10 10 shift 40 10" drags from 10,10 to 40,10 with shift. The left
// button is the default, and of several buttons the last one counts. A wheel takes numbers only.
bool HostScript::Pointer(GeDialog& dialog, const std::string& verb, std::istringstream& in) {
  long gadget = 0;
  if (!(in >> gadget)) return Fail(verb + " needs a user gadget");
  std::vector<long> numbers;
  long channel = BFM_INPUT_MOUSELEFT, qualifiers = 0;
  for (std::string word; in >> word;) {
    long v = 0;
    if (parse_long(word, &v))
      numbers.push_back(v);
    else if (verb == "wheel" || !pointer_word(word, &channel, &qualifiers))
      return Fail("unknown word " + word);
  }
  const std::string id = std::to_string(gadget);
  if (verb == "size") {
    if (numbers.size() != 2) return Fail("size <gadget> <width> <height>");
    // Brought into range before the cast, since a long may not fit an int; a negative size becomes
    // 0.
    return SetUserAreaSize(dialog, gadget, static_cast<int>(std::clamp(numbers[0], 0L, 1L << 20)),
                           static_cast<int>(std::clamp(numbers[1], 0L, 1L << 20))) ||
           Fail("bad size");
  }
  if (verb == "origin") {
    if (numbers.size() != 2) return Fail("origin <gadget> <x> <y>");
    SetUserAreaOrigin(dialog, gadget, numbers[0], numbers[1]);
    return true;
  }
  const GeUserArea* area = FindUserArea(dialog, gadget);
  if (!area) return Fail("no user area " + id);
  if (verb == "pixel") {
    if (numbers.size() != 2) return Fail("pixel <gadget> <x> <y>");
    // The lower bound is -1 and not 0, so that a negative coordinate stays outside and is refused:
    // -5 becomes -1 and fails below, where 0 would quietly read the edge pixel.
    const auto x = static_cast<int>(std::clamp(numbers[0], -1L, 1L << 20));
    const auto y = static_cast<int>(std::clamp(numbers[1], -1L, 1L << 20));
    if (x < 0 || y < 0 || x >= area->GetWidth() || y >= area->GetHeight())
      return Fail("pixel outside the area");
    // The three colour parts are taken from the top down, 8 bits each: 0xFF8000 prints as (255,
    // 128, 0).
    const std::uint32_t p = GetCanvasPixel(*area, x, y);
    m_out << "  pixel " << id << ' ' << x << ' ' << y << " = (" << (p >> 16 & 255) << ", "
          << (p >> 8 & 255) << ", " << (p & 255) << ")\n";
    return true;
  }
  if (verb == "drag") {
    if (numbers.empty() || numbers.size() % 2 != 0)
      return Fail("drag <gadget> <x> <y> [<x> <y>]... [button] [qualifiers]");
    std::vector<std::pair<long, long>> at;
    // The even count checked above keeps i + 1 in range; a single point is accepted too.
    for (std::size_t i = 0; i < numbers.size(); i += 2) at.emplace_back(numbers[i], numbers[i + 1]);
    return UserDrag(dialog, gadget, at, channel, qualifiers) || Fail("drag failed");
  }
  // The wheel's third number is its direction; click and hover take just the point.
  if (numbers.size() != (verb == "wheel" ? 3u : 2u))
    return Fail(verb + " <gadget> <x> <y>" + (verb == "wheel" ? " <direction>" : ""));
  if (verb == "wheel") return UserWheel(dialog, gadget, numbers[0], numbers[1], numbers[2]);
  if (verb == "hover") return UserHover(dialog, gadget, numbers[0], numbers[1]);
  return UserClick(dialog, gadget, numbers[0], numbers[1], channel, qualifiers);
}

}  // namespace host
