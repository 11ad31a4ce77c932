// The image view's vector overlays: masks, focal gizmos and reference lines of the frame, and the
// mask or line being drawn, against the test's own drawing of what each should show.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "viewer/ImageViewFixture.h"

namespace {

using namespace image_view_test;

// Draw flags, one for each overlay under test. The tests pass them without a flag for the frame
// image, so every pixel an overlay leaves alone keeps the background colour that a fresh Twin also
// starts with.
constexpr unsigned kMasks = 0x2000;
constexpr unsigned kGizmos = 0x40000;
constexpr unsigned kLines = 0x8000;

// Interleaves x and y and drops z, the layout the drawing object reads. Its calls take the number
// of points, not of doubles: four vertices give eight values and are passed as 4.
std::vector<double> flat(const std::vector<vm::Vector3>& points) {
  std::vector<double> xy;
  for (const vm::Vector3& p : points) {
    xy.push_back(p.GetX());
    xy.push_back(p.GetY());
  }
  return xy;
}

// The vertex has a single key, at the given frame.
Vertex vertex_at(double x, double y, long frame = 0) {
  Vertex v;
  v.SetValue(frame, vm::Vector3(x, y, 0.0));
  return v;
}

TEST(ImageOverlayMasks, FaceOutlineAndVertexDiscsAtKeysAndBetween) {
  LoadedSample sample;
  const ViewerSample::Objects& o = sample.objects;
  struct Case {
    const char* what;
    const PolygonMask* mask;
    unsigned frame;
    bool key;  // every vertex keyed at the frame
    // Inclusive pixel bounds of the comparison, kept to the one mask so that the sample's other
    // overlays don't count as differences.
    int x0, y0, x1, y1;
  };
  const Case cases[] = {
      {"default colour, key frame", o.mask, 0, true, 50, 42, 117, 84},
      {"default colour, between keys", o.mask, 2, false, 50, 42, 117, 84},
      {"default colour, second key", o.mask, 4, true, 50, 42, 117, 84},
      {"own colour, key frame", o.colouredMask, 0, true, 104, 2, 154, 42},
      {"own colour, held key", o.colouredMask, 2, false, 104, 2, 154, 42},
  };
  for (const Case& c : cases) {
    ProbeViewer v;
    v.Show(static_cast<int>(c.frame));
    v.SetFlags(kMasks);
    // The comparison reads the pixels copied by the last Draw, so flags and frame must be set
    // before it.
    v.Draw();
    // The AND keeps the colour and only the top alpha bit: an opaque 0xFF becomes 0x80, a
    // half-transparent face under an opaque outline.
    uint32_t outline = role_argb(9), face = outline & 0x80FFFFFF;
    // A mask with bit 1 set brings its own colour: the face takes it with its stored alpha, the
    // outline the same colour forced opaque.
    if (c.mask->GetBitMaskValue(1)) {
      face = c.mask->GetFaceColor().ToLongColorARGB();
      outline = face | 0xFF000000;
    }
    std::vector<vm::Vector3> P;
    // Fatal on a mismatch, because the drawing below reads four points from the flat array.
    ASSERT_EQ(c.mask->GetVertexPositions(&P, c.frame), 4u) << c.what;
    const std::vector<double> xy = flat(P);
    Twin t;
    // Face, outline, discs: the order matters, since translucent colours blend with what is
    // already there.
    t.D().FillPoly(xy.data(), 4, face);
    t.D().DrawLines(xy.data(), 4, true, 1.5, outline, true);
    for (const vm::Vector3& p : P)
      t.D().FillCircle(p.GetX(), p.GetY(), 4.0, role_argb(10) & (c.key ? 0xFFFFFFFF : 0x80FFFFFF));
    EXPECT_EQ(first_difference(v, t, c.x0, c.y0, c.x1, c.y1), "") << c.what;
  }
  // Past its range the coloured mask is gone.
  ProbeViewer v;
  v.Show(3);
  v.SetFlags(kMasks);
  v.Draw();
  EXPECT_EQ(first_difference(v, Twin(), 104, 2, 154, 42), "") << "range ended";
}

TEST(ImageOverlayPending, MaskAndLineBeingDrawn) {
  struct Case {
    const char* what;
    std::vector<vm::Vector2> mask, line;
    int mouse_x, mouse_y;
  };
  const Case cases[] = {
      {"mask of one vertex", {{40, 60}}, {}, 100, 60},
      {"mask of two vertices", {{40, 60}, {80, 60}}, {}, 80, 100},
      {"line of three vertices", {}, {{20, 30}, {60, 30}, {100, 50}}, 100, 90},
      {"line of two vertices", {}, {{20, 30}, {60, 30}}, 100, 90},
  };
  for (const Case& c : cases) {
    // The new tracker holds one frame without image or stored overlays, so only the pending
    // vertices can show.
    bare_tracker(1);
    ProbeViewer v;
    v.Show(0);
    v.SetFlags(kMasks | kLines);
    v.SetMouse(c.mouse_x, c.mouse_y);
    for (const vm::Vector2& p : c.mask) v.PendingMask().push_back(vertex_at(p.GetX(), p.GetY()));
    for (const vm::Vector2& p : c.line) v.PendingLine().push_back(vertex_at(p.GetX(), p.GetY()));
    v.Draw();

    Twin t;
    if (!c.mask.empty()) {
      std::vector<double> xy;
      for (const vm::Vector2& p : c.mask) {
        xy.push_back(p.GetX());
        xy.push_back(p.GetY());
      }
      // One vertex has no edge yet; two give a single open edge, not a closed outline.
      if (c.mask.size() > 1) t.D().DrawLines(xy.data(), 2, false, 1.5, role_argb(9), true);
      const vm::Vector2& last = c.mask.back();
      // The edge still being drawn runs from the last vertex to the mouse, for example from (80,
      // 60) to (80, 100). At zoom 1 and offset 0, mouse and image coordinates coincide.
      t.D().DrawLine(last.GetX(), last.GetY(), c.mouse_x, c.mouse_y, 1.5, role_argb(9));
      for (const vm::Vector2& p : c.mask) t.D().FillCircle(p.GetX(), p.GetY(), 4.0, role_argb(10));
    }
    if (!c.line.empty()) {
      // Vertices pair up into separate lines, and both cases begin with the same finished pair.
      t.D().DrawLine(20, 30, 60, 30, 1.0, role_argb(13));
      // Only an odd vertex waits for its partner: with three, (100, 50) is joined to the mouse;
      // with two, the mouse adds nothing.
      if (c.line.size() == 3) t.D().DrawLine(100, 50, c.mouse_x, c.mouse_y, 1.5, role_argb(13));
      for (const vm::Vector2& p : c.line) t.D().FillCircle(p.GetX(), p.GetY(), 4.0, role_argb(10));
    }
    EXPECT_EQ(first_difference(v, t, 2, 27, 157, 117), "") << c.what;
  }
}

TEST(ImageOverlayDistortion, VerticesSitAtTheirUndistortedPositions) {
  LoadedSample sample;
  const unsigned f = ViewerSample::kDistortedFrame;
  const PerspectiveCamera camera = ViewerSample::Camera(f);
  VertexObjectPool& pool = controller().GetCTracker()->GetVertexObjectPoolRef();
  // Keyed at the frame only, so the discs are opaque, near a corner where the lens moves most.
  LineStrip strip;
  strip.SetImageIndexRange(0, ViewerSample::kFrames - 1);
  strip.AddVertex(vm::Vector3(150.0, 110.0, 0.0), f);
  strip.AddVertex(vm::Vector3(120.0, 112.0, 0.0), f);
  pool.AppendLineStrip(strip);
  PolygonMask mask;
  mask.SetImageIndexRange(0, ViewerSample::kFrames - 1);
  for (const auto& [x, y] : {std::pair{8.0, 112.0}, {30.0, 112.0}, {20.0, 100.0}})
    mask.AddVertex(vm::Vector3(x, y, 0.0), f);
  pool.AppendPolyMask(mask);

  // The same stored vertices are drawn twice; only flag 0x100 differs, which moves the expected
  // disc centres through the lens.
  for (const bool undistort : {false, true}) {
    ProbeViewer v;
    v.Show(static_cast<int>(f));
    v.SetFlags(kMasks | kLines | (undistort ? 0x100 : 0));
    v.Draw();
    for (const auto& [x, y] : {std::pair{150.0, 110.0}, {120.0, 112.0}, {8.0, 112.0}}) {
      double ux = x, uy = y;
      if (undistort) camera.Dist2Undist(x, y, ux, uy, false);
      EXPECT_EQ(v.At(static_cast<int>(std::lround(ux)), static_cast<int>(std::lround(uy))),
                opaque(10))
          << x << " " << y << (undistort ? " undistorted" : "");
    }
  }
  double ux = 0.0, uy = 0.0;
  // Guards the check above: a disc of radius 4 plus at most 0.71 of pixel rounding stays under 5,
  // so a disc left at the distorted position can't cover the undistorted pixel.
  camera.Dist2Undist(150.0, 110.0, ux, uy, false);
  EXPECT_GT(std::hypot(ux - 150.0, uy - 110.0), 5.0) << "a disc's radius: the test tells apart";
}

TEST(ImageOverlayGizmo, GizmoWithoutAllTwelvePositionsDrawsNothing) {
  bare_tracker(1);
  VertexObjectPool& pool = controller().GetCTracker()->GetVertexObjectPoolRef();
  const double p[12][2] = {{8, 78},  {40, 82},  {8, 92},  {40, 90},  {46, 76}, {48, 110},
                           {58, 76}, {56, 110}, {66, 84}, {100, 80}, {66, 98}, {100, 100}};
  FocalGizmo gizmo;
  gizmo.SetImageIndexRange(0, 0);
  for (const auto& v : p) gizmo.AddVertex(vm::Vector3(v[0], v[1], 0.0), 0);
  pool.AppendFocalGizmo(gizmo);
  {
    ProbeViewer v;
    v.Show(0);
    v.SetFlags(kGizmos);
    v.Draw();
    // Inside the red pair's face, off its lines and discs.
    const uint32_t face = v.At(24, 86);
    EXPECT_NE(face, background());
    // Compares the red byte, bits 16 to 23, with the green one, bits 8 to 15.
    EXPECT_GT((face >> 16) & 0xFF, (face >> 8) & 0xFF) << "red face";
  }
  // A vertex without a position at the frame: eleven positions, nothing drawn.
  pool.DeleteAllVertexObjects();
  // The vertex stays in the list but loses its only key, so the gizmo still has twelve vertices.
  gizmo.GetVertexList().back().RemoveValue(0);
  pool.AppendFocalGizmo(gizmo);
  ProbeViewer v;
  v.Show(0);
  v.SetFlags(kGizmos);
  v.Draw();
  // The area encloses all twelve points with their discs, so any part drawn would differ from the
  // empty Twin.
  EXPECT_EQ(first_difference(v, Twin(), 2, 30, 157, 117), "");
}

}  // namespace
