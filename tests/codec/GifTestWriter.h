#pragma once

// A test-side GIF writer: code streams packed the way the decoder reads them (its code width
// followed code by code), plain LZW-free encodings of index rows, and whole files with extensions,
// colour tables, interlacing and sub-block sizes of choice.

#include <cstdint>
#include <string>
#include <vector>

namespace gif_test {

using Bytes = std::string;

// Packs codes least significant bit first at the width the decoder uses for each one.
class CodeWriter {
 public:
  explicit CodeWriter(int min_size) : m_min(min_size) { Reset(); }

  void Code(int code) {
    Put(code, m_width);
    const int clear = 1 << m_min;
    if (code == clear) {
      Reset();
      m_first = true;
      return;
    }
    if (code == clear + 1) return;
    if (m_first) {
      m_first = false;
      return;
    }
    if (m_next < 4096) ++m_next;
    if (m_next >= (1 << m_width) && m_width < 12) ++m_width;
  }
  int Next() const { return m_next; }
  int Width() const { return m_width; }
  // The packed bytes, the last partial byte included.
  Bytes Data() const {
    Bytes b = m_bytes;
    if (m_nbits > 0) b += char(m_acc);
    return b;
  }

 private:
  void Reset() {
    m_width = m_min + 1;
    m_next = (1 << m_min) + 2;
  }
  void Put(int code, int width) {
    m_acc |= uint64_t(code) << m_nbits;
    m_nbits += width;
    while (m_nbits >= 8) {
      m_bytes += char(m_acc & 255);
      m_acc >>= 8;
      m_nbits -= 8;
    }
  }
  int m_min;
  int m_width = 0;
  int m_next = 0;
  bool m_first = false;
  uint64_t m_acc = 0;
  int m_nbits = 0;
  Bytes m_bytes;
};

// Indices as root codes, a clear code first and whenever the table is about to grow past
// `max_width` bits; the end code last.
inline Bytes RootCodes(const std::vector<int>& indices, int min_size, int max_width = 12) {
  CodeWriter w(min_size);
  w.Code(1 << min_size);
  for (int i : indices) {
    if (w.Width() == max_width && w.Next() + 1 >= (1 << max_width) && max_width < 12)
      w.Code(1 << min_size);
    w.Code(i);
  }
  w.Code((1 << min_size) + 1);
  return w.Data();
}

// Splits data into sub-blocks of at most `block` bytes, with the terminator.
inline Bytes SubBlocks(const Bytes& data, size_t block = 255) {
  Bytes b;
  for (size_t at = 0; at < data.size(); at += block) {
    const size_t n = std::min(block, data.size() - at);
    b += char(n);
    b += data.substr(at, n);
  }
  return b + '\0';
}

struct Image {
  int width = 1, height = 1;
  bool interlaced = false;
  std::vector<uint32_t> local;  // local colour table as 0xRRGGBB; size a power of two
  int min_size = 8;
  Bytes data;  // the LZW codes, packed
  size_t block = 255;
};

inline void Table(Bytes& b, const std::vector<uint32_t>& t) {
  for (uint32_t c : t) {
    b += char(c >> 16);
    b += char(c >> 8);
    b += char(c);
  }
}

inline int SizeBits(size_t entries) {
  int s = 0;
  while ((2u << s) < entries) ++s;
  return s;
}

inline void Le16(Bytes& b, int v) {
  b += char(v & 255);
  b += char(v >> 8);
}

inline Bytes ImageBlock(const Image& im) {
  Bytes b = ",";
  Le16(b, 0);
  Le16(b, 0);
  Le16(b, im.width);
  Le16(b, im.height);
  int flags = im.interlaced ? 0x40 : 0;
  if (!im.local.empty()) flags |= 0x80 | SizeBits(im.local.size());
  b += char(flags);
  Table(b, im.local);
  b += char(im.min_size);
  return b + SubBlocks(im.data, im.block);
}

// A whole file: header, screen of the first image's size (or larger), global table, `before`
// (extensions), the images, the trailer.
inline Bytes File(const std::vector<Image>& images, const std::vector<uint32_t>& global,
                  const Bytes& before = "", int screen_w = 0, int screen_h = 0,
                  const char* version = "GIF89a") {
  Bytes b = version;
  Le16(b, screen_w ? screen_w : images[0].width);
  Le16(b, screen_h ? screen_h : images[0].height);
  b += char(global.empty() ? 0 : 0x80 | SizeBits(global.size()));
  b += '\0';
  b += '\0';
  Table(b, global);
  b += before;
  for (const Image& im : images) b += ImageBlock(im);
  return b + ';';
}

}  // namespace gif_test
