#pragma once

#include <vector>

namespace qelm {

// out = a + (b - a) w, with the vector operations of T; out may alias a or b.
template <class T>
void InterpolateBilinear(T* out, const T& a, const T& b, double w) {
  T diff;
  diff.Sub(b, a);
  out->Triad(a, diff, w);
}

// Sorted list of (time, value) keys, time a frame number, with exact, interpolated or clamped
// lookup. T needs the fixed-vector operations Sub, Triad and Clear.
template <class T>
class Curve {
 public:
  struct TimeData {
    long time;
    T value;
  };

  enum ReturnStatus : int {
    eNoKeys = 0,        // no keys; a pointer output is left alone
    eExact = 1,         // a key lies exactly at the time
    eInterpolated = 2,  // strictly between two keys: linear interpolation
    eClamped = 3,       // before the first or after the last key: that key's value
  };

  Curve() = default;

  // Replaces the value of the key at t, or inserts (t, v) at its sorted place.
  void SetValue(long t, const T& v) {
    const long n = static_cast<long>(m_keys.size());
    const long i = FindGreaterOrEqual(0, n, t);
    if (i < n && m_keys[i].time == t)
      m_keys[i].value = v;
    else
      m_keys.insert(m_keys.begin() + i, TimeData{t, v});
  }

  // Removes the key at exactly t; false (curve unchanged) when there is none.
  bool RemoveValue(long t) {
    const long i = FindEqual(t);
    if (i < 0) return false;
    m_keys.erase(m_keys.begin() + i);
    return true;
  }

  // Writes the value at t to out and returns how it was found; with no keys out is not written.
  ReturnStatus GetValue(T* out, long t) const {
    const long n = static_cast<long>(m_keys.size());
    if (n == 0) return eNoKeys;
    const TimeData& first = m_keys.front();
    if (t <= first.time) {
      *out = first.value;
      return t == first.time ? eExact : eClamped;
    }
    const TimeData& last = m_keys.back();
    if (t >= last.time) {
      *out = last.value;
      return t == last.time ? eExact : eClamped;
    }
    const long b = FindGreaterOrEqual(1, n - 1, t);
    const long c = m_keys[b - 1].time;
    const long d = m_keys[b].time;
    if (t == d) {
      *out = m_keys[b].value;
      return eExact;
    }
    // c < t < d: unsigned differences cannot overflow, whatever times a project file holds.
    const double w =
        static_cast<double>(static_cast<unsigned long>(d) - static_cast<unsigned long>(t)) /
        static_cast<double>(static_cast<unsigned long>(d) - static_cast<unsigned long>(c));
    InterpolateBilinear(out, m_keys[b].value, m_keys[b - 1].value, w);
    return eInterpolated;
  }

  // The value at t; status (when not null) tells how it was found. With no keys the value is zero.
  T GetValue(long t, ReturnStatus* status) const {
    T value;
    value.Clear();
    const ReturnStatus s = GetValue(&value, t);
    if (status) *status = s;
    return value;
  }

  unsigned long GetNumTimeDataValues() const { return m_keys.size(); }

  // Copies key i; false, writing nothing, when t or v is null or i is out of range.
  bool GetTimeDataValue(long* t, T* v, unsigned long i) const {
    if (!t || !v || i >= m_keys.size()) return false;
    *t = m_keys[i].time;
    *v = m_keys[i].value;
    return true;
  }

  // Index of the key at exactly t, or -1.
  long FindEqual(long t) const {
    const long n = static_cast<long>(m_keys.size());
    if (n == 0) return -1;
    const long i = FindGreaterOrEqual(0, n - 1, t);
    return m_keys[i].time == t ? i : -1;
  }

  // Smallest index in [first, last] whose time is at least t, or last when all keys in the range
  // are earlier. Key last itself is never read, so last may be the key count.
  long FindGreaterOrEqual(long first, long last, long t) const {
    long l = first - 1;
    long u = last;
    while (u - l > 1) {
      const long m = (l + u) >> 1;
      if (m_keys[m].time < t)
        l = m;
      else
        u = m;
    }
    return u;
  }

 private:
  std::vector<TimeData> m_keys;  // strictly increasing time
};

}  // namespace qelm
