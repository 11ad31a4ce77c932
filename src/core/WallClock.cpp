/*
 * Rate-scaled clock: the ticks elapsed since an offset are multiplied by a scale, and both values
 * are read and changed under one read-write lock, so a reader gets a matching pair.
 */
#include "core/WallClock.h"

#include <sys/time.h>

#include <cmath>

namespace js {

WallClock GlobalWallClock;

WallClock::WallClock() { SetScale(1.0); }

long WallClock::GetAbsoluteTimeTicks() {
  timeval now;
  gettimeofday(&now, nullptr);
  return static_cast<long>(now.tv_sec) * 1000000L + static_cast<long>(now.tv_usec);
}

void WallClock::SetScale(double scale) { SetScaleAt(scale, GetAbsoluteTimeTicks()); }

void WallClock::SetScaleAt(double scale, long now) {
  if (scale == 0.0 || !std::isfinite(scale)) return;
  m_lock.WriteLock();
  if (scale != m_scale) {
    // Solves (now - new offset) * scale = (now - old offset) * old scale: offset 0, rate 1, now
    // 1000 and new rate 2 give offset 500, still 1000 ticks.
    const double shifted = static_cast<double>(m_offset - now) * m_scale / scale;
    m_offset = now + static_cast<long>(shifted);
    m_scale = scale;
  }
  m_lock.WriteUnlock();
}

double WallClock::GetScale() const {
  m_lock.ReadLock();
  const double scale = m_scale;
  m_lock.ReadUnlock();
  return scale;
}

long WallClock::GetTicks() const { return GetTicksAt(GetAbsoluteTimeTicks()); }

long WallClock::GetTicksAt(long now) const {
  m_lock.ReadLock();
  const long ticks = static_cast<long>(static_cast<double>(now - m_offset) * m_scale);
  m_lock.ReadUnlock();
  return ticks;
}

}  // namespace js
