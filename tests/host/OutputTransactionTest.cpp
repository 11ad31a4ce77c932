#include "job/OutputTransaction.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "job/MainJob.h"
#include "job/PosixFileSystem.h"

namespace {

namespace fs = std::filesystem;
using job::OutputTransaction;
using Result = OutputTransaction::Result;

// The file system with faults: once armed, the operations that change something (and each sync)
// are counted from 0 and logged in order, with whole paths; chosen ones fail, and from `kill_at` on
// none happens any more, as when the job was killed there. `refuse_exchange` makes it a file system
// that cannot exchange two names; `before` runs just before each counted step (another user's act).
class FaultyFiles : public job::PosixFileSystem {
 public:
  bool armed = false;
  std::set<int> fail;
  int kill_at = -1;
  int count = 0;
  int refuse_exchange = 0;  // the errno an exchange fails with, 0 for none
  std::function<void(int step)> before;
  std::vector<std::string> log;  // "sync PATH", "rename FROM TO", ...

  int MakeFolder(const Folder& at, const std::string& n) override {
    return Step("mkdir " + at.Name(n)) ? Fault() : PosixFileSystem::MakeFolder(at, n);
  }
  int MakeUniqueFolder(const Folder& at, const std::string& p, std::string* made) override {
    return Step("mkdir " + at.Name(p) + "XXXXXX") ? Fault()
                                                  : PosixFileSystem::MakeUniqueFolder(at, p, made);
  }
  int Write(const Folder& at, const std::string& n, const std::string& t) override {
    return Step("write " + at.Name(n)) ? Fault() : PosixFileSystem::Write(at, n, t);
  }
  int MakePrivateFile(const Folder& at, const std::string& n, Owner* made) override {
    return Step("write " + at.Name(n)) ? Fault() : PosixFileSystem::MakePrivateFile(at, n, made);
  }
  // Logged, not done: syncs are slow, and the log shows what reached the disk before what.
  int Sync(const Folder& at, const std::string& n) override {
    return Step("sync " + (n == "." ? at.path : at.Name(n))) ? Fault() : 0;
  }
  int Rename(const Folder& fa, const std::string& f, const Folder& ta,
             const std::string& t) override {
    return Step("rename " + fa.Name(f) + " " + ta.Name(t)) ? Fault()
                                                           : PosixFileSystem::Rename(fa, f, ta, t);
  }
  int Move(const Folder& fa, const std::string& f, const Folder& ta,
           const std::string& t) override {
    return Step("rename " + fa.Name(f) + " " + ta.Name(t)) ? Fault()
                                                           : PosixFileSystem::Move(fa, f, ta, t);
  }
  int Exchange(const Folder& aa, const std::string& a, const Folder& ba,
               const std::string& b) override {
    if (Step("exchange " + aa.Name(a) + " " + ba.Name(b))) return Fault();
    return refuse_exchange != 0 ? refuse_exchange : PosixFileSystem::Exchange(aa, a, ba, b);
  }
  int Remove(const Folder& at, const std::string& n) override {
    return Step("remove " + at.Name(n)) ? Fault() : PosixFileSystem::Remove(at, n);
  }
  int RemoveTree(const Folder& at, const std::string& n, const Folder* held) override {
    return Step("remove " + at.Name(n)) ? Fault() : PosixFileSystem::RemoveTree(at, n, held);
  }

 private:
  bool Step(const std::string& what) {
    if (!armed) return false;
    log.push_back(what);
    const int n = count++;
    if (before) before(n);
    return (kill_at >= 0 && n >= kill_at) || fail.count(n) > 0;
  }
  static int Fault() { return EIO; }
};

// A drive that fixes owners and modes, as exFAT and FAT do, or SMB mounted with dir_mode: every
// entry is mode 0777 and of one uid, whatever the job asks. `folders_uid` other than `uid`: the
// folders are another user's (one put in place of the job's) while its files are its own. With
// `private_files`, files are 0600 and folders 0755, as on an exFAT drive mounted with
// fmask=0177,dmask=0022.
class FixedModes : public FaultyFiles {
 public:
  unsigned uid = 1000, folders_uid = 1000;
  bool private_files = false;
  bool Private(const Folder&) const override { return false; }
  bool OwnerOf(const Folder& folder, Owner* owner) const override {
    *owner = {folders_uid, private_files ? 0755u : 0777u, false};
    return folder.IsOpen();
  }
  int MakePrivateFile(const Folder& at, const std::string& n, Owner* made) override {
    const int e = FaultyFiles::MakePrivateFile(at, n, made);
    if (e == 0) *made = private_files ? Owner{uid, 0600, true} : Owner{uid, 0777, false};
    return e;
  }
};

// Once armed, no folder is private and no folder's owner can be read.
class UnreadableOwners : public FaultyFiles {
 public:
  bool Private(const Folder& folder) const override {
    return !armed && FaultyFiles::Private(folder);
  }
  bool OwnerOf(const Folder& folder, Owner* owner) const override {
    if (!armed) return FaultyFiles::OwnerOf(folder, owner);
    errno = EIO;
    return false;
  }
};

// Run folders cannot be opened once made (a file system that refuses the job's own mode).
class UnopenableRuns : public FaultyFiles {
 public:
  int OpenFolder(const Folder* at, const std::string& n, Folder* folder) override {
    if (n.starts_with(OutputTransaction::kRunPrefix)) return EACCES;
    return FaultyFiles::OpenFolder(at, n, folder);
  }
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
    const Result result = transaction.Commit(*run, error);
    m_last_changed = transaction.Changed();
    m_last_displaced = transaction.Displaced();
    m_last_notes = transaction.Notes();
    return result;
  }

  void Put(const std::string& name, const std::string& text) const {
    std::ofstream(m_folder + "/" + name) << text;
  }
  // A folder as a job makes it in the folder: private, its mark inside.
  void MakeJobsFolder(const std::string& name) const {
    fs::create_directories(m_folder + "/" + name);
    Put(name + "/" + OutputTransaction::kMark, "");
    fs::permissions(m_folder + "/" + name, fs::perms::owner_all);
  }
  // The job's outputs the folder holds now.
  Outputs Held() const { return Read(m_folder); }
  Outputs Read(const std::string& folder) const {
    Outputs held;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      const std::string name = entry.path().string().substr(folder.size() + 1);
      if (!OutputTransaction::IsOutputName(name)) continue;
      if (!entry.is_regular_file() || entry.is_symlink()) {
        held[name] = "(not a file)";
        continue;
      }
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
  std::vector<std::string> m_last_changed;    // what the last CommitSecondRun found changed
  std::vector<std::string> m_last_displaced;  // where it left earlier outputs it could not put back
  std::vector<std::string> m_last_notes;      // what it left for the user to look at
  // Every file under the folder holding `text`, by its path.
  std::vector<std::string> Holding(const std::string& text) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(m_folder))
      if (entry.is_regular_file() && !entry.is_symlink() && text_in(entry.path()) == text)
        found.push_back(entry.path().string());
    return found;
  }
  static std::string text_in(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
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
            << when << ": " << left << "\n"
            << ::testing::PrintToString(files.log);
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
  FaultyFiles counted;
  counted.armed = true;
  OutputTransaction looked(counted, m_folder);
  ASSERT_TRUE(looked.Open(false, &notes, &error)) << error;
  const int opened = counted.count;
  EXPECT_EQ(looked.Commit(run, &error), Result::kKept);
  EXPECT_EQ(counted.count, opened) << "nothing is written, moved or removed";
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
  MakeJobsFolder(".main-job.run.idle");
  fs::create_directories(m_folder + "/.main-job.run.idle/undistorted");
  Put(".main-job.run.idle/job.txt", "script");
  MakeJobsFolder(".main-job.run.dead");
  Put(".main-job.run.dead/transcript.txt", "a killed run's");
  MakeJobsFolder(".main-job.old.done");
  Put(".main-job.replacing.new", "run .main-job.run.idle\n");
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
}

TEST_F(OutputTransactionTest, TheJournalIsPlacedOnlyOnceTheRunsFilesAreOnTheDisk) {
  FaultyFiles files;
  std::string run, error;
  ASSERT_EQ(CommitSecondRun(files, &run, &error), Result::kReplaced) << error;
  const auto at = [&files](const std::string& what) {
    const auto it = std::find(files.log.begin(), files.log.end(), what);
    return it == files.log.end() ? -1 : static_cast<int>(it - files.log.begin());
  };
  const auto placed = std::find_if(files.log.begin(), files.log.end(), [this](auto& op) {
    return op.starts_with("rename ") && op.ends_with(" " + m_folder + "/.main-job.replacing");
  });
  ASSERT_NE(placed, files.log.end());
  const int journal = static_cast<int>(placed - files.log.begin());
  std::vector<std::string> synced = {run, run + "/undistorted", run + "/.main-job.manifest"};
  for (const auto& [name, text] : m_new) synced.push_back(run + "/" + name);
  for (const std::string& path : synced) {
    const int sync = at("sync " + path);
    EXPECT_TRUE(sync >= 0 && sync < journal)
        << path << " synced at " << sync << ", journal at " << journal;
  }
  // The journal's draft is in the run folder, and the journal on the disk before the first move.
  EXPECT_TRUE(placed->starts_with("rename " + run + "/")) << *placed;
  const int folder_synced = at("sync " + m_folder);
  int first_move = -1;
  for (std::size_t i = 0; i < files.log.size(); ++i)
    if (first_move < 0 && files.log[i].starts_with("rename " + m_folder + "/project.tpj"))
      first_move = static_cast<int>(i);
  EXPECT_TRUE(journal < folder_synced && folder_synced < first_move)
      << journal << " " << folder_synced << " " << first_move;
}

