#pragma once

#include <memory>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

// One 3-D point from any number of (image point, camera) observations: a weighted linear solution,
// then a damped iterative refinement of the weighted reprojection error, with the point's inverse
// covariance, reprojection statistics and a parallax test.
//
// Use: Reset, AddFeatureAndCamera per observation, optionally SetInitial3DPoint, Compute3DPoint.
// The result (and a failure) stands until the next Reset, even when observations are added. Reset
// keeps the observation array, so an object reused for many points allocates nothing in steady
// state. Not to be shared between threads while in use.
class TriangulationMultiView {
 public:
  TriangulationMultiView();
  TriangulationMultiView(const TriangulationMultiView&) = delete;
  TriangulationMultiView& operator=(const TriangulationMultiView&) = delete;
  ~TriangulationMultiView();

  // Forgets the observations, the initial point and the result; the error statistics return to
  // 1e16 (mean) and 0 (maximum).
  void Reset();
  unsigned long GetNumOfMeasurePoints() const { return m_num_observations; }
  // Observations the array holds before it has to grow (doubling).
  unsigned long GetCapacity() const { return m_capacity; }

  // Adds p with the camera of its frame; nothing for a null point or one without a frame.
  void AddFeatureAndCamera(const FeaturePoint2D* p);
  // Adds p (pixels, distorted) as seen by cam: stored undistorted about the image centre, weighted
  // by p's inverse covariance (the identity when it has none).
  void AddFeatureAndCamera(const FeaturePoint2D* p, const PerspectiveCamera& cam);
  // The next computation starts from X instead of the linear solution.
  void SetInitial3DPoint(const vm::Vector3& X);

  // Computes the point once after Reset; false with fewer than two observations or when the linear
  // solution lies at infinity.
  bool Compute3DPoint();
  // M = the point's inverse covariance (pixels^-2 weighted); false (M unchanged) when the point is
  // not valid or lies in the focal plane of an observing camera.
  bool Compute3DInvCovar(vm::Matrix3& M);
  // Each computes the point first when that has not happened since Reset. Mean and largest squared
  // reprojection error are in pixels squared.
  const vm::Vector3& Get3DPoint() const;
  double Get3DReproMSE() const;
  double Get3DReproMaxSqError() const;

  // True when, for the pair of observations with the widest baseline, the second lies more than d
  // pixels from where the infinitely distant point of the first would appear. False (and a notice)
  // with fewer than two observations.
  bool CheckMinDisplacement(double d) const;

 private:
  struct Observation {
    double x, y;     // undistorted centred image position, pixels
    double a, b, c;  // weight [[a, b], [b, c]]
    vm::Vector3 C;   // projection centre
    vm::Matrix34 P;  // projection matrix, pixels
  };

  void compute() const;
  // One pass over the observations at X: weighted cost, sum and maximum of squared errors and, when
  // N and G are given, the normal equations of the refinement.
  double evaluate(const vm::Vector3& X, double& sum, double& max, vm::Matrix3* N,
                  vm::Vector3* G) const;

  mutable vm::Vector3 m_point;
  mutable double m_mse;     // pixels^2
  mutable double m_max_sq;  // pixels^2
  unsigned long m_num_observations;
  unsigned long m_capacity;
  std::unique_ptr<Observation[]> m_observations;
  bool m_initial_point;
  mutable bool m_computed;
  mutable bool m_valid;
};
