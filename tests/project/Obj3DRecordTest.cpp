#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/Scene.h"
#include "project/ProjectFiles.h"
#include "render/KVRObject_PolyMesh.h"
#include "render/SceneTrees.h"

namespace {

// The records of the scene's user objects and the end separator, as the writer's body.
std::string save(const Scene& scene, char mode) {
  return write_body(mode, [&](DataBaseOut& o) { scene.Save3DObjects(o); });
}

std::string load(Scene& scene, char mode, const std::string& body) {
  TempFile f(header_of(mode) + body);
  return load_records(scene, f.Path());
}

// The scene's user objects; its fixed objects are not stored.
int count_user_objects(const KVRObject& o) {
  int n = 0;
  for (KVRObject* c = o.GetChildrenBegin(); c != o.GetChildrenEnd(); c = c->GetNext())
    n += c->IsUser3DObject();
  return n;
}

// The mesh root with the vertex (1, 2, 3) as a text record's words: 8 a line.
const char* const kMeshRootHex =
    "00100001000000130000000000000000000000003F8000000000000000000000\n"
    "00000000000000003F800000000000000000000000000000000000003F800000\n"
    "0000000000010007000000010003000A3F8000004000000040400000";

TEST(Obj3DRecord, TextLayout) {
  Scene scene;
  EXPECT_EQ(save(scene, 'a'), "}\n");  // no objects: the end separator only
  scene.Insert(make_mesh_root({{1, 2, 3}}));
  scene.Insert(new KVRObject(UIDBase::eGrid));  // not a user object: not stored
  EXPECT_EQ(save(scene, 'a'), std::string("Obj3D {\n 23\n") + kMeshRootHex + "}\n");
}

TEST(Obj3DRecord, BinaryLayout) {
  Scene scene;
  EXPECT_EQ(save(scene, 'b'), "\x11");
  scene.Insert(make_mesh_root({{1, 2, 3}}));
  const std::string body = save(scene, 'b');
  ASSERT_EQ(body.size(), 3u + 23 * 4 + 1);
  EXPECT_EQ(body.substr(0, 3), "\xA0\x10\x5C");  // id, start, the count 23 as a varint
  EXPECT_EQ(body.substr(3, 8), std::string("\x00\x10\x00\x01\x00\x00\x00\x13", 8));  // MSB first
  EXPECT_EQ(body.back(), '\x11');
}

TEST(Obj3DRecord, RecordsComeBackInTheirOrderAndSaveTheSameBytes) {
  for (char mode : {'a', 'b'}) {
    Scene first;
    first.Insert(make_three_level_tree().release());
    first.Insert(make_mesh_root({{5, 5, 5}}));
    const std::string bytes = save(first, mode);
    Scene second;
    ASSERT_EQ(load(second, mode, bytes), "") << mode;
    ASSERT_EQ(count_user_objects(second), 2);
    // The mesh written first is first again (before, each load reversed the records).
    EXPECT_STREQ(second.GetChildrenBegin()->GetName(), nullptr);
    EXPECT_STREQ(second.GetChildrenBegin()->GetNext()->GetName(), "Mesh root");
    EXPECT_EQ(save(second, mode), bytes) << mode;
  }
}

TEST(Obj3DRecord, LowerCaseDigitsRead) {
  Scene scene;
  std::string hex = kMeshRootHex;
  for (char& c : hex)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c + 32);
  const std::string text = "Obj3D {\n 23\n" + hex + "}\n";
  ASSERT_EQ(load(scene, 'a', text), "");
  const auto* mesh = dynamic_cast<const KVRObject_MeshRoot*>(scene.GetChildrenBegin());
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->GetVertex(0)[1], 2);
}

