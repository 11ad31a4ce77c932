// The user's 3-D objects of a project come back in their order, and open then save writes the same
// bytes, for any number of objects of each kind and for objects with children. Before, each load
// reversed the scene's objects (and every object's children), so a project of two objects or more
// changed with every reopening.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "project/FileIO.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFixture.h"
#include "render/KVRObject_EditableTriQuadMesh.h"

namespace {

// One object of each restorable kind, its place in the scene told by its name and position.
KVRObject* scene_object_of_kind(int kind, int n) {
  KVRObject* o = nullptr;
  switch (kind) {
    case 0: o = new KVRObject_Rect(-1, -2, 1, 2, 0xFF102030u, KVROrientation::eAxisZ); break;
    case 1: o = new KVRObject_Cuboid(0xFF405060u, 0.5, 2.0); break;
    case 2: o = new KVRObject_Cone(KVROrientation::eAxisY, 0xFF708090u, 0.5f, 1.5f, 12); break;
    case 3: o = new KVRObject_Cylinder(KVROrientation::eAxisX, 0xFFA0B0C0u, 0.25f, 10); break;
    case 4: o = new KVRObject_Sphere(0.75f, 1); break;
    case 5: o = new KVRObject_Torus(0.2f, 0xFF00FF00u, 12, 6); break;
    case 6: {
      // A mesh root with three children, whose order must hold too.
      KVRObject_MeshRoot* root = make_mesh_root({{1, 2, 3}, {-4, 5.5, 0.1}});
      for (int c = 3; c >= 1; --c) root->Insert(make_mesh_root({{double(c), 0, double(n)}}));
      o = root;
      break;
    }
    case 7: {
      std::vector<std::unique_ptr<KVRObject>> meshes = make_textured_meshes();
      o = meshes[n % 2].release();
      break;
    }
    default: o = new KVRObject_EditableTriQuadMesh(0xFFFFFFFFu); break;
  }
  o->SetName(("object " + std::to_string(kind) + "." + std::to_string(n)).c_str());
  o->SetPosition(vm::Vector3(kind, n, -1.5 * n));
  return o;
}
constexpr int kSceneObjectKinds = 9;

// The user objects in child order: each one's words, which hold its name, place and children.
std::vector<std::vector<uint32_t>> user_objects(const uic::MetaCTracker& t) {
  std::vector<std::vector<uint32_t>> words;
  for (const KVRObject* o = t.GetScene().GetChildrenBegin(); o != nullptr; o = o->GetNext())
    if (o->IsUser3DObject()) words.push_back(dump_words(*o));
  return words;
}

TEST(ProjectSceneObjects, OpenThenSaveKeepsTheirOrderAndBytes) {
  sequence_files::Folder folder;
  const std::string name = folder.Path("p.tpj");
  // 0 to 3 objects of each kind; the kinds take turns, as a user adds them.
  for (int per_kind = 0; per_kind <= 3; ++per_kind) {
    uic::MetaCTracker made;
    make_project(made, folder);  // with a mesh root of its own
    for (int n = 0; n < per_kind; ++n)
      for (int kind = 0; kind < kSceneObjectKinds; ++kind)
        made.GetSceneRef().Insert(scene_object_of_kind(kind, n));
    const auto objects = user_objects(made);
    ASSERT_EQ(objects.size(), 1u + per_kind * kSceneObjectKinds);
    for (bool ascii : {true, false}) {
      const std::string what = std::to_string(per_kind) + " of each kind, " +
                               (ascii ? "text" : "binary");
      ASSERT_TRUE(FileIO::SaveProject(made, name.c_str(), ascii)) << what;
      const std::string saved = read_file(name);
      uic::MetaCTracker loaded;
      install_map(loaded);
      ASSERT_TRUE(FileIO::LoadProject(name.c_str(), &loaded)) << what;
      EXPECT_TRUE(user_objects(loaded) == objects) << what << ": objects reordered";
      ASSERT_TRUE(FileIO::SaveProject(loaded, name.c_str(), ascii)) << what;
      EXPECT_TRUE(read_file(name) == saved) << what << ": open then save changed the file";
    }
  }
}

// A value of an object's place a 4-byte float cannot keep is refused when the project is saved,
// naming the record and the value, and the file saved before stays; every other value comes back
// as its float. Before, 1e39 was written as infinity and 1e-46 as 0.
TEST(ProjectSceneObjects, PlacesAFloatCannotKeepAreRefusedAndTheFileBeforeStays) {
  struct PlaceValue {
    double value;
    bool kept;
  };
  const PlaceValue values[] = {
      {3.4028235e38, true},  {-3.4028235e38, true},  // the largest float
      {3.40282356e38, true},                         // below half a step past it: the largest
      {3.4028236e38, false},                         // past that: infinity
      {3.5e38, false},       {1e39, false},         {-1e39, false},
      {1.4e-45, true},       {-1.4e-45, true},      {1e-46, false},
      {-1e-46, false},       {0.0, true},           {-2.5, true},
  };
  sequence_files::Folder folder;
  const std::string name = folder.Path("p.tpj");
  for (int entry = 0; entry < 12; ++entry) {
    for (const PlaceValue& v : values) {
      for (bool ascii : {true, false}) {
        uic::MetaCTracker made;
        make_project(made, folder);
        KVRObject* cone = scene_object_of_kind(2, 0);
        made.GetSceneRef().Insert(cone);
        ASSERT_TRUE(FileIO::SaveProject(made, name.c_str(), ascii));
        const std::string before = read_file(name);
        vm::Matrix34 m = cone->GetTransPosMat();
        m(entry / 4, entry % 4) = v.value;
        cone->SetTransPosMat(m);
        const std::string what = "entry " + std::to_string(entry) + " = " +
                                 std::to_string(v.value) + (ascii ? ", text" : ", binary");
        std::string error;
        const bool saved = FileIO::SaveProject(made, name.c_str(), ascii, &error);
        EXPECT_EQ(saved, v.kept) << what << ": " << error;
        if (!saved) {
          EXPECT_EQ(error, DataBaseOut::NotKeptFloat("Obj3D", v.value)) << what;
          EXPECT_TRUE(read_file(name) == before) << what << ": the file before was replaced";
          continue;
        }
        uic::MetaCTracker loaded;
        install_map(loaded);
        ASSERT_TRUE(FileIO::LoadProject(name.c_str(), &loaded)) << what;
        const KVRObject* back = nullptr;
        for (const KVRObject* o = loaded.GetScene().GetChildrenBegin(); o != nullptr;
             o = o->GetNext())
          if (o->IsUser3DObject() && o->GetObjectType() == UIDBase::eCone) back = o;
        ASSERT_NE(back, nullptr) << what;
        EXPECT_EQ(back->GetTransPosMat()(entry / 4, entry % 4), double(float(v.value))) << what;
      }
    }
  }
}

}  // namespace
