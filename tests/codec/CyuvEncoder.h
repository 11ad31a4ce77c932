#pragma once

// Test-side writer of compressed YUV files (no common tool writes the format): planes in, the words
// of a file out, every block coded with one of the 60 predictor and class pairs that reproduces it
// exactly, raw otherwise. The encoder keeps the same line areas as the reader (cleared at the
// start), so its predictions are the reader's.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "codec/CyuvCodeTables.h"

namespace cyuv_test {

enum ChromaType { k420 = 0, k422 = 1, k444 = 2 };

inline uint32_t round32(uint32_t n) { return (n + 31) & ~31u; }

// The planes of one image at their coded sizes: every coded line and every column a block covers.
struct CyuvPlanes {
  int type = k444;
  uint32_t width = 0, height = 0;
  uint32_t cols[3] = {}, lines[3] = {};  // coded columns (even) and lines of Y, Cb, Cr
  std::vector<uint8_t> data[3];

  // Samples of each plane from sample(p, x, y) over the coded size.
  static CyuvPlanes Make(int type, uint32_t w, uint32_t h,
                         const std::function<uint8_t(int, uint32_t, uint32_t)>& sample) {
    CyuvPlanes pl;
    pl.type = type;
    pl.width = w;
    pl.height = h;
    const uint32_t cw = pl.ChromaWidth();
    const uint32_t pairs = (h + 1) / 2, groups = (h + 3) / 4;
    for (int p = 0; p < 3; ++p) {
      pl.cols[p] = ((p == 0 ? w : cw) + 1) & ~1u;
      pl.lines[p] = type == k420 ? (p == 0 ? 4 * groups : 2 * groups) : 2 * pairs;
      pl.data[p].resize(size_t(pl.cols[p]) * pl.lines[p]);
      for (uint32_t y = 0; y < pl.lines[p]; ++y)
        for (uint32_t x = 0; x < pl.cols[p]; ++x)
          pl.data[p][size_t(y) * pl.cols[p] + x] = sample(p, x, y);
    }
    return pl;
  }
  uint32_t ChromaWidth() const { return type == k444 ? width : (width + 1) / 2; }
  // Line length L of plane p in the file.
  uint32_t LineBytes(int p) const {
    return p == 0 || type == k444 ? round32(width) : round32(width) / 2;
  }
  uint8_t At(int p, uint32_t x, uint32_t y) const { return data[p][size_t(y) * cols[p] + x]; }
};

// Bits most significant first into 32-bit words.
class BitWriter {
 public:
  void Put(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; --i) {
      if (m_bits % 32 == 0) m_words.push_back(0);
      if ((value >> i) & 1) m_words.back() |= 1u << (31 - m_bits % 32);
      ++m_bits;
    }
  }
  void Append(const BitWriter& other) {
    for (long b = 0; b < other.m_bits; ++b)
      Put((other.m_words[size_t(b / 32)] >> (31 - b % 32)) & 1, 1);
  }
  long Bits() const { return m_bits; }
  const std::vector<uint32_t>& Words() const { return m_words; }

 private:
  std::vector<uint32_t> m_words;
  long m_bits = 0;
};

// A chunk: word 0 (n descriptors, count words) and the bits after it.
inline std::vector<uint32_t> ChunkWords(uint32_t n, const BitWriter& bits) {
  const uint32_t count = uint32_t(1 + (bits.Bits() + 31) / 32);
  std::vector<uint32_t> words = {n | count << 16};
  words.insert(words.end(), bits.Words().begin(), bits.Words().end());
  return words;
}

inline std::vector<uint32_t> HeaderWords(int type, uint32_t w, uint32_t h) {
  auto text = [](const char* s) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
  };
  static const char* const kTypes[3] = {"420\n", "422\n", "444\n"};
  return {text("lcmp"), text("yuv\n"), text(kTypes[type]), w, h, 0};
}

// The file's bytes: every word least (or most) significant byte first.
inline std::string FileBytes(const std::vector<uint32_t>& words, bool big_endian) {
  std::string bytes;
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) bytes += char(w >> (big_endian ? 24 - 8 * b : 8 * b));
  return bytes;
}

struct Stats {
  long index[64] = {};      // blocks per table index
  long predictor[11] = {};  // blocks per predictor (0: raw)
  long cls[7] = {};         // blocks per class (0: raw)
  long max_repeat = 0;
};

class CyuvEncoder {
 public:
  // kCheapest: the fewest bits (raw included); kRotate: the first pair that fits, starting one
  // table index further at every block, so that every predictor and class gets its turn.
  enum Policy { kCheapest, kRotate };

