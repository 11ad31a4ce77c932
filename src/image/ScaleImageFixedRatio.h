#pragma once

#include "image/ImageScaler.h"

// The fixed-ratio scalers: fourteen horizontal stages (seven ratio forms, 32-bit pixels or 8-bit
// samples in) and twenty-one complete members (each form with 32->32, 8->16 and 8->8 bits). The
// smoother form of a ratio carries an `l` (H21l, V21l). Every kernel has a plain scalar reference
// here; the vector forms give the same bits.
namespace scale_fixed_ratio {

enum HorizontalForm { eH21, eH21l, eH32, eH32l, eH43, eH43l, eH11l };
enum VerticalFilter { eV21, eV21l, eV32, eV32l, eV43, eV43l, eV11l };

// Reference horizontal stage: destination pixels first .. last - 1 of every channel, each the exact
// weighted sum (weights summing to 256) of the source taps, every tap clamped into the line.
// 32-bit pixels give four samples per pixel (B, G, R, A), bytes one.
void scale_horizontal_reference(HorizontalForm form, unsigned short* out, const unsigned* source,
                                unsigned source_width, unsigned first, unsigned last);
void scale_horizontal_reference(HorizontalForm form, unsigned short* out,
                                const unsigned char* source, unsigned source_width, unsigned first,
                                unsigned last);

// Reference vertical filter: `count` samples from the ring lines (oldest first) at the given phase.
void filter_vertical_reference(VerticalFilter filter, unsigned short* out,
                               const unsigned short* const* lines, unsigned count, int phase);
// Vector form: whole groups of 8 samples, so count rounded up to 8 samples are read and written.
void filter_vertical(VerticalFilter filter, unsigned short* out, const unsigned short* const* lines,
                     unsigned count, int phase);

// Each sample shifted right by 8 (truncated); writes exactly count bytes.
void convert_16_8(unsigned char* out, const unsigned short* in, unsigned count);
void convert_16_8_reference(unsigned char* out, const unsigned short* in, unsigned count);

}  // namespace scale_fixed_ratio

// Horizontal stage of one ratio form for one input type (unsigned: 32-bit pixels; unsigned char).
template <scale_fixed_ratio::HorizontalForm F, class Pixel>
class ImageScalerHorizontalStage : public ImageScaler {
 public:
  // Destination pixels first .. destination width - 1, pixel by pixel with clamped taps.
  void ProcessTail(unsigned short* intermediate, const Pixel* source, unsigned first) const;

 protected:
  ImageScalerHorizontalStage(unsigned ring_lines, unsigned numerator, unsigned denominator)
      : ImageScaler(ring_lines, numerator, denominator, sizeof(Pixel) == 4 ? 8 : 2) {}
  void ScaleHorizontal(unsigned short* intermediate, const void* source) override;
};

// A complete member: its horizontal stage, a vertical filter and the output sample width.
template <class Stage, scale_fixed_ratio::VerticalFilter V, unsigned OutputBits>
class ImageScalerMember : public Stage {
 protected:
  ImageScalerMember(unsigned ring_lines, unsigned numerator, unsigned denominator)
      : Stage(ring_lines, numerator, denominator) {
    this->SetDestinationElementBytes(OutputBits / 8);
  }
  void ScaleVertical(void* destination) override;
};

// Instantiated once, in ScaleImageFixedRatio.cpp.
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH21, unsigned>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH21l, unsigned>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH32, unsigned>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH32l, unsigned>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH43, unsigned>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH43l, unsigned>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH11l, unsigned>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH21, unsigned char>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH21l, unsigned char>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH32, unsigned char>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH32l, unsigned char>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH43, unsigned char>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH43l, unsigned char>;
extern template class ImageScalerHorizontalStage<scale_fixed_ratio::eH11l, unsigned char>;

#define CAMSOLV_SCALER_STAGE(Name, Form, Pixel)                                    \
  class Name : public ImageScalerHorizontalStage<scale_fixed_ratio::Form, Pixel> { \
   protected:                                                                      \
    Name(unsigned ring_lines, unsigned numerator, unsigned denominator)            \
        : ImageScalerHorizontalStage(ring_lines, numerator, denominator) {}        \
  };
