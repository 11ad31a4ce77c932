/*
 * Reduces an image line by line through a small ring of intermediate lines. PutSourceImageLine
 * rotates the ring and has the derived class scale the line horizontally; GetDestinationImageLine
 * has it combine the ring lines vertically. The counts of lines put and taken determine when the
 * next destination line is due and at which phase. The ring is allocated on the first put and
 * released when the destination size changes.
 */
#include "image/ImageScaler.h"

#include <cstring>

#include "core/AlignedMemory.h"
#include "image/ScaleImageFixedRatio.h"

namespace {

// Returning the base pointer type gives both arms of each conditional below the same type.
template <class T>
SharedPtr<ImageScaler> make_scaler() {
  return alloc_shared<T>();
}

}  // namespace

SharedPtr<ImageScaler> ImageScaler::CreateImageScaler(ImageScaleFactor factor, unsigned input_bits,
                                                      unsigned output_bits, bool smooth) {
  int bits;  // 0: 32_32, 1: 8_16, 2: 8_8
  if (input_bits == 32 && output_bits == 32)
    bits = 0;
  else if (input_bits == 8 && output_bits == 16)
    bits = 1;
  else if (input_bits == 8 && output_bits == 8)
    bits = 2;
  else
    return SharedPtr<ImageScaler>();

  switch (factor) {
    case eScale1to1:
      if (!smooth) return SharedPtr<ImageScaler>();
      return bits == 0   ? make_scaler<ImageScaler_H11l_V11l_32_32>()
             : bits == 1 ? make_scaler<ImageScaler_H11l_V11l_8_16>()
                         : make_scaler<ImageScaler_H11l_V11l_8_8>();
    case eScale4to3:
      if (smooth)
        return bits == 0   ? make_scaler<ImageScaler_H43l_V43l_32_32>()
               : bits == 1 ? make_scaler<ImageScaler_H43l_V43l_8_16>()
                           : make_scaler<ImageScaler_H43l_V43l_8_8>();
      return bits == 0   ? make_scaler<ImageScaler_H43_V43_32_32>()
             : bits == 1 ? make_scaler<ImageScaler_H43_V43_8_16>()
                         : make_scaler<ImageScaler_H43_V43_8_8>();
    case eScale3to2:
      if (smooth)
        return bits == 0   ? make_scaler<ImageScaler_H32l_V32l_32_32>()
               : bits == 1 ? make_scaler<ImageScaler_H32l_V32l_8_16>()
                           : make_scaler<ImageScaler_H32l_V32l_8_8>();
      return bits == 0   ? make_scaler<ImageScaler_H32_V32_32_32>()
             : bits == 1 ? make_scaler<ImageScaler_H32_V32_8_16>()
                         : make_scaler<ImageScaler_H32_V32_8_8>();
    case eScale2to1:
      if (smooth)
        return bits == 0   ? make_scaler<ImageScaler_H21l_V21l_32_32>()
               : bits == 1 ? make_scaler<ImageScaler_H21l_V21l_8_16>()
                           : make_scaler<ImageScaler_H21l_V21l_8_8>();
      return bits == 0   ? make_scaler<ImageScaler_H21_V21_32_32>()
             : bits == 1 ? make_scaler<ImageScaler_H21_V21_8_16>()
                         : make_scaler<ImageScaler_H21_V21_8_8>();
  }
  // Reached only for a factor value outside the four enumerators.
  return SharedPtr<ImageScaler>();
}

ImageScaler::ImageScaler(unsigned ring_lines, unsigned numerator, unsigned denominator,
                         unsigned sample_bytes)
    : m_ringLines(ring_lines),
      m_numerator(numerator),
      m_denominator(denominator),
      m_sampleBytes(sample_bytes) {}

ImageScaler::~ImageScaler() { FreeBuffer(); }

void ImageScaler::SetSourceImageSize(unsigned width, unsigned height) {
  m_srcWidth = width;
  m_srcHeight = height;
  // Multiplying first keeps the precision: 1922 at 4:3 gives 5766 / 4 = 1441, while dividing first
  // would give 1440.
  SetDestinationImageSize(width * m_denominator / m_numerator,
                          height * m_denominator / m_numerator);
}

