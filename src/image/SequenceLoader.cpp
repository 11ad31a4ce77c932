#include "image/SequenceLoader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "codec/ImgIo.h"
#include "codec/ReadImage.h"
#include "image/ImageScaler.h"

namespace {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "32-bit pixels are read from B, G, R, X bytes");

// Chroma of sub-sampled layouts is then interpolated within each field.
constexpr unsigned kInterlacedFlags = 0x20 | 0x40;

// Zeroes every pixel of `t` outside columns [0, width) of rows [row_begin, row_end).
void clear_outside(const ArrayMap<unsigned int>& t, unsigned width, unsigned row_begin,
                   unsigned row_end) {
  const unsigned w = std::min(width, t.GetWidth());
  for (unsigned y = 0; y < t.GetHeight(); ++y) {
    unsigned int* line = t.GetLine(static_cast<int>(y));
    if (y < row_begin || y >= row_end)
      std::memset(line, 0, sizeof(unsigned int) * t.GetWidth());
    else if (w < t.GetWidth())
      std::memset(line + w, 0, sizeof(unsigned int) * (t.GetWidth() - w));
  }
}

// destination[i] = the colour bytes of the Bgrx32 pixel i of source, for count pixels; source may
// be destination itself. Every decoder delivers B, G, R in the low bytes: only the alpha byte goes.
void strip_alpha(unsigned int* destination, const unsigned char* source, unsigned count) {
  unsigned i = 0;
#ifdef __SSE2__
  const __m128i rgb = _mm_set1_epi32(0x00FFFFFF);
  for (; i + 4 <= count; i += 4) {
    const __m128i pixels =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + 4 * size_t(i)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_and_si128(pixels, rgb));
  }
#endif
  for (; i < count; ++i) {
    unsigned int pixel;
    std::memcpy(&pixel, source + 4 * static_cast<size_t>(i), sizeof(pixel));
    destination[i] = pixel & 0x00FFFFFFu;
  }
}

// What an effective orientation 1..8 does to the stored frame, in this order: its lines become
// the frame's columns (5..8), the lines are taken from the bottom up, each line is reversed.
struct Layout {
  bool transpose;
  bool flip;
  bool mirror;
};

Layout layout_of(unsigned orientation) {
  const bool transpose = orientation >= 5;
  const unsigned o = transpose ? orientation - 4 : orientation;
  return {transpose, o == 3 || o == 4, o == 2 || o == 3};
}

// Stored lines first_line.. (count of them, `stride` pixels apart in `band`) as the columns of the
// same numbers of `t`, flipped and mirrored within its first `width` columns and `lines` lines;
// columns past `width` are not written. The alpha byte goes.
void put_columns(const ArrayMap<unsigned int>& t, const unsigned int* band, size_t stride,
                 unsigned count, unsigned first_line, unsigned width, unsigned lines, bool flip,
                 bool mirror) {
  if (first_line >= width) return;
  count = std::min(count, width - first_line);
  for (unsigned j = 0; j < lines; ++j) {
    unsigned int* row = t.GetLine(static_cast<int>(flip ? lines - 1 - j : j));
    for (unsigned k = 0; k < count; ++k) {
      const unsigned column = first_line + k;
      row[mirror ? width - 1 - column : column] = band[k * stride + j] & 0x00FFFFFFu;
    }
  }
}

// Lines taken at a time when they become columns: each frame line then receives a run of pixels,
// not single ones far apart.
constexpr unsigned kColumnBand = 16;

