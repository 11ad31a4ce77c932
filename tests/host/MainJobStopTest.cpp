#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "job/MainJob.h"

namespace {

namespace fs = std::filesystem;

void write_program(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path) << "#!/bin/sh\n" << text;
  fs::permissions(path, fs::perms::owner_all);
}

std::string stop_test_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A project whose default output folder holds an earlier sample, and a build whose sample
// renderer writes two frames and whose host program works until it is stopped.
class MainJobStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/camsolv_stopXXXXXX";
    m_root = mkdtemp(name);
    m_project = m_root + "/project";
    m_build = m_root + "/build";
    m_out = m_project + "/build/main-job";
    fs::create_directories(m_project + "/host/scripts");
    std::ofstream(m_project + "/host/scripts/main-job.txt") << "press 10023\n";
    write_program(m_build + "/tools/rendersequence",
                  "mkdir -p \"$1\" && echo new1 >\"$1/frame0001.png\" && "
                  "echo new2 >\"$1/frame0002.png\"\n");
    // Says it works, then waits to be stopped.
    write_program(m_build + "/host/camsolv_host", "echo working\nexec sleep 600\n");
    fs::create_directories(m_build + "/src");
    std::ofstream(m_build + "/src/Camsolv.so") << "module";
    fs::create_directories(m_out + "/sample");
    std::ofstream(m_out + "/sample/frame0001.png") << "earlier1\n";
    std::ofstream(m_out + "/sample/frame0002.png") << "earlier2\n";
    std::ofstream(m_out + "/.main-job.lock");
    std::ofstream(m_out + "/.main-job.manifest")
        << "# What main jobs wrote in this folder: a later run replaces these, no other.\n"
           "sample\nsample/frame0001.png\nsample/frame0002.png\n";
  }
  void TearDown() override { fs::remove_all(m_root); }

  std::string m_root, m_project, m_build, m_out;
};

// Stopped while the host program works on this run's sample: the earlier sample is back in place
// and this run's is in its run folder.
TEST_F(MainJobStopTest, AStopPutsTheEarlierSampleBack) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    job::MainJob job(m_project, m_build, {});
    ::_exit(job.Run());
  }
  ::close(out[1]);
  // Should a check fail before the stop, the job does not outlive the test.
  struct Reaper {
    pid_t pid;
    ~Reaper() {
      if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
    }
  } reaper{pid};
  // The event: the job says it runs the host program on the sample in place.
  std::string said;
  char buffer[4096];
  while (said.find("== main job on the sequence of") == std::string::npos) {
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(said.find("== main job on the sequence of " + m_out + "/sample/frame0001.png"),
            std::string::npos)
      << said;
  EXPECT_EQ(stop_test_text(m_out + "/sample/frame0001.png"), "new1\n");
  ::kill(pid, SIGTERM);
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reaper.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << said;
  EXPECT_EQ(stop_test_text(m_out + "/sample/frame0001.png"), "earlier1\n") << said;
  EXPECT_EQ(stop_test_text(m_out + "/sample/frame0002.png"), "earlier2\n") << said;
  std::size_t runs = 0;
  for (const auto& entry : fs::directory_iterator(m_out)) {
    if (!entry.path().filename().string().starts_with(".main-job.run.")) continue;
    ++runs;
    EXPECT_EQ(stop_test_text(entry.path().string() + "/sample/frame0001.png"), "new1\n");
  }
  EXPECT_EQ(runs, 1u) << said;
  EXPECT_NE(said.find("FAILED, stopped by SIGTERM"), std::string::npos) << said;
}

// The bundled script's waits for work give up on a stall only: a wait with a fixed limit would
// cut off a long shot on a slow machine.
TEST(MainJobScriptWaits, OnlyAStallEndsAWaitForWork) {
  std::ifstream script(std::string(CAMSOLV_RES_DIR) + "/../host/scripts/main-job.txt");
  ASSERT_TRUE(script.good());
  int waits = 0;
  for (std::string line; std::getline(script, line);) {
    if (!line.starts_with("wait ") && !line.starts_with("wait-new ")) continue;
    ++waits;
    EXPECT_NE(line.find(" stall "), std::string::npos) << line;
  }
  EXPECT_GE(waits, 2);
}

}  // namespace