  explicit CyuvEncoder(Policy policy) : m_policy(policy) {
    const CyuvCodeTables& t = cyuv_code_tables();
    m_d1.assign(4096, {0, 0});
    for (uint32_t i = 0; i < 512; ++i) {
      const int len = t.d_code_1[i] & 15;
      m_d1[t.d_code_1[i] >> 4] = {i >> (9 - len), len};
    }
    m_amp.assign(6561, -1);
    for (int e = kCyuvAmp4dSize - 1; e >= 0; --e) {
      const uint16_t a = t.amp4d[e];
      m_amp[size_t(((a >> 12) * 9 + ((a >> 8) & 15)) * 81 + ((a >> 4) & 15) * 9 + (a & 15))] = e;
    }
  }

  // The words of the whole file (header included).
  std::vector<uint32_t> Encode(const CyuvPlanes& pl, Stats* stats = nullptr) {
    Stats local;
    m_stats = stats ? stats : &local;
    m_counter = 0;
    std::vector<uint32_t> out = HeaderWords(pl.type, pl.width, pl.height);
    std::vector<uint8_t> area[3];
    for (int p = 0; p < 3; ++p) area[p].assign(4 * size_t(pl.LineBytes(p)), 0);
    auto chunk = [&](int p, uint32_t pair) {
      const std::vector<uint32_t> w = EncodeChunk(pl, p, pair, area[p]);
      out.insert(out.end(), w.begin(), w.end());
    };
    if (pl.type == k420) {
      for (uint32_t g = 0; 4 * g < pl.lines[0]; ++g) {
        chunk(0, 2 * g);
        chunk(0, 2 * g + 1);
        chunk(1, g);
        chunk(2, g);
      }
    } else {
      for (uint32_t pair = 0; 2 * pair < pl.lines[0]; ++pair)
        for (int p = 0; p < 3; ++p) chunk(p, pair);
    }
    return out;
  }

  // Chunk of line pair `pair` of plane p; `area` is the plane's four lines, updated as the reader
  // updates them.
  std::vector<uint32_t> EncodeChunk(const CyuvPlanes& pl, int p, uint32_t pair,
                                    std::vector<uint8_t>& area) {
    const long L = pl.LineBytes(p);
    std::copy(area.begin() + 2 * L, area.end(), area.begin());
    BitWriter codes;
    std::vector<std::pair<int, int>> runs;  // (index, repeat)
    for (uint32_t c = 0; c < pl.cols[p]; c += 2) {
      const int t[4] = {pl.At(p, c, 2 * pair), pl.At(p, c + 1, 2 * pair), pl.At(p, c, 2 * pair + 1),
                        pl.At(p, c + 1, 2 * pair + 1)};
      unsigned char* block = area.data() + 2 * L + c;
      const int index = Choose(block, L, t, &codes);
      block[0] = uint8_t(t[0]);
      block[1] = uint8_t(t[1]);
      block[L] = uint8_t(t[2]);
      block[L + 1] = uint8_t(t[3]);
      if (!runs.empty() && runs.back().first == index && runs.back().second < 127)
        ++runs.back().second;
      else
        runs.push_back({index, 1});
      ++m_stats->index[index];
      const int pc = index == 0 || index > 60 ? 0 : index;
      ++m_stats->predictor[pc == 0 ? 0 : 1 + (pc - 1) / 6];
      ++m_stats->cls[pc == 0 ? 0 : 1 + (pc - 1) % 6];
      ++m_counter;
    }
    BitWriter bits;
    for (const auto& [index, repeat] : runs) {
      bits.Put(uint32_t(repeat << 6 | index), 13);
      m_stats->max_repeat = std::max<long>(m_stats->max_repeat, repeat);
    }
    bits.Append(codes);
    return ChunkWords(uint32_t(runs.size()), bits);
  }

  // The code of corrections r (TL, TR, BL, BR) in class 2..6 as bits; false when the class
  // cannot carry them.
  bool Fit(int cls, const int r[4], BitWriter* out) const {
    const CyuvCodeTables& t = cyuv_code_tables();
    if (cls == 1) return r[0] == 0 && r[1] == 0 && r[2] == 0 && r[3] == 0;
    if (cls == 2) {
      uint32_t sym = 0;
      for (int i = 0; i < 4; ++i) {
        if (r[i] < -2 || r[i] > 5) return false;
        sym = sym << 3 | uint32_t(r[i] + 2);
      }
      const auto [code, len] = m_d1[sym];
      if (len == 0) return false;
      out->Put(code, len);
      return true;
    }
    static const int kScale[7] = {0, 0, 0, 1, 3, 7, 15};
    static const int kOffset[7] = {0, 0, 0, 4, 13, 31, 67};
    int a[4], digit[4];
    for (int i = 0; i < 4; ++i) {
      const int v = r[i] + kOffset[cls];
      if (v < 0 || v >= 9 * kScale[cls]) return false;
      a[i] = v / kScale[cls];
      digit[i] = v % kScale[cls];
    }
    const int e = m_amp[size_t(((a[0] * 9 + a[1]) * 9 + a[2]) * 9 + a[3])];
    if (e < 0) return false;
    for (uint32_t i = 0; i < 64; ++i) {
      const CyuvPrefix& pre = t.d_code_2[i];
      if (e < pre.base || e >= pre.base + (1 << pre.s)) continue;
      out->Put(i >> (6 - pre.h), pre.h);
      out->Put(uint32_t(e - pre.base), pre.s);
      break;
    }
    if (cls >= 4) {
      static const int kField[7] = {0, 0, 0, 0, 7, 12, 16};
      static const uint32_t kHalf[7] = {0, 0, 0, 0, 47, 1695, 14911};
      uint32_t x = 0;
      for (int i = 0; i < 4; ++i) x = x * uint32_t(kScale[cls]) + uint32_t(digit[i]);
      if (x < kHalf[cls])
        out->Put(x, kField[cls] - 1);
      else
        out->Put(x + kHalf[cls], kField[cls]);
    }
    return true;
  }

