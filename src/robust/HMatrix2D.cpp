/*
 * Maps correspondences to coordinate pairs once, then measures how well the current matrix and its
 * inverse carry them between the two images. The stored elements and pixel sizes come from the
 * same call and are replaced together. The matrix is set independently, so the distance can be
 * evaluated again for another matrix without mapping the correspondences anew.
 */
#include "robust/HMatrix2D.h"

#include <cmath>

#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "model/PerspectiveCamera.h"

HMatrix2D::HMatrix2D() : m_pixel_width(1.0), m_pixel_height(1.0) { m_H.Identity(); }

void HMatrix2D::SetCorrespondences(
    const std::vector<SharedPtr<FeatureCorrespondence>>& correspondences,
    const PerspectiveCamera& camera1, const PerspectiveCamera& camera2) {
  m_vecCorr.clear();
  const CorrElFromCorrespondenceSimple mapper(camera1, camera2);
  m_vecCorr.reserve(correspondences.size());
  for (const auto& c : correspondences) {
    CorrElement e;
    // A correspondence the mapper rejects is dropped, so element indices need not match the
    // input's.
    if (mapper.MapCorrespondence(c, &e)) m_vecCorr.push_back(e);
  }
  m_pixel_width = camera1.PixelSizeX();
  m_pixel_height = camera1.PixelSizeY();
}

double HMatrix2D::GetMSESymmetricDistance() const {
  // Also keeps the division by n below away from zero.
  if (m_vecCorr.empty()) return 1e16;
  const vm::Matrix3& H = m_H;
  vm::Matrix3 G;
  G.Invert(H);  // a singular H gives the identity
  double sum = 0.0;
  for (const CorrElement& e : m_vecCorr) {
    const double d = H(2, 0) * e.x1 + H(2, 1) * e.y1 + H(2, 2);
    // Only an exact zero is caught; a tiny denominator passes and yields a huge residual instead.
    if (d == 0.0) {
      logging::Message(logging::Warning,
                       "HMatrix2D::GetMSESymmetricDistance: denominator == 0.0 , returning large "
                       "distance!");
      return 1e16;
    }
    const double xf = (H(0, 0) * e.x1 + H(0, 1) * e.y1 + H(0, 2)) / d;
    const double yf = (H(1, 0) * e.x1 + H(1, 1) * e.y1 + H(1, 2)) / d;
    // Millimetres over millimetres per pixel: 0.02 mm at a pixel width of 0.01 mm is 2 pixels.
    const double ex = (e.x2 - xf) / m_pixel_width;
    const double ey = (e.y2 - yf) / m_pixel_height;

    const double db = G(2, 0) * e.x2 + G(2, 1) * e.y2 + G(2, 2);
    if (db == 0.0) {
      logging::Message(logging::Warning,
                       "HMatrix2D::GetMSESymmetricDistance: denominator == 0.0 , returning large "
                       "distance!");
      return 1e10;
    }
    const double xb = (G(0, 0) * e.x2 + G(0, 1) * e.y2 + G(0, 2)) / db;
    const double yb = (G(1, 0) * e.x2 + G(1, 1) * e.y2 + G(1, 2)) / db;
    const double bx = (e.x1 - xb) / m_pixel_width;
    const double by = (e.y1 - yb) / m_pixel_height;
    sum += ex * ex + ey * ey + bx * bx + by * by;
  }
  const double n = static_cast<double>(m_vecCorr.size());
  // Four squared offsets per element, hence 4n: one element with ex = 2 and the rest 0 gives MSE
  // 1.
  const double mse = sum / (4.0 * n);
  logging::Message(logging::Debug,
                   "HMatrix2D::GetMSESymmetricDistance: m_vecCorr.size() = %d, MSE = %f [pel^2] "
                   "RMSE=%f ",
                   static_cast<int>(m_vecCorr.size()), mse, std::sqrt(mse));
  // The factor the residual should reach for exact data with noise of unit deviation; below four
  // elements the root's argument is negative and the line shows nan.
  logging::Message(logging::Debug,
                   "HMatrix2D::GetMSESymmetricDistance: Expected RMSE= %f * Std Deviation",
                   std::sqrt(1.0 - (2.0 * n + 8.0) / (4.0 * n)));
  // With n = 10 the logged factor is sqrt(1 - 28 / 40), about 0.55.
  return mse;
}

// The failure values pass through the root too: 1e16 becomes 1e8 and 1e10 becomes 1e5.
double HMatrix2D::GetRMSESymmetricDistance() const { return std::sqrt(GetMSESymmetricDistance()); }
