#include "job/MainJob.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "host/MainJobRun.h"

namespace {

namespace fs = std::filesystem;

std::string text_of(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every entry under a folder, with a file's content: what must not change.
std::string tree_of(const std::string& folder) {
  std::string tree;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    tree += entry.path().string();
    if (entry.is_symlink())
      tree += " -> " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file())
      tree += ": " + text_of(entry.path().string());
    tree += "\n";
  }
  return tree;
}

// The main job on a sequence of two frames, with a host program that writes the outputs where it
// is told to, then says its final error; before or after the writing it may act as another user
// of the output folder would. The output folder holds a first run's outputs.
class MainJobTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/camsolv_mainjobXXXXXX";
    m_root = mkdtemp(name);
    m_project = m_root + "/project";
    m_build = m_root + "/build";
    m_out = m_root + "/out";
    m_shot = m_root + "/shot";
    m_outside = m_root + "/outside";
    fs::create_directories(m_project + "/host/scripts");
    std::ofstream(m_project + "/host/scripts/main-job.txt") << "press 10023\n";
    fs::create_directories(m_build + "/src");
    std::ofstream(m_build + "/src/Camsolv.so") << "module";
    fs::create_directories(m_shot);
    std::ofstream(m_shot + "/frame0001.png") << "f1";
    std::ofstream(m_shot + "/frame0002.png") << "f2";
    fs::create_directories(m_outside);
    std::ofstream(m_outside + "/project.tpj") << "outside";
    Host("old");
    const Ran first = Run({m_shot + "/frame0001.png", m_out});
    ASSERT_EQ(first.status, 0) << first.said;
    ASSERT_EQ(text_of(m_out + "/project.tpj"), "old project\n");
    m_outside_tree = tree_of(m_outside);
  }
  void TearDown() override { fs::remove_all(m_root); }

  // The host program: `before` and `after` its writes are shell lines; RUN there is the run
  // folder's name.
  void Host(const std::string& what, const std::string& before = "",
            const std::string& after = "") {
    const std::string path = m_build + "/host/camsolv_host";
    fs::create_directories(m_build + "/host");
    std::ofstream(path) << "#!/bin/sh\n"
                        << "for a; do case $a in OUT=*) out=${a#OUT=} ;; UNDIST=*) "
                           "undist=${a#UNDIST=} ;; esac; done\n"
                        << "RUN=$(echo " << m_out << "/.main-job.run.*)\n"
                        << before << "\necho '" << what << " project' >\"$out/project.tpj\"\n"
                        << "echo '" << what << " document' >\"$out/document.txt\"\n"
                        << "echo '" << what << " 1' >\"$undist/undist00001.png\"\n"
                        << "echo '" << what << " 2' >\"$undist/undist00002.png\"\n"
                        << after << "\necho '  10133 = 0.1 pel'\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  // The sample's renderer: two frames into the folder it is given, `before` that a shell line
  // (RUN: the run folder's name).
  void Renderer(const std::string& out, const std::string& before) {
    const std::string path = m_build + "/tools/rendersequence";
    fs::create_directories(m_build + "/tools");
    std::ofstream(path) << "#!/bin/sh\n"
                        << "RUN=$(echo " << out << "/.main-job.run.*)\n"
                        << before << "\nmkdir -p \"$1\" && echo s1 >\"$1/frame0001.png\" && "
                        << "echo s2 >\"$1/frame0002.png\"\n";
    fs::permissions(path, fs::perms::owner_all);
  }

  using Ran = RanJob;
  Ran Run(const std::vector<std::string>& args) const {
    return run_main_job(m_project, m_build, args);
  }
  Ran RunOnShot() const { return Run({m_shot + "/frame0001.png", m_out}); }

  // The earlier outputs are in the output folder as the first run left them.
  void ExpectEarlierOutputs(const std::string& when) const {
    EXPECT_EQ(text_of(m_out + "/project.tpj"), "old project\n") << when;
    EXPECT_EQ(text_of(m_out + "/document.txt"), "old document\n") << when;
    EXPECT_EQ(text_of(m_out + "/undistorted/undist00001.png"), "old 1\n") << when;
    EXPECT_EQ(text_of(m_out + "/undistorted/undist00002.png"), "old 2\n") << when;
  }

  std::string m_root, m_project, m_build, m_out, m_shot, m_outside, m_outside_tree;
};

