#pragma once

#include "core/SharedPtr.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"

// Converts between a frame's 2-D points and 3-D points in spherical form (azimuth and elevation of
// the viewing ray in radians, and a nominal radius), as a rotating camera reconstructs them, and
// projects Cartesian points. Azimuth is atan2(x, z) of the world direction, elevation asin(-y /
// |d|) (positive towards -y); the direction of (a, e) is normalise(sin a, -tan e, cos a).
//
// The flag undistorted says that the 2-D coordinates are, or are to be, free of lens distortion:
// the mapper then uses a copy of its camera with zero distortion, made once at construction, so no
// call changes the mapper. A mapper is still used by one thread at a time.
class FeatureMapper {
 public:
  explicit FeatureMapper(const PerspectiveCamera& camera);

  // Replaces *out (keeping its identifier and object type) by the spherical point of p's viewing
  // ray with radius 5 times the focal length in millimetres.
  void MapOnSphere(const FeaturePoint2D& p, FeaturePoint3D* out, bool undistorted) const;
  // Projects the spherical point p into the frame; on success sets out's position, links out to p
  // and returns true. A camera without image size, a direction behind the camera or (distorted) a
  // position outside the picture gives false with out unchanged.
  bool MapFromSphere(const SharedPtr<FeaturePoint3D>& p, FeaturePoint2D* out,
                     bool undistorted) const;
  // The same for a Cartesian point. A point that lies in the picture only when distorted gives
  // position (0, 0) and false in undistorted mode.
  bool MapCartesian(const SharedPtr<FeaturePoint3D>& p, FeaturePoint2D* out,
                    bool undistorted) const;
  // Replaces *out by the Cartesian point at the spherical point's radius from the projection
  // centre; a Cartesian p leaves *out unchanged.
  void ToCartesian(const FeaturePoint3D& p, FeaturePoint3D* out) const;

  // The same results as plain values, for callers that need no point objects: building one
  // takes an identifier from the global manager under its lock, which costs more than the
  // mapping itself.
  // (azimuth, elevation, radius) of p's viewing ray, as MapOnSphere gives them.
  vm::Vector3 SphericalCoordinates(const FeaturePoint2D& p, bool undistorted) const;
  // The position MapFromSphere gives p (also logging its failure), into *x and *y.
  bool MapFromSphere(const FeaturePoint3D& p, double* x, double* y, bool undistorted) const;
  // The position and result MapCartesian gives p; *x and *y are unchanged where it leaves out
  // unchanged.
  bool MapCartesian(const FeaturePoint3D& p, double* x, double* y, bool undistorted) const;
  // The position ToCartesian gives a spherical p; a Cartesian p's own position.
  vm::Vector3 CartesianPosition(const FeaturePoint3D& p) const;

  const PerspectiveCamera& GetCamera() const { return m_camera; }

 private:
  // How MapCartesian ends: out unchanged, or out placed with result false or true.
  enum class Placed { kNone, kFailed, kOk };
  Placed ProjectCartesian(const vm::Vector3& P, double* x, double* y, bool undistorted) const;

  const PerspectiveCamera& Camera(bool undistorted) const {
    return undistorted ? m_camera_undistorted : m_camera;
  }

  PerspectiveCamera m_camera;
  PerspectiveCamera m_camera_undistorted;  // m_camera with all distortion coefficients 0
};
