/*
 * Turns the dialog's messages into a command line the user can run next. Lines asks Find for a
 * remedy and, when there is one, has Command merge it into the options given and quote each word.
 * Find takes the messages in order and looks for fixed phrases; within a message the remedy whose
 * phrase stands earliest wins, and the first message that yields one ends the search. Frame
 * indices read from a message become file numbers on the way. The phrases are matched byte for
 * byte, so a change in the dialog's wording has to be made here too.
 */
#include "job/RemedyCommand.h"

#include <algorithm>
#include <cstdlib>

namespace job {

namespace {

// The dialog's words, by the phrases that name its fields.
constexpr const char* kK3Suggested = "normalised k3; the tracks suggest about ";
constexpr const char* kK3About = "a normalised k3 of about ";  // with field 10051 named
constexpr const char* kK3Cleared = "normalised k3 0)";
constexpr const char* kFixedFocal =
    "focal-length list 10031: fixed, prior focal length in 35 mm equivalent 10034";
constexpr const char* kVariableFocal = "(focal-length list 10031)";
constexpr const char* kKeyFramePair = "key-frame list 10036: manual, first key frame 10037 to ";
constexpr const char* kSecondKeyFrame = ", second key frame 10038 to ";
constexpr const char* kExplains = "the homography explains ";
constexpr const char* kKeyFramesByHand = "choose two key frames far apart yourself";
constexpr const char* kFreeMove = "choose the free-move motion";
constexpr const char* kRotation = "choose the rotation motion";
// Starts with a blank because it is compared at the character right after a motion phrase.
constexpr const char* kMotionField = " (motion list 10030";
constexpr const char* kStartField = "set the start frame (field 10005) to ";
constexpr const char* kEndField = "set the end frame (field 10009) to ";
// A range said as a folder of links to the frames tracked.
constexpr const char* kLinksFrom = "a folder of symbolic links to ";
constexpr const char* kFramesAfter = " and the frames after it";
constexpr const char* kLinksUpTo = "a folder of symbolic links to the frames up to ";
constexpr const char* kUnknownFrame = " that shows the scene";

// npos is the largest size_t, so a real position is less than it: take and the std::min in
// range_word rely on that.
constexpr std::size_t kNone = std::string::npos;

// The best remedy so far within one message; while at is kNone, no phrase has matched.
struct Found {
  std::size_t at = kNone;  // where in the message the word names it
  RemedyCommand::Remedy remedy;
};

// The number the text starts with ("0.052)" gives "0.052"), or empty.
std::string number_at(const std::string& text, std::size_t at) {
  // at may equal the text's size, when a phrase ends the message: the loop then does nothing and
  // the result is empty.
  std::size_t end = at;
  while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) ||
                               text[end] == '.' || (end == at && text[end] == '-')))
    ++end;
  std::string number = text.substr(at, end - at);
  while (!number.empty() && number.back() == '.') number.pop_back();  // a sentence's full stop
  // A lone "-" or "." is no number: callers test for empty.
  return std::any_of(number.begin(), number.end(), [](char c) { return std::isdigit(c); })
             ? number
             : std::string();
}

// The file number of the dialog's 0-based index, -1 when the index is not in the sequence.
long file_number(const std::vector<int>& numbers, const std::string& index) {
  // strtoul would wrap a negative number to a huge one and read "3.5" as 3, so both are refused
  // first. With numbers {5, 6, 8}, index "2" gives 8 and "3" gives -1.
  if (index.empty() || index[0] == '-' || index.find('.') != kNone) return -1;
  const unsigned long i = std::strtoul(index.c_str(), nullptr, 10);
  return i < numbers.size() ? numbers[i] : -1;
}

