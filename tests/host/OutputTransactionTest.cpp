#include "job/OutputTransaction.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "job/PosixFileSystem.h"

namespace {

namespace fs = std::filesystem;
using job::OutputTransaction;
using Result = OutputTransaction::Result;

// The file system with faults: once armed, the operations that change something (and each sync)
// are counted from 0; chosen ones fail, and from `kill_at` on none happens any more, as when the
// job was killed there.
class FaultyFiles : public job::PosixFileSystem {
 public:
  bool armed = false;
  std::set<int> fail;
  int kill_at = -1;
  int count = 0;

  int MakeFolder(const std::string& p) override {
    return Step() ? Fault() : PosixFileSystem::MakeFolder(p);
  }
  int MakeUniqueFolder(const std::string& p, std::string* made) override {
    return Step() ? Fault() : PosixFileSystem::MakeUniqueFolder(p, made);
  }
  int Write(const std::string& p, const std::string& t) override {
    return Step() ? Fault() : PosixFileSystem::Write(p, t);
  }
  // Counted, not done: what reaches the disk when is no test's to see, and syncs are slow.
  int Sync(const std::string&) override { return Step() ? Fault() : 0; }
  int Rename(const std::string& f, const std::string& t) override {
    return Step() ? Fault() : PosixFileSystem::Rename(f, t);
  }
  int Remove(const std::string& p) override {
    return Step() ? Fault() : PosixFileSystem::Remove(p);
  }
  int RemoveTree(const std::string& p) override {
    return Step() ? Fault() : PosixFileSystem::RemoveTree(p);
  }

 private:
  bool Step() {
    if (!armed) return false;
    const int n = count++;
    return (kill_at >= 0 && n >= kill_at) || fail.count(n) > 0;
  }
  static int Fault() { return EIO; }
};

using Outputs = std::map<std::string, std::string>;  // name in the folder: content

// An output folder holding a run's outputs and the user's files, and a second run ready to replace
// them: one frame fewer, and another project.
class OutputTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/camsolv_jobXXXXXX";
    m_folder = mkdtemp(name);
    fs::create_directories(m_folder + "/undistorted");
    Put("notes.txt", "the user's");
    Put("undistorted/notes.txt", "the user's");
    m_old = {{"project.tpj", "old project"},
             {"document.txt", "old document"},
             {"console.log", "old log"},
             {"undistorted/undist00001.png", "old 1"},
             {"undistorted/undist00002.png", "old 2"},
             {"undistorted/undist00003.png", "old 3"}};
    m_new = {{"project.tpj", "new project"},           {"document.txt", "new document"},
             {"transcript.txt", "new transcript"},     {"console.log", "new log"},
             {"undistorted/undist00001.png", "new 1"}, {"undistorted/undist00002.png", "new 2"}};
    job::PosixFileSystem files;
    OutputTransaction first(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(first.Open(false, &notes, &error)) << error;
    std::string run;
    ASSERT_TRUE(first.MakeRunFolder(&run, &error)) << error;
    for (const auto& [file, text] : m_old) Put(run.substr(m_folder.size() + 1) + "/" + file, text);
    ASSERT_EQ(first.Commit(run, &error), Result::kReplaced) << error;
    ASSERT_EQ(Held(), m_old);
    fs::copy(m_folder, m_folder + ".saved", fs::copy_options::recursive);
  }
  void TearDown() override {
    fs::remove_all(m_folder);
    fs::remove_all(m_folder + ".saved");
  }

