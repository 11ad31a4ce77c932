#include "render/KVRTexture.h"

#include <cstdint>
#include <cstring>

#include "core/ArrayMap.h"
#include "image/ImageScale.h"

namespace {

unsigned next_exponent(unsigned side) {
  unsigned e = 0;
  while (e < KVRTexture::kMaxExp && (1u << e) < side) ++e;
  return e;
}

}  // namespace

void texture_exponents(unsigned width, unsigned height, unsigned& w, unsigned& h) {
  w = next_exponent(width);
  h = next_exponent(height);
  // Both exponents are at least 7 here, so the shifts are defined.
  while (w + h > KVRTexture::kMaxExpSum) {
    if ((width >> (w - 4)) < (height >> (h - 4)))
      --w;
    else
      --h;
  }
}

SharedPtr<KVRTexture> CreateTexture(const unsigned* pixels, unsigned stride, unsigned width,
                                    unsigned height) {
  SharedPtr<KVRTexture> texture;
  if (width == 0 || height == 0) return texture;
  unsigned w, h;
  texture_exponents(width, height, w, h);
  const unsigned long count = 1ul << (w + h);
  // The texels start at the first 16-byte boundary behind the object.
  constexpr unsigned long kOffset = (sizeof(KVRTexture) + 15) & ~15ul;
  texture.AllocNew(count * sizeof(unsigned) + 16);
  KVRTexture* t = texture.GetPtr();
  unsigned* texels = reinterpret_cast<unsigned*>(reinterpret_cast<char*>(t) + kOffset);
  t->Set(texels, w, h);
  if (pixels == nullptr) return texture;

  const unsigned tw = 1u << w, th = 1u << h;
  if (width == tw && height == th) {
    for (unsigned y = 0; y < th; ++y)
      std::memcpy(texels + static_cast<unsigned long>(y) * tw,
                  pixels + static_cast<unsigned long>(y) * stride, tw * sizeof(unsigned));
    return texture;
  }
  const ArrayMap<unsigned int> dst(texels, tw, tw, th);
  const ArrayMap<const unsigned int> src(pixels, stride, width, height);
  if (ScaleImageRect32(dst, src, double(width) / tw, double(height) / th, 0, 0, eFilterBilinear,
                       0) != 0) {
    // A source the scaler refuses (too large a side) must not leave the texels undefined.
    std::memset(texels, 0, count * sizeof(unsigned));
  }
  return texture;
}
