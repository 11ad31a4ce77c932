#include "codec/JpegLoader.h"

#include <cstring>

#include "codec/ImgIo.h"
#include "codec/JpegConvert.h"
#include "codec/JpegEntropy.h"
#include "codec/JpegIdct.h"

namespace {

// clang-format off
const JpegModeInfo kModes[] = {
    {"JPEG(gray)", 8, 8, 128, 16, 1, {0, 0, 0}, {1, 0, 0}, 1, 0, load_jpg_gray, cv_jpg_gray_32, cv_jpg_gray_64},
    {"JPEG(rgb)", 8, 8, 384, 16, 3, {0, 1, 2}, {1, 1, 1}, 7, 0, load_jpg_444, cv_jpg_rgb_32, cv_jpg_rgb_64},
    {"JPEG(444)", 8, 8, 384, 16, 3, {0, 1, 2}, {1, 1, 1}, 7, 0, load_jpg_444, cv_jpg_yuv_32, cv_jpg_yuv_64},
    {"JPEG(422)", 16, 8, 768, 32, 4, {0, 2, 3}, {2, 1, 1}, 14, 0, load_jpg_422, cv_jpg_yuv_32, cv_jpg_yuv_64},
    {"JPEG(440)", 8, 16, 960, 16, 4, {0, 2, 3}, {2, 1, 1}, 14, 20, load_jpg_440, cv_jpg_yuv_32, cv_jpg_yuv_64},
    {"JPEG(420)", 16, 16, 1920, 32, 6, {0, 4, 5}, {4, 1, 1}, 56, 20, load_jpg_420, cv_jpg_yuv_32, cv_jpg_yuv_64},
    {"JPEG(411)", 32, 8, 1792, 64, 6, {0, 4, 5}, {4, 1, 1}, 56, 0, load_jpg_411, cv_jpg_yuv_32, cv_jpg_yuv_64},
};
// clang-format on

// Look-ahead secured before a baseline MCU, per block: more than the largest a block can take
// (about 210 coded bytes, doubled by stuffing), so that on valid data the bit reader meets the end
// of the buffered bytes only at the true end of the file.
constexpr uint32_t kBaselineBytesPerBlock = 512;

inline JpegWork* work_of(Simgfd* s) { return static_cast<JpegWork*>(s->codec_state); }

// Decodes the next coded MCU of a baseline scan into dst; false once the data is cut short.
bool decode_coded_mcu(Simgfd* s, Tjpar* t, short* dst) {
  const uint32_t need = kBaselineBytesPerBlock * t->scan_blocks;
  if (s->rd_end - s->rd_pos < need || t->mcu_count == t->restart_mcus) {
    if (t->mcu_count == t->restart_mcus) {
      if (jpg_rst(s) != 0) return false;
      t->mcu_count = 0;
    }
    if (!refresh_buffer_sloppy(s, need)) return false;
  }
  const unsigned char* p = decode_blocks(t, dst, s->buffer + s->rd_pos, s->buffer + s->rd_end);
  s->rd_pos = uint32_t(p - s->buffer);
  ++t->mcu_count;
  // A file cut inside the scan: the MCU was decoded from zeros, not data.
  return jpg_overrun(t) <= kJpgMaxOverrun;
}

// Baseline with groups: hands out the next layout MCU of the group store into t->blocks, decoding
// the next coded MCU row into the store once the loaders have taken the last one. A group reaches
// past the image across only when it is one MCU high (two MCUs across and down would pass the
// MCU's 10 blocks), so the layout MCUs the loaders take lie at the start of the store in raster
// order; the last group's overhang follows them and is never handed out.
bool next_grouped_mcu(Simgfd* s, JpegWork* w, Tjpar* t, const JpegModeInfo& m) {
  if (w->group_next == w->group_ready) {
    const uint32_t row_units = t->coded_x * t->group_w;
    std::memset(w->group_ac, 0, sizeof(uint32_t) * row_units * t->group_h);
    for (uint32_t cx = 0; cx < t->coded_x; ++cx) {
      const uint32_t first = cx * t->group_w;
      if (!decode_coded_mcu(s, t, w->group_store + 64 * m.blocks * first)) return false;
      for (unsigned b = 0; b < t->scan_blocks; ++b)
        if (t->ac_mask & (1u << b))
          w->group_ac[t->block_unit_y[b] * row_units + first + t->block_unit_x[b]] |=
              1u << t->block_number[b];
    }
    w->group_next = 0;
    w->group_ready = t->group_h * t->mcus_x;
  }
  short* src = w->group_store + 64 * m.blocks * w->group_next;
  std::memcpy(t->blocks, src, 128 * m.blocks);
  std::memset(src, 0, 128 * m.blocks);
  t->ac_mask = w->group_ac[w->group_next];
  ++w->group_next;
  return true;
}

// Decodes (baseline) or fetches (progressive) the next layout MCU into t->blocks.
bool next_mcu(Simgfd* s, Tjpar* t, const JpegModeInfo& m) {
  if (t->progressive) return jpg_unweight_blocks(t, m.unweight_mask);
  if (t->group_w * t->group_h > 1) return next_grouped_mcu(s, work_of(s), t, m);
  return decode_coded_mcu(s, t, t->blocks);
}

inline void add_level_shift(short* blk) { blk[0] = short(uint16_t(blk[0] + 8192)); }

// Transforms block b of the MCU to dst, with the cheaper form for blocks without AC coefficients.
inline void transform(Tjpar* t, unsigned b, unsigned char* dst, long pitch) {
  if (t->ac_mask & (1u << b))
    sidct(dst, pitch, jpg_block(t, b));
  else
    sidct_dc(dst, pitch, jpg_block(t, b));
}

// The raw line record: `count` row pointers (1 for grey, else 3).
void put_rows(unsigned char* scratch, const unsigned char* r0, const unsigned char* r1,
              const unsigned char* r2, unsigned count = 3) {
  const unsigned char* rows[3] = {r0, r1, r2};
  std::memcpy(scratch, rows, sizeof(rows[0]) * count);
}

// The three rotating chroma slots of component k: previous, current and next MCU.
struct Slots {
  short* prev;
  short* cur;
  short* next;
};

Slots slots_of(JpegWork* w, unsigned k) {
  const unsigned c = w->slot_cur;
  return {w->slots[k][(c + 2) % 3], w->slots[k][c], w->slots[k][(c + 1) % 3]};
}

// One MCU row of transposed chroma blocks doubled horizontally: MCU mx's chroma goes to the next
// slots, and the previous MCU's is doubled with its two neighbours into rows (pitch in bytes).
void chroma_step(JpegWork* w, Tjpar* t, const JpegModeInfo& m, long mx, unsigned char* cb_row,
                 unsigned char* cr_row, long pitch) {
  for (unsigned k = 0; k < 2; ++k) {
    const unsigned b = m.first_block[1 + k];
    const Slots sl = slots_of(w, k);
    transform(t, b, reinterpret_cast<unsigned char*>(sl.next), 16);
    if (mx > 0)
      h_interpol_8_16((k ? cr_row : cb_row) + (mx - 1) * 32, pitch, sl.prev, sl.cur, sl.next);
  }
  w->slot_cur = (w->slot_cur + 1) % 3;
}

void chroma_start(JpegWork* w) {
  for (unsigned k = 0; k < 2; ++k) std::memset(slots_of(w, k).cur, 0, 128);
}

void chroma_finish(JpegWork* w, long mcus_x, unsigned char* cb_row, unsigned char* cr_row,
                   long pitch) {
  for (unsigned k = 0; k < 2; ++k) {
    const Slots sl = slots_of(w, k);
    std::memset(sl.next, 0, 128);
    h_interpol_8_16((k ? cr_row : cb_row) + (mcus_x - 1) * 32, pitch, sl.prev, sl.cur, sl.next);
  }
}

}  // namespace

