/*
 * Takes a snapshot of a tracking state, shrinks it to what a run changed and writes it back for
 * undo. SetEstimationSolution stores plain values beside shared pointers to the live objects;
 * Compact later compares the two and drops equal records; ApplyToCTrackMgr writes the rest back
 * through the same pointers. Records name their frame by its index, so the manager must still hold
 * the same frame objects, which SameFrames checks. Point lists are reached through the manager's
 * one active-list selection, so code that walks them first takes a ListSelection.
 */
#include "viewer/EstimationSolution.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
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
  // A copy would put the selection back a second time, at the end of its own scope.
  ListSelection(const ListSelection&) = delete;
  ListSelection& operator=(const ListSelection&) = delete;
  void Select(size_t list) { m_manager.SetActiveFeaturePointList(static_cast<ListIndex>(list)); }

 private:
  // Held by reference, so the manager must outlive this object.
  CameraTrackingManager& m_manager;
  const ListIndex m_saved;
};

// Equal means the same objects in the same order; values inside the points are not looked at.
// Lists of different length compare unequal, since both ends are passed to std::equal.
bool same_points(const ListFeaturePoint2D& a, const ListFeaturePoint2D& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SharedPtr<FeaturePoint2D>& p, const SharedPtr<FeaturePoint2D>& q) {
                      return p.GetPtr() == q.GetPtr();
                    });
}

// Bit for bit: a value written back must read back the same.
template <class T>
bool same_bits(const T& a, const T& b) {
  // Unlike ==, this tells 0.0 from -0.0 and lets a NaN equal an identical NaN, so an untouched NaN
  // does not count as a change.
  return std::memcmp(&a, &b, sizeof(T)) == 0;
}

// Decides both which frames share one camera copy and which cameras Compact drops. A camera
// property left out of this comparison would therefore be lost on undo when it alone changed, so a
// new one has to be added here too.
bool same_camera(const PerspectiveCamera& a, const PerspectiveCamera& b) {
  const auto same_vector = [](const vm::Vector3& u, const vm::Vector3& v) {
    for (unsigned k = 0; k < 3; ++k)
      if (!same_bits(u[k], v[k])) return false;
    return true;
  };
  // Names are compared by their text, and a null name equals only another null name, not an empty
  // one.
  const char* na = a.GetName();
  const char* nb = b.GetName();
  if ((na == nullptr) != (nb == nullptr) || (na != nullptr && std::strcmp(na, nb) != 0))
    return false;
  for (unsigned k = 0; k < 4; ++k)
    if (!same_bits(a.GetRadialDistortionCoefficients()[k], b.GetRadialDistortionCoefficients()[k]))
      return false;
  return a.Width() == b.Width() && a.Height() == b.Height() && same_vector(a.C(), b.C()) &&
         same_vector(a.A(), b.A()) && same_vector(a.H(), b.H()) && same_vector(a.V(), b.V()) &&
         same_bits(a.PixelSizeX(), b.PixelSizeX()) && same_bits(a.PixelSizeY(), b.PixelSizeY()) &&
         same_bits(a.RadialDistortionCenter()[0], b.RadialDistortionCenter()[0]) &&
         same_bits(a.RadialDistortionCenter()[1], b.RadialDistortionCenter()[1]) &&
         a.RadialDistortionFactorFunction() == b.RadialDistortionFactorFunction() &&
         a.RdDim() == b.RdDim();
}

// Compact drops a frame's statistics on the strength of this, so a new field of StatisticsData
// needs a line here as well.
bool same_statistics(const FeatureImage::StatisticsData& a, const FeatureImage::StatisticsData& b) {
  return a.m_inliers_fmatrix == b.m_inliers_fmatrix &&
         a.m_outliers_fmatrix == b.m_outliers_fmatrix &&
         a.m_inliers_hmatrix == b.m_inliers_hmatrix &&
         a.m_outliers_hmatrix == b.m_outliers_hmatrix &&
         a.m_inliers_projection == b.m_inliers_projection &&
         a.m_outliers_projection == b.m_outliers_projection &&
         a.m_num_cartesian_fpoint3d == b.m_num_cartesian_fpoint3d &&
         a.m_num_spherical_fpoint3d == b.m_num_spherical_fpoint3d && same_bits(a.m_mse, b.m_mse);
}

