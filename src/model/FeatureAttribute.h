#pragma once

#include <vector>

#include "core/Box2D.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "image/CPicture.h"

// The affine window tracking record of one track, kept by the optical-flow correlator and shared
// by every point of the track. Created only in shared blocks (SharedPtr<FeatureAttribute>).
class FeatureAttribute {
 public:
  // Where and how the track's window was found in one frame.
  struct AffineMapping {
    // Centre and position (-1, -1), identity deformation, frame -1, residue 1e32.
    AffineMapping();

    vm::Vector2 m_center;    // reference window centre, window coordinates
    vm::Matrix2 m_affine;    // deformation from the reference frame to this frame
    vm::Vector2 m_position;  // image position found in this frame, pixels
    long m_frame_index;
    float m_residue;  // mean absolute grey-value difference of the last affine check
  };

  // Default mapping, empty window and history, reference frame -1, quality 0, box (0, 0, 0, 0).
  FeatureAttribute();

  // Recomputes the quality from the history: half from the frame span (full at 20 frames), half
  // from the area of the positions' bounding box (full at 400 square pixels). Only the last
  // history entry is added to the box, so call it once per appended entry.
  void UpdateQuality();

  AffineMapping m_mapping;
  CPicture<float> m_reference_window;  // intensity, x gradient, y gradient
  std::vector<AffineMapping> m_mappings;
  long m_reference_frame;
  float m_quality;
  qelm::Box2D m_box;  // integer bounding box of the tracked positions, pixels
};
