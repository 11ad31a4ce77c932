/*
 * Holds pictures as nz bands of nx by ny elements in one malloc block, with each line padded to a
 * multiple of 16 bytes. Resize obtains the block, and the constructors, Copy and the luminance
 * conversion go through it; Release returns the picture to empty. A const-element picture can
 * instead borrow a caller's view, a state marked by m_data set while m_block is null. The template
 * bodies live here, so the macros near the end instantiate them for the supported element types.
 */
#include "image/CPicture.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/Logging.h"

namespace {

// Formats the range text of a failed checked access into the operation's buffer and throws it.
[[noreturn]] void throw_outside(char (&message)[256], const char* operation, unsigned x, unsigned y,
                                unsigned b, unsigned nx, unsigned ny, unsigned nz) {
  std::snprintf(message, sizeof message, "CPicture::%s: %u, %u, %u outside range [%u, %u, %u]",
                operation, x, y, b, nx, ny, nz);
  // Just the pointer is thrown, so the buffer must outlive unwinding; the callers pass
  // thread_local storage. A handler for const char* catches it too.
  throw static_cast<char*>(message);
}

}  // namespace

template <class T>
CPicture<T>::CPicture(unsigned nx, unsigned ny, unsigned nz) {
  // Nothing is thrown when memory is short: Resize logs it and leaves all sizes at 0, so callers
  // have to check the sizes.
  Resize(nx, ny, nz);
}

template <class T>
CPicture<T>::CPicture(const CPicture& other) {
  // The cast relies on both instantiations having the same layout. The copy is deep: even when
  // other borrows its pixels, the new picture gets its own block.
  Copy(reinterpret_cast<const CPicture<const Mutable>&>(other));
}

template <class T>
CPicture<T>::~CPicture() {
  std::free(m_block);
}

template <class T>
void CPicture<T>::Release() {
  std::free(m_block);
  m_block = nullptr;
  m_data = nullptr;
  m_band_size = 0;
  m_stride = 0;
  m_nx = m_ny = m_nz = 0;
}

template <class T>
bool CPicture<T>::Resize(unsigned nx, unsigned ny, unsigned nz) {
  // Equal sizes keep the block and its contents, and also a borrowed pointer, which is why Copy
  // releases borrowed memory before it calls this.
  if (nx == m_nx && ny == m_ny && nz == m_nz) return true;
  // The old block goes before the new one is requested, so a failure leaves an empty picture and
  // the former pixels are lost.
  Release();
  constexpr unsigned long align = 16 / sizeof(T);  // elements per 16 bytes
  // Rounds the line up to whole 16-byte units: 5 floats give (5 + 3) / 4 * 4 = 8. The limit below
  // matters because m_stride is 32 bits wide: 4294967295 bytes would round to 4294967296 and be
  // stored as 0.
  const unsigned long stride = (static_cast<unsigned long>(nx) + align - 1) / align * align;
  const unsigned long band = stride * ny;
  unsigned long bytes = 0;
  // Sizes come from image headers: a wrapped product would give a block shorter than its views.
  if (stride > 0xffffffffUL ||
      __builtin_mul_overflow(band, static_cast<unsigned long>(nz), &bytes) ||
      __builtin_mul_overflow(bytes, sizeof(T), &bytes) || bytes > SIZE_MAX - 16) {
    logging::Message(logging::Warning, "CPicture::Resize: cannot allocate %u x %u x %u elements",
                     nx, ny, nz);
    return false;
  }
  // A picture with a zero dimension gets no block; m_data stays null, yet the sizes are recorded
  // and the call succeeds.
  if (bytes > 0) {
    m_block = std::malloc(bytes + 16);
    if (m_block == nullptr) {
      logging::Message(logging::Warning, "CPicture::Resize: cannot allocate %u x %u x %u elements",
                       nx, ny, nz);
      return false;
    }
    // Rounding up moves the address by at most 15 bytes, which the 16 spare bytes cover. m_block
    // keeps the raw address because free needs exactly that one.
    const std::uintptr_t address =
        (reinterpret_cast<std::uintptr_t>(m_block) + 15) & ~std::uintptr_t(15);
    m_data = reinterpret_cast<T*>(address);
  }
  m_band_size = band;
  m_stride = static_cast<unsigned>(stride);
  m_nx = nx;
  m_ny = ny;
  m_nz = nz;
  return true;
}

