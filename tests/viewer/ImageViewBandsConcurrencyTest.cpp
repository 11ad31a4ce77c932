// The image view's overlays drawn in horizontal bands on the worker pool: a redraw with four pool
// threads gives the picture of the one-thread redraw, byte for byte, with every overlay showing
// (tracks, ellipses, anchors, reprojection lines, masks, gizmo, reference line, caption, a
// selected point, the selection rectangle and circle, the mask and line being drawn).
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ImageViewFixture.h"
#include "core/Preferences.h"
#include "core/TaskServer.h"
#include "viewer/MetaCTracker.h"
#include "viewer/ViewerBase.h"

namespace {

using namespace image_view_test;

Vertex vertex_at(double x, double y, long frame) {
  Vertex v;
  v.SetValue(frame, vm::Vector3(x, y, 0.0));
  return v;
}

// Everything the image view draws, the frame and the lens display included.
constexpr unsigned kEverything =
    0x1 | 0x100 | kPoints | kTracks | 0x1000 | 0x2000 | 0x4000 | 0x8000 | 0x40000 | 0x80000;

class ImageViewBandsConcurrency : public ::testing::Test {
 protected:
  void TearDown() override { js::SetupTaskServer(js::GlobalTaskServer, 0, 4); }

  // A w x h view of `frame` with the draw flags, a selection, and a mask and a line being
  // drawn, after a first redraw (the 3-D points handed over, so later redraws do the same work);
  // the pool sized to `threads`.
  std::unique_ptr<ProbeViewer> View(long threads, unsigned flags, unsigned frame, double zoom,
                                    int ox, int oy, unsigned w = 640, unsigned h = 480) {
    js::SetupTaskServer(js::GlobalTaskServer, threads, threads);
    EXPECT_EQ(js::GlobalTaskServer.GetNumThreads(), threads);
    auto v = std::make_unique<ProbeViewer>(w, h);
    v->Show(static_cast<int>(frame));
    v->SetView(zoom, ox, oy);
    v->SetFlags(flags);
    // Dragged from right to left, image coordinates.
    v->SetSelectionArea(110.0, 20.0, 30.0, 95.0);
    v->SetStateFlags(uic::ViewerBase::eStateRectSelect | uic::ViewerBase::eStateCircleSelect, true);
    v->SetMouse(ox + 300, oy + 100);
    v->PendingMask() = {vertex_at(20.0, 30.0, frame), vertex_at(60.0, 90.0, frame)};
    v->PendingLine() = {vertex_at(100.0, 10.0, frame)};
    v->Draw();
    return v;
  }

  // The whole buffer after the w x h region at (x, y) was drawn over a cleared buffer.
  static std::vector<uint32_t> DrawRegion(ProbeViewer& v, long x, long y, long w, long h) {
    v.GetDrawBuffer().Fill(kCleared);
    v.Update(x, y, w, h);
    std::vector<uint32_t> pixels;
    const ArrayMap<unsigned int> buffer = v.GetDrawBuffer();
    for (long j = 0; j < v.GetHeight(); ++j)
      for (long i = 0; i < v.GetWidth(); ++i)
        pixels.push_back(*buffer.GetElementPtr(static_cast<int>(i), static_cast<int>(j)));
    return pixels;
  }

  static constexpr uint32_t kCleared = 0x12345678;

