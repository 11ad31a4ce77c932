#pragma once

#include "core/ArrayMap.h"
#include "image/ImageScaler.h"

class NoiseEstimator;

// The planes the image cache derives from a decoded 32-bit frame ((A << 24) | (R << 16) | (G << 8)
// | B): 8-bit luminance, its mean, and reductions streamed through the fixed-ratio scalers.

// Luminance of `count` pixels, alpha ignored, weights 613 R + 1201 G + 234 B (/ 2048). Groups of
// eight pixels (while eight remain) weigh each channel separately and truncate,
// (floor(19616 x 128 R / 65536) + floor(38432 x 128 G / 65536) + floor(7488 x 128 B / 65536) + 64)
// >> 7; the remaining pixels are rounded once, (613 R + 1201 G + 234 B + 1024) >> 11. The two
// differ by one for about one colour in 140, and both are part of the result.
void cv_rgb32_lum(unsigned char* lum, const unsigned* rgb, unsigned long count);
// Plain scalar form of cv_rgb32_lum, same bits.
void cv_rgb32_lum_reference(unsigned char* lum, const unsigned* rgb, unsigned long count);

// Sum of `count` bytes.
long sum_bytes(const unsigned char* bytes, unsigned long count);

// Converts the common region of both maps (the smaller width and height) into luminance and returns
// its mean (0 for an empty region). Even lines go to `even`, odd lines to `odd` when given.
double extract_lum(const ArrayMap<unsigned char>& lum, const ArrayMap<const unsigned>& rgb,
                   NoiseEstimator* even = nullptr, NoiseEstimator* odd = nullptr);

// Streams `source` through the scaler into every line of `destination` (lines below the scaled
// image repeat its bottom). The scaler takes the source map's size when its own differs; lines of a
// destination narrower than the scaler's are cut, wider ones keep their extra elements. A scaler
// whose output elements are not T writes nothing (warning).
template <class T>
void scale_map(const ArrayMap<T>& destination, const ArrayMap<const T>& source,
               ImageScaler& scaler);

extern template void scale_map<unsigned>(const ArrayMap<unsigned>&, const ArrayMap<const unsigned>&,
                                         ImageScaler&);
extern template void scale_map<unsigned char>(const ArrayMap<unsigned char>&,
                                              const ArrayMap<const unsigned char>&, ImageScaler&);
