/*
 * Supplies the neutral behaviour of a matcher and stores its cameras. The matching operations log
 * a warning and leave the object unchanged, and those with a result return false, which reads as
 * no relation found and no candidate accepted. The camera setters are not virtual: a derived class
 * reacts to a new camera through the hook each of them calls.
 */
#include "feature/GuidedMatching.h"

#include "core/Logging.h"

GuidedMatching::GuidedMatching() = default;

GuidedMatching::~GuidedMatching() = default;

void GuidedMatching::SetCorrespondences(FeatureCorrespondenceIterator) {
  logging::Message(logging::Warning,
                   "GuidedMatching::SetCorrespondences: parameter: FeatureCorrespondenceIterator, "
                   "does nothing, method has to be reimplemented in the derived class !");
}

void GuidedMatching::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>&) {
  logging::Message(logging::Warning,
                   "GuidedMatching::SetCorrespondences: parameter: t_ListFCorr, does nothing, "
                   "method has to be reimplemented in the derived class !");
}

bool GuidedMatching::ReEstimate() {
  logging::Message(logging::Warning,
                   "GuidedMatching::ReEstimatedoes nothing, method has to be reimplemented in the "
                   "derived class !");
  // The same answer as a failed estimate, so callers need no special case for the base.
  return false;
}

bool GuidedMatching::IntoSearchRegion(const SharedPtr<FeaturePoint2D>&,
                                      const SharedPtr<FeaturePoint2D>&, double) const {
  logging::Message(logging::Warning,
                   "GuidedMatching::IntoSearchRegiondoes nothing, method has to be reimplemented "
                   "in the derived class !");
  return false;
}

void GuidedMatching::SetInitCamera(const PerspectiveCamera& camera) {
  // Store first, then notify: the hook can then read the new camera from the member.
  m_init_camera.SetCamera(camera, false);
  OnNewInitCamera();
}

void GuidedMatching::SetCurrentCamera(const PerspectiveCamera& camera) {
  m_current_camera.SetCamera(camera, false);
  OnNewCurrentCamera();
}

void GuidedMatching::SetPresetCamera(const PerspectiveCamera& camera) {
  m_preset_camera.SetCamera(camera, false);
  OnNewPresetCamera();
}
