// A middle-button pan over the display area: 100 moves across a 1920x1080 frame with about 1000
// tracked points (tracks of 61 frames with their crosses and track lines shown), one thread. Each
// move is split into the viewer's render, the buffer-to-bitmap copy and the host's draw of the
// bitmap. The copy is timed again beside pixman_image_composite32 (PIXMAN_OP_SRC, x8r8g8b8) on the
// same buffers, and the ratio printed.
#include <pixman.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "BenchFrames.h"
#include "core/TaskServer.h"
#include "host/HostFixture.h"
#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "plugin/DisplayArea.h"
#include "sdk/GeDialog.h"
#include "sdk/GeResource.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 61, kTracks = 1000, kCurrent = 30, kMoves = 100;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// The area with its render and copy timed apart.
class TimedArea : public DisplayArea {
 public:
  TimedArea() : DisplayArea(nullptr) {}
  void Repaint() override {
    Clock::time_point t = Clock::now();
    uic::Viewer::Repaint();
    render += ms_since(t);
    t = Clock::now();
    UpdateDrawBitmap();
    copy += ms_since(t);
  }
  double render = 0.0, copy = 0.0;
};

class AreaDialog : public GeDialog {
 public:
  bool CreateLayout() override { return LoadDialogResource(600) && AttachUserArea(area, 1); }
  TimedArea area;
};

}  // namespace

int main() {
  js::SetupTaskServer(js::GlobalTaskServer, 1, 1);
  host::Reset();
  TempPluginFolder res;
  res.Write("res/strings/strings.txt", "1 x\n");
  res.Write("res/dialogs/600.dlg", "1 user\n");
  host::SetPluginPath(res.Path());
  GeResource resource;
  if (!resource.Init()) return 1;

  // The sequence: one picture for every frame, 1000 tracks through all of them.
  sequence_files::Folder folder;
  const cv::Mat& frame = bench_bgra_frame();
  const std::string file =
      folder.WritePpm("frame.ppm", kWidth, kHeight, [&frame](unsigned, unsigned x, unsigned y) {
        return frame.ptr<unsigned>(static_cast<int>(y))[x] & 0xFFFFFF;
      });
  SharedPtr<ImageList> list = alloc_shared<ImageList>();
  for (int f = 0; f < kFrames; ++f) list->AddImage(file.c_str(), f);
  uic::Controller& controller = *uic::Controller::GetInstance();
  controller.SetCTracker(new uic::MetaCTracker());
  if (controller.SetSequence(list) != 0) return 1;
  uic::MetaCTracker& tracker = *controller.GetCTracker();
  auto frame_at = [&tracker](int i) { return tracker.GetFeatureImageFromListIndex(i); };
  std::mt19937 random(7);
  std::uniform_real_distribution<double> ux(20.0, kWidth - 20.0), uy(20.0, kHeight - 20.0);
  std::uniform_real_distribution<double> step(-1.5, 1.5);
  for (int t = 0; t < kTracks; ++t) {
    const double x = ux(random), y = uy(random), dx = step(random), dy = step(random);
    SharedPtr<FeaturePoint2D> last;
    for (int f = 0; f < kFrames; ++f) {
      SharedPtr<FeaturePoint2D> p;
      p.AllocNew(frame_at(f).GetPtr(), x + dx * (f - kCurrent), y + dy * (f - kCurrent));
      p->SetBitMask(FeaturePoint2D::eDetected | FeaturePoint2D::eBaseFeature);
      frame_at(f)->AddFeature(p);
      if (!last.IsNull()) link(last, p);
      last = p;
    }
  }

  auto* dialog = new AreaDialog();
  host::SetUserAreaSize(*dialog, 1, kWidth, kHeight);
  if (!dialog->Open(DLG_TYPE_ASYNC, 0)) return 1;
  TimedArea& area = dialog->area;
  area.EnableDrawLogo(false);
  area.SetFImage(frame_at(kCurrent));
  area.SetViewOptionDrawFlags(BitMask(0x1 | 0x200 | 0x800));
  area.Repaint();
  host::Pump();

  // The pan: press, then 100 moves of the middle button, each drawn by the host.
  area.render = area.copy = 0.0;
  double host_draw = 0.0;
  area.MouseClickEvent(2, 400, 300);
  for (int i = 1; i <= kMoves; ++i) {
    area.MouseMoveEvent(2, 400 + 3 * i, 300 + (i % 2 ? 2 : -2));
    const Clock::time_point t = Clock::now();
    host::Pump();
    host_draw += ms_since(t);
  }
  area.MouseReleaseEvent(2, 400 + 3 * kMoves, 300);

  // The same copy by pixman, between buffers of the same size.
  const ArrayMap<unsigned int> buffer = area.GetDrawBuffer();
  std::vector<std::uint32_t> target(static_cast<std::size_t>(kWidth) * kHeight);
  pixman_image_t* src = pixman_image_create_bits(
      PIXMAN_x8r8g8b8, kWidth, kHeight, reinterpret_cast<std::uint32_t*>(buffer.GetData()),
      static_cast<int>(buffer.GetStride() * sizeof(std::uint32_t)));
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_x8r8g8b8, kWidth, kHeight, target.data(),
                                                 kWidth * static_cast<int>(sizeof(std::uint32_t)));
  double pixman = 0.0, ours = 0.0;
  for (int i = 0; i < kMoves; ++i) {
    Clock::time_point t = Clock::now();
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kWidth, kHeight);
    pixman += ms_since(t);
    t = Clock::now();
    area.UpdateDrawBitmap();
    ours += ms_since(t);
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);

  std::printf("DisplayAreaBench: %d-move middle-button pan, %dx%d, %d tracked points, 1 thread\n",
              kMoves, kWidth, kHeight, kTracks);
  std::printf("ms per move: render %.2f, copy %.2f, host draw %.2f, total %.2f\n",
              area.render / kMoves, area.copy / kMoves, host_draw / kMoves,
              (area.render + area.copy + host_draw) / kMoves);
  std::printf("copy of the whole buffer: ours %.2f ms, pixman SRC %.2f ms, ratio %.2f\n",
              ours / kMoves, pixman / kMoves, ours / pixman);
  delete dialog;
  host::Reset();
  return 0;
}
