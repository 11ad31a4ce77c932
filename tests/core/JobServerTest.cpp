/*
 * Checks that a job server holds added jobs back and runs them as a batch, either when
 * StartComputation is called or when a job is added to a full list. The jobs belong to the tests,
 * so they must outlive the batch. Each job counts its own runs, which shows both lost and repeated
 * work.
 */
#include "core/JobServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "core/TaskServer.h"

namespace {

class CountingJob : public js::Job {
 public:
  void Work() override {
    if (fail) throw std::runtime_error("job failed");
    runs.fetch_add(1);
  }
  // Atomic because Work may run on a pool thread.
  std::atomic<int> runs{0};
  bool fail = false;
};

// The job server runs on the global pool: size it for the test and stop it afterwards.
class JobServerTest : public ::testing::Test {
 protected:
  void SetUp() override { js::SetupTaskServer(js::GlobalTaskServer, -4, 4); }
  void TearDown() override { js::CleanupGlobalTaskServer(); }
};

TEST_F(JobServerTest, FullListRunsWhenNextJobIsAdded) {
  js::JobServer server;
  server.Init(4, 3, nullptr, nullptr);
  std::vector<CountingJob> jobs(4);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(server.AddJob(&jobs[size_t(i)]), &jobs[size_t(i)]);
  for (auto& job : jobs) EXPECT_EQ(job.runs.load(), 0);
  // The list holds three, so this call first runs those three and then stores the fourth, leaving
  // a count of 1.
  server.AddJob(&jobs[3]);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(jobs[size_t(i)].runs.load(), 1) << i;
  EXPECT_EQ(jobs[3].runs.load(), 0);
  EXPECT_EQ(server.GetCount(), 1);
  server.StartComputation();
  server.WaitForFinish();
  EXPECT_EQ(jobs[3].runs.load(), 1);
  EXPECT_EQ(server.GetCount(), 0);
  EXPECT_EQ(server.GetNumThreads(), 4);
}

TEST_F(JobServerTest, DeleteAllJobsForgetsWithoutRunning) {
  js::JobServer server;
  server.Init(4, 8, nullptr, nullptr);
  CountingJob job;
  server.AddJob(&job);
  server.DeleteAllJobs();
  server.StartComputation();
  EXPECT_EQ(job.runs.load(), 0);
}

TEST_F(JobServerTest, ThrowingJobEmptiesListAndReachesCaller) {
  js::JobServer server;
  server.Init(4, 12, nullptr, nullptr);
  std::vector<CountingJob> jobs(6);
  jobs[2].fail = true;
  for (auto& job : jobs) server.AddJob(&job);
  // The list must be emptied despite the exception, or the next StartComputation would run the
  // failing job again.
  EXPECT_THROW(server.StartComputation(), std::runtime_error);
  EXPECT_EQ(server.GetCount(), 0);
  CountingJob later;
  server.AddJob(&later);
  server.StartComputation();
  EXPECT_EQ(later.runs.load(), 1);
}

}  // namespace
