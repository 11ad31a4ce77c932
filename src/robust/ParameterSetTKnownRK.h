#pragma once

#include "core/BitMask.h"
#include "robust/ParameterSet.h"

class PerspectiveCamera;

// A translation-direction hypothesis for two frames of known relative rotation (already removed
// from the image points): predicts a first-image point in the second image along its displacement
// line and scores the distance to its partner, in pixels.
class ParameterSetTKnownRK : public ParameterSet, public BitMask {
 public:
  ParameterSetTKnownRK() : BitMask(7) {}
  ParameterSetTKnownRK(const ParameterSetTKnownRK&) = default;
  ParameterSetTKnownRK& operator=(const ParameterSetTKnownRK&) = default;
  ~ParameterSetTKnownRK() override;

  // Takes the focal length and pixel sizes; announces the focal length on standard output.
  void SetRefCamera(const PerspectiveCamera& camera);
  // Copies the camera values of another hypothesis, silently.
  void SetRefValues(const ParameterSetTKnownRK& other) {
    m_F = other.m_F;
    m_psx = other.m_psx;
    m_psy = other.m_psy;
  }

  void SetDirection(double dx, double dy, double dz, double k) {
    m_dx = dx;
    m_dy = dy;
    m_dz = dz;
    m_k = k;
  }
  void SetInvalid(bool invalid) { m_invalid = invalid; }
  bool IsInvalid() const { return m_invalid; }

  // Where the first point of e lies in the second image (mm).
  void Predict(const CorrElement& e, double& xp, double& yp) const;
  // Squared distance in pixels; 1e6 for an invalid hypothesis.
  double SquareDistance(const CorrElement& e) const override;
  // The pixel offset weighted by the second point's inverse covariance; SquareDistance when the
  // element carries no correspondence.
  double ChiSquare(const CorrElement& e) const override;
  SharedPtr<ParameterSet> Clone() const override;

  double dx() const { return m_dx; }
  double dy() const { return m_dy; }
  double dz() const { return m_dz; }
  double k() const { return m_k; }
  double FocalLength() const { return m_F; }
  double PixelSizeX() const { return m_psx; }
  double PixelSizeY() const { return m_psy; }

 private:
  double m_dx = 0.0, m_dy = 0.0, m_dz = 0.0;
  double m_F = 1.0;                 // mm
  double m_psx = 1.0, m_psy = 1.0;  // mm; replaced by SetRefCamera
  double m_k = 1.0;
  bool m_invalid = false;
};