  // The folder as the first run left it, and the second run's replacement on `files`, armed for
  // the replacement alone.
  Result CommitSecondRun(FaultyFiles& files, std::string* run, std::string* error) {
    fs::remove_all(m_folder);
    fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    EXPECT_TRUE(transaction.Open(false, &notes, error)) << *error;
    *run = NewRun(transaction);
    files.armed = true;
    return transaction.Commit(*run, error);
  }

  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(m_folder + "/" + name) << text;
  }
  // The job's outputs the folder holds now.
  Outputs Held() const { return Read(m_folder); }
  Outputs Read(const std::string& folder) const {
    Outputs held;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().string().substr(folder.size() + 1);
      if (!OutputTransaction::IsOutputName(name)) continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      held[name] = text.str();
    }
    return held;
  }
  std::string Manifest() const {
    std::ifstream in(m_folder + "/" + OutputTransaction::kManifest);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The job's hidden entries but its lock and manifest: journals, run folders, folders set aside.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(m_folder)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".main-job", 0) == 0 && name != OutputTransaction::kManifest)
        left.push_back(name);
    }
    return left;
  }
  // A run folder holding the second run's outputs.
  std::string NewRun(OutputTransaction& transaction) const {
    std::string run, error;
    EXPECT_TRUE(transaction.MakeRunFolder(&run, &error)) << error;
    for (const auto& [file, text] : m_new) Put(run.substr(m_folder.size() + 1) + "/" + file, text);
    return run;
  }
  // What the next job finds, opening the folder on a sound file system.
  void OpenAgain(const std::string& when) {
    job::PosixFileSystem files;
    OutputTransaction next(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    EXPECT_TRUE(next.Open(false, &notes, &error)) << when << ": " << error;
  }
  // The folder holds the earlier outputs or the new ones, never a mix; the user's files stay; the
  // manifest names what is there.
  void ExpectWhole(const std::string& when) const {
    const Outputs held = Held();
    EXPECT_TRUE(held == m_old || held == m_new) << when;
    std::ifstream notes(m_folder + "/undistorted/notes.txt"), top(m_folder + "/notes.txt");
    std::string a, b;
    std::getline(notes, a);
    std::getline(top, b);
    EXPECT_EQ(a + b, "the user'sthe user's") << when;
    const std::string manifest = Manifest();
    for (const auto& [file, text] : held)
      EXPECT_NE(manifest.find("\n" + file + "\n"), std::string::npos) << when << ": " << file;
  }

  std::string m_folder;
  Outputs m_old, m_new;
};

TEST_F(OutputTransactionTest, AFailedStepLeavesTheEarlierOutputsOrFinishesTheNewOnes) {
  // Once with each step failing, once with each pair of steps failing (the second one while the
  // first failure is being undone): the folder then holds the old or the new outputs, and the next
  // job leaves it so.
  FaultyFiles counted;
  std::string run, error;
  ASSERT_EQ(CommitSecondRun(counted, &run, &error), Result::kReplaced) << error;
  const int steps = counted.count;
  int faults = 0;
  for (int first = 0; first < steps; ++first) {
    for (int second = first; second < steps + 8; ++second) {
      FaultyFiles files;
      files.fail = {first, second};
      const Result result = CommitSecondRun(files, &run, &error);
      // A second fault past the replacement's last step is the first one alone.
      if (second > first && files.count <= second) break;
      ++faults;
      const std::string when =
          "failing steps " + std::to_string(first) + ", " + std::to_string(second);
      if (result == Result::kKept) {
        EXPECT_EQ(Held(), m_old) << when;
        EXPECT_EQ(Read(run), m_new) << when << ": this run's outputs stay whole in its folder";
        EXPECT_FALSE(error.empty()) << when;
      }
      if (result == Result::kReplaced) {
        EXPECT_EQ(Held(), m_new) << when;
      }
      const Outputs before = Held();
      OpenAgain(when);
      if (result == Result::kHalfDone) {
        EXPECT_EQ(Held(), m_new) << when << ": the next job finishes it";
      } else {
        EXPECT_EQ(Held(), before) << when;
      }
      ExpectWhole(when);
      for (const std::string& left : Leftovers())
        EXPECT_TRUE(left == ".main-job.lock" || left.rfind(OutputTransaction::kRunPrefix, 0) == 0)
            << when << ": " << left;
    }
  }
  RecordProperty("steps", steps);
  RecordProperty("faults", faults);
}

TEST_F(OutputTransactionTest, AJobKilledAtAnyStepLeavesAFolderTheNextJobMakesWhole) {
  // Killed at each step of the replacement; then the next job is killed at each step of finishing
  // it; then one more job opens the folder.
  FaultyFiles counted;
  std::string run, error;
  ASSERT_EQ(CommitSecondRun(counted, &run, &error), Result::kReplaced) << error;
  int kills = 0;
  for (int kill = 0; kill <= counted.count; ++kill) {
    for (int next_kill = 0;; ++next_kill) {
      FaultyFiles files;
      files.kill_at = kill;
      CommitSecondRun(files, &run, &error);
      FaultyFiles next_files;
      next_files.armed = true;
      next_files.kill_at = next_kill;
      {
        OutputTransaction next(next_files, m_folder);
        std::vector<std::string> notes;
        next.Open(false, &notes, &error);
      }
      ++kills;
      const std::string when = "killed at step " + std::to_string(kill) + ", the next job at " +
                               std::to_string(next_kill);
      OpenAgain(when);
      ExpectWhole(when);
      EXPECT_FALSE(fs::exists(m_folder + "/" + OutputTransaction::kJournal)) << when;
      // The next job got through before its kill: later kills change nothing.
      if (next_files.count < next_kill) break;
    }
  }
  RecordProperty("kills", kills);
}

