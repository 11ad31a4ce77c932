/*
 * Turns a picture of one to four bands into a single luminance band and hands out a corner list
 * that is computed on demand. Init replaces the luminance and marks the list as outdated;
 * GetCornerList runs the derived detector's Compute only while that mark is set.
 */
#include "feature/MetaDetector.h"

#include <iostream>

MetaDetector::MetaDetector() = default;

MetaDetector::MetaDetector(const CPicture<const unsigned char>& picture) { Init(picture); }

MetaDetector::~MetaDetector() = default;

void MetaDetector::Init(const CPicture<const unsigned char>& picture) {
  m_luminance.reset();
  auto luminance = std::make_unique<CPicture<unsigned char>>();
  const unsigned nx = picture.GetNx(), ny = picture.GetNy(), bands = picture.GetNz();
  switch (bands) {
    case 1:
    case 2:
      // With two bands only the first one is used.
      luminance->Resize(nx, ny, 1);
      if (luminance->GetNx() == nx && nx > 0 && ny > 0)
        luminance->GetMap(0).Copy(picture.GetMap(0));
      break;
    case 3:
      luminance->ConvertFast(picture);
      break;
    case 4:
      luminance->Resize(nx, ny, 1);
      for (unsigned y = 0; y < luminance->GetNy(); ++y) {
        const unsigned char* r = picture.DataLine(y, 0);
        const unsigned char* g = picture.DataLine(y, 1);
        const unsigned char* b = picture.DataLine(y, 2);
        unsigned char* out = luminance->DataLine(y);
        for (unsigned x = 0; x < nx; ++x) {
          // The weights add up to 1 and 0.5 rounds to nearest, so white gives 255.5, cut to 255,
          // and cannot overflow.
          const float v = static_cast<float>(0.3 * r[x] + 0.59 * g[x] + 0.11 * b[x] + 0.5);
          out[x] = static_cast<unsigned char>(v);
        }
      }
      break;
    default:
      std::cerr << " MetaDetector::MetaDetector: bad no. of bands: " << bands << std::endl;
      // Black rather than undefined memory: the detectors then find nothing.
      luminance->Resize(nx, ny, 1);
      luminance->Fill(0);
      break;
  }
  m_luminance = std::move(luminance);
  m_corners.clear();
  m_recompute = true;
}

ListFeaturePoint2D& MetaDetector::GetCornerList(const CPicture<const unsigned char>& picture) {
  Init(picture);
  // Has to follow Init, because a detector such as Harris sizes its buffers from the new
  // luminance.
  OnNewImage();
  return GetCornerList();
}

ListFeaturePoint2D& MetaDetector::GetCornerList() {
  if (m_recompute) {
    m_corners.clear();
    Compute();
  }
  return m_corners;
}
