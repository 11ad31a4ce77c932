#pragma once

// The image view drawn into a small buffer, the viewer sample loaded into the controller, and a
// second canvas on which a test draws what it expects with the drawing object itself.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ArrayMap.h"
#include "core/Preferences.h"
#include "core/RectangleArea.h"
#include "core/UIDManager.h"
#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "synth/HeadlessViewer.h"
#include "synth/ViewerSample.h"
#include "viewer/Controller.h"
#include "viewer/Draw2D.h"
#include "viewer/ViewerBase.h"

namespace image_view_test {

inline uic::Controller& controller() { return *uic::Controller::GetInstance(); }

// A role's colour as the buffer stores an opaque pixel (alpha byte 0).
inline uint32_t opaque(int role) {
  const uic::Preferences::Parameter& prefs = *uic::Preferences::GetGlobalParams();
  return prefs.m_palette[prefs.m_color_index[role]] & 0x00FFFFFFu;
}
inline uint32_t role_argb(int role) {
  const uic::Preferences::Parameter& prefs = *uic::Preferences::GetGlobalParams();
  return prefs.m_palette[prefs.m_color_index[role]];
}
// Selects or deselects as the user does: the flag and the manager's list of selected objects.
inline void select(const UIDBase& object, bool on) {
  UIDManager::GetGlobalUIDManager()->SetSelectionState(object.GetUID(), on);
}

// The image view's background as stored.
inline uint32_t background() { return opaque(6); }

// What At gives off the buffer: no stored pixel has this alpha byte and colour.
constexpr uint32_t kOutside = 0xFFFFFFFF;

// Draw flags that show only what a test looks at: the frame image off, so the view starts as the
// background.
constexpr unsigned kPoints = 0x200 | 0x400;
constexpr unsigned kTracks = 0x800;

// The image view of the controller's tracker in the headless viewer's w x h buffer.
class ProbeViewer : public HeadlessViewer {
 public:
  explicit ProbeViewer(unsigned w = ViewerSample::kWidth, unsigned h = ViewerSample::kHeight)
      : HeadlessViewer(w, h) {}

  // Shows the frame at list index i of the controller's tracker at zoom 1, offset 0.
  void Show(int i) {
    SetFImage(controller().GetCTracker()->GetFeatureImageFromListIndex(i));
    SetView(1.0, 0, 0);
  }
  using HeadlessViewer::SetView;
  void SetView(double zoom, int ox, int oy) { SetView(zoom, 1.0, ox, oy); }
  void SetFlags(unsigned flags) { SetViewOptionDrawFlags(BitMask(flags)); }
  void SetTrackLengths(long before, long after) {
    m_viewOptions.top().m_trackPointsBefore = before;
    m_viewOptions.top().m_trackPointsAfter = after;
  }
  void SetSelectionArea(double x0, double y0, double x1, double y1) {
    RectangleVB& r = GetSelectionArea();
    r.x0 = x0;
    r.y0 = y0;
    r.x1 = x1;
    r.y1 = y1;
  }
  std::vector<Vertex>& PendingMask() { return m_pendingMask; }
  std::vector<Vertex>& PendingLine() { return m_pendingLine; }

  // The whole view, as a repaint draws it; a copy of the buffer.
  const std::vector<uint32_t>& Draw() {
    Update(0, 0, GetWidth(), GetHeight());
    const ArrayMap<unsigned int> buffer = GetDrawBuffer();
    m_pixels.clear();
    for (long y = 0; y < GetHeight(); ++y)
      for (long x = 0; x < GetWidth(); ++x)
        m_pixels.push_back(*buffer.GetElementPtr(static_cast<int>(x), static_cast<int>(y)));
    return m_pixels;
  }
  // Of the last Draw; kOutside for a position off the buffer.
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return kOutside;
    return m_pixels[static_cast<size_t>(y * GetWidth() + x)];
  }
  const std::vector<uint32_t>& Pixels() const { return m_pixels; }

 private:
  std::vector<uint32_t> m_pixels;
};

// The expected picture: a buffer of the view's size cleared to the background, drawn on with the
// drawing object at zoom 1 in image coordinates.
class Twin {
 public:
  explicit Twin(long w = ViewerSample::kWidth, long h = ViewerSample::kHeight)
      : m_w(w), m_h(h), m_pixels(static_cast<size_t>(w * h), background()) {
    m_draw.SetSWBuffer(ArrayMap<unsigned int>(m_pixels.data(), static_cast<unsigned long>(w),
                                              static_cast<unsigned>(w), static_cast<unsigned>(h)));
    m_draw.SetTransformOPC(1.0, 1.0, 0.0, 0.0);
  }
  uic::Draw2D& D() { return m_draw; }
  // kOutside for a position off the buffer.
  uint32_t At(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_w || y >= m_h) return kOutside;
    return m_pixels[static_cast<size_t>(y * m_w + x)];
  }

 private:
  long m_w, m_h;
  std::vector<uint32_t> m_pixels;
  uic::Draw2D m_draw;
};

// The first pixel of the area (x0..x1, y0..y1 inclusive) where the view and the twin differ, as
// text; empty when they agree.
inline std::string first_difference(const ProbeViewer& v, const Twin& t, int x0, int y0, int x1,
                                    int y1) {
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (v.At(x, y) != t.At(x, y)) {
        char text[96];
        std::snprintf(text, sizeof(text), "(%d, %d): view %08X, expected %08X", x, y, v.At(x, y),
                      t.At(x, y));
        return text;
      }
  return "";
}

// The sample's images, written once for the test program.
inline const std::string& sample_folder() {
  static const sequence_files::Folder folder;
  static const std::string path = [] {
    std::string error;
    const std::string p = folder.Path("sample");
    EXPECT_TRUE(ViewerSample::WriteImages(p, error)) << error;
    return p;
  }();
  return path;
}

// A new tracker in the controller with the viewer sample loaded.
struct LoadedSample {
  LoadedSample() {
    controller().SetCTracker(new uic::MetaCTracker());
    EXPECT_EQ(controller().SetSequence(ViewerSample::List(sample_folder())), 0);
    std::string error;
    EXPECT_TRUE(ViewerSample::Populate(*controller().GetCTracker(), &objects, error)) << error;
  }
  ViewerSample::Objects objects;
};

// A new tracker in the controller with n image-less frames of the sample's size and camera.
inline uic::MetaCTracker& bare_tracker(int n) {
  auto* tracker = new uic::MetaCTracker();
  controller().SetCTracker(tracker);
  for (int i = 0; i < n; ++i) {
    SharedPtr<FeatureImage> frame = make_frame(tracker, i);
    frame->SetCamera(ViewerSample::Camera(0), false);
    tracker->AddFImage(frame);
  }
  return *tracker;
}

}  // namespace image_view_test
