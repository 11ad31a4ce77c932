#pragma once

// Projects for the save and load tests, the fuzz target's seeds and its replay: a tracker with a
// test reconstruction installed, and one small project that holds every kind of stored object.

#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "model/VertexObjectPool.h"
#include "render/SceneTrees.h"
#include "viewer/MetaCTracker.h"

// Makes a new TestFeatureMap the manager's current reconstruction.
inline SharedPtr<TestFeatureMap> install_map(CameraTrackingManager& manager) {
  SharedPtr<TestFeatureMap> map;
  map.AllocNew();
  manager.SetFeatureMap(map);
  return map;
}

inline Vertex keyed_vertex(double x, double y, std::vector<long> frames) {
  Vertex v;
  for (long f : frames) v.SetValue(f, vm::Vector3(x + f, y - 0.5 * f, 0.0));
  return v;
}

// Names the object, sets its range and appends n vertices keyed at the frames, dx apart.
template <class T>
void add_vertices(T& object, const char* name, long first, long last, int n, double dx,
                  const std::vector<long>& frames) {
  object.SetName(name);
  object.SetImageIndexRange(first, last);
  for (int k = 0; k < n; ++k) object.AddVertex(keyed_vertex(dx * k, 20.0 + 2.0 * k, frames));
}

// Support masks the tracks' links cycle through: none, trusted, rotation, free move, all three.
inline constexpr unsigned kSupportMasks[] = {0, 1, 33, 64, 97};

// Six 8 x 6 frames (files f0.ppm .. f5.ppm of the folder, file indices 10..15, range 0..5 step
// 1) with one camera per distortion type, tracks of 1 to 6 frames, anchors, Cartesian and
// spherical 3-D points solved in every frame, a mask, a line strip and a focal gizmo, bottom field
// first with the first field only, and a named mesh root with one child in the scene.
inline void make_project(uic::MetaCTracker& t, const sequence_files::Folder& folder) {
  const SharedPtr<TestFeatureMap> map = install_map(t);
  t.GetImageCache().SetBottomFieldFirst();
  t.GetImageCache().SetDeInterlacingMethod(ImageCache::eFirstField);
  for (int i = 0; i < 8; ++i) {
    SharedPtr<FeaturePoint3D> p = new_point3d(1.5 * i, -0.25 * i, 10.0 + i);
    if (i % 2 == 1) p->SetCoordSystemType(FeaturePoint3D::eSpherical);
    if (i % 3 == 0) p->SetName(("point " + std::to_string(i)).c_str());
    p->SetBitMask(i == 5 ? 2 + 32 : i == 6 ? 256 : 0);
    map->AddFPoint3D(p);
  }
  std::vector<SharedPtr<FeatureImage>> frames;
  for (int i = 0; i < 6; ++i) {
    SharedPtr<FeatureImage> frame = make_frame(&t, 0);
    const std::string name = "f" + std::to_string(i) + ".ppm";
    frame->SetFileName(folder.WritePpm(name, 8, 6, sequence_files::coded_pixel, i).c_str());
    frame->SetFileIndex(10 + i);
    frame->SetBitMask(i == 2 ? unsigned{FeatureImage::eUserDistortion} : 0u);
    vm::Vector3 a(0.1 * i, -0.2, 1.0);
    a.Normalize();
    frame->GetCameraRef().SetCamera(
        vm::Vector3(i, -0.5 * i, 2.0 + 0.125 * i), a, vm::Vector3(500.0 + i, 3.25, 320.5),
        vm::Vector3(1.5, 480.25, 240.75), 640, 480, 1e-5 * (i + 1), 0.0123, 0.0117, -2e-9 * i,
        PerspectiveCamera::RD_DIM_MM,
        GetRDistFactorFunction(static_cast<RadialDistortionFunctionType>(i % 5)));
    t.AddFImage(frame);
    frames.push_back(frame);
  }
  // Tracks of 1 to 6 frames; track L sees 3-D point L when there is one.
  int link_count = 0;
  for (int length = 1; length <= 6; ++length) {
    const int start = length % 2 == 1 ? 6 - length : 0;
    SharedPtr<FeaturePoint2D> previous;
    for (int f = start; f < start + length; ++f) {
      SharedPtr<FeaturePoint2D> p = add_point(frames[f], 12.5 * length + f, 100.0 / 3.0 * f);
      p->SetBitMask(length == 3 ? FeaturePoint2D::eManual : FeaturePoint2D::eDetected);
      if (length != 4) p->SetFeaturePoint3D(map->GetFPoint3DList()[length]);
      if (!previous.IsNull()) {
        const SharedPtr<FeatureCorrespondence> c = link(previous, p);
        c->SetSupport(0, true);
        c->SetSupport(kSupportMasks[link_count++ % 5], true);
      }
      previous = p;
    }
  }
  add_point(frames[4], 0.0, 0.0);  // untracked, no flags
  // An anchor track over frames 1 to 3, the first anchor tied to 3-D point 0.
  SharedPtr<FeaturePoint2D> previous;
  for (int f = 1; f <= 3; ++f) {
    SharedPtr<FeaturePoint2D> a = new_point(frames[f], 200.0 + f, 150.0 - f);
    a->SetBitMask(FeaturePoint2D::eAnchor | FeaturePoint2D::eKeyPoint);
    if (f == 1) a->SetFeaturePoint3D(map->GetFPoint3DList()[0]);
    frames[f]->AddAnchor2D(a);
    if (!previous.IsNull()) link(previous, a);
    previous = a;
  }
  t.SetStartFrame(0);
  t.SetEndFrame(5);
  t.SetFrameStep(1);
  map->SetFImageList(frames);  // the reconstruction solved every frame

  VertexObjectPool& pool = t.GetVertexObjectPoolRef();
  PolygonMask mask;
  add_vertices(mask, "hole", 1, 4, 3, 10.0, {1, 3});
  mask.SetFaceProperty(PolygonMask::eMovingObject1);
  mask.SetHeadTailBehaviour(VertexObject::eHeadTail1);
  mask.SetFaceColor(vm::Vector4(0.25, 0.5, 0.75, 0.5));
  mask.SetBitMaskValue(1, true);
  pool.AppendPolyMask(mask);
  LineStrip strip;
  add_vertices(strip, "horizon", 0, 5, 2, 100.0, {0, 5});
  strip.SetLineColor(vm::Vector4(1.0, 0.5, 0.0, 1.0));
  strip.SetBitMaskValue(1, true);
  pool.AppendLineStrip(strip);
  FocalGizmo gizmo;
  add_vertices(gizmo, "gizmo", 2, 3, 12, 1.0, {2});
  pool.AppendFocalGizmo(gizmo);

  KVRObject_MeshRoot* root = make_mesh_root({{1, 2, 3}, {-4, 5.5, 0.1}});
  root->SetName("Mesh root");
  root->Insert(make_mesh_root({{7, 8, 9}}));
  t.GetSceneRef().Insert(root);
}