template <class T>
void CPicture<T>::Copy(const CPicture<const Mutable>& src) {
  // Without this test a borrowing picture copied onto itself would release its own source in the
  // next step.
  if (static_cast<const void*>(&src) == static_cast<const void*>(this)) return;
  if (m_block == nullptr && m_data != nullptr) Release();  // never write into borrowed memory
  if (!Resize(src.GetNx(), src.GetNy(), src.GetNz())) return;
  for (unsigned b = 0; b < m_nz; ++b) {
    // Each side is addressed with its own stride, since a borrowed source need not have the
    // padding used here.
    const ArrayMap<Mutable> dst(Writable() + b * m_band_size, m_stride, m_nx, m_ny);
    dst.Copy(src.GetMap(b));
  }
}

template <class T>
auto CPicture<T>::GetElement(unsigned x, unsigned y, unsigned b) const -> Mutable {
  if (!IsValidAddress(x, y, b)) {
    // One buffer per thread keeps concurrent failures apart; the next failure here on the same
    // thread overwrites the text.
    static thread_local char message[256];
    throw_outside(message, "GetElement", x, y, b, m_nx, m_ny, m_nz);
  }
  return GetElementQ(x, y, b);
}

template <class T>
void CPicture<T>::SetElement(Mutable v, unsigned x, unsigned y, unsigned b) const
    requires(!std::is_const_v<T>) {
  if (!IsValidAddress(x, y, b)) {
    static thread_local char message[256];
    throw_outside(message, "SetElement", x, y, b, m_nx, m_ny, m_nz);
  }
  SetElementQ(v, x, y, b);
}

template <class T>
void CPicture<T>::Fill(Mutable v) const requires(!std::is_const_v<T>) {
  for (unsigned b = 0; b < m_nz; ++b) GetMap(b).Fill(v);
}

template <class T>
void CPicture<T>::FillBand(unsigned b, Mutable v) const requires(!std::is_const_v<T>) {
  if (b >= m_nz) {
    logging::Message(logging::Warning, "CPicture::FillBand: invalid band: %d\n",
                     static_cast<int>(b));
    return;
  }
  GetMap(b).Fill(v);
}

template <class T>
double CPicture<T>::GetPixelBilinearInterpolated(double x, double y, unsigned b) const {
  if (b >= m_nz) return 0.0;
  // Positions beyond the int range (or NaN) cannot have neighbours inside the picture.
  if (!(std::fabs(x) < 2147483647.0 && std::fabs(y) < 2147483647.0)) return 0.0;
  // The strict bound above keeps x0 + 1 and y0 + 1 within int: the largest x0 is 2147483646.
  const int x0 = static_cast<int>(x);
  const int y0 = static_cast<int>(y);
  const double fx = x - x0;
  const double fy = y - y0;
  auto at = [&](int px, int py) -> double {
    // A negative coordinate turns into a huge unsigned one (-1 becomes 4294967295), so a single
    // comparison rejects both sides. Outside neighbours count as 0: with 10 columns, x = 9.5 on a
    // whole line gives half of column 9.
    const unsigned ux = static_cast<unsigned>(px);
    const unsigned uy = static_cast<unsigned>(py);
    return ux < m_nx && uy < m_ny ? static_cast<double>(GetElementQ(ux, uy, b)) : 0.0;
  };
  const double p00 = at(x0, y0);
  const double p10 = at(x0 + 1, y0);
  const double p01 = at(x0, y0 + 1);
  const double p11 = at(x0 + 1, y0 + 1);
  // With p00 = 10, p10 = 20 and fx = 0.25, top is 12.5; if bottom is 30 and fy = 0.5, the result
  // is 21.25.
  const double top = p00 + fx * (p10 - p00);
  const double bottom = p01 + fx * (p11 - p01);
  return top + fy * (bottom - top);
}

template <class T>
void CPicture<T>::SetExternalRef(const ArrayMap<const Mutable>& map) requires(std::is_const_v<T>) {
  // Must come first, as it clears m_data. It also leaves m_block null, so the borrowed pixels are
  // never freed here and their owner must keep them alive while they are in use.
  Release();
  m_data = map.GetData();
  m_band_size = 0;
  m_stride = static_cast<unsigned>(map.GetStride());
  m_nx = map.GetWidth();
  m_ny = map.GetHeight();
  m_nz = 1;
}

template <class T>
void CPicture<T>::ConvertFast(const CPicture<const Mutable>& src) requires(
    std::is_same_v<T, unsigned char>) {
  cv_rgb_lum_cp8(*this, src);
}

template <class T>
void CPicture<T>::Swap(CPicture& other) {
  // Block and data pointer travel together, so ownership or the borrowed state moves along and no
  // pixel is copied.
  std::swap(m_block, other.m_block);
  std::swap(m_data, other.m_data);
  std::swap(m_band_size, other.m_band_size);
  std::swap(m_stride, other.m_stride);
  std::swap(m_nx, other.m_nx);
  std::swap(m_ny, other.m_ny);
  std::swap(m_nz, other.m_nz);
}

