/*
 * Adds objects to a Scene from lists of selected points and checks what comes back: the concrete
 * class, the name, the size and where the object's local points land in the scene. A successful
 * call returns the new object, which is then the scene's first child; a refused one returns null
 * and leaves the children as they were. State set on the scene beforehand, such as its transform,
 * the point cloud's camera or the shown frame, changes the outcome, so the tests set it before
 * adding. The last test calls gen_approx_plane directly.
 */
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/FeatureImage.h"
#include "model/FeatureMapper.h"
#include "model/FeaturePoint3D.h"
#include "model/GenApproxPlane.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "model/SceneFixture.h"
#include "render/KVRObject_Cone.h"
#include "render/KVRObject_Cuboid.h"
#include "render/KVRObject_FeaturePoints.h"
#include "render/KVRObject_Rect.h"
#include "render/KVRObject_TriMesh.h"

namespace {

struct Points {
  // The type says how the three numbers are read: as a position, or as a spherical point that
  // needs a camera to become one.
  void Add(double x, double y, double z,
           FeaturePoint3D::CoordSystemType type = FeaturePoint3D::eCartesian) {
    owned.push_back(std::make_unique<FeaturePoint3D>(x, y, z, type));
    list.push_back(owned.back().get());
  }
  std::vector<std::unique_ptr<FeaturePoint3D>> owned;
  std::vector<const FeaturePoint3D*> list;
};

double distance(const vm::Vector3& a, const vm::Vector3& b) { return (a - b).Length(); }

// Where the object puts its local point p in the scene.
vm::Vector3 to_scene(const KVRObject& o, const vm::Vector3& p) {
  vm::Vector3 r;
  r.MulEx(o.GetTransPosMat(), p);
  return r;
}

// Building a std::string from a null pointer is undefined, so an object without a name yields an
// empty one.
std::string name_of(const KVRObject* o) { return o->GetName() ? o->GetName() : ""; }

}  // namespace

TEST(SceneAddSceneObject, CubeAndConeSitAtTheMeanAsFirstChild) {
  Scene scene;
  Points p;
  p.Add(1, 2, 3);
  p.Add(3, 2, 5);
  p.Add(2, 8, 4);
  const vm::Vector3 mean(2, 4, 4);

  KVRObject* cube = scene.AddSceneObject(Scene::eCube, p.list, 0xFF112233);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(scene.GetChildrenBegin(), cube);
  const auto* cuboid = dynamic_cast<KVRObject_Cuboid*>(cube);
  ASSERT_NE(cuboid, nullptr);
  EXPECT_EQ(name_of(cube), "Cube_0");
  EXPECT_EQ(cube->GetObjectColor().GetColor(), 0xFF112233u);
  // Its minimum corner, not its middle, lies at the mean.
  EXPECT_LT(distance(to_scene(*cube, cuboid->GetCornerA()), mean), 1e-12);
  EXPECT_LT(distance(to_scene(*cube, cuboid->GetCornerB()), mean + vm::Vector3(5, 5, 5)), 1e-12);
  EXPECT_EQ(name_of(scene.AddSceneObject(Scene::eCube, p.list, 1)), "Cube_1");

  KVRObject* cone = scene.AddSceneObject(Scene::eCone, p.list, 0xFF00FF00);
  ASSERT_NE(cone, nullptr);
  EXPECT_EQ(scene.GetChildrenBegin(), cone);
  const auto* c = dynamic_cast<KVRObject_Cone*>(cone);
  ASSERT_NE(c, nullptr);
  // With start position 0, rfind can match only at the very beginning, so this is a prefix test.
  // The number after the prefix is left open here, unlike for the cubes.
  EXPECT_EQ(name_of(cone).rfind("Cone_", 0), 0u);
  EXPECT_EQ(c->GetOriIndex(), 5u);
  EXPECT_FLOAT_EQ(c->GetRadius(), 1.5f);
  EXPECT_FLOAT_EQ(c->GetHeight(), 5.0f);
  EXPECT_EQ(c->GetNumEdges(), 20u);
  EXPECT_LT(distance(cone->GetPosition(), mean), 1e-12);

  // Without points, (0, 0, 50).
  KVRObject* lone = scene.AddSceneObject(Scene::eCube, {}, 1);
  ASSERT_NE(lone, nullptr);
  EXPECT_LT(distance(lone->GetPosition(), vm::Vector3(0, 0, 50)), 1e-12);
}

