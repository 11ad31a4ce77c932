#pragma once

// Process-wide frame timing: ResetTime marks the start of a frame, TakeTime its end.
struct TimingStatistics {
  long start_seconds = 0, start_microseconds = 0;  // time of day at ResetTime
  long end_seconds = 0, end_microseconds = 0;      // time of day at TakeTime
  unsigned long start_cycle = 0, end_cycle = 0;  // processor cycle counter (0 where there is none)
  long seconds = 0, microseconds = 0;            // elapsed time of the last frame
  unsigned long num_cycles = 0;
  int frame_count = 0;
  double mean_fps = 0.0;         // sum of the frame rates of all frames but the first
  double mean_num_cycles = 0.0;  // sum of their cycle counts
};

void ResetTime();
// Ends a frame and adds its rate to the sums; the label is not used.
void TakeTime(const char* label);
// A copy of the statistics.
TimingStatistics GetTimingStatistics();
