#include "viewer/EstimationSolution.h"

#include "core/Logging.h"
#include "feature/FeatureCorrespondence.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"

namespace uic {

namespace {

// Visits the next correspondence of every point and anchor, frame by frame, in list order.
template <class Visit>
void for_each_track_link(const std::vector<SharedPtr<FeatureImage>>& frames, Visit visit) {
  for (const auto& frame : frames) {
    if (frame.IsNull()) continue;
    for (const ListFeaturePoint2D* list : {&frame->GetFPointList(), &frame->GetAnchor2DList()})
      for (const auto& p : *list)
        if (!p.IsNull() && !p->GetNextCorrespondence().IsNull())
          visit(*p, *p->GetNextCorrespondence());
  }
}

// A fingerprint of the track links: which point holds which correspondence to which point, in
// visiting order. Equal keys mean the recorded bits belong to the same links in the same order.
uint64_t track_links_key(const std::vector<SharedPtr<FeatureImage>>& frames) {
  uint64_t key = 0xcbf29ce484222325u;  // FNV-1a over the addresses
  const auto mix = [&key](const void* address) {
    uint64_t v = reinterpret_cast<uintptr_t>(address);
    for (int i = 0; i < 8; ++i, v >>= 8) key = (key ^ (v & 0xFF)) * 0x100000001b3u;
  };
  for_each_track_link(frames, [&mix](const FeaturePoint2D& p, const FeatureCorrespondence& c) {
    mix(&p);
    mix(&c);
    mix(c.GetSecondFPoint().GetPtr());
  });
  return key;
}

}  // namespace

void EstimationSolution::SetEstimationSolution(const std::vector<SharedPtr<FeatureImage>>& frames,
                                               const ListFP3D& points) {
  Clear();
  if (points.empty())
    logging::Message(logging::Notice,
                     "EstimationSolution::SetEstimationSolution: empty list of 3D points");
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
  for_each_track_link(frames, [this](const FeaturePoint2D&, const FeatureCorrespondence& c) {
    m_support.push_back(static_cast<unsigned char>(c.GetSupportMask() & 0xFF));
  });
  m_tracks_key = track_links_key(frames);
}

void EstimationSolution::ApplyToCTrackMgr(CameraTrackingManager* manager) const {
  if (manager == nullptr) return;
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
  if (m_points.empty())
    logging::Message(logging::Notice,
                     "EstimationSolution::ApplyToCTrackMgr: empty list of 3D points");
  const SharedPtr<FeatureMap> map = manager->GetFeatureMap();
  if (!map.IsNull()) map->SetFPoint3DList(m_points);
  for (const auto& point : m_points) {
    if (point.IsNull()) continue;
    const auto range = m_links.equal_range(point.GetPtr());
    for (auto it = range.first; it != range.second; ++it) it->second->SetFeaturePoint3D(point);
  }
  const std::vector<SharedPtr<FeatureImage>>& list = manager->GetFeatureImageList();
  // Bits given by position to other links would mark wrong links as trusted.
  if (track_links_key(list) != m_tracks_key) {
    logging::Message(logging::Warning,
                     "EstimationSolution::ApplyToCTrackMgr: the tracks changed since the "
                     "solution was recorded, their support bits are left as they are");
    return;
  }
  size_t i = 0;
  for_each_track_link(list, [this, &i](const FeaturePoint2D&, FeatureCorrespondence& c) {
    if (i >= m_support.size()) return;
    const unsigned bits = m_support[i++];
    c.SetSupport(0xFF, false);
    if (bits != 0) c.SetSupport(bits, true);  // 0 would clear the whole mask
  });
}

unsigned long EstimationSolution::GetSolutionSize() const {
  return 112 + 200 * m_cameras.size() + 8 * m_points.size() + 16 * m_links.size() +
         m_support.size();
}

void EstimationSolution::Clear() {
  m_cameras.clear();
  m_points.clear();
  m_links.clear();
  m_support.clear();
  m_tracks_key = 0;
}

}  // namespace uic
