// The project loader: header, tracking manager, re-linking and the scene's Obj3D chunks, into a
// tracker with a reconstruction installed. Frames named *.dummy need no image files, so that the
// seeds get past the image list to their chunks.

#include <cstddef>
#include <cstdint>

#include "fuzz/FuzzInput.h"
#include "project/FileIO.h"
#include "project/ProjectFixture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::Input().Write(data, size);
  uic::MetaCTracker tracker;
  install_map(tracker);
  FileIO::LoadProject(path.c_str(), &tracker);
  return 0;
}
