#pragma once

#include <map>
#include <memory>
#include <vector>

#include "calib/TriangulationMultiView.h"
#include "core/BitMask.h"
#include "optim/BundleAdjuster.h"

class OptimizerLM_FPoint3DKnownRTK;

// Refines cameras and 3-D points by alternation: a camera step with the points fixed and a point
// step with the cameras fixed. The triangulation mode (the default) re-triangulates every point on
// the global worker pool and resections every camera with m_camera_mask for a fixed number of
// cycles; the per-point mode refines each point with its own optimiser and stops when the error
// no longer falls by m_min_mse_gain, all on the calling thread.
class BundleAdjusterInterleave : public BundleAdjuster {
 public:
  struct Parameter {
    Parameter() = default;
    Parameter(unsigned int iterations, double min_mse_gain, bool est_focal,
              bool est_principal_point, bool est_rotation_axes, int support_mask,
              bool per_frame_cameras, EstimateModel estimate_model, BitMask camera_mask,
              bool single_thread)
        : m_iterations(iterations),
          m_min_mse_gain(min_mse_gain),
          m_est_focal(est_focal),
          m_est_principal_point(est_principal_point),
          m_est_rotation_axes(est_rotation_axes),
          m_support_mask(support_mask),
          m_per_frame_cameras(per_frame_cameras),
          m_estimate_model(estimate_model),
          m_camera_mask(camera_mask),
          m_single_thread(single_thread) {}

    unsigned int m_iterations = 50;
    double m_min_mse_gain = 1e-5;  // pixels squared
    bool m_est_focal = true;
    bool m_est_principal_point = false;
    bool m_est_rotation_axes = false;  // per-point mode: joint camera step, cameras first
    int m_support_mask = 255;
    bool m_per_frame_cameras = false;
    EstimateModel m_estimate_model = eRotationTranslation;  // carried, not consulted
    BitMask m_camera_mask = BitMask(0x7E802);
    bool m_single_thread = false;  // true selects the per-point mode
  };

  BundleAdjusterInterleave();
  ~BundleAdjusterInterleave() override;
  BundleAdjusterInterleave(const BundleAdjusterInterleave&) = delete;
  BundleAdjusterInterleave& operator=(const BundleAdjusterInterleave&) = delete;

  void Clear();
  void SetParameter(const Parameter& parameter) { m_parameter = parameter; }
  Parameter& GetParameter() { return m_parameter; }

  void AddFImage(const SharedPtr<FeatureImage>& frame) override;
  void SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames) override;
  bool Optimize(std::vector<SharedPtr<FeatureImage>>& frames, unsigned long n) override;
  // n is not used.
  bool Optimize(unsigned long n) override;

 private:
  struct TriSharedPara {
    BundleAdjusterInterleave* m_adjuster = nullptr;
    long m_next_index = 0;  // advanced atomically by the jobs
    const std::vector<FeaturePoint3D*>* m_points = nullptr;
  };
  struct TriContext {
    TriangulationMultiView* m_triangulator = nullptr;
  };

  bool OptimizeCameras();
  bool OptimizeCamera(FeatureImage& frame) const;
  bool OptimizeFPoint3D() const;
  bool OptimizeCameras_MT();
  bool OptimizeFPoint3D_MT();
  static void OptimizeFPoint3D_MT_Job(void* shared, void* item);

  Parameter m_parameter;
  std::vector<SharedPtr<FeatureImage>> m_fimage_list;
  std::map<FeaturePoint3D*, OptimizerLM_FPoint3DKnownRTK*> m_fpoint3d_optimizers;
  std::multimap<FeaturePoint3D*, FeaturePoint2D*> m_fpoint3d_observations;
  std::vector<FeaturePoint3D*> m_fpoint3d_list;
  uint32_t m_num_threads = 1;
  std::unique_ptr<TriangulationMultiView[]> m_triangulators;
};
