#include "pipeline/KeyFrameSelect.h"

KeyFrameSelect::KeyFrame::KeyFrame(const SharedPtr<FeatureImage>& first,
                                   const SharedPtr<FeatureImage>& second)
    : m_first_image(first), m_second_image(second) {}

double KeyFrameSelect::KeyFrame::GetSupportRatioF() const {
  if (m_correspondences.empty()) return 0.0;
  return static_cast<double>(m_num_supported_f) / static_cast<double>(m_correspondences.size());
}

KeyFrameSelect::KeyFrameSelect(const std::vector<SharedPtr<FeatureImage>>& list)
    : m_incremental_list(list), m_std_dev_max(0.0) {}

void KeyFrameSelect::ResetSearchKeyFrame() {
  m_keyframe_list.clear();
  m_protocol.clear();
}

KeyFrameSelect::~KeyFrameSelect() = default;