// Reads all `height` stored lines of `width` pixels and writes them as columns into `t` (see
// put_columns): 0, or -1 when a line cannot be decoded.
int read_as_columns(ReadImage& reader, unsigned width, unsigned height,
                    const ArrayMap<unsigned int>& t, unsigned columns, unsigned lines, bool flip,
                    bool mirror) {
  std::vector<unsigned int> band(static_cast<size_t>(kColumnBand) * width);
  for (unsigned first = 0; first < height; first += kColumnBand) {
    const unsigned count = std::min(kColumnBand, height - first);
    for (unsigned k = 0; k < count; ++k) {
      unsigned char* line = reinterpret_cast<unsigned char*>(band.data() + size_t(k) * width);
      if (reader.ReadNextLine(line) != 0) return -1;
    }
    put_columns(t, band.data(), width, count, first, columns, lines, flip, mirror);
  }
  return 0;
}

}  // namespace

SequenceLoader::SequenceLoader(unsigned char orientation_override, bool mirror)
    : m_orientation_override(orientation_override), m_mirror(mirror) {}

SequenceLoader::~SequenceLoader() = default;

long SequenceLoader::Init(unsigned& width, unsigned& height, const char* name) {
  ReadImage reader(name);
  width = reader.GetImageWidth();
  height = reader.GetImageHeight();
  if (Effective(reader.GetOrientation()) >= 5) std::swap(width, height);
  return reader.GetNumberOfFrames();
}

void SequenceLoader::Cleanup() {}

int SequenceLoader::ReadFrame(const char* name) {
  m_direct = false;
  ReadImage reader(name);
  m_file_orientation = static_cast<unsigned char>(std::min(reader.GetOrientation(), 9u));
  try {
    if (GetOrientation() < 5) return reader.ReadImageIntoMultiFormatImage(m_image) == 0 ? 0 : -1;
    // The frame is held turned, so that every way of reading it sees the frame's own lines.
    if (reader.GetNumberOfFrames() == 0) return -1;
    const unsigned w = reader.GetImageWidth();
    const unsigned h = reader.GetImageHeight();
    m_image.Resize(h, w, MultiFormatImage::Bgrx32, MultiFormatImage::PadStride16);
    const ArrayMap<unsigned char>& plane = m_image.GetMap(0);
    const ArrayMap<unsigned int> frame(reinterpret_cast<unsigned int*>(plane.GetData()),
                                       plane.GetStride() / sizeof(unsigned int), h, w);
    return read_as_columns(reader, w, h, frame, h, w, false, false);
  } catch (
      ...) {  // a layout the codec cannot allocate: this frame is unreadable, the next may not be
    return -1;
  }
}

void SequenceLoader::SetImageScaler(const SharedPtr<ImageScaler>& scaler) {
  m_input_scaler = scaler;
}

unsigned SequenceLoader::GetOrientation() const { return Effective(m_file_orientation); }

unsigned SequenceLoader::Effective(unsigned file_orientation) const {
  unsigned o = m_orientation_override != 0 ? m_orientation_override : file_orientation;
  if (o == 0 || o > 8) o = 1;
  if (m_mirror) {
    // The code of the same frame mirrored left-right.
    static const unsigned mirrored[9] = {0, 2, 1, 4, 3, 6, 5, 8, 7};
    o = mirrored[o];
  }
  return o;
}

long SequenceLoader::GetLine(unsigned int* destination, unsigned line, unsigned width,
                             bool mirror) const {
  const unsigned n = std::min(width, m_image.GetWidth());
  if (m_image.GetType() == MultiFormatImage::Bgrx32 && destination != nullptr) {
    // The general conversion takes the pixel apart byte by byte.
    if (line >= m_image.GetHeight()) return -2;
    strip_alpha(destination, m_image.GetMap(0).GetLine(static_cast<int>(line)), n);
  } else {
    const long ret = m_image.GetRGB32Line(destination, line, width);
    if (ret != 0) return ret;
  }
  if (mirror) std::reverse(destination, destination + n);
  return 0;
}

void SequenceLoader::Mean32As4x8(unsigned int* destination, const unsigned int* a,
                                 const unsigned int* b, unsigned count) {
  for (unsigned i = 0; i < count; ++i) {
    const unsigned x = a[i];
    const unsigned y = b[i];
    destination[i] = (x | y) - (((x ^ y) & 0xFEFEFEFEu) >> 1);
  }
}

