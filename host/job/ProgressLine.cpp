#include "job/ProgressLine.h"

#include <poll.h>
#include <sys/ioctl.h>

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

int columns(std::FILE* out) {
  const int fd = out != nullptr ? ::fileno(out) : -1;
  winsize size = {};
  return fd >= 0 && ::ioctl(fd, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
}

}  // namespace

ProgressLine::ProgressLine(std::FILE* out, bool terminal, Clock clock, Ready ready, Width width)
    : m_out(out),
      m_terminal(terminal),
      m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      m_ready(ready ? std::move(ready) : [out] { return takes_now(out); }),
      m_width(width ? std::move(width) : [out] { return columns(out); }) {}

std::string ProgressLine::Fitted() const {
  std::string text = Text();
  const int width = m_width();
  if (width < 2 || text.size() < static_cast<std::size_t>(width)) return text;
  std::size_t end = static_cast<std::size_t>(width) - 1;
  // Not within a character of several bytes (a name in UTF-8).
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
  text.resize(end);
  return text;
}

std::string ProgressLine::Blanks(const std::string& text) const {
  std::size_t blanks = m_shown.size() > text.size() ? m_shown.size() - text.size() : 0;
  const int width = m_width();
  if (width >= 2)
    blanks = std::min(blanks, static_cast<std::size_t>(width) - 1 -
                                  std::min(text.size(), static_cast<std::size_t>(width) - 1));
  return std::string(blanks, ' ');
}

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
  m_queue = "\r" + text + Blanks(text);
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
    m_shown = Fitted();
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
  Redraw(Fitted());
}

void ProgressLine::Tick() {
  Flush();
  if (Ticking()) Redraw(Fitted());
}

void ProgressLine::Say(const std::string& line) {
  if (m_terminal && !m_step.empty()) {
    const std::string text = Fitted();
    Keep("\r" + line + Blanks(line) + "\n" + text);
    m_shown = text;
    return;
  }
  if (!m_step.empty()) WritePlain();
  Keep(line + "\n");
}

void ProgressLine::Finish() {
  if (m_step.empty()) return;
  if (m_terminal) {
    // The step's last state is kept, also when its redraw was left out; whole, as it is not
    // redrawn (a line longer than the terminal wraps).
    const std::string text = Text();
    Keep(text == m_shown ? "\n" : "\r" + text + Blanks(text) + "\n");
  } else {
    WritePlain();
  }
  m_step.clear();
  m_shown.clear();
}

}  // namespace job
