#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"

// Chooses the key-frame pair from which a free-move reconstruction starts: two frames with enough
// parallax whose cameras it estimates. It keeps the selected pairs, oldest first; the
// reconstruction and the 3-D point update use the first.
class KeyFrameSelect {
 public:
  // One pair of frames with the tracks that join them.
  struct KeyFrame {
    // The pair, with no correspondences, default cameras and zero scores.
    KeyFrame(const SharedPtr<FeatureImage>& first, const SharedPtr<FeatureImage>& second);

    // Share of the correspondences that support the fundamental matrix; 0 without any.
    double GetSupportRatioF() const;

    SharedPtr<FeatureImage> m_first_image;
    SharedPtr<FeatureImage> m_second_image;
    // New links (first frame's point, second frame's point), one per track joining the pair.
    std::vector<SharedPtr<FeatureCorrespondence>> m_correspondences;
    PerspectiveCamera m_first_camera;  // estimated for the first frame
    PerspectiveCamera m_second_camera;
    int m_num_supported_f = 0;
    double m_gric_f = 0.0;
    double m_ef2 = 0.0;
    int m_num_supported_h = 0;
    double m_gric_h = 0.0;
    double m_eh2 = 0.0;
    double m_gibson_score = 0.0;
    unsigned long m_num_3d_points = 0;
    double m_mean_sigma_3dfp = 0.0;
    double m_exp_est_error = 0.0;
    double m_exp_est_error_cam = 0.0;
  };

  // Binds the selector to the owning reconstruction's incremental frame list, which must outlive
  // it and which it never changes.
  explicit KeyFrameSelect(const std::vector<SharedPtr<FeatureImage>>& list);
  KeyFrameSelect(const KeyFrameSelect&) = delete;
  KeyFrameSelect& operator=(const KeyFrameSelect&) = delete;

  // Expected largest standard deviation of 2-D point positions, pixels.
  void SetMaxStdDev(double s) { m_std_dev_max = s; }
  // Forgets the selected pairs and the evaluated candidates.
  void ResetSearchKeyFrame();
  // The selected pairs, oldest first.
  const std::vector<KeyFrame>& GetKeyFrameList() const { return m_keyframe_list; }

 protected:
  // Searches are const operations of the selector that extend these lists.
  mutable std::vector<KeyFrame> m_keyframe_list;
  mutable std::vector<KeyFrame> m_protocol;
  const std::vector<SharedPtr<FeatureImage>>& m_incremental_list;
  double m_std_dev_max;
};
