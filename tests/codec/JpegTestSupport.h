#pragma once

// Helpers of the JPEG tests: synthetic images, files written and decoded by libjpeg-turbo as the
// reference, decoding through the codec frame, and a builder for hand-made JPEG streams.

#include <turbojpeg.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/CodecTestFiles.h"
#include "codec/ImgIo.h"
#include "codec/Simgfd.h"

namespace jpeg_test {

struct Rgb {
  int w = 0, h = 0;
  std::vector<uint8_t> px;  // R, G, B
};

// Smooth gradients, a sharp-edged disc, diagonal stripes and mild noise: something of every
// frequency so that all coefficient sizes and table codes occur.
inline Rgb Synthetic(int w, int h, unsigned seed = 1) {
  Rgb img{w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
  uint32_t r = seed * 2654435761u + 12345;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      r = r * 1664525u + 1013904223u;
      const int noise = int(r >> 28) - 8;
      const double dx = x - w * 0.6, dy = y - h * 0.4;
      const bool disc = dx * dx + dy * dy < (w * h) * 0.04;
      const bool stripe = ((x + 2 * y) / 5) % 2 == 0;
      int v[3] = {40 + 180 * x / (w > 1 ? w - 1 : 1), 30 + 200 * y / (h > 1 ? h - 1 : 1),
                  128 + int(90 * std::sin((x + y) * 0.07))};
      if (disc) {
        v[0] = 230;
        v[1] = 40;
        v[2] = 60;
      }
      if (stripe && x > w / 2 && y > h / 2) v[2] = 255 - v[2];
      uint8_t* p = &img.px[(size_t(y) * w + x) * 3];
      for (int c = 0; c < 3; ++c) p[c] = uint8_t(std::min(255, std::max(0, v[c] + noise)));
    }
  return img;
}

// libjpeg-turbo encodes; `flags` as tjCompress2 (TJFLAG_PROGRESSIVE ...). Restart intervals and
// optimised tables are asked for through the library's environment settings.
inline std::string Encode(const Rgb& img, int subsamp, int quality, int flags = 0,
                          const char* restart = nullptr, bool optimize = false) {
  if (restart) setenv("TJ_RESTART", restart, 1);
  if (optimize) setenv("TJ_OPTIMIZE", "1", 1);
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  const int r = tjCompress2(tj, img.px.data(), img.w, 0, img.h, TJPF_RGB, &out, &size, subsamp,
                            quality, flags);
  std::string bytes = r == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  tjFree(out);
  tjDestroy(tj);
  unsetenv("TJ_RESTART");
  unsetenv("TJ_OPTIMIZE");
  return bytes;
}

// libjpeg-turbo's decode (TJFLAG_FASTDCT: its fast integer transform).
inline Rgb RefDecode(const std::string& jpeg, int flags = TJFLAG_FASTDCT) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, ss = 0, cs = 0;
  Rgb img;
  const unsigned char* src = reinterpret_cast<const unsigned char*>(jpeg.data());
  if (tjDecompressHeader3(tj, src, jpeg.size(), &w, &h, &ss, &cs) == 0) {
    img = {w, h, std::vector<uint8_t>(size_t(w) * h * 3)};
    if (tjDecompress2(tj, src, jpeg.size(), img.px.data(), w, 0, h, TJPF_RGB, flags) != 0) img = {};
  }
  tjDestroy(tj);
  return img;
}

// libjpeg-turbo's command-line tools, for what its TurboJPEG calls do not do: cjpeg writes any
// sampling factors (`options` such as "-sample 1x2,1x2,1x2 -progressive"), djpeg decodes any
// file (with its fast integer transform unless `accurate`). Empty on failure.
inline std::string Cjpeg(CodecTestFiles& files, const Rgb& img, const std::string& options) {
  std::string ppm = "P6\n" + std::to_string(img.w) + " " + std::to_string(img.h) + "\n255\n";
  ppm.append(img.px.begin(), img.px.end());
  const std::string in = files.Write("cjpeg.ppm", ppm), out = files.Path("cjpeg.jpg");
  const std::string cmd = "cjpeg " + options + " -outfile " + out + " " + in;
  if (std::system(cmd.c_str()) != 0) return {};
  return CodecTestFiles::Read(out);
}