// The number a frame's file name ends in (frame0004.png is 4), -1 for none.
long name_number(const std::string& name) {
  // The last run of digits in the name counts: "shot2_0012.png" gives 12, not 2.
  const std::size_t last = name.find_last_of("0123456789");
  if (last == kNone) return -1;
  std::size_t first = last;
  while (first > 0 && std::isdigit(static_cast<unsigned char>(name[first - 1]))) --first;
  // A run of eleven digits or more is refused, leading zeros included.
  if (last - first >= 10) return -1;
  return std::strtol(name.substr(first, last - first + 1).c_str(), nullptr, 10);
}

// Strictly less: of two remedies at the same position, the one tried first stays.
void take(Found* best, std::size_t at, RemedyCommand::Remedy remedy) {
  if (at < best->at) *best = Found{at, std::move(remedy)};
}

// A remedy of one option; empty values make it a bare flag, as for --rotation.
RemedyCommand::Remedy add(const std::string& option, std::vector<std::string> values,
                          std::vector<std::string> drop = {}) {
  RemedyCommand::Remedy remedy;
  remedy.add.push_back({option, std::move(values)});
  remedy.drop = std::move(drop);
  return remedy;
}

// The stretch a message asks for: the start and end fields, or a folder of links, kept with the
// end the user gave that the word leaves. Key frames of the user's outside it go.
void range_word(const std::string& message, const std::vector<int>& numbers,
                const JobArguments& given, Found* best) {
  // A negative number stands for an open end of the range.
  long first = given.first, last = given.last;
  std::size_t at = kNone;
  std::string placeholder, fill;
  const std::size_t start = message.find(kStartField), end = message.find(kEndField);
  if (start != kNone || end != kNone) {
    // An end the message does not name keeps the user's own value.
    const long from =
        start == kNone
            ? first
            : file_number(numbers, number_at(message, start + std::string(kStartField).size()));
    const long to =
        end == kNone
            ? last
            : file_number(numbers, number_at(message, end + std::string(kEndField).size()));
    // An index outside the sequence gives no remedy at all, rather than a range with only one end
    // changed.
    if ((start != kNone && from < 0) || (end != kNone && to < 0)) return;
    first = from;
    last = to;
    at = std::min(start, end);
  } else {
    // The folder of links: to the frames up to a frame, or to a frame and the frames after it.
    const std::size_t up_to = message.find(kLinksUpTo), from = message.find(kLinksFrom);
    // kLinksFrom is the beginning of kLinksUpTo, so it is found in both wordings: the longer
    // phrase has to be asked first.
    at = up_to != kNone ? up_to : from;
    if (at == kNone) return;
    const bool end_word = up_to != kNone;
    const std::size_t name = at + std::string(end_word ? kLinksUpTo : kLinksFrom).size();
    // The frame's name runs to the next semicolon or comma, or to the message's end; in the other
    // wording it must be followed by kFramesAfter.
    const std::size_t after =
        end_word ? message.find_first_of(";,", name) : message.find(kFramesAfter, name);
    if (after == kNone && !end_word) return;
    const std::string frame = message.substr(name, after == kNone ? kNone : after - name);
    // A reference, so that name_number's result below lands in the end of the range the message
    // speaks of, and the other end stays as given.
    long& number = end_word ? last : first;
    if (frame.find(kUnknownFrame) != kNone) {
      placeholder = end_word ? "LAST" : "FIRST";
      fill = std::string("the number of the ") + (end_word ? "last" : "first") +
             " frame that shows the scene";
    } else if ((number = name_number(frame)) < 0) {
      return;
    }
  }
  // 12 and 40 give "12-40", 12 with an open end gives "12-", and an open start with 40 gives
  // "-40".
  std::string value =
      (first < 0 ? "" : std::to_string(first)) + "-" + (last < 0 ? "" : std::to_string(last));
  if (placeholder == "FIRST") value = placeholder + value;
  if (placeholder == "LAST") value += placeholder;
  std::vector<std::string> drop;
  // Key frames 5 and 30 go when the start moves to 12, as 5 < 12. An open end is not compared.
  // With a placeholder the new end is not known yet, so key frames go in any case.
  const bool keys_outside =
      given.key_frames[0] >= 0 &&
      ((first >= 0 && given.key_frames[0] < first) || (last >= 0 && given.key_frames[1] > last));
  if (keys_outside || !placeholder.empty()) drop.push_back("--key-frames");
  RemedyCommand::Remedy remedy = add("--frames", {value}, drop);
  remedy.placeholder = placeholder;
  remedy.fill = fill;
  take(best, at, std::move(remedy));
}

}  // namespace