void SequenceLoader::Downsample2Line(unsigned int* destination, const unsigned int* source,
                                     unsigned count, bool mirror) {
  for (unsigned i = 0; i < count; ++i) {
    const unsigned x = source[2 * i];
    const unsigned y = source[2 * i + 1];
    destination[mirror ? count - 1 - i : i] = (x | y) - (((x ^ y) & 0xFEFEFEFEu) >> 1);
  }
}

bool SequenceLoader::HasNumberSuffix(const char* name) {
  const size_t len = std::strlen(name);
  size_t d = len;
  while (d > 0 && name[d - 1] >= '0' && name[d - 1] <= '9') --d;
  if (d == len) return false;  // no digits at the end
  if (d > 0 && name[d - 1] == '@') --d;
  return d >= 2 && name[d - 1] == ':';
}

int SequenceLoader::LoadDirect(const ArrayMap<unsigned int>& target, const char* name) {
  ReadImage reader(name);
  const unsigned frame_width = reader.GetImageWidth();
  const unsigned frame_height = reader.GetImageHeight();
  // Sizes past the codec's limit go the whole-frame way, which refuses them with its warning.
  if (frame_width > kImgMaxSide || frame_height > kImgMaxSide ||
      static_cast<uint64_t>(frame_width) * frame_height > kImgMaxPixels)
    return 1;
  m_file_orientation = static_cast<unsigned char>(std::min(reader.GetOrientation(), 9u));
  if (reader.GetNumberOfFrames() == 0) return -1;
  const Layout layout = layout_of(GetOrientation());
  const bool flip = layout.flip;
  const bool mirror = layout.mirror;
  m_direct = true;
  m_direct_width = layout.transpose ? frame_height : frame_width;
  m_direct_height = layout.transpose ? frame_width : frame_height;
  const unsigned width = std::min(target.GetWidth(), m_direct_width);
  const unsigned lines = std::min(target.GetHeight(), m_direct_height);
  if (layout.transpose) {
    if (read_as_columns(reader, frame_width, frame_height, target, width, lines, flip, mirror) != 0)
      return -1;
    if (m_clear_unwritten) clear_outside(target, width, 0, lines);
    return 0;
  }
  // The decoder writes whole lines: a narrower target takes them through a spill line.
  std::vector<unsigned int> spill(target.GetWidth() < frame_width ? frame_width : 0);
  // All lines are read, also those beyond the target, so that a frame breaking off there fails
  // as it does when read whole.
  for (unsigned i = 0; i < frame_height; ++i) {
    // A flipped frame smaller than the target fills the same top-left block as an upright one.
    unsigned int* line =
        i < lines ? target.GetLine(static_cast<int>(flip ? lines - 1 - i : i)) : nullptr;
    unsigned int* into = line != nullptr && !spill.empty() ? spill.data() : line;
    if (reader.ReadNextLine(reinterpret_cast<unsigned char*>(into)) != 0) return -1;
    if (line == nullptr) continue;
    strip_alpha(line, reinterpret_cast<const unsigned char*>(into), width);
    if (mirror) std::reverse(line, line + width);
  }
  if (m_clear_unwritten) clear_outside(target, width, 0, lines);
  return 0;
}

