#pragma once

#include "calib/TriangulationDualView.h"
#include "model/PerspectiveCamera.h"
#include "robust/OutlierDetector.h"

// Outlier detection for a frame whose camera is already known (a preset camera): triangulates each
// correspondence from the relative pan, tilt, roll, zoom and offset between the reference and the
// preset camera, reprojects it into the second image and keeps the correspondences that land within
// max_distance pixels. No sampling, no hypothesis object.
class OutlierDetectorKnownCam : public OutlierDetector {
 public:
  struct Parameter {
    explicit Parameter(double max_distance_ = 0.8) : max_distance(max_distance_) {}
    double max_distance;  // pixels
  };

  OutlierDetectorKnownCam();
  ~OutlierDetectorKnownCam() override;

  void SetDefault() { m_parameter = Parameter(0.8); }
  Parameter& GetParameter() { return m_parameter; }
  const Parameter& GetParameter() const { return m_parameter; }
  void Set(const Parameter& parameter) { m_parameter = parameter; }

  // The reference camera (replaced by the preset camera after every run).
  void SetInitCamera(const PerspectiveCamera& camera) override { m_reference_camera = camera; }
  // Maps the correspondences to elements.
  void SetCurrentCamera(const PerspectiveCamera& camera) override { m_current_camera = camera; }
  void SetPresetCamera(const PerspectiveCamera& camera) override { m_preset_camera = camera; }
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& c) override;
  void SetCorrespondences(const ListFeaturePoint2D& points, bool previous) override;
  // Sets support_bits on the elements that reproject closer than max_distance, clears them on the
  // others and counts both; then the preset camera becomes the reference.
  void Run(long support_bits) override;

  const PerspectiveCamera& GetReferenceCamera() const { return m_reference_camera; }
  const std::vector<CorrElement>& GetCorrElements() const { return m_vecCorr; }

 private:
  Parameter m_parameter;
  PerspectiveCamera m_current_camera;
  PerspectiveCamera m_preset_camera;
  PerspectiveCamera m_reference_camera;
  TriangulationDualView m_triangulation;
};
