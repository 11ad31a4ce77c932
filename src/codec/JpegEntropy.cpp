#include "codec/JpegEntropy.h"

#include <cstdio>
#include <cstring>

#include "codec/BigEndian.h"
#include "codec/ImgIo.h"

namespace {

// Zero bytes fed past the end that were consumed, not merely loaded, by a bit reader holding cnt
// bits: the held whole bytes are the latest loaded, so the fed zeros among them come off first.
inline uint32_t consumed_fake(unsigned cnt, uint32_t fake) {
  const uint32_t held = cnt >> 3;
  return fake > held ? fake - held : 0;
}

// The bit reader. `p` never passes `end`: bytes past the end of the data read as zero and are
// counted in `fake`, so that handing the buffer back still finds the right byte position.
struct Bits {
  uint64_t buf;
  unsigned cnt;
  const unsigned char* p;
  const unsigned char* end;
  uint32_t fake;

  // Tops the buffer up to more than 56 valid bits. A byte FF drops the byte after it (stuffed
  // zero, or a marker's second byte).
  inline void Fill() {
    if (end - p >= 16) {  // at most 8 bytes, each with its stuffed follower
      // Eight bytes at once when none of them is FF (no stuffing to remove).
      uint64_t w;
      std::memcpy(&w, p, 8);
      if (((~w - 0x0101010101010101ull) & w & 0x8080808080808080ull) == 0) {
        w = load_be(w);
        const unsigned take = (64 - cnt) >> 3;  // whole bytes that fit
        const unsigned total = cnt + 8 * take;
        buf |= (w >> cnt) & (total >= 64 ? ~0ull : ~(~0ull >> total));
        p += take;
        cnt = total;
        return;
      }
      do {
        const unsigned b = *p++;
        if (b == 0xFF) ++p;
        buf |= uint64_t(b) << (56 - cnt);
        cnt += 8;
      } while (cnt <= 56);
    } else {
      FillNearEnd();
    }
  }

  void FillNearEnd() {
    while (cnt <= 56) {
      unsigned b = 0;
      if (p < end) {
        b = *p++;
        if (b == 0xFF) {
          if (p < end)
            ++p;
          else
            ++fake;
        }
      } else {
        ++fake;
      }
      buf |= uint64_t(b) << (56 - cnt);
      cnt += 8;
    }
  }

  uint32_t Overrun() const { return consumed_fake(cnt, fake); }

