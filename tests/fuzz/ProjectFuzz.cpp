// The project loader: header, tracking manager, re-linking and the scene's Obj3D chunks, into a
// tracker with a reconstruction installed. Frames named *.dummy need no image files, so that the
// seeds get past the image list to their chunks. The scene that was loaded is drawn once, so
// restored meshes and textures reach the rasteriser.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "project/FileIO.h"
#include "project/ProjectFixture.h"
#include "render/KVRRenderContext_SW.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::Input().Write(data, size);
  uic::MetaCTracker tracker;
  install_map(tracker);
  FileIO::LoadProject(path.c_str(), &tracker);

  std::vector<unsigned> pixels(32 * 24, 0);
  KVRRenderContext_SW context;
  context.SetSWBuffer(ArrayMap<unsigned>(pixels.data(), 32, 32, 24), RectangleArea(0, 0, 32, 24));
  context.Set2DOffset(vm::Vector2(16, 12));
  vm::Matrix4 p;
  p.Clear();
  p(0, 0) = p(1, 1) = 20;  // looking along +z from z = -5
  p(3, 2) = 1;
  p(3, 3) = 5;
  context.SetPMat(p);
  context.RenderScene(tracker.GetScene());
  return 0;
}
