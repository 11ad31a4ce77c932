#include "viewer/EstimationSolution.h"

#include <algorithm>
#include <unordered_set>

#include "core/Logging.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/CameraTrackingPool.h"

namespace uic {

namespace {

using ListIndex = CameraTrackingManager::ActivFeaturePointListIndex;

// Selects each point list of the manager's frames in turn and puts the selection back at its end.
class ListSelection {
 public:
  explicit ListSelection(CameraTrackingManager& manager)
      : m_manager(manager), m_saved(manager.GetActiveFeaturePointListIndex()) {}
  ~ListSelection() { m_manager.SetActiveFeaturePointList(m_saved); }
  ListSelection(const ListSelection&) = delete;
  ListSelection& operator=(const ListSelection&) = delete;
  void Select(size_t list) { m_manager.SetActiveFeaturePointList(static_cast<ListIndex>(list)); }

 private:
  CameraTrackingManager& m_manager;
  const ListIndex m_saved;
};

bool same_points(const ListFeaturePoint2D& a, const ListFeaturePoint2D& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SharedPtr<FeaturePoint2D>& p, const SharedPtr<FeaturePoint2D>& q) {
                      return p.GetPtr() == q.GetPtr();
                    });
}

}  // namespace

void EstimationSolution::SetEstimationSolution(CameraTrackingManager& manager) {
  Clear();
  m_start = manager.GetStartFrame();
  m_end = manager.GetEndFrame();
  m_step = manager.GetFrameStep();
  const CameraTrackingPool& pool = manager.GetCameraTrackingPool();
  m_map = manager.GetFeatureMap();
  m_move = pool.m_fmap_move;
  m_sphere = pool.m_fmap_sphere;
  RecordFrames(manager);
  if (!m_map.IsNull()) {
    m_points = m_map->GetFPoint3DList();
    m_final_rmse = m_map->GetFinalRMSE();
  }
  if (m_points.empty())
    logging::Message(logging::Notice,
                     "EstimationSolution::SetEstimationSolution: empty list of 3D points");
  m_values.reserve(m_points.size());
  for (const auto& p : m_points) {
    m_values.emplace_back();
    if (p.IsNull()) continue;
    Point3D& v = m_values.back();
    v.position = vm::Vector3((*p)[0], (*p)[1], (*p)[2]);
    v.covariance = p->GetCoVarianceMatrix();
    v.flags = p->GetBitMask();
    v.update_flags = p->GetUpdateFlags().GetBitMask();
    v.ident = p->GetIdent();
    v.first_update_frame = p->GetFirstUpdateFrameNumber();
    v.triangulation_views = p->GetNumberOfTriangulationViews();
    v.type = p->GetCoordSystemType();
  }
}

void EstimationSolution::RecordFrames(CameraTrackingManager& manager) {
  std::unordered_set<const FeaturePoint2D*> points;
  std::unordered_set<const FeatureCorrespondence*> links;
  const auto record_link = [&](const SharedPtr<FeatureCorrespondence>& c) {
    if (c.IsNull() || !links.insert(c.GetPtr()).second) return;
    m_links.push_back({c, c->GetSupportMask(), c->GetMatch()});
  };
  const auto record_point = [&](const SharedPtr<FeaturePoint2D>& p) {
    if (p.IsNull() || !points.insert(p.GetPtr()).second) return;
    m_points2d.push_back({p, p->GetFeaturePoint3D(), p->GetPreviousCorrespondence(),
                          p->GetNextCorrespondence(), p->GetBitMask(), p->GetCxx(), p->GetCxy(),
                          p->GetCyy()});
    record_link(p->GetPreviousCorrespondence());
    record_link(p->GetNextCorrespondence());
  };
  ListSelection selection(manager);
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();
  m_frames.reserve(frames.size());
  for (const auto& frame : frames) {
    m_frames.emplace_back();
    Frame& f = m_frames.back();
    f.frame = frame;
    if (frame.IsNull()) continue;
    f.camera = frame->GetCamera();  // bit for bit: SetCamera would normalise the axis
    f.flags = frame->GetBitMask() & ~FeatureImage::eLocked;
    f.statistics = frame->GetStatisticsData();
    f.lists.resize(frame->GetNumberOfFPointLists());
    for (size_t i = 0; i < f.lists.size(); ++i) {
      selection.Select(i);
      f.lists[i] = frame->GetActiveFPointList();
      for (const auto& p : f.lists[i]) record_point(p);
    }
    f.anchors = frame->GetAnchor2DList();
    for (const auto& p : f.anchors) record_point(p);
  }
}

