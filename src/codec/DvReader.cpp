#include "codec/DvReader.h"

#include <cstdio>
#include <cstring>

#include "codec/BigEndian.h"
#include "codec/DvTables.h"
#include "codec/ImgIo.h"
#include "codec/JpegLanes.h"
#include "codec/Yuv4mpegReader.h"
#include "codec/YuvImage.h"

namespace dv {

namespace {

// The luma areas hold 112 bits each and the chroma areas 80, of which the first 12 are header
// bits. Together they fill bytes 4 to 79 of an 80-byte DIF block without a gap.
constexpr int kAreaStart[6] = {4, 18, 32, 46, 60, 70};  // bytes into the DIF block
constexpr int kAreaBytes[6] = {14, 14, 14, 14, 10, 10};

// At least 57 bits from bit `pos` on, most significant first. Bits past the segment read as 0,
// so that a code near its end depends only on the segment's own bytes.
inline uint64_t peek64(const unsigned char* seg, unsigned pos) {
  const unsigned byte = pos >> 3;
  uint64_t w;
  // The eight-byte load has to end inside the segment: byte 392 is the last start that fits (392 +
  // 8 = 400), and from byte 393 on the bytes are gathered one at a time.
  if (byte + 8 <= unsigned(kDvSegmentBytes)) {
    std::memcpy(&w, seg + byte, 8);
    w = load_be(w);
  } else {
    w = 0;
    for (unsigned i = 0; i < 8; ++i)
      w = w << 8 | (byte + i < unsigned(kDvSegmentBytes) ? seg[byte + i] : 0u);
  }
  return w << (pos & 7);
}

// A null scan_pos marks a finished block, a non-null scan_end one that still has bits. An overrun
// clears both, so such a block neither lends nor borrows.
inline bool lends(const Tblk* b) { return !b->scan_pos && b->scan_end; }

// Spare bits of `donors` (complete blocks with bits left, in order) go to `receivers` (unfinished
// blocks, in order): the bits of a receiver's code that did not fit are put in front of the
// donor's spare bits and the receiver reads on from there.
long lend_bits(Tblk* const* donors, int nd, Tblk* const* receivers, int nr, unsigned char* seg) {
  int d = 0;
  while (d < nd && !lends(donors[d])) ++d;
  if (d == nd) return kUnfinished;
  for (int i = 0; i < nr; ++i) {
    Tblk* r = receivers[i];
    for (;;) {
      Tblk* donor = donors[d];
      const unsigned n = unsigned(r->bit_end - r->bit_pos);
      // 16 bits are copied although n is smaller: no code is longer than 16 bits, so at most 15
      // are pending. The bits overwritten in front of the donor's position have been read already,
      // since even an empty block spends 12 header bits and a 4-bit end code.
      if (n > 0) prepend(seg, donor->bit_pos, r->bit_end);
      // With 5 bits pending and a donor at bit 600, the receiver reads on from bit 595 up to the
      // donor's end.
      r->bit_pos = uint16_t(donor->bit_pos - n);
      r->bit_end = donor->bit_end;
      const long result = parse_blk(r, seg);
      if (result == kOverrun) return kOverrun;
      // The bits the receiver took are gone from the donor, so the next receiver starts where this
      // one stopped.
      donor->bit_pos = r->bit_pos;
      if (result == kComplete) {
        // What is left stays with the donor. Without this reset the receiver would offer the same
        // bits a second time in pass 3.
        r->scan_end = nullptr;
        break;
      }
      // This donor is used up. Its tail now holds the receiver's pending bits, which move on to
      // the next donor through r->bit_end.
      donor->scan_end = nullptr;
      do {
        ++d;
      } while (d < nd && !lends(donors[d]));
      if (d == nd) return kUnfinished;
    }
  }
  return kComplete;
}

#if defined(__GNUC__)
#define DV_INLINE __attribute__((always_inline)) inline
#else
#define DV_INLINE inline
#endif

// One-dimensional 8-point flow of the 8-8 transform on eight 16-bit lanes with wrap-around. Kept
// inline: called apart, its sixteen lane vectors go through memory.
template <class L>
DV_INLINE void flow88(const L* x, L* out) {
  // Factors above one half do not fit a signed 16-bit fraction of 65536, so their whole part is
  // added separately: 1 - 15377/65536 = 0.7654, 3 - 25354/65536 = 2.6131, -1 - 27146/65536 =
  // -1.4142. The scale factors of the single frequencies are missing here because the unweighting
  // tables already contain them.
  const L o = x[2] + x[6], s04 = x[0] + x[4], m04 = x[0] - x[4];
  const L r = s04 - o;
  const L t = x[5] - x[3], u = x[1] - x[7];
  const L tu = t + u;
  const L v = tu + jpeg_lanes::mulhi(tu, -15377);
  const L c = x[1] + x[7], e = x[3] + x[5];
  const L ce = c + e, cme = c - e;
  const L u2 = u + jpeg_lanes::mulhi(u, -25354) + u + u - v - ce;
  const L w = jpeg_lanes::mulhi(cme, -27146) - cme + u2;
  const L t2 = t + jpeg_lanes::mulhi(t, 5400) + v + w;
  const L m26 = x[2] - x[6];
  const L d = o + jpeg_lanes::mulhi(m26, -27146) - m26;
  const L A = m04 - d, d2 = m04 + d;
  out[0] = ce + o + s04;
  out[1] = u2 + A;
  out[2] = d2 - w;
  out[3] = r + t2;
  out[4] = r - t2;
  out[5] = d2 + w;
  out[6] = A - u2;
  out[7] = o + s04 - ce;
}

inline unsigned char clamp255(long long v) {
  return v < 0 ? 0 : v > 255 ? 255 : static_cast<unsigned char>(v);
}

inline void render_blk(unsigned char* dst, long stride, Tblk* b) {
  if (b->mode == 0) {
    sidct_88(dst, stride, b->coef);
  } else {
    sidct_248(dst, stride, b->coef);
  }
}

}  // namespace

void prepend(unsigned char* seg, unsigned p, unsigned e) {
  const uint32_t v = uint32_t(seg[e / 8 - 2]) << 8 | seg[e / 8 - 1];
  // p - 16 and p have the same offset within a byte. For p = 28 the target is bits 12 to 27: first
  // is 1, shift is 4, and the mask 0xFFFF0 selects the middle 16 bits of bytes 1 to 3.
  const unsigned first = (p - 16) >> 3, shift = p & 7;
  if (shift == 0) {
    seg[first] = uint8_t(v >> 8);
    seg[first + 1] = uint8_t(v);
    return;
  }
  // Three bytes: the first keeps its bits in front of p - 16, the last its bits from p on.
  const uint32_t mask = 0xFFFFu << (8 - shift);
  uint32_t w = uint32_t(seg[first]) << 16 | uint32_t(seg[first + 1]) << 8 | seg[first + 2];
  w = (w & ~mask) | v << (8 - shift);
  seg[first] = uint8_t(w >> 16);
  seg[first + 1] = uint8_t(w >> 8);
  seg[first + 2] = uint8_t(w);
}

// Reads codes until the end code, an overrun or a code that crosses bit_end, and saves its state
// so that a later call resumes at that very code. The coefficients must be zero beforehand,
// because positions skipped by a run are not written.
long parse_blk(Tblk* b, const unsigned char* seg) {
  unsigned pos = b->bit_pos;
  const unsigned end = b->bit_end;
  const uint8_t* scan = b->scan_pos;
  const uint8_t* const scan_end = b->scan_end;
  const uint32_t* const weights = b->weights;
  // The bits from pos on, `held` of them valid: a reload every few codes keeps the memory load off
  // the chain from one code's length to the next code's lookup.
  uint64_t bits = 0;
  unsigned held = 0;
  for (;;) {
    // A lookup needs up to 16 valid bits; a reload supplies 57 to 64, so held cannot drop below
    // zero when a code's length is subtracted.
    if (held < 16) {
      bits = peek64(seg, pos);
      held = 64 - (pos & 7);
    }
    uint32_t e = vlcshort[bits >> (64 - kVlcShortBits)];
    // Entries of real codes carry run + 1 in their second byte and are therefore at least 256. A
    // smaller value means that the short table could not settle the code.
    if (e < 256) {  // end of block or a long code
      e = vlc_code(uint32_t(bits >> 48));
      if (e == 4) {
        if (pos + 4 > end) break;
        b->scan_pos = nullptr;
        // An end code that stops exactly at the boundary leaves nothing to lend.
        if (pos + 4 == end) b->scan_end = nullptr;
        b->bit_pos = uint16_t(pos + 4);
        return kComplete;
      }
      if ((e & 0xFF) == 0) {  // no code: cannot happen with the complete code table
        b->scan_pos = b->scan_end = nullptr;
        b->bit_pos = uint16_t(pos);
        return kOverrun;
      }
    }
    const unsigned len = e & 0xFF;
    // The lookup may have seen bits of the next area, so the length is checked against this
    // block's own end. pos stays in front of the code, which lets lend_bits move its first bits to
    // a donor.
    if (pos + len > end) break;
    pos += len;
    bits <<= len;
    held -= len;
    const unsigned run1 = (e >> 8) & 0xFF;
    // scan rests on the last entry placed, at first the DC entry with 64 entries left. Run 0 gives
    // run1 = 1, the first AC entry; run1 = 64 would step off the table.
    if (run1 >= unsigned(scan_end - scan)) {
      b->scan_pos = b->scan_end = nullptr;
      b->bit_pos = uint16_t(pos);
      return kOverrun;
    }
    scan += run1;
    const int i = *scan;
    // Amplitude -3 with weight 32768 gives -98304 >> 10 = -96. The signed 64-bit product keeps the
    // sign, which multiplying by the unsigned weight directly would lose.
    b->coef[i] = int16_t((int64_t(int16_t(e >> 16)) * int64_t(weights[i])) >> 10);
  }
  b->scan_pos = scan;
  b->bit_pos = uint16_t(pos);
  return kUnfinished;
}

long decode_pass_2(Tblk* first, unsigned char* seg) {
  Tblk* donors[6];
  Tblk* receivers[6];
  int nr = 0;
  for (int i = 0; i < 6; ++i) {
    // All six blocks are listed, receivers included, since lend_bits skips those that cannot lend.
    donors[i] = first + i;
    if (first[i].scan_pos) receivers[nr++] = first + i;
  }
  return lend_bits(donors, 6, receivers, nr, seg);
}

long decode_pass_3(Tmb mb[5], unsigned char* seg) {
  Tblk* donors[30];
  Tblk* receivers[30];
  int nd = 0, nr = 0;
  for (int j = 0; j < 5; ++j) {
    for (Tblk& b : mb[j].blk) {
      // A macroblock that is not done has nothing to give here: either none of its blocks
      // finished, or pass 2 used up its spare bits. Overruns do not get this far.
      if (mb[j].done) {
        donors[nd++] = &b;
      } else if (b.scan_pos) {
        receivers[nr++] = &b;
      }
    }
  }
  return lend_bits(donors, nd, receivers, nr, seg);
}

long decode_5mcb(Tmb mb[5], unsigned char* seg, long /*sequence*/) {
  long segment = 0;
  for (int j = 0; j < 5; ++j) {
    const unsigned dif = 80u * unsigned(j);
    const unsigned qno = seg[dif + 3] & 15u;
    long result = 0;
    for (int k = 0; k < 6; ++k) {
      Tblk& b = mb[j].blk[k];
      const unsigned start = dif + unsigned(kAreaStart[k]);
      const unsigned char* p = seg + start;
      // The DC value is a signed 9-bit number whose lowest bit is the top bit of the second byte.
      // Adding 257 turns -256..255 into 1..512. DC 0 becomes 257 * 32 + 16 = 8240 in the
      // transform, and 8240 >> 6 = 128, the middle of the pixel range.
      const int dc = int(int8_t(p[0])) * 2 + (p[1] >> 7);
      b.coef[0] = int16_t(dc + 257);
      b.mode = uint8_t((p[1] >> 6) & 1);
      const unsigned cls = (p[1] >> 4) & 3u;
      b.weights = unweight_tab[b.mode * 64 + cls * 16 + qno];
      b.scan_pos = zigzag[b.mode];
      b.scan_end = zigzag[b.mode] + 64;
      // Nine DC bits, one mode bit and two class bits come before the first AC code.
      b.bit_pos = uint16_t(start * 8 + 12);
      b.bit_end = uint16_t((start + unsigned(kAreaBytes[k])) * 8);
      result |= parse_blk(&b, seg);
    }
    // Lending helps when the results are mixed: if all blocks are unfinished nobody has bits to
    // give, and if all are complete nobody needs them. An overrun adds 4 to the value and so skips
    // the pass as well.
    if (result == (kUnfinished | kComplete)) result = decode_pass_2(mb[j].blk, seg);
    mb[j].done = result == kComplete;
    segment |= result;
  }
  if (segment == (kUnfinished | kComplete)) segment = decode_pass_3(mb, seg);
  // A block still unfinished after the last pass is not an error; it is drawn from the
  // coefficients found so far.
  return (segment & kOverrun) ? -1 : 0;
}

void sidct_88(unsigned char* dst, long stride, int16_t* coef) {
  using L = jpeg_lanes::Native;
  // The DC value counts in half pixel steps, so a factor of 32 matches the final shift by 6. The
  // largest value, 512 * 32 + 16 = 16400, fits a 16-bit lane.
  coef[0] = int16_t(coef[0] * 32 + 16);
  L x[8], p[8];
  // Row a holds horizontal frequency a in lanes b (vertical frequencies).
  for (int a = 0; a < 8; ++a) x[a] = jpeg_lanes::load(static_cast<const L*>(nullptr), coef + 8 * a);
  flow88(x, p);              // p[n]: horizontal position n, lanes b
  jpeg_lanes::transpose(p);  // p[b]: vertical frequency b, lanes n
  flow88(p, x);              // x[m]: line m, lanes n
  for (int m = 0; m < 8; ++m) {
#ifdef CAMSOLV_JPEG_SSE2
    // packus limits the result to 0..255, as clamp255 does in the other branch: DC 255 alone
    // yields 16400 >> 6 = 256, stored as 255.
    const __m128i px = _mm_srai_epi16(x[m].v, 6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + m * stride), _mm_packus_epi16(px, px));
#else
    int16_t line[8];
    jpeg_lanes::store(line, jpeg_lanes::sra(x[m], 6));
    for (int n = 0; n < 8; ++n) dst[m * stride + n] = clamp255(line[n]);
#endif
  }
  std::memset(coef, 0, 64 * sizeof(int16_t));
}

