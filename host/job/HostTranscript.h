#pragma once

#include <string>
#include <vector>

namespace job {

// What the host program's output says of the main job's script as it runs: the step (named for a
// user, from the script's actions), the frame and the percent done, the dialog's messages, the
// host program's own failure and the final error. Its console tells whether the key-frame selection
// found a camera that only turns.
class HostTranscript {
 public:
  enum class Event { kNone, kStep, kProgress, kMessage };

  // numbers: the file indices of the sequence's frames, in order.
  explicit HostTranscript(std::vector<int> numbers);

  // One line of the transcript (the host program's standard output), without its newline.
  Event Take(const std::string& line);
  // One line of its console.
  void TakeConsole(const std::string& line);

  const std::string& Step() const { return m_step; }
  // The frame the step is at (1 to Frames()), 0 when not known; the percent, -1 when not known.
  int Frame() const { return m_frame; }
  int Frames() const { return static_cast<int>(m_numbers.size()); }
  int Percent() const { return m_percent; }
  // The steps a tracking run has taken beyond its estimate (the dialog counts them while its bar
  // stands at the cap), 0 while within it: the step is then "refining".
  unsigned long long Past() const { return m_past; }
  const std::vector<std::string>& Messages() const { return m_messages; }
  // What the host program's "FAILED:" line said, or empty.
  const std::string& HostFailure() const { return m_failure; }
  // The final error as the dialog last showed it ("0.1329 pel", "--" for no solve), or empty.
  const std::string& FinalError() const { return m_final_error; }
  // Most candidate key-frame pairs were explained better by a homography than by a moving camera,
  // or the pass ended on a pair without parallax: the camera seems only to turn.
  bool OnlyTurns() const;

 private:
  std::vector<int> m_numbers;
  std::string m_step;
  bool m_frames_shown = false;  // the step says which frame it is at
  bool m_refines = false;       // the step is a tracking run, which can go past its estimate
  unsigned long long m_past = 0;
  int m_frame = 0, m_percent = -1;
  std::vector<std::string> m_messages;
  std::string m_failure, m_final_error;
  double m_gric_f = 0;
  int m_pairs = 0, m_flat_pairs = 0;
  bool m_no_parallax = false;
};

}  // namespace job
