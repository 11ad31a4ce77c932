#pragma once

#include <vector>

// The detector's record of one SIFT keypoint. Positions are in pixels of the keypoint's octave; the
// keypoint's position in the input picture is held by its SIFTFeature. The numeric fields are zero
// until the detector sets them.
class SIFTFeatureInfo {
 public:
  // An empty descriptor, every number 0.
  SIFTFeatureInfo() = default;
  SIFTFeatureInfo(const SIFTFeatureInfo& other) { *this = other; }
  // Copies every field, the corners and the descriptor included.
  SIFTFeatureInfo& operator=(const SIFTFeatureInfo& other);

  float m_x = 0.0f;          // refined extremum, pixels of the octave
  float m_y = 0.0f;
  int m_octave = 0;          // 0: the base picture
  int m_level = 0;           // DoG level of the extremum
  float m_sub_level = 0.0f;  // refined (fractional) level
  float m_sigma = 0.0f;      // scale in pixels of the input picture
  float m_orientation = 0.0f;  // radians, -pi..pi, y up
  float m_contrast = 0.0f;     // |DoG| at the refined extremum, 0..255 scale
  float m_corner[4][2] = {};   // descriptor region corners (x, y), pixels of the input picture
  std::vector<float> m_descriptor;  // 128 values of unit length, or empty when none was computed
};
