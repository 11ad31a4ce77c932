/*
 * Filters the links of a frame's points by direction and support mask, keeping just an index into
 * the frame's point list as state. The counted form wraps the uncounted one, so both advance the
 * same position and may be mixed in one walk.
 */
#include "feature/FeatureCorrespondenceIterator.h"

#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"

FeatureCorrespondenceIterator::FeatureCorrespondenceIterator(const FeatureImage& frame,
                                                             unsigned int support_mask,
                                                             bool previous)
    : m_support_mask(support_mask), m_frame(&frame), m_position(0), m_previous(previous) {
  Init();
}

SharedPtr<FeatureCorrespondence> FeatureCorrespondenceIterator::Next() {
  const SharedPtr<FeatureCorrespondence>* link = NextLink();
  return link != nullptr ? *link : SharedPtr<FeatureCorrespondence>();
}

const SharedPtr<FeatureCorrespondence>* FeatureCorrespondenceIterator::NextLink() {
  const ListFeaturePoint2D& points = m_frame->GetFPointList();
  while (m_position < points.size()) {
    const SharedPtr<FeatureCorrespondence>& c = points[m_position]->GetCorrespondence(m_previous);
    // Advance before the test, so that a returned link is not delivered again by the next call.
    ++m_position;
    if (!c.IsNull() && c->GetSupport(m_support_mask)) return &c;
  }
  return nullptr;
}