bool EstimationSolution::ApplyToCTrackMgr(CameraTrackingManager* manager) const {
  if (manager == nullptr) return false;
  const std::vector<SharedPtr<FeatureImage>>& frames = manager->GetFeatureImageList();
  if (frames.size() != m_frames.size()) {
    logging::Message(logging::Warning,
                     "EstimationSolution::ApplyToCTrackMgr: different no of images (%ld) and "
                     "cameras (%ld)",
                     static_cast<long>(frames.size()), static_cast<long>(m_frames.size()));
    return false;
  }
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].GetPtr() != m_frames[i].frame.GetPtr()) {
      // The sequence was loaded anew: the recorded points belong to frames that are gone.
      logging::Message(logging::Warning,
                       "EstimationSolution::ApplyToCTrackMgr: the frames are not the recorded "
                       "ones, nothing restored");
      return false;
    }
  manager->SetStartFrame(m_start);
  manager->SetEndFrame(m_end);
  manager->SetFrameStep(m_step);
  CameraTrackingPool& pool = manager->GetCameraTrackingPoolRef();
  pool.m_fmap_move = m_move;
  pool.m_fmap_sphere = m_sphere;
  if (!m_map.IsNull()) manager->SetFeatureMap(m_map);
  ApplyFrames(*manager);
  if (m_points.empty())
    logging::Message(logging::Notice,
                     "EstimationSolution::ApplyToCTrackMgr: empty list of 3D points");
  if (!m_map.IsNull()) {
    m_map->SetFPoint3DList(m_points);
    m_map->SetFinalRMSE(m_final_rmse);
  }
  for (size_t i = 0; i < m_points.size(); ++i) {
    const SharedPtr<FeaturePoint3D>& p = m_points[i];
    if (p.IsNull()) continue;
    const Point3D& v = m_values[i];
    for (unsigned k = 0; k < 3; ++k) (*p)[k] = v.position[k];
    p->SetCoVarianceMatrix(v.covariance);
    p->SetBitMask(v.flags);
    p->GetUpdateFlags().SetBitMask(v.update_flags);
    p->SetIdent(v.ident);
    p->SetFirstUpdateFrameNumber(v.first_update_frame);
    p->SetNumberOfTriangulationViews(v.triangulation_views);
    p->SetCoordSystemType(v.type);
  }
  return true;
}

void EstimationSolution::ApplyFrames(CameraTrackingManager& manager) const {
  // The lists first: points that leave a frame are unlinked there, which also cuts their
  // neighbours' sides; the recorded links are set after that.
  {
    ListSelection selection(manager);
    for (const Frame& f : m_frames) {
      if (f.frame.IsNull()) continue;
      FeatureImage& frame = *f.frame;
      const size_t lists = std::max(f.lists.size(), frame.GetNumberOfFPointLists());
      for (size_t i = 0; i < lists; ++i) {
        selection.Select(i);
        frame.SetFPoints(i < f.lists.size() ? f.lists[i] : ListFeaturePoint2D());
      }
      if (!same_points(frame.GetAnchor2DList(), f.anchors)) {
        frame.ClearAllAnchor2D();
        for (const auto& p : f.anchors) frame.AddAnchor2D(p);
      }
      frame.GetCameraRef() = f.camera;
      frame.SetBitMask((f.flags & ~FeatureImage::eLocked) |
                       (frame.GetBitMask() & FeatureImage::eLocked));
      frame.GetStatisticsData() = f.statistics;
    }
  }
  for (const Point2D& r : m_points2d) {
    FeaturePoint2D& p = *r.point;
    p.SetPreviousCorrespondence(r.previous);
    p.SetNextCorrespondence(r.next);
    p.SetFeaturePoint3D(r.point3d);
    // Set only when it changed: the inverse is derived again on setting.
    if (p.GetCxx() != r.cxx || p.GetCxy() != r.cxy || p.GetCyy() != r.cyy)
      p.SetCoVariance(r.cxx, r.cxy, r.cyy);
    p.SetBitMask(r.flags);
  }
  for (const Link& l : m_links) {
    l.link->SetSupport(0, true);
    if (l.support != 0) l.link->SetSupport(l.support, true);
    l.link->SetMatch(l.match);
  }
}

unsigned long EstimationSolution::GetSolutionSize() const {
  unsigned long entries = 0;
  for (const Frame& f : m_frames) {
    for (const auto& l : f.lists) entries += l.size();
    entries += f.anchors.size();
  }
  return 112 + 200 * m_frames.size() + 8 * entries + 48 * m_points2d.size() + 16 * m_links.size() +
         128 * m_points.size();
}

void EstimationSolution::Clear() {
  m_start = m_end = 0;
  m_step = 1;
  m_map = SharedPtr<FeatureMap>();
  m_final_rmse = -1.0;
  m_move = SharedPtr<FeatureMapMove>();
  m_sphere = SharedPtr<FeatureMapSphere>();
  m_frames.clear();
  m_points2d.clear();
  m_links.clear();
  m_points.clear();
  m_values.clear();
}

}  // namespace uic
