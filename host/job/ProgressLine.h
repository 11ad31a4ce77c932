#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>

namespace job {

// The job's steps on its output, one line a step: "== tracking: frame 12 of 40, 34%". On a
// terminal the line of the running step redraws itself as the step goes on; elsewhere (a log
// file, a pipe) each step's line is written as it begins, then as it moves on at most once every
// kPlainPace, and as it ends, so that a reader following the file sees the step that runs.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr std::chrono::seconds kPlainPace{10};

  ProgressLine(std::FILE* out, bool terminal, Clock clock = nullptr)
      : m_out(out),
        m_terminal(terminal),
        m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }) {}
  ~ProgressLine() { Finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Ends the running step's line and begins one for the step.
  void Start(const std::string& step);
  // frame 1 to frames, 0 when not known; percent -1 when not known; past: the steps the work has
  // taken beyond its estimate (0 while within it), shown in place of frame and percent, which
  // stand still meanwhile.
  void Update(int frame, int frames, int percent, unsigned long long past = 0);
  // A line of its own (a message), written above the running step's line.
  void Say(const std::string& line);
  // Ends the running step's line.
  void Finish();
  // The running step's line as it shows now; empty between steps.
  std::string Text() const;

 private:
  void Write(const std::string& text);
  // Off a terminal: the step's line as it is now, on a line of its own, unless written already.
  void WritePlain();

  std::FILE* m_out;
  bool m_terminal;
  Clock m_clock;
  std::string m_step;
  int m_frame = 0, m_frames = 0, m_percent = -1;
  unsigned long long m_past = 0;
  std::string m_shown;  // what the terminal shows of the step's line, or the plain line written
  std::chrono::steady_clock::time_point m_written;  // off a terminal: when the line was written
};

}  // namespace job
