// The image view probed pixel by pixel with the default colours: the viewer sample for points,
// distortion, locking and the caption; small hand-made tracks where a window of frames counts.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/Preferences.h"
#include "model/FeatureMapper.h"
#include "model/Scene.h"
#include "render/KVRObject_FeaturePoints.h"
#include "viewer/ImageViewFixture.h"

namespace {

using namespace image_view_test;

// The world point that the camera shows at pixel (x, y), at depth 8.
vm::Vector3 seen_at(const PerspectiveCamera& camera, double x, double y) {
  const vm::Vector3 ray = camera.LineOfSight(x, y);
  return camera.C() + ray * (8.0 / (ray * camera.A()));
}

SharedPtr<FeaturePoint3D> point3d_at(const PerspectiveCamera& camera, double x, double y) {
  const vm::Vector3 X = seen_at(camera, x, y);
  return new_point3d(X.GetX(), X.GetY(), X.GetZ());
}

// Makes role `role` name the palette entry of role `as` while it lives.
class RoleAlias {
 public:
  RoleAlias(int role, int as) : m_role(role) {
    uic::Preferences::Parameter& prefs = *uic::Preferences::GetGlobalParams();
    m_saved = prefs.m_color_index[role];
    prefs.m_color_index[role] = prefs.m_color_index[as];
  }
  ~RoleAlias() { uic::Preferences::GetGlobalParams()->m_color_index[m_role] = m_saved; }

