/*
 * Collects observation and camera pairs, then reduces them to one direction by averaging angles
 * unwrapped around the first azimuth. Compute3DPoint does not empty the pairs, so a repeated call
 * averages the earlier ones again.
 */
#include "pipeline/EstimatorSpherePoint3D.h"

#include <cmath>

#include "core/Logging.h"
#include "model/FeatureMapper.h"
#include "model/FeaturePoint3D.h"

void EstimatorSpherePoint3D::AddFeatureAndCamera(const FeaturePoint2D& point,
                                                 const PerspectiveCamera& camera) {
  m_pairs.emplace_back(&point, &camera);
}

bool EstimatorSpherePoint3D::Compute3DPoint() {
  if (m_pairs.empty()) {
    logging::Message(logging::Warning,
                     "EstimatorSpherePoint3D::Compute3DPoint: empty feature camera pair");
    return false;
  }
  constexpr double kPi = 3.14159265358979323846;
  double azimuth = 0.0, elevation = 0.0, reference = 0.0;
  for (size_t i = 0; i < m_pairs.size(); ++i) {
    const FeatureMapper mapper(*m_pairs[i].second);
    FeaturePoint3D direction(FeaturePoint3D::eSpherical);
    mapper.MapOnSphere(*m_pairs[i].first, &direction, false);
    // Azimuths wrap at +-pi: a track seen on both sides of it must not average to the opposite
    // direction.
    double a = direction[0];
    if (i == 0)
      reference = a;
    else if (a - reference > kPi)
      a -= 2.0 * kPi;
    else if (a - reference < -kPi)
      a += 2.0 * kPi;
    azimuth += a;
    elevation += direction[1];
  }
  const double n = static_cast<double>(m_pairs.size());
  azimuth /= n;
  // Unwrapping can carry the mean past +-pi, and one turn brings it back: azimuths 3.1 and -3.0
  // differ by -6.1, so the second becomes 3.283, the mean 3.192 and the result -3.092.
  if (azimuth > kPi) azimuth -= 2.0 * kPi;
  if (azimuth < -kPi) azimuth += 2.0 * kPi;
  m_point = vm::Vector3(azimuth, elevation / n, 100.0);
  return true;
}