  inline void Skip(unsigned n) {
    buf <<= n;
    cnt -= n;
  }
  // Takes n bits (0..16) as an unsigned number.
  inline unsigned Get(unsigned n) {
    if (n == 0) return 0;
    const unsigned v = unsigned(buf >> (64 - n));
    Skip(n);
    return v;
  }
};

Bits bits_from(Tjpar* t, const unsigned char* p, const unsigned char* end) {
  return Bits{t->bit_buf, t->bit_count, p, end, t->bit_fake};
}

void bits_to(Tjpar* t, const Bits& b) {
  t->bit_buf = b.buf;
  t->bit_count = uint8_t(b.cnt);
  t->bit_fake = b.fake;
}

// Moves rd_pos back over the whole bytes held in the bit buffer; the unconsumed bits of a partly
// consumed byte are padding before a marker and are dropped.
void unload_bits(Simgfd* s, uint64_t buf, unsigned cnt, uint32_t fake) {
  int64_t pos = int64_t(s->rd_pos) + fake;
  if (cnt >= 8) {
    const unsigned whole = cnt >> 3;
    buf <<= (cnt & 7);
    for (unsigned j = 0; j < whole; ++j) pos -= ((buf >> (56 - 8 * j)) & 0xFF) == 0xFF ? 2 : 1;
  }
  if (pos < 0) pos = 0;
  if (pos > int64_t(s->rd_end)) pos = s->rd_end;
  s->rd_pos = uint32_t(pos);
}

// DC difference (or a progressive first-scan DC difference) with table h; the buffer holds at
// least 31 bits.
inline int decode_dc(Bits& br, const Thuff& h) {
  const ThuffEntry e = h.first[br.buf >> 56];
  if (e.value < 256) {
    br.Skip(e.length);
    return e.value;
  }
  if (e.value < 512) {
    br.Skip(e.length);
    const unsigned ssss = unsigned(e.value) - 256;
    return huff_extend(br.Get(ssss), ssss);
  }
  const ThuffLong* l = huff_find_long(&h, e.length, e.run, unsigned(br.buf >> 48));
  br.Skip(l->info >> 9);
  const unsigned run = (l->info >> 4) & 31, ssss = l->info & 15;
  if (run == 0) return 0;
  return huff_extend(br.Get(ssss), ssss);
}

// One AC symbol: run (0 for an end-of-band with class `value`), value (0 for ZRL).
struct AcSymbol {
  int value;
  unsigned run;
  bool undefined;
};

inline AcSymbol decode_ac(Bits& br, const Thuff& h) {
  const ThuffEntry e = h.first[br.buf >> 56];
  if (e.value < 256) {
    br.Skip(e.length);
    return {e.value, e.run, e.length == 0};
  }
  if (e.value < 512) {
    br.Skip(e.length);
    const unsigned ssss = unsigned(e.value) - 256;
    return {huff_extend(br.Get(ssss), ssss), e.run, false};
  }
  const ThuffLong* l = huff_find_long(&h, e.length, e.run, unsigned(br.buf >> 48));
  br.Skip(l->info >> 9);
  const unsigned run = (l->info >> 4) & 31, ssss = l->info & 15;
  if (run == 0) return {int(ssss), 0, false};
  return {ssss ? huff_extend(br.Get(ssss), ssss) : 0, run, false};
}

// Low 16 bits of (v * q + round) >> 16 in 32-bit arithmetic.
inline short dequant(int v, int q, uint32_t round) {
  return short(uint16_t((uint32_t(v) * uint32_t(q) + round) >> 16));
}

// Makes `need` bytes available for the next block, writing the position back first.
bool secure(Simgfd* s, Bits& br, long need) {
  if (br.end - br.p >= need) return true;
  s->rd_pos = uint32_t(br.p - s->buffer);
  if (!refresh_buffer_sloppy(s, need)) return false;
  br.p = s->buffer + s->rd_pos;
  br.end = s->buffer + s->rd_end;
  return true;
}

// Restart inside a progressive scan: the bit state goes back to the stream, jpg_rst finds the
// marker, and the reader starts over with an empty buffer.
long scan_restart(Simgfd* s, Tjpar* t, Bits& br) {
  s->rd_pos = uint32_t(br.p - s->buffer);
  bits_to(t, br);
  const long r = jpg_rst(s);
  br = bits_from(t, s->buffer + s->rd_pos, s->buffer + s->rd_end);
  return r;
}

void scan_finish(Simgfd* s, Tjpar* t, const Bits& br) {
  s->rd_pos = uint32_t(br.p - s->buffer);
  bits_to(t, br);
  jpg_bbuf_unload(s);
}

// Correction bit for a non-zero coefficient of a refinement scan.
inline void refine(Bits& br, short& w) {
  if (br.cnt == 0)
    br.FillNearEnd();  // the caller keeps the buffer topped up; this is only the last resort
  if (br.Get(1))
    w = short(uint16_t(2 * w + (w > 0 ? 1 : -1)));
  else
    w = short(uint16_t(2 * w));
}

// The first position in [k, se] whose coefficient is not zero, or se + 1. Most positions of a
// refinement band are zero: they are passed four at a time.
inline long next_nonzero(const short* c, long k, long se) {
  while (k <= se && (k & 3)) {
    if (c[k]) return k;
    ++k;
  }
  while (k + 3 <= se) {
    uint64_t four;
    std::memcpy(&four, c + k, 8);
    if (four) break;
    k += 4;
  }
  for (; k <= se; ++k)
    if (c[k]) return k;
  return se + 1;
}

}  // namespace

uint32_t jpg_overrun(const Tjpar* t) { return consumed_fake(t->bit_count, t->bit_fake); }

