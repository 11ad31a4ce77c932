#include "job/ProgressLine.h"

#include <poll.h>

#include <algorithm>

namespace job {

namespace {

bool takes_now(std::FILE* out) {
  const int fd = out != nullptr ? ::fileno(out) : -1;
  if (fd < 0) return true;  // a stream in memory
  pollfd ready = {fd, POLLOUT, 0};
  // An output that fails takes the write, which fails: nothing waits for it.
  return ::poll(&ready, 1, 0) == 1 && (ready.revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* out, bool terminal, Clock clock, Ready ready)
    : m_out(out),
      m_terminal(terminal),
      m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      m_ready(ready ? std::move(ready) : [out] { return takes_now(out); }) {}

int ProgressLine::Fd() const { return m_out != nullptr ? ::fileno(m_out) : -1; }

std::string ProgressLine::Text() const {
  if (m_step.empty()) return "";
  std::string text = "== " + m_step;
  // On a terminal the step's seconds move while its count stands still.
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(m_clock() - m_began).count();
  const std::string ran =
      m_terminal && seconds >= 1 ? ", " + std::to_string(seconds) + " s" : std::string();
  if (m_past > 0) return text + ": step " + std::to_string(m_past) + " past the estimate" + ran;
  if (m_frame > 0 && m_frames > 0)
    text += ": frame " + std::to_string(m_frame) + " of " + std::to_string(m_frames);
  if (m_percent >= 0)
    text += (m_frame > 0 && m_frames > 0 ? ", " : ": ") + std::to_string(m_percent) + "%";
  if (ran.empty()) return text;
  return text + (text.size() == 3 + m_step.size() ? ": " + ran.substr(2) : ran);
}

void ProgressLine::Flush() { Write(false); }

void ProgressLine::Drain() { Write(true); }

void ProgressLine::Write(bool wait) {
  if (!m_queue.empty() && m_left_out > 0) {
    m_queue.insert(
        0, "\r(" + std::to_string(m_left_out) + " lines not shown while the output took none)\n");
    m_left_out = 0;
  }
  while (!m_queue.empty() && (wait || m_ready())) {
    const std::size_t piece = std::min(m_queue.size(), kPiece);
    const bool failed =
        std::fwrite(m_queue.data(), 1, piece, m_out) != piece || std::fflush(m_out) != 0;
    // An output that fails takes nothing more: nothing waits for it.
    if (failed) {
      m_queue.clear();
      return;
    }
    m_queue.erase(0, piece);
  }
}

void ProgressLine::Keep(const std::string& text) {
  // Full: the oldest whole lines go, and a line says how many.
  while (!m_queue.empty() && m_queue.size() + text.size() > kQueueLimit) {
    const std::size_t end = m_queue.find('\n');
    if (end == std::string::npos) break;
    m_queue.erase(0, end + 1);
    ++m_left_out;
  }
  m_queue += text;
  Flush();
}

void ProgressLine::Redraw(const std::string& text) {
  if (text == m_shown) return;
  Flush();
  if (!m_queue.empty() || !m_ready()) return;
  // Back to the line's start, the new text, blanks over what is left of the old.
  const std::size_t blanks = m_shown.size() > text.size() ? m_shown.size() - text.size() : 0;
  m_queue = "\r" + text + std::string(blanks, ' ');
  m_shown = text;
  Flush();
}

void ProgressLine::WritePlain() {
  const std::string text = Text();
  if (text == m_shown) return;
  Keep(text + "\n");
  m_shown = text;
  m_written = m_clock();
}

void ProgressLine::Start(const std::string& step) {
  Finish();
  m_step = step;
  m_frame = m_frames = 0;
  m_percent = -1;
  m_past = 0;
  m_began = m_clock();
  if (m_terminal) {
    m_shown = Text();
    Keep(m_shown);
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
  Redraw(Text());
}

void ProgressLine::Tick() {
  Flush();
  if (Ticking()) Redraw(Text());
}

void ProgressLine::Say(const std::string& line) {
  const std::string text = Text();
  if (m_terminal && !m_step.empty()) {
    Keep("\r" + line +
         (line.size() < m_shown.size() ? std::string(m_shown.size() - line.size(), ' ') : "") +
         "\n" + text);
    m_shown = text;
    return;
  }
  if (!m_step.empty()) WritePlain();
  Keep(line + "\n");
}

void ProgressLine::Finish() {
  if (m_step.empty()) return;
  if (m_terminal) {
    // The step's last state is kept, also when its redraw was left out.
    const std::string text = Text();
    const std::size_t blanks = m_shown.size() > text.size() ? m_shown.size() - text.size() : 0;
    Keep(text == m_shown ? "\n" : "\r" + text + std::string(blanks, ' ') + "\n");
  } else {
    WritePlain();
  }
  m_step.clear();
  m_shown.clear();
}

}  // namespace job
