/*
 * Turns the job's command line into checked settings, then into script lines that set the dialog's
 * fields. Parse works on the words alone: syntax, ranges and options that exclude each other.
 * ToIndices needs the sequence's file numbers, and turns the frame numbers Parse stored into
 * 0-based indices, which ScriptLines then writes out. So the order is Parse, a look at its error,
 * ToIndices, then ScriptLines; ShotOptions needs only Parse. Errors travel as text, in the error
 * field or through the error pointer, and settings left by a failed call may be half filled.
 */
#include "job/JobArguments.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace job {

namespace {

// The limit is spelled out again in kK3Range, so the two must change together; the focal length
// limits and kFocalRange are tied in the same way.
constexpr double kMaxK3 = 0.2;
// The dialog's prior focal length field (10034).
constexpr double kMinFocalMm = 1, kMaxFocalMm = 1000;
// The focal-length list's entries (10031): a variable focal length, and a fixed one.
constexpr int kVariableFocalEntry = 1, kFixedFocalEntry = 4;
constexpr int kManualKeyFramesEntry = 1;  // key-frame list 10036
constexpr int kRotationEntry = 1;         // motion list 10030

constexpr const char* kFocalRange = "the focal length in 35 mm equivalent is 1 to 1000 mm";
constexpr const char* kK3Range = "the normalised k3 is -0.2 to 0.2";
constexpr const char* kFrameNumber =
    "a frame number is a whole number, 0 or more, as in the file names (frame0004.png is 4)";
constexpr const char* kStretchForm =
    "give A-B with A below B, either end may be left out (4-, -30)";

bool parse_number(const std::string& text, double* value) {
  // Decimal only, as the script's own check takes it: no hexadecimal, no "inf".
  if (text.empty() || text.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  // A number too large for a double is out of range, as the script's check finds it.
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  // The whole text must be used up: "1.5e" or "1-2" stops strtod early and is refused, as is a
  // lone "-", where nothing is read at all.
  return end != text.c_str() && *end == '\0';
}

// A file number: digits only, within an int (the loader's frame index).
bool parse_frame(const std::string& text, long* value) {
  // INT_MAX has ten digits, so longer texts are refused before strtol sees them; leading zeros
  // count towards the ten.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *value = std::strtol(text.c_str(), nullptr, 10);
  return *value <= INT_MAX;
}

// %g keeps six significant digits, so 0.12345678 becomes 0.123457. The range limits are themselves
// short numbers, so rounding cannot carry an accepted value past them.
std::string shown(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Writes a stretch back in the form it is given, a negative end standing for one left out: (4, -1)
// gives "4-" and (-1, 30) gives "-30".
std::string stretch_of(long first, long last) {
  return (first < 0 ? "" : std::to_string(first)) + "-" + (last < 0 ? "" : std::to_string(last));
}

}  // namespace

// Goes through the words once and stops at the first error. Names are only collected on the way;
// their number, and the clash of --focal with --zoom, are judged after the loop because options
// may stand in any order.
JobArguments JobArguments::Parse(const std::vector<std::string>& args) {
  JobArguments parsed;
  std::vector<std::string> names;
  bool options = true;
  const auto fail = [&parsed](const std::string& error) {
    parsed.error = error;
    return parsed;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.empty()) return fail("an empty name among the arguments");
    if (!options || arg[0] != '-') {
      names.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options = false;
      continue;
    }
    // The number of values each option takes, -1 for an unknown one. A new option needs an entry
    // here and a branch below, since the last else treats whatever reaches it as --frames.
    const int count = arg == "--rotation" || arg == "--zoom"                   ? 0
                      : arg == "--key-frames"                                  ? 2
                      : arg == "--focal" || arg == "--k3" || arg == "--frames" ? 1
                                                                               : -1;
    if (count < 0) return fail("unknown option " + arg);
    for (const Given& given : parsed.options)
      if (given.option == arg) return fail(arg + " is given twice");
    // A value may start with "-" (a negative k3, a stretch from the start): it is taken as is.
    if (args.size() - i - 1 < static_cast<std::size_t>(count))
      return fail(arg + " needs " + (count == 1 ? "a value" : "two frame numbers"));
    Given given{arg, std::vector<std::string>(args.begin() + static_cast<long>(i) + 1,
                                              args.begin() + static_cast<long>(i) + 1 + count)};
    i += static_cast<std::size_t>(count);
    const std::string what =
        arg + (count == 0 ? "" : " " + given.values[0]) + (count == 2 ? " " + given.values[1] : "");
    if (arg == "--rotation") {
      parsed.rotation = true;
    } else if (arg == "--zoom") {
      parsed.zoom = true;
    } else if (arg == "--focal") {
      double mm = 0;
      if (!parse_number(given.values[0], &mm))
        return fail(what + " is not a number: " + kFocalRange);
      // A text such as 1e999 passes parse_number as infinity and is refused here. The lower limit
      // also keeps 0 free to mean that no focal length was given; k3 may be 0, hence its has_k3
      // flag.
      if (!(mm >= kMinFocalMm && mm <= kMaxFocalMm))
        return fail(what + " is out of range: " + kFocalRange);
      parsed.focal_mm = mm;
    } else if (arg == "--k3") {
      double k3 = 0;
      if (!parse_number(given.values[0], &k3)) return fail(what + " is not a number: " + kK3Range);
      if (!(k3 >= -kMaxK3 && k3 <= kMaxK3)) return fail(what + " is out of range: " + kK3Range);
      parsed.has_k3 = true;
      parsed.k3 = k3;
    } else if (arg == "--key-frames") {
      for (int k = 0; k < 2; ++k)
        if (!parse_frame(given.values[k], &parsed.key_frames[k]))
          return fail(what + ": " + given.values[k] + " is not a frame number; " + kFrameNumber);
      if (parsed.key_frames[0] == parsed.key_frames[1])
        return fail(what + ": the key frames are the same frame; choose two different frames");
      // Kept in ascending order, so "9 4" is stored as 4 and 9; the option's own words stay as
      // typed.
      if (parsed.key_frames[0] > parsed.key_frames[1])
        std::swap(parsed.key_frames[0], parsed.key_frames[1]);
    } else {
      const std::string& value = given.values[0];
      const std::size_t dash = value.find('-');
      // Without a dash "30" could mean either end, and a lone "-" names neither, so both are
      // refused.
      if (dash == std::string::npos || value.size() == 1)
        return fail(what + " is not a stretch: " + kStretchForm);
      // Split at the first dash: "-30" leaves the start empty and first at -1. In "4--30" the
      // second part is "-30", which parse_frame refuses because it is not all digits.
      const std::string a = value.substr(0, dash), b = value.substr(dash + 1);
      if ((!a.empty() && !parse_frame(a, &parsed.first)) ||
          (!b.empty() && !parse_frame(b, &parsed.last)))
        return fail(what + " is not a stretch: " + kStretchForm + "; " + kFrameNumber);
      if (parsed.first >= 0 && parsed.last >= 0 && parsed.first >= parsed.last)
        return fail(what + " is " + (parsed.first == parsed.last ? "one frame" : "empty") + ": " +
                    kStretchForm);
      parsed.has_frames = true;
    }
    // Recorded only once its values are accepted; the check for repeated options looks through
    // this list.
    parsed.options.push_back(std::move(given));
  }
  if (parsed.zoom && parsed.focal_mm > 0)
    return fail("--focal holds the focal length fixed and --zoom lets it change: give one of them");
  if (names.size() > 2) {
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : " ") + name;
    return fail(std::to_string(names.size()) +
                " names, at most two are taken (FIRST-IMAGE, OUTPUT-FOLDER): " + all);
  }
  if (!names.empty()) parsed.image = names[0];
  if (names.size() > 1) parsed.output = names[1];
  return parsed;
}