// Writes remedy only when it returns true. Positions are compared within one message, as best
// begins anew for each.
bool RemedyCommand::Find(const std::vector<std::string>& messages, const std::vector<int>& numbers,
                         const JobArguments& given, Remedy* remedy) {
  for (const std::string& message : messages) {
    Found best;
    // Either phrase counts only when the message also names 10051. "about 0.052)" then gives --k3
    // 0.052; a phrase with no number after it gives nothing.
    for (const char* phrase : {kK3Suggested, kK3About}) {
      const std::size_t at = message.find(phrase);
      if (at == kNone || message.find("10051") == kNone) continue;
      const std::string k3 = number_at(message, at + std::string(phrase).size());
      if (!k3.empty()) take(&best, at, add("--k3", {k3}));
    }
    // A k3 the user gave is taken out; with none given, 0 has to be said outright to change the
    // next run.
    if (const std::size_t at = message.find(kK3Cleared); at != kNone)
      take(&best, at, given.has_k3 ? Remedy{{}, {"--k3"}, "", ""} : add("--k3", {"0"}));
    if (const std::size_t at = message.find(kFixedFocal); at != kNone) {
      // --focal and --zoom exclude each other here: the remedy that adds one drops the other.
      Remedy focal = add("--focal", {"MM"}, {"--zoom"});
      focal.placeholder = "MM";
      focal.fill = "the lens's focal length in 35 mm equivalent, which the tracks cannot tell";
      take(&best, at, std::move(focal));
    }
    // The closing bracket in the phrase keeps it from matching the fixed-focal wording, where a
    // colon follows 10031.
    if (const std::size_t at = message.find(kVariableFocal); at != kNone && !given.zoom)
      take(&best, at, add("--zoom", {}, {"--focal"}));
    // A homography that explains every track of the widest pair leaves no parallax to start
    // from: the camera only turned (the word's other way).
    if (const std::size_t at = message.find(kExplains); at != kNone && !given.rotation) {
      // The two counts are compared as text: "explains 40 of 40" passes, "explains 38 of 40" does
      // not. The remedy takes the position of this phrase, not that of the rotation phrase.
      const std::string explained = number_at(message, at + std::string(kExplains).size());
      const std::size_t of = message.find(" of ", at + std::string(kExplains).size());
      if (!explained.empty() && of != kNone && explained == number_at(message, of + 4) &&
          message.find(kRotation) != kNone)
        take(&best, at, add("--rotation", {}));
    }
    if (const std::size_t at = message.find(kKeyFramePair); at != kNone) {
      const std::size_t first = at + std::string(kKeyFramePair).size();
      const std::size_t second = message.find(kSecondKeyFrame, first);
      const long a = file_number(numbers, number_at(message, first));
      const long b =
          second == kNone
              ? -1
              : file_number(numbers,
                            number_at(message, second + std::string(kSecondKeyFrame).size()));
      // With numbers {10, 11, 12, 13}, indices 0 and 3 give --key-frames 10 13. An index outside
      // the sequence, or the same frame twice, gives nothing.
      if (a >= 0 && b >= 0 && a != b)
        take(&best, at, add("--key-frames", {std::to_string(a), std::to_string(b)}));
    } else if (const std::size_t by_hand = message.find(kKeyFramesByHand); by_hand != kNone) {
      // Reached only when the message lacks the key-frame pair phrase. One placeholder text covers
      // both values, which stand side by side in the command.
      Remedy keys = add("--key-frames", {"A", "B"});
      keys.placeholder = "A B";
      keys.fill = "two frames far apart, by the numbers in their file names";
      take(&best, by_hand, std::move(keys));
    }
    // A motion named without its field is told as one of two ways: a way with a field named in
    // the same word goes first.
    const auto motion_at = [&message](std::size_t at, const char* phrase) {
      const std::size_t end = at + std::string(phrase).size();
      // Adding the message's size ranks a way without its field behind every real position, yet
      // below kNone, so it is still taken when nothing else matches. In a message of 200
      // characters, such a phrase at 50 ranks 250 and loses to one with its field at 120.
      return message.compare(end, std::string(kMotionField).size(), kMotionField) == 0
                 ? at
                 : message.size() + at;
    };
    if (const std::size_t at = message.find(kFreeMove); at != kNone && given.rotation)
      take(&best, motion_at(at, kFreeMove), Remedy{{}, {"--rotation"}, "", ""});
    if (const std::size_t at = message.find(kRotation); at != kNone && !given.rotation)
      take(&best, motion_at(at, kRotation), add("--rotation", {}));
    range_word(message, numbers, given, &best);
    if (best.at != kNone) {
      *remedy = std::move(best.remedy);
      return true;
    }
  }
  return false;
}