// Every name the job reads, writes or removes in the folder, with an entry of each kind at it: the
// job's own, the user's file, the user's folder holding a file, a link to a file outside, a FIFO, a
// link to /dev/zero. Nothing outside the folder changes, nothing of the user's changes but a file
// at a name the manifest lists (which the job cannot tell from its own), no operation blocks, and
// the job goes on (0) or stops before any work (2) naming the entry.
TEST_F(OutputTransactionTest, EveryNameTheJobTouchesHoldsOnlyItsOwnOrStopsIt) {
  enum Kind { kAbsent, kOwn, kUserFile, kUserFolder, kLinkOut, kFifo, kLinkZero };
  const char* kind_names[] = {"absent",       "own",  "user file",        "user folder",
                              "link outside", "FIFO", "link to /dev/zero"};
  const std::string outside = m_folder + ".outside";
  fs::create_directories(outside);
  std::ofstream(outside + "/victim.txt") << "outside";
  struct Name {
    std::string name;
    // What the job does with an entry of the user's there: 'r' refuses (2), 'k' keeps it and goes
    // on (0), 'f' refuses all but a file, which the manifest lists as the job's and is replaced.
    char user;
    std::string own;  // the job's own entry there, as a text to put, "" for none
  };
  const std::vector<Name> names = {
      {".main-job.manifest", 'r', ""},  // SetUp's
      {".main-job.replacing", 'r', ""},
      {".main-job.replacing.new", 'k', "run .main-job.run.idle\n"},
      {".main-job.manifest.new", 'k', ""},
      {".main-job.rewrite", 'k', ""},
      {".main-job.old.left", 'k', "dir:project.tpj"},
      {".main-job.run.left", 'k', "dir:job.txt"},
      {"project.tpj", 'f', ""},
      {"document.txt", 'f', ""},
      {"console.log", 'f', ""},
      {"transcript.txt", 'r', ""},
      {"job.txt", 'r', ""},
      {"time.txt", 'r', ""},
      {"undistorted/undist00001.png", 'f', ""},
      {"undistorted/undist00003.png", 'f', ""},
      {"undistorted", 'r', ""},
      {"sample", 'r', ""},
  };
  std::vector<std::string> writes = OutputTransaction::FixedOutputs();
  for (const auto& [name, text] : m_new)
    if (name.starts_with("undistorted/")) writes.push_back(name);
  writes.push_back(OutputTransaction::kSample);
  int cases = 0;
  for (const Name& entry : names) {
    for (int kind = kAbsent; kind <= kLinkZero; ++kind) {
      fs::remove_all(m_folder);
      fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
      const std::string path = m_folder + "/" + entry.name;
      if (kind != kOwn || !entry.own.empty()) fs::remove_all(path);
      if (entry.name == "undistorted" && kind != kUserFolder && kind != kOwn)
        fs::remove_all(m_folder + "/undistorted");
      switch (kind) {
        case kOwn:
          if (entry.own.starts_with("dir:")) {
            MakeJobsFolder(entry.name);
            std::ofstream(path + "/" + entry.own.substr(4)) << "a job's";
          } else if (!entry.own.empty()) {
            std::ofstream(path) << entry.own;
          }
          break;
        case kUserFile:
          std::ofstream(path) << "the user's";
          break;
        case kUserFolder:
          fs::create_directories(path);
          std::ofstream(path + "/mine.txt") << "the user's";
          break;
        case kLinkOut:
          fs::create_symlink(outside + "/victim.txt", path);
          break;
        case kFifo:
          ASSERT_EQ(mkfifo(path.c_str(), 0666), 0) << path;
          break;
        case kLinkZero:
          fs::create_symlink("/dev/zero", path);
          break;
        default:
          break;
      }
      ++cases;
      const std::string when = entry.name + ", " + kind_names[kind];
      // The job as it goes: open, look for what is in the way, record the sample, run, replace.
      job::PosixFileSystem files;
      OutputTransaction transaction(files, m_folder);
      std::vector<std::string> notes;
      std::string error, run;
      int status = 0;
      if (!transaction.Open(false, &notes, &error)) {
        status = transaction.Refused() ? 2 : 1;
      } else if (const std::string blocking = transaction.InTheWay(writes); !blocking.empty()) {
        status = 2;
        error = m_folder + "/" + blocking + " is in the way";
      } else if (!transaction.Record({OutputTransaction::kSample}, &error)) {
        status = 1;
      } else {
        run = NewRun(transaction);
        if (transaction.Commit(run, &error) != Result::kReplaced) status = 2;
      }
      const bool users = kind >= kUserFile;
      int expected = 0;
      if (users && (entry.user == 'r' || (entry.user == 'f' && kind != kUserFile))) expected = 2;
      // The frames' folder of the user's holding a file is where the frames go.
      if (entry.name == "undistorted" && kind == kUserFolder) expected = 0;
      // Without a manifest, and no lock of an earlier version, the outputs are the user's.
      const bool unlisted = entry.name == ".main-job.manifest" && kind == kAbsent;
      if (unlisted) expected = 2;
      EXPECT_EQ(status, expected) << when << ": " << error;
      if (status == 2 && !unlisted) {
        EXPECT_NE(error.find(path), std::string::npos) << when << ": " << error;
      }
      EXPECT_LT(error.size(), 1000u) << when;
      // Nothing outside changed.
      std::ifstream victim(outside + "/victim.txt");
      std::string text;
      std::getline(victim, text);
      EXPECT_EQ(text, "outside") << when;
      EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1)
          << when;
      // Nothing of the user's changed, but a file at a name the manifest lists.
      const auto status_of = fs::symlink_status(path);
      switch (kind) {
        case kUserFile:
          if ((entry.user != 'f' && status == 0 && entry.name != "sample") || status == 2) {
            EXPECT_TRUE(fs::is_regular_file(status_of)) << when;
          }
          break;
        case kUserFolder:
          EXPECT_TRUE(fs::exists(path + "/mine.txt")) << when;
          break;
        case kLinkOut:
        case kLinkZero:
          EXPECT_TRUE(fs::is_symlink(status_of)) << when;
          break;
        case kFifo:
          EXPECT_TRUE(fs::is_fifo(status_of)) << when;
          break;
        case kOwn:
          // What a killed job left goes; the job's outputs are the new run's or gone as stale.
          if (entry.name.starts_with(".main-job.") && !entry.own.empty()) {
            EXPECT_FALSE(fs::exists(status_of)) << when;
          }
          break;
        default:
          break;
      }
      if (status == 0) {
        EXPECT_EQ(Held(), m_new) << when;
      } else {
        Outputs held = Held(), old = m_old;
        // What the planted entry took the place of.
        std::erase_if(held, [&](auto& e) { return e.first.starts_with(entry.name); });
        std::erase_if(old, [&](auto& e) { return e.first.starts_with(entry.name); });
        EXPECT_EQ(held, old) << when;
      }
    }
  }
  fs::remove_all(outside);
  RecordProperty("cases", cases);
}

