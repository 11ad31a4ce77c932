/*
 * Keeps the 2-D points of one frame and the links that tie them to points in neighbouring frames.
 * Points and correspondences hold each other through shared pointers, so dropping a point from a
 * list is not enough: the removing and clearing methods go through the unlink function, which cuts
 * both directions. Most list work starts by asking the manager which list is active, and that
 * request may create the list. Images come from the manager's cache and are held by the frame from
 * the first luminance request until they are unlocked.
 */
#include "model/FeatureImage.h"

#include <algorithm>
#include <unordered_set>

#include "core/Logging.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"

namespace {

// Handed on as a plain int, because the class declaration does not know this type.
enum Which { eAll, eAuto, eManual };

bool selected(const FeaturePoint2D& p, int which) {
  switch (which) {
    case eAuto:
      return !p.IsManual();
    case eManual:
      return p.IsManual();
    default:
      return true;
  }
}

}  // namespace

bool unlink_fpoint2d(SharedPtr<FeaturePoint2D> p) {
  // The by-value parameter keeps the point alive while its links are cut, even if a correspondence
  // held another reference to it.
  if (p.IsNull()) return false;
  // The local copies keep the correspondences alive until both sides are cleared.
  const SharedPtr<FeatureCorrespondence> prev = p->GetPreviousCorrespondence();
  if (!prev.IsNull()) {
    const SharedPtr<FeaturePoint2D>& earlier = prev->GetFirstFPoint();
    // The neighbour's link is cleared only if it is this very correspondence; one that has since
    // been linked elsewhere keeps its new link.
    if (!earlier.IsNull() && earlier->GetNextCorrespondence().GetPtr() == prev.GetPtr())
      earlier->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());
    p->SetPreviousCorrespondence(SharedPtr<FeatureCorrespondence>());
  }
  const SharedPtr<FeatureCorrespondence> next = p->GetNextCorrespondence();
  if (!next.IsNull()) {
    const SharedPtr<FeaturePoint2D>& later = next->GetSecondFPoint();
    if (!later.IsNull() && later->GetPreviousCorrespondence().GetPtr() == next.GetPtr())
      later->SetPreviousCorrespondence(SharedPtr<FeatureCorrespondence>());
    p->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());
  }
  return true;
}

bool remove_fpoint2d(ListFeaturePoint2D& list, const SharedPtr<FeaturePoint2D>& p) {
  const auto it = std::find_if(list.begin(), list.end(), [&](const SharedPtr<FeaturePoint2D>& q) {
    return q.GetPtr() == p.GetPtr();
  });
  if (it == list.end()) return false;
  // The entry may hold the last reference other than p's, and p may be the entry itself.
  const SharedPtr<FeaturePoint2D> point = *it;
  unlink_fpoint2d(point);
  // Done while the local reference still holds the point, since erasing the entry may drop the
  // last other one.
  if (!point->GetFeaturePoint3D().IsNull()) point->GetFeaturePoint3D()->SetBitMaskValue(2, true);
  list.erase(it);
  return true;
}

FeatureImage::StatisticsData::StatisticsData(int inliers_fmatrix, int outliers_fmatrix,
                                             int inliers_hmatrix, int outliers_hmatrix,
                                             int inliers_projection, int outliers_projection,
                                             int num_cartesian_fpoint3d, int num_spherical_fpoint3d,
                                             double mse)
    : m_inliers_fmatrix(inliers_fmatrix),
      m_outliers_fmatrix(outliers_fmatrix),
      m_inliers_hmatrix(inliers_hmatrix),
      m_outliers_hmatrix(outliers_hmatrix),
      m_inliers_projection(inliers_projection),
      m_outliers_projection(outliers_projection),
      m_num_cartesian_fpoint3d(num_cartesian_fpoint3d),
      m_num_spherical_fpoint3d(num_spherical_fpoint3d),
      m_mse(mse) {}

FeatureImage::FeatureImage(CameraTrackingManager* manager)
    : BitMask(0),
      Meta(nullptr),
      m_index(-1),
      m_file_index(-1),
      m_preset_camera(nullptr),
      m_statistics(-1, -1, -1, -1, -1, -1, -1, -1, -1.0),
      m_ctrack_mgr(manager) {
  m_fpoint_lists.reserve(4);
  // List 0 exists from the start, so the fallback for a frame without a manager has something to
  // return.
  m_fpoint_lists.emplace_back();
}

FeatureImage::~FeatureImage() {
  // Every list, not only the active one: a point that no list unlinks keeps its cycles alive.
  // This also leaves the manager alone, which may be gone before its last frame is.
  ClearAllAutoAndManualFeaturePoints();
  // Anchors live outside the point lists, so the call above does not reach them.
  ClearAllAnchor2D();
  delete m_preset_camera;
}

