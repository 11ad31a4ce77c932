#include "render/KVRObject_Handle.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/UIDManager.h"
#include "render/ElementObject.h"
#include "render/KVRElementRender_PointSelect.h"
#include "render/KVRObject_MeshRoot.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRRenderParameters.h"
#include "render/PinholeCamera.h"
#include "render/RecordingRender.h"
#include "render/RenderFrame.h"

namespace {

using Element = RecordingRender::Element;

vm::Matrix34 identity() {
  vm::Matrix34 m;
  m.SetScaleTrans(1, 1, 1, 0, 0, 0);
  return m;
}

// A scene root with one selected object (so the handle exists) at `transform`.
struct Selected {
  KVRObject_Scene root;
  KVRObject_MeshRoot* object = new KVRObject_MeshRoot;
  explicit Selected(const vm::Matrix34& transform) {
    object->SetTransPosMat(transform);
    root.Insert(object);
    root.SetSelected(object->GetUID());
  }
  KVRObject_Handle& Handle() { return *root.GetHandle(); }
};

// Draws the tree into a recorder whose GetScale is 1: a handle unit S is 100 camera units.
std::vector<Element> record(const KVRObject& root, double* focal_after = nullptr) {
  RecordingRender r;
  r.RenderObjects(identity(), root);
  if (focal_after != nullptr) *focal_after = r.GetFocalFactor();
  return r.GetElements();
}

std::set<unsigned> uids_of(const std::vector<Element>& e) {
  std::set<unsigned> s;
  for (const Element& x : e) s.insert(x.uid);
  return s;
}

TEST(KVRObject_Handle, PartUIDsNameTheHandleAndAreFreedWithIt) {
  auto h = std::make_unique<KVRObject_Handle>();
  EXPECT_EQ(h->GetObjectType(), UIDBase::eHandle);
  EXPECT_EQ(h->GetPresence(), 0x1E38Eu);
  EXPECT_EQ(h->GetHighlight(), 0u);
  std::set<unsigned> uids = {h->GetUID()};
  for (int i = 0; i < KVRObject_Handle::kNumParts; ++i) {
    EXPECT_EQ(g_uid_data_base.GetPointer(h->GetPartUID(i)), h.get()) << i;
    uids.insert(h->GetPartUID(i));
  }
  EXPECT_EQ(uids.size(), 21u);
  h.reset();
  for (unsigned u : uids) EXPECT_EQ(g_uid_data_base.GetPointer(u), nullptr) << u;
}

TEST(KVRObject_Handle, PresenceAndGetPart) {
  KVRObject_Handle h;
  struct Case {
    bool rotate, scale, move;
    unsigned mask;
  };
  for (const Case& c : {Case{true, false, false, 0xE}, Case{false, true, false, 0x2380},
                        Case{false, false, true, 0x1C000}, Case{false, false, false, 0}}) {
    h.SetHandlePresence(c.rotate, c.scale, c.move);
    EXPECT_EQ(h.GetPresence(), c.mask);
  }
  EXPECT_EQ(h.GetPart(h.GetPartUID(14)), 14);
  EXPECT_EQ(h.GetHighlight(), 1u << 14);
  h.SetHandlePresence(true, true, true);
  EXPECT_EQ(h.GetHighlight(), 1u << 14) << "presence leaves the highlight";
  EXPECT_EQ(h.GetPart(h.GetUID()), 0) << "the circle's hit";
  EXPECT_EQ(h.GetHighlight(), 0u);
  EXPECT_EQ(h.GetPart(h.GetPartUID(0)), 0);
  EXPECT_EQ(h.GetHighlight(), 1u);
  h.ClearHighlight();
  EXPECT_EQ(h.GetHighlight(), 0u);
}

TEST(KVRObject_Handle, DrawsNothingWithoutAShownSelection) {
  vm::Matrix34 at = identity();
  at.SetColumn(3, vm::Vector3(0, 0, 1000));
  double focal = 0;
  {
    Selected s(at);
    EXPECT_FALSE(record(s.root, &focal).empty());
    s.Handle().SetPresence(0);
    EXPECT_TRUE(record(s.root, &focal).empty()) << "presence 0: not even the axis lines";
    EXPECT_EQ(focal, 1);
  }
  {
    Selected s(at);
    s.object->SetHiddenState(true);
    EXPECT_TRUE(record(s.root, &focal).empty()) << "hidden selected object";
    EXPECT_EQ(focal, 1);
  }
  {
    // Unlinking does not deselect: an object unlinked and then destroyed leaves a selected UID
    // that names nothing.
    Selected s(at);
    s.object->Unlink();
    delete s.object;
    ASSERT_NE(s.root.GetHandle(), nullptr);
    EXPECT_TRUE(record(s.root, &focal).empty()) << "selected UID names nothing";
    EXPECT_EQ(focal, 1);
  }
  {
    // The handle under a root that selects nothing.
    KVRObject_Scene root;
    auto* handle = new KVRObject_Handle;
    handle->SetTransPosMat(at);
    root.Insert(handle);
    EXPECT_TRUE(record(root, &focal).empty()) << "no selection";
    EXPECT_EQ(focal, 1);
  }
  {
    // A root that is no scene root.
    KVRObject_MeshRoot root;
    auto* handle = new KVRObject_Handle;
    handle->SetTransPosMat(at);
    root.Insert(handle);
    EXPECT_TRUE(record(root, &focal).empty());
    EXPECT_EQ(focal, 1);
  }
}

// The axis lines (UID 0) by colour: their lengths, and the grey diagonal's (0 when absent).
struct AxisLines {
  std::map<unsigned, double> length;
  double diagonal = 0;
};

AxisLines axis_lines(const std::vector<Element>& e) {
  AxisLines a;
  for (const Element& x : e) {
    if (x.kind != RecordingRender::eLine || x.uid != 0) continue;
    EXPECT_EQ(x.size, 1.5);
    const double l = (x.points[1] - x.points[0]).Length();
    if (x.colour == 0xFFC0C0C0)
      a.diagonal = l;
    else
      a.length[x.colour] = l;
  }
  return a;
}

TEST(KVRObject_Handle, PartsByPresence) {
  // Turned so that no ring is seen edge-on.
  vm::Matrix3 R;
  R.SetRotation(vm::Vector3(1, 2, 3), 0.7);
  Selected s(vm::Matrix34(R, vm::Vector3(10, -20, 1000)));
  KVRObject_Handle& h = s.Handle();
  const double S = 100;  // GetScale 1
  struct Case {
    const char* what;
    bool rotate, scale, move;
    double axis_length, diagonal;
    std::vector<int> parts;
    bool circle;
  };
  const Case cases[] = {
      {"move", false, false, true, 1.2 * S, 0, {14, 15, 16}, false},
      {"scale", false, true, false, S, 1.2 * S, {7, 8, 9, 13}, false},
      {"rotate", true, false, false, S, 0, {1, 2, 3}, true},
      {"all", true, true, true, 1.2 * S, 1.2 * S, {1, 2, 3, 7, 8, 9, 13, 14, 15, 16}, true},
  };
  for (const Case& c : cases) {
    h.SetHandlePresence(c.rotate, c.scale, c.move);
    double focal = 0;
    const std::vector<Element> e = record(s.root, &focal);
    EXPECT_EQ(focal, 1) << c.what << ": the focal length is restored";
    for (const Element& x : e) EXPECT_EQ(x.focal_factor, 256) << c.what;
    const AxisLines a = axis_lines(e);
    ASSERT_EQ(a.length.size(), 3u) << c.what;
    for (const auto& [colour, length] : a.length)
      EXPECT_NEAR(length, c.axis_length, 1e-9) << c.what;
    EXPECT_NEAR(a.diagonal, c.diagonal, 1e-6) << c.what;
    std::set<unsigned> expected = {0};
    for (int p : c.parts) expected.insert(h.GetPartUID(p));
    if (c.circle) expected.insert(h.GetUID());
    EXPECT_EQ(uids_of(e), expected) << c.what;
  }
}

TEST(KVRObject_Handle, HighlightedPartIsSeeThroughWithOpaqueEdges) {
  vm::Matrix34 at = identity();
  at.SetColumn(3, vm::Vector3(0, 0, 1000));
  Selected s(at);
  KVRObject_Handle& h = s.Handle();
  auto colours = [&](int part) {
    std::set<std::pair<int, unsigned>> c;
    for (const Element& x : record(s.root))
      if (x.uid == h.GetPartUID(part)) c.insert({x.kind, x.colour});
    return c;
  };
  using C = std::set<std::pair<int, unsigned>>;
  EXPECT_EQ(colours(14), (C{{RecordingRender::ePolygon, 0xFFFF0000}}));
  h.GetPart(h.GetPartUID(14));
  EXPECT_EQ(colours(14),
            (C{{RecordingRender::ePolygon, 0x7FFF0000}, {RecordingRender::eLine, 0xFFFF0000}}));
  EXPECT_EQ(colours(15), (C{{RecordingRender::ePolygon, 0xFF00FF00}}));
  // Rings draw their lines always: in the fill colour, or the opaque colour when highlighted.
  EXPECT_EQ(colours(1),
            (C{{RecordingRender::ePolygon, 0xFFFF0000}, {RecordingRender::eLine, 0xFFFF0000}}));
}

TEST(KVRObject_Handle, ObjectScaleDoesNotChangeTheHandle) {
  vm::Matrix3 R;
  R.SetRotation(vm::Vector3(1, 2, 3), 0.7);
  const vm::Vector3 t(5, -3, 800);
  Selected plain(vm::Matrix34(R, t));
  vm::Matrix3 scaled = R;
  for (unsigned i = 0; i < 3; ++i) {
    scaled(i, 0) *= 3;
    scaled(i, 2) *= 0.25;
  }
  Selected stretched(vm::Matrix34(scaled, t));
  const std::vector<Element> a = record(plain.root), b = record(stretched.root);
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(a[i].points.size(), b[i].points.size());
    for (size_t k = 0; k < a[i].points.size(); ++k)
      EXPECT_LT((a[i].points[k] - b[i].points[k]).Length(), 1e-9) << i;
  }
}

