// Development program: draws demo scenes with the software rasteriser and writes them as PNG files
// into a folder: render3d-scene.png (the benchmark's view: a point cloud of 20,000 markers, a lit
// sheet of 300 triangles and a ground grid), render3d-textured.png (the same view with the sheet
// as a triangle mesh textured from a 1024 x 512 image), render3d-shapes.png (flat, lit and
// transparent cubes, every marker type, lines of several widths and opacities; the lit cube is
// selected and carries the manipulator handle), render3d-user-shapes.png (the user's rectangle,
// cuboid, cone, cylinder, sphere and torus) and render3d-viewer.png (the 3-D view's own objects:
// ground grid, axes cross, orbit centre, camera path, a point cloud of every flag kind and a
// camera frustum showing render3d-frame.png) and render3d-generated.png (objects built on selected
// points of a cloud as the 3-D view's tools build them: a cube, a cone, a fitted plane, a
// triangle mesh and a mesh on the ground textured from render3d-frame.png as a camera above it
// sees the frame). With --project it draws instead the 3-D view's
// scene of a saved project (render3d-project.png): its camera, camera path, points, user
// objects, ground grid and axes as the scene view shows them by default, seen from above and
// beside the world origin.
//
// Usage: render3d OUT-FOLDER [--size WxH] [--fsaa N] [--threads T] [--project FILE.tpj]
// Defaults: 1280x720, anti-aliasing 2, 4 threads. Prints the time of each frame. Exit status: 0 on
// success, 1 when a file cannot be written or the project cannot be read, 2 for wrong usage.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "calib/CalibFixture.h"
#include "core/TaskServer.h"
#include "image/ImageCache.h"
#include "image/ImageList.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint3D.h"
#include "model/Scene.h"
#include "pipeline/CameraTrackingManager.h"
#include "project/FileIO.h"
#include "render/BenchScene.h"
#include "render/ElementObject.h"
#include "render/KVRObject_Camera.h"
#include "render/KVRObject_CameraTrack.h"
#include "render/KVRObject_Cross3D.h"
#include "render/KVRObject_FeaturePoints.h"
#include "render/KVRObject_Grid.h"
#include "render/KVRObject_OrbitCenter.h"
#include "render/KVRObject_Scene.h"
#include "render/RenderFrame.h"
#include "render/SceneTrees.h"
#include "synth/ParseNumber.h"
#include "viewer/MetaCTracker.h"

