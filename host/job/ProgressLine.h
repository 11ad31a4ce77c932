#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace job {

// The job's steps on its output, one line a step: "== tracking: frame 12 of 40, 34%". On a
// terminal the line of the running step redraws itself as the step goes on, with the seconds the
// step has run, so that it never stands still while work goes on; elsewhere (a log file, a pipe)
// each step's line is written as it begins, then as it moves on at most once every kPlainPace, and
// as it ends, so that a reader following the file sees the step that runs.
//
// The output is never waited on: a terminal held (Ctrl-S) would stop the job reading the host
// program, whose waits would then take the hold for a stall. A redraw the output cannot take now
// is left out (a later one replaces it); what must not be lost (a step's start and end, a message)
// waits in a bounded queue that Flush writes once the output takes it.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // Whether the output takes a write of up to kPiece bytes now without blocking.
  using Ready = std::function<bool()>;
  // The terminal's width in columns as it is now, 0 when not known.
  using Width = std::function<int()>;
  static constexpr std::chrono::seconds kPlainPace{10};
  static constexpr std::size_t kPiece = 512;  // a pipe's or terminal's least room when writable
  static constexpr std::size_t kQueueLimit = 64 * 1024;

  // The running step's line is cut to the terminal's width, read at each redraw (a window made
  // narrower takes effect at the next): a longer line would wrap, and each redraw add a line.
  ProgressLine(std::FILE* out, bool terminal, Clock clock = nullptr, Ready ready = nullptr,
               Width width = nullptr);
  ~ProgressLine() {
    Finish();
    Drain();
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Ends the running step's line and begins one for the step.
  void Start(const std::string& step);
  // frame 1 to frames, 0 when not known; percent -1 when not known; past: the steps the work has
  // taken beyond its estimate (0 while within it), shown in place of frame and percent, which
  // stand still meanwhile.
  void Update(int frame, int frames, int percent, unsigned long long past = 0);
  // On a terminal: redraws the running step's line when its seconds moved on.
  void Tick();
  // A line of its own (a message), written above the running step's line.
  void Say(const std::string& line);
  // Ends the running step's line.
  void Finish();
  // The running step's line as it shows now; empty between steps.
  std::string Text() const;

  // The queue: whether lines wait for the output, their writing as far as the output takes them
  // now, and their writing whole, waiting on the output (once nothing else needs the job).
  bool Pending() const { return !m_queue.empty(); }
  void Flush();
  void Drain();
  // The output's descriptor, -1 for none; whether a step runs on a terminal (Tick has work).
  int Fd() const;
  bool Ticking() const { return m_terminal && !m_step.empty(); }

 private:
  // The queue as far as the output takes it now, or whole (wait).
  void Write(bool wait);
  // A redraw, left out when the output cannot take it now or lines wait before it.
  void Redraw(const std::string& text);
  // Text that must be written: queued, then written as far as the output takes it.
  void Keep(const std::string& text);
  // Off a terminal: the step's line as it is now, on a line of its own, unless written already.
  void WritePlain();
  // The step's line as it is now, cut to one column less than the terminal's width (the last
  // column would take the cursor to the next line on some terminals).
  std::string Fitted() const;
  // Blanks that clear what is left of the shown line after `text`, within the width.
  std::string Blanks(const std::string& text) const;

  std::FILE* m_out;
  bool m_terminal;
  Clock m_clock;
  Ready m_ready;
  Width m_width;
  std::string m_step;
  int m_frame = 0, m_frames = 0, m_percent = -1;
  unsigned long long m_past = 0;
  std::string m_shown;  // what the terminal shows of the step's line, or the plain line written
  std::chrono::steady_clock::time_point m_began;    // when the running step began
  std::chrono::steady_clock::time_point m_written;  // off a terminal: when the line was written
  std::string m_queue;
  unsigned long m_left_out = 0;  // lines the full queue let go since it was last written
};

}  // namespace job
