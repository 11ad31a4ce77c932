#pragma once

#include <unordered_map>
#include <vector>

#include "core/BitMask.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "optim/FP2DElementPlus.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "pipeline/ListFP3D.h"

// Measurements and parameter layout of the rotation-only sparse adjustment: per frame a block of
// pan, tilt, roll and focal length (each only when its bit is set), then per 3-D point its
// azimuth and elevation, then the focal length shared by all frames when the shared-focal bit is
// set and the per-frame one is not. Observations are millimetres from the principal point,
// undistorted.
class ModelRKFPoint3DDataSparse {
 public:
  ModelRKFPoint3DDataSparse();

  // Empties the measurements, points, start values and per-frame values; counts and mask stay.
  void Clear();
  // Builds the measurement set from the frames' active lists: 2-D points of valid spherical 3-D
  // points whose link to the previous or next frame carries support 0x20 or 0x40. A null mask
  // keeps the current one.
  void SetFImageList(std::vector<SharedPtr<FeatureImage>>& images, BitMask* mask);
  // Start values from the frames' cameras and the points; after SetFImageList on the same list.
  void SetInitialParameters(std::vector<SharedPtr<FeatureImage>>& images);

  // Set bits among pan, tilt, roll and focal length (0 to 4).
  static int GetNumParamsProCamera(BitMask mask);
  int GetNumberOfParameters() const { return m_number_parameters; }
  int GetNumberOfCameras() const { return m_number_cameras; }
  int GetNumberOfCameraParameters() const { return m_params_per_camera; }
  // 1 with a shared focal length (the last parameter), else 0.
  int GetNumberOfGlobalParameters() const { return m_number_global_parameters; }
  int GetNumberOf3DPointParameters() const { return m_params_per_point; }
  size_t GetNumberOfMeasurePoints() const { return m_measurements.size(); }
  size_t GetNumberOf3DPoints() const { return m_fpoint3d_list.size(); }
  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  BitMask GetEstimateMode() const { return m_estimate_mode; }
  const ListFP3D& GetFPoint3DList() const { return m_fpoint3d_list; }
  const std::vector<FP2DElementPlus>& GetMeasurements() const { return m_measurements; }
  void GetModelInput(unsigned i, ModelRKFPoint3DSparseInput* input) const;
  void GetMeasuredValues(unsigned i, double* values) const {
    values[0] = m_measurements[i].m_x;
    values[1] = m_measurements[i].m_y;
  }

  // Appends per frame, in order, one measurement for every active 2-D point whose 3-D point is
  // set, valid (flag 2 clear) and passes accept(point2d, point3d); the point is mapped with
  // `unit` (undistorted, the principal point subtracted as asked), indexed by first sighting into
  // points, and its inverse covariance converted to millimetres when `millimetres`.
  template <class Accept>
  static void CollectMeasurements(const std::vector<SharedPtr<FeatureImage>>& images,
                                  const CorrElFromCorrespondenceSimple::Parameter& unit,
                                  bool millimetres, Accept accept, ListFP3D* points,
                                  std::vector<FP2DElementPlus>* measurements);

 protected:
  // Appends the shared focal length to the layout when the mask asks for it and `allowed`; after
  // the camera and point parameters are counted.
  void LayOutSharedFocal(bool allowed);
  // The start value of the shared focal length: the frames' mean (mm).
  void SetInitialSharedFocal();

  int m_number_global_parameters = 0;
  ListFP3D m_fpoint3d_list;
  std::vector<double> m_init_params;
  int m_number_parameters = 0;
  int m_number_cameras = 0;
  std::vector<FP2DElementPlus> m_measurements;
  std::vector<double> m_focal_lengths;    // mm, per frame
  std::vector<vm::Vector3> m_ptr_angles;  // pan, tilt, roll (radians), per frame
  BitMask m_estimate_mode;
  int m_params_per_point = 2;
  int m_params_per_camera = 4;
};

template <class Accept>
void ModelRKFPoint3DDataSparse::CollectMeasurements(
    const std::vector<SharedPtr<FeatureImage>>& images,
    const CorrElFromCorrespondenceSimple::Parameter& unit, bool millimetres, Accept accept,
    ListFP3D* points, std::vector<FP2DElementPlus>* measurements) {
  std::unordered_map<const FeaturePoint3D*, uint32_t> index;
  for (size_t c = 0; c < images.size(); ++c) {
    const FeatureImage& frame = *images[c];
    const PerspectiveCamera& camera = frame.GetCamera();
    CorrElFromCorrespondenceSimple mapper(camera);
    mapper.GetParameter() = unit;
    for (const SharedPtr<FeaturePoint2D>& p : frame.GetFPointList()) {
      const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
      if (X.IsNull() || X->GetBitMaskValue(2) || !accept(*p, *X)) continue;
      CorrElement e;
      mapper.MapFeaturePoint2D(p, &e);
      FP2DElementPlus m;
      m.m_x = e.x1;
      m.m_y = e.y1;
      const auto [it, added] = index.try_emplace(X.GetPtr(), static_cast<uint32_t>(points->size()));
      if (added) points->push_back(X);
      m.m_point_index = it->second;
      m.m_camera_index = static_cast<uint32_t>(c);
      if (p->HasCoVariance()) {
        vm::Matrix2 M = p->GetInvCoVarianceMatrix();
        if (millimetres) {
          // S M S with S = diag(1 / psx, 1 / psy): pixels^-2 to millimetres^-2.
          const double sx = 1 / camera.PixelSizeX(), sy = 1 / camera.PixelSizeY();
          M = vm::Matrix2(M(0, 0) * sx * sx, M(0, 1) * sx * sy, M(1, 0) * sy * sx,
                          M(1, 1) * sy * sy);
        }
        m.SetInvCovarianceMatrix(M);
      }
      measurements->push_back(m);
    }
  }
}
