#pragma once

#include <vector>

#include "feature/Harris.h"
#include "feature/MetaDetector.h"
#include "image/CPicture.h"

constexpr float F_GAUSS_SIGMA = 1.0f;
constexpr float F_FACTOR_INTEGR_SIGMA = 2.0f;
constexpr float F_MIN_ROUNDNESS = 0.5f;
constexpr float F_MAX_SIGMA_FPOINT = 0.5f;
constexpr unsigned F_LOCAL_MAX_WIN_SIZE = 7;
constexpr float F_SIGMA_IMG_NOISE = 2.0f;
constexpr unsigned F_MAX_FILTER_LENGTH = 32;
constexpr double F_GAUSS_CUT_OFF = 0.02;

// Foerstner interest operator: places each point at the least-squares meeting point of the edges
// in its integration window, where the weight of the structure tensor is a local maximum above a
// precision bound and the window is round enough; or locates the corners of a Harris detector
// instead of its own maxima. One thread at a time.
class Foerstner : public MetaDetector {
 public:
  struct Parameter {
    Parameter()
        : gauss_sigma(F_GAUSS_SIGMA),
          factor_integr_sigma(F_FACTOR_INTEGR_SIGMA),
          filter_type(0),
          min_roundness(F_MIN_ROUNDNESS),
          max_sigma_fpoint(F_MAX_SIGMA_FPOINT),
          local_max_win_size(F_LOCAL_MAX_WIN_SIZE),
          sigma_img_noise(F_SIGMA_IMG_NOISE),
          harris_interest(false),
          verbose(false) {}
    bool operator!=(const Parameter& o) const;
    bool operator==(const Parameter& o) const { return !(*this != o); }

    float gauss_sigma;          // of the derivative-of-Gaussian gradient filter
    float factor_integr_sigma;  // integration sigma = gauss_sigma times this
    unsigned filter_type;       // integration filter: 0 Gauss, 1 box
    float min_roundness;
    float max_sigma_fpoint;  // largest accepted position standard deviation, pixels
    unsigned local_max_win_size;
    float sigma_img_noise;  // grey levels
    bool harris_interest;   // locate the Harris corners instead of own maxima
    bool verbose;           // reported only
  };

  Foerstner();
  ~Foerstner() override;

  // A different record is taken, the filters rebuilt and the list marked for recomputation.
  void Set(const Parameter& p);
  const Parameter& GetParameter() const { return m_parameter; }
  // The record of the Harris detector of the Harris-interest mode.
  Harris::Parameter& GetHarrisParameter() { return m_harris_parameter; }
  float GetIntegrationFilterSigma() const {
    return m_parameter.gauss_sigma * m_parameter.factor_integr_sigma;
  }
  void InitDerivationFilter();
  void InitIntegrationFilter();
  // Half filters, centre first.
  const std::vector<double>& GetDerivationFilter() const { return m_derivation; }
  const std::vector<double>& GetIntegrationFilter() const { return m_integration; }
  // The integration window's area A and the minimum weight 1 / max_sigma_fpoint^2.
  double GetWindowArea() const;
  double GetMinimumWeight() const;

  unsigned Compute() override;

  // Mean of the Gaussian (or its derivative) over the pixel at offset i.
  static double GetGaussWeight(int i, double s);
  static double GetDerivationGaussWeight(int i, double s);
  static double GetTotalFilterWeight(const std::vector<double>& filter);
  static void NormalizeFilter(std::vector<double>& filter, double cut_off);

 private:
  void ComputeGradxGrady();
  void Convolve(CPicture<double>& map);
  unsigned FindCornerMaxima(const CPicture<double>& w, const CPicture<double>& q,
                            CPicture<unsigned char>& mask) const;

  CPicture<double> m_gx, m_gy;
  Parameter m_parameter;
  Harris::Parameter m_harris_parameter;
  std::vector<double> m_derivation;   // antisymmetric half filter, centre first
  std::vector<double> m_integration;  // symmetric half filter, centre first
};
