// The project round trip: an input the loader accepts is saved as text and as binary, each file
// must load again, and a second save of what it loaded must write the same bytes. What the reader
// accepts the writer writes, and the reader accepts all the writer writes; a difference stops the
// target with the two files' first differing byte.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz/FuzzInput.h"
#include "project/FileIO.h"
#include "project/ProjectFixture.h"

namespace {

// A folder of this process for the saved files: a save replaces its file by renaming a temporary
// one beside it, which the input's in-memory file has not.
const std::string& folder() {
  static const std::string dir = [] {
    char name[] = "/tmp/camsolv-roundtrip-XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    return std::string(name);
  }();
  return dir;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "project round trip: %s%s\n", what, detail.c_str());
  std::abort();
}

// Saves the tracker in the mode and returns the bytes.
std::string save(const uic::MetaCTracker& t, bool ascii, const std::string& path) {
  std::string error;
  if (!FileIO::SaveProject(t, path.c_str(), ascii, &error))
    fail("the writer refused a project the reader accepted: ", error);
  return read_file(path);
}

void round_trip(const uic::MetaCTracker& loaded, bool ascii) {
  const std::string path = folder() + (ascii ? "/a.tpj" : "/b.tpj");
  const std::string first = save(loaded, ascii, path);
  uic::MetaCTracker again;
  install_map(again);
  std::string error;
  if (!FileIO::LoadProject(path.c_str(), &again, nullptr, &error))
    fail("the reader refused what the writer wrote: ", error);
  const std::string second = save(again, ascii, path);
  if (second != first) {
    size_t at = 0;
    while (at < first.size() && at < second.size() && first[at] == second[at]) ++at;
    fail(ascii ? "a text save of the reopened project differs at byte "
               : "a binary save of the reopened project differs at byte ",
         std::to_string(at));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::Input().Write(data, size);
  uic::MetaCTracker tracker;
  install_map(tracker);
  if (!FileIO::LoadProject(path.c_str(), &tracker)) return 0;
  round_trip(tracker, true);
  round_trip(tracker, false);
  return 0;
}
