#include "pipeline/FeatureMapMove.h"

#include <cmath>

#include "core/Logging.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"

namespace {

constexpr double kEmptyListMSE = 1e20;
constexpr unsigned kInvalidPoint3D = 2;

}  // namespace

double FeatureMapMove::GetMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool in_pixels,
                              bool verbose) {
  if (frames.empty()) {
    logging::Message(logging::Debug, "FeatureMapMove::GetMSE: empty list of fimages, return 1e20");
    return kEmptyListMSE;
  }
  double total_sum = 0.0;
  unsigned long total_components = 0;
  unsigned long synthetic_outliers = 0;
  for (const SharedPtr<FeatureImage>& frame : frames) {
    const PerspectiveCamera& camera = frame->GetCamera();
    const double sx = in_pixels ? 1.0 : camera.PixelSizeX();
    const double sy = in_pixels ? 1.0 : camera.PixelSizeY();
    double sum = 0.0;
    unsigned long components = 0, observations = 0, sphere_observations = 0;
    for (const SharedPtr<FeaturePoint2D>& p : frame->GetFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull() || X->GetBitMaskValue(kInvalidPoint3D)) continue;
      if (p->IsSyntheticOutlier()) {
        ++synthetic_outliers;
        if (verbose)
          logging::Message(
              logging::Debug,
              "FeatureMapMove::GetMSE: synthetic outlier detected: frame index=%d, x=%f y=%f Id=%d",
              static_cast<int>(frame->GetIndex()), p->GetX(), p->GetY(),
              static_cast<int>(X->GetIdent()));
      }
      if (X->GetCoordSystemType() != FeaturePoint3D::eCartesian) {
        ++sphere_observations;
        continue;
      }
      double x, y;
      camera.ProjectPCS(*X, x, y);
      const double dx = (x - p->GetX()) * sx;
      const double dy = (y - p->GetY()) * sy;
      sum += dx * dx + dy * dy;
      components += 2;
      ++observations;
    }
    if (components == 0) {
      if (verbose)
        logging::Message(logging::Debug,
                         "FeatureMapMove::GetMSE: frame index %d no 3DFPs found No.Sphere_3DFPs=%d",
                         static_cast<int>(frame->GetIndex()),
                         static_cast<int>(sphere_observations));
      continue;
    }
    total_sum += sum;
    total_components += components;
    const double frame_mse = sum / static_cast<double>(components);
    if (verbose)
      logging::Message(logging::Debug,
                       "FeatureMapMove::GetMSE: frame index %d No.3DFPs=%d No.Sphere_3DFPs=%d "
                       "RMSE %f ",
                       static_cast<int>(frame->GetIndex()), static_cast<int>(observations),
                       static_cast<int>(sphere_observations), std::sqrt(frame_mse));
    FeatureImage::StatisticsData& statistics = frame->GetStatisticsData();
    statistics.m_num_cartesian_fpoint3d = static_cast<int>(observations);
    statistics.m_num_spherical_fpoint3d = static_cast<int>(sphere_observations);
    statistics.m_mse = frame_mse;
  }
  const double mse = total_components > 0 ? total_sum / static_cast<double>(total_components) : 0.0;
  if (verbose) {
    const double N = static_cast<double>(frames.size());
    const double M = static_cast<double>(total_components);
    if (M > 0.0 && 1.0 - 6.0 * N / (2.0 * M) > 0.0)
      logging::Message(logging::Debug,
                       "FeatureMapMove::GetMSE: Theoretic residual = %f * Std Deviation",
                       std::sqrt(1.0 - 6.0 * N / (2.0 * M)));
    if (synthetic_outliers > 0)
      logging::Message(logging::Debug, "FeatureMapMove::GetMSE: total synthetic outliers: %d",
                       static_cast<int>(synthetic_outliers));
  }
  return mse;
}

double FeatureMapMove::GetRMSE(const std::vector<SharedPtr<FeatureImage>>& frames, bool in_pixels,
                               bool verbose) {
  return std::sqrt(GetMSE(frames, in_pixels, verbose));
}