TEST(Obj3DRecord, LoadErrors) {
  const std::string record = std::string(" 23\n") + kMeshRootHex + "}\n";
  const std::string no_lf = std::string(kMeshRootHex).erase(64, 1);
  const std::string word = "00000000";
  const struct {
    char mode;
    std::string body;
    const char* error;
  } cases[] = {
      {'a', "Obj3D {" + record, ""},
      {'a', "Obj3D{" + record, "3DObject id expected"},  // "{" is a token character
      {'a', "Obj3E {" + record, "3DObject id expected"},
      {'a', "Obj3D (" + record, "missing {"},
      {'a', "Obj3D { 23 " + std::string(kMeshRootHex).substr(0) + "}\n",
       "Scene3D::LoadObject: LF expected"},
      {'a', "Obj3D {\n 23\n" + no_lf + "}\n", "Scene3D::LoadObject: LF expected"},
      {'a', "Obj3D {\n 0\n}\n", "Scene3D::LoadObject: Object reconstruction error"},
      {'a', "Obj3D {\n -5\n}\n", "Scene3D::LoadObject: Object reconstruction error"},
      {'a', "Obj3D {\n 1\n" + word + "}\n", "Scene3D::LoadObject: Object reconstruction error"},
      {'a', "Obj3D {\n 1.5\n" + word + "}\n", "FileScanner::GetAInt: invalid format"},
      {'a', "Obj3D {\n 1099511627776\n" + word + word + "}\n", "unexpected end of file"},
      {'b', std::string("\xA1\x10\x00\x11", 4), "Scene3D::LoadObject: 3DObject id expected"},
      {'b', std::string("\xA0\x11\x00\x11", 4), "Scene3D::LoadObject: missing separator"},
      {'b', std::string("\xA0\x10\x00\x11", 4), "Scene3D::LoadObject: Object reconstruction error"},
      {'b', std::string("\xA0\x10\x01\x01\x01\x01\x01\x80", 8) + word + "\x11",
       "unexpected end of file"},  // 2^40 words claimed
      {'b', std::string("\xA0\x10\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12),
       "FileScanner::GetBInt: invalid format"},
  };
  for (const auto& c : cases) {
    Scene scene;
    EXPECT_EQ(load(scene, c.mode, c.body), c.error) << c.mode << " " << c.body.substr(0, 20);
  }
}

TEST(Obj3DRecord, ObjectsLoadedBeforeAFailureStay) {
  Scene source;
  source.Insert(make_mesh_root({{1, 2, 3}}));
  std::string body = save(source, 'b');
  body.pop_back();  // the end separator
  body += body;
  body += std::string("\xA0\x10\x04\x00\x00\x00", 6);  // one word, then the end of the file
  Scene scene;
  EXPECT_EQ(load(scene, 'b', body), "unexpected end of file");
  EXPECT_EQ(count_user_objects(scene), 2);
}

TEST(Obj3DRecord, HexBytes) {
  const std::string body = write_body('a', [](DataBaseOut& o) {
    for (unsigned b : {0x00u, 0x09u, 0xA5u, 0x1FFu}) Scene::PutHexByte(o, b);
  });
  EXPECT_EQ(body, "0009A5FF");
  TempFile f(std::string(header_of('a')) + "\nfFa0:;");
  DataBaseIn in;
  in.Open(f.Path());
  EXPECT_EQ(Scene::GetHexByte(in), 0xFFu);
  EXPECT_EQ(Scene::GetHexByte(in), 0xA0u);
  EXPECT_EQ(Scene::GetHexByte(in), 0xABu);  // not validated: ':' is 10, ';' 11
}

// Whatever face a reader took, a save of it opens again and saves the same bytes: a face of fewer
// than three corners (from a damaged file) was written shorter than a reader takes a face, so
// the save of a project that had opened failed "Object reconstruction error".
TEST(Obj3DRecord, AFaceOfAnyCornerCountSavesARecordThatOpens) {
  for (unsigned corners : {0u, 1u, 2u, 3u, 4u, 64u}) {
    for (char mode : {'a', 'b'}) {
      Scene first;
      auto* mesh = new KVRObject_PolyMesh(0xFF00FF00u);
      for (unsigned k = 0; k < 4; ++k) mesh->AddVertex(vm::Vector3(k, 2.0 * k, 1));
      unsigned indices[64];
      for (unsigned k = 0; k < 64; ++k) indices[k] = k % 4;
      mesh->AddFace(indices, 3, false, 0, nullptr);
      mesh->AddFace(indices, corners, true, 0xFF0000FFu, nullptr);
      first.Insert(mesh);
      const std::string bytes = save(first, mode);
      Scene second;
      ASSERT_EQ(load(second, mode, bytes), "") << corners << " corners, mode " << mode;
      EXPECT_EQ(save(second, mode), bytes) << corners << " corners, mode " << mode;
    }
  }
}

}  // namespace
