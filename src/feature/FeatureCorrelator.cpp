/*
 * Holds the state frame-pair correlators share: the borrowed frames, the preset camera, the job
 * server and the result list. The setters for frames and camera store first and then call their
 * hook, so an override sees the new values.
 */
#include "feature/FeatureCorrelator.h"

#include "model/FeatureImage.h"

FeatureCorrelator::FeatureCorrelator()
    : BitMask(0), m_first_image(nullptr), m_second_image(nullptr) {}

FeatureCorrelator::~FeatureCorrelator() { m_fcorr_list.clear(); }

void FeatureCorrelator::Reset() {
  m_fcorr_list.clear();
  BitMask::Clear();
}

void FeatureCorrelator::SetJobServer(SharedPtr<js::JobServer> server) { m_job_server = server; }

void FeatureCorrelator::SetFeatureImages(FeatureImage& first, FeatureImage& second) {
  m_first_image = &first;
  m_second_image = &second;
  OnNewFeatureImages();
}

void FeatureCorrelator::SetPresetCamera(const PerspectiveCamera& camera) {
  m_preset_camera.SetCamera(camera, false);
  OnNewPresetCamera();
}
