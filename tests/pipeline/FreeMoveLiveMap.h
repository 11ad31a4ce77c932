#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/Decompositions.h"
#include "core/FixedMatrix.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "pipeline/FeatureMapMoveLive.h"

// The live map with its lists, state and adjusters open to the test.
class TestFeatureMapMoveLive : public FeatureMapMoveLive {
 public:
  std::vector<SharedPtr<FeatureImage>>& Frames() { return m_fimage_list; }
  KeyFrameSelect& Selector() { return m_keyFrameSelect; }
  using FeatureMapMoveLive::m_adaptiveSkipCounter;
  using FeatureMapMoveLive::m_adaptiveStartIndex;
  using FeatureMapMoveLive::m_bundleAdjusterInterleave;
  using FeatureMapMoveLive::m_bundleAdjusterSparse;
  using FeatureMapMoveLive::m_bundleAdjusterSubset;
  using FeatureMapMoveLive::m_fpoint3d_list;
  using FeatureMapMoveLive::m_incrementalList;
  using FeatureMapMoveLive::m_keyFrame1;
  using FeatureMapMoveLive::m_keyFrame2;
  using FeatureMapMoveLive::m_keyPairSpansFrames;
  using FeatureMapMoveLive::m_stateMachine;
  using FeatureMapMoveLive::SetUpBundleAdjuster;
};

// The similarity x -> s R x + t that carries a reconstruction's cameras onto the true ones: R the
// chordal mean of the relative rotations (well posed whatever the shape of the path), s and t by
// least squares over the centres. Axes are the rows (H0, V0, A) of a camera's rotation.
struct CameraSimilarity {
  CameraSimilarity(const std::vector<PerspectiveCamera>& estimated,
             const std::vector<PerspectiveCamera>& truth) {
    // M = sum of R_true^T R_est; its nearest rotation maps estimated world directions to true.
    double m[9] = {};
    for (std::size_t i = 0; i < estimated.size(); ++i) {
      const vm::Vector3 e[3] = {estimated[i].H0(), estimated[i].V0(), estimated[i].A()};
      const vm::Vector3 t[3] = {truth[i].H0(), truth[i].V0(), truth[i].A()};
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
          for (int k = 0; k < 3; ++k) m[3 * r + c] += t[k][r] * e[k][c];
    }
    double w[3], v[9];
    DirectSVDcmp(m, 3, 3, 3, w, v, 3);  // m becomes U
    double u_v[9];
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        u_v[3 * r + c] = 0.0;
        for (int k = 0; k < 3; ++k) u_v[3 * r + c] += m[3 * r + k] * v[3 * c + k];
      }
    const double det = u_v[0] * (u_v[4] * u_v[8] - u_v[5] * u_v[7]) -
                       u_v[1] * (u_v[3] * u_v[8] - u_v[5] * u_v[6]) +
                       u_v[2] * (u_v[3] * u_v[7] - u_v[4] * u_v[6]);
    if (det < 0.0) {  // flip the direction of the smallest singular value
      const int k = static_cast<int>(std::min_element(w, w + 3) - w);
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) u_v[3 * r + c] -= 2.0 * m[3 * r + k] * v[3 * c + k];
    }
    std::copy(u_v, u_v + 9, R);

    vm::Vector3 me(0, 0, 0), mt(0, 0, 0);
    for (std::size_t i = 0; i < estimated.size(); ++i)
      for (int k = 0; k < 3; ++k) {
        me[k] += estimated[i].C()[k] / estimated.size();
        mt[k] += truth[i].C()[k] / truth.size();
      }
    double num = 0.0, den = 0.0;
    for (std::size_t i = 0; i < estimated.size(); ++i) {
      vm::Vector3 de, dt;
      de.Sub(estimated[i].C(), me);
      dt.Sub(truth[i].C(), mt);
      const vm::Vector3 rde = Rotate(de);
      num += rde * dt;
      den += de * de;
    }
    s = den > 0.0 ? num / den : 0.0;
    const vm::Vector3 rme = Rotate(me);
    for (int k = 0; k < 3; ++k) t[k] = mt[k] - s * rme[k];
  }

  vm::Vector3 Rotate(const vm::Vector3& x) const {
    vm::Vector3 y;
    for (int r = 0; r < 3; ++r) y[r] = R[3 * r] * x[0] + R[3 * r + 1] * x[1] + R[3 * r + 2] * x[2];
    return y;
  }
  vm::Vector3 Apply(const vm::Vector3& x) const {
    vm::Vector3 y = Rotate(x);
    for (int k = 0; k < 3; ++k) y[k] = s * y[k] + t[k];
    return y;
  }
  // Angle in degrees between the true camera's axes and the estimated one's carried over.
  double AngleDeg(const PerspectiveCamera& estimated, const PerspectiveCamera& truth) const {
    const vm::Vector3 e[3] = {Rotate(estimated.H0()), Rotate(estimated.V0()),
                              Rotate(estimated.A())};
    const vm::Vector3 u[3] = {truth.H0(), truth.V0(), truth.A()};
    double trace = 0.0;
    for (int k = 0; k < 3; ++k) trace += u[k] * e[k];
    return std::acos(std::clamp(0.5 * (trace - 1.0), -1.0, 1.0)) * 180.0 / M_PI;
  }

  double R[9];
  double s = 0.0;
  vm::Vector3 t;
};
