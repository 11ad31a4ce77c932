#pragma once

#include <cstdio>
#include <string>

namespace job {

// The job's steps on its output, one line a step: "== tracking: frame 12 of 40, 34%". On a
// terminal the line of the running step redraws itself as the step goes on; elsewhere (a log
// file, a pipe) each step's line is written once, as it ends or before another line comes.
class ProgressLine {
 public:
  ProgressLine(std::FILE* out, bool terminal) : m_out(out), m_terminal(terminal) {}
  ~ProgressLine() { Finish(); }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // Ends the running step's line and begins one for the step.
  void Start(const std::string& step);
  // frame 1 to frames, 0 when not known; percent -1 when not known.
  void Update(int frame, int frames, int percent);
  // A line of its own (a message), written above the running step's line.
  void Say(const std::string& line);
  // Ends the running step's line.
  void Finish();
  // The running step's line as it shows now; empty between steps.
  std::string Text() const;

 private:
  void Write(const std::string& text);

  std::FILE* m_out;
  bool m_terminal;
  std::string m_step;
  int m_frame = 0, m_frames = 0, m_percent = -1;
  std::string m_shown;  // what the terminal shows of the step's line, or the plain line written
};

}  // namespace job