CAMSOLV_SCALER_STAGE(ImageScaler_H21_32_64, eH21, unsigned)
CAMSOLV_SCALER_STAGE(ImageScaler_H21l_32_64, eH21l, unsigned)
CAMSOLV_SCALER_STAGE(ImageScaler_H32_32_64, eH32, unsigned)
CAMSOLV_SCALER_STAGE(ImageScaler_H32l_32_64, eH32l, unsigned)
CAMSOLV_SCALER_STAGE(ImageScaler_H43_32_64, eH43, unsigned)
CAMSOLV_SCALER_STAGE(ImageScaler_H43l_32_64, eH43l, unsigned)
CAMSOLV_SCALER_STAGE(ImageScaler_H11l_32_64, eH11l, unsigned)
CAMSOLV_SCALER_STAGE(ImageScaler_H21_8_16, eH21, unsigned char)
CAMSOLV_SCALER_STAGE(ImageScaler_H21l_8_16, eH21l, unsigned char)
CAMSOLV_SCALER_STAGE(ImageScaler_H32_8_16, eH32, unsigned char)
CAMSOLV_SCALER_STAGE(ImageScaler_H32l_8_16, eH32l, unsigned char)
CAMSOLV_SCALER_STAGE(ImageScaler_H43_8_16, eH43, unsigned char)
CAMSOLV_SCALER_STAGE(ImageScaler_H43l_8_16, eH43l, unsigned char)
CAMSOLV_SCALER_STAGE(ImageScaler_H11l_8_16, eH11l, unsigned char)
#undef CAMSOLV_SCALER_STAGE

extern template class ImageScalerMember<ImageScaler_H21_32_64, scale_fixed_ratio::eV21, 32>;
extern template class ImageScalerMember<ImageScaler_H21_8_16, scale_fixed_ratio::eV21, 16>;
extern template class ImageScalerMember<ImageScaler_H21_8_16, scale_fixed_ratio::eV21, 8>;
extern template class ImageScalerMember<ImageScaler_H21l_32_64, scale_fixed_ratio::eV21l, 32>;
extern template class ImageScalerMember<ImageScaler_H21l_8_16, scale_fixed_ratio::eV21l, 16>;
extern template class ImageScalerMember<ImageScaler_H21l_8_16, scale_fixed_ratio::eV21l, 8>;
extern template class ImageScalerMember<ImageScaler_H32_32_64, scale_fixed_ratio::eV32, 32>;
extern template class ImageScalerMember<ImageScaler_H32_8_16, scale_fixed_ratio::eV32, 16>;
extern template class ImageScalerMember<ImageScaler_H32_8_16, scale_fixed_ratio::eV32, 8>;
extern template class ImageScalerMember<ImageScaler_H32l_32_64, scale_fixed_ratio::eV32l, 32>;
extern template class ImageScalerMember<ImageScaler_H32l_8_16, scale_fixed_ratio::eV32l, 16>;
extern template class ImageScalerMember<ImageScaler_H32l_8_16, scale_fixed_ratio::eV32l, 8>;
extern template class ImageScalerMember<ImageScaler_H43_32_64, scale_fixed_ratio::eV43, 32>;
extern template class ImageScalerMember<ImageScaler_H43_8_16, scale_fixed_ratio::eV43, 16>;
extern template class ImageScalerMember<ImageScaler_H43_8_16, scale_fixed_ratio::eV43, 8>;
extern template class ImageScalerMember<ImageScaler_H43l_32_64, scale_fixed_ratio::eV43l, 32>;
extern template class ImageScalerMember<ImageScaler_H43l_8_16, scale_fixed_ratio::eV43l, 16>;
extern template class ImageScalerMember<ImageScaler_H43l_8_16, scale_fixed_ratio::eV43l, 8>;
extern template class ImageScalerMember<ImageScaler_H11l_32_64, scale_fixed_ratio::eV11l, 32>;
extern template class ImageScalerMember<ImageScaler_H11l_8_16, scale_fixed_ratio::eV11l, 16>;
extern template class ImageScalerMember<ImageScaler_H11l_8_16, scale_fixed_ratio::eV11l, 8>;

