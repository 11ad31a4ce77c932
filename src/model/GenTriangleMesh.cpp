/*
 * Maps the 3-D points to 2-D, triangulates them there and applies the resulting triangles to the
 * 3-D vertices. The 2-D positions, the points and the mesh vertices share one order, so a
 * triangle's indices are valid in all three. R serves both paths as the local axes in which the
 * vertices are stored.
 */
#include "model/GenTriangleMesh.h"

#include <memory>

#include "calib/CameraOperations.h"
#include "image/ImageCache.h"
#include "model/DelaunayTriangulation.h"
#include "model/ExtractMeshTexture.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint3D.h"
#include "model/PlaneFromPoints.h"
#include "model/Triangle.h"
#include "render/KVRObject_TriMesh.h"

KVRObject_TriMesh* gen_triangle_mesh(unsigned colour, double /*size*/,
                                     const std::vector<const FeaturePoint3D*>& points,
                                     const vm::Vector3* centre, const FeatureImage* frame,
                                     bool textured) {
  if (points.size() < 3) return nullptr;
  std::vector<vm::Vector2> q(points.size());
  vm::Matrix3 R;
  if (frame != nullptr) {
    const PerspectiveCamera& camera = frame->GetCamera();
    vm::Matrix34 P;
    CameraOperations::GetProjectionMatrixFromCamera(camera, P);
    R.SetColumn(0, camera.H0());
    R.SetColumn(1, camera.V0());
    R.SetColumn(2, camera.A());
    for (size_t i = 0; i < points.size(); ++i) {
      vm::Vector3 p;
      p.Mul(P, vm::Vector4((*points[i])[0], (*points[i])[1], (*points[i])[2], 1.0));
      // Guards the division below. Only depth 0 is refused; a point behind the camera has a
      // negative depth and is still mapped.
      if (p[2] == 0.0) return nullptr;
      q[i] = vm::Vector2(p[0] / p[2], p[1] / p[2]);
    }
  } else {
    vm::Vector3 plane_centre;
    vm::Vector2 e;
    if (PlaneFromPoints(plane_centre, R, e, points, 0) < 0) return nullptr;
    const vm::Vector3 u = R.GetColumn(0), v = R.GetColumn(1);
    // The fit's centre is not subtracted: that would shift all positions equally and leave the
    // triangulation unchanged.
    for (size_t i = 0; i < points.size(); ++i) q[i] = vm::Vector2(u * *points[i], v * *points[i]);
    // Also keeps the null frame from being asked for an image below.
    textured = false;
  }
  const vm::Vector3 origin = centre != nullptr ? *centre : vm::Vector3(0.0, 0.0, 0.0);

  std::vector<Triangle> triangles;
  if (DelaunayTriangulation(triangles, q) < 0) return nullptr;

  auto mesh = std::make_unique<KVRObject_TriMesh>(colour);
  for (const FeaturePoint3D* p : points) {
    vm::Vector3 local;
    // Stores transpose(R) (p - origin), which the position and transform set at the end turn back
    // into p.
    local.MulATB(R, *p - origin);
    mesh->AddVertex(local);
  }
  // The cached image stays held while the texture is cut from it.
  const SharedPtr<const ImageCache::CachedImage> image =
      textured ? frame->GetCachedImage() : SharedPtr<const ImageCache::CachedImage>();
  if (image.IsNull()) textured = false;
  if (textured) {
    extract_mesh_texture(*mesh, points, q, triangles, *frame, image->GetMap_BGRA());
  } else if (colour != 0) {
    for (const Triangle& t : triangles) mesh->AddFace(t[0], t[1], t[2], 0, 0, 0);
  }
  mesh->SetPosition(origin);
  mesh->SetTransform(R);
  return mesh.release();
}