namespace {

int Usage(const char* message, const char* value) {
  if (message)
    std::fprintf(stderr, "render3d: %s%s%s\n", message, value ? " " : "", value ? value : "");
  std::fprintf(stderr,
               "usage: render3d OUT-FOLDER [--size WxH] [--fsaa N] [--threads T] [--project "
               "FILE.tpj]\n");
  return 2;
}

// Cubes in a row (flat, lit, half transparent, lit from behind), every marker type in a few sizes
// and lines of several widths and opacities over the grid of the benchmark scene. The lit cube is
// selected, so the root shows the handle at it.
std::unique_ptr<KVRObject_Scene> ShapesScene() {
  const BenchScene bench = BenchScene::Make();
  auto root = std::make_unique<KVRObject_Scene>();
  auto* grid = new ElementObject(KVRObject::eGrid);
  for (size_t i = 0; i < bench.line_ends.size(); i += 2)
    grid->AddLine(bench.line_ends[i], bench.line_ends[i + 1], 1, BenchScene::kGridColour);
  root->Insert(grid);

  const unsigned rgb[6] = {0xE02020, 0x20C040, 0x3050F0, 0xF0D010, 0x10E0E0, 0xC040C0};
  const unsigned alphas[4] = {0x00, 0xFF, 0x80, 0x40};
  unsigned selected = 0;
  for (int c = 0; c < 4; ++c) {
    unsigned colours[6];
    for (int f = 0; f < 6; ++f) colours[f] = alphas[c] << 24 | rgb[f];
    auto* cube = new ElementObject;
    add_cube(*cube, vm::Vector3(0, 0, 0), 0.8, colours, alphas[c] == 0xFF);
    const double a = 0.4 + 0.3 * c;
    cube->SetTransPosMat(vm::Matrix34(std::cos(a), 0, std::sin(a), -4.5 + 3 * c, 0, 1, 0, 1,
                                      -std::sin(a), 0, std::cos(a), 2));
    root->Insert(cube);
    if (alphas[c] == 0xFF) selected = cube->GetUID();
  }
  root->SetSelected(selected);

  auto* marks = new ElementObject(KVRObject::ePointCloud);
  for (int type = 0; type < 4; ++type)
    for (int s = 0; s < 5; ++s)
      marks->AddMarker(vm::Vector3(-4 + 0.6 * s, 3.2 - 0.5 * type, -1),
                       KVRElementRender::KVRMarkerType(type), 1 + 1.5 * s, 0xFFFFD040);
  const unsigned line_colours[4] = {0xFFFFFFFF, 0xC0FF4040, 0x8040FF40, 0x304040FF};
  for (int w = 0; w < 5; ++w)
    for (int c = 0; c < 4; ++c)
      marks->AddLine(vm::Vector3(0.5 + 0.3 * c, 3.4 - 0.45 * w, -1),
                     vm::Vector3(4.2 + 0.3 * c, 2.6 - 0.45 * w, -1.5), 0.5 + 2.0 * w,
                     line_colours[c]);
  root->Insert(marks);
  return root;
}

// The user's shapes in a row over the benchmark's grid; every second one is selected, so that its
// see-through faces and outline show.
std::unique_ptr<KVRObject_Scene> UserShapesScene() {
  const BenchScene bench = BenchScene::Make();
  auto root = std::make_unique<KVRObject_Scene>();
  auto* grid = new ElementObject(KVRObject::eGrid);
  for (size_t i = 0; i < bench.line_ends.size(); i += 2)
    grid->AddLine(bench.line_ends[i], bench.line_ends[i + 1], 1, BenchScene::kGridColour);
  root->Insert(grid);
  std::vector<std::unique_ptr<KVRObject>> shapes = make_shapes();
  for (size_t i = 0; i < shapes.size(); ++i) {
    KVRObject* o = shapes[i].release();
    o->SetPosition(vm::Vector3(-6.5 + 2.6 * double(i), 1.5, 0));
    o->SetScale(vm::Vector3(1.3, 1.3, 1.3));
    if (i % 2 == 1) o->SetSelectionStateRecursive(true);
    root->Insert(o);
  }
  return root;
}

// The scene view's default draw flags.
constexpr unsigned kSceneViewFlags = 0x1F026CF;

// An observer above and beside the origin that sees the axes' ends and the camera path; y is up.
PinholeCamera ProjectObserver(const Scene& scene, long width, long height) {
  double extent = 60.0;  // the axes reach 50
  for (const vm::Vector3& c : scene.GetCameraTrack()->GetPoints())
    extent = std::max(extent, c.Length() * 1.2);
  vm::Vector3 direction(0.9, 0.8, -1.3);
  direction.Normalize();
  const vm::Vector3 target(10, 10, 10);
  const double focal = 0.9 * std::min(width, height);
  return PinholeCamera::LookAt(target + direction * (2.5 * extent), target, vm::Vector3(0, 1, 0),
                               focal, vm::Vector2(0.5 * width, 0.5 * height));
}

// Draws the project's scene into folder/render3d-project.png; the exit status.
int RenderProject(const char* project, const std::string& folder, long width, long height,
                  long fsaa) {
  uic::MetaCTracker tracker;
  std::string error;
  if (!FileIO::LoadProject(project, &tracker, nullptr, &error)) {
    std::fprintf(stderr, "render3d: cannot read the project %s: %s\n", project, error.c_str());
    return 1;
  }
  Scene& scene = tracker.GetSceneRef();
  scene.RefreshCameraObject();
  scene.UpdateObjectFlags(1, BitMask(kSceneViewFlags));
  const Picture picture = render_frame(scene, ProjectObserver(scene, width, height), width, height,
                                       fsaa, BenchScene::kBackground);
  const std::string path = folder + "/render3d-project.png";
  if (!write_png(path, picture)) {
    std::fprintf(stderr, "render3d: cannot write %s\n", path.c_str());
    return 1;
  }
  std::printf("%s: %ld x %ld at FSAA %ld\n", path.c_str(), width, height, fsaa);
  return 0;
}

// The 3-D view's own objects as the scene sets them up, at the benchmark view's scale. The
// frustum's frame is `frame_png`, loaded through an image cache; `points` and `cache` must outlive
// the scene.
std::unique_ptr<KVRObject_Scene> ViewerScene(const std::string& frame_png, ListFP3D& points,
                                             ImageCache& cache) {
  auto root = std::make_unique<KVRObject_Scene>();
  root->Insert(new KVRObject_Grid(KVROrientation::eAxisYFlipped, 20, 20, 50, 50, 1, 0xFF555753));
  root->Insert(new KVRObject_Cross3D(0, 2.5, 1.25f, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF));
  auto* orbit = new KVRObject_OrbitCenter(1, 2.5f, 0xFFAAAAAA);
  orbit->SetPosition(vm::Vector3(0, 1, 0));
  root->Insert(orbit);

  auto* path = new KVRObject_CameraTrack(0xFFFFFF00, 1);
  for (int i = 0; i <= 40; ++i) {
    const double t = i / 40.0;
    path->GetPoints().push_back(vm::Vector3(-5 + 6 * t, 3 + 0.5 * std::sin(6 * t), -4 + t));
  }
  root->Insert(path);

  // Ordinary, current-frame, green, manual and deleted points.
  const unsigned flags[5] = {0, 0x40, 0x400, 0x100, 0x2};
  uint32_t state = 777;
  const auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) * (1.0 / 16777216.0);
  };
  for (int i = 0; i < 600; ++i) {
    SharedPtr<FeaturePoint3D> p;
    p.AllocNew(-4 + 8 * uniform(), 0.2 + 3 * uniform(), -2 + 6 * uniform(),
               FeaturePoint3D::eCartesian);
    p->SetBitMask(flags[i % 5]);
    points.push_back(p);
  }
  auto* cloud = new KVRObject_FeaturePoints;
  cloud->SetViewFlags(0x4 | 0x8 | 0x10 | 0x40);
  cloud->SetFPoint3DList(&points);
  root->Insert(cloud);

  // A 35 mm camera left of the scene looking at its centre; the scene transform scales its
  // millimetres down to the view's units.
  SharedPtr<ImageList> list = alloc_shared<ImageList>();
  list->AddImage(frame_png.c_str(), 0);
  cache.SetImageList(list, -1, -1);
  const double scale = 0.1;
  const vm::Vector3 eye(-55, 30, -45);
  const vm::Matrix34 look = PinholeCamera::LookAt(eye, vm::Vector3(0, 10, 0), vm::Vector3(0, 1, 0),
                                                  1.0, vm::Vector2(0, 0))
                                .matrix;
  vm::Matrix3 Q;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) Q(i, j) = look(j, i);
  Intrinsics in;
  in.focal_mm = 35;
  in.width = BenchScene::kTextureWidth;
  in.height = BenchScene::kTextureHeight;
  in.psx = in.psy = 0.035;
  FeatureImage frame(nullptr);
  frame.SetIndex(0);
  frame.SetCamera(make_camera(Q, eye, in), false);
  vm::Matrix4 m;
  m.Identity();
  m(0, 0) = m(1, 1) = m(2, 2) = scale;
  auto* frustum = new KVRObject_Camera(0xFFFFFFFF, 1);
  frustum->SetParameters(frame, m, &cache);
  root->Insert(frustum);
  return root;
}

