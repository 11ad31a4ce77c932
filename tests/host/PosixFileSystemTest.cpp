#include "job/PosixFileSystem.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;
using job::FileSystem;

// A folder held open holding a link to a file outside, a link to a folder outside, a FIFO and the
// job's own file; every operation on each name, none of which may follow a link, wait on the FIFO
// or change anything outside.
class PosixFilesAtNames : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/camsolv_posixXXXXXX";
    m_root = mkdtemp(name);
    fs::create_directories(m_root + "/in");
    fs::create_directories(m_root + "/outside/folder");
    std::ofstream(m_root + "/outside/victim.txt") << "outside";
    fs::create_symlink(m_root + "/outside/victim.txt", m_root + "/in/file-link");
    fs::create_symlink(m_root + "/outside/folder", m_root + "/in/folder-link");
    ASSERT_EQ(::mkfifo((m_root + "/in/fifo").c_str(), 0600), 0);
    ASSERT_EQ(m_files.OpenFolder(nullptr, m_root + "/in", &m_in), 0);
  }
  void TearDown() override {
    m_files.CloseFolder(&m_in);
    fs::remove_all(m_root);
  }
  bool OutsideAsItWas() const {
    std::ifstream in(m_root + "/outside/victim.txt");
    std::string text;
    std::getline(in, text);
    return text == "outside" && fs::is_empty(m_root + "/outside/folder") &&
           std::distance(fs::directory_iterator(m_root + "/outside"), fs::directory_iterator()) ==
               2;
  }

  std::string m_root;
  job::PosixFileSystem m_files;
  FileSystem::Folder m_in;
};

TEST_F(PosixFilesAtNames, NoOperationFollowsALinkOrWaitsOnAFifo) {
  struct Op {
    const char* what;
    std::function<int(const std::string&)> run;
  };
  std::string text;
  FileSystem::Folder opened;
  const std::vector<Op> ops = {
      {"read", [&](const std::string& n) { return m_files.Read(m_in, n, &text, 1 << 20); }},
      {"sync", [&](const std::string& n) { return m_files.Sync(m_in, n); }},
      {"write", [&](const std::string& n) { return m_files.Write(m_in, n, "the job's"); }},
      {"open as a folder",
       [&](const std::string& n) {
         const int e = m_files.OpenFolder(&m_in, n, &opened);
         if (e == 0) m_files.CloseFolder(&opened);
         return e;
       }},
      {"make a folder", [&](const std::string& n) { return m_files.MakeFolder(m_in, n); }},
  };
  int cases = 0;
  for (const char* name : {"file-link", "folder-link", "fifo"}) {
    for (const Op& op : ops) {
      const int e = op.run(name);
      // A sync of the FIFO itself harms nothing; it must only not wait.
      if (std::string(op.what) != "sync" || std::string(name) != "fifo") {
        EXPECT_NE(e, 0) << op.what << " " << name;
      }
      EXPECT_TRUE(OutsideAsItWas()) << op.what << " " << name;
      ++cases;
    }
    EXPECT_EQ(m_files.KindOf(m_in, name),
              std::string(name) == "fifo" ? FileSystem::Kind::kOther : FileSystem::Kind::kLink);
  }
  // Removing a tree removes a link, never what it leads to.
  EXPECT_EQ(m_files.RemoveTree(m_in, "folder-link", nullptr), 0);
  EXPECT_TRUE(OutsideAsItWas());
  // A name is one name: no path leaves the folder held.
  for (const char* name : {"../outside/victim.txt", "..", ""}) {
    EXPECT_EQ(m_files.Remove(m_in, name), EINVAL) << name;
    EXPECT_EQ(m_files.Read(m_in, name, &text, 100), EINVAL) << name;
  }
  EXPECT_TRUE(OutsideAsItWas());
  RecordProperty("cases", cases);
}