TEST(KVRObject_Handle, SpheresSitOnTheAxisEndFacingTheCamera) {
  // Rotations about x: Y and Z turn towards or away from the camera, X stays perpendicular to the
  // view direction (z component exactly 0: the negative end).
  for (double angle : {0.0, 0.5, -0.5, 2.5}) {
    vm::Matrix3 R;
    R.SetRotation(vm::Vector3(1, 0, 0), angle);
    Selected s(vm::Matrix34(R, vm::Vector3(0, 0, 1000)));
    s.Handle().SetPresence(0x70);
    const std::vector<Element> e = record(s.root);
    const double S = 100;
    const vm::Vector3 o(0, 0, 1000);
    // Camera-space axes: the rotation's columns (the recorder's camera is the identity).
    const int parts[3] = {6, 5, 4};  // on X, Y, Z
    for (int a = 0; a < 3; ++a) {
      vm::Vector3 axis = R.GetColumn(a);
      const bool positive = axis[2] < 0;
      const vm::Vector3 centre = o + axis * (positive ? S : -S);
      const unsigned uid = s.Handle().GetPartUID(parts[a]);
      int points = 0;
      for (const Element& x : e) {
        if (x.uid != uid) continue;
        for (const vm::Vector3& p : x.points) {
          EXPECT_LT((p - centre).Length(), 0.11 * S * 1.0001)
              << "part " << parts[a] << " angle " << angle;
          ++points;
        }
      }
      EXPECT_GT(points, 0) << parts[a];
    }
  }
}

