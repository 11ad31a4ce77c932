#pragma once

#include <cstddef>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"

class FeatureImage;

// Walks the correspondences of one frame's active points in one direction (each point's link to
// the next frame, or with `previous` to the previous frame) that pass a support mask (mask 0: only
// links whose mask is 0; otherwise any common bit). Refers to the frame without owning it; the
// frame's point list must not change while it is in use. Copied by value.
class FeatureCorrespondenceIterator {
 public:
  FeatureCorrespondenceIterator(const FeatureImage& frame, unsigned int support_mask,
                                bool previous);

  // Back to the first point of the frame.
  void Init() { m_position = 0; }
  // The next passing correspondence; null at the end, and on every further call until Init.
  SharedPtr<FeatureCorrespondence> Next();
  // The same without a counted copy: the point's own link, or nullptr at the end. Valid while
  // the point keeps that link.
  const SharedPtr<FeatureCorrespondence>* NextLink();

 private:
  unsigned int m_support_mask;
  const FeatureImage* m_frame;
  std::size_t m_position;
  bool m_previous;
};
