#pragma once

#include "core/FixedVector.h"

// An object colour, 32-bit (A << 24) | (R << 16) | (G << 8) | B, with the derived colours the
// objects draw with.
class KVRColor {
 public:
  static constexpr unsigned kDefault = 0xFFC0C0C0;  // opaque light grey

  explicit KVRColor(unsigned argb = kDefault) : m_argb(argb) {}

  unsigned GetColor() const { return m_argb; }
  unsigned GetColorOpaque() const { return m_argb | 0xFF000000u; }
  // Red, green and blue each the average of the two bytes rounded up; alpha that of (x | colour).
  unsigned GetColorAveragedAlphaUntouched(unsigned x) const {
    return (x | m_argb) - (((x ^ m_argb) & 0xFEFEFEu) >> 1);
  }
  unsigned GetColorLighted() const { return GetColorAveragedAlphaUntouched(0xFFFFFF); }
  unsigned GetColorDimmed() const { return GetColorAveragedAlphaUntouched(0x606060); }
  // Half transparent when opaque, else lighted.
  unsigned GetColorTransparent() const {
    return m_argb > 0xFEFFFFFFu ? m_argb & 0x7FFFFFFFu : GetColorLighted();
  }
  // Red, green, blue, alpha in 0 to 1.
  vm::Vector4 AsRGBA() const { return vm::Vector4(m_argb); }

  void SetColor(unsigned argb) { m_argb = argb; }
  void SetColor(const vm::Vector4& rgba) { m_argb = rgba.ToLongColorARGB(); }

 private:
  unsigned m_argb;
};
