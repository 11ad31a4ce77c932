#include "pipeline/CameraTrackingManager.h"

#include "core/Logging.h"

CameraTrackingManager::CameraTrackingManager()
    : m_visualisation_mode(1),
      m_active_solution(-1),
      m_start_frame(0),
      m_end_frame(0),
      m_active_fpoint_list(eAllFeaturePoints) {
  m_image_cache.SetDeInterlacingMethod(ImageCache::eProgressive);
  m_image_cache.SetNumberOfCachedImages(100);
}

CameraTrackingManager::~CameraTrackingManager() = default;

const PerspectiveCamera& CameraTrackingManager::GetCamera(int frame) const {
  static const PerspectiveCamera tmp_cam;
  if (frame < 0 || static_cast<unsigned long>(frame) >= m_fimage_list.size() ||
      m_fimage_list[frame].IsNull()) {
    logging::Message(logging::Warning, "CameraTrackingManager::GetCamera: bad index: %d", frame);
    return tmp_cam;
  }
  return m_fimage_list[frame]->GetCamera();
}

const Solution* CameraTrackingManager::GetActiveSolution() const {
  const long n = static_cast<long>(m_solutions.size());
  if (m_active_solution < 0 || m_active_solution >= n) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::GetActiveSolution: active solution %ld out of range "
                     "[0...%ld]",
                     static_cast<long>(m_active_solution), n - 1);
    return nullptr;
  }
  return &m_solutions[m_active_solution];
}

void CameraTrackingManager::ApplyTransform(const vm::Matrix4& m) {
  for (const auto& frame : m_fimage_list)
    if (!frame.IsNull()) frame->GetCameraRef().ApplyTransform(m);
  if (m_feature_map.IsNull()) return;
  for (const auto& p : m_feature_map->GetFPoint3DList())
    if (!p.IsNull()) m.ApplyTransform(*p);
}
