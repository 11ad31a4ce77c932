#pragma once

#include "core/Job.h"

namespace js {

// A list of jobs run on the global pool. The list does not own its jobs.
class JobServer {
 public:
  JobServer() = default;
  ~JobServer();
  JobServer(const JobServer&) = delete;
  JobServer& operator=(const JobServer&) = delete;

  // Makes room for `capacity` jobs (at least 1) and empties the list; must precede the first
  // AddJob. The thread count and the two functions are not used.
  void Init(long num_threads, long capacity, void (*)(), void (*)());
  // Appends the job; a full list is run (and emptied) first. Returns the job.
  Job* AddJob(Job* job);
  // Runs the listed jobs on the global pool, waits for them and empties the list, also when a job
  // throws (the first exception is rethrown).
  void StartComputation();
  // Nothing to do: StartComputation already waits.
  void WaitForFinish() {}
  // Empties the list; the jobs stay with their owner.
  void DeleteAllJobs() { m_count = 0; }
  void Shutdown();
  // Thread count of the global pool.
  long GetNumThreads() const;
  // Jobs added since the last run.
  long GetCount() const { return m_count; }

 private:
  Job** m_jobs = nullptr;  // not owning the jobs
  int m_capacity = 1;
  int m_count = 0;
};

}  // namespace js