TEST(SceneAddSceneObject, PlaneKindFollowsThePointCount) {
  Scene scene;
  Points two, three, four, collinear;
  two.Add(0, 0, 0);
  two.Add(4, 2, 6);
  three.Add(0, 0, 1);
  three.Add(4, 0, 1);
  three.Add(0, 2, 1);
  four = {};
  for (const auto& q :
       {vm::Vector3(0, 0, 1), vm::Vector3(4, 0, 1), vm::Vector3(0, 2, 1), vm::Vector3(4, 2, 1)})
    four.Add(q[0], q[1], q[2]);
  for (int i = 0; i < 3; ++i) collinear.Add(i, i, i);

  // The count picks the construction: two points give a 5 by 5 square centred on their mean, three
  // a rectangle through them, and four a fitted plane with the name prefix ApproxPlane_.
  KVRObject* square = scene.AddSceneObject(Scene::ePlane, two.list, 1);
  ASSERT_NE(dynamic_cast<KVRObject_Rect*>(square), nullptr);
  EXPECT_EQ(name_of(square).rfind("Plane_", 0), 0u);
  EXPECT_FLOAT_EQ(static_cast<KVRObject_Rect*>(square)->GetWidth(), 5.0f);
  EXPECT_FLOAT_EQ(static_cast<KVRObject_Rect*>(square)->GetHeight(), 5.0f);
  EXPECT_LT(distance(square->GetPosition(), vm::Vector3(2, 1, 3)), 1e-12);

  KVRObject* plane = scene.AddSceneObject(Scene::ePlane, three.list, 1);
  ASSERT_NE(dynamic_cast<KVRObject_Rect*>(plane), nullptr);
  EXPECT_EQ(name_of(plane).rfind("Plane_", 0), 0u);
  // Through its three points: every one lies in the rectangle's plane, inside its outline.
  const auto* rect = static_cast<KVRObject_Rect*>(plane);
  for (const FeaturePoint3D* q : three.list) {
    vm::Vector3 local;
    // The transposed rotation undoes the rotation, so this expresses the point's offset from the
    // centre in the rectangle's own axes. local[2] is then the distance from its plane, and the
    // other two must stay within half the width and height, with a little slack for points on the
    // outline.
    local.MulATB(plane->GetTransform(), *q - plane->GetPosition());
    EXPECT_NEAR(local[2], 0.0, 1e-9);
    EXPECT_LE(std::fabs(local[0]), rect->GetWidth() / 2 + 1e-6);
    EXPECT_LE(std::fabs(local[1]), rect->GetHeight() / 2 + 1e-6);
  }

  KVRObject* approx = scene.AddSceneObject(Scene::ePlane, four.list, 1);
  ASSERT_NE(dynamic_cast<KVRObject_Rect*>(approx), nullptr);
  EXPECT_EQ(name_of(approx).rfind("ApproxPlane_", 0), 0u);
  EXPECT_FLOAT_EQ(static_cast<KVRObject_Rect*>(approx)->GetWidth(), 4.0f);
  EXPECT_FLOAT_EQ(static_cast<KVRObject_Rect*>(approx)->GetHeight(), 2.0f);
  EXPECT_LT(distance(approx->GetPosition(), vm::Vector3(2, 1, 1)), 1e-9);

  EXPECT_EQ(scene.AddSceneObject(Scene::ePlane, collinear.list, 1), nullptr);
  EXPECT_EQ(scene.GetChildrenBegin(), approx) << "nothing inserted";
}

TEST(SceneAddSceneObject, ObjectCarriesTheSceneTransform) {
  Scene scene;
  vm::Matrix4 M;
  M.Identity();
  M.SetRotation(vm::Vector3(0, 0, 1), 0.5 * M_PI);
  M.SetTranslation(vm::Vector3(10, 0, 0));
  scene.ApplySceneTransform(M);
  Points p;
  p.Add(1, 0, 0);
  KVRObject* cube = scene.AddSceneObject(Scene::eCube, p.list, 1);
  ASSERT_NE(cube, nullptr);
  // The mean (1, 0, 0) shows where the scene transform puts it: (10, 1, 0).
  EXPECT_LT(distance(cube->GetPosition(), vm::Vector3(10, 1, 0)), 1e-12);
  // The axes turn with the scene too: local (1, 0, 0) becomes (0, 1, 0) after the quarter turn,
  // and added to the position (10, 1, 0) gives (10, 2, 0).
  EXPECT_LT(distance(to_scene(*cube, vm::Vector3(1, 0, 0)), vm::Vector3(10, 2, 0)), 1e-12);
}