const JpegModeInfo& jpg_mode_info(JpegMode mode) { return kModes[mode]; }

bool jpg_unweight_blocks(Tjpar* t, long mask) {
  if (!t->coef_cursor || t->coef_end - t->coef_cursor < long(t->blocks_per_mcu) * 64) return false;
  unsigned comp = 0;
  uint32_t ac_mask = 0;
  for (unsigned b = 0; b < 6; ++b) {
    const short* c = t->coef_cursor + 64 * b;
    short* dst = jpg_block(t, b);
    const unsigned char* zz = t->comp[comp].zz_table;
    const int* q = t->qmul[t->comp[comp].qsel];
    dst[zz[0]] = short(uint16_t((uint32_t(c[0]) * uint32_t(q[0])) >> 16));
    // Up to the last group of four holding a coefficient, without a branch per coefficient (a zero
    // dequantises to zero); the zero tail of the block is passed over.
    unsigned end = 64;
    for (;;) {
      uint64_t four;
      std::memcpy(&four, c + end - 4, 8);
      if (four || end == 4) break;
      end -= 4;
    }
    for (unsigned i = 1; i < end; ++i)
      dst[zz[i]] = short(uint16_t((uint32_t(int(c[i])) * uint32_t(q[i]) + 32768u) >> 16));
    const bool ac = end > 4 || c[1] || c[2] || c[3];
    if (ac) ac_mask |= 1u << b;
    if (mask & (1l << b)) {
      if ((mask >> (b + 1)) == 0) break;
      ++comp;
    }
  }
  t->ac_mask = ac_mask;
  t->coef_cursor += 64 * t->blocks_per_mcu;
  return true;
}