void ImageScaler::SetDestinationImageSize(unsigned width, unsigned height) {
  if (width == m_dstWidth && height == m_dstHeight) return;
  // The line length depends on the width, so old memory cannot be reused; the next put allocates
  // anew. The line counters are left alone, so a new image still needs Reset.
  FreeBuffer();
  m_dstWidth = width;
  m_dstHeight = height;
}

void ImageScaler::Reset() {
  m_linesPut = 0;
  m_linesTaken = 0;
}

// One block: n + 1 line pointers, then n + 1 lines of the destination width padded to 16 bytes, so
// that the vertical filters work on whole 8-sample groups. Zeroed, so that padding and lines that
// a filter reads before they are written hold defined values.
void ImageScaler::AllocBuffer() {
  // A width of 100 samples of 2 bytes takes 200 bytes, padded to 208.
  const unsigned long line_bytes =
      (static_cast<unsigned long>(m_dstWidth) * m_sampleBytes + 15) & ~15ul;
  // Rounding the table to 32 bytes keeps the lines behind it aligned: 4 ring lines need 5 pointers
  // of 8 bytes, 40 in all, rounded to 64.
  const unsigned long table_bytes = ((m_ringLines + 1) * sizeof(unsigned short*) + 31) & ~31ul;
  const unsigned long total = table_bytes + (m_ringLines + 1) * line_bytes;
  char* block = static_cast<char*>(aligned_block_alloc(total, 1));
  std::memset(block, 0, total);
  // The table sits at the start of the block, so this pointer also serves to free the lines.
  m_lineTable = reinterpret_cast<unsigned short**>(block);
  for (unsigned i = 0; i <= m_ringLines; ++i)
    m_lineTable[i] = reinterpret_cast<unsigned short*>(block + table_bytes + i * line_bytes);
}

void ImageScaler::FreeBuffer() {
  // Also runs when nothing was ever put, so aligned_block_free has to accept null.
  aligned_block_free(m_lineTable);
  m_lineTable = nullptr;
}

void ImageScaler::PutSourceImageLine(const void* line) {
  if (m_lineTable == nullptr) AllocBuffer();
  const unsigned n = m_ringLines;
  // Rotating moves pointers only; the oldest line becomes the newest.
  unsigned short* oldest = m_lineTable[0];
  // Only positions 0 to n - 1 rotate; the result line at position n keeps its place.
  for (unsigned i = 0; i + 1 < n; ++i) m_lineTable[i] = m_lineTable[i + 1];
  m_lineTable[n - 1] = oldest;

  const unsigned long bytes = static_cast<unsigned long>(m_dstWidth) * m_sampleBytes;
  // With a ring of one line, null needs no copy, since that line is already the last one.
  if (line != nullptr)
    ScaleHorizontal(m_lineTable[n - 1], line);
  else if (n > 1)
    std::memcpy(m_lineTable[n - 1], m_lineTable[n - 2],
                bytes);  // below the image: repeat the last line
  if (m_linesPut == 0) {
    // Above the image the first line repeats.
    for (unsigned i = n / 2; i + 1 < n; ++i) std::memcpy(m_lineTable[i], m_lineTable[n - 1], bytes);
  }
  ++m_linesPut;
}

int ImageScaler::GetDestinationLinePosition() const {
  // The terms are cast to int because the result is negative until enough lines are in. With 4
  // ring lines at 4:3 the offset is (15 + 1) / 2 = 8: two puts give -2, three give 1, and taking a
  // line then gives -3.
  return static_cast<int>(m_linesPut * m_denominator) -
         static_cast<int>(((m_ringLines + 1) * m_denominator + 1) / 2) -
         static_cast<int>(m_linesTaken * m_numerator);
}

unsigned ImageScaler::GetAvailableLines() const {
  const int p = GetDestinationLinePosition();
  if (p < 0) return 0;
  // One put raises a negative position by the denominator, which does not exceed the numerator in
  // these reductions, so taking lines as they fall due yields at most one per put.
  if (p < static_cast<int>(m_numerator)) return 1;
  return static_cast<unsigned>(p) / m_numerator;
}

void ImageScaler::GetDestinationImageLine(void* line) {
  if (m_lineTable != nullptr) ScaleVertical(line);
  // Counted after the filter has run, because the position it may read as its phase must still be
  // that of the line being formed.
  ++m_linesTaken;
}

unsigned short* ImageScaler::GetResultsLine() const {
  return m_lineTable == nullptr ? nullptr : m_lineTable[m_ringLines];
}