void sidct_248(unsigned char* dst, long stride, int16_t* coef) {
  coef[0] = int16_t(coef[0] * 32 + 16);
  int64_t tmp[8][8];  // line, horizontal frequency
  for (int b = 0; b < 8; ++b) {
    int64_t x[8], s[4], d[4];
    // The factor 4 here and the 256 of the row stage make 1024, and 1024 / 65536 = 1 / 64, the
    // same overall scale as the shift by 6 in sidct_88.
    for (int k = 0; k < 8; ++k) x[k] = 4 * int64_t(coef[8 * k + b]);
    for (int k = 0; k < 4; ++k) {
      // Rows 0 to 3 hold the sum of the two fields and rows 4 to 7 their difference, by vertical
      // frequency. s therefore rebuilds the even lines and d the odd ones, interleaved through the
      // index f.
      s[k] = x[k] + x[k + 4];
      d[k] = x[k] - x[k + 4];
    }
    const int64_t* src[2] = {s, d};
    for (int f = 0; f < 2; ++f) {
      const int64_t* z = src[f];
      const int64_t e0 = z[0] + z[2], e1 = z[0] - z[2];
      const int64_t o0 = z[3] - ((z[1] * 53) >> 7), o1 = z[1] + ((z[3] * 53) >> 7);
      tmp[0 + f][b] = e0 + o1;
      tmp[2 + f][b] = e1 - o0;
      tmp[4 + f][b] = e1 + o0;
      tmp[6 + f][b] = e0 - o1;
    }
  }
  std::memset(coef, 0, 64 * sizeof(int16_t));
  for (int line = 0; line < 8; ++line) {
    const int64_t* x = tmp[line];
    // The same flow as flow88 with 8 fraction bits: 362 / 256 = 1.414, 669 / 256 = 2.613, 277 /
    // 256 = 1.082.
    const int64_t z11 = x[1] + x[7], z12 = x[1] - x[7], z13 = x[3] + x[5], z10 = x[5] - x[3];
    const int64_t t7 = 256 * (z11 + z13), t11 = 362 * (z11 - z13), z5 = 196 * (z10 + z12);
    const int64_t t10 = -277 * z10 - z5, t12 = 669 * z12 - z5;
    const int64_t t6 = t12 - t7, t5 = t6 - t11, t4 = t10 - t5;
    const int64_t e10 = 256 * (x[0] + x[4]), e11 = 256 * (x[0] - x[4]);
    const int64_t e13 = 256 * (x[2] + x[6]), e12 = 362 * (x[2] - x[6]) - e13;
    const int64_t e0 = e10 + e13, e3 = e10 - e13, e1 = e11 + e12, e2 = e11 - e12;
    const int64_t px[8] = {e0 + t7, e1 + t6, e2 - t5, e3 - t4, e3 + t4, e2 + t5, e1 - t6, e0 - t7};
    for (int n = 0; n < 8; ++n) dst[line * stride + n] = clamp255(px[n] >> 16);
  }
}