void cv_rgb_lum_cp8(CPicture<unsigned char>& dst, const CPicture<const unsigned char>& src) {
  if (static_cast<const void*>(&dst) == static_cast<const void*>(&src)) {
    // Resizing dst would free the bands being read.
    CPicture<unsigned char> luminance;
    // Recurses just once, because luminance is a different object from src. After the swap the old
    // bands are freed with the local.
    cv_rgb_lum_cp8(luminance, src);
    dst.Swap(luminance);
    return;
  }
  const unsigned nx = src.GetNx();
  const unsigned ny = src.GetNy();
  if (!dst.Resize(nx, ny, 1)) return;
  // Bands 0, 1 and 2 are weighted 38, 75 and 15, which add up to 128, hence the shift by 7 with 64
  // for rounding. 200, 100, 50 gives 15914 >> 7 = 124; three times 255 gives 32704 >> 7 = 255, so
  // no clamp is needed.
  if (src.GetNz() >= 3) {
    for (unsigned y = 0; y < ny; ++y) {
      const unsigned char* r = src.DataLine(y, 0);
      const unsigned char* g = src.DataLine(y, 1);
      const unsigned char* b = src.DataLine(y, 2);
      unsigned char* out = dst.DataLine(y);
      for (unsigned x = 0; x < nx; ++x)
        out[x] = static_cast<unsigned char>((38u * r[x] + 75u * g[x] + 15u * b[x] + 64u) >> 7);
    }
  } else if (src.GetNz() >= 1) {
    dst.GetMap(0).Copy(src.GetMap(0));
  }
}

#define CAMSOLV_PICTURE_MEMBERS(T)                                                             \
  template CPicture<T>::CPicture(unsigned, unsigned, unsigned);                                \
  template CPicture<T>::CPicture(const CPicture<T>&);                                          \
  template CPicture<T>::~CPicture();                                                           \
  template void CPicture<T>::Release();                                                        \
  template bool CPicture<T>::Resize(unsigned, unsigned, unsigned);                             \
  template void CPicture<T>::Copy(const CPicture<const std::remove_const_t<T>>&);              \
  template std::remove_const_t<T> CPicture<T>::GetElement(unsigned, unsigned, unsigned) const; \
  template double CPicture<T>::GetPixelBilinearInterpolated(double, double, unsigned) const;   \
  template void CPicture<T>::Swap(CPicture<T>&);
// Kept apart from the members above because their requires clauses reject const element types.
#define CAMSOLV_PICTURE_WRITERS(T)                                              \
  template void CPicture<T>::SetElement(T, unsigned, unsigned, unsigned) const; \
  template void CPicture<T>::Fill(T) const;                                     \
  template void CPicture<T>::FillBand(unsigned, T) const;
#define CAMSOLV_PICTURE_TYPE(T)    \
  CAMSOLV_PICTURE_MEMBERS(T)       \
  CAMSOLV_PICTURE_WRITERS(T)       \
  CAMSOLV_PICTURE_MEMBERS(const T) \
  template void CPicture<const T>::SetExternalRef(const ArrayMap<const T>&);

CAMSOLV_PICTURE_TYPE(unsigned char)
CAMSOLV_PICTURE_TYPE(float)
CAMSOLV_PICTURE_TYPE(double)
CAMSOLV_PICTURE_TYPE(int)
CAMSOLV_PICTURE_TYPE(bool)
template void CPicture<unsigned char>::ConvertFast(const CPicture<const unsigned char>&);

void bytes_to_floats(float* out, const unsigned char* in, unsigned long count) {
  // Sixteen at a time: the compiler leaves the plain loop scalar, and the optical-flow pyramids
  // convert a whole frame on one thread before their filters spread over the pool.
  const __m128i zero = _mm_setzero_si128();
  unsigned long i = 0;
  for (; i + 16 <= count; i += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    // Interleaving with zero widens without sign, so byte 200 stays 200. lo holds bytes 0 to 7 and
    // hi 8 to 15, which keeps the four stores in input order.
    const __m128i lo = _mm_unpacklo_epi8(bytes, zero), hi = _mm_unpackhi_epi8(bytes, zero);
    _mm_storeu_ps(out + i, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero)));
    _mm_storeu_ps(out + i + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero)));
    _mm_storeu_ps(out + i + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero)));
    _mm_storeu_ps(out + i + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero)));
  }
  // Takes the last count % 16 bytes: of 35, the vector loop converts 32 and this one 3.
  for (; i < count; ++i) out[i] = static_cast<float>(in[i]);
}
