/*
 * Measures how far projected 3-D points fall from the image points observed in a list of frames.
 * GetMSE works frame by frame, skips observations it cannot place, and pools the squared
 * residuals; GetRMSE takes the root of that. Although both are const, they write statistics into
 * the frames, so a call made just for logging replaces the earlier figures.
 */
#include "optim/BundleAdjuster.h"

#include <cmath>

#include "core/Logging.h"
#include "model/FeatureMapper.h"

double BundleAdjuster::GetMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool pixel_units,
                              bool skip_deleted) const {
  constexpr unsigned kDeleted = 2;  // the point flag "invalid"
  if (frames.empty()) {
    logging::Message(logging::Debug, "BundleAdjuster::GetMSE: empty list of fimages, return %g",
                     1e30);
    return 1e30;
  }
  // Spherical points are directions about the common centre: one mapper serves every frame.
  const FeatureMapper mapper(frames.front()->GetCamera());
  double total_sum = 0;
  long total_count = 0;
  for (const SharedPtr<FeatureImage>& frame : frames) {
    const PerspectiveCamera& camera = frame->GetCamera();
    double sum = 0;
    long count = 0;
    int cartesian = 0, spherical = 0;
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull() || (skip_deleted && X->GetBitMaskValue(kDeleted))) continue;
      vm::Vector3 position;
      if (X->GetCoordSystemType() == FeaturePoint3D::eCartesian) {
        position = *X;
        ++cartesian;
      } else if (X->GetCoordSystemType() == FeaturePoint3D::eSpherical) {
        position = mapper.CartesianPosition(*X);
        ++spherical;
      } else {
        // No defined position: the point is left out of the measure.
        logging::Message(logging::Warning,
                         "BundleAdjuster::GetMSE: unsupported coordinate system %d",
                         static_cast<int>(X->GetCoordSystemType()));
        continue;
      }
      double u, v;
      camera.ProjectPCS(position, u, v);
      double x = (*p)[0], y = (*p)[1];
      // Measured and projected values are scaled alike, so a residual of 2 pixels at a pixel size
      // of 0.005 becomes 0.01.
      if (!pixel_units) {
        u *= camera.PixelSizeX();
        x *= camera.PixelSizeX();
        v *= camera.PixelSizeY();
        y *= camera.PixelSizeY();
      }
      sum += (x - u) * (x - u) + (y - v) * (y - v);
      // An observation counts as two coordinates: a residual of (3, 4) adds 25 to the sum and 2 to
      // the count, a mean of 12.5.
      count += 2;
    }
    // A frame without usable observations keeps its old statistics and adds no weight.
    if (count == 0) continue;
    FeatureImage::StatisticsData& statistics = frame->GetStatisticsData();
    statistics.m_mse = sum / static_cast<double>(count);
    statistics.m_num_cartesian_fpoint3d = cartesian;
    statistics.m_num_spherical_fpoint3d = spherical;
    logging::Message(logging::Debug, "BundleAdjuster::GetMSE: frame no. %d RMSE %f",
                     static_cast<int>(frame->GetIndex()), std::sqrt(statistics.m_mse));
    total_sum += sum;
    total_count += count;
  }
  // Frames weigh by their observations: sums of 8 over 4 and 2 over 2 give 10 / 6, about 1.67, not
  // the 1.5 of averaged frame means.
  return total_count == 0 ? 1e30 : total_sum / static_cast<double>(total_count);
}

double BundleAdjuster::GetRMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool pixel_units,
                               bool skip_deleted) const {
  return std::sqrt(GetMSE(frames, pixel_units, skip_deleted));
}
