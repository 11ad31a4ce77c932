/*
 * Collects job pointers in a fixed-size array and hands the batch to GlobalTaskServer, one array
 * element per job. The array comes from Init, or from the first AddJob when Init was not called.
 */
#include "core/JobServer.h"

#include <climits>

#include "core/TaskServer.h"

namespace js {
namespace {

void do_job_work(void* /*context*/, void* data) { (*static_cast<Job**>(data))->Work(); }

}  // namespace

JobServer::~JobServer() { Shutdown(); }

void JobServer::Init(long /*num_threads*/, long capacity, void (*)(), void (*)()) {
  if (capacity < 1) capacity = 1;
  if (capacity > INT_MAX) capacity = INT_MAX;
  // Allocated before the old array is deleted, so a failed allocation leaves the current list
  // intact.
  Job** jobs = new Job*[static_cast<unsigned long>(capacity)];
  delete[] m_jobs;
  m_jobs = jobs;
  m_capacity = static_cast<int>(capacity);
  m_count = 0;
}

Job* JobServer::AddJob(Job* job) {
  if (m_jobs == nullptr) Init(0, m_capacity, nullptr, nullptr);
  // With capacity 2, the third job first runs the two listed and then takes slot 0.
  if (m_count >= m_capacity) StartComputation();
  m_jobs[m_count++] = job;
  return job;
}

void JobServer::StartComputation() {
  const int count = m_count;
  m_count = 0;  // emptied before the run, so a throwing job cannot leave stale entries behind
  GlobalTaskServer.DoJobs(nullptr, m_jobs, sizeof(Job*), count, &do_job_work, false);
}

void JobServer::Shutdown() {
  delete[] m_jobs;
  m_jobs = nullptr;
  m_count = 0;
}

long JobServer::GetNumThreads() const { return GlobalTaskServer.GetNumThreads(); }

}  // namespace js