// Relies on the numbers being in ascending order. When it returns false, some of the indices may
// already be set and are not to be used.
bool JobArguments::ToIndices(const std::vector<int>& numbers, Indices* indices,
                             std::string* error) const {
  *indices = Indices();
  if (numbers.empty()) return true;
  const std::string all = "the sequence's frames are numbered " + std::to_string(numbers.front()) +
                          " to " + std::to_string(numbers.back());
  const long n = static_cast<long>(numbers.size());
  // Both ends move inwards to frames that exist, so the stretch may name missing ones: with files
  // 1, 2, 4, 5, 7, "3-6" gives start 2 and end 3, which are files 4 and 5.
  long start = 0, end = n - 1;
  while (first >= 0 && start < n && numbers[static_cast<std::size_t>(start)] < first) ++start;
  while (last >= 0 && end >= 0 && numbers[static_cast<std::size_t>(end)] > last) --end;
  // This also catches a start that ran past the last frame, before it is used as an index below.
  // Without --frames a sequence of a single frame passes.
  if (has_frames && end - start < 1) {
    *error = "--frames " + stretch_of(first, last) +
             " holds fewer than two frames of the sequence: " + all;
    return false;
  }
  indices->start = start;
  indices->end = end;
  if (key_frames[0] < 0) return true;
  const long from = numbers[static_cast<std::size_t>(start)],
             to = numbers[static_cast<std::size_t>(end)];
  for (int k = 0; k < 2; ++k) {
    // Searches only the stretch, both ends included, so a key frame that exists outside it is
    // refused too.
    const auto at = std::find(numbers.begin() + start, numbers.begin() + end + 1, key_frames[k]);
    if (at == numbers.begin() + end + 1) {
      *error = "--key-frames " + std::to_string(key_frames[0]) + " " +
               std::to_string(key_frames[1]) + ": " + std::to_string(key_frames[k]) +
               " is not a frame of the stretch tracked, whose frames are numbered " +
               std::to_string(from) + " to " + std::to_string(to);
      return false;
    }
    // Counted from the start of the whole sequence, not of the stretch: in the example above, file
    // 5 is index 3.
    indices->keys[k] = at - numbers.begin();
  }
  return true;
}

