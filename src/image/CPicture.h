#pragma once

#include <type_traits>

#include "core/ArrayMap.h"

// Planar multi-band picture: nx x ny elements per band, nz bands one after the other in one block.
// Every line starts on a 16-byte boundary and is padded to whole 16 bytes, so 4-wide float (or
// 16-wide byte) vector code may load and store from any line start without a tail case; the padding
// belongs to the picture and filters may leave unspecified values there.
//
// CPicture<T const> is the read-only form with exactly the same fields; a CPicture<T> converts to a
// reference to it without copying. Element writes exist only on the mutable form.
template <class T>
class CPicture {
  using Mutable = std::remove_const_t<T>;
  static constexpr bool kConst = std::is_const_v<T>;

 public:
  CPicture() = default;
  // Empty picture, then Resize(nx, ny, nz).
  CPicture(unsigned nx, unsigned ny, unsigned nz);
  // Deep copy (own block).
  CPicture(const CPicture& other);
  ~CPicture();
  CPicture& operator=(const CPicture&) = delete;

  // Same size: nothing happens and the contents stay. Otherwise the old block is freed and a new
  // one allocated (contents unset); a zero width, height or band count leaves no memory. When the
  // block cannot be had the failure is logged and the picture is left empty (result false).
  bool Resize(unsigned nx, unsigned ny, unsigned nz);
  // Resizes to the source's size, then copies every band. A picture that refers to outside memory
  // gets its own block first, so the outside memory is never written.
  void Copy(const CPicture<const Mutable>& src);
  bool HasSameSize(const CPicture<const Mutable>& other) const {
    return m_nx == other.GetNx() && m_ny == other.GetNy() && m_nz == other.GetNz();
  }

  unsigned GetNx() const { return m_nx; }
  unsigned GetNy() const { return m_ny; }
  unsigned GetNz() const { return m_nz; }
  unsigned GetNoOfBands() const { return m_nz; }
  // Elements from one line start to the next.
  unsigned GetLineStride() const { return m_stride; }

  T* DataBlock() const { return m_data; }
  T* DataBlock(unsigned b) const { return m_data + b * m_band_size; }
  T* DataLine(unsigned y) const { return m_data + static_cast<unsigned long>(y) * m_stride; }
  T* DataLine(unsigned y, unsigned b) const { return DataLine(y) + b * m_band_size; }
  // View of band b (b < nz is the caller's duty).
  ArrayMap<T> GetMap(unsigned b = 0) const {
    return ArrayMap<T>(DataBlock(b), m_stride, m_nx, m_ny);
  }
  T* GetElementPtr(unsigned x, unsigned y, unsigned b) const { return DataLine(y, b) + x; }

  // Unchecked access; the caller keeps x, y and b inside the picture.
  Mutable GetElementQ(unsigned x, unsigned y) const { return DataLine(y)[x]; }
  Mutable GetElementQ(unsigned x, unsigned y, unsigned b) const { return DataLine(y, b)[x]; }
  Mutable GetPixelQ(unsigned x, unsigned y) const { return GetElementQ(x, y); }
  Mutable GetPixelQ(unsigned x, unsigned y, unsigned b) const { return GetElementQ(x, y, b); }
  void SetElementQ(Mutable v, unsigned x, unsigned y) const requires(!std::is_const_v<T>) {
    DataLine(y)[x] = v;
  }
  void SetElementQ(Mutable v, unsigned x, unsigned y, unsigned b) const
      requires(!std::is_const_v<T>) {
    DataLine(y, b)[x] = v;
  }
  void SetPixelQ(Mutable v, unsigned x, unsigned y) const requires(!std::is_const_v<T>) {
    SetElementQ(v, x, y);
  }

  bool IsValidAddress(unsigned x, unsigned y, unsigned b) const {
    return x < m_nx && y < m_ny && b < m_nz;
  }
  // Checked access: outside the picture they throw a char* to "CPicture::GetElement: x, y, b
  // outside range [nx, ny, nz]" (SetElement likewise); the text lives in a per-thread buffer.
  Mutable GetElement(unsigned x, unsigned y, unsigned b) const;
  void SetElement(Mutable v, unsigned x, unsigned y, unsigned b) const
      requires(!std::is_const_v<T>);
  Mutable GetPixel(unsigned x, unsigned y, unsigned b) const { return GetElement(x, y, b); }
  void SetPixel(Mutable v, unsigned x, unsigned y, unsigned b) const requires(!std::is_const_v<T>) {
    SetElement(v, x, y, b);
  }

  // Every element of every band (the line padding is left alone).
  void Fill(Mutable v) const requires(!std::is_const_v<T>);
  // Every element of band b; b >= nz only logs a warning.
  void FillBand(unsigned b, Mutable v) const requires(!std::is_const_v<T>);
  // Bilinear value at (x, y) of band b (0 for b >= nz); neighbours outside the picture count as 0.
  double GetPixelBilinearInterpolated(double x, double y, unsigned b) const;

  // Makes this a one-band picture over the view's memory, which it never frees or writes; the
  // view's owner keeps the memory alive while the picture is used.
  void SetExternalRef(const ArrayMap<const Mutable>& map) requires(std::is_const_v<T>);

  // Luminance of a three-band picture into this one (see cv_rgb_lum_cp8).
  void ConvertFast(const CPicture<const Mutable>& src) requires(std::is_same_v<T, unsigned char>);

  operator CPicture<const Mutable>&() requires(!std::is_const_v<T>) {
    return *reinterpret_cast<CPicture<const Mutable>*>(this);
  }
  operator const CPicture<const Mutable>&() const requires(!std::is_const_v<T>) {
    return *reinterpret_cast<const CPicture<const Mutable>*>(this);
  }

  // Exchanges the contents of two pictures.
  void Swap(CPicture& other);

 private:
  void Release();
  Mutable* Writable() const { return const_cast<Mutable*>(m_data); }

  void* m_block = nullptr;  // owned heap block; null when empty or referring to outside memory
  T* m_data = nullptr;      // element (0, 0) of band 0
  unsigned long m_band_size = 0;
  unsigned m_stride = 0;
  unsigned m_nx = 0;
  unsigned m_ny = 0;
  unsigned m_nz = 0;
};

// One-band luminance (38 r + 75 g + 15 b + 64) >> 7 of a picture with at least three bands (bands
// 0, 1, 2 are red, green, blue); one or two bands: band 0 is copied. dst may be src itself.
void cv_rgb_lum_cp8(CPicture<unsigned char>& dst, const CPicture<const unsigned char>& src);

// Byte values 0..255 as floats: count values from in to out.
void bytes_to_floats(float* out, const unsigned char* in, unsigned long count);

// The members defined out of line exist for these element types (CPicture.cpp instantiates them
// one by one: some compilers instantiate constrained members too when a whole class is).