const unsigned char* decode_blocks(Tjpar* t, short* dst, const unsigned char* p,
                                   const unsigned char* end) {
  Bits br = bits_from(t, p, end);
  uint32_t ac_mask = 0;
  for (unsigned b = 0; b < t->scan_blocks; ++b) {
    Tjcomp* c = &t->comp[t->block_comp[b]];
    short* blk = dst + t->block_offset[b];
    const unsigned char* zz = c->zz_table;
    const int* q = t->qmul[c->qsel];

    if (br.cnt < 32) br.Fill();
    c->dc_pred = int32_t(uint32_t(c->dc_pred) + uint32_t(decode_dc(br, t->htab[c->dc_table])));
    blk[zz[0]] = dequant(c->dc_pred, q[0], 0);

    const Thuff& h = t->htab[c->ac_table];
    unsigned k = 0;
    for (;;) {
      if (br.cnt < 32) br.Fill();
      const ThuffEntry e = h.first[br.buf >> 56];
      if (e.value < 256) {
        br.Skip(e.length);
        if (e.run == 0) break;
        k += e.run;
        if (k > 63) break;  // corrupt data: a run past the block ends it
        blk[zz[k]] = dequant(e.value, q[k], 32768);
      } else if (e.value < 512) {
        br.Skip(e.length);
        const unsigned ssss = unsigned(e.value) - 256;
        const int v = huff_extend(br.Get(ssss), ssss);
        k += e.run;
        if (k > 63) break;
        blk[zz[k]] = dequant(v, q[k], 32768);
      } else {
        const ThuffLong* l = huff_find_long(&h, e.length, e.run, unsigned(br.buf >> 48));
        br.Skip(l->info >> 9);
        const unsigned run = (l->info >> 4) & 31, ssss = l->info & 15;
        if (run == 0) break;
        k += run;
        if (k > 63) break;
        if (ssss) blk[zz[k]] = dequant(huff_extend(br.Get(ssss), ssss), q[k], 32768);
      }
      if (k >= 63) break;
    }
    if (k) ac_mask |= 1u << b;
  }
  t->ac_mask = ac_mask;
  bits_to(t, br);
  return br.p;
}

namespace {

// The blocks of a progressive scan in coding order: for each, its coefficients in the store
// (`scratch` for blocks of layout MCUs past the image) and its scan block.
class ScanWalk {
 public:
  ScanWalk(const Tjpar* t, const JpegScanShape& shape, short* scratch)
      : m_t(t), m_shape(shape), m_scratch(scratch) {
    if (!shape.interleaved) StartRow();
  }

  // The next block; false after the last.
  inline bool Next(short** c, unsigned* b) {
    if (m_shape.interleaved) {
      if (m_y >= m_t->coded_y) return false;
      const unsigned k = m_b;
      const uint32_t ux = m_x * m_t->group_w + m_t->block_unit_x[k],
                     uy = m_y * m_t->group_h + m_t->block_unit_y[k];
      *c = ux < m_t->mcus_x && uy < m_t->mcus_y
               ? m_t->coef_cursor + (long(uy) * m_t->mcus_x + ux) * m_shape.step +
                     64 * m_t->block_number[k]
               : m_scratch;
      *b = k;
      if (++m_b == m_t->scan_blocks) {
        m_b = 0;
        if (++m_x == m_t->coded_x) {
          m_x = 0;
          ++m_y;
        }
      }
      return true;
    }
    if (m_y >= m_shape.rows) return false;
    *c = m_unit + 64 * m_b;
    *b = 0;
    if (++m_b == m_shape.unit_w) {
      m_b = 0;
      m_unit += m_shape.step;
    }
    if (++m_x == m_shape.cols) {
      m_x = 0;
      if (++m_y < m_shape.rows) StartRow();
    }
    return true;
  }

 private:
  // One component: the first block of block row m_y.
  void StartRow() {
    m_b = 0;
    m_unit = m_t->coef_cursor + long(m_y / m_shape.unit_h) * m_t->mcus_x * m_shape.step +
             64 * (m_shape.first_block + (m_y % m_shape.unit_h) * m_shape.unit_w);
  }

  const Tjpar* m_t;
  const JpegScanShape& m_shape;
  short* m_scratch;
  uint32_t m_x = 0, m_y = 0;  // coded MCU (several components) or block (one component)
  unsigned m_b = 0;           // scan block, or the block's column inside its layout MCU
  short* m_unit = nullptr;    // one component: the layout MCU of the next block
};

// Runs a progressive scan: walks its blocks, handles restarts by counting blocks, secures `need`
// bytes before each block and calls per_block(bits, coefficients, scan block), which returns 0 or
// an error number that ends the scan.
template <class PerBlock>
long run_scan(Simgfd* s, const JpegScanShape& shape, long restart_blocks, long need,
              long restart_error, long data_error, PerBlock per_block) {
  Tjpar* t = jpg_par(s);
  Bits br = bits_from(t, s->buffer + s->rd_pos, s->buffer + s->rd_end);
  long counter = 0;
  alignas(16) short scratch[64] = {};
  ScanWalk walk(t, shape, scratch);
  short* c;
  unsigned b;
  while (walk.Next(&c, &b)) {
    if (counter == restart_blocks) {
      if (scan_restart(s, t, br) != 0) return img_error(restart_error);
      counter = 0;
    }
    ++counter;
    if (!secure(s, br, need)) {
      scan_finish(s, t, br);
      return img_error(data_error);
    }
    const long r = per_block(br, c, b);
    if (r != 0) {
      scan_finish(s, t, br);
      return r;
    }
    if (br.Overrun() > kJpgMaxOverrun) {  // the file ends inside the scan
      scan_finish(s, t, br);
      return img_error(data_error);
    }
  }
  // A whole scan lies inside the data: a scan that took even one byte past the end was cut short
  // (its end-of-band runs may have covered the rest with a few bits).
  const bool cut = br.Overrun() > 0;
  scan_finish(s, t, br);
  return cut ? img_error(data_error) : 0;
}

}  // namespace

