#pragma once

#include <vector>

// Shares rows out between the jobs of a frame: each job starts with a contiguous segment, and a job
// whose segment is used up steals the upper half of the largest remaining one. Guarded by a spin
// lock: any job may call GetJob at any time.
class JobDispatcher {
 public:
  // A half-open row range [begin, end).
  class Segment {
   public:
    void SetRange(long begin, long end) {
      m_begin = begin;
      m_end = end;
    }
    long GetNum() const { return m_end - m_begin; }
    // The first row, which leaves the segment.
    long GetNext() { return m_begin++; }
    // other = the upper half [mid, end), this = [begin, mid), mid = (begin + end) >> 1.
    void Split(Segment& other) {
      const long mid = (m_begin + m_end) >> 1;
      other.SetRange(mid, m_end);
      m_end = mid;
    }
    long GetBegin() const { return m_begin; }
    long GetEnd() const { return m_end; }

   private:
    long m_begin = 0;
    long m_end = 0;
  };

  JobDispatcher() = default;
  JobDispatcher(const JobDispatcher&) = delete;
  JobDispatcher& operator=(const JobDispatcher&) = delete;

  // k segments: segment i = [i h / k, (i + 1) h / k). Not while jobs run.
  void Init(long k, long h);
  // The next row for job j (0 <= j < k), or -1 when no row is left anywhere.
  long GetJob(unsigned long j);

  long GetNumSegments() const { return static_cast<long>(m_segments.size()); }
  // Segment i as it stands; not while jobs run.
  const Segment& GetSegment(long i) const { return m_segments[i]; }

 private:
  long volatile m_lock = 1;  // 1 free, 0 held
  std::vector<Segment> m_segments;
};
