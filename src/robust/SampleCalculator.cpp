#include "robust/SampleCalculator.h"

SampleCalculator::SampleCalculator() {
  // A trial must not allocate: no calculator lists more than three hypotheses.
  m_parameter_sets.reserve(4);
}

SampleCalculator::~SampleCalculator() = default;

void SampleCalculator::SetInitCamera(const PerspectiveCamera& camera) {
  m_init_camera.SetCamera(camera, false);
  OnNewInitCamera();
}

void SampleCalculator::SetCurrentCamera(const PerspectiveCamera& camera) {
  m_current_camera.SetCamera(camera, false);
  OnNewCurrentCamera();
}