TEST_F(OutputTransactionTest, OnlyFilesARunWroteAreReplaced) {
  job::PosixFileSystem files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
  EXPECT_TRUE(transaction.HasEarlierOutputs());
  // Outputs of earlier runs are not in the way; a file of the user's under an output's name is.
  EXPECT_EQ(transaction.InTheWay(OutputTransaction::FixedOutputs()), "");
  Put("time.txt", "the user's");
  EXPECT_EQ(transaction.InTheWay(OutputTransaction::FixedOutputs()), "time.txt");
  EXPECT_EQ(
      transaction.InTheWay({OutputTransaction::FrameName(3), OutputTransaction::FrameName(7)}), "");
  Put("undistorted/undist00007.png", "the user's");
  EXPECT_EQ(transaction.InTheWay({OutputTransaction::FrameName(7)}), "undistorted/undist00007.png");
  // A run's output that no one foresaw in the way: the replacement is refused, nothing moves.
  const std::string run = NewRun(transaction);
  Put(run.substr(m_folder.size() + 1) + "/undistorted/undist00007.png", "new 7");
  EXPECT_EQ(transaction.Commit(run, &error), Result::kKept);
  EXPECT_NE(error.find("undist00007.png is in the way"), std::string::npos) << error;
  EXPECT_EQ(Held().at("undistorted/undist00007.png"), "the user's");
  EXPECT_EQ(Held().at("project.tpj"), "old project");
}

TEST_F(OutputTransactionTest, AFolderOfAnEarlierVersionCountsAsTheJobs) {
  // An earlier version left its lock and outputs and no manifest; a folder without its lock is
  // the user's.
  fs::remove(m_folder + "/" + OutputTransaction::kManifest);
  for (const bool legacy : {true, false}) {
    job::PosixFileSystem files;
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(transaction.Open(legacy, &notes, &error)) << error;
    EXPECT_EQ(transaction.HasEarlierOutputs(), legacy);
    EXPECT_EQ(transaction.InTheWay({"project.tpj", OutputTransaction::FrameName(2)}),
              legacy ? "" : "project.tpj");
    fs::remove(m_folder + "/" + OutputTransaction::kManifest);
  }
}

TEST_F(OutputTransactionTest, WhatKilledJobsLeftIsClearedOrNamed) {
  // A run folder holding only what the job writes before the host program runs goes; one holding
  // more stays and is named with the command that removes it; a journal draft and a folder of
  // outputs set aside go; a manifest names nothing outside the job's outputs.
  fs::create_directories(m_folder + "/.main-job.run.idle/undistorted");
  Put(".main-job.run.idle/job.txt", "script");
  fs::create_directories(m_folder + "/.main-job.run.dead");
  Put(".main-job.run.dead/transcript.txt", "a killed run's");
  fs::create_directories(m_folder + "/.main-job.old.done");
  Put(".main-job.replacing.new", "run .main-job.run.idle\n");
  Put(OutputTransaction::kManifest, "project.tpj\n../elsewhere\nnotes.txt\n");
  job::PosixFileSystem files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
  EXPECT_FALSE(fs::exists(m_folder + "/.main-job.run.idle"));
  EXPECT_FALSE(fs::exists(m_folder + "/.main-job.old.done"));
  EXPECT_FALSE(fs::exists(m_folder + "/.main-job.replacing.new"));
  EXPECT_TRUE(fs::exists(m_folder + "/.main-job.run.dead/transcript.txt"));
  std::string said;
  for (const std::string& note : notes) said += note + "\n";
  EXPECT_NE(said.find("rm -rf -- " + m_folder + "/.main-job.run.dead\n"), std::string::npos)
      << said;
  EXPECT_NE(said.find("the draft of a replacement that never began"), std::string::npos) << said;
  EXPECT_EQ(transaction.InTheWay({"notes.txt"}), "notes.txt");
  EXPECT_EQ(transaction.InTheWay({"document.txt"}), "document.txt");
}

}  // namespace