void FeatureImage::SetFileName(const char* str) {
  if (str == nullptr) {
    logging::Message(logging::Warning, "FeatureImage::SetFileName: str==NULL !");
    return;
  }
  m_file_name = str;
  logging::Message(logging::Info, "FeatureImage::SetFileName: \"%s\" !", str);
}

void FeatureImage::SetCamera(const PerspectiveCamera& camera, bool keep_own_distortion) {
  m_camera.SetCamera(camera, keep_own_distortion);
}

void FeatureImage::SetPresetCamera(const PerspectiveCamera& camera) {
  if (m_preset_camera == nullptr) m_preset_camera = new PerspectiveCamera();
  m_preset_camera->SetCamera(camera, false);
}

CameraTrackingManager* FeatureImage::GetCTrackMgr() const {
  if (m_ctrack_mgr == nullptr)
    logging::Message(logging::Warning, "FeatureImage::GetCTrackMgr: camera tracking manager null");
  return m_ctrack_mgr;
}

FeatureMap* FeatureImage::GetFMap() const {
  // Tests the member instead of calling GetCTrackMgr, so a frame without a manager gives null
  // without a warning. The raw pointer holds no reference to the map.
  if (m_ctrack_mgr == nullptr) return nullptr;
  return m_ctrack_mgr->GetFeatureMap().GetPtr();
}

SharedPtr<const ImageCache::CachedImage> FeatureImage::GetCachedImage() const {
  if (m_ctrack_mgr == nullptr) return SharedPtr<const ImageCache::CachedImage>();
  return m_ctrack_mgr->GetImageCache().GetCachedImage(m_index);
}

const CPicture<const unsigned char>* FeatureImage::GetLumPicture() const {
  // A held image is used again without asking the cache, so a changed index takes effect only
  // after UnlockLumData. After a failure nothing is held, and the next call asks again.
  if (m_cached_image.IsNull()) m_cached_image = GetCachedImage();
  // A frame the cache could not decode (a missing or cut-short file, or one of another size) comes
  // with empty maps: it has no picture either.
  if (!m_cached_image.IsNull() && m_cached_image->HasError()) m_cached_image.SetNull();
  if (m_cached_image.IsNull()) {
    logging::Message(logging::Warning, "FeatureImage::GetLumPicture: can't get image \"%s\"",
                     m_file_name.empty() ? "not set" : m_file_name.c_str());
    // The picture only refers to the cached image's memory, so the reference is emptied along with
    // the released image.
    m_lum_picture.SetExternalRef(ArrayMap<const unsigned char>());
    return nullptr;
  }
  m_lum_picture.SetExternalRef(m_cached_image->GetMap_Lum());
  return &m_lum_picture;
}

void FeatureImage::UnlockLumData() const { m_cached_image.SetNull(); }

const ListFeaturePoint2D& FeatureImage::GetActiveFPointList() const {
  if (m_ctrack_mgr == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureImage::GetActiveFPointList: camera tracking manager not set, return "
                     "first list");
    return m_fpoint_lists[0];
  }
  const unsigned long index = m_ctrack_mgr->GetActiveFeaturePointListIndex();
  // Growing past the four reserved lists moves them all and invalidates references taken earlier.
  // Index 5 on a new frame creates six lists.
  if (index >= m_fpoint_lists.size()) m_fpoint_lists.resize(index + 1);
  return m_fpoint_lists[index];
}

ListFeaturePoint2D& FeatureImage::GetActiveFPointList() {
  // The cast only undoes the const added here for sharing the lookup; the object itself is not
  // const in this overload.
  return const_cast<ListFeaturePoint2D&>(
      static_cast<const FeatureImage*>(this)->GetActiveFPointList());
}

void FeatureImage::AddFeature(const SharedPtr<FeaturePoint2D>& p) {
  GetActiveFPointList().push_back(p);
}

void FeatureImage::AddFPoints(const ListFeaturePoint2D& list) {
  // By index: list may be the active list itself, which grows meanwhile.
  const size_t n = list.size();
  for (size_t i = 0; i < n; ++i) AddFeature(list[i]);
}