// Members: ring lines n, ratio numerator : denominator.
#define CAMSOLV_SCALER_MEMBER(Name, Stage, Filter, OutputBits, RingLines, Numerator, Denominator) \
  class Name : public ImageScalerMember<Stage, scale_fixed_ratio::Filter, OutputBits> {           \
   public:                                                                                        \
    Name() : ImageScalerMember(RingLines, Numerator, Denominator) {}                              \
  };
CAMSOLV_SCALER_MEMBER(ImageScaler_H21_V21_32_32, ImageScaler_H21_32_64, eV21, 32, 4, 2, 1)
CAMSOLV_SCALER_MEMBER(ImageScaler_H21_V21_8_16, ImageScaler_H21_8_16, eV21, 16, 4, 2, 1)
CAMSOLV_SCALER_MEMBER(ImageScaler_H21_V21_8_8, ImageScaler_H21_8_16, eV21, 8, 4, 2, 1)
CAMSOLV_SCALER_MEMBER(ImageScaler_H21l_V21l_32_32, ImageScaler_H21l_32_64, eV21l, 32, 6, 2, 1)
CAMSOLV_SCALER_MEMBER(ImageScaler_H21l_V21l_8_16, ImageScaler_H21l_8_16, eV21l, 16, 6, 2, 1)
CAMSOLV_SCALER_MEMBER(ImageScaler_H21l_V21l_8_8, ImageScaler_H21l_8_16, eV21l, 8, 6, 2, 1)
CAMSOLV_SCALER_MEMBER(ImageScaler_H32_V32_32_32, ImageScaler_H32_32_64, eV32, 32, 4, 3, 2)
CAMSOLV_SCALER_MEMBER(ImageScaler_H32_V32_8_16, ImageScaler_H32_8_16, eV32, 16, 4, 3, 2)
CAMSOLV_SCALER_MEMBER(ImageScaler_H32_V32_8_8, ImageScaler_H32_8_16, eV32, 8, 4, 3, 2)
CAMSOLV_SCALER_MEMBER(ImageScaler_H32l_V32l_32_32, ImageScaler_H32l_32_64, eV32l, 32, 5, 3, 2)
CAMSOLV_SCALER_MEMBER(ImageScaler_H32l_V32l_8_16, ImageScaler_H32l_8_16, eV32l, 16, 5, 3, 2)
CAMSOLV_SCALER_MEMBER(ImageScaler_H32l_V32l_8_8, ImageScaler_H32l_8_16, eV32l, 8, 5, 3, 2)
CAMSOLV_SCALER_MEMBER(ImageScaler_H43_V43_32_32, ImageScaler_H43_32_64, eV43, 32, 4, 4, 3)
CAMSOLV_SCALER_MEMBER(ImageScaler_H43_V43_8_16, ImageScaler_H43_8_16, eV43, 16, 4, 4, 3)
CAMSOLV_SCALER_MEMBER(ImageScaler_H43_V43_8_8, ImageScaler_H43_8_16, eV43, 8, 4, 4, 3)
CAMSOLV_SCALER_MEMBER(ImageScaler_H43l_V43l_32_32, ImageScaler_H43l_32_64, eV43l, 32, 5, 4, 3)
CAMSOLV_SCALER_MEMBER(ImageScaler_H43l_V43l_8_16, ImageScaler_H43l_8_16, eV43l, 16, 5, 4, 3)
CAMSOLV_SCALER_MEMBER(ImageScaler_H43l_V43l_8_8, ImageScaler_H43l_8_16, eV43l, 8, 5, 4, 3)
CAMSOLV_SCALER_MEMBER(ImageScaler_H11l_V11l_32_32, ImageScaler_H11l_32_64, eV11l, 32, 3, 1, 1)
CAMSOLV_SCALER_MEMBER(ImageScaler_H11l_V11l_8_16, ImageScaler_H11l_8_16, eV11l, 16, 3, 1, 1)
CAMSOLV_SCALER_MEMBER(ImageScaler_H11l_V11l_8_8, ImageScaler_H11l_8_16, eV11l, 8, 3, 1, 1)
#undef CAMSOLV_SCALER_MEMBER
