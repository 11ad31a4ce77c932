// What the user sees of the viewer sample, against committed pictures: the image view at zoom 1
// and 2, plain and with the lens distortion shown on the distorted frame, and the scene view.
//
// The references in tests/data/viewer are written only when CAMSOLV_UPDATE_REFERENCE is set; look
// at them before committing them. A mismatch writes the picture, the reference and their
// difference into the render tests' output folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/Simgfd.h"
#include "core/UIDManager.h"
#include "image/SequenceFiles.h"
#include "render/RenderPictures.h"
#include "synth/HeadlessViewer.h"
#include "synth/ViewerSample.h"
#include "viewer/Controller.h"
#include "viewer/DrawBufferPng.h"
#include "viewer/MetaCTracker.h"

namespace {

using uic::Controller;

Controller& controller() { return *Controller::GetInstance(); }

constexpr unsigned kW = ViewerSample::kWidth, kH = ViewerSample::kHeight;
constexpr unsigned kDefaultFlags = 0x1F026CF;

// The picture as the PNG holds it (alpha dropped).
Picture picture_of(const ArrayMap<unsigned int>& buffer) {
  Picture p(buffer.GetWidth(), buffer.GetHeight(), 0);
  for (unsigned y = 0; y < p.height; ++y)
    for (unsigned x = 0; x < p.width; ++x) p.at(x, y) = buffer.GetElementQ(x, y) & 0xFFFFFF;
  return p;
}

// An empty picture when the file cannot be read or has another size.
Picture read_png(const std::string& path, unsigned w, unsigned h) {
  auto s = std::make_unique<Simgfd>();
  if (img_open_read(s.get(), path.c_str()) != 0) return {};
  Picture p(w, h, 0);
  bool ok = s->width == w && s->height == h;
  for (unsigned y = 0; y < h && ok; ++y)
    ok = img_read_rgb32_line(reinterpret_cast<unsigned char*>(&p.at(0, y)), s.get()) == 0;
  img_close(s.get());
  if (!ok) return {};
  for (unsigned& v : p.pixels) v &= 0xFFFFFF;
  return p;
}

class ViewerPictures : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(ViewerSample::WriteImages(m_folder.Path("sample"), error)) << error;
    // A tracker of its own: the scene of one that earlier tests used keeps what they did to it
    // (a panned orbit centre, a turned grid, a selected grid with its handle), all of it drawn.
    controller().SetCTracker(new uic::MetaCTracker());
    ASSERT_EQ(controller().SetSequence(ViewerSample::List(m_folder.Path("sample"))), 0);
    ASSERT_TRUE(ViewerSample::Populate(*controller().GetCTracker(), &m_objects, error)) << error;
  }

  // The view of frame i drawn whole into a viewer of the sample's size.
  Picture Draw(unsigned mode, unsigned frame, double zoom, int ox, int oy, unsigned flags) {
    HeadlessViewer v(kW, kH);
    EXPECT_EQ(v.SetFImage(controller().GetCTracker()->GetFeatureImageFromListIndex(frame)), 0);
    v.SetView(zoom, 1.0, ox, oy);
    uic::ViewOptions::Parameter p = v.GetViewOptionsParameter();
    p.m_viewingMode = mode;
    p.m_drawFlags = BitMask(flags);
    v.SetViewOptionsParameter(p);  // draws
    return picture_of(v.GetDrawBuffer());
  }

  sequence_files::Folder m_folder;
  ViewerSample::Objects m_objects;
};