// A manifest or journal no job wrote (or that cannot be read) stops the job before any work,
// naming the file and what to do, in a line that is short and printable.
TEST_F(OutputTransactionTest, AManifestOrJournalNoJobWroteIsNamed) {
  const std::string header =
      "# What main jobs wrote in this folder: a later run replaces these, no other.\n";
  std::string utf16;
  for (char c : header) utf16 += std::string(1, c) + '\0';
  std::string crlf = header;
  crlf.insert(crlf.size() - 1, "\r");
  const std::string long_line = header + std::string(70000, 'x') + "\n";
  struct Case {
    const char* name;
    std::string text;
    // A journal a job wrote whose folder is not the job's any more: the user finishes it.
    bool by_a_job = false;
  };
  const std::vector<Case> manifests = {
      {"empty", ""},
      {"no header", "project.tpj\n"},
      {"CRLF", crlf + "project.tpj\r\n"},
      {"UTF-16", utf16},
      {"a name outside", header + "project.tpj\n../elsewhere\n"},
      {"a name of the user's", header + "notes.txt\n"},
      {"a 70 KB line", long_line},
  };
  // The folders the journals name; a refused folder is left as it is, these too.
  fs::create_directories(m_folder + "/.main-job.run.r/undistorted");
  fs::create_directories(m_folder + "/.main-job.old.o");
  fs::create_directories(m_folder + "/.main-job.run.l");
  fs::create_directories(m_folder + "/.main-job.old.l");
  // A folder outside, which a journal may name as its run folder ("run ../NAME").
  const std::string outside = m_folder + ".outside";
  const std::string up = "../" + fs::path(outside).filename().string();
  fs::create_directories(outside + "/undistorted");
  std::ofstream(outside + "/undist00001.png") << "outside";
  std::ofstream(outside + "/project.tpj") << "outside";
  std::ofstream(outside + "/undistorted/undist00001.png") << "outside";
  fs::create_symlink(m_folder + ".outside", m_folder + "/.main-job.run.l/undistorted");
  fs::create_symlink(m_folder + ".outside", m_folder + "/.main-job.old.l/undistorted");
  const std::vector<Case> journals = {
      {"run ../x", "run ../x\nold .main-job.old.o\nnew project.tpj\n"},
      {"run ../ a folder outside",
       "run " + up + "\nold .main-job.old.o\nnew project.tpj undistorted/undist00001.png\n"},
      {"new undistorted", "run .main-job.run.r\nold .main-job.old.o\nnew undistorted\n"},
      {"stale notes.txt", "run .main-job.run.r\nold .main-job.old.o\nstale notes.txt\n"},
      {"a link in the run folder",
       "run .main-job.run.l\nold .main-job.old.o\nnew undistorted/undist00001.png\n", true},
      {"a link in the folder set aside",
       "run .main-job.run.r\nold .main-job.old.l\nstale undistorted/undist00001.png\n", true},
      {"a 70 KB line",
       "run .main-job.run.r\nold .main-job.old.o\nnew " + std::string(70000, '\x1b') + "\n"},
      {"empty", ""},
  };
  const auto check = [this](const std::string& file, const Case& c) {
    const std::string saved_manifest = Manifest();
    job::PosixFileSystem files;
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    EXPECT_FALSE(transaction.Open(false, &notes, &error)) << c.name;
    EXPECT_EQ(transaction.Refused(), !c.by_a_job) << c.name << ": " << error;
    EXPECT_NE(error.find(m_folder + "/" + file), std::string::npos) << c.name << ": " << error;
    EXPECT_TRUE(c.by_a_job ? error.find("then remove " + m_folder + "/" + file) != std::string::npos
                           : error.find("move it away") != std::string::npos ||
                                 error.find("remove it once") != std::string::npos)
        << c.name << ": " << error;
    EXPECT_LT(error.size(), 800u) << c.name;
    EXPECT_TRUE(
        std::all_of(error.begin(), error.end(), [](char ch) { return ch >= 0x20 && ch < 0x7f; }))
        << c.name << ": " << error;
    EXPECT_EQ(Held(), m_old) << c.name;
    EXPECT_EQ(Manifest(), saved_manifest) << c.name;
    EXPECT_TRUE(fs::exists(m_folder + "/undistorted/notes.txt")) << c.name;
    for (const char* left : {".main-job.run.r/undistorted", ".main-job.old.o", ".main-job.old.l"})
      EXPECT_TRUE(fs::exists(m_folder + "/" + left)) << c.name << ": " << left;
  };
  for (const Case& c : manifests) {
    std::ofstream(m_folder + "/.main-job.manifest", std::ios::binary | std::ios::trunc) << c.text;
    check(".main-job.manifest", c);
  }
  fs::remove_all(m_folder + "/.main-job.manifest");
  fs::copy(m_folder + ".saved/.main-job.manifest", m_folder + "/.main-job.manifest");
  for (const Case& c : journals) {
    std::ofstream(m_folder + "/.main-job.replacing", std::ios::binary | std::ios::trunc) << c.text;
    check(".main-job.replacing", c);
    EXPECT_EQ(Read(outside),
              (Outputs{{"project.tpj", "outside"}, {"undistorted/undist00001.png", "outside"}}))
        << c.name;
    std::ifstream linked(outside + "/undist00001.png");
    std::string text;
    std::getline(linked, text);
    EXPECT_EQ(text, "outside") << c.name;
  }
  fs::remove_all(outside);
  RecordProperty("cases", static_cast<int>(manifests.size() + journals.size()));
}

// The run's logs name its files in its run folder. Its replacement (the logs' rewriting first) is
// killed at each step and the next job finishes or undoes it, or one step of it fails (the logs'
// rewriting too, as on a full disk) and the job undoes it at once: the transcript and console log
// in the folder then name only what is there, never the run folder the replacement removed, and a
// run kept in its folder keeps its logs as it wrote them.
TEST_F(OutputTransactionTest, TheLogsInTheFolderNameOnlyWhatIsThere) {
  // Every path under the folder the text names (up to a blank or a line's end) that is not there.
  const auto missing = [this](const std::string& text) {
    std::string gone;
    for (std::size_t at = 0; (at = text.find(m_folder + "/", at)) != std::string::npos;) {
      const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
      const std::string path = text.substr(at, end - at);
      if (!fs::exists(path)) gone += " " + path;
      at = end;
    }
    return gone;
  };
  const auto text_of = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  // The second run's replacement on `files`, armed for it alone; its logs' text in *written.
  const auto replace = [&](FaultyFiles& files, std::string* run, Outputs* written) {
    fs::remove_all(m_folder);
    fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    EXPECT_TRUE(transaction.Open(false, &notes, &error)) << error;
    *run = NewRun(transaction);
    *written = {{"transcript.txt",
                 "> save " + *run + "/project.tpj\n> export " + *run + "/document.txt\nsaved.\n"},
                {"console.log", "wrote " + *run + "/undistorted/undist00002.png\n"}};
    for (const auto& [log, text] : *written)
      Put(run->substr(m_folder.size() + 1) + "/" + log, text);
    files.armed = true;
    return job::ReplaceOutputs(files, transaction, *run, m_folder, &error);
  };
  FaultyFiles counted;
  std::string run;
  Outputs written;
  ASSERT_EQ(replace(counted, &run, &written), Result::kReplaced);
  // The steps of the logs' rewriting come first.
  int rewriting = 0;
  for (int i = 0; i < counted.count; ++i)
    if (counted.log[i].find(".rewritten") != std::string::npos) rewriting = i + 1;
  ASSERT_GT(rewriting, 0);
  int kept = 0;  // failures the job undid, keeping this run in its folder
  for (const bool kill : {true, false}) {
    for (int step = 0; step <= counted.count; ++step) {
      FaultyFiles files;
      if (kill) files.kill_at = step;
      if (!kill) files.fail = {step};
      const Result result = replace(files, &run, &written);
      const std::string when = (kill ? "killed at step " : "failing step ") + std::to_string(step);
      if (kill || result == Result::kHalfDone) OpenAgain(when);
      if (!kill && result == Result::kKept) ++kept;
      for (const char* log : {"transcript.txt", "console.log"}) {
        if (!kill && result == Result::kKept) {
          EXPECT_EQ(text_of(run + "/" + log), written.at(log)) << when << ", " << log;
        }
        const std::string text = text_of(m_folder + "/" + log);
        EXPECT_EQ(missing(text), "") << when << ", " << log << ":\n" << text;
        EXPECT_EQ(text.find(OutputTransaction::kRunPrefix), std::string::npos)
            << when << ", " << log << ":\n"
            << text;
      }
      // The new outputs' transcript names them where they are.
      if (text_of(m_folder + "/project.tpj") == "new project") {
        EXPECT_NE(text_of(m_folder + "/transcript.txt").find("> save " + m_folder + "/project.tpj"),
                  std::string::npos)
            << when;
      }
    }
  }
  EXPECT_GT(kept, 0);
  RecordProperty("steps", counted.count);
}

}  // namespace

namespace {

// Another user of the folder, between two of the job's operations: the entry at a name goes
// elsewhere in the folder, and a link leading outside, a folder or a file of the user's takes its
// place.
enum class Planted { kLink, kFolder, kFile };

struct RaceWorld {
  std::string folder, outside;

  // Everything outside the folder the links lead to, with its content.
  std::map<std::string, std::string> Outside() const {
    std::map<std::string, std::string> seen;
    for (const auto& entry : fs::recursive_directory_iterator(outside)) {
      std::ifstream in(entry.path());
      std::stringstream text;
      if (entry.is_regular_file()) text << in.rdbuf();
      seen[entry.path().string()] = text.str();
    }
    return seen;
  }
  void MakeOutside() const {
    fs::create_directories(outside + "/inner");
    std::ofstream(outside + "/victim.txt") << "outside";
    std::ofstream(outside + "/undist00001.png") << "outside";
    std::ofstream(outside + "/project.tpj") << "outside";
  }
  void Plant(const std::string& name, Planted kind) const {
    const std::string path = folder + "/" + name;
    std::error_code ignored;
    if (fs::exists(fs::symlink_status(path))) {
      std::string away = name;
      std::replace(away.begin(), away.end(), '/', '-');
      fs::rename(path, folder + "/moved-by-user." + away, ignored);
    }
    switch (kind) {
      case Planted::kLink:
        fs::create_symlink(
            name == "undistorted" || name == "sample" ? outside : outside + "/victim.txt", path,
            ignored);
        break;
      case Planted::kFolder:
        fs::create_directories(path, ignored);
        std::ofstream(path + "/mine.txt") << "the user's";
        break;
      case Planted::kFile:
        std::ofstream(path) << "the user's";
        break;
    }
  }
  // The planted entry is where it was put, whole.
  bool StillThere(const std::string& name, Planted kind) const {
    const std::string path = folder + "/" + name;
    const auto status = fs::symlink_status(path);
    std::ifstream in(kind == Planted::kFolder ? path + "/mine.txt" : path);
    std::string text;
    std::getline(in, text);
    switch (kind) {
      case Planted::kLink:
        return fs::is_symlink(status);
      case Planted::kFolder:
        return fs::is_directory(status) && text == "the user's";
      case Planted::kFile:
        return fs::is_regular_file(status) && text == "the user's";
    }
    return false;
  }
};

const char* planted_text(Planted kind) {
  return kind == Planted::kLink     ? "a symbolic link"
         : kind == Planted::kFolder ? "a folder"
                                    : "file";
}

}  // namespace

