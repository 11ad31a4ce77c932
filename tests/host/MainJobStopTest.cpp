#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "job/ChildProcess.h"
#include "job/MainJob.h"
#include "job/SignalPipe.h"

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

struct StartedJob;
enum class Group;

// A project whose default output folder holds an earlier sample, and a build whose sample
// renderer writes two frames and whose host program works until it is stopped.
class MainJobStopTest : public ::testing::Test {
 protected:
  // The job started in `group` on a host program that says its process id, then works until it
  // is stopped, saying "continued" on continued.fifo in the test's folder each time it is
  // continued: the host program's process id, 0 when it did not say it.
  pid_t StartOnPausableHost(StartedJob* job, Group group);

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

// The job started in a child of the test, its standard output and error into `said`'s pipe.
struct StartedJob {
  pid_t pid = -1;
  int out = -1;
  ~StartedJob() {
    if (pid > 0 && ::waitpid(pid, nullptr, WNOHANG) == 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // Everything it writes until it ends, and how it ended.
  std::string Rest(int* status) {
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out, buffer, sizeof buffer)) > 0;)
      said.append(buffer, static_cast<size_t>(n));
    ::waitpid(pid, status, 0);
    pid = -1;
    return said;
  }
};

// Where the job runs: in a process group of its own under the test, whose stop the system takes
// however the test was started (its own group may be orphaned: `setsid host_tests`, where the
// system discards a stop), or in a session of its own, whose group is orphaned.
enum class Group { kOwn, kOrphaned };

// In the job's process: a clock that jumps ten hours on once the job is continued, so that a pause
// counted shows.
std::atomic<bool> g_continued{false};
void on_continued(int) { g_continued = true; }
std::chrono::steady_clock::time_point jumping_clock() {
  return std::chrono::steady_clock::now() +
         (g_continued ? std::chrono::hours(10) : std::chrono::hours(0));
}
void count_continues() {
  struct sigaction action = {};
  action.sa_handler = on_continued;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGCONT, &action, nullptr);
}

// `in_job` runs in the job's process before the job.
void start_job(const std::string& project, const std::string& build, StartedJob* started,
               Group group = Group::kOwn, job::MainJob::Clock clock = nullptr,
               void (*in_job)() = nullptr) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  started->pid = ::fork();
  ASSERT_GE(started->pid, 0);
  if (started->pid == 0) {
    if (group == Group::kOwn)
      ::setpgid(0, 0);
    else
      ::setsid();
    if (in_job != nullptr) in_job();
    ::dup2(out[1], 1);
    ::dup2(out[1], 2);
    ::close(out[0]);
    ::close(out[1]);
    job::MainJob job(project, build, {}, std::move(clock));
    ::_exit(job.Run());
  }
  ::close(out[1]);
  started->out = out[0];
}