TEST_F(ViewerPictures, MatchTheReferencePictures) {
  struct Case {
    const char* name;
    unsigned mode, frame;
    double zoom;
    int ox, oy;
    unsigned flags;
  };
  // Zoom 2 shows the middle of the frame. The scene view leaves the ground grid out: its lines
  // through the origin lie on the world axes, and equal depths have no defined winner.
  const unsigned distorted = ViewerSample::kDistortedFrame;
  const Case cases[] = {
      {"viewer-image-zoom1", 0, 3, 1.0, 0, 0, kDefaultFlags},
      {"viewer-image-zoom2", 0, 3, 2.0, -80, -60, kDefaultFlags},
      {"viewer-image-k3-zoom1", 0, distorted, 1.0, 0, 0, kDefaultFlags | 0x100},
      {"viewer-image-k3-zoom2", 0, distorted, 2.0, -80, -60, kDefaultFlags | 0x100},
      {"viewer-scene", 1, 3, 1.0, 0, 0, kDefaultFlags & ~0x1000000u},
  };
  const bool update = std::getenv("CAMSOLV_UPDATE_REFERENCE") != nullptr;
  for (const Case& c : cases) {
    const Picture actual = Draw(c.mode, c.frame, c.zoom, c.ox, c.oy, c.flags);
    const std::string reference_path = std::string(CAMSOLV_TEST_DATA "/viewer/") + c.name + ".png";
    if (update) {
      ASSERT_TRUE(write_png(reference_path, actual)) << reference_path;
      continue;
    }
    const Picture reference = read_png(reference_path, kW, kH);
    ASSERT_FALSE(reference.pixels.empty()) << "cannot read " << reference_path;
    if (actual.pixels != reference.pixels) {
      write_comparison(c.name, actual, reference);
      ADD_FAILURE() << c.name << " differs from its reference; see " << render_output_folder();
    }
  }
  if (update) GTEST_SKIP() << "wrote the references: look at them before committing them";
}

// With the view locked, stepping through the frames keeps the anchor at the buffer centre.
TEST_F(ViewerPictures, ALockedViewKeepsTheAnchorAtTheCentre) {
  const SharedPtr<FeaturePoint2D>& picked = m_objects.Point(0, 1, ViewerSample::kFirst3DFrame);
  ASSERT_FALSE(picked->GetFeaturePoint3D().IsNull());
  const vm::Vector3 X = *picked->GetFeaturePoint3D();
  controller().Deselect(true);
  UIDManager::GetGlobalUIDManager()->SetSelectionState(picked->GetUID(), true);
  HeadlessViewer v(kW, kH);
  ASSERT_TRUE(v.GetLockViewAnchor().UpdateAnchor());
  controller().Deselect(true);
  v.SetStateFlags(uic::ViewerBase::eStateLockView, true);
  int previous_ox = 1 << 30;
  for (unsigned f = 0; f < ViewerSample::kFrames; ++f) {
    v.SetFImage(controller().GetCTracker()->GetFeatureImageFromListIndex(f));
    v.SetView(2.0, 1.0, 0, 0);
    v.Repaint();
    double x = 0.0, y = 0.0, depth = 0.0;
    bool in_front = false;
    v.GetFImage()->GetCamera().ProjectPCS(X, x, y, depth, in_front, true);
    ASSERT_TRUE(in_front);
    // The anchor lands within a pixel of the buffer's centre: the offsets are rounded half up
    // when positive and toward zero when negative (zoomed in).
    for (const double w : {v.GetWindowCoordX(x) - 0.5 * kW, v.GetWindowCoordY(y) - 0.5 * kH}) {
      EXPECT_GE(w, -1.0) << "frame " << f;
      EXPECT_LT(w, 1.0) << "frame " << f;
    }
    EXPECT_NE(v.GetImageOffsetX(), previous_ox) << "the camera moves along x";
    previous_ox = v.GetImageOffsetX();
  }
  // Unlocked, the offsets stay where they are set.
  v.SetStateFlags(uic::ViewerBase::eStateLockView, false);
  v.SetView(2.0, 1.0, 3, 4);
  v.Repaint();
  EXPECT_EQ(v.GetImageOffsetX(), 3);
  EXPECT_EQ(v.GetImageOffsetY(), 4);
}

}  // namespace