// A recorder that projects like the rasteriser: GetScale and the focal factor of a camera of focal
// length `focal` (pixels), whose camera space is the scene scaled by `focal`.
class ProjectingRecorder : public RecordingRender {
 public:
  explicit ProjectingRecorder(double focal) : m_focal(focal) {
    vm::Matrix34 camera(focal, 0, 0, 0, 0, focal, 0, 0, 0, 0, 1, 0);
    m_params.SetRenderParameters(m_camera_space, camera, vm::Vector2(0, 0),
                                 RectangleArea(0, 0, 1, 1));
  }
  double GetScale(double z) const override { return m_params.GetScale(z); }
  void ApplyFocalLengthFactor(double f) override {
    RecordingRender::ApplyFocalLengthFactor(f);
    m_params.ApplyFocalLengthFactor(f);
  }
  const vm::Matrix34& CameraSpace() const { return m_camera_space; }
  // Pixels from the principal point of a camera-space point drawn under the factor f.
  vm::Vector2 Pixel(const vm::Vector3& p, double f) const {
    const double k = m_focal * f / std::max(p[2], 1.0);
    return vm::Vector2(p[0] * k, p[1] * k);
  }

 private:
  double m_focal;
  KVRRenderParameters m_params;
  vm::Matrix34 m_camera_space;
};