// Every point of the frames' point lists and anchors, each once, in frame and list order.
std::vector<FeaturePoint2D*> all_points(CameraTrackingManager& manager) {
  // Plain pointers that own nothing: use them only while the frames or a snapshot still hold the
  // points.
  std::vector<FeaturePoint2D*> points;
  // A point may stand in several lists or also be an anchor; insert() reports it as new only the
  // first time.
  std::unordered_set<const FeaturePoint2D*> seen;
  ListSelection selection(manager);
  for (const auto& frame : manager.GetFeatureImageList()) {
    if (frame.IsNull()) continue;
    for (size_t i = 0; i < frame->GetNumberOfFPointLists(); ++i) {
      selection.Select(i);
      for (const auto& p : frame->GetActiveFPointList())
        if (!p.IsNull() && seen.insert(p.GetPtr()).second) points.push_back(p.GetPtr());
    }
    for (const auto& p : frame->GetAnchor2DList())
      if (!p.IsNull() && seen.insert(p.GetPtr()).second) points.push_back(p.GetPtr());
  }
  return points;
}

// The point before p on its track (through p's previous link), or null.
FeaturePoint2D* previous_point(const SharedPtr<FeatureCorrespondence>& previous) {
  // A link's first point is the earlier one on the track and its second the later one; the walks
  // forward in Compact and ApplyFrames rely on the same order.
  return previous.IsNull() ? nullptr : previous->GetFirstFPoint().GetPtr();
}

}  // namespace

void EstimationSolution::SetEstimationSolution(CameraTrackingManager& manager) {
  // Resets m_compacted too, so a snapshot that was compacted can be recorded anew.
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
  for (size_t i = 0; i < m_points.size(); ++i) {
    const SharedPtr<FeaturePoint3D>& p = m_points[i];
    // Null entries stay in m_points but get no value record, which is why each record carries its
    // index: for the list p, null, q the records have the indices 0 and 2. Code that looks up
    // m_points[v.index] can thus dereference it unchecked.
    if (p.IsNull()) continue;
    m_values.emplace_back();
    Point3D& v = m_values.back();
    v.index = static_cast<std::uint32_t>(i);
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

// Walks the frames once and fills the frame, list, point and link records. Null frames get no
// records, only a list count of 0, so a record's frame index leads to a real frame as long as
// SameFrames holds.
void EstimationSolution::RecordFrames(CameraTrackingManager& manager) {
  std::unordered_set<const FeaturePoint2D*> points;
  std::unordered_set<const FeatureCorrespondence*> links;
  // A link is normally reached from both of its points; the set makes the second visit return
  // without a second record.
  const auto record_link = [&](const SharedPtr<FeatureCorrespondence>& c) {
    if (c.IsNull() || !links.insert(c.GetPtr()).second) return;
    m_links.push_back({c, c->GetSupportMask(), c->GetMatch()});
  };
  const auto record_point = [&](const SharedPtr<FeaturePoint2D>& p) {
    if (p.IsNull() || !points.insert(p.GetPtr()).second) return;
    m_points2d.push_back({p, p->GetPreviousCorrespondence(), p->GetNextCorrespondence(),
                          p->GetBitMask(), p->GetCxx(), p->GetCxy(), p->GetCyy()});
    // One entry per point with a count of 1 for now; Compact joins them into runs.
    if (!p->GetFeaturePoint3D().IsNull()) m_tracks3d.push_back({p, p->GetFeaturePoint3D(), 1});
    record_link(p->GetPreviousCorrespondence());
    record_link(p->GetNextCorrespondence());
  };
  ListSelection selection(manager);
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();
  m_frames = frames;
  m_listCounts.assign(frames.size(), 0);
  for (std::uint32_t n = 0; n < frames.size(); ++n) {
    const SharedPtr<FeatureImage>& frame = frames[n];
    if (frame.IsNull()) continue;
    // Bit for bit: SetCamera would normalise the axis. Frames with equal cameras share one copy.
    const PerspectiveCamera& camera = frame->GetCamera();
    // Only the last recorded camera is compared: cameras A, A, B, A give three copies, with the
    // first two frames sharing one.
    if (!m_cameras.empty() && same_camera(*m_cameras.back().camera, camera))
      m_cameras.push_back({n, m_cameras.back().camera});
    else
      m_cameras.push_back({n, std::make_shared<const PerspectiveCamera>(camera)});
    // The lock bit is left out, because a lock belongs to the present use of a frame and not to
    // the recorded state; ApplyFrames keeps the live bit.
    m_frameStates.push_back(
        {n, frame->GetBitMask() & ~FeatureImage::eLocked, frame->GetStatisticsData()});
    m_listCounts[n] = static_cast<std::uint32_t>(frame->GetNumberOfFPointLists());
    for (size_t i = 0; i < frame->GetNumberOfFPointLists(); ++i) {
      selection.Select(i);
      m_lists.push_back({n, static_cast<std::int32_t>(i), frame->GetActiveFPointList()});
      // Going through the stored list is fine here, as record_point appends to other vectors and
      // never to m_lists.
      for (const auto& p : m_lists.back().points) record_point(p);
    }
    m_lists.push_back({n, -1, frame->GetAnchor2DList()});
    for (const auto& p : m_lists.back().points) record_point(p);
  }
}

// Compares identity, not content: a sequence loaded again has new frame objects and fails. A null
// entry matches only null at the same place, so records made for real frames still lead to real
// frames.
bool EstimationSolution::SameFrames(const CameraTrackingManager& manager) const {
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();
  if (frames.size() != m_frames.size()) return false;
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].GetPtr() != m_frames[i].GetPtr()) return false;
  return true;
}