int SequenceLoader::LoadImage32p(const ArrayMap<unsigned int>& target, const char* name) {
  if (m_input_scaler.IsNull()) {
    try {
      if (const int ret = LoadDirect(target, name); ret != 1) return ret;
    } catch (...) {  // as ReadFrame: this frame is unreadable, the next may not be
      return -1;
    }
  }
  if (ReadFrame(name) != 0) return -1;
  const Layout layout = layout_of(GetOrientation());  // ReadFrame has turned the frame
  const bool flip = layout.flip;
  const bool mirror = layout.mirror;
  if (!m_input_scaler.IsNull()) return LoadScaled(target, flip, mirror);

  const unsigned width = std::min(target.GetWidth(), m_image.GetWidth());
  const unsigned lines = std::min(target.GetHeight(), m_image.GetHeight());
  // A flipped frame smaller than the target fills the same top-left block as an upright one.
  for (unsigned i = 0; i < lines; ++i) {
    const unsigned row = flip ? lines - 1 - i : i;
    if (GetLine(target.GetLine(static_cast<int>(row)), i, width, mirror) != 0) return -3;
  }
  if (m_clear_unwritten) clear_outside(target, width, 0, lines);
  return 0;
}

int SequenceLoader::LoadScaled(const ArrayMap<unsigned int>& target, bool flip, bool mirror) {
  ImageScaler& scaler = *m_input_scaler;
  const unsigned src_width = scaler.GetSourceImageWidth();
  const unsigned src_height = std::min(scaler.GetSourceImageHeight(), m_image.GetHeight());
  const unsigned dst_width = scaler.GetDestinationImageWidth();
  const unsigned lines = std::min(target.GetHeight(), scaler.GetDestinationImageHeight());
  // The scaler reads whole source lines: a narrower frame is padded with black.
  std::vector<unsigned int> source(std::max<size_t>(src_width, 1), 0u);
  std::vector<unsigned int> spill(dst_width > target.GetWidth() ? dst_width : 0);

  scaler.Reset();
  unsigned put = 0;
  unsigned taken = 0;
  // Every scaler delivers its last line a few null lines after the source ends.
  const unsigned max_puts = src_height + lines + 8;
  while (taken < lines && put < max_puts) {
    if (put < src_height) {
      if (GetLine(source.data(), put, src_width, mirror) != 0) return -3;
      scaler.PutSourceImageLine(source.data());
    } else {
      scaler.PutSourceImageLine(nullptr);
    }
    ++put;
    const unsigned available = std::min<unsigned>(scaler.GetAvailableLines(), lines - taken);
    for (unsigned k = 0; k < available; ++k, ++taken) {
      unsigned int* line = target.GetLine(static_cast<int>(flip ? lines - 1 - taken : taken));
      if (spill.empty()) {
        scaler.GetDestinationImageLine(line);
      } else {
        scaler.GetDestinationImageLine(spill.data());
        std::memcpy(line, spill.data(), sizeof(unsigned int) * target.GetWidth());
      }
    }
  }
  if (m_clear_unwritten) clear_outside(target, dst_width, 0, taken);
  return 0;
}

int SequenceLoader::ReadFields(const ArrayMap<unsigned int>* a, const ArrayMap<unsigned int>* b,
                               const char* name, unsigned width_divisor, unsigned height_divisor,
                               Fields& fields) {
  if (!m_input_scaler.IsNull()) return -5;
  if (ReadFrame(name) != 0) return -1;
  fields.width = m_image.GetWidth() / width_divisor;
  fields.height = m_image.GetHeight() / height_divisor;
  for (const ArrayMap<unsigned int>* t : {a, b}) {
    if (t == nullptr) continue;
    fields.width = std::min(fields.width, t->GetWidth());
    fields.height = std::min(fields.height, t->GetHeight());
  }
  m_image.SetFlags(m_image.GetFlags() | kInterlacedFlags);
  const Layout layout = layout_of(GetOrientation());  // ReadFrame has turned the frame
  fields.flip = layout.flip;
  fields.mirror = layout.mirror;
  fields.even = a;
  fields.odd = b;
  fields.last_line = m_image.GetHeight() - 1;
  // Halved lines: a mirrored line of odd width starts with the picture's last column, which no
  // pair uses.
  if (fields.mirror && width_divisor == 2)
    fields.first_column = m_image.GetWidth() - 2 * fields.width;
  return 0;
}