TEST(SceneAddSceneObject, MixedSelectionUsesTheSphericalPointsAlone) {
  Scene scene;
  PerspectiveCamera camera;
  camera.SetPosition(vm::Vector3(1, 2, 3));
  scene.GetPointCloud()->SetCamera(camera);
  Points p;
  p.Add(0.1, 0.2, 100.0, FeaturePoint3D::eSpherical);
  p.Add(50, 50, 50);
  p.Add(-0.3, 0.1, 100.0, FeaturePoint3D::eSpherical);
  // The expected mean covers list entries 0 and 2 only. Spherical points are converted with the
  // camera given to the point cloud, so the mapper here must use the same one. Counting the
  // Cartesian point (50, 50, 50) as well would shift the mean.
  const FeatureMapper mapper(camera);
  const vm::Vector3 expected =
      (mapper.CartesianPosition(*p.list[0]) + mapper.CartesianPosition(*p.list[2])) * 0.5;
  KVRObject* cube = scene.AddSceneObject(Scene::eCube, p.list, 1);
  ASSERT_NE(cube, nullptr);
  EXPECT_LT(distance(cube->GetPosition(), expected), 1e-9);
}

TEST(SceneAddSceneObject, RefusalsAreLogged) {
  Scene scene;
  Points two;
  two.Add(0, 0, 0);
  two.Add(1, 0, 0);
  LogCapture log;
  EXPECT_EQ(scene.AddSceneObject(Scene::eTriangleMesh, two.list, 1), nullptr);
  EXPECT_EQ(scene.AddSceneObject(Scene::eTexturedTriangleMesh, two.list, 1), nullptr);
  EXPECT_EQ(log.Count("Info: need at least 3 points for triangle mesh (2)"), 2);
  EXPECT_EQ(scene.AddSceneObject(static_cast<Scene::ObjectType>(7), two.list, 1), nullptr);
  EXPECT_TRUE(log.Has("Info: unknown type 7"));
  // The scene is never empty, as it creates its fixed objects itself. A first child that is no
  // user object therefore shows that none of the three calls inserted anything.
  EXPECT_EQ(scene.GetChildrenBegin()->IsUser3DObject(), false) << "nothing inserted";
}

TEST(SceneAddSceneObject, TriangleMeshes) {
  Scene scene;
  Points grid;
  // Each coordinate is linear in i and j, so the 12 points form a skewed 4 x 3 lattice in one
  // tilted plane. 10 of them lie on its border, which makes 2 * 12 - 2 - 10 = 12 triangles; the
  // bound of 10 below leaves some room.
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 3; ++j) grid.Add(i + 0.1 * j, j - 0.05 * i, 2.0 + 0.3 * i);

  // Without a shown frame: over the fitted plane, never textured.
  for (Scene::ObjectType type : {Scene::eTriangleMesh, Scene::eTexturedTriangleMesh}) {
    // dynamic_cast passes a null pointer through, so the assertion below catches a refusal as well
    // as an object of the wrong class.
    auto* mesh =
        dynamic_cast<KVRObject_TriMesh*>(scene.AddSceneObject(type, grid.list, 0xFF0000FF));
    ASSERT_NE(mesh, nullptr) << type;
    EXPECT_EQ(scene.GetChildrenBegin(), mesh);
    EXPECT_EQ(name_of(mesh).rfind("TriangleMesh_", 0), 0u);
    EXPECT_FALSE(mesh->HasTexture());
    ASSERT_EQ(mesh->GetNumVertices(), grid.list.size());
    // 12 points in general position: 2 n - 2 - hull points triangles.
    EXPECT_GE(mesh->GetFaces().size(), 10u);
    // Each vertex goes back to its point.
    for (size_t i = 0; i < grid.list.size(); ++i)
      EXPECT_LT(distance(to_scene(*mesh, mesh->GetVertex(i)), *grid.list[i]), 1e-9) << i;
  }
  // Colour 0: the vertices and no faces.
  auto* bare =
      dynamic_cast<KVRObject_TriMesh*>(scene.AddSceneObject(Scene::eTriangleMesh, grid.list, 0));
  ASSERT_NE(bare, nullptr);
  EXPECT_EQ(bare->GetNumVertices(), grid.list.size());
  EXPECT_TRUE(bare->GetFaces().empty());
}

