#pragma once

#include <memory>
#include <vector>

#include "render/KVRObject_MeshRoot.h"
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