// The point that all side triangles of a cone share: its apex.
vm::Vector3 apex(const std::vector<Element>& e, unsigned uid) {
  std::vector<vm::Vector3> common;
  bool first = true;
  for (const Element& x : e) {
    if (x.uid != uid || x.kind != RecordingRender::ePolygon || x.points.size() != 3) continue;
    if (first) {
      common = x.points;
      first = false;
      continue;
    }
    std::vector<vm::Vector3> kept;
    for (const vm::Vector3& c : common)
      for (const vm::Vector3& p : x.points)
        if ((c - p).Length() == 0) kept.push_back(c);
    common = kept;
  }
  EXPECT_EQ(common.size(), 1u) << uid;
  return common.empty() ? vm::Vector3(0, 0, 0) : common[0];
}

TEST(KVRObject_Handle, ConstantSizeOnScreenAtEveryDepth) {
  const double focal = 300;
  vm::Matrix3 oblique;
  oblique.SetRotation(vm::Vector3(1, -2, 0.5), 0.9);
  for (unsigned a = 0; a < 3; ++a) ASSERT_LT(std::fabs(oblique(2, a)), 0.9);
  for (double depth : {3.0, 20.0, 400.0}) {
    for (bool in_plane : {true, false}) {
      vm::Matrix3 R;
      if (in_plane)
        R.SetRotation(vm::Vector3(0, 0, 1), 0.3);  // X and Y in the image plane
      else
        R = oblique;
      const vm::Vector3 P(0.4 * depth, -0.25 * depth, depth);
      Selected s(vm::Matrix34(R, P));
      s.Handle().SetHandlePresence(true, false, true);
      ProjectingRecorder r(focal);
      r.RenderObjects(r.CameraSpace(), s.root);
      const std::vector<Element>& e = r.GetElements();
      EXPECT_EQ(r.GetFocalFactor(), 1);

      // The test's own projection: the origin shows where the object does, one handle unit is
      // 100 pixels at its depth, and the handle's camera-space geometry is shrunk by the focal
      // factor 256 about the eye's axis (x and y of the origin divided, depth kept).
      const vm::Vector2 origin(focal * P[0] / P[2], focal * P[1] / P[2]);
      const vm::Vector3 o(focal * P[0] / 256, focal * P[1] / 256, focal * P[2]);
      const double S = 100 * o[2] / (256 * focal);
      const int arrows[3] = {14, 15, 16};
      // Seen along its axis an arrow shows only its base: the Z arrow of the in-plane case.
      for (unsigned a = 0; a < (in_plane ? 2u : 3u); ++a) {
        const vm::Vector3 d = R.GetColumn(a);
        const vm::Vector3 expected_tip = o + d * (1.5 * S);
        const vm::Vector2 want = r.Pixel(expected_tip, 256);
        const vm::Vector2 got = r.Pixel(apex(e, s.Handle().GetPartUID(arrows[a])), 256);
        EXPECT_LT((got - want).Length(), 1e-6) << "depth " << depth << " axis " << a;
        if (in_plane) {
          EXPECT_NEAR((got - origin).Length(), 150, 1e-6) << "depth " << depth << " axis " << a;
        }
      }
      // The grey circle: 100 pixels around the projected origin.
      int segments = 0;
      for (const Element& x : e) {
        if (x.uid != s.Handle().GetUID()) continue;
        ++segments;
        for (const vm::Vector3& p : x.points)
          EXPECT_NEAR((r.Pixel(p, 256) - origin).Length(), 100, 1e-6) << "depth " << depth;
      }
      EXPECT_EQ(segments, 96);
    }
  }
}

// A selected object at the origin behind an opaque flat cube; the camera looks at both.
struct OccludedHandle {
  Selected s{identity()};
  ElementObject* cube = new ElementObject;
  PinholeCamera camera = PinholeCamera::LookAt(vm::Vector3(0.3, -0.2, -12), vm::Vector3(0, 0, 0),
                                               vm::Vector3(0, -1, 0), 120, vm::Vector2(160, 160));
  OccludedHandle() {
    const unsigned grey[6] = {0x00506070, 0x00506070, 0x00506070,
                              0x00506070, 0x00506070, 0x00506070};
    add_cube(*cube, vm::Vector3(0.1, 0, -6), 1.5, grey, true);
    s.root.Insert(cube);
  }
  // The pixel (column, row) of the world point X.
  vm::Vector2 Pixel(const vm::Vector3& X) const { return camera.Project(X); }
};