namespace {

// Grey, 4:4:4 and RGB: one 8-line MCU row of `comps` interleaved planes, row 3r + c (grey: r).
unsigned char* load_flat(unsigned char* scratch, Simgfd* s, unsigned comps) {
  JpegWork* w = work_of(s);
  Tjpar* t = &w->par;
  const JpegModeInfo& m = kModes[t->mode];
  const long S = s->loader_value;
  if (s->loader_count == 0) {
    if (t->rows_done >= t->mcus_y) return nullptr;
    for (uint32_t mx = 0; mx < t->mcus_x; ++mx) {
      if (!next_mcu(s, t, m)) return nullptr;
      add_level_shift(jpg_block(t, 0));
      for (unsigned c = 0; c < comps; ++c) transform(t, c, w->lines + c * S + 16 * mx, comps * S);
    }
    ++t->rows_done;
  }
  const unsigned char* rows = w->lines + comps * s->loader_count * S;
  put_rows(scratch, rows, rows + S, rows + 2 * S, comps);
  s->loader_count = (s->loader_count + 1) & 7;
  return scratch;
}

}  // namespace

unsigned char* load_jpg_gray(unsigned char* scratch, Simgfd* s, long) {
  return load_flat(scratch, s, 1);
}

unsigned char* load_jpg_444(unsigned char* scratch, Simgfd* s, long) {
  return load_flat(scratch, s, 3);
}

unsigned char* load_jpg_422(unsigned char* scratch, Simgfd* s, long) {
  JpegWork* w = work_of(s);
  Tjpar* t = &w->par;
  const JpegModeInfo& m = kModes[kJpg422];
  const long S = s->loader_value;
  if (s->loader_count == 0) {
    if (t->rows_done >= t->mcus_y) return nullptr;
    chroma_start(w);
    for (uint32_t mx = 0; mx < t->mcus_x; ++mx) {
      if (!next_mcu(s, t, m)) return nullptr;
      add_level_shift(jpg_block(t, 0));
      add_level_shift(jpg_block(t, 1));
      transform(t, 0, w->lines + 32 * mx, 3 * S);
      transform(t, 1, w->lines + 32 * mx + 16, 3 * S);
      chroma_step(w, t, m, mx, w->lines + S, w->lines + 2 * S, 3 * S);
    }
    chroma_finish(w, t->mcus_x, w->lines + S, w->lines + 2 * S, 3 * S);
    ++t->rows_done;
  }
  const unsigned char* rows = w->lines + 3 * s->loader_count * S;
  put_rows(scratch, rows, rows + S, rows + 2 * S);
  s->loader_count = (s->loader_count + 1) & 7;
  return scratch;
}

