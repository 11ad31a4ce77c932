#include "model/Solution.h"

#include <unordered_map>
#include <vector>

#include "core/Logging.h"
#include "model/FeatureImage.h"
#include "pipeline/FeatureMap.h"

Solution::LinkedCamera::LinkedCamera() : m_frame_error(-1.0f) {}

Solution::Solution()
    : UIDBase(UIDBase::eSolution),
      m_final_rmse(-1.0f),
      m_estimation_method(1),
      m_name("Undefined") {}

Solution::Solution(const Solution& other) = default;

Solution& Solution::operator=(const Solution& other) = default;

Solution::~Solution() = default;

void Solution::SetName(const char* name) {
  if (name != nullptr) m_name = name;
}

void Solution::AddLinkedCamera(const SharedPtr<FeatureImage>& frame) {
  LinkedCamera entry;
  if (!frame.IsNull()) {
    entry.m_camera.SetCamera(frame->GetCamera(), false);
    entry.m_frame_error = static_cast<float>(frame->GetStatisticsData().m_mse);
  }
  entry.m_frame = frame;
  m_linked_cameras.push_back(entry);
}

void Solution::AddLinkedPoint3D(SharedPtr<FeaturePoint2D>& first, SharedPtr<FeaturePoint2D>& last) {
  if (first.IsNull() || first->GetFeaturePoint3D().IsNull()) {
    logging::Message(logging::Warning, "Solution::AddLinkedPoint3D: start point null");
    return;
  }
  m_linked_points.push_back(LinkedPoint3D{first->GetFeaturePoint3D(), first, last});
}

void Solution::Clear() {
  m_linked_points.clear();
  m_linked_cameras.clear();
  m_final_rmse = -1.0f;
  m_estimation_method = 1;
}

long Solution::GetStartIndex() const {
  if (m_linked_cameras.empty() || m_linked_cameras.front().m_frame.IsNull()) return -1;
  return m_linked_cameras.front().m_frame->GetIndex();
}

long Solution::GetEndIndex() const {
  if (m_linked_cameras.empty() || m_linked_cameras.back().m_frame.IsNull()) return -1;
  return m_linked_cameras.back().m_frame->GetIndex();
}

bool Solution::ConvertFeatureMapToSolution(const FeatureMap& map, Solution* destination) {
  if (destination == nullptr) {
    logging::Message(logging::Warning,
                     "Solution::ConvertFeatureMapToSolution: destination solution is null");
    return false;
  }
  const ListFP3D& points3d = map.GetFPoint3DList();
  if (points3d.empty()) {
    logging::Message(logging::Debug,
                     "Solution::ConvertFeatureMapToSolution: feature maps has no 3D points");
    return false;
  }
  destination->Clear();
  destination->m_final_rmse = static_cast<float>(map.GetFinalRMSE());
  destination->m_estimation_method = map.GetEstimationMethod();
  const std::vector<SharedPtr<FeatureImage>>& frames = map.GetFeatureImageList();
  for (const auto& frame : frames) destination->AddLinkedCamera(frame);

  // One pass over the 2-D points in frame order finds the first observation of every 3-D point
  // (instead of one scan per 3-D point: long sequences hold millions of observations) and follows
  // its track as far as the pass can: a point whose previous link is the next link of the track's
  // current end extends it. The walk below then only checks that end, unless the frames are out of
  // sequence order or the track leaves them, where it walks on as far as the track goes.
  const size_t n = points3d.size();
  std::unordered_map<const FeaturePoint3D*, size_t> position;
  position.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!points3d[i].IsNull()) position.emplace(points3d[i].GetPtr(), i);
  struct Track {
    const SharedPtr<FeaturePoint2D>* first = nullptr;
    const SharedPtr<FeaturePoint2D>* last = nullptr;
    const FeatureCorrespondence* next = nullptr;  // the last point's next link
  };
  std::vector<Track> tracks(n);
  for (const auto& frame : frames) {
    if (frame.IsNull()) continue;
    for (const auto& p : frame->GetFPointList()) {
      if (p.IsNull()) continue;  // track editing and the viewer leave empty entries
      const FeaturePoint3D* p3d = p->GetFeaturePoint3D().GetPtr();
      if (p3d == nullptr) continue;
      const auto found = position.find(p3d);
      if (found == position.end()) continue;
      Track& t = tracks[found->second];
      if (t.first == nullptr) {
        t.first = t.last = &p;
      } else if (t.next == nullptr || p->GetPreviousCorrespondence().GetPtr() != t.next) {
        continue;
      }
      t.last = &p;
      t.next = p->GetNextCorrespondence().GetPtr();
    }
  }
  // A point listed twice shares the track of its first entry.
  for (size_t i = 0; i < n; ++i)
    if (tracks[i].first == nullptr && !points3d[i].IsNull())
      tracks[i] = tracks[position[points3d[i].GetPtr()]];

  destination->m_linked_points.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    if (tracks[i].first == nullptr) {
      logging::Message(
          logging::Warning,
          "Solution::ConvertFeatureMapToSolution: couldn't find a feature point 2d for "
          "this 3d point");
      continue;
    }
    const FeaturePoint3D* p3d = points3d[i].GetPtr();
    // On along the track while it observes this point (the links keep the points alive).
    const SharedPtr<FeaturePoint2D>* last = tracks[i].last;
    for (;;) {
      const SharedPtr<FeatureCorrespondence>& next = (*last)->GetNextCorrespondence();
      if (next.IsNull()) break;
      const SharedPtr<FeaturePoint2D>& q = next->GetSecondFPoint();
      if (q.IsNull() || q->GetFeaturePoint3D().GetPtr() != p3d) break;
      last = &q;
    }
    SharedPtr<FeaturePoint2D> first_point = *tracks[i].first;
    SharedPtr<FeaturePoint2D> last_point = *last;
    destination->AddLinkedPoint3D(first_point, last_point);
  }
  return true;
}
