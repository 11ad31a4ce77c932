#pragma once

#include <string>
#include <vector>

#include "core/Array.h"
#include "image/FilterKernel.h"

// A frame at several resolutions as single-plane float images: level 0 at full size, each further
// level Gauss-filtered and subsampled by integer factors from the level before it. The owner writes
// level 0; ComputeLevels makes the others.
class ImagePyramid {
 public:
  ImagePyramid();
  ~ImagePyramid();

  // Shapes the pyramid: level 0 is width x height, level i + 1 the previous size divided by the
  // factors (integer division). An unchanged shape keeps the levels and their contents. Factors
  // outside 1..32 are reported and the previous factor kept. The kernels get sigma 0.9 x factor.
  void AllocLevels(unsigned width, unsigned height, unsigned levels, unsigned factor_x,
                   unsigned factor_y);
  // Fills levels 1.. from level 0, level by level.
  void ComputeLevels();
  void DeletePyramidLevels();
  // Same number of levels, each of the same size; a differing level is reported.
  bool HasSameSize(const ImagePyramid& other) const;

  // The level, or null (with a warning) at or past the number of levels.
  Array<float, 1u>* GetCPicture(unsigned level);
  const Array<float, 1u>* GetCPicture(unsigned level) const;
  unsigned GetNumberOfLevels() const { return static_cast<unsigned>(m_levels.size()); }

  void SetName(const char* name) { m_name = name != nullptr ? name : ""; }
  const char* GetName() const { return m_name.c_str(); }
  void SetIndex(int index) { m_index = index; }
  int GetIndex() const { return m_index; }

  const FilterKernel& GetKernelX() const { return m_kernel_x; }
  const FilterKernel& GetKernelY() const { return m_kernel_y; }
  unsigned GetFactorX() const { return m_factor_x; }
  unsigned GetFactorY() const { return m_factor_y; }

 private:
  std::vector<Array<float, 1u>> m_levels;  // level 0 first
  FilterKernel m_kernel_x;
  FilterKernel m_kernel_y;
  unsigned m_factor_x = 2;
  unsigned m_factor_y = 2;
  std::string m_name;
  int m_index = -1;
};
