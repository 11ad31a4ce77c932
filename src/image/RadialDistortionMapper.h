#pragma once

#include "image/RadialDistortionParameters.h"
#include "viewer/MetaMapper.h"

// Maps a destination pixel through one distortion record for the resamplers. With inverse true the
// destination is the undistorted image and the source position is where that point lies in the
// distorted frame (the output is undistorted); with inverse false the output gets the distortion.
// Map adds half a pixel to the result: the resamplers read mapped positions in pixel-area
// coordinates (orders 2 and 4 take half a pixel off again).
class RadialDistortionMapper : public MetaMapper {
 public:
  // Coefficients zero; the other fields as RadialDistortionParameters sets them.
  RadialDistortionMapper() = default;

  // source = f d + centre + 0.5 with d = scale ((x, y) - centre) and f the record's factor at the
  // squared radius of d in the coefficients' unit; NaN without a factor function. Safe on any
  // number of threads.
  void Map(double& source_x, double& source_y, double x, double y) const override;

  void SetParameters(const RadialDistortionParameters& parameters) { m_parameters = parameters; }
  const RadialDistortionParameters& GetParameters() const { return m_parameters; }
  void SetInverse(bool inverse) { m_inverse = inverse; }
  bool GetInverse() const { return m_inverse; }

 private:
  RadialDistortionParameters m_parameters;
  bool m_inverse = true;
};