int SequenceLoader::LoadImage32i(const ArrayMap<unsigned int>* a, const ArrayMap<unsigned int>* b,
                                 const char* name) {
  Fields f;
  if (const int ret = ReadFields(a, b, name, 1, 2, f); ret != 0) return ret;
  for (unsigned i = 0; i < f.height; ++i) {
    const int row = static_cast<int>(i);
    if (f.even != nullptr && GetLine(f.even->GetLine(row), f.Source(2 * i), f.width, f.mirror) != 0)
      return -3;
    if (f.odd != nullptr &&
        GetLine(f.odd->GetLine(row), f.Source(2 * i + 1), f.width, f.mirror) != 0)
      return -4;
  }
  if (m_clear_unwritten) {
    for (const ArrayMap<unsigned int>* t : {a, b})
      if (t != nullptr) clear_outside(*t, f.width, 0, f.height);
  }
  return 0;
}

int SequenceLoader::LoadImage32i_itp(const ArrayMap<unsigned int>* a,
                                     const ArrayMap<unsigned int>* b, const char* name) {
  Fields f;
  if (const int ret = ReadFields(a, b, name, 1, 1, f); ret != 0) return ret;
  const unsigned width = f.width;
  auto line = [](const ArrayMap<unsigned int>* t, unsigned k) {
    return t->GetLine(static_cast<int>(k));
  };
  const ArrayMap<unsigned int>* even = f.even;
  const ArrayMap<unsigned int>* odd = f.odd;
  const unsigned pairs = f.height / 2;
  for (unsigned i = 0; i < pairs; ++i) {
    if (even != nullptr) {
      if (GetLine(line(even, 2 * i), f.Source(2 * i), width, f.mirror) != 0) return -3;
      if (i > 0)
        Mean32As4x8(line(even, 2 * i - 1), line(even, 2 * i - 2), line(even, 2 * i), width);
      if (i + 1 == pairs)
        std::memcpy(line(even, 2 * i + 1), line(even, 2 * i), sizeof(unsigned int) * width);
    }
    if (odd != nullptr) {
      if (GetLine(line(odd, 2 * i + 1), f.Source(2 * i + 1), width, f.mirror) != 0) return -4;
      if (i > 0) Mean32As4x8(line(odd, 2 * i), line(odd, 2 * i - 1), line(odd, 2 * i + 1), width);
      if (i == 0) std::memcpy(line(odd, 0), line(odd, 1), sizeof(unsigned int) * width);
    }
  }
  if (m_clear_unwritten) {
    // An odd height leaves the last line unwritten.
    for (const ArrayMap<unsigned int>* t : {a, b})
      if (t != nullptr) clear_outside(*t, width, 0, 2 * pairs);
  }
  return 0;
}

int SequenceLoader::LoadImage32h(const ArrayMap<unsigned int>* a, const ArrayMap<unsigned int>* b,
                                 const char* name) {
  Fields f;
  if (const int ret = ReadFields(a, b, name, 2, 2, f); ret != 0) return ret;
  const unsigned read = f.first_column + 2 * f.width;
  std::vector<unsigned int> source(std::max(read, 1u));
  const unsigned int* pairs = source.data() + f.first_column;
  for (unsigned i = 0; i < f.height; ++i) {
    const int row = static_cast<int>(i);
    if (f.even != nullptr) {
      if (GetLine(source.data(), f.Source(2 * i), read, false) != 0) return -3;
      Downsample2Line(f.even->GetLine(row), pairs, f.width, f.mirror);
    }
    if (f.odd != nullptr) {
      if (GetLine(source.data(), f.Source(2 * i + 1), read, false) != 0) return -4;
      Downsample2Line(f.odd->GetLine(row), pairs, f.width, f.mirror);
    }
  }
  if (m_clear_unwritten) {
    for (const ArrayMap<unsigned int>* t : {a, b})
      if (t != nullptr) clear_outside(*t, f.width, 0, f.height);
  }
  return 0;
}
