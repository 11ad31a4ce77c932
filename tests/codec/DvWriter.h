#pragma once

// Test-side builder of DV data: video segments whose blocks carry a DC value, a class and a code
// string written bit by bit, placed into DIF sequences and frames of flat blocks.

#include <cstdint>
#include <string>
#include <vector>

#include "codec/DvReader.h"

namespace dv_test {

constexpr int kAreaStart[6] = {4, 18, 32, 46, 60, 70};
constexpr int kAreaBytes[6] = {14, 14, 14, 14, 10, 10};

// Codes as text of '0' and '1' (signs included).
inline std::string Repeat(const std::string& code, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += code;
  return s;
}
const std::string kEob = "0110";
const std::string kOnePlus = "000";            // run 0, amplitude +1
const std::string kTwoPlus = "0100";           // run 0, amplitude +2
const std::string kRunPast = "1111110111111";  // run-only, advances 64: past coefficient 63

struct Segment {
  std::vector<unsigned char> bytes = std::vector<unsigned char>(kDvSegmentBytes, 0);

  Segment() {
    for (int j = 0; j < 5; ++j) {
      for (int k = 0; k < 6; ++k) Block(j, k, 0, kEob);
    }
  }
  void Qno(int j, int qno) { bytes[80 * j + 3] = uint8_t(qno); }
  // Writes the block header (DC -256..255, mode 0, class) and `bits` from the area start on; bits
  // past the area run on into the bytes behind it.
  void Block(int j, int k, int dc, const std::string& bits, int cls = 0) {
    const std::string head = Bits(uint32_t(dc) & 0x1FF, 9) + "0" + Bits(uint32_t(cls), 2);
    Put(80 * j + kAreaStart[k], head + bits);
  }
  // Writes bits at a bit position of the segment.
  void PutBits(unsigned bit, const std::string& bits) {
    for (char c : bits) {
      const unsigned char mask = uint8_t(0x80 >> (bit & 7));
      if (c == '1') {
        bytes[bit >> 3] |= mask;
      } else {
        bytes[bit >> 3] &= uint8_t(~mask);
      }
      ++bit;
    }
  }
  void Put(int byte, const std::string& bits) { PutBits(unsigned(byte) * 8, bits); }
  static std::string Bits(uint32_t v, int n) {
    std::string s;
    for (int i = n - 1; i >= 0; --i) s += ((v >> i) & 1) ? '1' : '0';
    return s;
  }
};

// A DIF sequence whose 27 segments are `seg` (the header, subcode, auxiliary and audio blocks are
// left 0: the decoder does not read them).
inline std::vector<unsigned char> Sequence(const Segment& seg) {
  std::vector<unsigned char> s(kDvSequenceBytes, 0);
  for (int k = 0; k < 27; ++k) {
    const size_t at = size_t(560 + 1280 * (k / 3) + 400 * (k % 3));
    std::copy(seg.bytes.begin(), seg.bytes.end(), s.begin() + long(at));
  }
  return s;
}

inline void SetSegment(std::vector<unsigned char>* sequence, int k, const Segment& seg) {
  const size_t at = size_t(560 + 1280 * (k / 3) + 400 * (k % 3));
  std::copy(seg.bytes.begin(), seg.bytes.end(), sequence->begin() + long(at));
}

}  // namespace dv_test