// A move never replaces; a removal through a held folder stops when the name is another folder.
TEST_F(PosixFilesAtNames, AMoveNeverReplacesAndAHeldFolderIsRemovedOnlyWhileAtItsName) {
  ASSERT_EQ(m_files.Write(m_in, "mine", "the job's"), 0);
  ASSERT_EQ(m_files.Write(m_in, "theirs", "the user's"), 0);
  EXPECT_EQ(m_files.Move(m_in, "mine", m_in, "theirs"), EEXIST);
  EXPECT_EQ(m_files.KindOf(m_in, "mine"), FileSystem::Kind::kFile);
  ASSERT_EQ(m_files.MakeFolder(m_in, "held"), 0);
  FileSystem::Folder held;
  ASSERT_EQ(m_files.OpenFolder(&m_in, "held", &held), 0);
  EXPECT_TRUE(m_files.IsAt(m_in, "held", held));
  fs::rename(m_root + "/in/held", m_root + "/in/moved");
  fs::create_directories(m_root + "/in/held");
  std::ofstream(m_root + "/in/held/keep.txt") << "the user's";
  EXPECT_FALSE(m_files.IsAt(m_in, "held", held));
  EXPECT_EQ(m_files.RemoveTree(m_in, "held", &held), ESTALE);
  EXPECT_TRUE(fs::exists(m_root + "/in/held/keep.txt"));
  m_files.CloseFolder(&held);
}

// A removal through a held folder empties only the folder held: another user's folder swapped in
// for it for the instant the removal opens it (after the look at its name, and back before the
// look after) is left whole.
TEST_F(PosixFilesAtNames, ARemovalEmptiesOnlyTheFolderItHolds) {
  class SwappingFiles : public job::PosixFileSystem {
   public:
    std::function<void()> swap, back;
    int OpenFolder(const Folder* at, const std::string& name, Folder* folder) override {
      if (swap) std::exchange(swap, nullptr)();
      const int e = PosixFileSystem::OpenFolder(at, name, folder);
      if (back) std::exchange(back, nullptr)();
      return e;
    }
  } files;
  const std::string in = m_root + "/in";
  ASSERT_EQ(files.MakeFolder(m_in, "held"), 0);
  FileSystem::Folder held;
  ASSERT_EQ(files.OpenFolder(&m_in, "held", &held), 0);
  ASSERT_EQ(files.Write(held, "job.txt", "the job's"), 0);
  fs::create_directories(in + "/theirs");
  std::ofstream(in + "/theirs/keep.txt") << "the user's";
  files.swap = [&] {
    fs::rename(in + "/held", in + "/moved");
    fs::rename(in + "/theirs", in + "/held");
  };
  files.back = [&] {
    fs::rename(in + "/held", in + "/theirs");
    fs::rename(in + "/moved", in + "/held");
  };
  EXPECT_EQ(files.RemoveTree(m_in, "held", &held), ESTALE);
  EXPECT_EQ(fs::exists(in + "/theirs/keep.txt") ? "whole" : "emptied", std::string("whole"));
  files.CloseFolder(&held);
}

// A read takes at most its bound, whatever the caller does with what it gets: a longer file is
// refused (EFBIG) and nothing of it is kept.
TEST_F(PosixFilesAtNames, AReadStopsAtItsBound) {
  const std::string text(100000, 'x');
  ASSERT_EQ(m_files.Write(m_in, "long", text), 0);
  std::string read = "before";
  EXPECT_EQ(m_files.Read(m_in, "long", &read, text.size() - 1), EFBIG);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(m_files.Read(m_in, "long", &read, 10), EFBIG);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(m_files.Read(m_in, "long", &read, text.size()), 0);
  EXPECT_EQ(read, text);
}

// The folder lock is the folder's, not a handle's: a second handle on the same folder is refused
// while the first is open, and takes it once that one is closed.
TEST_F(PosixFilesAtNames, AFolderLockHoldsForItsHandle) {
  FileSystem::Folder first, second;
  ASSERT_EQ(m_files.OpenFolder(nullptr, m_root + "/in", &first), 0);
  ASSERT_EQ(m_files.OpenFolder(nullptr, m_root + "/in", &second), 0);
  EXPECT_EQ(m_files.Lock(first), 0);
  EXPECT_EQ(m_files.Lock(second), EWOULDBLOCK);
  m_files.CloseFolder(&first);
  EXPECT_EQ(m_files.Lock(second), 0);
  m_files.CloseFolder(&second);
}

}  // namespace
