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

void CameraTrackingManager::SetFeatureMap(const SharedPtr<FeatureMap>& map) {
  m_pool.m_fmap = map;
  if (!map.IsNull()) map->SetCTrackMgr(this);
}

const SharedPtr<FeatureImage>& CameraTrackingManager::GetFeatureImageFromListIndex(int i) const {
  static const SharedPtr<FeatureImage> null_fimg;
  const long n = static_cast<long>(m_fimage_list.size());
  if (i < 0 || i >= n) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::GetFeatureImageFromListIndex: (%ld) bad index: %d [0, "
                     "%ld]!",
                     reinterpret_cast<long>(this), i, n);
    return null_fimg;
  }
  return m_fimage_list[i];
}

int CameraTrackingManager::AddFImage(const SharedPtr<FeatureImage>& frame) {
  if (!frame.IsNull()) frame->SetIndex(static_cast<long>(m_fimage_list.size()));
  m_fimage_list.push_back(frame);
  return GetNumImages();
}

void CameraTrackingManager::ClearAllFeaturePointsAndResetFeatureMap(BitMask mask) {
  logging::Message(logging::Debug, "CameraTrackingManager::ClearAllFPointsAndResetFMap:");
  // Visits the active list of every frame; a copy, since unlinking may drop the last reference.
  const auto for_each_point = [this](const auto& visit) {
    for (const auto& frame : m_fimage_list) {
      if (frame.IsNull()) continue;
      const ListFeaturePoint2D points = frame->GetActiveFPointList();
      for (const auto& p : points)
        if (!p.IsNull()) visit(p);
    }
  };
  if (mask.GetBitMaskValue(2)) {
    logging::Message(logging::Debug,
                     "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear 3D points");
    for_each_point([](const SharedPtr<FeaturePoint2D>& p) {
      if (!p->GetFeaturePoint3D().IsNull()) p->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    });
  }
  if (mask.GetBitMaskValue(64)) {
    logging::Message(logging::Debug,
                     "CameraTrackingManager::ClearAllFPointsAndResetFMap: disable feature "
                     "correspondence support");
    for_each_point([](const SharedPtr<FeaturePoint2D>& p) {
      for (bool previous : {true, false}) {
        const SharedPtr<FeatureCorrespondence>& c = p->GetCorrespondence(previous);
        if (!c.IsNull()) c->SetSupport(0, true);
      }
    });
  }
  // Bits 4 and 8 cut both sides of a link, so no neighbour keeps a link its partner dropped.
  for (const bool manual : {false, true}) {
    if (!mask.GetBitMaskValue(manual ? 8 : 4)) continue;
    logging::Message(logging::Debug,
                     "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear all %s "
                     "correspondences",
                     manual ? "manual" : "auto");
    for_each_point([manual](const SharedPtr<FeaturePoint2D>& p) {
      if (p->IsManual() == manual) unlink_fpoint2d(p);
    });
  }
  for (const bool manual : {false, true}) {
    if (!mask.GetBitMaskValue(manual ? 32 : 16)) continue;
    logging::Message(logging::Debug,
                     "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear %s 2D feature "
                     "points",
                     manual ? "manual" : "auto");
    for (const auto& frame : m_fimage_list) {
      if (frame.IsNull()) continue;
      if (manual)
        frame->ClearAllManualFeaturePoints();
      else
        frame->ClearAllAutoFeaturePoints();
    }
  }
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map.IsNull() && mask.GetBitMaskValue(1 | 2)) map->ClearAll();
}