// The camera of render3d-frame.png in the generated-objects scene: above and in front of the
// ground it sees, 35 mm on a 1024 x 512 frame.
PerspectiveCamera GeneratedFrameCamera() {
  const vm::Vector3 eye(0, 12, -30);
  const vm::Matrix34 look = PinholeCamera::LookAt(eye, vm::Vector3(0, 0, -6), vm::Vector3(0, 1, 0),
                                                  1.0, vm::Vector2(0, 0))
                                .matrix;
  vm::Matrix3 Q;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) Q(i, j) = look(j, i);
  Intrinsics in;
  in.focal_mm = 35;
  in.width = BenchScene::kTextureWidth;
  in.height = BenchScene::kTextureHeight;
  in.psx = in.psy = 0.035;
  return make_camera(Q, eye, in);
}

// Seen from above and behind the generated objects, which are built at the scene's own size (5
// units).
PinholeCamera GeneratedObserver(long width, long height) {
  return PinholeCamera::LookAt(vm::Vector3(8, 30, -52), vm::Vector3(0, 2, 2), vm::Vector3(0, 1, 0),
                               0.8 * width, vm::Vector2(0.5 * width, 0.5 * height));
}

// The 3-D view's scene over a cloud of points, with one object of every kind built on a group of
// them; the textured mesh takes its texture from `frame_png` through the manager's cache. The
// manager and `points` must outlive the scene.
std::unique_ptr<KVRObject_Scene> GeneratedScene(const std::string& frame_png,
                                                CameraTrackingManager& manager, ListFP3D& points) {
  SharedPtr<ImageList> list = alloc_shared<ImageList>();
  list->AddImage(frame_png.c_str(), 0);
  manager.SetImageFileList(list);
  const SharedPtr<FeatureImage>& frame = manager.GetFeatureImageFromListIndex(0);
  const PerspectiveCamera camera = GeneratedFrameCamera();
  frame->SetCamera(camera, false);

  uint32_t state = 4242;
  const auto uniform = [&state] {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) * (1.0 / 16777216.0);
  };
  std::vector<std::vector<const FeaturePoint3D*>> groups(5);
  const auto add = [&](size_t group, const vm::Vector3& P) {
    SharedPtr<FeaturePoint3D> p;
    p.AllocNew(P[0], P[1], P[2], FeaturePoint3D::eCartesian);
    points.push_back(p);
    groups[group].push_back(p.GetPtr());
  };
  for (int i = 0; i < 8; ++i)  // a small heap for the cube
    add(0, vm::Vector3(-17 + 2 * uniform(), 2 * uniform(), 6 + 2 * uniform()));
  for (int i = 0; i < 8; ++i)  // and one for the cone
    add(1, vm::Vector3(-8 + 2 * uniform(), 2 * uniform(), 9 + 2 * uniform()));
  for (int i = 0; i < 24; ++i) {  // a leaning wall, a little rough
    const double u = 8 * uniform(), v = 6 * uniform();
    add(2, vm::Vector3(0 + u, 0.5 + v, 10 - 0.6 * v + 0.1 * uniform()));
  }
  for (int i = 0; i < 6; ++i)  // a mound
    for (int j = 0; j < 6; ++j) {
      const double x = 12 + 1.6 * i + 0.4 * uniform(), z = 2 + 1.6 * j + 0.4 * uniform();
      const double r2 = (x - 16) * (x - 16) + (z - 6) * (z - 6);
      add(3, vm::Vector3(x, 4 * std::exp(-r2 / 12), z));
    }
  for (int i = 0; i < 7; ++i)  // ground the frame sees, just above the grid
    for (int j = 0; j < 4; ++j) {
      const double x = 80 + 140 * i + 20 * uniform(), y = 230 + 85 * j + 20 * uniform();
      const vm::Vector3 ray = camera.LineOfSight(x, y);
      add(4, camera.C() + ray * ((0.02 - camera.C()[1]) / ray[1]));
    }

  auto scene = std::make_unique<Scene>();
  scene->SetFPoints3D(points);
  scene->SetCameraObjectParams(frame.GetPtr(), &manager.GetImageCache(), true);
  scene->UpdateObjectFlags(1, BitMask(kSceneViewFlags));
  // Its frame would stand right in front of the textured ground.
  scene->GetCameraObject()->SetHiddenState(true);
  scene->AddSceneObject(Scene::eCube, groups[0], 0xFFE07020);
  scene->AddSceneObject(Scene::eCone, groups[1], 0xFF30A0E0);
  scene->AddSceneObject(Scene::ePlane, groups[2], 0xFF60C060);
  scene->AddSceneObject(Scene::eTriangleMesh, groups[3], 0xFFC0A060);
  scene->AddSceneObject(Scene::eTexturedTriangleMesh, groups[4], 0xFFFFFFFF);
  return scene;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage(nullptr, nullptr);
  const std::string folder = argv[1];
  long width = 1280, height = 720, fsaa = 2, threads = 4;
  const char* project = nullptr;
  for (int i = 2; i < argc; ++i) {
    const bool has_value = i + 1 < argc;
    if (std::strcmp(argv[i], "--size") == 0 && has_value) {
      const std::string size = argv[++i];
      const size_t x = size.find('x');
      if (x == std::string::npos || !ParseLong(size.substr(0, x).c_str(), 1, 16383, width) ||
          !ParseLong(size.substr(x + 1).c_str(), 1, 16383, height))
        return Usage("bad size", argv[i]);
    } else if (std::strcmp(argv[i], "--fsaa") == 0 && has_value) {
      if (!ParseLong(argv[++i], 1, 16, fsaa)) return Usage("bad anti-aliasing factor", argv[i]);
    } else if (std::strcmp(argv[i], "--threads") == 0 && has_value) {
      if (!ParseLong(argv[++i], 1, 64, threads)) return Usage("bad thread count", argv[i]);
    } else if (std::strcmp(argv[i], "--project") == 0 && has_value) {
      project = argv[++i];
    } else {
      return Usage("unknown argument", argv[i]);
    }
  }
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  js::SetupTaskServer(js::GlobalTaskServer, threads, threads);
  if (project != nullptr) {
    const int status = RenderProject(project, folder, width, height, fsaa);
    js::CleanupGlobalTaskServer();
    return status;
  }

  const PinholeCamera camera = BenchScene::Camera(width, height);
  struct Scene {
    const char* name;
    std::unique_ptr<KVRObject_Scene> root;
  };
  const std::vector<unsigned> image = BenchScene::TextureImage();
  const SharedPtr<KVRTexture> texture =
      CreateTexture(image.data(), BenchScene::kTextureWidth, BenchScene::kTextureWidth,
                    BenchScene::kTextureHeight);
  Picture frame_picture(BenchScene::kTextureWidth, BenchScene::kTextureHeight, 0);
  frame_picture.pixels.assign(image.begin(), image.begin() + frame_picture.pixels.size());
  const std::string frame_png = folder + "/render3d-frame.png";
  write_png(frame_png, frame_picture);
  ListFP3D points, generated_points;
  ImageCache cache;
  CameraTrackingManager manager;
  Scene scenes[] = {{"scene", BenchScene::Make().Tree()},
                    {"textured", BenchScene::Make().TexturedTree(texture)},
                    {"shapes", ShapesScene()},
                    {"user-shapes", UserShapesScene()},
                    {"viewer", ViewerScene(frame_png, points, cache)},
                    {"generated", GeneratedScene(frame_png, manager, generated_points)}};
  int status = 0;
  for (Scene& s : scenes) {
    const auto start = std::chrono::steady_clock::now();
    const bool generated = std::strcmp(s.name, "generated") == 0;
    const Picture picture =
        render_frame(*s.root, generated ? GeneratedObserver(width, height) : camera, width, height,
                     fsaa, BenchScene::kBackground);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const std::string path = folder + "/render3d-" + s.name + ".png";
    if (!write_png(path, picture)) {
      std::fprintf(stderr, "render3d: cannot write %s\n", path.c_str());
      status = 1;
      continue;
    }
    std::printf("%s: %ld x %ld at FSAA %ld, %ld threads, %.1f ms\n", path.c_str(), width, height,
                fsaa, threads, ms);
  }
  js::CleanupGlobalTaskServer();
  return status;
}