// The race harness: before each step of the replacement, and of the next job's recovery of one cut
// off at each step, one name of the folder is swapped for a link leading outside, a folder or a
// file of the user's. Nothing outside the folder changes, nothing of the user's goes (but a plain
// file at a name the manifest lists, which no job can tell from its own), and what the job says is
// true: "unchanged" only when the earlier outputs are, else what is where.
TEST_F(OutputTransactionTest, ANameSwappedBetweenTwoStepsNeitherLeadsOutsideNorLies) {
  RaceWorld world{m_folder, m_folder + ".outside"};
  world.MakeOutside();
  const auto outside = world.Outside();
  const std::vector<std::string> names = {"undistorted",
                                          "project.tpj",
                                          "document.txt",
                                          "transcript.txt",
                                          OutputTransaction::FrameName(1),
                                          OutputTransaction::FrameName(3),
                                          ".main-job.manifest",
                                          ".main-job.replacing"};
  const auto without = [](Outputs outputs, const std::string& name) {
    std::erase_if(outputs, [&](auto& e) { return e.first.starts_with(name); });
    return outputs;
  };
  FaultyFiles counted;
  std::string run, error;
  ASSERT_EQ(CommitSecondRun(counted, &run, &error), Result::kReplaced) << error;
  const int steps = counted.count;
  // The last step that moves a frame of this run in: a swap of undistorted before it must stop
  // the replacement, as the frames would go into a folder no longer at its name.
  int last_frame_move = -1;
  for (int i = 0; i < steps; ++i)
    if (counted.log[i].starts_with("rename " + run + "/undistorted/")) last_frame_move = i;
  ASSERT_GE(last_frame_move, 0);
  int cases = 0, kept = 0, changed_said = 0;
  // kill < 0: the swap comes during the replacement; else the replacement is killed at `kill` and
  // the swap comes during the next job's recovery.
  for (int kill = -1; kill < steps; ++kill) {
    for (int at = 0;; ++at) {
      bool reached = false;
      for (const std::string& name : names) {
        for (const Planted kind : {Planted::kLink, Planted::kFolder, Planted::kFile}) {
          // A recorded name's plain file is the known limit: recovery cases take the others, on
          // the names the recovery moves.
          if (kill >= 0 && (kind == Planted::kFile || name == "document.txt" ||
                            name == "transcript.txt" || name == OutputTransaction::kManifest))
            continue;
          const std::string when = "kill " + std::to_string(kill) + ", swap before step " +
                                   std::to_string(at) + ": " + name + " -> " + planted_text(kind);
          bool swapped = false;
          const auto swap = [&](int step) {
            if (step == at && !swapped) {
              world.Plant(name, kind);
              swapped = true;
            }
          };
          Result result = Result::kKept;
          std::vector<std::string> said;
          if (kill < 0) {
            FaultyFiles files;
            files.before = swap;
            result = CommitSecondRun(files, &run, &error);
          } else {
            FaultyFiles files;
            files.kill_at = kill;
            CommitSecondRun(files, &run, &error);
            if (!fs::exists(m_folder + "/" + OutputTransaction::kJournal)) continue;
            FaultyFiles next;
            next.armed = true;
            next.before = swap;
            OutputTransaction transaction(next, m_folder);
            std::vector<std::string> notes;
            transaction.Open(false, &notes, &error);
            said = transaction.Changed();
          }
          if (!swapped) continue;
          reached = true;
          ++cases;
          EXPECT_EQ(world.Outside(), outside) << when;
          // Names the job may replace a file at: outputs it recorded and its own manifest.
          const bool listed = name != "transcript.txt" && name != OutputTransaction::kJournal;
          if (kind != Planted::kFile || !listed) {
            EXPECT_TRUE(world.StillThere(name, kind)) << when;
          }
          if (kill < 0 && result == Result::kKept) {
            ++kept;
            EXPECT_FALSE(error.empty()) << when;
            // "Unchanged" is said only when it is true; else the change is named.
            if (m_last_changed.empty()) {
              EXPECT_EQ(without(Held(), name), without(m_old, name)) << when;
            } else {
              ++changed_said;
              std::string all;
              for (const std::string& note : m_last_changed) all += note + "\n";
              EXPECT_NE(all.find(m_folder + "/" + name), std::string::npos) << when << ": " << all;
            }
          }
          if (kill < 0 && name == "undistorted" && at <= last_frame_move) {
            EXPECT_NE(result, Result::kReplaced) << when;
          }
          if (kill < 0 && result == Result::kReplaced) {
            EXPECT_EQ(without(Held(), name), without(m_new, name)) << when;
          }
          // The next job, on a sound file system, keeps to the same.
          {
            job::PosixFileSystem files;
            OutputTransaction next(files, m_folder);
            std::vector<std::string> notes;
            std::string ignored;
            next.Open(false, &notes, &ignored);
          }
          EXPECT_EQ(world.Outside(), outside) << when << ", then the next job";
          if (kind != Planted::kFile || !listed) {
            EXPECT_TRUE(world.StillThere(name, kind)) << when << ", then the next job";
          }
          (void)said;
        }
      }
      if (!reached && at > 0) break;
    }
  }
  fs::remove_all(world.outside);
  RecordProperty("cases", cases);
  std::printf("race cases: %d (%d kept, %d naming a change)\n", cases, kept, changed_said);
}

