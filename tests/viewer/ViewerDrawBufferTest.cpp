/*
 * Checks the pixels that a headless viewer draws into its buffer: resizing, partial repaints, PNG
 * export, a bad viewing mode and changed colours. The usual pattern is to fill the buffer with
 * kSentinel, trigger a drawing and compare a copy from pixels(), so that a pixel still holding the
 * sentinel was not drawn. Frames come from load_sequence() through the process-wide controller,
 * whose tracker stays for later tests.
 */
#include "viewer/Viewer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/Simgfd.h"
#include "core/Preferences.h"
#include "image/SequenceFiles.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "render/KVRObject_Grid.h"
#include "synth/HeadlessViewer.h"
#include "viewer/Controller.h"
#include "viewer/DrawBufferPng.h"
#include "viewer/MetaCTracker.h"

namespace {

using sequence_files::Folder;
using uic::Controller;
using uic::ViewOptions;

Controller& controller() { return *Controller::GetInstance(); }

// Stands for "not drawn", so it must differ from what the viewer draws; the repaint test asserts
// this for the background.
constexpr unsigned kSentinel = 0x12345678;

// The controller's tracker holds a sequence of n frames of w x h pixels.
void load_sequence(const Folder& folder, unsigned n, unsigned w, unsigned h) {
  if (controller().GetCTracker() == nullptr) controller().SetCTracker(new uic::MetaCTracker());
  ASSERT_EQ(controller().SetSequence(folder.WriteSequence("s", n, w, h)), 0);
}

// Copies the buffer row by row, pixel (x, y) at index y * width + x, so a result survives later
// drawing. GetDrawBuffer() itself gives access to the viewer's own pixels: filling what it returns
// changes the picture.
std::vector<unsigned> pixels(const uic::Viewer& v) {
  const ArrayMap<unsigned int> b = v.GetDrawBuffer();
  std::vector<unsigned> out;
  for (unsigned y = 0; y < b.GetHeight(); ++y)
    for (unsigned x = 0; x < b.GetWidth(); ++x) out.push_back(b.GetElementQ(x, y));
  return out;
}

// Since this repaints, a sentinel fill must come after it, unless the repaint is itself what is
// being tested.
void set_mode(uic::Viewer& v, unsigned mode) {
  ViewOptions::Parameter p = v.GetViewOptionsParameter();
  p.m_viewingMode = mode;
  v.SetViewOptionDrawFlags(p.m_drawFlags);
  v.SetViewOptionsParameter(p);  // repaints
}

TEST(ViewerDrawBuffer, ResizingKeepsThePictureCentred) {
  HeadlessViewer v;
  EXPECT_EQ(v.GetWidth(), 640);
  EXPECT_EQ(v.GetHeight(), 480);
  v.SetDrawBufferSize(320, 240);
  v.SetView(1.0, 1.0, 10, 20);
  v.SetDrawBufferSize(641, 481);
  EXPECT_EQ(v.GetWidth(), 641);
  EXPECT_EQ(v.GetHeight(), 481);
  // The offsets move by half the size change, cut towards zero: 321 / 2 gives 160 and 241 / 2
  // gives 120. Shrinking gives -160 and -120, so the old offsets return exactly; rounding down
  // would give -161 and let the picture drift by a pixel.
  EXPECT_EQ(v.GetImageOffsetX(), 10 + 160);
  EXPECT_EQ(v.GetImageOffsetY(), 20 + 120);
  v.SetDrawBufferSize(320, 240);
  EXPECT_EQ(v.GetImageOffsetX(), 10);
  EXPECT_EQ(v.GetImageOffsetY(), 20);
  EXPECT_EQ(v.GetDrawBuffer().GetWidth(), 320u);
  EXPECT_EQ(v.GetDrawBuffer().GetHeight(), 240u);
}

// Without a frame both views only clear the region to their background.
TEST(ViewerDrawBuffer, RepaintAreaRedrawsTheGrownRectangleOnly) {
  Folder folder;
  load_sequence(folder, 1, 16, 12);
  for (unsigned mode : {0u, 1u}) {
    HeadlessViewer v(120, 90);
    set_mode(v, mode);
    const unsigned background = pixels(v)[0];
    ASSERT_NE(background, kSentinel);
    v.GetDrawBuffer().Fill(kSentinel);
    uic::UpdateRect rect;
    rect.Init(40, 30, 3);
    rect.Update(44, 36);  // a circle's box covers the last step only: (40, 30)-(44, 36)
    // A margin that swallows the box leaves an empty area, not a huge one.
    v.RepaintArea(rect, -10);
    for (unsigned q : pixels(v)) ASSERT_EQ(q, kSentinel) << "mode " << mode;
    v.RepaintArea(rect, 2);
    const std::vector<unsigned> p = pixels(v);
    for (int y = 0; y < 90; ++y)
      for (int x = 0; x < 120; ++x) {
        // The box grows by radius plus margin, 3 + 2 = 5, on each side, and the far edges are
        // exclusive: x from 40 - 5 = 35 up to 44 + 5 = 49, y from 25 up to 41. With margin -10
        // above, the sum is -7 and the left edge 47 passes the right edge 37.
        const bool inside = x >= 35 && x < 49 && y >= 25 && y < 41;
        ASSERT_EQ(p[y * 120 + x], inside ? background : kSentinel)
            << "mode " << mode << " at " << x << ", " << y;
      }
  }
}

TEST(ViewerDrawBuffer, PartialUpdateEqualsTheFullOne) {
  Folder folder;
  load_sequence(folder, 2, 40, 30);
  // The selected grid's handle puts more items on the grid's rows: a region that clips them away
  // must still draw those rows as the whole view does.
  controller().SelectGroundGrid(true, false, true);
  for (unsigned mode : {0u, 1u}) {
    HeadlessViewer v(160, 120);
    ASSERT_EQ(v.SetFImage(controller().GetCTracker()->GetFeatureImageFromListIndex(1)), 0);
    v.SetView(2.0, 1.0, 37, 21);
    set_mode(v, mode);
    v.Repaint();  // the second drawing, as the partial one below: stale data is handed over once
    const std::vector<unsigned> full = pixels(v);
    // The last two regions reach over the buffer's edges: 60 x 40 and 15 x 15 pixels of them
    // remain, and Update() has to clip them.
    const struct {
      long x, y, w, h;
    } regions[] = {{0, 0, 160, 120}, {13, 7, 61, 45}, {100, 80, 100, 100}, {-5, -5, 20, 20}};
    for (const auto& r : regions) {
      v.GetDrawBuffer().Fill(kSentinel);
      v.Update(r.x, r.y, r.w, r.h);
      const std::vector<unsigned> part = pixels(v);
      for (long y = 0; y < 120; ++y)
        for (long x = 0; x < 160; ++x) {
          const bool inside = x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
          ASSERT_EQ(part[y * 160 + x], inside ? full[y * 160 + x] : kSentinel)
              << "mode " << mode << " region " << r.x << ", " << r.y << " at " << x << ", " << y;
        }
    }
  }
  controller().GetSelection().Deselect(true);
}

TEST(ViewerDrawBuffer, WritesItsPictureAsPng) {
  HeadlessViewer v(23, 7);
  const ArrayMap<unsigned int> b = v.GetDrawBuffer();
  // Red depends on x alone and green on y alone, so swapped or shifted rows and columns would
  // show. The largest values, 22 * 11 = 242 and 6 * 37 = 222, still fit a byte.
  for (unsigned y = 0; y < 7; ++y)
    for (unsigned x = 0; x < 23; ++x)
      b.SetElementQ((x * 11u) << 16 | (y * 37u) << 8 | (x ^ y), x, y);
  b.SetElementQ(0xFF123456, 3, 2);  // alpha is dropped
  Folder folder;
  const std::string path = folder.Path("view.png");
  ASSERT_EQ(uic::write_draw_buffer_png(b, path.c_str()), 0);
  auto s = std::make_unique<Simgfd>();
  ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
  ASSERT_EQ(s->width, 23u);
  ASSERT_EQ(s->height, 7u);
  std::vector<unsigned> line(23);
  for (unsigned y = 0; y < 7; ++y) {
    ASSERT_EQ(img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get()), 0);
    for (unsigned x = 0; x < 23; ++x)
      ASSERT_EQ(line[x] & 0xFFFFFF, b.GetElementQ(x, y) & 0xFFFFFF) << x << ", " << y;
  }
  img_close(s.get());
  // A folder that does not exist and an empty buffer are both reported as -1.
  EXPECT_EQ(uic::write_draw_buffer_png(b, folder.Path("missing/view.png").c_str()), -1);
  EXPECT_EQ(uic::write_draw_buffer_png(ArrayMap<unsigned int>(), path.c_str()), -1);
}

