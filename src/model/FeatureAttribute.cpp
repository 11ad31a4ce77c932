/*
 * Scores a track by how many frames its history spans and how large an area its positions cover,
 * using a box that grows with the newest entry.
 */
#include "model/FeatureAttribute.h"

#include <cstdlib>

FeatureAttribute::AffineMapping::AffineMapping()
    : m_center(-1.0, -1.0), m_position(-1.0, -1.0), m_frame_index(-1), m_residue(1e32f) {
  m_affine.Identity();
}

FeatureAttribute::FeatureAttribute() : m_reference_frame(-1), m_quality(0.0f), m_box(0, 0, 0, 0) {}

void FeatureAttribute::UpdateQuality() {
  if (m_mappings.empty()) {
    m_quality = 0.0f;
    return;
  }
  const AffineMapping& first = m_mappings.front();
  const AffineMapping& last = m_mappings.back();
  const long span = std::labs(last.m_frame_index - first.m_frame_index);
  // Truncation toward zero, as the positions are binned to whole pixels.
  const long x = static_cast<long>(last.m_position.GetX());
  const long y = static_cast<long>(last.m_position.GetY());
  if (m_mappings.size() == 1)
    m_box.Init(x, y, 0, 0);
  else
    m_box.Update(x, y);

  // Each part is capped at 1, so the quality never exceeds 1. A span of 10 frames and a box of 10
  // x 20 pixels give 0.5 each, hence a quality of 0.5.
  float q_time = 0.05f * static_cast<float>(span);
  if (q_time > 1.0f) q_time = 1.0f;
  float q_area =
      static_cast<float>(m_box.GetHeight()) * 0.0025f * static_cast<float>(m_box.GetWidth());
  if (q_area > 1.0f) q_area = 1.0f;
  m_quality = static_cast<float>(0.5 * q_time + 0.5 * q_area);
}
