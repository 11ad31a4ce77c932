#pragma once

// Reconstruction kernels of the JPEG decoder on 16-bit samples in units of 1/64: the scaled
// AAN inverse DCT and the chroma doubling filter. All arithmetic is 16-bit with wrap-around in
// eight lanes, bit-exact whatever the lane type; the templates take the lane type
// (jpeg_lanes::Scalar or jpeg_lanes::Sse2), the plain functions use the fastest one available.

#include "codec/JpegLanes.h"

// Inverse DCT of the 64 coefficients at `blk` (16-byte aligned) into 8 rows of 8 samples at `dst`,
// `dst` + pitch, ... (pitch in bytes); clears the coefficients afterwards. A block stored in
// transposed order comes out in image orientation, one stored in natural order transposed.
void sidct(unsigned char* dst, long pitch, short* blk);

// As sidct for a block whose only non-zero coefficient is the DC: 64 samples equal to blk[0].
void sidct_dc(unsigned char* dst, long pitch, short* blk);

// Doubles one transposed 8x8 chroma block `cur` (row r = image column r) into 8 image rows of 16
// samples, with columns 6, 7 of `prev` and 0, 1 of `next` as the outer neighbours.
void h_interpol_8_16(unsigned char* dst, long pitch, const short* prev, const short* cur,
                     const short* next);

// Doubles 8 source rows (rows -2..9 read, row k at src + k * pitch) into 16 output rows (row m at
// dst + m * pitch), in groups of 8 samples, (width + 7) >> 3 groups. Output may overlap the source
// rows in the interleaved layout of the 4:4:0 and 4:2:0 loaders.
void v_interpol_8_16(unsigned char* dst, const unsigned char* src, long pitch, long width);

// Quadruples n samples of one row (16-bit, image orientation) into 4n, each output the centred
// linear interpolation of its two nearest source samples (weights 5/8 and 3/8, 7/8 and 1/8),
// the first and last sample repeated outwards.
void h_interpol_quadruple(unsigned char* dst, const unsigned char* src, long n);

namespace jpeg_lanes {

// The 1-D scaled AAN transform, in place on x[0..7].
template <class L>
inline void aan_1d(L* x) {
  const L s04 = x[0] + x[4], d04 = x[0] - x[4];
  const L o = x[2] + x[6];
  const L r = s04 - o;
  const L t26 = x[2] - x[6];
  const L d = t26 + mulhi(t26, 27146) - o;
  const L A = d04 + d, D = d04 - d;
  const L t = x[5] - x[3], u = x[1] - x[7];
  const L tu = t + u;
  const L v = tu + mulhi(tu, -15377);
  const L c = x[1] + x[7], e = x[3] + x[5];
  const L ce = c + e;
  const L u2 = u + u;
  const L U = u2 + mulhi(u2, 20091) - v - ce;
  const L cme = c - e;
  const L W = U - (cme + mulhi(cme, 27146));
  const L V = v + t + mulhi(t, 5400) + W;
  x[0] = ce + o + s04;
  x[1] = A + U;
  x[2] = D - W;
  x[3] = r + V;
  x[4] = r - V;
  x[5] = D + W;
  x[6] = A - U;
  x[7] = o + s04 - ce;
}

template <class L>
inline void sidct_t(unsigned char* dst, long pitch, short* blk) {
  const L* tag = nullptr;
  L x[8];
  for (int i = 0; i < 8; ++i) x[i] = load(tag, blk + 8 * i);
  aan_1d(x);
  transpose(x);
  aan_1d(x);
  const L zero = splat(tag, 0);
  for (int i = 0; i < 8; ++i) {
    store(dst + i * pitch, x[i]);
    store(blk + 8 * i, zero);
  }
}

// The doubling filter: weights (-2, 8, 30, -5, 1) / 32 and (1, -5, 30, 8, -2) / 32 on a..e, each
// term truncated on its own.
template <class L>
inline void double_5(const L& a, const L& b, const L& c, const L& d, const L& e, L& o0, L& o1) {
  o0 = c + sra(e - d, 5) - sra(a + c, 4) - sra(d, 3) + sra(b, 2);
  o1 = c + sra(a - b, 5) - sra(c + e, 4) - sra(b, 3) + sra(d, 2);
}

// Horizontal doubling of transposed data: c[0..7] are source columns -2..5 (lanes = image rows);
// writes 8 image rows of 8 output samples.
template <class L>
inline void h_interpol_8_8(unsigned char* dst, long pitch, const L* c) {
  L o[8];
  for (int k = 0; k < 4; ++k)
    double_5(c[k], c[k + 1], c[k + 2], c[k + 3], c[k + 4], o[2 * k], o[2 * k + 1]);
  transpose(o);
  for (int i = 0; i < 8; ++i) store(dst + i * pitch, o[i]);
}

template <class L>
inline void h_interpol_8_16_t(unsigned char* dst, long pitch, const short* prev, const short* cur,
                              const short* next) {
  const L* tag = nullptr;
  L c[12];
  c[0] = load(tag, prev + 48);
  c[1] = load(tag, prev + 56);
  for (int i = 0; i < 8; ++i) c[2 + i] = load(tag, cur + 8 * i);
  c[10] = load(tag, next);
  c[11] = load(tag, next + 8);
  h_interpol_8_8(dst, pitch, c);
  h_interpol_8_8(dst + 16, pitch, c + 4);
}

template <class L>
inline void v_interpol_8_16_t(unsigned char* dst, const unsigned char* src, long pitch,
                              long width) {
  const L* tag = nullptr;
  const long groups = (width + 7) >> 3;
  for (long g = 0; g < groups; ++g) {
    L s[12];
    for (int k = 0; k < 12; ++k) s[k] = load(tag, src + (k - 2) * pitch + 16 * g);
    for (int k = 0; k < 8; ++k) {
      L o0, o1;
      double_5(s[k], s[k + 1], s[k + 2], s[k + 3], s[k + 4], o0, o1);
      store(dst + 2 * k * pitch + 16 * g, o0);
      store(dst + (2 * k + 1) * pitch + 16 * g, o1);
    }
  }
}

}  // namespace jpeg_lanes
