/*
 * Assigns a keypoint record field by field; the copy constructor delegates here, so a field added
 * to the class is lost in copies until listed here.
 */
#include "feature/SIFTFeatureInfo.h"

SIFTFeatureInfo& SIFTFeatureInfo::operator=(const SIFTFeatureInfo& other) {
  if (this == &other) return *this;
  m_x = other.m_x;
  m_y = other.m_y;
  m_octave = other.m_octave;
  m_level = other.m_level;
  m_sub_level = other.m_sub_level;
  m_sigma = other.m_sigma;
  m_orientation = other.m_orientation;
  m_contrast = other.m_contrast;
  for (int c = 0; c < 4; ++c) {
    m_corner[c][0] = other.m_corner[c][0];
    m_corner[c][1] = other.m_corner[c][1];
  }
  m_descriptor = other.m_descriptor;
  return *this;
}