// Must run when the run has ended and before anything else changes the state: a record dropped
// here as equal is not written back later, even if its object changes afterwards.
void EstimationSolution::Compact(CameraTrackingManager& manager) {
  if (m_compacted || !SameFrames(manager)) return;
  // Set only once the frames are known to match, so a refused call leaves the snapshot whole and a
  // later call can still compact it.
  m_compacted = true;
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();

  // Point lists: those the run left as they were are dropped.
  std::unordered_set<std::uint32_t> relisted;  // frames with a list written back
  {
    ListSelection selection(manager);
    std::vector<List> changed;
    for (List& l : m_lists) {
      FeatureImage& frame = *frames[l.frame];
      // Stays null when the frame no longer has a list of this index; the record then counts as
      // changed and is kept.
      const ListFeaturePoint2D* now = nullptr;
      if (l.index < 0) {
        now = &frame.GetAnchor2DList();
      } else if (static_cast<size_t>(l.index) < frame.GetNumberOfFPointLists()) {
        selection.Select(static_cast<size_t>(l.index));
        now = &frame.GetActiveFPointList();
      }
      if (now != nullptr && same_points(*now, l.points)) continue;
      relisted.insert(l.frame);
      changed.push_back(std::move(l));
    }
    // A list the run added to a frame is emptied again (see ApplyFrames).
    for (std::uint32_t n = 0; n < frames.size(); ++n)
      if (!frames[n].IsNull() && frames[n]->GetNumberOfFPointLists() > m_listCounts[n])
        relisted.insert(n);
    m_lists = std::move(changed);
  }

  // Cameras, flags and statistics that differ. Setting a list marks the frame: the flags of a
  // frame whose lists are written back are written back after them.
  {
    std::vector<Camera> cameras;
    for (Camera& c : m_cameras)
      if (!same_camera(*c.camera, frames[c.frame]->GetCamera())) cameras.push_back(std::move(c));
    m_cameras = std::move(cameras);
    std::vector<FrameState> states;
    for (const FrameState& s : m_frameStates) {
      const FeatureImage& frame = *frames[s.frame];
      if (relisted.count(s.frame) != 0 ||
          s.flags != (frame.GetBitMask() & ~FeatureImage::eLocked) ||
          !same_statistics(s.statistics, frame.GetStatisticsData()))
        states.push_back(s);
    }
    m_frameStates = std::move(states);
  }

  // The 3-D links: kept as runs along the tracks when any point's link differs from before.
  const std::vector<FeaturePoint2D*> present = all_points(manager);
  {
    // Relies on m_tracks3d still having one entry per point, which is true only before the first
    // compaction. The recorded points are alive even if they left their frames, since the entries
    // hold them.
    std::unordered_map<const FeaturePoint2D*, const FeaturePoint3D*> before;
    for (const Track3D& t : m_tracks3d) before.emplace(t.first.GetPtr(), t.point3d.GetPtr());
    bool changed = false;
    for (const auto& [point, point3d] : before)
      if (point->GetFeaturePoint3D().GetPtr() != point3d) changed = true;
    // Catches points that had no 3-D point when recorded and have one now; the loop above cannot
    // see them.
    for (const FeaturePoint2D* p : present)
      if (!p->GetFeaturePoint3D().IsNull() && before.count(p) == 0) changed = true;
    m_restoreTracks3D = changed;
    if (!changed) {
      // Nothing to write back: with m_restoreTracks3D false, ApplyFrames leaves the 3-D links
      // alone.
      m_tracks3d.clear();
    } else {
      // Runs along the recorded next links. A point continues the run of the point before it when
      // both see the same 3-D point and that point's next link leads to it.
      std::unordered_map<const FeaturePoint2D*, const Point2D*> record;
      // This has to come before the 2-D points are thinned out below: it needs the recorded links
      // of every point, and the map points into m_points2d itself.
      for (const Point2D& r : m_points2d) record.emplace(r.point.GetPtr(), &r);
      // Follows the recorded links, not the live ones. ApplyFrames walks the live links, but only
      // after it has put the recorded ones back, so both walks take the same path.
      const auto next_of = [&](const FeaturePoint2D* p) -> const SharedPtr<FeaturePoint2D>* {
        const auto it = record.find(p);
        if (it == record.end() || it->second->next.IsNull()) return nullptr;
        return &it->second->next->GetSecondFPoint();
      };
      const auto seen_by = [&](const FeaturePoint2D* p) -> const FeaturePoint3D* {
        const auto it = before.find(p);
        return it == before.end() ? nullptr : it->second;
      };
      std::vector<Track3D> runs;
      size_t covered = 0;
      // Example: a track a, b, c, d that sees P, P, P, Q becomes the runs (a, P, 3) and (d, Q, 1).
      // Points b and c are skipped as continuations, and d starts a run because the point before
      // it sees another 3-D point.
      for (const Track3D& t : m_tracks3d) {
        const auto it = record.find(t.first.GetPtr());
        const FeaturePoint2D* previous =
            it == record.end() ? nullptr : previous_point(it->second->previous);
        if (previous != nullptr && seen_by(previous) == t.point3d.GetPtr()) {
          const SharedPtr<FeaturePoint2D>* back = next_of(previous);
          if (back != nullptr && back->GetPtr() == t.first.GetPtr()) continue;
        }
        Track3D run{t.first, t.point3d, 1};
        const FeaturePoint2D* p = t.first.GetPtr();
        // The count limit ends a walk that enters a loop of links. Such a run stops at one more
        // than the number of recorded points, so covered cannot match below and the entries per
        // point stay.
        for (const SharedPtr<FeaturePoint2D>* n = next_of(p);
             n != nullptr && !n->IsNull() && seen_by(n->GetPtr()) == t.point3d.GetPtr() &&
             run.count <= before.size();
             n = next_of(p)) {
          p = n->GetPtr();
          ++run.count;
        }
        // The run lengths must add up to the number of recorded points, 3 + 1 = 4 in the example
        // above, for the runs to replace the single entries. A closed ring has no starting point,
        // adds 0 and so fails this test.
        covered += run.count;
        runs.push_back(std::move(run));
      }
      // Tracks that do not chain as they should (a link seen from one side only) keep one entry
      // per point.
      if (covered == m_tracks3d.size()) m_tracks3d = std::move(runs);
    }
  }

  // 2-D points whose links, flags or covariance differ.
  {
    // The links are compared by identity; a link whose support or match changed but which is still
    // the same object is handled with the links below.
    std::vector<Point2D> changed;
    for (Point2D& r : m_points2d) {
      const FeaturePoint2D& p = *r.point;
      if (p.GetPreviousCorrespondence().GetPtr() != r.previous.GetPtr() ||
          p.GetNextCorrespondence().GetPtr() != r.next.GetPtr() || p.GetBitMask() != r.flags ||
          !same_bits(p.GetCxx(), r.cxx) || !same_bits(p.GetCxy(), r.cxy) ||
          !same_bits(p.GetCyy(), r.cyy))
        changed.push_back(std::move(r));
    }
    m_points2d = std::move(changed);
  }

  // Supports and match values: the changed links, or every link through the most common support
  // and the links that differ from it, whichever is smaller.
  {
    // Changed links are copied, not moved, because the second pass below may need the whole of
    // m_links again.
    std::vector<Link> changed;
    std::map<unsigned, size_t> supports;
    for (const Link& l : m_links) {
      ++supports[l.support];
      if (l.link->GetSupportMask() != l.support || !same_bits(l.link->GetMatch(), l.match))
        changed.push_back(l);
    }
    m_supportMode = false;
    if (!changed.empty()) {
      // The counts are those of the recorded supports, not the present ones. On a tie the smallest
      // mask wins, as the map is sorted and max_element returns the first maximum.
      const auto common =
          std::max_element(supports.begin(), supports.end(),
                           [](const auto& a, const auto& b) { return a.second < b.second; });
      const size_t others = m_links.size() - common->second;
      // Example: of 1000 links 990 had support 1, and the run changed the support of 600 but no
      // match value. Then others is 10 and match_only 0, and as 10 < 600 the snapshot keeps
      // support 1 as the common value and lists only the 10 other links.
      size_t match_only = 0;
      for (const Link& l : changed)
        match_only += l.link->GetSupportMask() == l.support && l.support == common->first;
      if (others + match_only < changed.size()) {
        std::vector<Link> listed;
        for (const Link& l : m_links)
          if (l.support != common->first || !same_bits(l.link->GetMatch(), l.match))
            listed.push_back(l);
        // From here on m_links is read as a list of exceptions, even when it is empty: ApplyFrames
        // first gives the common support to the links of the points in the frames.
        m_supportMode = true;
        m_support = common->first;
        changed = std::move(listed);
      }
    }
    m_links = std::move(changed);
  }

  // 3-D points: the values that differ; the points themselves are kept alive here when the
  // present reconstruction no longer holds them.
  {
    std::vector<Point3D> changed;
    for (const Point3D& v : m_values) {
      const FeaturePoint3D& p = *m_points[v.index];
      // Position and covariance are kept apart from the remaining fields, because a point that
      // differs in these two alone can go into the smaller record.
      const bool moved = !same_bits(p[0], v.position[0]) || !same_bits(p[1], v.position[1]) ||
                         !same_bits(p[2], v.position[2]) ||
                         !same_bits(p.GetCoVarianceMatrix(), v.covariance);
      const bool rest =
          p.GetBitMask() != v.flags || p.GetUpdateFlags().GetBitMask() != v.update_flags ||
          p.GetIdent() != v.ident || p.GetFirstUpdateFrameNumber() != v.first_update_frame ||
          p.GetNumberOfTriangulationViews() != v.triangulation_views ||
          p.GetCoordSystemType() != v.type;
      if (!moved && !rest) continue;
      const vm::Matrix3& c = v.covariance;
      const bool symmetric =
          same_bits(c(0, 1), c(1, 0)) && same_bits(c(0, 2), c(2, 0)) && same_bits(c(1, 2), c(2, 1));
      // Moved3D has no room for flags or counters and stores one value for each pair of mirrored
      // covariance elements, so a point with other changes or with unequal halves keeps its full
      // record. A point thus lands in m_values or m_moved, never in both.
      if (rest || !symmetric) {
        changed.push_back(v);
        continue;
      }
      // A refinement moves every point: its undo keeps what it moved, in the smaller form.
      m_moved.push_back({v.index,
                         {v.position[0], v.position[1], v.position[2]},
                         {c(0, 0), c(0, 1), c(0, 2), c(1, 1), c(1, 2), c(2, 2)}});
    }
    m_values = std::move(changed);
  }

  // An estimate for GetSolutionSize: points that the snapshot holds but the present state does
  // not. Without a current map now3d stays empty, and each recorded 3-D point counts.
  m_heldBytes = 0;
  std::unordered_set<const FeaturePoint3D*> now3d;
  if (const SharedPtr<FeatureMap> map = manager.GetFeatureMap(); !map.IsNull())
    for (const auto& p : map->GetFPoint3DList()) now3d.insert(p.GetPtr());
  for (const auto& p : m_points)
    if (!p.IsNull() && now3d.count(p.GetPtr()) == 0) m_heldBytes += sizeof(FeaturePoint3D) + 16;
  std::unordered_set<const FeaturePoint2D*> now2d(present.begin(), present.end());
  // Keeps a point that stands in several recorded lists from being counted twice.
  std::unordered_set<const FeaturePoint2D*> held;
  for (const List& l : m_lists)
    for (const auto& p : l.points)
      if (!p.IsNull() && now2d.count(p.GetPtr()) == 0 && held.insert(p.GetPtr()).second)
        m_heldBytes += sizeof(FeaturePoint2D) + 16;
}