namespace {

// The names a run without FIRST-IMAGE writes or replaces.
std::vector<std::string> names_with_sample() {
  std::vector<std::string> names = OutputTransaction::FixedOutputs();
  names.push_back(OutputTransaction::kSample);
  return names;
}

std::string text_in(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// sample/ is under the rule of undistorted/: only the files a run rendered there (the manifest
// lists them) are the job's; anything else there, at any time, stops the run naming it or stays.
TEST_F(OutputTransactionTest, OnlyTheSampleFilesARunRenderedAreTheJobs) {
  fs::create_directories(m_folder + "/sample");
  Put("sample/frame0001.png", "earlier sample");
  Put("sample/cameras.txt", "earlier cameras");
  job::PosixFileSystem files;
  std::vector<std::string> notes;
  std::string error;
  {
    OutputTransaction transaction(files, m_folder);
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
    ASSERT_TRUE(
        transaction.Record({"sample", "sample/frame0001.png", "sample/cameras.txt"}, &error))
        << error;
  }
  struct Case {
    const char* what;
    std::function<void()> plant;
    std::string named;  // what the run names, "" when it goes on
  };
  const std::vector<Case> cases = {
      {"the job's files only", [] {}, ""},
      {"a file of the user's", [this] { Put("sample/mine.txt", "the user's"); }, "sample/mine.txt"},
      {"a folder of the user's",
       [this] {
         fs::create_directories(m_folder + "/sample/sub");
         Put("sample/sub/keep.txt", "the user's");
       },
       "sample/sub"},
      {"a link at a rendered file's name",
       [this] {
         fs::remove(m_folder + "/sample/cameras.txt");
         fs::create_symlink("/dev/zero", m_folder + "/sample/cameras.txt");
       },
       "sample/cameras.txt"},
  };
  for (const Case& c : cases) {
    fs::remove_all(m_folder + "/sample");
    fs::create_directories(m_folder + "/sample");
    Put("sample/frame0001.png", "earlier sample");
    Put("sample/cameras.txt", "earlier cameras");
    c.plant();
    OutputTransaction transaction(files, m_folder);
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
    EXPECT_EQ(transaction.InTheWay(names_with_sample()), c.named) << c.what;
    EXPECT_EQ(transaction.UsersInSample(), c.named) << c.what;
  }
  // An earlier version recorded only "sample", and wrote only files there: those are the job's.
  fs::remove_all(m_folder + "/sample");
  fs::create_directories(m_folder + "/sample");
  Put("sample/frame0040.png", "earlier sample");
  Put("sample/cameras.txt", "earlier cameras");
  std::ofstream(m_folder + "/" + OutputTransaction::kManifest, std::ios::trunc)
      << text_in(m_folder + ".saved/" + OutputTransaction::kManifest) << "sample\n";
  {
    OutputTransaction transaction(files, m_folder);
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
    EXPECT_EQ(transaction.InTheWay(names_with_sample()), "");
    fs::create_directories(m_folder + "/sample/sub");
    EXPECT_EQ(transaction.InTheWay(names_with_sample()), "sample/sub");
  }
}

// A file of the user's that comes into sample/ after the job looked goes with the earlier sample
// into the run folder; the replacement then removes only what the job wrote, and names the rest.
TEST_F(OutputTransactionTest, AFileThatCameIntoTheSampleAfterTheLookStays) {
  fs::create_directories(m_folder + "/sample");
  Put("sample/frame0001.png", "earlier sample");
  job::PosixFileSystem files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error, failed;
  ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
  ASSERT_TRUE(transaction.Record({"sample", "sample/frame0001.png"}, &error)) << error;
  ASSERT_EQ(transaction.InTheWay(names_with_sample()), "");
  const std::string run = NewRun(transaction);
  fs::create_directories(run + "/sample");
  std::ofstream(run + "/sample/frame0001.png") << "new sample";
  Put("sample/mine.txt", "the user's");
  ASSERT_EQ(transaction.SwapSample(run, &failed), 0) << failed;
  ASSERT_EQ(transaction.Commit(run, &error), Result::kReplaced) << error;
  EXPECT_EQ(text_in(m_folder + "/sample/frame0001.png"), "new sample");
  EXPECT_EQ(text_in(run + "/sample/mine.txt"), "the user's");
  ASSERT_EQ(transaction.Notes().size(), 1u);
  EXPECT_NE(transaction.Notes()[0].find("rm -rf -- " + run), std::string::npos)
      << transaction.Notes()[0];
}

// A run with FIRST-IMAGE never touches sample/: what is there now is no reason to refuse it.
TEST_F(OutputTransactionTest, ARunWithAPickedImageLeavesTheSampleAlone) {
  std::ofstream(m_folder + "/" + OutputTransaction::kManifest, std::ios::app) << "sample\n";
  Put("sample", "the user's file");
  job::PosixFileSystem files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
  EXPECT_EQ(transaction.InTheWay(OutputTransaction::FixedOutputs()), "");
  EXPECT_EQ(transaction.InTheWay(names_with_sample()), "sample");
  const std::string run = NewRun(transaction);
  EXPECT_EQ(transaction.Commit(run, &error), Result::kReplaced) << error;
  EXPECT_EQ(text_in(m_folder + "/sample"), "the user's file");
}

// Where the file system cannot exchange two names (NFS, SMB, exFAT, FUSE), the samples swap by
// renames a later job finishes: cut off at any step, the next job leaves one whole sample in the
// folder and the other in the run folder; done, the swap and the swap back are as an exchange's.
// The manifest is rewritten there too.
TEST_F(OutputTransactionTest, TheSamplesSwapOnAFileSystemThatCannotExchange) {
  const auto ready = [this](FaultyFiles& files, std::string* run) {
    fs::remove_all(m_folder);
    fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
    fs::create_directories(m_folder + "/sample");
    Put("sample/frame0001.png", "earlier");
    auto transaction = std::make_unique<OutputTransaction>(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    EXPECT_TRUE(transaction->Open(false, &notes, &error)) << error;
    files.armed = true;
    EXPECT_TRUE(transaction->Record({"sample", "sample/frame0001.png"}, &error)) << error;
    *run = NewRun(*transaction);
    fs::create_directories(*run + "/sample");
    std::ofstream(*run + "/sample/frame0001.png") << "new";
    return transaction;
  };
  int cases = 0;
  for (const int refusal : {EINVAL, ENOSYS, EOPNOTSUPP}) {
    const std::string with = std::strerror(refusal);
    FaultyFiles counted;
    counted.refuse_exchange = refusal;
    std::string run, failed;
    auto transaction = ready(counted, &run);
    EXPECT_NE(Manifest().find("sample/frame0001.png\n"), std::string::npos) << with;
    const int start = counted.count;
    ASSERT_EQ(transaction->SwapSample(run, &failed), 0) << with << ": " << failed;
    const int steps = counted.count - start;
    EXPECT_EQ(text_in(m_folder + "/sample/frame0001.png"), "new") << with;
    EXPECT_EQ(text_in(run + "/sample/frame0001.png"), "earlier") << with;
    ASSERT_EQ(transaction->SwapSample(run, &failed), 0) << with << ": " << failed;
    EXPECT_EQ(text_in(m_folder + "/sample/frame0001.png"), "earlier") << with;
    EXPECT_EQ(text_in(run + "/sample/frame0001.png"), "new") << with;
    for (int kill = start; kill < start + steps; ++kill) {
      FaultyFiles files;
      files.refuse_exchange = refusal;
      auto cut = ready(files, &run);
      files.kill_at = kill;
      cut->SwapSample(run, &failed);
      cut.reset();
      OpenAgain(with + ", killed at step " + std::to_string(kill));
      const std::string here = text_in(m_folder + "/sample/frame0001.png");
      const std::string there = text_in(run + "/sample/frame0001.png");
      EXPECT_TRUE((here == "earlier" && there == "new") || (here == "new" && there == "earlier"))
          << with << ", killed at step " << kill << ": " << here << " / " << there;
      EXPECT_FALSE(fs::exists(run + "/" + OutputTransaction::kSampleSwap)) << kill;
      ++cases;
    }
  }
  RecordProperty("cases", cases);
}

// Every read of a file in the folder has a bound: the manifest, the journal, the run's logs.
TEST_F(OutputTransactionTest, EveryReadHasABound) {
  class CountedReads : public FaultyFiles {
   public:
    std::size_t largest = 0;
    int reads = 0;
    int Read(const Folder& at, const std::string& n, std::string* text,
             std::size_t limit) const override {
      auto* self = const_cast<CountedReads*>(this);
      self->largest = std::max(largest, limit);
      ++self->reads;
      return PosixFileSystem::Read(at, n, text, limit);
    }
  };
  CountedReads files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
  const std::string run = NewRun(transaction);
  ASSERT_EQ(job::ReplaceOutputs(files, transaction, run, m_folder, &error), Result::kReplaced)
      << error;
  EXPECT_GE(files.reads, 3);
  EXPECT_LE(files.largest, std::size_t{1} << 30);
}

// As a second user did: undistorted/ goes elsewhere in the folder and a link to an outside folder
// takes its name once the run's last frame is written, before the replacement. Nothing lands
// outside, nothing outside comes in, and the job does not call the earlier outputs unchanged.
TEST_F(OutputTransactionTest, FramesFolderSwappedForALinkBeforeTheReplacement) {
  RaceWorld world{m_folder, m_folder + ".outside"};
  world.MakeOutside();
  const auto outside = world.Outside();
  job::PosixFileSystem files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
  ASSERT_EQ(transaction.InTheWay(OutputTransaction::FixedOutputs()), "");
  const std::string run = NewRun(transaction);
  world.Plant("undistorted", Planted::kLink);
  EXPECT_EQ(job::ReplaceOutputs(files, transaction, run, m_folder, &error), Result::kKept);
  EXPECT_EQ(world.Outside(), outside);
  EXPECT_EQ(Read(run), m_new) << "this run's outputs stay whole in its folder";
  EXPECT_EQ(text_in(m_folder + "/moved-by-user.undistorted/undist00001.png"), "old 1");
  ASSERT_EQ(transaction.Changed().size(), 1u) << error;
  EXPECT_NE(transaction.Changed()[0].find(m_folder + "/undistorted is now a symbolic link"),
            std::string::npos)
      << transaction.Changed()[0];
  fs::remove_all(world.outside);
}

// An output an earlier run wrote, which this run does not write again, is looked at before any
// work: of another kind now, it stops the run naming it (moving it aside would take what is not a
// job's).
TEST_F(OutputTransactionTest, ARecordedOutputOfAnotherKindNowStopsTheRunBeforeAnyWork) {
  const std::string stale = OutputTransaction::FrameName(3);
  const std::vector<std::pair<const char*, std::function<void(const std::string&)>>> kinds = {
      {"a link", [](const std::string& p) { fs::create_symlink("/dev/zero", p); }},
      {"a folder", [](const std::string& p) { fs::create_directories(p + "/mine"); }},
      {"a FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
  };
  for (const auto& [what, plant] : kinds) {
    fs::remove_all(m_folder);
    fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
    fs::remove(m_folder + "/" + stale);
    plant(m_folder + "/" + stale);
    job::PosixFileSystem files;
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
    EXPECT_EQ(transaction.InTheWay(OutputTransaction::FixedOutputs()), stale) << what;
  }
}

// Finishing a cut-off replacement moves only files in: a folder in the run folder at an output's
// name stops it before the earlier output moves.
TEST_F(OutputTransactionTest, ARecoveryMovesOnlyFilesIn) {
  fs::create_directories(m_folder + "/.main-job.run.k/project.tpj/inner");
  fs::create_directories(m_folder + "/.main-job.run.k/undistorted");
  fs::create_directories(m_folder + "/.main-job.old.k");
  for (const char* made : {"/.main-job.run.k", "/.main-job.old.k"})
    fs::permissions(m_folder + made, fs::perms::owner_all);
  Put(".main-job.replacing", "run .main-job.run.k\nold .main-job.old.k\nnew project.tpj\n");
  job::PosixFileSystem files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  EXPECT_FALSE(transaction.Open(false, &notes, &error));
  EXPECT_NE(error.find(".main-job.run.k/project.tpj"), std::string::npos) << error;
  EXPECT_EQ(Held().at("project.tpj"), "old project");
  EXPECT_TRUE(fs::is_directory(m_folder + "/.main-job.run.k/project.tpj/inner"));
}

// A folder a killed job left is removed only when it holds the job's files: a link or a folder at
// an output's name, at a frame's in its undistorted/ or at a sample file's in its sample/ is not
// one, and the folder stays, named.
TEST_F(OutputTransactionTest, ALeftFolderHoldingALinkAtAnOutputsNameStays) {
  const std::vector<std::string> entries = {"project.tpj", "undistorted/undist00001.png",
                                            "sample/frame0001.png"};
  int cases = 0;
  for (const std::string& entry : entries) {
    for (const bool link : {true, false}) {
      fs::remove_all(m_folder);
      fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
      const std::string left = m_folder + "/.main-job.old.left";
      MakeJobsFolder(".main-job.old.left");
      fs::create_directories(fs::path(left + "/" + entry).parent_path());
      if (link)
        fs::create_symlink(m_folder + "/notes.txt", left + "/" + entry);
      else
        fs::create_directories(left + "/" + entry + "/inner");
      job::PosixFileSystem files;
      OutputTransaction transaction(files, m_folder);
      std::vector<std::string> notes;
      std::string error;
      ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
      const std::string when = entry + (link ? ", a link" : ", a folder");
      EXPECT_TRUE(fs::exists(fs::symlink_status(left + "/" + entry))) << when;
      std::string said;
      for (const std::string& note : notes) said += note + "\n";
      EXPECT_NE(said.find("rm -rf -- " + left), std::string::npos) << when << ": " << said;
      ++cases;
    }
  }
  RecordProperty("cases", cases);
}

namespace {

std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  return all;
}

}  // namespace

// An entry of another user's comes at an output's name between the earlier output's move aside
// and this run's move in: the move in is refused, and the earlier output cannot go back. The
// folder holding it stays with the journal (half done), the job says where it is, the other
// user's file stays, and the next job loses neither.
TEST_F(OutputTransactionTest, AnEarlierOutputThatCannotGoBackIsKeptWhereItSays) {
  FaultyFiles counted;
  std::string run, error;
  ASSERT_EQ(CommitSecondRun(counted, &run, &error), Result::kReplaced) << error;
  int cases = 0;
  for (const std::string name : {"project.tpj", "undistorted/undist00001.png"}) {
    const std::string target = " " + m_folder + "/" + name;
    int move_in = -1;
    for (int i = 0; i < static_cast<int>(counted.log.size()); ++i)
      if (counted.log[i].starts_with("rename " + m_folder + "/.main-job.run.") &&
          counted.log[i].ends_with("/" + name + target))
        move_in = i;
    ASSERT_GE(move_in, 0) << name;
    FaultyFiles files;
    files.before = [&](int step) {
      if (step == move_in) Put(name, "the user's");
    };
    const Result result = CommitSecondRun(files, &run, &error);
    const std::string earlier = m_old.at(name);
    EXPECT_EQ(result, Result::kHalfDone) << name;
    ASSERT_EQ(Holding(earlier).size(), 1u) << name << ": the earlier output is lost";
    const std::string kept = Holding(earlier)[0];
    EXPECT_NE(
        joined(m_last_displaced).find("the earlier " + m_folder + "/" + name + " is in " + kept),
        std::string::npos)
        << joined(m_last_displaced);
    EXPECT_EQ(text_in(m_folder + "/" + name), "the user's") << name;
    {
      // It stops on the user's file in the way of the replacement it would finish.
      job::PosixFileSystem sound;
      OutputTransaction next(sound, m_folder);
      std::vector<std::string> notes;
      EXPECT_FALSE(next.Open(false, &notes, &error)) << name;
      EXPECT_NE(error.find(m_folder + "/" + name), std::string::npos) << error;
    }
    EXPECT_EQ(Holding(earlier).size(), 1u) << name << ", then the next job";
    EXPECT_EQ(Holding("the user's").size(), 3u) << name << ", then the next job";
    ++cases;
  }
  RecordProperty("cases", cases);
}

// The replacement takes this run's outputs only from the run folder the job made: another folder
// put at its name (empty, or holding a file of the user's) replaces nothing, and the run's own
// folder, wherever it went, keeps its files.
TEST_F(OutputTransactionTest, TheReplacementTakesOnlyTheRunFolderTheJobMade) {
  for (const bool empty : {true, false}) {
    fs::remove_all(m_folder);
    fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
    job::PosixFileSystem files;
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
    const std::string run = NewRun(transaction);
    fs::rename(run, m_folder + "/moved");
    fs::create_directories(run);
    if (!empty) Put(run.substr(m_folder.size() + 1) + "/project.tpj", "the user's");
    EXPECT_EQ(transaction.Commit(run, &error), Result::kKept) << empty;
    EXPECT_EQ(Held(), m_old) << empty;
    EXPECT_EQ(Read(m_folder + "/moved"), m_new) << empty;
    EXPECT_EQ(transaction.RunFolderPath(), "") << empty;
    if (!empty) {
      EXPECT_EQ(text_in(run + "/project.tpj"), "the user's");
    }
  }
}

// The job locks the folder it opened; a folder put at its name before the transaction opens it
// is another job's or a user's: nothing happens in it (no interrupted replacement finished, no
// list written), and the one the job holds stays as it was.
TEST_F(OutputTransactionTest, OpeningActsOnlyInTheFolderTheJobHolds) {
  job::PosixFileSystem files;
  job::FolderHandle held;
  ASSERT_EQ(held.Open(files, nullptr, m_folder), 0);
  fs::rename(m_folder, m_folder + ".held");
  fs::create_directories(m_folder);
  Put("notes.txt", "another's");
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  EXPECT_FALSE(transaction.Open(false, &notes, &error, &*held));
  EXPECT_NE(error.find("was replaced by another folder"), std::string::npos) << error;
  std::vector<std::string> there;
  for (const auto& entry : fs::directory_iterator(m_folder))
    there.push_back(entry.path().filename().string());
  EXPECT_EQ(there, std::vector<std::string>{"notes.txt"});
  fs::remove_all(m_folder);
  fs::rename(m_folder + ".held", m_folder);
  EXPECT_EQ(Held(), m_old);
  // The held folder at its name opens as before.
  EXPECT_TRUE(transaction.Open(false, &notes, &error, &*held)) << error;
}

// A folder named like what killed jobs leave is removed only when a job made it (this user's,
// private, its mark inside); any other, whatever it holds, stays whole and is named, never with a
// command that removes it. A run folder whose job is alive is neither removed nor named.
TEST_F(OutputTransactionTest, OnlyAFolderAJobMadeIsEverRemoved) {
  struct Case {
    const char* name;
    bool mark;
    fs::perms mode;
  };
  const std::vector<Case> cases = {
      {".main-job.old.usersa", false, fs::perms(0755)},
      {".main-job.run.usersb", false, fs::perms(0755)},
      {".main-job.old.nomark", false, fs::perms(0700)},
      {".main-job.run.opened", true, fs::perms(0775)},
  };
  for (const Case& c : cases) {
    fs::create_directories(m_folder + "/" + c.name);
    Put(std::string(c.name) + "/project.tpj", "the user's");
    Put(std::string(c.name) + "/job.txt", "the user's");
    if (c.mark) Put(std::string(c.name) + "/" + OutputTransaction::kMark, "");
    fs::permissions(m_folder + "/" + c.name, c.mode);
  }
  job::PosixFileSystem files;
  // A job that is alive, with a run folder holding what its host program wrote, and one holding
  // only its script.
  OutputTransaction alive(files, m_folder), idle(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  ASSERT_TRUE(alive.Open(false, &notes, &error)) << error;
  const std::string working = NewRun(alive);
  ASSERT_TRUE(idle.Open(false, &notes, &error)) << error;
  std::string starting;
  ASSERT_TRUE(idle.MakeRunFolder(&starting, &error)) << error;
  Put(starting.substr(m_folder.size() + 1) + "/job.txt", "script");
  notes.clear();
  OutputTransaction next(files, m_folder);
  ASSERT_TRUE(next.Open(false, &notes, &error)) << error;
  const std::string said = joined(notes);
  for (const Case& c : cases) {
    const std::string path = m_folder + "/" + c.name;
    EXPECT_EQ(text_in(path + "/project.tpj"), "the user's") << c.name;
    EXPECT_EQ(text_in(path + "/job.txt"), "the user's") << c.name;
    EXPECT_NE(said.find(path + " is named like a folder main jobs leave"), std::string::npos)
        << c.name << ": " << said;
    EXPECT_EQ(said.find("rm -rf -- " + path), std::string::npos) << c.name << ": " << said;
  }
  for (const std::string& run : {working, starting}) {
    EXPECT_EQ(said.find(run), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(run + "/job.txt") || fs::exists(run + "/project.tpj")) << run;
  }
}

// Back, the sample swap takes only the sample this run put in place: a folder of another user's
// put at sample/ since stays there whole, and never goes into the run folder.
TEST_F(OutputTransactionTest, TheSampleGoesBackOnlyAsTheOneThisRunPlaced) {
  fs::create_directories(m_folder + "/sample");
  Put("sample/frame0001.png", "earlier");
  job::PosixFileSystem files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error, failed;
  ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
  ASSERT_TRUE(transaction.Record({"sample", "sample/frame0001.png"}, &error)) << error;
  const std::string run = NewRun(transaction);
  fs::create_directories(run + "/sample");
  std::ofstream(run + "/sample/frame0001.png") << "new";
  ASSERT_EQ(transaction.SwapSample(run, &failed), 0) << failed;
  fs::rename(m_folder + "/sample", m_folder + "/moved-by-user");
  fs::create_directories(m_folder + "/sample");
  Put("sample/mine.txt", "the user's");
  EXPECT_NE(transaction.SwapSample(run, &failed), 0);
  EXPECT_EQ(text_in(m_folder + "/sample/mine.txt"), "the user's");
  EXPECT_FALSE(fs::exists(run + "/sample/mine.txt"));
  EXPECT_EQ(text_in(run + "/sample/frame0001.png"), "earlier");
  EXPECT_NE(joined(transaction.Changed()).find(m_folder + "/sample"), std::string::npos);
}

// Where the file system cannot exchange two names, the manifest is rewritten by a rename only over
// a file: a link or a folder of another user's at its name stays, and the write fails.
TEST_F(OutputTransactionTest, TheManifestIsRenamedOnlyOverAFile) {
  for (const bool link : {true, false}) {
    fs::remove_all(m_folder);
    fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
    FaultyFiles files;
    files.refuse_exchange = EINVAL;
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    std::string error;
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
    const std::string manifest = m_folder + "/" + OutputTransaction::kManifest;
    fs::remove(manifest);
    if (link)
      fs::create_symlink(m_folder + "/notes.txt", manifest);
    else
      fs::create_directories(manifest);
    EXPECT_FALSE(transaction.Record({"sample"}, &error)) << link;
    EXPECT_EQ(link ? fs::is_symlink(fs::symlink_status(manifest)) : fs::is_directory(manifest),
              true)
        << link;
    EXPECT_EQ(text_in(m_folder + "/notes.txt"), "the user's") << link;
  }
}

// A job killed while its sample is in place (between the swap and the replacement) leaves the
// earlier outputs with a sample not theirs: the next job puts the earlier sample back beside them,
// and the killed run's in its folder. Once a replacement went through, the new sample stays.
TEST_F(OutputTransactionTest, ASampleLeftInPlaceByAKilledJobGoesBack) {
  for (const bool earlier : {true, false}) {
    fs::remove_all(m_folder);
    fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
    if (earlier) {
      fs::create_directories(m_folder + "/sample");
      Put("sample/frame0001.png", "earlier");
    }
    std::string run, error, failed;
    {
      job::PosixFileSystem files;
      OutputTransaction killed(files, m_folder);
      std::vector<std::string> notes;
      ASSERT_TRUE(killed.Open(false, &notes, &error)) << error;
      ASSERT_TRUE(killed.Record({"sample", "sample/frame0001.png"}, &error)) << error;
      run = NewRun(killed);
      fs::create_directories(run + "/sample");
      std::ofstream(run + "/sample/frame0001.png") << "new";
      ASSERT_EQ(killed.SwapSample(run, &failed), 0) << failed;
    }
    OpenAgain("killed with its sample in place");
    if (earlier) {
      EXPECT_EQ(text_in(m_folder + "/sample/frame0001.png"), "earlier");
    } else {
      EXPECT_FALSE(fs::exists(m_folder + "/sample"));
    }
    EXPECT_EQ(text_in(run + "/sample/frame0001.png"), "new") << earlier;
    // A run's replacement going through: its sample stays, also for the next job.
    {
      job::PosixFileSystem files;
      OutputTransaction transaction(files, m_folder);
      std::vector<std::string> notes;
      ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
      const std::string again = NewRun(transaction);
      fs::create_directories(again + "/sample");
      std::ofstream(again + "/sample/frame0001.png") << "newer";
      ASSERT_EQ(transaction.SwapSample(again, &failed), 0) << failed;
      ASSERT_EQ(transaction.Commit(again, &error), Result::kReplaced) << error;
    }
    OpenAgain("after the replacement");
    EXPECT_EQ(text_in(m_folder + "/sample/frame0001.png"), "newer") << earlier;
  }
}

// Back, the sample swap looks at what is at sample/ before it moves anything, and at what came
// into the run folder after: another user's folder there before the swap back is never moved
// (should putting it back fail, it would be shut in the job's private folder), nor one put there
// just before the exchange.
TEST_F(OutputTransactionTest, TheSampleSwapBackMovesNoFolderOfAnotherUsers) {
  for (const bool during : {false, true}) {
    fs::remove_all(m_folder);
    fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
    fs::create_directories(m_folder + "/sample");
    Put("sample/frame0001.png", "earlier");
    FaultyFiles files;
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    std::string error, failed;
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << error;
    ASSERT_TRUE(transaction.Record({"sample", "sample/frame0001.png"}, &error)) << error;
    const std::string run = NewRun(transaction);
    fs::create_directories(run + "/sample");
    std::ofstream(run + "/sample/frame0001.png") << "new";
    ASSERT_EQ(transaction.SwapSample(run, &failed), 0) << failed;
    const auto plant = [&] {
      fs::rename(m_folder + "/sample", m_folder + "/moved-by-user");
      fs::create_directories(m_folder + "/sample");
      Put("sample/mine.txt", "the user's");
    };
    if (!during) plant();
    files.armed = true;
    int exchanges = 0;
    files.before = [&](int) {
      if (!files.log.back().starts_with("exchange")) return;
      if (++exchanges == 1 && during) plant();
      // Before: the exchange undoing a swap fails, and what went into the run folder would stay.
      if (exchanges == 2 && !during) files.fail.insert(files.count - 1);
    };
    EXPECT_NE(transaction.SwapSample(run, &failed), 0) << during;
    EXPECT_EQ(text_in(m_folder + "/sample/mine.txt"), "the user's") << during;
    EXPECT_FALSE(fs::exists(run + "/sample/mine.txt")) << during;
  }
}

// The race harness on the names it does not reach: before each step of the replacement, the
// output folder itself, the run folder, the folder of the earlier outputs set aside and the lock
// file are swapped (moved elsewhere) for a link leading outside, a folder or a file of the user's.
// Nothing outside changes, the user's entry stays whole and is never named as removable, the
// job's own folder keeps the earlier or the new outputs whole (never a mix), and the next job on
// the folder keeps to the same.
TEST_F(OutputTransactionTest, TheJobsOwnFoldersSwappedNeitherLeadOutsideNorLoseAnything) {
  RaceWorld world{m_folder, m_folder + ".outside"};
  world.MakeOutside();
  const auto outside = world.Outside();
  const std::string moved = m_folder + ".moved-by-user";
  FaultyFiles counted;
  std::string run, error;
  ASSERT_EQ(CommitSecondRun(counted, &run, &error), Result::kReplaced) << error;
  const int steps = counted.count;
  enum Target { kOutput, kRun, kAside, kLock };
  const char* target_names[] = {"the output folder", "the run folder", "the folder set aside",
                                "the lock file"};
  int cases = 0;
  for (const Target target : {kOutput, kRun, kAside, kLock}) {
    for (const Planted kind : {Planted::kLink, Planted::kFolder, Planted::kFile}) {
      for (int at = 0; at < steps; ++at) {
        fs::remove_all(moved);
        std::string planted;   // the path the user's entry took
        std::string original;  // where the job's own went
        FaultyFiles files;
        files.before = [&](int step) {
          if (step != at || !planted.empty()) return;
          std::string name;
          if (target == kOutput) {
            planted = m_folder;
            original = moved;
          } else {
            for (const auto& entry : fs::directory_iterator(m_folder)) {
              const std::string n = entry.path().filename().string();
              if ((target == kRun && n.starts_with(OutputTransaction::kRunPrefix)) ||
                  (target == kAside && n.starts_with(OutputTransaction::kAsidePrefix)) ||
                  (target == kLock && n == ".main-job.lock"))
                name = n;
            }
            if (name.empty()) return;
            planted = m_folder + "/" + name;
            original = moved;
          }
          fs::rename(planted, original);
          switch (kind) {
            case Planted::kLink:
              fs::create_symlink(world.outside, planted);
              break;
            case Planted::kFolder:
              fs::create_directories(planted);
              std::ofstream(planted + "/mine.txt") << "the user's";
              break;
            case Planted::kFile:
              std::ofstream(planted) << "the user's";
              break;
          }
        };
        // The folder as the first run left it, with the lock file of the job that runs.
        const Result result = [&] {
          fs::remove_all(m_folder);
          fs::copy(m_folder + ".saved", m_folder, fs::copy_options::recursive);
          std::ofstream(m_folder + "/.main-job.lock");
          OutputTransaction transaction(files, m_folder);
          std::vector<std::string> notes;
          EXPECT_TRUE(transaction.Open(false, &notes, &error)) << error;
          run = NewRun(transaction);
          files.armed = true;
          const Result r = transaction.Commit(run, &error);
          m_last_notes = transaction.Notes();
          m_last_changed = transaction.Changed();
          return r;
        }();
        if (planted.empty()) continue;
        ++cases;
        const std::string when = std::string(target_names[target]) + " -> " + planted_text(kind) +
                                 " before step " + std::to_string(at);
        const auto still_there = [&] {
          const auto status = fs::symlink_status(planted);
          if (kind == Planted::kLink) return fs::is_symlink(status);
          if (kind == Planted::kFolder)
            return fs::is_directory(status) && text_in(planted + "/mine.txt") == "the user's";
          return fs::is_regular_file(status) && text_in(planted) == "the user's";
        };
        EXPECT_EQ(world.Outside(), outside) << when;
        EXPECT_TRUE(still_there()) << when;
        EXPECT_EQ((joined(m_last_notes) + "\n").find("rm -rf -- " + planted + "\n"),
                  std::string::npos)
            << when << ": " << joined(m_last_notes);
        // The job's outputs are whole where the job's folder is now.
        const Outputs held = target == kOutput ? Read(moved) : Held();
        if (result == Result::kReplaced) {
          EXPECT_EQ(held, m_new) << when;
        } else if (result == Result::kKept && m_last_changed.empty()) {
          EXPECT_EQ(held, m_old) << when;
        }
        // The next job on the folder, as it is now.
        if (target != kOutput) {
          job::PosixFileSystem sound;
          OutputTransaction next(sound, m_folder);
          std::vector<std::string> notes;
          std::string ignored;
          next.Open(false, &notes, &ignored);
          EXPECT_EQ(world.Outside(), outside) << when << ", then the next job";
          EXPECT_TRUE(still_there()) << when << ", then the next job";
          EXPECT_EQ((joined(notes) + "\n").find("rm -rf -- " + planted + "\n"), std::string::npos)
              << when << ", then the next job: " << joined(notes);
        }
        if (target == kOutput) fs::remove_all(m_folder);
      }
    }
  }
  fs::remove_all(moved);
  fs::remove_all(world.outside);
  RecordProperty("cases", cases);
  std::printf("own folders swapped: %d cases\n", cases);
}

// A journal naming folders at its names that are not private folders of this user's (another
// user's, put there after a job was killed mid-replacement) moves nothing from them: the next job
// stops, naming the journal, and the earlier outputs and the other folder stay as they are.
TEST_F(OutputTransactionTest, ARecoveryTakesNothingFromAFolderAJobDidNotMake) {
  fs::create_directories(m_folder + "/.main-job.run.k/undistorted");
  Put(".main-job.run.k/project.tpj", "the user's");
  fs::create_directories(m_folder + "/.main-job.old.k");
  fs::permissions(m_folder + "/.main-job.run.k", fs::perms(0775));
  fs::permissions(m_folder + "/.main-job.old.k", fs::perms::owner_all);
  Put(".main-job.replacing",
      "run .main-job.run.k\nold .main-job.old.k\nnew project.tpj\nstale document.txt\n");
  job::PosixFileSystem files;
  OutputTransaction transaction(files, m_folder);
  std::vector<std::string> notes;
  std::string error;
  EXPECT_FALSE(transaction.Open(false, &notes, &error));
  EXPECT_FALSE(transaction.Refused()) << "a job wrote the journal";
  EXPECT_NE(
      error.find(m_folder + "/.main-job.run.k, the folder of the new outputs it names, is now a "
                            "folder no main job made"),
      std::string::npos)
      << error;
  EXPECT_NE(error.find("then remove " + m_folder + "/" + OutputTransaction::kJournal),
            std::string::npos)
      << error;
  EXPECT_EQ(Held(), m_old);
  EXPECT_EQ(text_in(m_folder + "/.main-job.run.k/project.tpj"), "the user's");
}

namespace {

// On a drive that fixes owners and modes the job works as on any other: a run replaces the
// outputs, so does the next, and a replacement killed at any step is finished or undone by the
// next job. What an earlier version left there (an empty run folder) goes; no folder the job made
// is taken for a user's.
// Also where the drive keeps files private but not folders: the mode it gives every folder is its
// own doing, not a folder put in place of the job's.
TEST_F(OutputTransactionTest, OnADriveThatFixesModesTheJobWorksAsOnAnyOther) {
  for (const bool private_files : {false, true}) {
    const std::string drive = private_files ? "private files, open folders: " : "";
    fs::create_directories(m_folder + "/.main-job.run.before");
    std::string run, error;
    FixedModes counted;
    counted.private_files = private_files;
    ASSERT_EQ(CommitSecondRun(counted, &run, &error), Result::kReplaced) << drive << error;
    EXPECT_EQ(Held(), m_new) << drive;
    EXPECT_EQ(Leftovers(), std::vector<std::string>{}) << drive;
    for (int kill = 0; kill <= counted.count; ++kill) {
      FixedModes files, next_files;
      files.private_files = next_files.private_files = private_files;
      files.kill_at = kill;
      CommitSecondRun(files, &run, &error);
      const std::string when = drive + "killed at step " + std::to_string(kill);
      OutputTransaction next(next_files, m_folder);
      std::vector<std::string> notes;
      ASSERT_TRUE(next.Open(false, &notes, &error)) << when << ": " << error;
      ExpectWhole(when);
      EXPECT_FALSE(fs::exists(m_folder + "/" + OutputTransaction::kJournal)) << when;
      const std::string said = joined(notes);
      EXPECT_EQ(said.find("no main job made it"), std::string::npos) << when << ": " << said;
      // Only a run folder holding this run's outputs stays, named with the command that removes it.
      for (const std::string& left : Leftovers())
        EXPECT_TRUE(left == ".main-job.lock" ||
                    said.find("rm -rf -- " + m_folder + "/" + left) != std::string::npos)
            << when << ": " << left << "\n"
            << said;
    }
  }
}

// Where the file system cannot keep the job's folders private the job says so once, naming the
// folder; where it can, it says nothing.
TEST_F(OutputTransactionTest, ADriveThatCannotKeepTheJobsFoldersPrivateIsNamedOnce) {
  struct Case {
    const char* drive;
    bool fixed, private_files;
    std::string note;  // its start after the folder's name; "" for none
  };
  const Case cases[] = {
      {"a drive that keeps modes", false, false, ""},
      {"every entry 777", true, false, "mode 777, owner uid 1000"},
      {"private files, open folders", true, true, "mode 755, owner uid 1000"},
  };
  for (const Case& c : cases) {
    FixedModes fixed_files;
    fixed_files.private_files = c.private_files;
    job::PosixFileSystem posix;
    job::FileSystem& files = c.fixed ? static_cast<job::FileSystem&>(fixed_files) : posix;
    OutputTransaction transaction(files, m_folder);
    std::vector<std::string> notes;
    std::string error, run;
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << c.drive << ": " << error;
    ASSERT_TRUE(transaction.MakeRunFolder(&run, &error)) << c.drive << ": " << error;
    const std::string first = transaction.PrivacyNote();
    ASSERT_TRUE(transaction.MakeRunFolder(&run, &error)) << c.drive << ": " << error;
    EXPECT_EQ(transaction.PrivacyNote(), "") << c.drive << ": said once";
    if (c.note.empty())
      EXPECT_EQ(first, "") << c.drive;
    else
      EXPECT_NE(first.find(m_folder +
                           " is on a file system that does not keep the job's folders "
                           "private (it makes them " +
                           c.note),
                std::string::npos)
          << c.drive << ": " << first;
  }
}

// A folder the job just made and then cannot use goes again, and the message names the real
// cause; a folder of another owner found at its name (another user's put in its place) stays
// theirs, and only the job's mark leaves it.
TEST_F(OutputTransactionTest, ARefusedFolderTheJobJustMadeGoesAndTheCauseIsNamed) {
  struct Case {
    const char* what;
    std::function<std::unique_ptr<FaultyFiles>()> files;
    std::string cause;
    bool stays;
  };
  const std::vector<Case> cases = {
      {"the mark cannot be written",
       [] {
         auto files = std::make_unique<FaultyFiles>();
         files->fail = {1};
         return files;
       },
       "/.main-job.mark: Input/output error", false},
      {"the folder cannot be opened", [] { return std::make_unique<UnopenableRuns>(); },
       ", the folder the job had just made: Permission denied", false},
      {"another owner's folder",
       [] {
         auto files = std::make_unique<FixedModes>();
         files->folders_uid = 2000;
         return files;
       },
       " is not the folder the job had just made there: another user (uid 2000) put theirs in "
       "its place",
       true},
      {"a folder whose owner cannot be read", [] { return std::make_unique<UnreadableOwners>(); },
       ": its owner cannot be read (Input/output error), so it cannot be told to be the folder "
       "the job had just made there",
       true},
  };
  for (const Case& c : cases) {
    const auto files = c.files();
    OutputTransaction transaction(*files, m_folder);
    std::vector<std::string> notes;
    std::string error, run;
    ASSERT_TRUE(transaction.Open(false, &notes, &error)) << c.what << ": " << error;
    files->armed = true;
    EXPECT_FALSE(transaction.MakeRunFolder(&run, &error)) << c.what;
    EXPECT_NE(error.find("cannot write in " + m_folder + ": " + m_folder + "/.main-job.run."),
              std::string::npos)
        << c.what << ": " << error;
    EXPECT_NE(error.find(c.cause), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(error.find("uid 0"), std::string::npos) << c.what << ": " << error;
    EXPECT_EQ(transaction.PrivacyNote(), "") << c.what;
    std::vector<std::string> left;
    for (const std::string& name : Leftovers())
      if (name != ".main-job.lock") left.push_back(name);
    EXPECT_EQ(left.size(), c.stays ? 1u : 0u) << c.what << ": " << ::testing::PrintToString(left);
    for (const std::string& name : left) {
      EXPECT_TRUE(fs::is_empty(m_folder + "/" + name)) << c.what;
      fs::remove(m_folder + "/" + name);
    }
  }
}

// A replacement killed midway, then a folder its journal names removed or replaced by hand: the
// next job cannot finish it and says so (not as a journal no job wrote), naming the folder and
// which outputs in the folder are the new ones and which the earlier; the job after the user
// removed the journal says it removes the earlier outputs set aside.
TEST_F(OutputTransactionTest, AJournalWhoseFolderWasRemovedByHandSaysWhereEachOutputIs) {
  std::string run, error;
  FaultyFiles counted;
  ASSERT_EQ(CommitSecondRun(counted, &run, &error), Result::kReplaced) << error;
  // Killed once project.tpj and document.txt have moved in, console.log not yet.
  const auto moved = std::find(counted.log.begin(), counted.log.end(),
                               "rename " + run + "/document.txt " + m_folder + "/document.txt");
  ASSERT_NE(moved, counted.log.end());
  const int kill = static_cast<int>(moved - counted.log.begin()) + 1;
  enum Change { kRunRemoved, kAsideRemoved, kRunReplacedByAFile };
  for (const Change change : {kRunRemoved, kAsideRemoved, kRunReplacedByAFile}) {
    FaultyFiles files;
    files.kill_at = kill;
    CommitSecondRun(files, &run, &error);
    std::string aside;
    for (const std::string& name : Leftovers())
      if (name.starts_with(OutputTransaction::kAsidePrefix)) aside = m_folder + "/" + name;
    ASSERT_FALSE(aside.empty());
    const std::string gone = change == kAsideRemoved ? aside : run;
    fs::remove_all(gone);
    if (change == kRunReplacedByAFile) Put(run.substr(m_folder.size() + 1), "the user's");
    job::PosixFileSystem posix;
    OutputTransaction next(posix, m_folder);
    std::vector<std::string> notes;
    const std::string what = std::to_string(change);
    EXPECT_FALSE(next.Open(false, &notes, &error)) << what;
    EXPECT_FALSE(next.Refused()) << what << ": " << error;
    EXPECT_NE(error.find(gone + ", the folder of the " +
                         (change == kAsideRemoved ? "earlier" : "new") + " outputs it names, " +
                         (change == kRunReplacedByAFile ? "is now not a folder" : "is gone")),
              std::string::npos)
        << what << ": " << error;
    EXPECT_NE(error.find("in " + m_folder + ", project.tpj, document.txt are the new outputs and " +
                         "console.log, undistorted/undist00001.png, undistorted/undist00002.png, "
                         "undistorted/undist00003.png the earlier ones"),
              std::string::npos)
        << what << ": " << error;
    if (change != kAsideRemoved)
      EXPECT_NE(error.find("the earlier project.tpj, document.txt are in " + aside),
                std::string::npos)
          << what << ": " << error;
    EXPECT_NE(error.find("then remove " + m_folder + "/" + OutputTransaction::kJournal),
              std::string::npos)
        << what << ": " << error;
    EXPECT_EQ(Held().at("project.tpj"), "new project") << what;
    EXPECT_EQ(Held().at("console.log"), "old log") << what;
    // As it says: the journal removed, the next job goes on and says what it removed.
    fs::remove(m_folder + "/" + OutputTransaction::kJournal);
    notes.clear();
    OutputTransaction after(posix, m_folder);
    EXPECT_TRUE(after.Open(false, &notes, &error)) << what << ": " << error;
    if (change != kAsideRemoved)
      EXPECT_NE(joined(notes).find("removed " + aside + ", which held 2 earlier outputs"),
                std::string::npos)
          << what << ": " << joined(notes);
    fs::remove_all(run);
  }
}

}  // namespace
