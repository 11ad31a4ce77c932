/*
 * Lifetime and setter code of the two-point link, placed here because the header only
 * forward-declares the point type. Copies are shallow: original and copy share both points, while
 * match value and support mask go their own ways afterwards.
 */
#include "feature/FeatureCorrespondence.h"

#include "model/FeaturePoint2D.h"

FeatureCorrespondence::FeatureCorrespondence()
    : m_match(0.0f), m_support_mask(FCORR_SUPPORT_TRUE) {}

FeatureCorrespondence::FeatureCorrespondence(const SharedPtr<FeaturePoint2D>& first,
                                             const SharedPtr<FeaturePoint2D>& second)
    : m_first(first), m_second(second), m_match(0.0f), m_support_mask(FCORR_SUPPORT_TRUE) {}

FeatureCorrespondence::FeatureCorrespondence(const FeatureCorrespondence& other) = default;

FeatureCorrespondence& FeatureCorrespondence::operator=(const FeatureCorrespondence& other) =
    default;

FeatureCorrespondence::~FeatureCorrespondence() {
  m_second.SetNull();
  m_first.SetNull();
}

// Replaces this end only; match and support mask keep the values found for the former pair.
void FeatureCorrespondence::SetFirstFPoint(const SharedPtr<FeaturePoint2D>& p) { m_first = p; }

void FeatureCorrespondence::SetSecondFPoint(const SharedPtr<FeaturePoint2D>& p) { m_second = p; }