inline Rgb Djpeg(CodecTestFiles& files, const std::string& jpeg_path, bool accurate = false) {
  const std::string out = files.Path("djpeg.pnm");
  const std::string cmd = std::string("djpeg -dct ") + (accurate ? "int" : "fast") + " -outfile " +
                          out + " " + jpeg_path;
  if (std::system(cmd.c_str()) != 0) return {};
  const std::string pnm = CodecTestFiles::Read(out);
  // P5 or P6, maxval 255, single white-space characters (as djpeg writes them).
  int w = 0, h = 0, maxval = 0, used = 0;
  if (pnm.size() < 2 || pnm[0] != 'P' ||
      std::sscanf(pnm.c_str() + 2, "%d %d %d%n", &w, &h, &maxval, &used) != 3 || maxval != 255)
    return {};
  const bool grey = pnm[1] == '5';
  const size_t start = 2 + size_t(used) + 1, n = size_t(w) * h;
  if (pnm.size() < start + n * (grey ? 1 : 3)) return {};
  Rgb img{w, h, std::vector<uint8_t>(n * 3)};
  for (size_t i = 0; i < n * 3; ++i) img.px[i] = uint8_t(pnm[start + (grey ? i / 3 : i)]);
  return img;
}

struct Decoded {
  long open = 0;     // img_open_read result
  long line = 0;     // first failing line result, or 0
  int lines_ok = 0;  // lines delivered
  std::string format;
  int orientation = 0;
  Rgb img;
};

// Decodes through the codec frame: img_open_read and img_read_rgb32_line for every line.
// `prefill`: the byte the stream buffer holds before the open.
inline Decoded OurDecode(const std::string& path, int prefill = 0) {
  Decoded d;
  std::unique_ptr<Simgfd> s = new_stream();
  std::memset(s->buffer, prefill, sizeof(s->buffer));
  d.open = img_open_read(s.get(), path.c_str());
  if (d.open != 0) return d;
  d.format = s->format_name;
  d.orientation = s->orientation;
  d.img = {int(s->width), int(s->height), std::vector<uint8_t>(size_t(s->width) * s->height * 3)};
  std::vector<uint32_t> line(s->width);
  for (uint32_t y = 0; y < s->height; ++y) {
    const long r = img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get());
    if (r != 0) {
      d.line = r;
      break;
    }
    ++d.lines_ok;
    for (uint32_t x = 0; x < s->width; ++x) {
      uint8_t* p = &d.img.px[(size_t(y) * s->width + x) * 3];
      p[0] = uint8_t(line[x] >> 16);
      p[1] = uint8_t(line[x] >> 8);
      p[2] = uint8_t(line[x]);
    }
  }
  img_close(s.get());
  return d;
}

// PSNR in dB of luma (Y = .299 R + .587 G + .114 B), or of all RGB samples.
inline double Psnr(const Rgb& a, const Rgb& b, bool luma) {
  if (a.w != b.w || a.h != b.h || a.px.empty()) return 0;
  double se = 0;
  size_t n = 0;
  for (size_t i = 0; i < a.px.size(); i += 3) {
    if (luma) {
      const double ya = .299 * a.px[i] + .587 * a.px[i + 1] + .114 * a.px[i + 2];
      const double yb = .299 * b.px[i] + .587 * b.px[i + 1] + .114 * b.px[i + 2];
      se += (ya - yb) * (ya - yb);
      ++n;
    } else {
      for (int c = 0; c < 3; ++c) {
        const double d = double(a.px[i + c]) - b.px[i + c];
        se += d * d;
        ++n;
      }
    }
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / n));
}