void mb_render_420(unsigned char* y, unsigned char* u, unsigned char* v, Tmb* mb) {
  render_blk(y, 720, &mb->blk[0]);
  render_blk(y + 8, 720, &mb->blk[1]);
  render_blk(y + 8 * 720, 720, &mb->blk[2]);
  render_blk(y + 8 * 720 + 8, 720, &mb->blk[3]);
  // Block 4 belongs to v and block 5 to u, the reverse of the parameter order.
  render_blk(v, 368, &mb->blk[4]);
  render_blk(u, 368, &mb->blk[5]);
}

void mb_render_411(unsigned char* y, unsigned char* u, unsigned char* v, Tmb* mb) {
  for (int k = 0; k < 4; ++k) render_blk(y + 8 * k, 720, &mb->blk[k]);
  render_blk(v, 192, &mb->blk[4]);
  render_blk(u, 192, &mb->blk[5]);
}

// 720 pixels are 22.5 macroblocks of 32, so those at the right edge cover 16 x 16 luma pixels
// instead of 32 x 8. Their chroma is 4 wide and 16 high: the left half of the decoded block
// supplies the upper eight lines, the right half the lower eight.
void mb_render_411_rborder(unsigned char* y, unsigned char* u, unsigned char* v, Tmb* mb) {
  render_blk(y, 720, &mb->blk[0]);
  render_blk(y + 8, 720, &mb->blk[1]);
  render_blk(y + 8 * 720, 720, &mb->blk[2]);
  render_blk(y + 8 * 720 + 8, 720, &mb->blk[3]);
  unsigned char* planes[2] = {v, u};
  for (int c = 0; c < 2; ++c) {
    unsigned char block[64];
    render_blk(block, 8, &mb->blk[4 + c]);
    for (int line = 0; line < 8; ++line) {
      std::memcpy(planes[c] + line * 192, block + 8 * line, 4);
      std::memcpy(planes[c] + (line + 8) * 192, block + 8 * line + 4, 4);
    }
  }
}

