#include <string>

#include <gtest/gtest.h>

#include "model/Scene.h"
#include "project/ProjectFiles.h"
#include "render/SceneTrees.h"

namespace {

// The texts a damaged header or record may give; anything else is a fault.
bool is_known_error(const std::string& text) {
  static const char* const kTexts[] = {
      "unexpected end of file",
      "FileScanner::GetAToken: buffer overflow",
      "FileScanner::GetBString: buffer overflow",
      "FileScanner::GetAInt: invalid format",
      "FileScanner::GetAFloat: invalid format",
      "FileScanner::GetBInt: invalid format",
      "DataBaseIn::Open: wrong magic number",
      "DataBaseIn::Open: Version missing",
      "DataBaseIn::Open: wrong version",
      "DataBaseIn::Open: Mode missing",
      "DataBaseIn::Open: unknown Mode",
      "DataBaseIn::Open: Endianness missing",
      "DataBaseIn::Open: unknown Endian",
      "DataBaseIn::Open: LF missing",
      "Scene3D::LoadObject: 3DObject id expected",
      "Scene3D::LoadObject: missing separator",
      "Scene3D::LoadObject: LF expected",
      "Scene3D::LoadObject: Object reconstruction error",
      "3DObject id expected",
      "missing {",
  };
  for (const char* t : kTexts)
    if (text == t) return true;
  return false;
}

std::string load_file(const TempFile& f) {
  Scene scene;
  return load_records(scene, f.Path());
}

// Every truncation and 5,000 seeded byte flips of a file holding a three-level tree's record:
// each load ends restored or with one of the reader's texts, never a crash or sanitizer report
// (CTest caps allocations at 64 MiB for these programs).
TEST(Obj3DFuzz, DamagedRecordsLoadOrFailWithTheirText) {
  for (char mode : {'a', 'b'}) {
    Scene scene;
    scene.Insert(make_three_level_tree().release());
    const std::string file =
        header_of(mode) + write_body(mode, [&](DataBaseOut& o) { scene.Save3DObjects(o); });
    TempFile f;
    f.Write(file);
    ASSERT_EQ(load_file(f), "") << mode;
    for (size_t n = 0; n < file.size(); ++n) {
      f.Write(file.substr(0, n));
      const std::string e = load_file(f);
      // Only the LF after the text's final "}" may go.
      const bool whole = mode == 'a' && n == file.size() - 1;
      ASSERT_TRUE(whole ? e.empty() : is_known_error(e))
          << mode << " truncated to " << n << ": " << e;
    }
    ByteFlipper flipper(35);
    int loaded = 0;
    for (int i = 0; i < 5000; ++i) {
      // Mostly the record, sometimes the header.
      const std::string damaged = flipper.Damage(file, 40);
      f.Write(damaged);
      const std::string e = load_file(f);
      ASSERT_TRUE(e.empty() || is_known_error(e)) << mode << " flip run " << i << ": " << e;
      loaded += e.empty();
    }
    EXPECT_GT(loaded, 0) << mode;
  }
}

}  // namespace
