#pragma once

#include "core/SharedPtr.h"

// An image whose sides are powers of two, 2^w x 2^h pixels (A << 24) | (R << 16) | (G << 8) | B
// row by row, so that the rasteriser addresses texels with shifts and masks. Made by
// CreateTexture in one counted block with its texels; never changed while a frame draws it.
class KVRTexture {
 public:
  KVRTexture() = default;
  KVRTexture(const KVRTexture&) = delete;
  KVRTexture& operator=(const KVRTexture&) = delete;

  // Stores the pointer (not owned) and the exponents.
  void Set(unsigned* texels, unsigned w, unsigned h) {
    m_texels = texels;
    m_width_exp = static_cast<unsigned char>(w);
    m_height_exp = static_cast<unsigned char>(h);
  }
  unsigned GetWidth() const { return 1u << m_width_exp; }
  unsigned GetHeight() const { return 1u << m_height_exp; }
  unsigned GetWidthExp() const { return m_width_exp; }
  unsigned GetHeightExp() const { return m_height_exp; }
  unsigned* GetData() const { return m_texels; }

  // Most texels a texture holds: 2^30.
  static constexpr unsigned kMaxExpSum = 30;
  static constexpr unsigned kMaxExp = 24;

 private:
  unsigned* m_texels = nullptr;
  unsigned char m_width_exp = 0;
  unsigned char m_height_exp = 0;
};

// The exponents CreateTexture gives a width x height image (both not 0): each side's next power
// of two up to 2^24, then, while the texture would hold more than 2^30 texels, the side that
// fills fewer sixteenths of its power of two is halved (the height on a tie).
void texture_exponents(unsigned width, unsigned height, unsigned& w, unsigned& h);

// A texture of the image's exponents holding the image: copied when its sides are powers of two,
// else resampled bilinearly to fill the texture (stretched, or shrunk where the texel limit
// bites). `stride` is in pixels. Empty for a width or height of 0. With null pixels the texels are
// left unset; an image the scaler refuses (a side above 32767) gives texels of 0. Throws
// std::bad_alloc when the block cannot be had.
SharedPtr<KVRTexture> CreateTexture(const unsigned* pixels, unsigned stride, unsigned width,
                                    unsigned height);