TEST(SceneAddSceneObject, MeshOverTheShownFrame) {
  SyntheticTracking tracking(1);
  const SharedPtr<FeatureImage>& frame = tracking.Frame(0);
  const PerspectiveCamera& camera = frame->GetCamera();
  Scene scene;
  // The shown frame has to be set before the mesh is added: it supplies the camera whose axes the
  // mesh takes, and the cache supplies the picture for the texture.
  scene.SetCameraObjectParams(frame.GetPtr(), &tracking.manager.GetImageCache(), false);
  Points p;
  // Points are placed on sight lines through chosen pixels, so they fall inside the 160 x 120
  // picture: x is 20, 50, 80, 110, 140 and y is 15, 84, 38, 107, 61. The factors 10 to 14 give
  // them different depths.
  for (int i = 0; i < 5; ++i) {
    const vm::Vector3 P =
        camera.C() + camera.LineOfSight(20 + 30 * i, 15 + 23 * (i * 3 % 5)) * (10.0 + i);
    p.Add(P[0], P[1], P[2]);
  }
  auto* textured = dynamic_cast<KVRObject_TriMesh*>(
      scene.AddSceneObject(Scene::eTexturedTriangleMesh, p.list, 0xFF123456));
  ASSERT_NE(textured, nullptr);
  EXPECT_TRUE(textured->HasTexture());
  // A textured mesh does not keep the colour passed in, 0xFF123456.
  EXPECT_EQ(textured->GetObjectColor().GetColor(), 0x00FFFFFFu);
  EXPECT_FALSE(textured->GetFaces().empty());
  // The mesh's axes are the camera's.
  EXPECT_LT(distance(textured->GetTransform().GetColumn(2), camera.A()), 1e-12);
  for (size_t i = 0; i < p.list.size(); ++i)
    EXPECT_LT(distance(to_scene(*textured, textured->GetVertex(i)), *p.list[i]), 1e-9) << i;

  auto* plain = dynamic_cast<KVRObject_TriMesh*>(
      scene.AddSceneObject(Scene::eTriangleMesh, p.list, 0xFF123456));
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(plain->HasTexture());
  EXPECT_EQ(plain->GetFaces().size(), textured->GetFaces().size());
}

TEST(SceneAddSceneObject, NoMeshThroughThePlaneOfTheCamera) {
  // The default camera sits at the origin looking along +z: z = 0 is depth exactly 0.
  FeatureImage frame(nullptr);
  Scene scene;
  scene.SetCameraObjectParams(&frame, nullptr, false);
  Points p;
  p.Add(1, 1, 10);
  p.Add(-1, 2, 12);
  p.Add(3, -1, 9);
  p.Add(1, 2, 0);
  // One point at depth 0 is enough to refuse the whole mesh, although the other three lie well in
  // front of the camera.
  EXPECT_EQ(scene.AddSceneObject(Scene::eTriangleMesh, p.list, 1), nullptr);
  // owned.back() is the object that the last entry of list points to, so the second call sees the
  // new depth. The smallest step in front of the camera is accepted.
  p.owned.back()->SetZ(1e-9);
  EXPECT_NE(scene.AddSceneObject(Scene::eTriangleMesh, p.list, 1), nullptr);
}

TEST(GenApproxPlane, FewerThanTwoPointsWarnWithTheFunctionsSignature) {
  Points one;
  one.Add(1, 2, 3);
  LogCapture log;
  EXPECT_EQ(gen_approx_plane(1, one.list), nullptr);
  // The prefix and the signature are looked for separately because the text between them is not
  // fixed by this test. The signature is matched as spelled, so changing the function's parameters
  // breaks the check.
  bool warned = false;
  for (const std::string& line : log.lines)
    warned = warned || (line.rfind("Warning: ", 0) == 0 &&
                        line.find("gen_approx_plane(long int, const std::vector<const "
                                  "FeaturePoint3D*>&): less than 2 points") != std::string::npos);
  EXPECT_TRUE(warned);
  // A second point passes the count check but still yields null. AddSceneObject returns a square
  // for two points, so that result cannot come from this function.
  one.Add(2, 2, 3);
  EXPECT_EQ(gen_approx_plane(1, one.list), nullptr) << "two points span no plane";
}