// Another user renames the run folder and puts a link to an outside folder, or a folder of their
// own, at its name: before the host program writes (it writes into the run folder all the same,
// nothing lands elsewhere) or after (the replacement takes nothing from the folder put there).
// The earlier outputs stay, the job does not say "done", the other user's folder stays as it was,
// and this run's files are in the folder it made, wherever that went.
TEST_F(MainJobTest, TheRunFolderSwappedReplacesNothingAndLeadsNowhere) {
  struct Case {
    const char* what;
    std::string before, after;
    bool link;
  };
  const std::string swap_for_link =
      "mv \"$RUN\" " + m_out + "/moved && ln -s " + m_outside + " \"$RUN\"";
  const std::string swap_for_folder =
      "mv \"$RUN\" " + m_out + "/moved && mkdir \"$RUN\" && " + "echo mine >\"$RUN/mine.txt\"";
  const std::vector<Case> cases = {
      {"a link before the writes", swap_for_link, "", true},
      {"a folder before the writes", swap_for_folder, "", false},
      {"a link after the writes", "", swap_for_link, true},
      {"a folder after the writes", "", swap_for_folder, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(m_out + "/moved");
    for (const auto& entry : fs::directory_iterator(m_out))
      if (entry.path().filename().string().starts_with(".main-job.run.")) fs::remove_all(entry);
    Host("new", c.before, c.after);
    const Ran ran = RunOnShot();
    EXPECT_EQ(ran.status, 1) << c.what << "\n" << ran.said;
    EXPECT_EQ(ran.said.find("main-job: done"), std::string::npos) << c.what << "\n" << ran.said;
    ExpectEarlierOutputs(c.what);
    EXPECT_EQ(tree_of(m_outside), m_outside_tree) << c.what;
    if (!c.link) {
      // The other user's folder holds what they put there, nothing of this run's.
      std::string run;
      for (const auto& entry : fs::directory_iterator(m_out))
        if (entry.path().filename().string().starts_with(".main-job.run.")) run = entry.path();
      ASSERT_FALSE(run.empty()) << c.what;
      EXPECT_EQ(tree_of(run), run + "/mine.txt: mine\n\n") << c.what;
    }
    // This run's files are whole in the folder it made.
    EXPECT_EQ(text_of(m_out + "/moved/project.tpj"), "new project\n") << c.what;
    EXPECT_EQ(text_of(m_out + "/moved/undistorted/undist00002.png"), "new 2\n") << c.what;
    EXPECT_NE(text_of(m_out + "/moved/transcript.txt").find("10133 = 0.1 pel"), std::string::npos)
        << c.what;
  }
}

// The last lines are built once the replacement is over, from what it found: an earlier output
// another user replaced by a folder of theirs while the host program ran is named, and the
// earlier outputs are not called unchanged.
TEST_F(MainJobTest, TheLastLinesSayWhatTheReplacementFound) {
  Host("new", "",
       "rm " + m_out + "/project.tpj && mkdir " + m_out + "/project.tpj && echo mine >" + m_out +
           "/project.tpj/mine.txt");
  const Ran ran = RunOnShot();
  EXPECT_EQ(ran.status, 1) << ran.said;
  EXPECT_EQ(ran.said.find("unchanged"), std::string::npos) << ran.said;
  EXPECT_NE(ran.said.find(m_out + "/project.tpj is now a folder"), std::string::npos) << ran.said;
  EXPECT_EQ(text_of(m_out + "/project.tpj/mine.txt"), "mine\n");
  EXPECT_EQ(text_of(m_out + "/undistorted/undist00001.png"), "old 1\n");
}

// A run the dialog calls unreliable has solved its cameras: the summary gives the final error the
// dialog showed, not "none"; a run that solved nothing says "none".
TEST_F(MainJobTest, TheSummaryGivesTheFinalErrorOfEverySolve) {
  struct Case {
    const char* what;
    std::string shown;  // the host program's lines
    const char* error;
  };
  const std::string unreliable =
      "echo '  message: The solve is unreliable: the lens bends. Check the cameras before using "
      "them.'\necho 'FAILED: the dialog said: The solve is unreliable'\nexit 1";
  const Case cases[] = {
      {"shown, then called unreliable",
       "echo '  10133: --'\necho '  10133: 0.5213 pel'\n" + unreliable, "0.5213 pel"},
      {"no solve", "echo '  10133: --'\n" + unreliable, "none"},
  };
  for (const Case& c : cases) {
    const std::string path = m_build + "/host/camsolv_host";
    std::ofstream(path) << "#!/bin/sh\necho '> press 10023'\n" << c.shown << "\n";
    const Ran ran = RunOnShot();
    EXPECT_EQ(ran.status, 1) << c.what << "\n" << ran.said;
    EXPECT_NE(ran.said.find(std::string("\nfinal error:           ") + c.error + "\n"),
              std::string::npos)
        << c.what << "\n"
        << ran.said;
    EXPECT_NE(ran.said.find("FAILED, the dialog said: The solve is unreliable"), std::string::npos)
        << c.what << "\n"
        << ran.said;
    ExpectEarlierOutputs(c.what);
  }
}

// A picked image in the folder whose frames the run replaces, by its name or through a link to
// the folder, is refused before any work with status 2, naming it; the frames stay.
TEST_F(MainJobTest, AFirstImageAmongTheFramesItReplacesIsRefused) {
  fs::create_directory_symlink(m_out + "/undistorted", m_root + "/frames");
  Host("new");
  for (const std::string& picked :
       {m_out + "/undistorted/undist00001.png", m_root + "/frames/undist00001.png"}) {
    const Ran ran = Run({picked, m_out});
    EXPECT_EQ(ran.status, 2) << picked << "\n" << ran.said;
    EXPECT_NE(ran.said.find("main-job: FIRST-IMAGE " + picked + " is in " + m_out + "/undistorted"),
              std::string::npos)
        << ran.said;
    ExpectEarlierOutputs(picked);
    for (const auto& entry : fs::directory_iterator(m_out))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".main-job.run."))
          << picked << ": " << entry.path();
  }
}