long jpg_decode_scan_dc(Simgfd* s, const JpegScanShape& shape, long refine_scan,
                        long restart_blocks) {
  Tjpar* t = jpg_par(s);
  return run_scan(s, shape, restart_blocks, 13, kJpgErrDcRestart, kJpgErrDcData,
                  [&](Bits& br, short* c, unsigned b) {
                    if (br.cnt < 32) br.Fill();
                    if (refine_scan) {
                      c[0] = short(uint16_t(2 * c[0] + int(br.Get(1))));
                    } else {
                      Tjcomp* comp = &t->comp[t->block_comp[b]];
                      comp->dc_pred = int32_t(uint32_t(comp->dc_pred) +
                                              uint32_t(decode_dc(br, t->htab[comp->dc_table])));
                      c[0] = short(uint16_t(comp->dc_pred));
                    }
                    return 0l;
                  });
}

long jpg_decode_scan_ac(Simgfd* s, const JpegScanShape& shape, long Ss, long Se, long Ah,
                        long /*Al*/, long restart_blocks) {
  // A first scan (Ah = 0) finds its band still zero, so the walk needs neither correction bits
  // nor a look at the stored coefficients: runs are counted directly and blocks of an end-of-band
  // run are not touched. Refinement scans walk the band.
  const bool first_scan = Ah == 0;
  Tjpar* t = jpg_par(s);
  uint32_t eob_run = 0;
  const long r =
      run_scan(s, shape, restart_blocks, 768, kJpgErrAcRestart, kJpgErrAcData,
               [&](Bits& br, short* c, unsigned b) {
                 long k = Ss;
                 if (eob_run == 0) {
                   const Thuff& h = t->htab[t->comp[t->block_comp[b]].ac_table];
                   while (k <= Se) {
                     if (br.cnt < 32) br.Fill();
                     const AcSymbol sym = decode_ac(br, h);
                     if (sym.undefined) {
                       std::fprintf(stderr, "\nUndefined code occured\n");
                       return -1l;
                     }
                     if (sym.run == 0) {
                       // End of band: this block and eob_run - 1 more get only their correction
                       // bits.
                       if (br.cnt < 32) br.Fill();
                       eob_run = (1u << sym.value) + br.Get(unsigned(sym.value));
                       break;
                     }
                     if (first_scan) {
                       k += sym.run - 1;
                       if (k > Se) break;
                       if (sym.value != 0) c[k] = short(sym.value);
                       ++k;
                       continue;
                     }
                     unsigned zeros = sym.run;
                     for (; k <= Se; ++k) {
                       if (br.cnt == 0) br.Fill();
                       if (c[k] != 0) {
                         refine(br, c[k]);
                       } else if (--zeros == 0) {
                         if (sym.value != 0) c[k] = short(sym.value);
                         ++k;
                         break;
                       }
                     }
                   }
                 }
                 if (eob_run > 0) {
                   if (!first_scan) {
                     for (k = next_nonzero(c, k, Se); k <= Se; k = next_nonzero(c, k + 1, Se)) {
                       if (br.cnt == 0) br.Fill();
                       refine(br, c[k]);
                     }
                   }
                   --eob_run;
                 }
                 return 0l;
               });
  if (r == 0) refresh_buffer_sloppy(s, 4);
  return r;
}

long jpg_rst(Simgfd* s) {
  jpg_bbuf_unload(s);
  Tjpar* t = jpg_par(s);
  for (Tjcomp& c : t->comp) c.dc_pred = 0;
  for (;;) {
    const unsigned char* q = refresh_buffer(s, 2);
    if (!q) return img_error(kJpgErrRestart);
    if (q[0] == 0xFF && q[1] >= 0xD0 && q[1] <= 0xD7) {
      s->rd_pos += 2;
      return 0;
    }
    ++s->rd_pos;
  }
}

void jpg_bbuf_unload(Simgfd* s) {
  Tjpar* t = jpg_par(s);
  unload_bits(s, t->bit_buf, t->bit_count, t->bit_fake);
  t->bit_buf = 0;
  t->bit_count = 0;
  t->bit_fake = 0;
}
