#include "job/HostTranscript.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

namespace job {

namespace {

struct StepName {
  const char* action;  // the action's start, as the transcript echoes it
  const char* name;
  bool frames;   // its progress goes frame by frame
  bool refines;  // a run that counts its steps beyond its estimate
};

// The steps of the bundled script, by the action that begins each.
constexpr StepName kSteps[] = {
    {"press 20002", "loading the sequence", false, false},
    {"press 10023", "tracking", true, true},
    {"press 20004", "saving the project", false, false},
    {"press 10058", "writing the undistorted frames", true, false},
    {"press 10110", "inserting into the host document", false, false},
    {"save ", "saving the host document", false, false},
};

// The dialog's status line while a run goes on past its estimate (after any note before it).
constexpr std::string_view kBeyondStart = "Still working: step ";
constexpr std::string_view kBeyondEnd = " beyond the estimate.";

// The step count of a status line that says the run went past its estimate, else 0.
unsigned long long beyond_estimate(const std::string& status) {
  const std::size_t at = status.rfind(kBeyondStart);
  if (at == std::string::npos) return 0;
  const char* digits = status.c_str() + at + kBeyondStart.size();
  if (*digits < '0' || *digits > '9') return 0;
  char* end = nullptr;
  const unsigned long long steps = std::strtoull(digits, &end, 10);
  return std::string_view(end).starts_with(kBeyondEnd) ? steps : 0;
}

// The text after "  <gadget>: " in a line that shows a gadget's new value; false for other lines.
bool shown(const std::string& line, const char* gadget, std::string* value) {
  const std::string prefix = std::string("  ") + gadget + ": ";
  if (!line.starts_with(prefix)) return false;
  *value = line.substr(prefix.size());
  return true;
}

double last_number(const std::string& line) {
  const std::size_t at = line.find_last_of(" \t");
  return std::strtod(line.c_str() + (at == std::string::npos ? 0 : at + 1), nullptr);
}

}  // namespace

HostTranscript::HostTranscript(std::vector<int> numbers) : m_numbers(std::move(numbers)) {}

HostTranscript::Event HostTranscript::Take(const std::string& line) {
  std::string value;
  if (line.starts_with("> ")) {
    const std::string action = line.substr(2);
    for (const StepName& step : kSteps) {
      const std::string start = step.action;
      const bool match =
          action.starts_with(start) &&
          (start.back() == ' ' || action.size() == start.size() || action[start.size()] == ' ');
      if (!match) continue;
      m_step = step.name;
      m_frames_shown = step.frames;
      m_refines = step.refines;
      m_past = 0;
      m_frame = 0;
      m_percent = -1;
      return Event::kStep;
    }
    return Event::kNone;
  }
  if (line.starts_with("  message: ")) {
    m_messages.push_back(line.substr(11));
    return Event::kMessage;
  }
  if (line.starts_with("FAILED: ")) {
    m_failure = line.substr(8);
    return Event::kNone;
  }
  // Printed, or shown as it changes: a run the dialog fails (an unreliable solve) has its error
  // shown before the script stops.
  for (const char* prefix : {"  10133 = ", "  10133: "}) {
    if (!line.starts_with(prefix)) continue;
    m_final_error = line.substr(std::string_view(prefix).size());
    return Event::kNone;
  }
  if (m_step.empty()) return Event::kNone;
  // Past its estimate the bar stands at its cap while the run refines on: the count moves.
  if (m_refines && shown(line, "10010", &value)) {
    const unsigned long long past = beyond_estimate(value);
    if (past == 0 || past == m_past) return Event::kNone;
    const bool first = m_past == 0;
    m_past = past;
    if (!first) return Event::kProgress;
    m_step = "refining";
    return Event::kStep;
  }
  if (shown(line, "10146", &value)) {
    if (value.empty() || value.back() != '%') return Event::kNone;
    m_percent = std::atoi(value.c_str());
    if (m_percent >= 100 && m_frames_shown) m_frame = Frames();
    return Event::kProgress;
  }
  if (!m_frames_shown) return Event::kNone;
  // The frame being tracked, an index into the sequence.
  if (shown(line, "10007", &value) && m_percent < 100) {
    const int index = std::atoi(value.c_str());
    if (index < 0 || index >= Frames()) return Event::kNone;
    m_frame = index + 1;
    return Event::kProgress;
  }
  // The undistorted frame being written, named by its file index.
  if (shown(line, "10010", &value) && value.starts_with("Writing ") && value.ends_with(".png")) {
    std::size_t digits = value.size() - 4;
    while (digits > 0 && value[digits - 1] >= '0' && value[digits - 1] <= '9') --digits;
    const int number = std::atoi(value.c_str() + digits);
    const auto it = std::find(m_numbers.begin(), m_numbers.end(), number);
    if (it == m_numbers.end()) return Event::kNone;
    m_frame = static_cast<int>(it - m_numbers.begin()) + 1;
    return Event::kProgress;
  }
  return Event::kNone;
}

void HostTranscript::TakeConsole(const std::string& line) {
  if (line.find("KeyFrameSelect::AutoKeyFrame: GRIC_F ") != std::string::npos) {
    m_gric_f = last_number(line);
  } else if (line.find("KeyFrameSelect::AutoKeyFrame: GRIC_H ") != std::string::npos) {
    ++m_pairs;
    if (last_number(line) <= m_gric_f) ++m_flat_pairs;
  } else if (line.find("no parallax between the keyframes") != std::string::npos) {
    m_no_parallax = true;
  }
}

bool HostTranscript::OnlyTurns() const {
  return m_no_parallax || (m_pairs > 0 && 2 * m_flat_pairs > m_pairs);
}

}  // namespace job
