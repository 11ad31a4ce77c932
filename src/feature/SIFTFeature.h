#pragma once

#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "feature/SIFTFeatureInfo.h"

// One SIFT keypoint: its position in pixels of the picture the detector was built on (x right,
// y down, pixel centres at integers) and its shared record. Copies share the record.
class SIFTFeature {
 public:
  // Position (0, 0), no record.
  SIFTFeature() : m_position(0.0, 0.0) {}
  SIFTFeature(const vm::Vector2& position, const SharedPtr<SIFTFeatureInfo>& info)
      : m_position(position), m_info(info) {}
  SIFTFeature(const SIFTFeature& other) = default;
  SIFTFeature& operator=(const SIFTFeature& other) = default;

  const vm::Vector2& GetPosition() const { return m_position; }
  vm::Vector2& GetPosition() { return m_position; }
  SharedPtr<SIFTFeatureInfo> GetSiftFeatureInfo() const { return m_info; }
  void SetSiftFeatureInfo(const SharedPtr<SIFTFeatureInfo>& info) { m_info = info; }

 private:
  vm::Vector2 m_position;
  SharedPtr<SIFTFeatureInfo> m_info;
};