TEST(ViewerDrawBuffer, BadViewingModeDrawsNothing) {
  Folder folder;
  load_sequence(folder, 1, 16, 12);
  HeadlessViewer v(64, 48);
  // Filled before the mode is set, because the repaint inside set_mode() is the one that must
  // leave the buffer untouched.
  v.GetDrawBuffer().Fill(kSentinel);
  LogCapture log;
  set_mode(v, 2);
  EXPECT_TRUE(log.Has("Warning: bad viewing mode 2")) << ::testing::PrintToString(log.lines);
  for (unsigned p : pixels(v)) ASSERT_EQ(p, kSentinel);
}

// The scene's object colours follow the colour roles once a scene is there to take them.
TEST(ViewerDrawBuffer, ChangedColoursWaitForTheScene) {
  if (controller().GetCTracker() != nullptr) GTEST_SKIP() << "needs a process of its own";
  uic::Preferences::Parameter& prefs = *uic::Preferences::GetGlobalParams();
  prefs.m_colors_changed = true;
  HeadlessViewer v(32, 24);
  {
    LogCapture log;
    v.Repaint();
    EXPECT_EQ(log.Count("Warning: scene not set"), 1) << ::testing::PrintToString(log.lines);
    // The flag has to survive a repaint without a scene, or the colours would never reach the
    // scene set below.
    EXPECT_TRUE(prefs.m_colors_changed);
  }
  controller().SetCTracker(new uic::MetaCTracker());
  Scene& scene = controller().GetCTracker()->GetSceneRef();
  const int grid_role = prefs.m_color_index[22];
  // The change flag is still set from the first part, so the next repaint picks this role up
  // without further notice. Preferences are global, hence the old index is put back at the end.
  prefs.m_color_index[22] = 118;  // magenta
  LogCapture log;
  v.Repaint();
  EXPECT_FALSE(log.Has("Warning: scene not set"));
  EXPECT_FALSE(prefs.m_colors_changed);
  EXPECT_EQ(scene.GetGroundGrid()->GetObjectColor().GetColor(), prefs.m_palette[118]);
  prefs.m_color_index[22] = grid_role;
}

}  // namespace
