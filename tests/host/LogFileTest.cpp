#include "job/LogFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string logfile_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void logfile_put(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A temporary folder of the test's own, gone with it.
struct LogFileFolder {
  LogFileFolder() {
    char name[] = "/tmp/camsolv_logXXXXXX";
    path = ::mkdtemp(name);
  }
  ~LogFileFolder() { fs::remove_all(path); }
  std::string path;
};

// Opens the log by its path or through its folder's handle. An open that waits (for a FIFO's
// reader) is let go by a reader and fails the test; the limit only turns a hang into a failure.
bool logfile_open(job::LogFile& log, bool through_handle, const std::string& folder,
                  const std::string& name) {
  const int handle = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  auto opened = std::async(std::launch::async,
                           [&] { return through_handle ? log.OpenAt(handle, name) : log.Open(); });
  if (opened.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ADD_FAILURE() << name << ": the open waits";
    const int reader = ::open((folder + "/" + name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    opened.wait();
    if (reader >= 0) ::close(reader);
  }
  ::close(handle);
  return opened.get();
}

TEST(LogFile, OnlyAFileOfItsOwnIsWrittenAtTheLogsName) {
  // Whatever the user put at the log's name other than a plain file stays as it was, with what it
  // leads to; the open refuses it by its kind, at once; a plain file there is emptied and written.
  LogFileFolder tmp;
  const std::string folder = tmp.path + "/run", name = "transcript.txt";
  const std::string path = folder + "/" + name, outside = tmp.path + "/outside.txt";
  int reader = -1;  // a FIFO's reader, held while the log opens
  struct Case {
    const char* kind;
    std::function<void()> make;
    const char* refused;  // "" when the log is written there
  };
  const std::vector<Case> cases = {
      {"nothing", [] {}, ""},
      {"an earlier file", [&] { logfile_put(path, "an earlier log, longer than this one"); }, ""},
      {"a link to a file outside", [&] { fs::create_symlink(outside, path); }, "a symbolic link"},
      {"a link to a name outside", [&] { fs::create_symlink(tmp.path + "/made.txt", path); },
       "a symbolic link"},
      {"a folder holding a file",
       [&] {
         fs::create_directory(path);
         logfile_put(path + "/mine.txt", "the user's");
       },
       "a folder"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0); }, "a FIFO, socket or device"},
      {"a FIFO with a reader",
       [&] {
         ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
         reader = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
         ASSERT_GE(reader, 0);
       },
       "a FIFO, socket or device"},
      {"a hard link to a file outside", [&] { fs::create_hard_link(outside, path); },
       "a file with other names (hard links)"},
  };
  int generated = 0;
  for (const bool through_handle : {false, true}) {
    for (const Case& c : cases) {
      const std::string what = std::string(c.kind) + (through_handle ? ", by handle" : ", by path");
      fs::remove_all(folder);
      fs::remove(tmp.path + "/made.txt");
      fs::create_directory(folder);
      logfile_put(outside, "outside");
      c.make();
      const fs::file_status before = fs::symlink_status(path);
      ::setenv("TMPDIR", tmp.path.c_str(), 1);
      auto refuge = std::make_shared<job::LogFile::Refuge>();
      job::LogFile log(path, refuge);
      const bool opened = logfile_open(log, through_handle, folder, name);
      ++generated;
      if (*c.refused == '\0') {
        ASSERT_TRUE(opened) << what << ": " << log.Error();
        log.Write("the log\n", 8);
        EXPECT_TRUE(log.Close()) << what << ": " << log.Error();
        EXPECT_FALSE(log.Moved()) << what;
        EXPECT_EQ(logfile_text(path), "the log\n") << what;
      } else {
        EXPECT_FALSE(opened) << what;
        EXPECT_EQ(log.Error(), "cannot write " + path + ": " + c.refused + " is in the way")
            << what;
        // Refused, not moved: the log would otherwise seem whole elsewhere.
        EXPECT_FALSE(log.Moved()) << what;
        EXPECT_TRUE(refuge->path.empty()) << what;
        log.Write("the log\n", 8);
        log.Close();
        EXPECT_EQ(fs::symlink_status(path).type(), before.type()) << what;
        if (fs::is_directory(fs::symlink_status(path))) {
          EXPECT_EQ(logfile_text(path + "/mine.txt"), "the user's") << what;
        }
      }
      EXPECT_EQ(logfile_text(outside), "outside") << what;
      EXPECT_FALSE(fs::exists(tmp.path + "/made.txt")) << what;
      if (reader >= 0) {
        char byte;
        EXPECT_LE(::read(reader, &byte, 1), 0) << what << ": the reader got the log";
        ::close(reader);
        reader = -1;
      }
    }
  }
  EXPECT_EQ(generated, 16);
  ::unsetenv("TMPDIR");
}