// PSNR in dB of the colour difference (Cb and Cr of T.871 from RGB): where chroma goes astray,
// luma barely shows it.
inline double PsnrChroma(const Rgb& a, const Rgb& b) {
  if (a.w != b.w || a.h != b.h || a.px.empty()) return 0;
  auto cb = [](const uint8_t* p) { return -.168736 * p[0] - .331264 * p[1] + .5 * p[2]; };
  auto cr = [](const uint8_t* p) { return .5 * p[0] - .418688 * p[1] - .081312 * p[2]; };
  double se = 0;
  for (size_t i = 0; i < a.px.size(); i += 3) {
    const double db = cb(&a.px[i]) - cb(&b.px[i]), dr = cr(&a.px[i]) - cr(&b.px[i]);
    se += db * db + dr * dr;
  }
  if (se == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (se / double(a.px.size() / 3 * 2)));
}

}  // namespace jpeg_test

namespace jpeg_test {

// Writes JPEG streams by hand: segments, and entropy-coded data with canonical Huffman codes,
// byte stuffing and 1-bit padding.
class JpegBuilder {
 public:
  struct Table {
    unsigned char bits[16] = {};
    std::vector<unsigned char> values;
    unsigned code[256] = {};
    unsigned length[256] = {};
  };
  struct Comp {
    unsigned id, sampling, tq;
  };
  struct ScanComp {
    unsigned id, td, ta;
  };

  static Table MakeTable(const unsigned char* bits, const unsigned char* values) {
    Table t;
    unsigned n = 0;
    for (int i = 0; i < 16; ++i) {
      t.bits[i] = bits[i];
      n += bits[i];
    }
    t.values.assign(values, values + n);
    unsigned code = 0, k = 0;
    for (unsigned len = 1; len <= 16; ++len, code <<= 1)
      for (unsigned i = 0; i < bits[len - 1]; ++i, ++code, ++k) {
        t.code[t.values[k]] = code;
        t.length[t.values[k]] = len;
      }
    return t;
  }

  JpegBuilder() { m_out = "\xFF\xD8"; }

  void Segment(unsigned marker, const std::string& data) {
    FlushBits();
    const size_t len = data.size() + 2;
    m_out += char(0xFF);
    m_out += char(marker);
    m_out += char(len >> 8);
    m_out += char(len & 0xFF);
    m_out += data;
  }
  void Raw(const std::string& bytes) {
    FlushBits();
    m_out += bytes;
  }
  void Dqt(unsigned id, unsigned q) {
    std::string d(1, char(id));
    d.append(64, char(q));
    Segment(0xDB, d);
  }
  void Sof(unsigned marker, unsigned w, unsigned h, const std::vector<Comp>& comps) {
    std::string d = {
        8, char(h >> 8), char(h & 0xFF), char(w >> 8), char(w & 0xFF), char(comps.size())};
    for (const Comp& c : comps) {
      d += char(c.id);
      d += char(c.sampling);
      d += char(c.tq);
    }
    Segment(marker, d);
  }
  void Dht(unsigned tc, unsigned th, const Table& t) {
    std::string d(1, char(tc << 4 | th));
    d.append(reinterpret_cast<const char*>(t.bits), 16);
    d.append(t.values.begin(), t.values.end());
    Segment(0xC4, d);
  }
  void Dri(unsigned interval) {
    Segment(0xDD, std::string{char(interval >> 8), char(interval & 0xFF)});
  }
  void Sos(const std::vector<ScanComp>& comps, unsigned ss = 0, unsigned se = 63, unsigned ah = 0,
           unsigned al = 0) {
    std::string d(1, char(comps.size()));
    for (const ScanComp& c : comps) {
      d += char(c.id);
      d += char(c.td << 4 | c.ta);
    }
    d += char(ss);
    d += char(se);
    d += char(ah << 4 | al);
    Segment(0xDA, d);
  }
  void Restart(unsigned n) {
    FlushBits();
    m_out += char(0xFF);
    m_out += char(0xD0 + (n & 7));
  }
  void Eoi() {
    FlushBits();
    m_out += "\xFF\xD9";
  }

