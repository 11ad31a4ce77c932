#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/Scene.h"
#include "project/ProjectFiles.h"
#include "render/KVRRenderContext_SW.h"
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

// Draws the scene once through the rasteriser, as the 3-D view would after loading it.
void render_once(const Scene& scene) {
  std::vector<unsigned> pixels(32 * 24, 0);
  KVRRenderContext_SW context;
  context.SetFSAA(2);
  context.SetSWBuffer(ArrayMap<unsigned>(pixels.data(), 32, 32, 24), RectangleArea(0, 0, 32, 24));
  context.Set2DOffset(vm::Vector2(16, 12));
  vm::Matrix4 p;
  p.Clear();
  p(0, 0) = p(1, 1) = 20;  // focal length in pixels, looking along +z from z = -5
  p(3, 2) = 1;
  p(3, 3) = 5;
  context.SetPMat(p);
  context.RenderScene(scene);
}

std::string load_file(const TempFile& f) {
  Scene scene;
  const std::string e = load_records(scene, f.Path());
  render_once(scene);
  return e;
}

// Every truncation and 5,000 seeded byte flips of a file holding a three-level tree's record, of
// one holding textured meshes (a polygon mesh below a mesh root, a triangle mesh) and of one
// holding every user shape (a sphere below the torus): each load ends restored or with one of the
// reader's texts, never a crash or sanitizer report (CTest caps allocations at 64 MiB for these
// programs), and what was restored is drawn once.
TEST(Obj3DFuzz, DamagedRecordsLoadOrFailWithTheirText) {
  for (const std::string what : {"a", "b", "a textured", "b textured", "a shapes", "b shapes"}) {
    const char mode = what[0];
    Scene scene;
    if (what.size() == 1) {
      scene.Insert(make_three_level_tree().release());
    } else if (what.ends_with("textured")) {
      for (auto& o : make_textured_meshes()) scene.Insert(o.release());
    } else {
      for (auto& o : make_shapes()) scene.Insert(o.release());
    }
    const std::string file =
        header_of(mode) + write_body(mode, [&](DataBaseOut& o) { scene.Save3DObjects(o); });
    TempFile f;
    f.Write(file);
    ASSERT_EQ(load_file(f), "") << what;
    for (size_t n = 0; n < file.size(); ++n) {
      f.Write(file.substr(0, n));
      const std::string e = load_file(f);
      // Only the LF after the text's final "}" may go.
      const bool whole = mode == 'a' && n == file.size() - 1;
      ASSERT_TRUE(whole ? e.empty() : is_known_error(e))
          << what << " truncated to " << n << ": " << e;
    }
    ByteFlipper flipper(35);
    int loaded = 0;
    for (int i = 0; i < 5000; ++i) {
      // Mostly the record, sometimes the header.
      const std::string damaged = flipper.Damage(file, 40);
      f.Write(damaged);
      const std::string e = load_file(f);
      ASSERT_TRUE(e.empty() || is_known_error(e)) << what << " flip run " << i << ": " << e;
      loaded += e.empty();
    }
    EXPECT_GT(loaded, 0) << what;
  }
}

}  // namespace