  LoadedSample m_sample;
};

TEST_F(ImageViewBandsConcurrency, FourThreadsDrawTheOneThreadPicture) {
  // A selected point: the other tracks turn translucent.
  select(*m_sample.objects.Point(2, 1, 3), true);
  uic::Preferences::Parameter& prefs = *uic::Preferences::GetGlobalParams();
  const int unsupported = prefs.m_color_index[5];
  const struct {
    const char* name;
    unsigned flags;
    bool one_colour;  // both track roles the same colour: one polyline per track
    unsigned frame;
    double zoom;
    int ox, oy;
    long x, y, w, h;  // the region redrawn
  } cases[] = {
      // The picture fills the buffer; every band cuts through tracks, ellipses and the mask.
      {"zoom 4", kEverything, false, 3, 4.0, 0, 0, 0, 0, 640, 480},
      // A region of its own: bands start at its top, not the buffer's.
      {"zoom 4, a region", kEverything, false, 2, 4.0, -20, -10, 17, 23, 600, 401},
      // The picture small in the middle: the band borders cross it at rows 180 and 240.
      {"zoom 1", kEverything, false, 3, 1.0, 240, 170, 0, 0, 640, 480},
      // Through the lens of the distorted frame: the frame mapped, the overlays undistorted.
      {"zoom 0.75, lens", kEverything, false, ViewerSample::kDistortedFrame, 0.75, 260, 200, 0, 0,
       640, 480},
      {"zoom 3, lens", kEverything, false, ViewerSample::kDistortedFrame, 3.0, 0, 0, 0, 0, 640,
       480},
      // The default flags: the scene rendered into the picture, 3-D points among it.
      {"zoom 4, default flags", 0x1F026CF, false, 3, 4.0, 0, 0, 0, 0, 640, 480},
      {"zoom 4, one-colour tracks", kEverything, true, 3, 4.0, 0, 0, 0, 0, 640, 480},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prefs.m_color_index[5] = c.one_colour ? prefs.m_color_index[4] : unsupported;
    const std::vector<uint32_t> one =
        DrawRegion(*View(1, c.flags, c.frame, c.zoom, c.ox, c.oy), c.x, c.y, c.w, c.h);
    const std::vector<uint32_t> four =
        DrawRegion(*View(4, c.flags, c.frame, c.zoom, c.ox, c.oy), c.x, c.y, c.w, c.h);
    // The region is drawn at all, with more than the background.
    long drawn = 0;
    for (uint32_t p : one) drawn += p != kCleared && p != background();
    EXPECT_GT(drawn, 1000);
    for (size_t i = 0; i < one.size(); ++i)
      if (one[i] != four[i]) {
        ADD_FAILURE() << "first difference at (" << i % 640 << ", " << i / 640 << "): one thread "
                      << std::hex << one[i] << ", four " << four[i];
        break;
      }
  }
  prefs.m_color_index[5] = unsupported;
  select(*m_sample.objects.Point(2, 1, 3), false);
}

// Small regions (a drag's repaints) pass over the points whose drawing lies outside them: tiled
// over the buffer, they give the full redraw. No ellipses, whose size would hide a point's marker
// reaching beyond its track's rows.
TEST_F(ImageViewBandsConcurrency, SmallRegionsGiveTheFullRedraw) {
  constexpr long kW = 320, kH = 240, kTileW = 40, kTileH = 23;
  const std::unique_ptr<ProbeViewer> v =
      View(1, kPoints | kTracks | 0x1000 | 0x4000, 3, 2.0, -3, -5, kW, kH);
  const std::vector<uint32_t> full = DrawRegion(*v, 0, 0, kW, kH);
  for (long y = 0; y < kH; y += kTileH)
    for (long x = 0; x < kW; x += kTileW) {
      const std::vector<uint32_t> part = DrawRegion(*v, x, y, kTileW, kTileH);
      for (long j = 0; j < kH; ++j)
        for (long i = 0; i < kW; ++i) {
          const bool inside = i >= x && i < x + kTileW && j >= y && j < y + kTileH;
          const size_t k = static_cast<size_t>(j * kW + i);
          if (part[k] != (inside ? full[k] : kCleared))
            FAIL() << "region at " << x << ", " << y << ": pixel " << i << ", " << j << " is "
                   << std::hex << part[k] << ", full redraw " << full[k];
        }
    }
}

// A tracking run on the sample while the GUI thread steps through the frames and redraws a view
// large enough for bands: the bands read links, cameras and 3-D points under the lock the GUI
// thread took for them, while the tracking thread waits to write (run under the thread sanitizer).
TEST_F(ImageViewBandsConcurrency, BandsDrawWhileARunTracksTheSample) {
  js::SetupTaskServer(js::GlobalTaskServer, 4, 4);
  uic::MetaCTracker& tracker = *controller().GetCTracker();
  ProbeViewer v(640, 480);
  v.Show(0);
  v.SetView(4.0, 0, 0);
  v.SetFlags(kEverything | 0x1F026CF);
  tracker.TrackAll();
  int redraws = 0;
  for (unsigned long frame = 0; tracker.IsTracking() || redraws < 2; ++frame, ++redraws) {
    controller().SetCurrentFrame(frame % ViewerSample::kFrames, false);
    v.Repaint();
  }
  tracker.JoinTrackingThread();
  EXPECT_GT(redraws, 2);
}

}  // namespace