  // Entropy-coded data.
  void Bits(unsigned value, unsigned n) {
    for (unsigned i = n; i-- > 0;) {
      m_acc = m_acc << 1 | ((value >> i) & 1);
      if (++m_nacc == 8) {
        m_out += char(m_acc);
        if (m_acc == 0xFF) m_out += char(0);
        m_acc = 0;
        m_nacc = 0;
      }
    }
  }
  void Symbol(const Table& t, unsigned sym) { Bits(t.code[sym], t.length[sym]); }
  static unsigned Category(int v) {
    unsigned a = unsigned(v < 0 ? -v : v), s = 0;
    while (a) {
      ++s;
      a >>= 1;
    }
    return s;
  }
  // A value with its magnitude category's extra bits (T.81 F.1.2.1).
  void Value(int v, unsigned ssss) { Bits(unsigned(v < 0 ? v + (1 << ssss) - 1 : v), ssss); }
  void Dc(const Table& t, int diff) {
    const unsigned s = Category(diff);
    Symbol(t, s);
    Value(diff, s);
  }
  void Ac(const Table& t, unsigned run, int v) {
    const unsigned s = Category(v);
    Symbol(t, run << 4 | s);
    Value(v, s);
  }
  void Eob(const Table& t) { Symbol(t, 0x00); }

  const std::string& Bytes() {
    FlushBits();
    return m_out;
  }

 private:
  void FlushBits() {
    if (m_nacc) Bits(0x7F, 8 - m_nacc);
  }

  std::string m_out;
  unsigned m_acc = 0, m_nacc = 0;
};

}  // namespace jpeg_test

namespace jpeg_test {

// One marker segment of a file: position of its FF and total size (marker, length and data).
struct Seg {
  unsigned marker;
  size_t pos;
  size_t size;
};

// The segments up to and including the first SOS.
inline std::vector<Seg> HeaderSegments(const std::string& j) {
  std::vector<Seg> segs;
  size_t pos = 2;
  while (pos + 4 <= j.size() && uint8_t(j[pos]) == 0xFF) {
    const unsigned marker = uint8_t(j[pos + 1]);
    const size_t size = 2 + (size_t(uint8_t(j[pos + 2])) << 8 | uint8_t(j[pos + 3]));
    segs.push_back({marker, pos, size});
    if (marker == 0xDA) break;
    pos += size;
  }
  return segs;
}

// The first segment with this marker; size 0 when there is none.
inline Seg FindSeg(const std::string& j, unsigned marker) {
  for (const Seg& s : HeaderSegments(j))
    if (s.marker == marker) return s;
  return {marker, 0, 0};
}

// Removes every header segment with this marker.
inline std::string StripSegments(const std::string& j, unsigned marker) {
  std::string out = j;
  const std::vector<Seg> segs = HeaderSegments(j);
  for (auto it = segs.rbegin(); it != segs.rend(); ++it)
    if (it->marker == marker) out.erase(it->pos, it->size);
  return out;
}

// Lossless transcoding by libjpeg-turbo (TJXOPT_PROGRESSIVE ...).
inline std::string Transform(const std::string& j, int options) {
  tjhandle tj = tjInitTransform();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjtransform xf = {};
  xf.op = TJXOP_NONE;
  xf.options = options;
  const int r = tjTransform(tj, reinterpret_cast<const unsigned char*>(j.data()), j.size(), 1, &out,
                            &size, &xf, 0);
  std::string bytes = r == 0 ? std::string(reinterpret_cast<char*>(out), size) : std::string();
  tjFree(out);
  tjDestroy(tj);
  return bytes;
}

}  // namespace jpeg_test