TEST(LogFile, AHandleKeepsTheLogInTheFolderItOpened) {
  // The folder renamed and a link to an outside folder put at its name: the log is still written
  // in the folder the handle holds, and nothing outside changes.
  LogFileFolder tmp;
  const std::string run = tmp.path + "/run", outside = tmp.path + "/outside";
  fs::create_directory(run);
  fs::create_directory(outside);
  const int handle = ::open(run.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(handle, 0);
  fs::rename(run, tmp.path + "/moved");
  fs::create_directory_symlink(outside, run);
  job::LogFile log(run + "/console.log", std::make_shared<job::LogFile::Refuge>());
  ASSERT_TRUE(log.OpenAt(handle, "console.log")) << log.Error();
  ::close(handle);  // the log keeps its own
  log.Write("lines\n", 6);
  EXPECT_TRUE(log.Close()) << log.Error();
  EXPECT_EQ(logfile_text(tmp.path + "/moved/console.log"), "lines\n");
  EXPECT_TRUE(fs::is_empty(outside));
}

TEST(LogFile, OnlyOneNameIsOpenedThroughAHandle) {
  LogFileFolder tmp;
  fs::create_directory(tmp.path + "/sub");
  const int handle = ::open(tmp.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (const char* name : {"", ".", "..", "sub/transcript.txt", "/tmp/transcript.txt"}) {
    job::LogFile log(tmp.path + "/transcript.txt", std::make_shared<job::LogFile::Refuge>());
    EXPECT_FALSE(log.OpenAt(handle, name)) << name;
    EXPECT_EQ(log.Error(), "cannot write " + tmp.path + "/transcript.txt: \"" + name +
                               "\" is not a name in a folder");
  }
  ::close(handle);
  EXPECT_FALSE(fs::exists(tmp.path + "/sub/transcript.txt"));
}

TEST(LogFile, ALogThatFailsInTheRefugeKeepsWhatItHoldsThere) {
  // A log that could not be made in its folder is in the refuge, whole; a later write that fails
  // there too leaves the refuge's file as it was, and the log is said not to be whole.
  LogFileFolder tmp;
  ::setenv("TMPDIR", tmp.path.c_str(), 1);
  auto refuge = std::make_shared<job::LogFile::Refuge>();
  job::LogFile log(tmp.path + "/no-such-folder/transcript.txt", refuge);
  ASSERT_TRUE(log.Open()) << log.Error();
  ASSERT_TRUE(log.Moved());
  EXPECT_EQ(log.MovedFor(), ENOENT);
  EXPECT_EQ(log.Where(), refuge->path + "/transcript.txt");
  const std::string held(1000, 'x');
  log.Write(held.data(), held.size());
  rlimit limit;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto signal_was = ::signal(SIGXFSZ, SIG_IGN);
  rlimit lowered = limit;
  lowered.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lowered), 0);
  const std::string more(100, 'y');
  log.Write(more.data(), more.size());
  log.Write(more.data(), more.size());
  ::setrlimit(RLIMIT_FSIZE, &limit);
  ::signal(SIGXFSZ, signal_was);
  EXPECT_FALSE(log.Close());
  EXPECT_EQ(log.Error().rfind("cannot write " + refuge->path + "/transcript.txt: ", 0), 0u)
      << log.Error();
  const std::string kept = logfile_text(refuge->path + "/transcript.txt");
  EXPECT_EQ(kept.substr(0, held.size()), held);
  ::unsetenv("TMPDIR");
}

// A log opened by its path follows no link on the way to it: a folder on the path swapped for a
// link to another folder leaves that folder's file as it was, and the log is refused.
TEST(LogFile, ALogOpenedByPathFollowsNoLinkOnTheWay) {
  LogFileFolder folder;
  fs::create_directories(folder.path + "/run");
  fs::create_directories(folder.path + "/elsewhere");
  logfile_put(folder.path + "/elsewhere/console.log", "another's");
  fs::rename(folder.path + "/run", folder.path + "/moved");
  fs::create_directory_symlink(folder.path + "/elsewhere", folder.path + "/run");
  job::LogFile log(folder.path + "/run/console.log", std::make_shared<job::LogFile::Refuge>());
  EXPECT_FALSE(log.Open());
  log.Write("the job's", 9);
  log.Close();
  EXPECT_EQ(logfile_text(folder.path + "/elsewhere/console.log"), "another's");
  EXPECT_NE(log.Error().find("in the way"), std::string::npos) << log.Error();
  // Through real folders it opens.
  job::LogFile plain(folder.path + "/moved/console.log", std::make_shared<job::LogFile::Refuge>());
  EXPECT_TRUE(plain.Open()) << plain.Error();
}

}  // namespace