void FeatureImage::SetFPoints(const ListFeaturePoint2D& list) {
  // Fetched before the other lists are walked, because this call may resize the vector that holds
  // them.
  ListFeaturePoint2D& active = GetActiveFPointList();
  // Replacing a sub-list must not cut the tracks of points that list 0 (or the new list) still
  // holds: only points that leave the frame are unlinked.
  std::unordered_set<const FeaturePoint2D*> kept;
  for (const auto& l : m_fpoint_lists) {
    // Counting the active list as a holder would keep every old point, and none would be unlinked.
    if (&l == &active) continue;
    for (const auto& p : l) kept.insert(p.GetPtr());
  }
  for (const auto& p : m_anchor2d_list) kept.insert(p.GetPtr());
  for (const auto& p : list) kept.insert(p.GetPtr());
  // list may be the active list itself: copy before emptying.
  const ListFeaturePoint2D replacement(list);
  // With A, B and C active, B also in another list and C and D as the new list, only A is
  // unlinked.
  for (const auto& p : active)
    if (kept.count(p.GetPtr()) == 0) unlink_fpoint2d(p);
  active.clear();
  active.reserve(replacement.size());
  for (const auto& p : replacement) active.push_back(p);
  SetBitMaskValue(eFPointsReplaced, true);
}

void FeatureImage::AddAnchor2D(const SharedPtr<FeaturePoint2D>& p) { m_anchor2d_list.push_back(p); }

bool FeatureImage::RemoveFeature(const SharedPtr<FeaturePoint2D>& p) {
  // p may be an entry of the list it is removed from: hold the point itself.
  const SharedPtr<FeaturePoint2D> point = p;
  ListFeaturePoint2D& active = GetActiveFPointList();
  if (remove_fpoint2d(active, point)) {
    // Lists 1 to 3 are subsets of list 0; a point that left the frame must not stay in them.
    for (auto& l : m_fpoint_lists) {
      // The active list has already lost its entry and the point its links, so the other lists
      // only have to drop their references.
      if (&l == &active) continue;
      l.erase(std::remove_if(
                  l.begin(), l.end(),
                  [&](const SharedPtr<FeaturePoint2D>& q) { return q.GetPtr() == point.GetPtr(); }),
              l.end());
    }
    return true;
  }
  return remove_fpoint2d(m_anchor2d_list, point);
}

void FeatureImage::ClearFeaturePoints(ListFeaturePoint2D& list, int which) {
  // The points to keep are gathered separately and assigned at the end, so the list does not
  // change while it is walked and the order is preserved.
  ListFeaturePoint2D kept;
  for (const auto& p : list) {
    if (selected(*p, which))
      unlink_fpoint2d(p);
    else
      kept.push_back(p);
  }
  list = kept;
}

void FeatureImage::ClearActiveAutoAndManualFeaturePoints() {
  ListFeaturePoint2D& active = GetActiveFPointList();
  // There is no test for other holders as in SetFPoints: a point that another list also contains
  // stays there, but without links.
  for (const auto& p : active) unlink_fpoint2d(p);
  active.clear();
}

void FeatureImage::ClearAllAnchor2D() {
  for (const auto& p : m_anchor2d_list) unlink_fpoint2d(p);
  m_anchor2d_list.clear();
}

void FeatureImage::ClearAllAutoAndManualFeaturePoints() {
  for (auto& l : m_fpoint_lists) {
    // A point in list 0 and in a subset comes up twice; the second time its links are already
    // empty and nothing changes.
    for (const auto& p : l) unlink_fpoint2d(p);
    l.clear();
  }
}

void FeatureImage::ClearAllAutoFeaturePoints() {
  // The same test runs on every list, so a point dropped from list 0 also goes from the subsets.
  for (auto& l : m_fpoint_lists) ClearFeaturePoints(l, eAuto);
}

void FeatureImage::ClearAllManualFeaturePoints() {
  for (auto& l : m_fpoint_lists) ClearFeaturePoints(l, eManual);
}

unsigned long FeatureImage::GetNumberOfBaseFeaturePoints() const {
  // If the manager's index is new to this frame, this creates an empty list and the count is 0.
  const ListFeaturePoint2D& active = GetActiveFPointList();
  return static_cast<unsigned long>(
      std::count_if(active.begin(), active.end(),
                    [](const SharedPtr<FeaturePoint2D>& p) { return p->IsBaseFeature(); }));
}

unsigned long FeatureImage::GetNumCorrespondences(bool previous) const {
  const ListFeaturePoint2D& active = GetActiveFPointList();
  return static_cast<unsigned long>(
      std::count_if(active.begin(), active.end(), [previous](const SharedPtr<FeaturePoint2D>& p) {
        return !p->GetCorrespondence(previous).IsNull();
      }));
}

bool FeatureImage::HasMinNumCorrespondences(bool previous, unsigned int n) const {
  // Answered before the active list is requested, so this case neither creates lists nor logs a
  // warning.
  if (n == 0) return true;
  unsigned int count = 0;
  // The counter rises only for points that have the link, and the walk ends at the n-th one, which
  // spares long lists a full count.
  for (const auto& p : GetActiveFPointList())
    if (!p->GetCorrespondence(previous).IsNull() && ++count >= n) return true;
  return false;
}
