#include "job/ProgressLine.h"

namespace job {

std::string ProgressLine::Text() const {
  if (m_step.empty()) return "";
  std::string text = "== " + m_step;
  if (m_past > 0) return text + ": step " + std::to_string(m_past) + " past the estimate";
  if (m_frame > 0 && m_frames > 0)
    text += ": frame " + std::to_string(m_frame) + " of " + std::to_string(m_frames);
  if (m_percent >= 0)
    text += (m_frame > 0 && m_frames > 0 ? ", " : ": ") + std::to_string(m_percent) + "%";
  return text;
}

void ProgressLine::Write(const std::string& text) {
  std::fputs(text.c_str(), m_out);
  std::fflush(m_out);
}

void ProgressLine::WritePlain() {
  const std::string text = Text();
  if (text == m_shown) return;
  Write(text + "\n");
  m_shown = text;
  m_written = m_clock();
}

void ProgressLine::Start(const std::string& step) {
  Finish();
  m_step = step;
  m_frame = m_frames = 0;
  m_percent = -1;
  m_past = 0;
  if (m_terminal) {
    m_shown = Text();
    Write(m_shown);
  } else {
    WritePlain();
  }
}

void ProgressLine::Update(int frame, int frames, int percent, unsigned long long past) {
  if (m_step.empty()) return;
  m_frame = frame;
  m_frames = frames;
  m_percent = percent;
  m_past = past;
  if (!m_terminal) {
    if (m_clock() - m_written >= kPlainPace) WritePlain();
    return;
  }
  const std::string text = Text();
  if (text == m_shown) return;
  // Back to the line's start, the new text, blanks over what is left of the old.
  const std::size_t blanks = m_shown.size() > text.size() ? m_shown.size() - text.size() : 0;
  Write("\r" + text + std::string(blanks, ' '));
  m_shown = text;
}

void ProgressLine::Say(const std::string& line) {
  const std::string text = Text();
  if (m_terminal && !m_step.empty()) {
    Write("\r" + line +
          (line.size() < m_shown.size() ? std::string(m_shown.size() - line.size(), ' ') : "") +
          "\n" + text);
    m_shown = text;
    return;
  }
  if (!m_step.empty()) WritePlain();
  Write(line + "\n");
}

void ProgressLine::Finish() {
  if (m_step.empty()) return;
  if (m_terminal) {
    Update(m_frame, m_frames, m_percent, m_past);
    Write("\n");
  } else {
    WritePlain();
  }
  m_step.clear();
  m_shown.clear();
}

}  // namespace job