namespace {

// Offset of video segment k in a DIF sequence: after the header, subcode and auxiliary blocks,
// each group of three segments follows one audio block.
inline long segment_offset(int k) { return 560 + 1280 * (k / 3) + 400 * (k % 3); }

template <bool kPal>
long decode_dvs(unsigned char* y, unsigned char* u, unsigned char* v, const unsigned char* dif,
                long sequence) {
  if (sequence < 0 || sequence >= (kPal ? 12 : 10)) return -1;
  Tmb mb[5];
  // parse_blk relies on zeroed coefficients. Later segments find them so because the transforms
  // clear each block they draw.
  std::memset(mb, 0, sizeof(mb));
  // The passes rewrite the segment; a copy keeps the caller's bytes as they were.
  unsigned char seg[kDvSegmentBytes];
  const uint8_t* places = (kPal ? mbpos_420 : mbpos_411) + 270 * sequence;
  for (int k = 0; k < 27; ++k) {
    std::memcpy(seg, dif + segment_offset(k), kDvSegmentBytes);
    if (decode_5mcb(mb, seg, sequence) < 0) return -1;
    for (int j = 0; j < 5; ++j) {
      const long x = places[10 * k + 2 * j], yy = places[10 * k + 2 * j + 1];
      if (kPal) {
        mb_render_420(y + 16 * yy * 720 + 16 * x, u + 8 * yy * 368 + 8 * x,
                      v + 8 * yy * 368 + 8 * x, &mb[j]);
      } else if (x > 21) {
        // In 4:1:1, x counts 32-pixel steps and yy 8-line steps. Column 22 starts at pixel 704, 16
        // short of the edge, and so needs the folded layout.
        mb_render_411_rborder(y + 8 * yy * 720 + 32 * x, u + 8 * yy * 192 + 8 * x,
                              v + 8 * yy * 192 + 8 * x, &mb[j]);
      } else {
        mb_render_411(y + 8 * yy * 720 + 32 * x, u + 8 * yy * 192 + 8 * x, v + 8 * yy * 192 + 8 * x,
                      &mb[j]);
      }
    }
  }
  return 0;
}

}  // namespace

