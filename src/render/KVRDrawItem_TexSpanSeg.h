#pragma once

#include <cstdint>

#include "core/FixedVector.h"
#include "render/KVRDrawItem.h"

class KVRTexture;

// One entry of a span program: `count` pixels sampled linearly from (u, v), stepping by half of
// (du, dv) a pixel. Coordinates are texels x 2^18 in 64 bits, so every texture CreateTexture makes
// (up to 2^24 texels a side) is addressed at its own texel; fu and fv are u and v before
// truncation, kept while the program is built.
struct TSS_PGM {
  uint32_t count;
  uint32_t first;  // pixel of the program the entry starts at
  int64_t u;
  int64_t v;
  int64_t du;  // change of u over two pixels
  int64_t dv;
  double fu;
  double fv;

  // u and v of sub-sample t of a span that starts at `start` = (u w, v w, w) and changes by
  // `step` a sub-sample, with w its depth there: (start + t step) / w, each clamped to
  // 0 .. kMaxCoordinate (NaN gives 0).
  void Set(const vm::Vector3& start, const vm::Vector3& step, double w, double t);

  // Texel 2^34: far beyond any texture, and sums of a program's steps stay inside 64 bits.
  static constexpr double kMaxCoordinate = 4503599627370496.0;  // 2^52
  static constexpr unsigned kFractionBits = 18;
  // Most entries a program of any run needs, the closing entry included.
  static constexpr long kMaxEntries = 1026;
};

// Builds the program of a visible run of n sub-samples (n >= 1): entries of at most `max_length`
// pixels whose ends are perspective-correct, shorter where the depth changes fast (but at least
// n / 1024 + 1 long). `pgm` has room for TSS_PGM::kMaxEntries. Returns the number of entries.
long tss_build_pgm(TSS_PGM* pgm, const vm::Vector3& start, const vm::Vector3& step, long max_length,
                   long n);

// Execute a program into a row from its first sub-sample, sampling the nearest texel with the
// texture repeated: column (u >> 18) & column_mask, row (v >> 18) & row_mask, at row << e.
// Texels unchanged, alpha included.
void tss_render_no_lighting(unsigned* dst, const TSS_PGM* pgm, long entries, const unsigned* texels,
                            unsigned e, unsigned column_mask, unsigned row_mask);
// Each channel (colour channel x texel channel) >> 8, alpha 0.
void tss_render_opaque(unsigned* dst, const TSS_PGM* pgm, long entries, unsigned colour,
                       const unsigned* texels, unsigned e, unsigned column_mask, unsigned row_mask);
// Adds the transparent word with its colour lanes modulated by the texel into each accumulator.
void tss_render_transparent(unsigned long long* acc, const TSS_PGM* pgm, long entries,
                            unsigned long long colour, const unsigned* texels, unsigned e,
                            unsigned column_mask, unsigned row_mask);

// A trapezoid of a textured polygon over rows [y0, y1), covered like KVRDrawItem_SpanSeg. Each
// row is split into runs that pass or fail the depth test; the visible runs draw their parts of
// the row's span program. The colour word selects the mode: transparent words draw into the
// accumulators, an opaque word 0xFFFFFFFF shows the texels unchanged, any other opaque word
// modulates them.
class KVRDrawItem_TexSpanSeg : public KVRDrawItem {
 public:
  // `edges`, `increments` and `depth_slope` as for KVRDrawItem_SpanSeg; (U.x x + U.y y + U.z) /
  // depth is u in texels x 2^18 at sub-sample (x, y), V likewise for v. The texture is not owned
  // and must outlive the frame.
  KVRDrawItem_TexSpanSeg(long y0, long y1, const vm::Vector4& edges, const vm::Vector4& increments,
                         double depth_slope, unsigned long long colour, const vm::Vector3& U,
                         const vm::Vector3& V, const KVRTexture* texture);

  void RenderScanline(float* z, unsigned* rgb, unsigned long long* acc, long y,
                      long width) const override;

 private:
  vm::Vector4 m_edges;
  vm::Vector4 m_increments;
  vm::Vector3 m_u;
  vm::Vector3 m_v;
  double m_depth_slope;
  const KVRTexture* m_texture;
};
