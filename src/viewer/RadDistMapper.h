#pragma once

#include "viewer/Draw2D.h"
#include "viewer/MetaMapper.h"

// The frame image's lens mapping in the viewer: a position in screen pixels of the drawing
// transform's scale (without its offset) goes to the lens-distorted image position. Reads its
// drawing parameters only, so the resampler's workers may call it at once.
class RadDistMapper final : public MetaMapper {
 public:
  // Keeps a reference to par, which must outlive the mapper.
  explicit RadDistMapper(const uic::Draw2D::t_d2dpar& par);

  // u = x / scale x - centre x, v likewise; source = centre + factor(r^2) * (u, v) with
  // r^2 = (norm x * u)^2 + (norm y * v)^2; factor 1 without a factor function.
  void Map(double& source_x, double& source_y, double x, double y) const override;

 private:
  const uic::Draw2D::t_d2dpar& m_par;
  double m_inv_scale_x;
  double m_inv_scale_y;
};