// A video file picked as FIRST-IMAGE is refused before any work with status 2, saying that video
// files are not read and how to get frames from one; an image named like one is not.
TEST_F(MainJobTest, AVideoFileIsRefusedBeforeAnyWork) {
  Host("new");
  for (const char* name : {"take.avi", "TAKE.MOV", "clip.mkv", "clip.mp4", "clip.mpeg", "cam.ts"}) {
    const std::string clip = m_root + "/" + name;
    std::ofstream(clip) << "RIFF";
    const Ran ran = Run({clip, m_out});
    EXPECT_EQ(ran.status, 2) << name << "\n" << ran.said;
    EXPECT_NE(ran.said.find("main-job: FIRST-IMAGE " + clip +
                            " is a video file, and video files are not read: export its frames "
                            "as an image sequence"),
              std::string::npos)
        << ran.said;
    ExpectEarlierOutputs(name);
    for (const auto& entry : fs::directory_iterator(m_out))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".main-job.run.")) << name;
  }
  const Ran ran = Run({m_shot + "/frame0001.png", m_out});
  EXPECT_EQ(ran.status, 0) << ran.said;
}

// A shared shot folder as studios set one up: group-writable, setgid, no sticky bit. A second user
// of it, with a uid of their own, renames the job's run folder while the host program works and
// puts at its name a link to a folder of the job's user, or a folder of their own holding a link
// to a file of the job's user at an output's name. Nothing of the job's user's changes, the
// earlier outputs stay, the job does not say "done", and the second user's entries stay as they
// left them.
TEST_F(MainJobTest, ASecondUserOfASharedFolderCannotRedirectTheRun) {
  if (::geteuid() != 0)
    GTEST_SKIP() << "a second uid needs root to take (the tests run as uid " << ::geteuid() << ")";
  constexpr uid_t kOther = 65534;
  // The other user reaches the folder through its group.
  ASSERT_EQ(::chmod(m_root.c_str(), 0755), 0);
  ASSERT_EQ(::chown(m_out.c_str(), 0, kOther), 0);
  ASSERT_EQ(::chmod(m_out.c_str(), 02775), 0);
  const std::string ready = m_root + "/ready", go = m_root + "/go";
  ASSERT_EQ(::mkfifo(ready.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(go.c_str(), 0600), 0);
  std::ofstream(m_root + "/victim.txt") << "the job user's";
  const std::string victim_tree = tree_of(m_outside);
  // The host program waits, before its writes, for the other user's act.
  Host("new", "echo ready >" + ready + " && read x <" + go);
  for (const bool link : {true, false}) {
    fs::remove_all(m_out + "/moved");
    for (const auto& entry : fs::directory_iterator(m_out))
      if (entry.path().filename().string().starts_with(".main-job.run.")) fs::remove_all(entry);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      char c = 0;
      int fd = ::open(ready.c_str(), O_RDONLY);
      while (fd >= 0 && ::read(fd, &c, 1) > 0) {
      }
      ::close(fd);
      // Opened while this is still the test's uid; the host program reads it next.
      const int released = ::open(go.c_str(), O_WRONLY);
      int status = 0;
      if (::setgroups(0, nullptr) != 0 || ::setresgid(kOther, kOther, kOther) != 0 ||
          ::setresuid(kOther, kOther, kOther) != 0) {
        status = 3;
      } else {
        std::string run;
        if (DIR* dir = ::opendir(m_out.c_str())) {
          while (const dirent* entry = ::readdir(dir))
            if (std::strncmp(entry->d_name, ".main-job.run.", 14) == 0)
              run = m_out + "/" + entry->d_name;
          ::closedir(dir);
        }
        if (run.empty() || ::rename(run.c_str(), (m_out + "/moved").c_str()) != 0) {
          status = 4;
        } else if (link) {
          status = ::symlink(m_outside.c_str(), run.c_str()) == 0 ? 0 : 5;
        } else {
          status =
              ::mkdir(run.c_str(), 0777) == 0 && ::symlink((m_root + "/victim.txt").c_str(),
                                                           (run + "/document.txt").c_str()) == 0
                  ? 0
                  : 6;
        }
      }
      (void)!::write(released, "x\n", 2);
      ::close(released);
      ::_exit(status);
    }
    const Ran ran = RunOnShot();
    // A job that failed before its host program ran never wrote "ready": the other user, still
    // waiting on the FIFOs, is let through (a reader of "go" held first, then "ready" closed).
    const int go_reader = ::open(go.c_str(), O_RDONLY | O_NONBLOCK);
    const int ready_writer = ::open(ready.c_str(), O_WRONLY | O_NONBLOCK);
    if (ready_writer >= 0) ::close(ready_writer);
    int status = 0;
    const pid_t waited = ::waitpid(other, &status, 0);
    if (go_reader >= 0) ::close(go_reader);
    ASSERT_EQ(waited, other);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3)
      GTEST_SKIP() << "this system does not let the test take uid " << kOther;
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the other user could not act: " << ran.said;
    const std::string what = link ? "a link" : "a folder of theirs";
    EXPECT_EQ(ran.status, 1) << what << "\n" << ran.said;
    EXPECT_EQ(ran.said.find("main-job: done"), std::string::npos) << what << "\n" << ran.said;
    ExpectEarlierOutputs(what);
    EXPECT_EQ(tree_of(m_outside), victim_tree) << what;
    EXPECT_EQ(text_of(m_root + "/victim.txt"), "the job user's") << what;
    EXPECT_EQ(text_of(m_out + "/moved/project.tpj"), "new project\n") << what;
    EXPECT_EQ(text_of(m_out + "/moved/document.txt"), "new document\n") << what;
  }
}