TEST(KVRObject_Handle, DrawnAndPickedInFrontOfAnOccluder) {
  OccludedHandle t;
  KVRObject_Handle& h = t.s.Handle();
  h.SetHandlePresence(true, true, true);
  const Picture picture = render_frame(t.s.root, t.camera, 320, 320, 1, 0x00000000);
  write_png(render_output_folder() + "/handle-behind-cube.png", picture);

  // The middles of the X and Y arrows: 1.35 handle units out, the unit being 100 pixels at the
  // origin's depth. (The Z arrow points away from the camera, behind the axis lines.)
  const double unit = 100 * t.camera.Depth(vm::Vector3(0, 0, 0)) / 120;  // world length
  const vm::Vector3 axes[2] = {{1, 0, 0}, {0, 1, 0}};
  const int arrows[2] = {14, 15};
  for (int a = 0; a < 2; ++a) {
    const vm::Vector2 p = t.Pixel(axes[a] * (1.35 * unit));
    const unsigned shown = picture.at(unsigned(p[0]), unsigned(p[1]));
    const unsigned channels[3] = {(shown >> 16) & 0xFF, (shown >> 8) & 0xFF, shown & 0xFF};
    for (int c = 0; c < 3; ++c) {
      if (c == a)
        EXPECT_GT(channels[c], 0x40u) << "arrow " << a;
      else
        EXPECT_EQ(channels[c], 0u) << "arrow " << a << ": pure " << std::hex << shown;
    }
    // Picked there, through the cube, and named as the part by the handle.
    const unsigned uid =
        KVRPickObjectUID(t.camera.matrix, t.s.root, std::floor(p[0]) - 160, std::floor(p[1]) - 160);
    EXPECT_EQ(uid, h.GetPartUID(arrows[a])) << "arrow " << a;
    EXPECT_EQ(h.GetPart(uid), arrows[a]);
    EXPECT_EQ(h.GetHighlight(), 1u << arrows[a]);
  }
  // Beside the handle the cube is what is picked.
  const vm::Vector2 beside = t.Pixel(vm::Vector3(-0.7, 0.8, -7.5));
  ASSERT_EQ(picture.at(unsigned(beside[0]), unsigned(beside[1])) & 0xFFFFFF, 0x506070u);
  EXPECT_EQ(KVRPickObjectUID(t.camera.matrix, t.s.root, std::floor(beside[0]) - 160,
                             std::floor(beside[1]) - 160),
            t.cube->GetUID());
}

TEST(KVRObject_Handle, RendersForALookAtEachPresence) {
  struct Case {
    const char* name;
    bool rotate, scale, move;
    int highlight;
  };
  for (const Case& c :
       {Case{"handle-rotate", true, false, false, -1}, Case{"handle-scale", false, true, false, -1},
        Case{"handle-move", false, false, true, -1}, Case{"handle-all", true, true, true, -1},
        Case{"handle-highlighted-x-arrow", true, true, true, 14}}) {
    vm::Matrix3 R;
    R.SetRotation(vm::Vector3(0.3, 1, 0.2), 0.6);
    Selected s(vm::Matrix34(R, vm::Vector3(0, 0, 0)));
    KVRObject_Handle& h = s.Handle();
    h.SetHandlePresence(c.rotate, c.scale, c.move);
    if (c.highlight >= 0) h.GetPart(h.GetPartUID(c.highlight));
    const PinholeCamera camera =
        PinholeCamera::LookAt(vm::Vector3(0, 0, -10), vm::Vector3(0, 0, 0), vm::Vector3(0, -1, 0),
                              300, vm::Vector2(160, 120));
    const Picture picture = render_frame(s.root, camera, 320, 240, 2, 0xFF303030);
    EXPECT_TRUE(write_png(render_output_folder() + "/" + c.name + ".png", picture)) << c.name;
    int drawn = 0;
    for (unsigned p : picture.pixels) drawn += (p & 0xFFFFFF) != 0x303030;
    EXPECT_GT(drawn, 500) << c.name;
  }
}

}  // namespace
