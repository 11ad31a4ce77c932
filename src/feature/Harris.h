#pragma once

#include "feature/MetaDetector.h"
#include "image/CPicture.h"
#include "image/FilterKernel.h"
#include "image/ImageFilter.h"

constexpr unsigned H_CORNER_COUNT_MAX = 900;
constexpr float H_GAUSS_SIGMA = 0.7f;
constexpr float H_REL_MINIMUM = 1e-5f;
constexpr float H_SCALE_FACTOR = 0.04f;
constexpr unsigned H_LOCAL_MAX_WINDOW_SIZE = 9;
constexpr bool H_ADAPTIVE = false;
constexpr unsigned H_ADAPTIVE_WINDOW_SIZE = 32;
constexpr float H_DENSITY_THRESH = 0.5f;
constexpr unsigned H_CORNER_COUNT_LOW = 800;
constexpr bool H_DERIVATION_GAUSS = false;
constexpr float H_DERIVATION_GAUSS_SIGMA = 1.0f;

// Harris corner detector: integer 5-tap gradients, a 5-wide box across the gradient direction,
// Gaussian smoothing of the gradient products, cornerness det - k trace^2, local maxima in a square
// window and a sub-pixel fit of the cornerness. The threshold either adapts itself globally to a
// target number of corners (the learnt relative minimum carries over to the next picture) or is
// chosen per image tile. One thread at a time.
class Harris : public MetaDetector {
 public:
  struct Parameter {
    Parameter();
    bool operator!=(const Parameter& other) const;
    bool operator==(const Parameter& other) const { return !(*this != other); }
    // The record on standard output.
    void Print() const;

    unsigned corner_count_max;       // target upper number of corners
    float gauss_sigma;               // smoothing of the gradient products
    float relative_minimum;          // threshold / maximum cornerness; adapted in global mode
    float scale_factor;              // k of det - k trace^2
    unsigned local_max_window_size;  // side of the local-maximum window
    bool adaptive;                   // tile-based threshold
    unsigned adaptive_window_size;   // tile side, pixels
    float density_thresh;            // carried only
    unsigned corner_count_low;       // corners per tile when corner_count_max is 0
    bool derivation_gauss;           // products of the plain gradients (no 5-wide box)
    float derivation_gauss_sigma;    // carried only
    unsigned border;                 // margin left out of the gradients
    bool calculate_covariance;       // attach the inverse structure tensor to each corner
  };

  Harris();
  explicit Harris(const CPicture<const unsigned char>& picture);
  ~Harris() override;

  void OnNewImage() override;
  // Sizes the working maps for the working size and clears their margins.
  void InitBuffers();
  // Takes a new record; a different one is printed (the old one) and marks for recomputation.
  void Set(const Parameter& p);
  const Parameter& GetParameter() const { return m_parameter; }
  unsigned Compute() override;
  // Smooths in n bands as jobs of server (empty: on the calling thread); the corners are the same.
  void SetJobServer(const SharedPtr<js::JobServer>& server, unsigned n) {
    m_filter.Setup(n);
    m_filter.SetJobServer(server);
  }

  const CPicture<float>& GetCornerness() const { return m_cornerness; }
  float GetMaxCornerness() const { return m_max_cornerness; }
  const CPicture<bool>& GetMaxima() const { return m_maxima; }
  // The smoothed structure tensor.
  const CPicture<float>& GetFxx() const { return m_fxx; }
  const CPicture<float>& GetFxy() const { return m_fxy; }
  const CPicture<float>& GetFyy() const { return m_fyy; }
  // Tile columns and rows and corners per tile of the last adaptive selection.
  unsigned GetTileColumns() const { return m_tile_columns; }
  unsigned GetTileRows() const { return m_tile_rows; }
  unsigned GetCornersPerTile() const { return m_corners_per_tile; }

  // Number of pixels with R > t and no larger R in the window; sets the maxima map.
  unsigned FindCornerMaxima(float t);
  // Sub-pixel position of the cornerness maximum at (x, y); false for saddles, flat neighbourhoods
  // and offsets beyond one pixel. (x, y) must have all eight neighbours.
  bool ComputeSubPixelMax(unsigned x, unsigned y, double& fx, double& fy) const;
  // Inverse smoothed structure tensor at the rounded position; the identity when singular.
  void GetCoVarianceMatrix(double fx, double fy, float& cxx, float& cxy, float& cyy) const;

 private:
  void Prepare();
  void ComputeGradxGrady();
  void ComputeFxxFxyFyy();
  void ComputeCornerness();
  void ComputeNonAdaptive(float& t);
  float ComputeCornerMin() const;
  void ComputeAdaptive();
  // The largest R of the window around every pixel that has a whole window; independent of the
  // threshold, so every recount of the global selection reuses it.
  void ComputeWindowMax();

  Parameter m_parameter;
  CPicture<int> m_gx, m_gy;
  CPicture<float> m_fxx, m_fxy, m_fyy;
  CPicture<float> m_cornerness;
  float m_max_cornerness = 0.0f;
  CPicture<bool> m_maxima;
  unsigned m_width = 0, m_height = 0;
  FilterKernel m_kernel;
  ImageFilter<float> m_filter;
  CPicture<bool> m_adaptive_map;
  CPicture<float> m_row_max, m_window_max;
  bool m_window_max_valid = false;
  unsigned m_tile_columns = 0, m_tile_rows = 0, m_corners_per_tile = 0;
};
