// Development program: renders what the viewer shows, the image view or the 3-D scene view of a
// frame, into a PNG file, without a window.
//
// Usage: viewshot OUT.png (--project FILE | --sample) [--frame N] [--size WxH] [--zoom Z]
//                 [--flags HEX] [--scene]
// --project opens a saved project as the dialog's open step does (its images must be where the
// project names them); --sample uses the viewer tests' generated fixture. Defaults: frame 0, a
// 640x480 view, the image fitted into the view (never enlarged) and centred, the viewer's default
// draw flags (1F026CF), the image view. --zoom Z shows the image at Z view pixels per image pixel,
// centred. Exit status: 0 on success, 1 when the project cannot be read or the picture cannot be
// written, 2 for wrong usage. Errors go to the standard error stream.

#include <stdlib.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/Logging.h"
#include "model/Scene.h"
#include "project/FileIO.h"
#include "synth/HeadlessViewer.h"
#include "synth/ParseNumber.h"
#include "synth/ViewerSample.h"
#include "viewer/Controller.h"
#include "viewer/DrawBufferPng.h"
#include "viewer/MetaCTracker.h"

namespace {

int Usage(const char* message, const char* value) {
  if (message)
    std::fprintf(stderr, "viewshot: %s%s%s\n", message, value ? " " : "", value ? value : "");
  std::fprintf(stderr,
               "usage: viewshot OUT.png (--project FILE | --sample) [--frame N] [--size WxH]"
               " [--zoom Z] [--flags HEX] [--scene]\n");
  return 2;
}

// A temporary folder for the sample's images, removed with its contents.
struct SampleFolder {
  SampleFolder() {
    char templ[] = "/tmp/viewshot_XXXXXX";
    if (mkdtemp(templ) != nullptr) path = templ;
  }
  ~SampleFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage(argc < 2 ? nullptr : "no output file", nullptr);
  const std::string out = argv[1];
  std::string project;
  bool sample = false;
  long frame = 0;
  long width = 640, height = 480;
  double zoom = 0.0;  // 0: fitted
  long flags = -1;    // -1: the viewer's default
  bool scene_view = false;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sample") {
      sample = true;
      continue;
    }
    if (arg == "--scene") {
      scene_view = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value after", argv[i]);
    const char* value = argv[++i];
    if (arg == "--project") {
      if (*value == '\0') return Usage("empty project name", nullptr);
      project = value;
    } else if (arg == "--frame") {
      if (!ParseLong(value, 0, 99999999, frame)) return Usage("bad frame", value);
    } else if (arg == "--size") {
      const char* x = std::strchr(value, 'x');
      const std::string w(value, x ? x - value : 0);
      if (x == nullptr || !ParseLong(w.c_str(), 8, 16384, width) ||
          !ParseLong(x + 1, 8, 16384, height))
        return Usage("bad size (WxH, 8 to 16384)", value);
    } else if (arg == "--zoom") {
      if (!ParseDouble(value, 0.05, 100.0, zoom)) return Usage("bad zoom (0.05 to 100)", value);
    } else if (arg == "--flags") {
      if (!ParseLong(value, 0, 0xFFFFFFFFL, flags, 16)) return Usage("bad draw flags", value);
    } else {
      return Usage("unknown option", argv[i - 1]);
    }
  }
  if (sample == !project.empty()) return Usage("give one of --project FILE and --sample", nullptr);

  // Warnings of the loading and drawing reach the user on the standard error stream.
  logging::SetLoggingLevel(logging::Warning);
  uic::Controller& controller = *uic::Controller::GetInstance();
  controller.SetCTracker(new uic::MetaCTracker());
  uic::MetaCTracker& tracker = *controller.GetCTracker();
  SampleFolder sample_folder;
  if (sample) {
    std::string error;
    if (sample_folder.path.empty() ||
        !ViewerSample::WriteImages(sample_folder.path + "/sample", error) ||
        controller.SetSequence(ViewerSample::List(sample_folder.path + "/sample")) != 0 ||
        !ViewerSample::Populate(tracker, nullptr, error)) {
      std::fprintf(stderr, "viewshot: the sample cannot be made: %s\n",
                   error.empty() ? "no temporary folder" : error.c_str());
      return 1;
    }
  } else {
    // As the dialog opens a project: the previous scene cleared, the file read whole.
    tracker.GetSceneRef().ClearScene();
    std::string error;
    if (!FileIO::LoadProject(project.c_str(), &tracker, nullptr, &error)) {
      std::fprintf(stderr, "viewshot: cannot read the project %s: %s\n", project.c_str(),
                   error.c_str());
      return 1;
    }
  }
  const long frames = tracker.GetNumImages();
  if (frames == 0) {
    std::fprintf(stderr, "viewshot: the project has no images\n");
    return 1;
  }
  if (frame >= frames) {
    std::fprintf(stderr, "viewshot: frame %ld beyond the last frame %ld\n", frame, frames - 1);
    return 2;
  }

  // A buffer too large for the memory is an error, not an abort.
  try {
    HeadlessViewer viewer(static_cast<unsigned>(width), static_cast<unsigned>(height));
    uic::ViewOptions::Parameter options = viewer.GetViewOptionsParameter();
    options.m_viewingMode =
        scene_view ? uic::ViewOptions::eSceneView : uic::ViewOptions::eImageView;
    if (flags >= 0) options.m_drawFlags = BitMask(static_cast<unsigned>(flags));
    viewer.SetViewOptionDrawFlags(options.m_drawFlags);
    controller.AddViewer(&viewer);
    // The viewer learns of the frame from the controller, as in the dialog: shown, fitted, drawn.
    controller.SetCurrentFrame(static_cast<unsigned long>(frame), true);
    if (zoom > 0.0) {
      const PerspectiveCamera& camera = viewer.GetFImage()->GetCamera();
      const double a = viewer.GetAspectScale();
      const long ox = (width - static_cast<long>(camera.Width() * zoom * a + 0.5)) >> 1;
      const long oy = (height - static_cast<long>(camera.Height() * zoom + 0.5)) >> 1;
      viewer.SetView(zoom, a, static_cast<int>(ox), static_cast<int>(oy));
    }
    viewer.SetViewOptionsParameter(options);  // draws
    if (uic::write_draw_buffer_png(viewer.GetDrawBuffer(), out.c_str()) != 0) {
      std::fprintf(stderr, "viewshot: cannot write %s\n", out.c_str());
      return 1;
    }
  } catch (const char* message) {
    std::fprintf(stderr, "viewshot: %s\n", message);
    return 1;
  }
  return 0;
}