// The checks all come before the first write, so a return of false leaves the manager as it was.
// The method changes nothing in the snapshot, which can be applied again.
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
  if (!SameFrames(*manager)) {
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
  // Puts back the frames and all 2-D data; the 3-D points' own values follow below and do not
  // depend on it.
  ApplyFrames(*manager);
  if (m_points.empty())
    logging::Message(logging::Notice,
                     "EstimationSolution::ApplyToCTrackMgr: empty list of 3D points");
  if (!m_map.IsNull()) {
    // The map object may be the very one the run worked on, so its list and error are written back
    // as well as the pointer to it.
    m_map->SetFPoint3DList(m_points);
    m_map->SetFinalRMSE(m_final_rmse);
  }
  for (const Point3D& v : m_values) {
    const SharedPtr<FeaturePoint3D>& p = m_points[v.index];
    for (unsigned k = 0; k < 3; ++k) (*p)[k] = v.position[k];
    p->SetCoVarianceMatrix(v.covariance);
    p->SetBitMask(v.flags);
    p->GetUpdateFlags().SetBitMask(v.update_flags);
    p->SetIdent(v.ident);
    p->SetFirstUpdateFrameNumber(v.first_update_frame);
    p->SetNumberOfTriangulationViews(v.triangulation_views);
    p->SetCoordSystemType(v.type);
  }
  // Points in m_moved have no record in m_values, so the order of these two loops does not matter.
  for (const Moved3D& m : m_moved) {
    FeaturePoint3D& p = *m_points[m.index];
    for (unsigned k = 0; k < 3; ++k) p[k] = m.position[k];
    const double* c = m.covariance;
    vm::Matrix3 covariance;
    // Unfolds the upper triangle into a full matrix: c[4], the yz value, goes to both (1, 2) and
    // (2, 1). The order must match the one Compact stores.
    const double rows[3][3] = {{c[0], c[1], c[2]}, {c[1], c[3], c[4]}, {c[2], c[4], c[5]}};
    for (unsigned i = 0; i < 3; ++i)
      for (unsigned j = 0; j < 3; ++j) covariance(i, j) = rows[i][j];
    p.SetCoVarianceMatrix(covariance);
  }
  return true;
}

