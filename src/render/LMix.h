#pragma once

#include <cstdint>

// A 32-bit pixel (A << 24) | (R << 16) | (G << 8) | B.
using t_u_32 = unsigned int;
// A 64-bit word of 16-bit lanes: B bits 0-15, G 16-31, R 32-47, A 48-63. As a transparency
// accumulator A holds the layer count in its upper 6 bits and the opacity sum (sixteenths) in its
// lower 10; as an anti-aliasing sum, bits 32-63 hold the whole red sum.
using t_u_64 = unsigned long long;

inline unsigned px_b(t_u_32 p) { return p & 0xFF; }
inline unsigned px_g(t_u_32 p) { return (p >> 8) & 0xFF; }
inline unsigned px_r(t_u_32 p) { return (p >> 16) & 0xFF; }
inline unsigned lane_b(t_u_64 w) { return w & 0xFFFF; }
inline unsigned lane_g(t_u_64 w) { return (w >> 16) & 0xFFFF; }
inline unsigned lane_r(t_u_64 w) { return (w >> 32) & 0xFFFF; }
inline unsigned lane_a(t_u_64 w) { return static_cast<unsigned>(w >> 48); }

// Blends the transparent layers accumulated over a pixel in one step, whatever their order: the
// pixel keeps (1 - mean opacity) of what lies behind and gains the mean of opacity x colour. A
// table indexed by the accumulator's A lane holds the two weights. At most 63 layers a pass: a
// 64th wraps the layer count to 0, which the table takes for no layer.
class LMix {
 public:
  // Entry j * 1024 + k for j layers of opacity sum k: a = 0, 32767 or 32768 / j for j = 0, 1, more;
  // background weight 65535 - ((a k) >> 3), accumulator weight a.
  LMix();
  LMix(const LMix&) = delete;
  LMix& operator=(const LMix&) = delete;

  // Blends each pixel whose accumulator's A lane is not 0 (alpha 0 afterwards); other pixels keep
  // their value. Every accumulator is 0 afterwards.
  void MixOverlay(t_u_32* pixels, t_u_64* acc, long n) const;
  // For each of n output pixels, blends the next `count` sub-samples as MixOverlay would (clearing
  // every accumulator) and adds their channel sums into out[j] (blue bits 0-15, green 16-31, red
  // 32-63). Two sub-samples are weighted together through the table when either has layers.
  void MixOverlayAkk(t_u_64* out, const t_u_32* pixels, t_u_64* acc, unsigned count,
                     unsigned n) const;

  uint16_t GetBackgroundWeight(unsigned a_lane) const { return m_weights[a_lane][0]; }
  uint16_t GetAccumulatorWeight(unsigned a_lane) const { return m_weights[a_lane][1]; }

 private:
  uint16_t m_weights[65536][2];
};

// The one table, built at static initialisation and only read afterwards.
extern const LMix GlobalLMixer;

// Writes each of n source pixels `count` times in a row.
void rep_32(unsigned* dst, const unsigned* src, long count, long n);
// Adds each of n pixels' channels `times` over into its anti-aliasing sum.
void add_32_64(unsigned long long* sums, const unsigned* src, long times, long n);
// Divides each of n anti-aliasing sums by `samples` (by multiplying and shifting where the table
// of small counts allows, so results may lie a unit or two below the mean), writes
// (R << 16) | (G << 8) | B with alpha 0 and clears the sum.
void scale_64_32(unsigned* dst, unsigned long long* acc, long samples, long n);
