#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "model/LogCapture.h"
#include "project/FileIO.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFixture.h"

namespace {

// Every truncation of a small project (about 6 KB of text) and 3,000 seeded byte flips of it go
// through the loader in both modes: a cut before the end of the chunk list fails with a logged
// error, a flipped file loads or fails, never a crash, hang, stray exception or sanitizer report
// (CTest caps allocations at 64 MiB for these programs).
TEST(ProjectFuzz, DamagedProjectsLoadOrFailWithALoggedError) {
  sequence_files::Folder folder;
  uic::MetaCTracker original;
  make_project(original, folder);
  const std::string name = folder.Path("p.tpj");
  for (bool ascii : {true, false}) {
    ASSERT_TRUE(FileIO::SaveProject(original, name.c_str(), ascii));
    const std::string file = read_file(name);
    // The separator that ends the chunk list: the last but one "}" or 0x11.
    const size_t list_end = file.size() - (ascii ? 4 : 2);
    LogCapture log;
    int count = 0;
    // One tracker for every load: a fresh one builds the whole algorithm pool each time.
    uic::MetaCTracker t;
    auto load = [&](const std::string& bytes) {
      // A name of its own: the log folds a line that repeats the one before.
      std::string name = "p";
      name += std::to_string(count++);
      name += ".tpj";
      const std::string path = folder.Write(name, bytes);
      install_map(t);
      log.lines.clear();
      const bool ok = FileIO::LoadProject(path.c_str(), &t);
      std::remove(path.c_str());
      bool logged = false;
      for (const auto& l : log.lines) logged |= l.find("failed with error: ") != std::string::npos;
      EXPECT_EQ(ok, !logged) << ascii;
      return ok;
    };
    ASSERT_TRUE(load(file));
    for (size_t n = 0; n <= list_end; ++n) {
      ASSERT_FALSE(load(file.substr(0, n))) << ascii << " cut to " << n;
    }
    ByteFlipper flipper(36);
    int loaded = 0;
    for (int i = 0; i < 3000; ++i) loaded += load(flipper.Damage(file));
    EXPECT_GT(loaded, 0) << ascii;
  }
}

}  // namespace