unsigned char* load_jpg_411(unsigned char* scratch, Simgfd* s, long) {
  JpegWork* w = work_of(s);
  Tjpar* t = &w->par;
  const JpegModeInfo& m = kModes[kJpg411];
  const long S = s->loader_value, C = S / 4;
  // After the three planes' 8 rows: the chroma blocks as decoded, Cb rows 0..7 then Cr rows 0..7.
  unsigned char* chroma = w->lines + 24 * S;
  if (s->loader_count == 0) {
    if (t->rows_done >= t->mcus_y) return nullptr;
    for (uint32_t mx = 0; mx < t->mcus_x; ++mx) {
      if (!next_mcu(s, t, m)) return nullptr;
      for (unsigned b = 0; b < 4; ++b) {
        add_level_shift(jpg_block(t, b));
        transform(t, b, w->lines + 64 * mx + 16 * b, 3 * S);
      }
      transform(t, 4, chroma + 16 * mx, C);
      transform(t, 5, chroma + 8 * C + 16 * mx, C);
    }
    for (long r = 0; r < 8; ++r)
      for (long k = 0; k < 2; ++k)
        h_interpol_quadruple(w->lines + (3 * r + 1 + k) * S, chroma + (8 * k + r) * C,
                             8 * long(t->mcus_x));
    ++t->rows_done;
  }
  const unsigned char* rows = w->lines + 3 * s->loader_count * S;
  put_rows(scratch, rows, rows + S, rows + 2 * S);
  s->loader_count = (s->loader_count + 1) & 7;
  return scratch;
}

namespace {

// 4:4:0 and 4:2:0: rows 0..19 luminance (0..3 carried over), 20..51 output chroma (Cb even, Cr
// odd), 36..59 chroma source rows (44.. of the new MCU row, 36..43 carried over). Output lags four
// lines.
unsigned char* load_vertical(unsigned char* scratch, Simgfd* s, bool h_double) {
  JpegWork* w = work_of(s);
  Tjpar* t = &w->par;
  const JpegModeInfo& m = kModes[t->mode];
  const long S = s->loader_value;
  unsigned char* L = w->lines;
  if (s->loader_count >= 16) {
    std::memmove(L, L + 16 * S, 4 * S);
    std::memmove(L + 36 * S, L + 52 * S, 8 * S);
    if (t->mcus_y > 0) {
      if (h_double) chroma_start(w);
      for (uint32_t mx = 0; mx < t->mcus_x; ++mx) {
        if (!next_mcu(s, t, m)) return nullptr;
        if (h_double) {
          for (unsigned b = 0; b < 4; ++b) {
            add_level_shift(jpg_block(t, b));
            transform(t, b, L + (b < 2 ? 4 : 12) * S + 32 * mx + 16 * (b & 1), S);
          }
          chroma_step(w, t, m, mx, L + 44 * S, L + 45 * S, 2 * S);
        } else {
          add_level_shift(jpg_block(t, 0));
          add_level_shift(jpg_block(t, 1));
          transform(t, 0, L + 4 * S + 16 * mx, S);
          transform(t, 1, L + 12 * S + 16 * mx, S);
          transform(t, 2, L + 44 * S + 16 * mx, 2 * S);
          transform(t, 3, L + 45 * S + 16 * mx, 2 * S);
        }
      }
      if (h_double) chroma_finish(w, t->mcus_x, L + 44 * S, L + 45 * S, 2 * S);
      --t->mcus_y;
      ++t->rows_done;
    } else {
      std::memset(L + 4 * S, 0, 16 * S);
      std::memset(L + 44 * S, 0, 16 * S);
    }
    v_interpol_8_16(L + 20 * S, L + 40 * S, 2 * S, s->width);
    v_interpol_8_16(L + 21 * S, L + 41 * S, 2 * S, s->width);
    s->loader_count -= 16;
  }
  const long l = s->loader_count;
  put_rows(scratch, L + l * S, L + (20 + 2 * l) * S, L + (21 + 2 * l) * S);
  ++s->loader_count;
  return scratch;
}

}  // namespace

unsigned char* load_jpg_440(unsigned char* scratch, Simgfd* s, long) {
  return load_vertical(scratch, s, false);
}

unsigned char* load_jpg_420(unsigned char* scratch, Simgfd* s, long) {
  return load_vertical(scratch, s, true);
}
