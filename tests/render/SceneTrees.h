#pragma once

#include <memory>
#include <vector>

#include "render/KVRObject_Cone.h"
#include "render/KVRObject_Cuboid.h"
#include "render/KVRObject_Cylinder.h"
#include "render/KVRObject_MeshRoot.h"
#include "render/KVRObject_PolyMesh.h"
#include "render/KVRObject_Rect.h"
#include "render/KVRObject_Sphere.h"
#include "render/KVRObject_Torus.h"
#include "render/KVRObject_TriMesh.h"
#include "render/KVRProperty_Name.h"
#include "render/Serializer.h"

// A mesh root with the given vertices.
inline KVRObject_MeshRoot* make_mesh_root(std::vector<vm::Vector3> vertices) {
  auto* m = new KVRObject_MeshRoot;
  for (const auto& v : vertices) m->AddVertex(v);
  return m;
}

// Three levels of mesh roots: a named root with a name property, a moved and scaled child with
// a grandchild, and a second child without vertices.
inline std::unique_ptr<KVRObject_MeshRoot> make_three_level_tree() {
  std::unique_ptr<KVRObject_MeshRoot> root(
      make_mesh_root({{1, 2, 3}, {-4, 5.5, 0.1}, {0, 0, 1e6}}));
  root->SetName("Mesh root");
  root->AddProperty(new KVRProperty_Name("shown name"));
  KVRObject_MeshRoot* a = make_mesh_root({{7, 8, 9}});
  a->SetTransPosMat(vm::Matrix34(0, -2, 0, 10, 2, 0, 0, -20, 0, 0, 2, 0.5));
  a->Insert(make_mesh_root({{0.25, 0.5, 0.75}, {1, 1, 1}}));
  root->Insert(a);
  root->Insert(make_mesh_root({}));
  return root;
}

// A mesh root whose square is shared by a textured polygon mesh below it (a quad and a cull
// triangle of its own colour), and a textured triangle mesh of two triangles; both face a camera
// on the -z side.
inline std::vector<std::unique_ptr<KVRObject>> make_textured_meshes() {
  const vm::Vector3 square[4] = {{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}};
  const vm::Vector2 tex[4] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  const unsigned texels[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF};
  std::vector<std::unique_ptr<KVRObject>> objects;

  auto root = std::make_unique<KVRObject_MeshRoot>();
  for (const auto& v : square) root->AddVertex(v);
  auto* poly = new KVRObject_PolyMesh(0xFF80C040);
  poly->SetTexture(CreateTexture(texels, 2, 2, 2));
  for (const auto& t : tex) poly->AddTVertex(t);
  const unsigned quad[4] = {0, 1, 2, 3}, tri[3] = {0, 2, 3};
  poly->AddFace(quad, 4, false, 0, quad);
  poly->AddFace(tri, 3, true, 0x80FF0000, tri);
  root->Insert(poly);
  objects.push_back(std::move(root));

  auto mesh = std::make_unique<KVRObject_TriMesh>(0x00FFFFFF);
  for (const auto& v : square) mesh->AddVertex(vm::Vector3(v[0], v[1], 1));
  mesh->SetTexture(CreateTexture(texels, 2, 2, 1));
  for (const auto& t : tex) mesh->AddTVertex(t);
  mesh->AddFace(0, 1, 2, 0, 1, 2);
  mesh->AddFace(2, 3, 0, 2, 3, 0);
  objects.push_back(std::move(mesh));
  return objects;
}

// One of each user shape, placed apart in front of a camera on the -z side; the torus carries a
// named sphere as its child.
inline std::vector<std::unique_ptr<KVRObject>> make_shapes() {
  std::vector<std::unique_ptr<KVRObject>> shapes;
  const auto place = [&](KVRObject* o, double x, double y) {
    o->SetPosition(vm::Vector3(x, y, 0));
    shapes.emplace_back(o);
  };
  place(new KVRObject_Rect(-0.5f, -0.4f, 0.5f, 0.4f, 0xFF80C0FF, KVROrientation::eAxisZFlipped), -2,
        1);
  place(new KVRObject_Cuboid(0xFFFFA040, -0.4, 0.4), 0, 1);
  place(new KVRObject_Cone(KVROrientation::eAxisY, 0xFF40FF80, 0.4f, 0.8f, 12), 2, 1);
  place(new KVRObject_Cylinder(KVROrientation::eAxisXFlipped, 0x80FF4040, 0.3f, 20), -2, -1);
  place(new KVRObject_Sphere(0.5f, 2), 0, -1);
  auto* torus = new KVRObject_Torus(0.2f, 0xFFC080FF, 16, 8);
  auto* inner = new KVRObject_Sphere(0.3f, 1);
  inner->SetName("inner sphere");
  torus->Insert(inner);
  place(torus, 2, -1);
  return shapes;
}

// The token words of the object's subtree.
inline std::vector<uint32_t> dump_words(const KVRObject& o) {
  Serializer s;
  o.DumpData(s);
  std::vector<uint32_t> words;
  for (const auto& t : s.GetData()) words.push_back(t.m_value);
  return words;
}

inline Serializer stream_of(const std::vector<uint32_t>& words) {
  Serializer s;
  for (uint32_t w : words) s.PutU32(w);
  return s;
}
