#pragma once

#include <string>
#include <vector>

#include "core/BitMask.h"
#include "core/Meta.h"
#include "core/SharedPtr.h"
#include "image/CPicture.h"
#include "image/ImageCache.h"
#include "model/FeaturePoint2D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

class CameraTrackingManager;
class FeatureMap;

// One image of the loaded sequence as the tracking stages see it: its file, its place in the
// sequence, its 2-D point lists and anchors, its camera and optional preset camera, the
// reconstruction's statistics and a back pointer to the owning tracking manager.
//
// Point lists: the manager's active list index selects the same list in every frame, and every list
// operation works on it. List 0 holds all tracked points; lists 1 to 3 hold subsets of list 0 (base
// features, other points outside moving-object masks, points inside masks of the first
// moving-object property). Anchors live in a list of their own. A point that leaves the frame has
// both its links cut, so the reference cycles through its correspondences are freed.
//
// Frames are created in shared blocks and never copied. They carry no lock: frame flag 8 marks the
// frames a running pass may change.
class FeatureImage : public BitMask, public Meta {
 public:
  // Frame flags.
  enum Flags : unsigned int {
    eFPointsReplaced = 2,  // SetFPoints replaced the active list
    eLocked = 8,           // the tracking thread may be changing the frame
    eUserDistortion = 65536,
    eUnsolved = 0x20000,  // in a project file only: the reconstruction did not solve the camera
  };

  // Per-frame statistics of the reconstruction; a new frame has all fields -1.
  struct StatisticsData {
    StatisticsData(int inliers_fmatrix, int outliers_fmatrix, int inliers_hmatrix,
                   int outliers_hmatrix, int inliers_projection, int outliers_projection,
                   int num_cartesian_fpoint3d, int num_spherical_fpoint3d, double mse);

    int m_inliers_fmatrix;
    int m_outliers_fmatrix;
    int m_inliers_hmatrix;
    int m_outliers_hmatrix;
    int m_inliers_projection;
    int m_outliers_projection;
    int m_num_cartesian_fpoint3d;
    int m_num_spherical_fpoint3d;
    double m_mse;  // mean squared reprojection error, pixels squared
  };

  // No flags, no name or file, indices -1, one empty point list, default camera, statistics -1.
  // manager may be null.
  explicit FeatureImage(CameraTrackingManager* manager);
  FeatureImage(const FeatureImage&) = delete;
  FeatureImage& operator=(const FeatureImage&) = delete;
  // Unlinks and drops the points of every list and every anchor, deletes the preset camera.
  ~FeatureImage() override;

  // Frame flags, read and changed atomically: the tracking thread locks and unlocks the frames of
  // a pass while the viewers test flag 8. These hide BitMask's plain versions; a cleared lock bit
  // is released after the frame's results, so a reader that sees it clear sees them too.
  unsigned int GetBitMask() const { return __atomic_load_n(&Word(), __ATOMIC_ACQUIRE); }
  void SetBitMask(unsigned int word) { __atomic_store_n(&Word(), word, __ATOMIC_RELEASE); }
  void SetBitMask(const BitMask& other) { SetBitMask(other.GetBitMask()); }
  bool GetBitMaskValue(unsigned int m) const { return (GetBitMask() & m) != 0; }
  void SetBitMaskValue(unsigned int m, bool on) {
    if (on)
      __atomic_fetch_or(&Word(), m, __ATOMIC_ACQ_REL);
    else
      __atomic_fetch_and(&Word(), ~m, __ATOMIC_ACQ_REL);
  }
  void Toggle(unsigned int m) { __atomic_fetch_xor(&Word(), m, __ATOMIC_ACQ_REL); }
  // Flag 8: the running pass has not processed the frame yet.
  bool IsLocked() const { return GetBitMaskValue(eLocked); }

  const std::string& GetFileName() const { return m_file_name; }
  // Null when the name is empty.
  const char* GetFileNameStr() const { return m_file_name.empty() ? nullptr : m_file_name.c_str(); }
  // A null name is refused with a warning.
  void SetFileName(const char* str);
  long GetIndex() const { return m_index; }
  void SetIndex(long index) { m_index = index; }
  long GetFileIndex() const { return m_file_index; }
  void SetFileIndex(long index) { m_file_index = index; }

