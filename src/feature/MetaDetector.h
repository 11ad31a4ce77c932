#pragma once

#include <memory>

#include "image/CPicture.h"
#include "model/ListFeaturePoint2D.h"

// Base of the interest-point detectors: a one-band 8-bit luminance copy of the picture under
// analysis, the list of detected points (pixels, origin at the centre of the top-left pixel, no
// frame) and a recompute flag, so that the list is computed at most once per picture or parameter
// change. One thread at a time.
class MetaDetector {
 public:
  MetaDetector();
  // Init(picture); a derived detector prepares for the picture in its own constructor.
  explicit MetaDetector(const CPicture<const unsigned char>& picture);
  virtual ~MetaDetector();
  MetaDetector(const MetaDetector&) = delete;
  MetaDetector& operator=(const MetaDetector&) = delete;

  // Replaces the luminance picture by the luminance of picture (1 to 4 bands), empties the corner
  // list and marks it for recomputation. Other band counts are reported on the standard error
  // stream and give a black luminance picture of the input's size.
  void Init(const CPicture<const unsigned char>& picture);
  // Fills the corner list from the luminance picture; returns the number of points. Without a
  // luminance picture: a warning and 0.
  virtual unsigned Compute() = 0;
  // Called after a new picture has been taken.
  virtual void OnNewImage() {}

  // Init(picture), OnNewImage(), GetCornerList().
  ListFeaturePoint2D& GetCornerList(const CPicture<const unsigned char>& picture);
  // The corner list, recomputed first when the picture or a parameter changed.
  ListFeaturePoint2D& GetCornerList();

  const CPicture<unsigned char>* GetLuminance() const { return m_luminance.get(); }
  bool NeedsRecompute() const { return m_recompute; }

 protected:
  std::unique_ptr<CPicture<unsigned char>> m_luminance;  // one band; null until a picture is taken
  ListFeaturePoint2D m_corners;
  bool m_recompute = true;
};