// The run folder swapped while the sample is rendered, before the job opens its logs and writes
// its script: the sample, the logs, the script and the host program's outputs all go into the run
// folder the job made; nothing lands in the link's folder or the other user's, and the earlier
// outputs (in the default output folder, a run without FIRST-IMAGE) stay.
TEST_F(MainJobTest, TheRunFolderSwappedDuringTheSampleLeadsNowhere) {
  const std::string out = m_project + "/build/main-job";
  Renderer(out, "");
  Host("old");
  ASSERT_EQ(Run({}).status, 0);
  const std::string earlier = tree_of(out);
  const std::string swap_for_link =
      "mv \"$RUN\" " + m_root + "/moved && ln -s " + m_outside + " \"$RUN\"";
  const std::string swap_for_folder =
      "mv \"$RUN\" " + m_root + "/moved && mkdir \"$RUN\" && " + "echo mine >\"$RUN/mine.txt\"";
  Host("new");
  for (const bool link : {true, false}) {
    fs::remove_all(m_root + "/moved");
    Renderer(out, link ? swap_for_link : swap_for_folder);
    const Ran ran = Run({});
    const std::string what = link ? "a link" : "a folder of the user's";
    EXPECT_EQ(ran.status, 1) << what << "\n" << ran.said;
    EXPECT_EQ(ran.said.find("main-job: done"), std::string::npos) << what << "\n" << ran.said;
    EXPECT_EQ(tree_of(m_outside), m_outside_tree) << what;
    std::string run;
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.path().filename().string().starts_with(".main-job.run.")) run = entry.path();
    ASSERT_FALSE(run.empty()) << what;
    if (!link) {
      EXPECT_EQ(tree_of(run), run + "/mine.txt: mine\n\n") << what;
    }
    fs::remove_all(run);
    EXPECT_EQ(tree_of(out), earlier) << what;
    EXPECT_EQ(text_of(m_root + "/moved/sample/frame0001.png"), "s1\n") << what;
    EXPECT_EQ(text_of(m_root + "/moved/project.tpj"), "new project\n") << what;
    EXPECT_NE(text_of(m_root + "/moved/job.txt").find("press 10023"), std::string::npos) << what;
    EXPECT_NE(text_of(m_root + "/moved/transcript.txt").find("10133 = 0.1 pel"), std::string::npos)
        << what;
  }
}

}  // namespace