 private:
  int m_role;
  int m_saved;
};

TEST(ImageViewPoints, CrossColourFollowsLinksSupport3DAndSelection) {
  LoadedSample sample;
  const ViewerSample::Objects& o = sample.objects;
  struct Case {
    const char* what;
    unsigned frame;
    int i, j;  // blob, or i < 0 for the lone point
    bool select;
    uint32_t colour;
  };
  const uint32_t green = 0x00FF00, red = 0xFF0000, white = 0xFFFFFF, no3d = 0xEF2929;
  const Case cases[] = {
      {"supported links", 1, 0, 0, false, green},
      {"forward link only, supported", 0, 0, 0, false, green},
      {"no supported link", 1, 1, 0, false, red},
      {"previous unsupported, next supported", 1, 2, 0, false, green},
      {"first point, next unsupported", 0, 2, 0, false, red},
      {"last point, previous unsupported", 5, 2, 0, false, red},
      {"no links", 1, -1, 0, false, white},
      {"frame without 3-D points", 1, 0, 1, false, green},
      {"3-D points in the frame, none here", 2, 0, 0, false, no3d},
      {"3-D points in the frame, lone point", 2, -1, 0, false, no3d},
      {"own 3-D point", 2, 0, 1, false, green},
      {"deleted 3-D point", 2, 1, 1, false, no3d},
      {"spherical 3-D point", 2, 2, 1, false, green},
      {"selected, unsupported", 1, 1, 0, true, 0xFF00FF},
      {"selected, deleted 3-D point", 2, 1, 1, true, 0xFF00FF},
  };
  ProbeViewer v;
  for (const Case& c : cases) {
    const SharedPtr<FeaturePoint2D>& p = c.i < 0 ? o.lone[c.frame] : o.Point(c.i, c.j, c.frame);
    select(*p, c.select);
    v.Show(static_cast<int>(c.frame));
    v.SetFlags(kPoints);
    v.Draw();
    select(*p, false);
    EXPECT_EQ(v.At(static_cast<int>(p->GetX()), static_cast<int>(p->GetY())), c.colour) << c.what;
  }
}

TEST(ImageViewPoints, TranslucentMarkersOfNonBaseAndManualPoints) {
  LoadedSample sample;
  const ViewerSample::Objects& o = sample.objects;
  ProbeViewer v;
  v.Show(1);
  v.SetFlags(kPoints);
  v.Draw();
  // The twin's crosses on the background: the view's centres match them.
  Twin t;
  const FeaturePoint2D& nonbase = *o.Point(4, 0, 1);
  const FeaturePoint2D& manual = *o.Point(3, 0, 1);
  t.D().DrawCross(nonbase.GetX(), nonbase.GetY(), 5, 5, 1.5, 0x4C00FF00);
  t.D().DrawCross(manual.GetX(), manual.GetY(), 5, 5, 1.5, 0x8000FF00);
  const int nx = static_cast<int>(nonbase.GetX()), ny = static_cast<int>(nonbase.GetY());
  EXPECT_EQ(first_difference(v, t, nx - 6, ny - 6, nx + 6, ny + 6), "") << "non-base point";
  const int mx = static_cast<int>(manual.GetX()), my = static_cast<int>(manual.GetY());
  EXPECT_EQ(v.At(mx, my), t.At(mx, my)) << "manual point that is no key";
  // Corner brackets of half size 6 beyond the cross's half length 5, open in the middle.
  for (const auto& [dx, dy] : {std::pair{-6, -6}, {6, -6}, {-6, 6}, {6, 6}})
    EXPECT_NE(v.At(mx + dx, my + dy), background()) << "bracket corner " << dx << " " << dy;
  for (const auto& [dx, dy] : {std::pair{-6, 0}, {6, 0}, {0, -6}, {0, 6}})
    EXPECT_EQ(v.At(mx + dx, my + dy), background()) << "bracket gap " << dx << " " << dy;
  // At a key frame the manual point is opaque.
  v.Show(0);
  v.SetFlags(kPoints);
  v.Draw();
  const FeaturePoint2D& key = *o.Point(3, 0, 0);
  EXPECT_EQ(v.At(static_cast<int>(key.GetX()), static_cast<int>(key.GetY())), 0x00FF00u);
}

// A track over frames first..last of a bare tracker, point k at track_position(k); the link into
// frame k is supported unless k is a multiple of 3.
vm::Vector2 track_position(int k) {
  return vm::Vector2(5.0 + 2.4 * k, 70.0 + 25.0 * std::sin(0.3 * k));
}
bool link_supported(int k) { return k % 3 != 0; }

// The uncertainty ellipse of an automatic point: ten vertices, vertex k at E w_k + position with E
// the covariance's semi-axes (one standard deviation each), w_0 = (15, 0) at the preferences'
// scale and each w turned by a tenth of a turn clockwise in image axes; nothing for a manual point.
TEST(ImageViewPoints, UncertaintyEllipseVerticesFollowTheCovariance) {
  uic::MetaCTracker& tracker = bare_tracker(1);
  SharedPtr<FeaturePoint2D> p = add_point(tracker.GetFeatureImageFromListIndex(0), 80.0, 60.0);
  p->SetBitMask(FeaturePoint2D::eBaseFeature);
  // Standard deviations 1.6 along 30 degrees and 0.9 across it: semi-axes of 24 and 13.5 pixels.
  const double angle = 30.0 * M_PI / 180.0, c = std::cos(angle), sn = std::sin(angle);
  const double major = 1.6 * 1.6, minor = 0.9 * 0.9;
  p->SetCoVariance(static_cast<float>(c * c * major + sn * sn * minor),
                   static_cast<float>(c * sn * (major - minor)),
                   static_cast<float>(sn * sn * major + c * c * minor));
  ASSERT_EQ(uic::Preferences::GetGlobalParams()->m_ellipse_scale, 15.0f);
  // The semi-axes: E E^T is the covariance, and the columns are the two axes in some order.
  const vm::Matrix2 E = p->GetCoVarianceEigenSys();
  EXPECT_NEAR(E(0, 0) * E(0, 0) + E(0, 1) * E(0, 1), p->GetCxx(), 1e-5);
  EXPECT_NEAR(E(0, 0) * E(1, 0) + E(0, 1) * E(1, 1), p->GetCxy(), 1e-5);
  EXPECT_NEAR(E(1, 0) * E(1, 0) + E(1, 1) * E(1, 1), p->GetCyy(), 1e-5);
  EXPECT_NEAR(E(0, 0) * E(0, 1) + E(1, 0) * E(1, 1), 0.0, 1e-9);
  std::vector<double> vertices;
  for (int k = 0; k < 10; ++k) {
    const double phi = -2.0 * M_PI * k / 10.0;
    const double wx = 15.0 * std::cos(phi), wy = 15.0 * std::sin(phi);
    vertices.push_back(E(0, 0) * wx + E(0, 1) * wy + p->GetX());
    vertices.push_back(E(1, 0) * wx + E(1, 1) * wy + p->GetY());
  }
  ProbeViewer v;
  v.Show(0);
  v.SetFlags(kPoints | 0x80000);
  v.Draw();
  for (int k = 0; k < 10; ++k) {
    const double x = vertices[2 * k], y = vertices[2 * k + 1];
    EXPECT_NE(v.At(static_cast<int>(x), static_cast<int>(y)), background()) << "vertex " << k;
    // Inside and outside along the same ray from the centre: the ellipse is an outline, not larger
    // or smaller.
    for (double f : {0.8, 1.2}) {
      const double fx = p->GetX() + f * (x - p->GetX()), fy = p->GetY() + f * (y - p->GetY());
      EXPECT_EQ(v.At(static_cast<int>(fx), static_cast<int>(fy)), background())
          << "vertex " << k << " times " << f;
    }
  }
  // The whole picture area is the point's white cross with the closed polyline through them.
  Twin t;
  t.D().DrawCross(p->GetX(), p->GetY(), 5, 5, 1.5, 0xFFFFFFFF);
  t.D().DrawLines(vertices.data(), 10, true, 1.5, 0xFFFFFFFF, true);
  EXPECT_EQ(first_difference(v, t, 2, 30, 157, 117), "");

  // A manual point draws no ellipse.
  p->SetManual(true);
  v.Draw();
  EXPECT_EQ(v.At(static_cast<int>(vertices[0]), static_cast<int>(vertices[1])), background());
}

TEST(ImageViewTracks, WindowOfFramesAroundTheCurrentOne) {
  constexpr int kCurrent = 50;
  struct Case {
    const char* what;
    int first, last;
    long before, after;
    bool one_colour;  // roles 4 and 5 name the same colour
    bool other_selected;
    int from, to;  // the expected window
  };
  const long huge = 1L << 40;
  const Case cases[] = {
      {"50 back, 10 ahead", 0, 60, 30, 30, false, false, 20, 60},
      {"ends 10 back", 40, 60, 30, 30, false, false, 40, 60},
      {"one colour, 50 back", 0, 60, 30, 30, true, false, 20, 60},
      {"one colour, ends 10 back", 40, 60, 30, 30, true, false, 40, 60},
      {"negative lengths", 0, 60, -5, -7, false, false, 50, 50},
      {"one colour, negative lengths", 0, 60, -5, -7, true, false, 50, 50},
      {"one colour, huge lengths", 0, 60, huge, huge, true, false, 0, 60},
      {"another point selected", 0, 60, 30, 30, false, true, 20, 60},
      {"one colour, another point selected", 0, 60, 30, 30, true, true, 20, 60},
  };
  for (const Case& c : cases) {
    uic::MetaCTracker& tracker = bare_tracker(61);
    std::vector<SharedPtr<FeaturePoint2D>> track(61);
    for (int k = c.first; k <= c.last; ++k) {
      const vm::Vector2 p = track_position(k);
      track[k] = add_point(tracker.GetFeatureImageFromListIndex(k), p.GetX(), p.GetY());
      track[k]->SetBitMask(FeaturePoint2D::eBaseFeature);
      if (k > c.first) link(track[k - 1], track[k])->SetSupport(0, false);
      if (k > c.first && link_supported(k))
        track[k]->GetPreviousCorrespondence()->SetSupport(1, true);
    }
    SharedPtr<FeaturePoint2D> other =
        add_point(tracker.GetFeatureImageFromListIndex(kCurrent), 80.0, 110.0);
    other->SetBitMask(FeaturePoint2D::eBaseFeature);
    select(*other, c.other_selected);
    const RoleAlias alias(5, c.one_colour ? 4 : 5);

    ProbeViewer v;
    v.Show(kCurrent);
    v.SetFlags(kPoints | kTracks);
    v.SetTrackLengths(c.before, c.after);
    v.Draw();
    select(*other, false);

    Twin t;
    const uint32_t fade = c.other_selected ? 0x26FFFFFF : 0xFFFFFFFF;
    const uint32_t yellow = role_argb(4) & fade, red = role_argb(5) & fade;
    if (c.one_colour) {
      std::vector<double> xy;
      for (int k = c.from; k <= c.to; ++k) {
        xy.push_back(track[k]->GetX());
        xy.push_back(track[k]->GetY());
      }
      t.D().DrawLines(xy.data(), static_cast<long>(xy.size() / 2), false, 1.5, yellow, true);
    } else {
      // Outwards from the current point: ahead first, then back.
      for (int k = kCurrent; k < c.to; ++k)
        t.D().DrawLine(track[k]->GetX(), track[k]->GetY(), track[k + 1]->GetX(),
                       track[k + 1]->GetY(), 1.5, link_supported(k + 1) ? yellow : red);
      for (int k = kCurrent; k > c.from; --k)
        t.D().DrawLine(track[k]->GetX(), track[k]->GetY(), track[k - 1]->GetX(),
                       track[k - 1]->GetY(), 1.5, link_supported(k) ? yellow : red);
    }
    t.D().DrawCross(80.0, 110.0, 5, 5, 1.5, c.other_selected ? 0xFFFF00FF : role_argb(2));
    const uint32_t cross = link_supported(kCurrent) ? role_argb(0) : role_argb(1);
    t.D().DrawCross(track[kCurrent]->GetX(), track[kCurrent]->GetY(), 5, 5, 1.5, cross);
    EXPECT_EQ(first_difference(v, t, 2, 30, 157, 117), "") << c.what;
  }
}

TEST(ImageViewAnchors, TrackCountsOnlyProjectionsInsideThePicture) {
  // Anchors in frames 0..20 whose 3-D points project on the row y = 80, except those of frames 7
  // and 8, which lie above the picture. The current frame 10 shows its anchor at (80, 100).
  uic::MetaCTracker& tracker = bare_tracker(21);
  const PerspectiveCamera camera = ViewerSample::Camera(0);
  const auto projection = [](int k) {
    return k == 7 || k == 8 ? vm::Vector2(80.0, -40.0) : vm::Vector2(10.0 + 7.0 * k, 80.0);
  };
  std::vector<SharedPtr<FeaturePoint2D>> anchors;
  for (int k = 0; k <= 20; ++k) {
    const SharedPtr<FeatureImage>& frame = tracker.GetFeatureImageFromListIndex(k);
    SharedPtr<FeaturePoint2D> a = new_point(frame, 80.0, 100.0);
    a->SetBitMask(FeaturePoint2D::eAnchor | FeaturePoint2D::eKeyPoint);
    a->SetFeaturePoint3D(point3d_at(camera, projection(k).GetX(), projection(k).GetY()));
    frame->AddAnchor2D(a);
    if (!anchors.empty()) link(anchors.back(), a);
    anchors.push_back(a);
  }
  ProbeViewer v;
  v.Show(10);
  v.SetFlags(0x4000 | kTracks);
  v.SetTrackLengths(3, 2);
  v.Draw();

  Twin t;
  // The error line to the anchor's own projection, then the track 5, 6, (7, 8 skipped), 9 .. 12.
  t.D().DrawLine(80.0, 100.0, 80.0, 80.0, 1.5, role_argb(12));
  std::vector<double> xy;
  for (int k : {5, 6, 9, 10, 11, 12}) {
    double x = 0.0, y = 0.0, depth = 0.0;
    bool inside = false;
    camera.ProjectPCS(*anchors[k]->GetFeaturePoint3D(), x, y, depth, inside, true);
    ASSERT_TRUE(inside) << k;
    xy.push_back(x);
    xy.push_back(y);
  }
  t.D().DrawLines(xy.data(), 6, false, 1.5, role_argb(4), true);
  // Above the anchor's marker (a diamond of radius 7 about (80, 100)).
  EXPECT_EQ(first_difference(v, t, 2, 30, 157, 90), "");
  EXPECT_EQ(v.At(80, 88), opaque(12)) << "error line";
}

TEST(ImageViewPoints3D, ReprojectionLineColourFollowsDeletion) {
  // Points at x = 30 whose 3-D points project 20 px to the right; a spherical one is a direction
  // seen from the frame's camera.
  uic::MetaCTracker& tracker = bare_tracker(1);
  const SharedPtr<FeatureImage>& frame = tracker.GetFeatureImageFromListIndex(0);
  const PerspectiveCamera& camera = frame->GetCamera();
  struct Row {
    double y;
    int kind;  // 0 deleted, 1 Cartesian, 2 spherical, 3 none, 4 projecting outside
  };
  const Row rows[] = {{40, 0}, {60, 1}, {80, 2}, {100, 3}, {110, 4}};
  for (const Row& r : rows) {
    SharedPtr<FeaturePoint2D> p = add_point(frame, 30.0, r.y);
    if (r.kind == 0 || r.kind == 1) p->SetFeaturePoint3D(point3d_at(camera, 50.0, r.y));
    if (r.kind == 0) p->GetFeaturePoint3D()->SetBitMaskValue(2, true);
    if (r.kind == 4) p->SetFeaturePoint3D(point3d_at(camera, 300.0, r.y));
    if (r.kind == 2) {
      FeaturePoint2D at(frame.GetPtr(), 50.0, r.y);
      const vm::Vector3 s = FeatureMapper(camera).SphericalCoordinates(at, false);
      SharedPtr<FeaturePoint3D> q;
      q.AllocNew(s.GetX(), s.GetY(), s.GetZ(), FeaturePoint3D::eSpherical);
      p->SetFeaturePoint3D(q);
    }
  }
  ProbeViewer v;
  v.Show(0);
  v.SetFlags(0x1000);
  v.Draw();
  Twin t;
  t.D().DrawLine(50.0, 40.0, 30.0, 40.0, 1.5, role_argb(18));
  t.D().DrawLine(50.0, 60.0, 30.0, 60.0, 1.5, role_argb(12));
  t.D().DrawLine(50.0, 80.0, 30.0, 80.0, 1.5, role_argb(12));
  EXPECT_EQ(first_difference(v, t, 2, 30, 157, 117), "");
  EXPECT_EQ(v.At(40, 40), opaque(18)) << "deleted";
  EXPECT_EQ(v.At(40, 60), opaque(12)) << "the next one";
}

TEST(ImageViewSelection, RectangleFillsTheSameAreaEitherWay) {
  LoadedSample sample;
  struct Case {
    double x0, y0, x1, y1;
  };
  const Case drags[] = {{40, 50, 100, 90}, {100, 90, 40, 50}, {100, 50, 40, 90}};
  Twin t;
  t.D().FillRectangle(40, 50, 60, 40, 0x20303030);
  for (const Case& c : drags) {
    ProbeViewer v;
    v.Show(1);
    v.SetFlags(0);
    v.SetStateFlags(uic::ViewerBase::eStateRectSelect, true);
    v.SetSelectionArea(c.x0, c.y0, c.x1, c.y1);
    v.Draw();
    // Inside the dashed frames.
    EXPECT_EQ(first_difference(v, t, 42, 52, 98, 88), "") << c.x0 << " " << c.y0;
    EXPECT_NE(v.At(41, 70), background()) << "dashed frame";
  }
  // Zero width: only the frames, no fill.
  ProbeViewer v;
  v.Show(1);
  v.SetFlags(0);
  v.SetStateFlags(uic::ViewerBase::eStateRectSelect, true);
  v.SetSelectionArea(70, 50, 70, 90);
  v.Draw();
  EXPECT_EQ(v.At(72, 70), background());
  bool framed = false;
  for (int y = 50; y <= 90; ++y) framed |= v.At(70, y) != background();
  EXPECT_TRUE(framed);
}

TEST(ImageViewDistortion, FlagWithoutDistortionChangesNothing) {
  LoadedSample sample;
  ProbeViewer off, on;
  off.Show(1);
  on.Show(1);
  on.SetFlags(0x1F026CF | 0x100);
  off.SetFlags(0x1F026CF & ~0x100u);
  EXPECT_TRUE(off.Draw() == on.Draw());
}

// The darkness-weighted centre of the dot near (x, y): pixels whose green byte is below 45 (the
// sample's wave never gets that dark).
vm::Vector2 dot_centre(const ProbeViewer& v, double x, double y) {
  double sw = 0.0, sx = 0.0, sy = 0.0;
  const int cx = static_cast<int>(std::lround(x)), cy = static_cast<int>(std::lround(y));
  for (int yy = cy - 4; yy <= cy + 4; ++yy)
    for (int xx = cx - 4; xx <= cx + 4; ++xx) {
      const double w = std::max(0.0, 45.0 - ((v.At(xx, yy) >> 8) & 0xFF));
      sw += w;
      sx += w * xx;
      sy += w * yy;
    }
  return sw > 0.0 ? vm::Vector2(sx / sw, sy / sw) : vm::Vector2(-100.0, -100.0);
}

TEST(ImageViewDistortion, UndistortedImagePutsTheDotsOnTheGrid) {
  LoadedSample sample;
  const unsigned f = ViewerSample::kDistortedFrame;
  const PerspectiveCamera camera = ViewerSample::Camera(f);
  ASSERT_NE(camera.RadialDistortionK3(), 0.0);
  ProbeViewer plain, undistorted;
  plain.Show(static_cast<int>(f));
  plain.SetFlags(0x1);
  plain.Draw();
  undistorted.Show(static_cast<int>(f));
  undistorted.SetFlags(0x1 | 0x100);
  undistorted.Draw();
  double largest_shift = 0.0;
  for (const vm::Vector2& g : ViewerSample::DotGrid()) {
    double dx = 0.0, dy = 0.0;
    camera.Undist2Dist(g.GetX(), g.GetY(), dx, dy, false);
    largest_shift = std::max(largest_shift, std::hypot(dx - g.GetX(), dy - g.GetY()));
    const vm::Vector2 d = dot_centre(plain, dx, dy);
    EXPECT_NEAR(d.GetX(), dx, 0.5) << "distorted dot of " << g.GetX() << " " << g.GetY();
    EXPECT_NEAR(d.GetY(), dy, 0.5) << "distorted dot of " << g.GetX() << " " << g.GetY();
    const vm::Vector2 u = dot_centre(undistorted, g.GetX(), g.GetY());
    EXPECT_NEAR(u.GetX(), g.GetX(), 0.5) << "undistorted dot of " << g.GetX() << " " << g.GetY();
    EXPECT_NEAR(u.GetY(), g.GetY(), 0.5) << "undistorted dot of " << g.GetX() << " " << g.GetY();
  }
  EXPECT_GT(largest_shift, 3.0) << "the sample's lens must move the dots visibly";
}

TEST(ImageViewLocking, LockedFrameShowsOnlyImageBorderOverlaysAndCaption) {
  LoadedSample sample;
  const BitMask defaults = uic::ViewOptions::Parameter().m_drawFlags;
  const unsigned untracked = defaults.GetBitMask() & (0x1 | 0x100 | 0x2000 | 0x40000 | 0x8000);
  ProbeViewer expected, locked, unlocked;
  expected.Show(2);
  expected.SetFlags(untracked);
  unlocked.Show(2);
  const SharedPtr<FeatureImage>& frame =
      controller().GetCTracker()->GetFeatureImageFromListIndex(2);
  frame->SetBitMaskValue(FeatureImage::eLocked, true);
  locked.Show(2);
  locked.Draw();
  EXPECT_TRUE(locked.ArePointsStale()) << "a locked frame hands no 3-D points over";
  frame->SetBitMaskValue(FeatureImage::eLocked, false);
  EXPECT_TRUE(locked.Pixels() == expected.Draw());
  EXPECT_FALSE(unlocked.Draw() == expected.Pixels()) << "the unlocked frame shows its tracking";
}

TEST(ImageViewCaption, FrameNumberInItsCellAtBufferPixelTen) {
  LoadedSample sample;
  struct Case {
    double zoom;
    int ox, oy;
  };
  const Case cases[] = {{1.0, 0, 0}, {2.0, -40, -40}, {0.5, 130, 60}};
  Twin t;
  t.D().PrintText(10, 10, "Image: 0003", role_argb(8));
  for (const Case& c : cases) {
    ProbeViewer v;
    v.Show(3);
    v.SetView(c.zoom, c.ox, c.oy);
    v.SetFlags(0);
    v.Draw();
    EXPECT_EQ(first_difference(v, t, 8, 8, 120, 28), "") << "zoom " << c.zoom;
  }
}

TEST(ImageViewScene, PointsReachTheSceneOncePerFrameChange) {
  LoadedSample sample;
  Scene& scene = controller().GetCTracker()->GetSceneRef();
  const ListFP3D* list = &controller().GetCTracker()->GetFeatureMap()->GetFPoint3DList();
  ProbeViewer v;
  // Forgets the hand-over, draws, and tells whether the list was handed over again.
  const auto handed_over = [&](unsigned flags) {
    scene.GetPointCloud()->SetFPoint3DList(nullptr);
    v.SetFlags(flags);
    v.Draw();
    return scene.GetPointCloud()->GetFPoint3DList() == list;
  };
  v.Show(2);
  EXPECT_FALSE(handed_over(0x1F026CF & ~0x4Cu)) << "no point category shown";
  EXPECT_TRUE(v.ArePointsStale());
  EXPECT_TRUE(handed_over(0x4)) << "first drawing of the frame";
  EXPECT_FALSE(handed_over(0x4)) << "repaint of the same frame";
  v.Show(3);
  EXPECT_TRUE(handed_over(0x40)) << "new frame";
  EXPECT_FALSE(handed_over(0x1F026CF));
}

}  // namespace