// Writes lines only for what was given, leaving other fields untouched. Zoom and a fixed focal
// length both set 10031, which is why Parse refuses the pair.
std::string JobArguments::ScriptLines(const Indices& indices) const {
  std::string lines;
  if (rotation) lines += "set 10030 " + std::to_string(kRotationEntry) + "\n";
  if (zoom) lines += "set 10031 " + std::to_string(kVariableFocalEntry) + "\n";
  if (focal_mm > 0)
    lines +=
        "set 10031 " + std::to_string(kFixedFocalEntry) + "\nset 10034 " + shown(focal_mm) + "\n";
  if (has_k3) lines += "set 10051 " + shown(k3) + "\n";
  // The start first: the end field's least value follows it.
  if (has_frames)
    lines += "set 10005 " + std::to_string(indices.start) + "\nset 10009 " +
             std::to_string(indices.end) + "\n";
  if (indices.keys[0] >= 0)
    lines += "set 10036 " + std::to_string(kManualKeyFramesEntry) + "\nset 10037 " +
             std::to_string(indices.keys[0]) + "\nset 10038 " + std::to_string(indices.keys[1]) +
             "\n";
  return lines;
}

// Built from the words as typed, not from the parsed values, so nothing is rounded or reordered.
// Accepted values are never empty and hold no spaces, so joining with single spaces keeps the
// words apart.
std::string JobArguments::ShotOptions() const {
  std::string text;
  for (const Given& given : options) {
    text += (text.empty() ? "" : " ") + given.option;
    for (const std::string& value : given.values) text += " " + value;
  }
  return text;
}

}  // namespace job
