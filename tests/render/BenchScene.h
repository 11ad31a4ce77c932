#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "render/ElementObject.h"
#include "render/KVRObject_Scene.h"
#include "render/KVRObject_TriMesh.h"
#include "render/KVRTexture.h"
#include "render/PinholeCamera.h"

// A 3-D view of realistic size in world coordinates, for the benchmark, the demo tool and the
// thread tests: a point cloud of 20,000 circle markers of size 1.5 in one object, a sheet of 300
// lit triangles in one object covering about a third of a 1280 x 720 view, and a ground grid of
// 102 lines. The textured variant draws the sheet as one triangle mesh textured from a 1024 x 512
// image, repeated twice across the sheet.
struct BenchScene {
  static constexpr unsigned kPointColour = 0xFFFFD040;
  static constexpr double kPointSize = 1.5;
  static constexpr unsigned kGridColour = 0xFF606060;
  static constexpr double kGridWidth = 1.0;
  static constexpr unsigned kBackground = 0x00202830;

  std::vector<vm::Vector3> points;
  std::vector<vm::Vector3> line_ends;  // pairs
  std::vector<vm::Vector3> triangles;  // triples, wound to face the camera
  std::vector<unsigned> triangle_colours;
  std::vector<vm::Vector2> triangle_uv;  // texture coordinates of the triangles' corners

  static constexpr unsigned kTextureWidth = 1024, kTextureHeight = 512;
  static constexpr unsigned kSheetColour = 0xFFFFFFFF;  // lit, modulating the texels

  // The camera of a width x height view looking down at the scene (1280 x 720 by default).
  static PinholeCamera Camera(unsigned width = 1280, unsigned height = 720) {
    return PinholeCamera::LookAt(vm::Vector3(0, 5, -12), vm::Vector3(0, 1, 0), vm::Vector3(0, 1, 0),
                                 0.8 * width, vm::Vector2(0.5 * width, 0.5 * height));
  }

  static BenchScene Make() {
    BenchScene s;
    // Points: a fixed pseudo-random cloud in a box above the ground.
    uint32_t state = 12345;
    const auto uniform = [&state] {
      state = state * 1664525u + 1013904223u;
      return (state >> 8) * (1.0 / 16777216.0);
    };
    for (int i = 0; i < 20000; ++i)
      s.points.emplace_back(-7 + 14 * uniform(), 4 * uniform(), -5 + 14 * uniform());
    // Grid: 51 lines along each axis, one unit apart.
    for (int i = -25; i <= 25; ++i) {
      s.line_ends.emplace_back(i, 0, -25);
      s.line_ends.emplace_back(i, 0, 25);
      s.line_ends.emplace_back(-25, 0, i);
      s.line_ends.emplace_back(25, 0, i);
    }
    // Sheet: 15 x 10 quads of a wave standing on the ground, two triangles each.
    const auto sheet = [](double a, double b) {
      return vm::Vector3(-5 + 10 * a, 4.4 * b, 1 + 0.6 * std::sin(6 * a) + 0.3 * std::cos(5 * b));
    };
    for (int j = 0; j < 10; ++j) {
      for (int i = 0; i < 15; ++i) {
        const vm::Vector3 p00 = sheet(i / 15.0, j / 10.0), p10 = sheet((i + 1) / 15.0, j / 10.0);
        const vm::Vector3 p01 = sheet(i / 15.0, (j + 1) / 10.0);
        const vm::Vector3 p11 = sheet((i + 1) / 15.0, (j + 1) / 10.0);
        const unsigned colour = 0xFF000000u | ((i * 17 + 40) << 16) | ((j * 20 + 60) << 8) | 0xC0;
        for (const vm::Vector3& p : {p00, p01, p11, p00, p11, p10}) s.triangles.push_back(p);
        const double u0 = 2.0 * i / 15, u1 = 2.0 * (i + 1) / 15, v0 = j / 10.0, v1 = (j + 1) / 10.0;
        for (const vm::Vector2& t : {vm::Vector2(u0, v0), vm::Vector2(u0, v1), vm::Vector2(u1, v1),
                                     vm::Vector2(u0, v0), vm::Vector2(u1, v1), vm::Vector2(u1, v0)})
          s.triangle_uv.push_back(t);
        s.triangle_colours.push_back(colour);
        s.triangle_colours.push_back(colour);
      }
    }
    return s;
  }

  // The texture image: colour bands under a fine checkerboard, opaque.
  static std::vector<unsigned> TextureImage() {
    std::vector<unsigned> p(size_t(kTextureWidth) * kTextureHeight);
    for (unsigned y = 0; y < kTextureHeight; ++y) {
      for (unsigned x = 0; x < kTextureWidth; ++x) {
        const unsigned check = ((x >> 3) ^ (y >> 3)) & 1 ? 0x30 : 0;
        p[size_t(y) * kTextureWidth + x] = 0xFF000000u | ((x >> 2) ^ check) << 16 |
                                           ((y >> 1) ^ check) << 8 | (((x + y) >> 3) & 0xFF);
      }
    }
    return p;
  }

  // The scene with its sheet as one triangle mesh textured by `texture`.
  std::unique_ptr<KVRObject_Scene> TexturedTree(const SharedPtr<KVRTexture>& texture) const {
    auto root = Tree();
    KVRObject* flat = nullptr;
    for (KVRObject* o = root->GetChildrenBegin(); o != nullptr; o = o->GetNext())
      if (o->GetObjectType() == KVRObject::eTriangleMesh) flat = o;
    flat->Unlink();
    delete flat;
    auto* sheet = new KVRObject_TriMesh(kSheetColour);
    for (size_t i = 0; i < triangles.size(); ++i) {
      sheet->AddVertex(triangles[i]);
      sheet->AddTVertex(triangle_uv[i]);
    }
    for (unsigned i = 0; i < triangles.size(); i += 3)
      sheet->AddFace(i, i + 1, i + 2, i, i + 1, i + 2);
    sheet->SetTexture(texture);
    root->Insert(sheet);
    return root;
  }

  // The scene as a tree: root, then the grid, the sheet and the point cloud objects.
  std::unique_ptr<KVRObject_Scene> Tree() const {
    auto root = std::make_unique<KVRObject_Scene>();
    auto* grid = new ElementObject(KVRObject::eGrid);
    for (size_t i = 0; i < line_ends.size(); i += 2)
      grid->AddLine(line_ends[i], line_ends[i + 1], kGridWidth, kGridColour);
    auto* sheet = new ElementObject(KVRObject::eTriangleMesh);
    for (size_t i = 0; i < triangles.size(); i += 3)
      sheet->AddPolygon({triangles[i], triangles[i + 1], triangles[i + 2]}, triangle_colours[i / 3],
                        false);
    auto* cloud = new ElementObject(KVRObject::ePointCloud);
    for (const vm::Vector3& p : points)
      cloud->AddMarker(p, KVRElementRender::eCircle, kPointSize, kPointColour);
    root->Insert(cloud);
    root->Insert(sheet);
    root->Insert(grid);
    return root;
  }
};