  // Corrections that make predictor `pred` give the target bytes t, formed in the reader's order.
  static void Corrections(const unsigned char* b, long L, int pred, const int t[4], int r[4]) {
    const int L0 = b[-1], L1 = b[L - 1], L0p = b[-2], L1p = b[L - 2];
    const int U = b[-L], UR = b[-L + 1], UL = b[-L - 1], UU = b[-2 * L], UUR = b[-2 * L + 1];
    int v[4] = {};  // the block's values as formed so far: TL, TR, BL, BR
    for (int i = 0; i < 4; ++i) {
      const int TL = v[0], TR = v[1], BL = v[2];
      int q[4] = {};  // the predictions of TL, TR, BL, BR from what is formed
      switch (pred) {
        case 1:
          q[0] = L0, q[1] = TL, q[2] = L1, q[3] = BL;
          break;
        case 2:
          q[0] = L0 + U - UL, q[1] = TL + UR - U, q[2] = L1 + TL - L0, q[3] = BL + TR - TL;
          break;
        case 3:
          q[0] = (L0 + U + 1) >> 1, q[1] = (TL + UR + 1) >> 1, q[2] = (L1 + TL + 1) >> 1;
          q[3] = (BL + TR + 1) >> 1;
          break;
        case 4:
          q[0] = UL, q[1] = U, q[2] = L0, q[3] = TL;
          break;
        case 5:
          q[0] = (3 * L0 + U + 2) >> 2, q[1] = (3 * TL + UR + 2) >> 2;
          q[2] = (3 * L1 + TL + 2) >> 2, q[3] = (3 * BL + TR + 2) >> 2;
          break;
        case 6:
          q[0] = (L0 + 3 * U + 2) >> 2, q[1] = (TL + 3 * UR + 2) >> 2;
          q[2] = (L1 + 3 * TL + 2) >> 2, q[3] = (BL + 3 * TR + 2) >> 2;
          break;
        case 7:
          q[0] = 2 * L0 - L0p, q[1] = 2 * TL - L0, q[2] = 2 * L1 - L1p, q[3] = 2 * BL - L1;
          break;
        case 8:
          q[0] = U, q[1] = UR, q[2] = TL, q[3] = TR;
          break;
        case 9:
          q[0] = 2 * U - UU, q[1] = 2 * UR - UUR, q[2] = 2 * TL - U, q[3] = 2 * TR - UR;
          break;
        case 10:
          q[0] = UU, q[1] = UUR, q[2] = U, q[3] = UR;
          break;
      }
      const int p = q[i];
      r[i] = ((t[i] - p + 128) & 255) - 128;
      v[i] = p + r[i];
    }
  }

 private:
  // Writes the chosen block's code and returns its table index.
  int Choose(const unsigned char* block, long L, const int t[4], BitWriter* codes) {
    int best = -1;
    BitWriter best_bits;
    for (int k = 0; k < 60; ++k) {
      const int index = m_policy == kRotate ? 1 + int((m_counter + k) % 60) : 1 + k;
      const int pred = 1 + (index - 1) / 6, cls = 1 + (index - 1) % 6;
      int r[4];
      Corrections(block, L, pred, t, r);
      BitWriter bits;
      if (!Fit(cls, r, &bits)) continue;
      if (best < 0 || bits.Bits() < best_bits.Bits()) {
        best = index;
        best_bits = bits;
      }
      if (m_policy == kRotate) break;
    }
    if (best < 0 || (m_policy == kCheapest && best_bits.Bits() > 32)) {
      static const int kRaw[4] = {0, 61, 62, 63};
      best = m_policy == kRotate ? kRaw[m_counter % 4] : 0;
      best_bits = BitWriter();
      for (int i = 0; i < 4; ++i) best_bits.Put(uint32_t(t[i]), 8);
    }
    codes->Append(best_bits);
    return best;
  }

  Policy m_policy;
  std::vector<std::pair<uint32_t, int>> m_d1;  // corrections + 2, 3 bits each -> code, length
  std::vector<int> m_amp;                      // quadruple a (base 9) -> amp4d index, or -1
  Stats* m_stats = nullptr;
  unsigned long m_counter = 0;
};

}  // namespace cyuv_test