// Stopped while the host program works on this run's sample: the earlier sample is back in place
// and this run's is in its run folder.
TEST_F(MainJobStopTest, AStopPutsTheEarlierSampleBack) {
  StartedJob job;
  start_job(m_project, m_build, &job);
  // The event: the job says it runs the host program on the sample in place.
  std::string said;
  char buffer[4096];
  while (said.find("== main job on the sequence of") == std::string::npos) {
    const ssize_t n = ::read(job.out, buffer, sizeof buffer);
    if (n <= 0) break;
    said.append(buffer, static_cast<size_t>(n));
  }
  ASSERT_NE(said.find("== main job on the sequence of " + m_out + "/sample/frame0001.png"),
            std::string::npos)
      << said;
  EXPECT_EQ(stop_test_text(m_out + "/sample/frame0001.png"), "new1\n");
  ::kill(job.pid, SIGTERM);
  int status = 0;
  said += job.Rest(&status);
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

// One line from the FIFO, which the host program opens when it has come that far.
std::string stop_test_line(const std::string& fifo) {
  std::ifstream in(fifo);
  std::string line;
  std::getline(in, line);
  return line;
}

char process_state(pid_t pid) {
  const std::string stat = stop_test_text("/proc/" + std::to_string(pid) + "/stat");
  const std::size_t at = stat.rfind(") ");
  return at == std::string::npos ? '?' : stat[at + 2];
}

pid_t MainJobStopTest::StartOnPausableHost(StartedJob* job, Group group) {
  const std::string started = m_root + "/started.fifo", continued = m_root + "/continued.fifo";
  if (::mkfifo(started.c_str(), 0600) != 0 || ::mkfifo(continued.c_str(), 0600) != 0) return 0;
  write_program(m_build + "/host/camsolv_host", "trap 'echo continued >\"" + continued +
                                                    "\"' CONT\necho $$ >\"" + started +
                                                    "\"\nwhile :; do sleep 600 & wait $!; done\n");
  start_job(m_project, m_build, job, group);
  return std::atoi(stop_test_line(started).c_str());
}

// Ctrl-Z pauses the host program with the job: left running in its own group, it would fill the
// pipes the job no longer reads, and its waits would take the pause for a stall. fg goes on with
// both.
TEST_F(MainJobStopTest, APauseOfTheJobPausesTheHostProgramAndItsEndContinuesIt) {
  StartedJob job;
  const pid_t host = StartOnPausableHost(&job, Group::kOwn);
  ASSERT_GT(host, 0);
  ::kill(job.pid, SIGTSTP);
  int status = 0;
  ASSERT_EQ(::waitpid(job.pid, &status, WUNTRACED), job.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  // The job stopped its host program before itself.
  EXPECT_EQ(process_state(host), 'T');
  ::kill(job.pid, SIGCONT);
  EXPECT_EQ(stop_test_line(m_root + "/continued.fifo"), "continued");
  ::kill(job.pid, SIGTERM);
  const std::string said = job.Rest(&status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << said;
}

// A pause is left out of the host program's wall time the summary gives (and of the seconds on the
// step's line, which read the same clock).
TEST_F(MainJobStopTest, APauseIsNotCountedInTheTimeShown) {
  const std::string started = m_root + "/started.fifo", finish = m_root + "/finish.fifo";
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(finish.c_str(), 0600), 0);
  write_program(m_build + "/host/camsolv_host", "echo '> press 10058'\necho $$ >\"" + started +
                                                    "\"\nread go <\"" + finish +
                                                    "\"\necho '  10133 = 0.1 pel'\n");
  StartedJob job;
  start_job(m_project, m_build, &job, Group::kOwn, jumping_clock, count_continues);
  ASSERT_GT(std::atoi(stop_test_line(started).c_str()), 0);
  ::kill(job.pid, SIGTSTP);
  int status = 0;
  ASSERT_EQ(::waitpid(job.pid, &status, WUNTRACED), job.pid);
  ASSERT_TRUE(WIFSTOPPED(status));
  ::kill(job.pid, SIGCONT);
  std::ofstream(finish) << "go\n";
  const std::string said = job.Rest(&status);
  const std::size_t at = said.find("wall time, peak memory: ");
  ASSERT_NE(at, std::string::npos) << said;
  EXPECT_LT(std::atof(said.c_str() + at + 24), 3600.0) << said.substr(at);
}

// In a process group that is orphaned the system discards a stop (nobody could continue it): the
// job says so, goes on, and its host program goes on with it. No step waits for the stop.
TEST_F(MainJobStopTest, APauseInAnOrphanedProcessGroupIsNotTakenAndSaidSo) {
  StartedJob job;
  const pid_t host = StartOnPausableHost(&job, Group::kOrphaned);
  ASSERT_GT(host, 0);
  ::kill(job.pid, SIGTSTP);
  // The job paused its host program and continued it when its own stop did not come.
  EXPECT_EQ(stop_test_line(m_root + "/continued.fifo"), "continued");
  EXPECT_NE(process_state(host), 'T');
  ::kill(job.pid, SIGTERM);
  int status = 0;
  const std::string said = job.Rest(&status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << said;
  EXPECT_NE(said.find("main-job: not paused: the job's process group is orphaned"),
            std::string::npos)
      << said;
}

// A terminal held by Ctrl-S (here a pipe the test does not read, which polls and writes alike) is
// never waited on: the job goes on reading the host program, whose console would otherwise fill
// and whose waits would take the hold for a stall. The lines it kept come once the output is read.
TEST_F(MainJobStopTest, AHeldOutputDoesNotStopTheJobReadingTheHostProgram) {
  const std::string through = m_root + "/through.fifo";
  ASSERT_EQ(::mkfifo(through.c_str(), 0600), 0);
  // Some 450 KiB of messages to show: more than the pipes and the job's queue hold together.
  write_program(m_build + "/host/camsolv_host",
                "echo '> press 10023'\n"
                "i=0\n"
                "while [ $i -lt 6000 ]; do\n"
                "  echo \"  message: note $i ..........................................\"\n"
                "  i=$((i+1))\n"
                "done\n"
                "echo $$ >\"" +
                    through +
                    "\"\n"
                    "exec sleep 600\n");
  StartedJob job;
  start_job(m_project, m_build, &job);
  const pid_t host = std::atoi(stop_test_line(through).c_str());
  ASSERT_GT(host, 0);
  // The job reads the host program's output to its end while its own output is held.
  const int console = ::open(("/proc/" + std::to_string(host) + "/fd/1").c_str(),
                             O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(console, 0);
  for (int unread = 1; ::ioctl(console, FIONREAD, &unread) == 0 && unread > 0;) ::sched_yield();
  ::close(console);
  // Read now, the output takes the kept lines while the host program is quiet.
  std::string said;
  char buffer[4096];
  for (ssize_t n; said.find("note 5999 ") == std::string::npos &&
                  (n = ::read(job.out, buffer, sizeof buffer)) > 0;)
    said.append(buffer, static_cast<size_t>(n));
  ::kill(job.pid, SIGTERM);
  int status = 0;
  said += job.Rest(&status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << said.substr(0, 2000);
  EXPECT_NE(said.find("   the dialog says: note 0 "), std::string::npos);
  EXPECT_NE(said.find("lines not shown while the output took none)\n"), std::string::npos);
  EXPECT_NE(said.find("   the dialog says: note 5999 "), std::string::npos);
  EXPECT_NE(said.find("FAILED, stopped by SIGTERM"), std::string::npos);
}

// A stopped run's folder keeps its logs, not its undistorted frames (most of its size: a drive
// filled by them fails the next run); a file there not named like a frame stays.
TEST_F(MainJobStopTest, AStoppedRunKeepsItsLogsButNotItsFrames) {
  const std::string started = m_root + "/started.fifo";
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  write_program(m_build + "/host/camsolv_host",
                "echo 'frame' >/proc/self/fd/3/undistorted/undist00001.png\n"
                "echo 'frame' >/proc/self/fd/3/undistorted/undist00002.png\n"
                "echo 'notes' >/proc/self/fd/3/undistorted/notes.txt\n"
                "echo 'working on frame 2'\n"
                "echo started >\"" +
                    started +
                    "\"\n"
                    "exec sleep 600\n");
  StartedJob job;
  start_job(m_project, m_build, &job);
  ASSERT_EQ(stop_test_line(started), "started");
  ::kill(job.pid, SIGTERM);
  int status = 0;
  const std::string said = job.Rest(&status);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << said;
  std::size_t runs = 0;
  for (const auto& entry : fs::directory_iterator(m_out)) {
    if (!entry.path().filename().string().starts_with(".main-job.run.")) continue;
    ++runs;
    const std::string run = entry.path().string();
    EXPECT_EQ(stop_test_text(run + "/transcript.txt"), "working on frame 2\n");
    EXPECT_TRUE(fs::exists(run + "/console.log"));
    // Only what is named like a frame goes.
    EXPECT_FALSE(fs::exists(run + "/undistorted/undist00001.png")) << said;
    EXPECT_FALSE(fs::exists(run + "/undistorted/undist00002.png")) << said;
    EXPECT_EQ(stop_test_text(run + "/undistorted/notes.txt"), "notes\n") << said;
    EXPECT_NE(said.find("main-job: this run's transcript, console log and other files are in " +
                        run + " (its 2 undistorted frames were removed: a stopped run keeps none)"),
              std::string::npos)
        << said;
  }
  EXPECT_EQ(runs, 1u) << said;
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

// The final error field is shown before tracking: a run the dialog then fails (an unreliable solve)
// still names the error of the cameras it solved.
TEST(MainJobScriptWaits, TheFinalErrorIsShownBeforeTracking) {
  std::ifstream script(std::string(CAMSOLV_RES_DIR) + "/../host/scripts/main-job.txt");
  ASSERT_TRUE(script.good());
  bool shown = false;
  for (std::string line; std::getline(script, line);) {
    if (line.starts_with("press 10023")) break;
    std::istringstream words(line);
    std::string verb, id;
    words >> verb;
    while (verb == "show" && words >> id) shown = shown || id == "10133";
  }
  EXPECT_TRUE(shown);
}

}  // namespace

namespace {

// What a stopped program still wrote is read for two seconds at most, and streams quiet for half a
// second are left: a process that left the program's group and keeps its output open holds neither
// the stop nor the job.
// A pause waits up to two seconds for the program to stop (a busy machine), so that it stops
// before the job; one that does not stop (it ignores TSTP) does not hold the job longer.
TEST(ChildProcessPause, WaitsForTheStopTwoSecondsAtMost) {
  {
    job::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({"/bin/sh", "-c", "trap '' TSTP; echo ready; exec sleep 600"}, &error))
        << error;
    char ready[8] = {};
    ASSERT_GT(::read(child.OutFd(), ready, sizeof ready - 1), 0);  // TSTP is ignored from now on
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::chrono::steady_clock::time_point> looks;
    child.Pause(
        [&] {
          now += std::chrono::milliseconds(250);
          looks.push_back(now);
          return now;
        },
        [](pollfd*, nfds_t, int) { return 0; });
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.back() - looks.front(), std::chrono::seconds(2));
  }
}

// A paused program is stopped once Pause returns; Stop ends it by TERM as any other, as the CONT
// after the TERM lets it take the signal (a stopped process keeps it pending until KILL).
TEST(ChildProcessPause, APausedProgramIsStoppedAndStopEndsItByTerm) {
  job::ChildProcess child;
  std::string error;
  ASSERT_TRUE(child.Start({"/bin/sh", "-c", "echo $$; exec sleep 600"}, &error)) << error;
  char said[32] = {};
  ASSERT_GT(::read(child.OutFd(), said, sizeof said - 1), 0);
  const pid_t pid = std::atoi(said);
  ASSERT_GT(pid, 0);
  child.Pause();
  EXPECT_EQ(process_state(pid), 'T');
  child.Stop();
  int status = 0;
  ASSERT_TRUE(child.Wait(&status, nullptr));
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
}

// A pause caught while the job ran a program, and not taken by the time it stops catching them,
// stops the job then: a Ctrl-Z is never lost.
TEST(SignalPipePause, APauseNotTakenStopsTheJobWhenCatchingEnds) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setpgid(0, 0);  // a group whose stop the system takes, however the test was started
    job::SignalPipe signals;
    signals.CatchPause(true);
    ::raise(SIGTSTP);
    signals.CatchPause(false);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, WUNTRACED), pid);
  EXPECT_TRUE(WIFSTOPPED(status)) << "ended with status " << status;
  ::kill(pid, SIGCONT);
  if (WIFSTOPPED(status)) ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ChildProcessDrain, ReadsForTwoSecondsAtMostAndLeavesStreamsQuietForHalfASecond) {
  using std::chrono::milliseconds;
  const auto nothing = [](const char*, size_t) {};
  {
    // Output without end, a quarter of a second a look on the clock.
    job::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({"/usr/bin/yes"}, &error)) << error;
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    std::vector<std::chrono::steady_clock::time_point> looks;
    std::size_t bytes = 0;
    child.Drain([&](const char*, size_t n) { bytes += n; }, nothing,
                [&] {
                  now += milliseconds(250);
                  looks.push_back(now);
                  return now;
                });
    ASSERT_FALSE(looks.empty());
    EXPECT_EQ(looks.back() - looks.front(), std::chrono::seconds(2));
    EXPECT_GT(bytes, 0u);
  }
  {
    // Open and quiet: one wait of half a second, then left.
    job::ChildProcess child;
    std::string error;
    ASSERT_TRUE(child.Start({"/usr/bin/sleep", "600"}, &error)) << error;
    std::vector<int> waits;
    child.Drain(nothing, nothing, nullptr, [&](pollfd*, nfds_t, int ms) {
      waits.push_back(ms);
      return 0;
    });
    EXPECT_EQ(waits, std::vector<int>{500});
  }
}

}  // namespace
