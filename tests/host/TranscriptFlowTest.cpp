// The host program's transcript and console reach their reader line by line as it runs, and a run
// stopped by a signal leaves every line written up to the stop: in the host program's own output,
// and in the main job's transcript.txt and console.log.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/HostFixture.h"
#include "job/MainJob.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Reads from fd until the text holds `until` or the stream ends; false at the end.
bool read_until(int fd, const std::string& until, std::string* text) {
  char buffer[4096];
  while (text->find(until) == std::string::npos) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text->append(buffer, static_cast<size_t>(n));
  }
  return true;
}

void read_to_end(int fd, std::string* text) {
  char buffer[4096];
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    text->append(buffer, static_cast<size_t>(n));
}

// A child that does not outlive a failed check.
struct Reaper {
  pid_t pid;
  ~Reaper() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
};

// The host program writes into a pipe, as under the main job. It is held in a long pump (the
// user's run at work): its lines so far are read while it runs, then it is stopped by TERM and
// has lost none, in its transcript or its console. A block-buffered transcript gives the reader
// nothing until the program ends (the pump's end bounds the test then).
TEST(TranscriptFlow, TheHostProgramsLinesReachTheReaderAsWrittenAndOutliveATerm) {
  TempPluginFolder folder;
  folder.Write("script.txt", "open 4242\npump 60000\n");
  const std::string console = folder.Path() + "/console.txt";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::close(out[0]);
    ::close(out[1]);
    ::execl(CAMSOLV_HOST_PROGRAM, CAMSOLV_HOST_PROGRAM, "--console", console.c_str(),
            CAMSOLV_TEST_MODULE, (folder.Path() + "/script.txt").c_str(), nullptr);
    ::_exit(127);
  }
  ::close(out[1]);
  Reaper reaper{pid};
  const std::string written =
      "resources: true\n"
      "start: true\n"
      "command 4242: Echo\n"
      "> open 4242\n"
      "  Execute: true\n"
      "> pump 60000\n";
  std::string transcript;
  const bool came = read_until(out[0], "> pump 60000\n", &transcript);
  EXPECT_TRUE(came) << transcript;
  // Still running: its status is looked at, not taken.
  siginfo_t info = {};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, 0) << "the lines came with the program's end";
  EXPECT_EQ(transcript, written);
  ::kill(pid, SIGTERM);
  read_to_end(out[0], &transcript);
  ::close(out[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reaper.pid = 0;
  EXPECT_TRUE(came && WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(transcript, written);
  EXPECT_EQ(text_of(console), "core 4242 0x7 0x8\n");
}

// The main job stopped by TERM while its host program works: the host program's lines, also those
// it wrote as it ended and the job had not read yet, are in the kept run's transcript.txt and
// console.log.
TEST(TranscriptFlow, AStoppedMainJobKeepsEveryLineItsHostProgramWrote) {
  char name[] = "/tmp/camsolv_flowXXXXXX";
  const std::string root = mkdtemp(name);
  struct Remover {
    std::string path;
    ~Remover() { fs::remove_all(path); }
  } remover{root};
  const std::string project = root + "/project", build = root + "/build", out = root + "/out";
  fs::create_directories(project + "/host/scripts");
  std::ofstream(project + "/host/scripts/main-job.txt") << "press 10023\n";
  fs::create_directories(build + "/src");
  std::ofstream(build + "/src/Camsolv.so") << "module";
  fs::create_directories(root + "/shot");
  std::ofstream(root + "/shot/frame0001.png") << "f1";
  std::ofstream(root + "/shot/frame0002.png") << "f2";
  // Says a message (the job shows it: the event the test stops the job at), then works until
  // stopped, and says more as it ends. Its console lines go through fd 3: the shell's own word on
  // the killed sleep ("Terminated", or none, as the signal's race goes) goes nowhere.
  const std::string host = build + "/host/camsolv_host";
  fs::create_directories(build + "/host");
  std::ofstream(host) << "#!/bin/sh\n"
                         "exec 3>&2 2>/dev/null\n"
                         "trap 'echo \"> the last line\"; echo \"the last console line\" >&3; "
                         "exit 143' TERM\n"
                         "echo 'resources: true'\n"
                         "echo 'a console line' >&3\n"
                         "echo '  message: working'\n"
                         "sleep 600 >/dev/null 2>&1 &\n"
                         "wait $!\n";
  fs::permissions(host, fs::perms::owner_all);

  int said_fds[2];
  ASSERT_EQ(::pipe(said_fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(said_fds[1], 1);
    ::dup2(said_fds[1], 2);
    ::close(said_fds[0]);
    ::close(said_fds[1]);
    job::MainJob job(project, build, {root + "/shot/frame0001.png", out});
    ::_exit(job.Run());
  }
  ::close(said_fds[1]);
  Reaper reaper{pid};
  std::string said;
  ASSERT_TRUE(read_until(said_fds[0], "the dialog says: working", &said)) << said;
  ::kill(pid, SIGTERM);
  read_to_end(said_fds[0], &said);
  ::close(said_fds[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  reaper.pid = 0;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << said;
  std::vector<std::string> runs;
  for (const auto& entry : fs::directory_iterator(out))
    if (entry.path().filename().string().starts_with(".main-job.run."))
      runs.push_back(entry.path().string());
  ASSERT_EQ(runs.size(), 1u) << said;
  EXPECT_EQ(text_of(runs[0] + "/transcript.txt"),
            "resources: true\n  message: working\n> the last line\n");
  EXPECT_EQ(text_of(runs[0] + "/console.log"), "a console line\nthe last console line\n");
}

}  // namespace
