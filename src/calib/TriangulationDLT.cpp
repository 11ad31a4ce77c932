/*
 * Solves for a world point from two views as a homogeneous linear system with two equations per
 * view, taking the near-null eigenvector of A^T A and dividing out its fourth component.
 */
#include "calib/TriangulationDLT.h"

#include "calib/CameraOperations.h"
#include "core/FixedMatrix.h"

bool TriangulationDLT::Triangulation(vm::Vector3& X, const PerspectiveCamera* cam1,
                                     const PerspectiveCamera* cam2, double x1, double y1, double x2,
                                     double y2) const {
  vm::Matrix34 P1, P2;
  CameraOperations::GetProjectionMatrixFromCamera(*cam1, P1);
  CameraOperations::GetProjectionMatrixFromCamera(*cam2, P2);
  // P works in pixels: the metric positions are divided by the pixel size first.
  vm::Matrix4 A;
  // Each row is x times P's third row minus its first, or y and the second; it vanishes on the
  // true point.
  A[0].NTriad(P1[0], P1[2], x1 / cam1->PixelSizeX());
  A[1].NTriad(P1[1], P1[2], y1 / cam1->PixelSizeY());
  A[2].NTriad(P2[0], P2[2], x2 / cam2->PixelSizeX());
  A[3].NTriad(P2[1], P2[2], y2 / cam2->PixelSizeY());
  vm::Matrix4 ATA;
  ATA.MulATA(A);
  vm::Vector4 z;
  z.GetEigenvectorZeroSymmetric(ATA);
  return X.Homogenize(z);
}
