#include "pipeline/CameraTrackingManager.h"

#include "core/Logging.h"
#include "image/ImageList.h"

CameraTrackingManager::CameraTrackingManager()
    : m_visualisation_mode(1),
      m_active_solution(-1),
      m_start_frame(0),
      m_end_frame(0),
      m_frame_step(1),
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

int CameraTrackingManager::AddFImage(const SharedPtr<FeatureImage>& frame) {
  frame->SetIndex(static_cast<long>(m_fimage_list.size()));
  m_fimage_list.push_back(frame);
  return GetNumImages();
}

long CameraTrackingManager::UpdateImageCache() {
  if (m_fimage_list.empty()) return 0;
  SharedPtr<ImageList> list;
  list.AllocNew();
  const size_t step = m_image_cache.UseBothFields() ? 2 : 1;
  for (size_t i = 0; i < m_fimage_list.size(); i += step) {
    const FeatureImage& frame = *m_fimage_list[i];
    list->AddImage(frame.GetFileName().c_str(), static_cast<int>(frame.GetFileIndex()));
  }
  if (m_image_cache.SetImageList(list, -1, -1) != 0) return -1;
  for (size_t i = 0; i < m_fimage_list.size(); ++i) m_fimage_list[i]->SetIndex(static_cast<long>(i));
  return 0;
}

void CameraTrackingManager::SetStartFrame(long frame) {
  if (frame >= 0) m_start_frame = frame;
}

void CameraTrackingManager::SetEndFrame(long frame) {
  if (frame >= 0) m_end_frame = frame;
}

const char* CameraTrackingManager::GetImageSequencePath() const {
  return m_image_sequence_path.empty() ? nullptr : m_image_sequence_path.c_str();
}

void CameraTrackingManager::SetImageSequencePath(const char* path) {
  m_image_sequence_path = path != nullptr ? path : "";
}

void CameraTrackingManager::SetInitCamera(const PerspectiveCamera* camera) {
  m_init_camera.reset();
  if (camera == nullptr) return;
  m_init_camera = std::make_unique<PerspectiveCamera>();
  m_init_camera->SetCamera(*camera, false);
  m_init_camera->SetName(camera->GetName() != nullptr ? camera->GetName() : "init_camera");
}

void CameraTrackingManager::Clear() {
  m_start_frame = m_end_frame = 0;
  m_frame_step = 1;
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "CameraTrackingManager::Clear: FMap not set !");
    return;
  }
  map->ClearAll();
  logging::Message(logging::Info, "CameraTrackingManager::Clear: %d images removed from memory!",
                   GetNumImages());
  m_fimage_list.clear();
  m_vertex_object_pool.DeleteAllVertexObjects();
  m_init_camera.reset();
}

void CameraTrackingManager::ApplyTransform(const vm::Matrix4& m) {
  for (const auto& frame : m_fimage_list)
    if (!frame.IsNull()) frame->GetCameraRef().ApplyTransform(m);
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map.IsNull()) return;
  for (const auto& p : map->GetFPoint3DList())
    if (!p.IsNull()) m.ApplyTransform(*p);
}
