#pragma once

#include "core/RWSpinLock.h"

namespace js {

// Wall clock whose rate can be scaled; the scaled time stays continuous across a change of scale.
// Ticks are microseconds.
class WallClock {
 public:
  WallClock();

  // Time of day in microseconds (seconds * 1000000 + microseconds).
  static long GetAbsoluteTimeTicks();

  // Changes the rate of the scaled time from now on. A scale of 0 or one that is not finite is
  // ignored.
  void SetScale(double scale);
  // As SetScale, with `now` (absolute ticks) standing for the present.
  void SetScaleAt(double scale, long now);

  double GetScale() const;
  // Scaled time in ticks: (now - offset) * scale.
  long GetTicks() const;
  long GetTicksAt(long now) const;
  // Seconds per tick.
  double GetTickLength() const { return m_tick_length; }

 private:
  RWSpinLock m_lock;
  long m_offset = 0;  // microseconds
  double m_scale = 0.0;
  double m_tick_length = 1e-6;
};

extern WallClock GlobalWallClock;

}  // namespace js