long decode_dvs_420(unsigned char* y, unsigned char* u, unsigned char* v, const unsigned char* dif,
                    long sequence) {
  return decode_dvs<true>(y, u, v, dif, sequence);
}

long decode_dvs_411(unsigned char* y, unsigned char* u, unsigned char* v, const unsigned char* dif,
                    long sequence) {
  return decode_dvs<false>(y, u, v, dif, sequence);
}

}  // namespace dv

namespace {

// The converters receive these pointers in place of pixels. u and v point to line buffers that the
// next load overwrites, so a record has to be used before then.
struct LineRecord {
  const unsigned char* y;
  const unsigned char* u;
  const unsigned char* v;
};

long read_dv_hdr(Simgfd* s, bool pal) {
  const uint32_t height = pal ? 576 : 480;
  const long mode = pal ? kYuv420 : kYuv411;
  if (img_check_size(720, height) != 0) return kImgErrImageSize;
  YuvImage* image = alloc_yuvimage(mode, 720, height);
  if (!image) {
    std::fprintf(stderr, "DV: no memory for the frame store\n");
    return img_error(kDvErrMemory);
  }
  // Macroblocks that damaged data leave undrawn show black, not whatever the heap held.
  static const unsigned char kClear[3] = {16, 128, 128};
  for (int p = 0; p < 3; ++p) {
    std::memset(image->plane[p].data, kClear[p],
                size_t(image->plane[p].stride) * image->plane[p].height);
  }
  // The record is filled in after the last failure exit, so a failed call leaves it unchanged.
  s->width = 720;
  s->height = height;
  s->orientation = 1;
  s->bits_per_pixel = 8;
  s->channels = 3;
  s->chroma_mode = uint8_t(mode);
  s->stream_flags = pal ? uint8_t(kYuvPalDv) : 0;
  std::snprintf(s->format_name, sizeof(s->format_name), "%s", pal ? "PAL-DV" : "NTSC-DV");
  s->line_bytes = sizeof(LineRecord);
  s->first_frame_offset = 0;
  s->frame_size = uint64_t(pal ? 12 : 10) * kDvSequenceBytes;
  s->codec_state = image;
  s->codec_aux = nullptr;
  s->load_line = pal ? load_paldv : load_ntscdv;
  s->to_rgb32 = cv_yuv8_32;
  s->to_rgb64 = cv_yuv8_64;
  s->cleanup = cleanup_yuv;
  return 0;
}

unsigned char* load_dv(unsigned char* scratch, Simgfd* s, long nbytes, bool pal) {
  YuvImage* image = static_cast<YuvImage*>(s->codec_state);
  if (!image || nbytes < long(sizeof(LineRecord))) return nullptr;
  // A fresh open or a seek starts a frame.
  if (s->line_index == 0) s->loader_value = 0;
  const uint32_t y = s->loader_value;
  if (y >= s->height) {
    std::fprintf(stderr, "DV: line %u asked for, the frame has %u\n", y, s->height);
    img_error(kDvErrPastEnd);
    return nullptr;
  }
  YuvPlane* planes = image->plane;
  if (y == 0) {
    const long sequences = pal ? 12 : 10;
    for (long q = 0; q < sequences; ++q) {
      // When this fails, loader_value is still 0 while rd_pos has moved past the sequences already
      // read.
      const unsigned char* dif = refresh_buffer(s, kDvSequenceBytes);
      if (!dif) {
        std::fprintf(stderr, "DV: the frame ends inside DIF sequence %ld\n", q);
        img_error(kDvErrShortData);
        return nullptr;
      }
      s->rd_pos += uint32_t(kDvSequenceBytes);
      // A damaged segment only leaves the rest of its sequence undrawn; the frame goes on.
      if (pal) {
        dv::decode_dvs_420(planes[0].data, planes[1].data, planes[2].data, dif, q);
      } else {
        dv::decode_dvs_411(planes[0].data, planes[1].data, planes[2].data, dif, q);
      }
    }
  }
  const YuvPlane& u = planes[1];
  const YuvPlane& v = planes[2];
  if (pal) {
    // 4:2:0 has fewer chroma lines than luma lines, so the interpolation gets the whole plane and
    // the line number. 4:1:1 has a chroma line for each luma line, and row y is passed directly.
    interpolate_line_420(image->line_u, y, u.data, u.stride, u.width, u.height, kYuvPalDv);
    interpolate_line_420(image->line_v, y, v.data, v.stride, v.width, v.height, kYuvPalDv);
  } else {
    interpolate_line_411(image->line_u, u.data + uint64_t(y) * u.stride, u.width);
    interpolate_line_411(image->line_v, v.data + uint64_t(y) * v.stride, v.width);
  }
  const LineRecord record = {planes[0].data + uint64_t(y) * planes[0].stride, image->line_u,
                             image->line_v};
  std::memcpy(scratch, &record, sizeof(record));
  ++s->loader_value;
  return scratch;
}

}  // namespace

long read_paldv_hdr(Simgfd* s) { return read_dv_hdr(s, true); }
long read_ntscdv_hdr(Simgfd* s) { return read_dv_hdr(s, false); }

unsigned char* load_paldv(unsigned char* scratch, Simgfd* s, long nbytes) {
  return load_dv(scratch, s, nbytes, true);
}

unsigned char* load_ntscdv(unsigned char* scratch, Simgfd* s, long nbytes) {
  return load_dv(scratch, s, nbytes, false);
}