  const PerspectiveCamera& GetCamera() const { return m_camera; }
  PerspectiveCamera& GetCameraRef() { return m_camera; }
  // PerspectiveCamera::SetCamera(camera, keep_own_distortion) on the frame's camera.
  void SetCamera(const PerspectiveCamera& camera, bool keep_own_distortion);
  unsigned int GetNx() const { return m_camera.Width(); }
  unsigned int GetNy() const { return m_camera.Height(); }
  // Null until the first SetPresetCamera.
  const PerspectiveCamera* GetPresetCamera() const { return m_preset_camera; }
  // Creates the preset camera on first use, then copies camera into it (distortion included).
  void SetPresetCamera(const PerspectiveCamera& camera);
  StatisticsData& GetStatisticsData() { return m_statistics; }
  const StatisticsData& GetStatisticsData() const { return m_statistics; }

  // The owning manager; null (with a warning) when there is none.
  CameraTrackingManager* GetCTrackMgr() const;
  // The manager's current feature map, or null.
  FeatureMap* GetFMap() const;

  // The image cache's entry for this frame's index; empty without a manager.
  SharedPtr<const ImageCache::CachedImage> GetCachedImage() const;
  // The luminance picture of the frame's cached image, which the frame holds until UnlockLumData;
  // null (with a warning) when the image cannot be had.
  const CPicture<const unsigned char>* GetLumPicture() const;
  // Releases the held image; the picture of GetLumPicture must not be used afterwards.
  void UnlockLumData() const;

  // The active list (list 0 without a manager, with a warning on every call). Lists up to the
  // manager's index are created on demand, also through the const form.
  ListFeaturePoint2D& GetActiveFPointList();
  const ListFeaturePoint2D& GetActiveFPointList() const;
  const ListFeaturePoint2D& GetFPointList() const { return GetActiveFPointList(); }
  const ListFeaturePoint2D& GetAnchor2DList() const { return m_anchor2d_list; }
  // Number of point lists the frame has now.
  unsigned long GetNumberOfFPointLists() const { return m_fpoint_lists.size(); }

  // Appends p to the active list (no test for duplicates).
  void AddFeature(const SharedPtr<FeaturePoint2D>& p);
  void AddFPoints(const ListFeaturePoint2D& list);
  // Replaces the active list by list and sets flag 2. A replaced point that the frame still holds
  // (in another point list, the anchors or the new list) only loses this list's reference; the
  // others leave the frame and are unlinked.
  void SetFPoints(const ListFeaturePoint2D& list);
  void AddAnchor2D(const SharedPtr<FeaturePoint2D>& p);
  // Removes p from the active list, or else from the anchors: cuts both its links and marks its
  // 3-D point invalid (flag 2). A point removed from the active list also leaves the frame's other
  // point lists. False when the frame does not hold p.
  bool RemoveFeature(const SharedPtr<FeaturePoint2D>& p);
  // Unlink and drop every point of the active list / of the anchors / of every point list.
  void ClearActiveAutoAndManualFeaturePoints();
  void ClearAllAnchor2D();
  void ClearAllAutoAndManualFeaturePoints();
  // In every point list, unlink and drop the points without (auto) / with (manual) flag 8; the
  // others stay in their order.
  void ClearAllAutoFeaturePoints();
  void ClearAllManualFeaturePoints();

  // Counts over the active list: base features (flag 128); points with a correspondence to the
  // previous (true) or next frame.
  unsigned long GetNumberOfBaseFeaturePoints() const;
  unsigned long GetNumCorrespondences(bool previous) const;
  // True as soon as n points of the active list have a correspondence in that direction.
  bool HasMinNumCorrespondences(bool previous, unsigned int n) const;

 private:
  void ClearFeaturePoints(ListFeaturePoint2D& list, int which);

  std::string m_file_name;
  mutable SharedPtr<const ImageCache::CachedImage> m_cached_image;
  long m_index;
  long m_file_index;
  // Grown by the const list access as well; room for four lists is reserved at construction so
  // that references to lists 0 to 3 stay valid.
  mutable std::vector<ListFeaturePoint2D> m_fpoint_lists;
  ListFeaturePoint2D m_anchor2d_list;
  mutable CPicture<const unsigned char> m_lum_picture;
  PerspectiveCamera* m_preset_camera;  // owned
  PerspectiveCamera m_camera;
  StatisticsData m_statistics;
  CameraTrackingManager* m_ctrack_mgr;  // not owned
};

// Cuts both correspondence links of p (the neighbours lose their side too); false for an empty
// pointer. The 3-D point, the lists and the flags of p stay.
bool unlink_fpoint2d(SharedPtr<FeaturePoint2D> p);
// Finds p (by identity) in list; when found, unlinks it, marks its 3-D point invalid (flag 2),
// erases it and returns true.
bool remove_fpoint2d(ListFeaturePoint2D& list, const SharedPtr<FeaturePoint2D>& p);