// Options given as "--zoom --frames 1-40" with a remedy that adds --focal MM and drops --zoom
// become "--frames 1-40 --focal MM".
std::string RemedyCommand::Command(const std::string& command, const JobArguments& given,
                                   const Remedy& remedy) {
  std::vector<std::string> words = {command};
  const auto replaced = [&remedy](const std::string& option) {
    // An option the remedy adds also counts as replaced, or the command would hold it twice, with
    // the old and the new value.
    return std::find(remedy.drop.begin(), remedy.drop.end(), option) != remedy.drop.end() ||
           std::any_of(remedy.add.begin(), remedy.add.end(),
                       [&option](const JobArguments::Given& g) { return g.option == option; });
  };
  for (const auto* options : {&given.options, &remedy.add})
    for (const JobArguments::Given& option : *options) {
      // The address tells which list is being walked: the remedy's own options must not be
      // filtered, as each of them would match itself.
      if (options == &given.options && replaced(option.option)) continue;
      words.push_back(option.option);
      words.insert(words.end(), option.values.begin(), option.values.end());
    }
  // The names go by position, so the output is written only after an image. The "--" keeps a name
  // that begins with a dash from being read as an option.
  if (!given.image.empty()) {
    words.push_back("--");
    words.push_back(given.image);
    if (!given.output.empty()) words.push_back(given.output);
  }
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty()) line += ' ';
    line += Quoted(word);
  }
  return line;
}

std::vector<std::string> RemedyCommand::Lines(const std::vector<std::string>& messages,
                                              const std::vector<int>& numbers,
                                              const std::string& command,
                                              const JobArguments& given) {
  Remedy remedy;
  if (!Find(messages, numbers, given, &remedy)) return {};
  std::vector<std::string> lines = {"run: " + Command(command, given, remedy)};
  // The placeholder stands literally in the command above, so this second line says what to put in
  // its place.
  if (!remedy.placeholder.empty())
    lines.push_back("fill in " + remedy.placeholder + " first: " + remedy.fill);
  return lines;
}

std::string RemedyCommand::Quoted(const std::string& word) {
  // An empty word is not plain: unquoted it would vanish from the command, so it becomes ''.
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string("_@%+=:,./-").find(c) != kNone;
  });
  if (plain) return word;
  std::string quoted = "'";
  // Nothing can be escaped within single quotes, so a quote closes them, adds an escaped one and
  // opens them again: it's becomes 'it'\''s'.
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace job
