#pragma once

#include "core/SharedPtr.h"

class FeaturePoint2D;

// Support bits of a correspondence: each stage of the reconstruction tests and sets its own.
enum FeatureCorrespondenceSupport : unsigned int {
  FCORR_SUPPORT_TRUE = 1,       // trusted; cleared by the outlier detection of the frame pair
  FCORR_SUPPORT_ROTATION = 32,  // consistent with the rotation model
  FCORR_SUPPORT_FREEMOVE = 64,  // consistent with a free-move model
};

// The link between a 2-D point of one frame (first point, the earlier frame) and the point of the
// same feature in a later frame (second point). A plain value holder: it shares both points but
// does not set their links; whoever links it into a track also stores it as the first point's next
// correspondence and the second point's previous correspondence, and whoever removes it clears
// both. Since the points hold it in turn, a linked correspondence is part of a reference cycle that
// only clearing the points' links breaks.
class FeatureCorrespondence {
 public:
  // Both points empty, match 0, support mask 1.
  FeatureCorrespondence();
  // Shares both points; neither point's links change.
  FeatureCorrespondence(const SharedPtr<FeaturePoint2D>& first,
                        const SharedPtr<FeaturePoint2D>& second);
  FeatureCorrespondence(const FeatureCorrespondence& other);
  FeatureCorrespondence& operator=(const FeatureCorrespondence& other);
  // Releases the second point, then the first.
  ~FeatureCorrespondence();

  const SharedPtr<FeaturePoint2D>& GetFirstFPoint() const { return m_first; }
  const SharedPtr<FeaturePoint2D>& GetSecondFPoint() const { return m_second; }
  // The first point for true, else the second.
  const SharedPtr<FeaturePoint2D>& GetFPoint(bool first) const {
    return first ? m_first : m_second;
  }
  void SetFirstFPoint(const SharedPtr<FeaturePoint2D>& p);
  void SetSecondFPoint(const SharedPtr<FeaturePoint2D>& p);

  float GetMatch() const { return m_match; }
  void SetMatch(float match) { m_match = match; }

  // bits != 0: true when any of them is set; bits == 0: true when the mask is empty.
  bool GetSupport(unsigned int bits) const {
    return bits != 0 ? (m_support_mask & bits) != 0 : m_support_mask == 0;
  }
  // bits != 0: sets (on) or clears exactly those bits; bits == 0 clears the whole mask, whatever
  // `on` says.
  void SetSupport(unsigned int bits, bool on) {
    if (bits == 0)
      m_support_mask = 0;
    else if (on)
      m_support_mask |= bits;
    else
      m_support_mask &= ~bits;
  }
  unsigned int GetSupportMask() const { return m_support_mask; }

 private:
  SharedPtr<FeaturePoint2D> m_first;
  SharedPtr<FeaturePoint2D> m_second;
  float m_match;
  unsigned int m_support_mask;
};