// The order of the steps counts: lists, then frame flags, then each point's links, then the walks
// that use these links, and last the single supports, which override the common one.
void EstimationSolution::ApplyFrames(CameraTrackingManager& manager) const {
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();
  // The lists first: points that leave a frame are unlinked there, which also cuts their
  // neighbours' sides; the recorded links are set after that.
  {
    ListSelection selection(manager);
    // A list the run added to a frame is emptied again.
    for (size_t n = 0; n < frames.size() && n < m_listCounts.size(); ++n)
      if (!frames[n].IsNull())
        for (size_t i = m_listCounts[n]; i < frames[n]->GetNumberOfFPointLists(); ++i) {
          // Such lists have no entry in m_lists. With 2 lists recorded and 3 present, the list
          // with index 2 is emptied but stays in the frame.
          selection.Select(i);
          if (!frames[n]->GetActiveFPointList().empty())
            frames[n]->SetFPoints(ListFeaturePoint2D());
        }
    for (const List& l : m_lists) {
      FeatureImage& frame = *frames[l.frame];
      if (l.index < 0) {
        // Anchors can only be cleared and added one by one, so an unchanged set is left alone.
        // They do not depend on the selected list.
        if (!same_points(frame.GetAnchor2DList(), l.points)) {
          frame.ClearAllAnchor2D();
          for (const auto& p : l.points) frame.AddAnchor2D(p);
        }
        continue;
      }
      selection.Select(static_cast<size_t>(l.index));
      frame.SetFPoints(l.points);
    }
    for (const FrameState& s : m_frameStates) {
      FeatureImage& frame = *frames[s.frame];
      // All bits come from the record except the lock bit, which is taken from the live frame: one
      // locked since the snapshot stays locked.
      frame.SetBitMask((s.flags & ~FeatureImage::eLocked) |
                       (frame.GetBitMask() & FeatureImage::eLocked));
      frame.GetStatisticsData() = s.statistics;
    }
  }
  // Assigned through the reference and not with SetCamera, for the reason given in RecordFrames.
  for (const Camera& c : m_cameras) frames[c.frame]->GetCameraRef() = *c.camera;
  for (const Point2D& r : m_points2d) {
    FeaturePoint2D& p = *r.point;
    p.SetPreviousCorrespondence(r.previous);
    p.SetNextCorrespondence(r.next);
    // Set only when it changed: the inverse is derived again on setting.
    if (!same_bits(p.GetCxx(), r.cxx) || !same_bits(p.GetCxy(), r.cxy) ||
        !same_bits(p.GetCyy(), r.cyy))
      p.SetCoVariance(r.cxx, r.cxy, r.cyy);
    // Written last, so that the recorded flags stand whatever the setters above do to them.
    p.SetBitMask(r.flags);
  }
  // The points are gathered only when one of the two steps below needs them, and only after the
  // lists are back, so that they are the recorded state's points.
  const bool walk = m_restoreTracks3D || m_supportMode;
  const std::vector<FeaturePoint2D*> present =
      walk ? all_points(manager) : std::vector<FeaturePoint2D*>();
  if (m_restoreTracks3D) {
    const SharedPtr<FeaturePoint3D> none;
    // Every point is unlinked first, because the runs list only points that had a 3-D point; one
    // that gained its link in the run would otherwise keep it.
    for (FeaturePoint2D* p : present)
      if (!p->GetFeaturePoint3D().IsNull()) p->SetFeaturePoint3D(none);
    for (const Track3D& t : m_tracks3d) {
      FeaturePoint2D* p = t.first.GetPtr();
      // Follows the next links set just above. Before compaction each count is 1 and only the
      // first point is set; a track that ends early stops the walk.
      for (std::uint32_t i = 0; i < t.count && p != nullptr; ++i) {
        p->SetFeaturePoint3D(t.point3d);
        const SharedPtr<FeatureCorrespondence>& next = p->GetNextCorrespondence();
        p = next.IsNull() ? nullptr : next->GetSecondFPoint().GetPtr();
      }
    }
  }
  // A link met again from its other point already has the common mask and is skipped.
  if (m_supportMode)
    for (FeaturePoint2D* p : present)
      for (const SharedPtr<FeatureCorrespondence>* c :
           {&p->GetPreviousCorrespondence(), &p->GetNextCorrespondence()})
        if (!c->IsNull() && (*c)->GetSupportMask() != m_support) {
          (*c)->SetSupport(0, true);
          if (m_support != 0) (*c)->SetSupport(m_support, true);
        }
  // Comes after the common support, so that a listed link ends with its own mask. The mask goes
  // through 0 first, and a recorded 0 needs no second call.
  for (const Link& l : m_links) {
    l.link->SetSupport(0, true);
    if (l.support != 0) l.link->SetSupport(l.support, true);
    l.link->SetMatch(l.match);
  }
}

// Counts elements, not reserved capacity, and a camera shared by several frames once. m_heldBytes
// is 0 until Compact has filled it.
unsigned long EstimationSolution::GetSolutionSize() const {
  std::unordered_set<const PerspectiveCamera*> cameras;
  for (const Camera& c : m_cameras) cameras.insert(c.camera.get());
  unsigned long entries = 0;
  for (const List& l : m_lists) entries += l.points.size();
  return 112 + 12 * m_frames.size() + (sizeof(PerspectiveCamera) + 16) * cameras.size() +
         sizeof(Camera) * m_cameras.size() + sizeof(FrameState) * m_frameStates.size() +
         sizeof(List) * m_lists.size() + 8 * entries + sizeof(Point2D) * m_points2d.size() +
         sizeof(Track3D) * m_tracks3d.size() + sizeof(Link) * m_links.size() + 8 * m_points.size() +
         sizeof(Point3D) * m_values.size() + sizeof(Moved3D) * m_moved.size() + m_heldBytes;
}

// Assigning a fresh object returns each member to its initial value, such as a step of 1 and an
// error of -1.0, and lets go of the shared objects. A new member is covered without a change here.
void EstimationSolution::Clear() { *this = EstimationSolution(); }

}  // namespace uic
