#include "viewer/EstimationSolution.h"

#include "core/Logging.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"

namespace uic {

void EstimationSolution::SetEstimationSolution(const std::vector<SharedPtr<FeatureImage>>& frames,
                                               const ListFP3D& points) {
  Clear();
  if (points.empty()) {
    logging::Message(logging::Notice,
                     "EstimationSolution::SetEstimationSolution: empty list of 3D points");
    return;
  }
  m_points = points;
  m_cameras.reserve(frames.size());
  for (const auto& frame : frames) {
    m_cameras.emplace_back();
    if (frame.IsNull()) continue;
    m_cameras.back().SetCamera(frame->GetCamera(), false);
    for (const auto& p : frame->GetFPointList())
      if (!p.IsNull() && !p->GetFeaturePoint3D().IsNull())
        m_links.emplace(p->GetFeaturePoint3D().GetPtr(), p);
  }
}

void EstimationSolution::ApplyToCTrackMgr(CameraTrackingManager* manager) const {
  if (manager == nullptr) return;
  if (m_points.empty()) {
    logging::Message(logging::Notice,
                     "EstimationSolution::ApplyToCTrackMgr: empty list of 3D points");
    return;
  }
  const long frames = manager->GetNumImages();
  if (static_cast<unsigned long>(frames) != m_cameras.size()) {
    logging::Message(logging::Warning,
                     "EstimationSolution::ApplyToCTrackMgr: different no of images (%ld) and "
                     "cameras (%ld)",
                     frames, static_cast<long>(m_cameras.size()));
    return;
  }
  for (int i = 0; i < frames; ++i) {
    const SharedPtr<FeatureImage>& frame = manager->GetFeatureImageFromListIndex(i);
    if (frame.IsNull()) continue;
    frame->SetCamera(m_cameras[i], false);
    for (const auto& p : frame->GetFPointList())
      if (!p.IsNull()) p->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
  }
  const SharedPtr<FeatureMap> map = manager->GetFeatureMap();
  if (!map.IsNull()) map->SetFPoint3DList(m_points);
  for (const auto& point : m_points) {
    if (point.IsNull()) continue;
    const auto range = m_links.equal_range(point.GetPtr());
    for (auto it = range.first; it != range.second; ++it) it->second->SetFeaturePoint3D(point);
  }
}

unsigned long EstimationSolution::GetSolutionSize() const {
  return 112 + 200 * m_cameras.size() + 8 * m_points.size() + 16 * m_links.size();
}

void EstimationSolution::Clear() {
  m_cameras.clear();
  m_points.clear();
  m_links.clear();
}

}  // namespace uic
