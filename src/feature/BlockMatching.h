#pragma once

#include <cstdint>

// Kernels of the block-matching tracker on 32-bit images: halving, fixed-point sub-pixel
// interpolation with windowed-sinc or Gaussian kernels, an exhaustive integer block search and a
// gradient refinement to sub-pixel.
//
// Images are rows of 32-bit pixels given by the first pixel, a row stride in pixels, a width and a
// height; the four bytes of a pixel are four channels (memory order blue, green, red, alpha), all
// treated alike. Intermediate lines hold four 16-bit values per pixel. Positions are pixels with
// integer values at pixel centres. Every function is re-entrant: no state, no logging; the
// temporary lines and blocks of the correlator's sizes live on the stack, larger ones on the heap.

// Halves src (width x height) into dst: (width / 2) x (height / 2) pixels, an odd last column or
// row dropped. A source under 2 pixels wide or high writes nothing.
void DownsampleImage_2x2(unsigned int* dst, long dst_stride, const unsigned int* src,
                         long src_stride, long width, long height);
// One source row (4 bytes a pixel, at least 2 * out_width pixels) halved horizontally into
// out_width pixels of four 16-bit values scaled by 32.
void downsample2us4h(int16_t* dst, const unsigned char* src, long out_width);
// One output row from six horizontally halved lines (rows 2i-2 .. 2i+3), values rounded and
// clamped to bytes.
void downsample2su4v(unsigned int* dst, const int16_t* const lines[6], long out_width);

// The match record of HBlockMatch and GradRefine: [0], [1] the feature in the first image (read
// only); [2], [3] its estimate in the second image (read and updated).
//
// Searches +-sx, +-sy pixels around the estimate for the bw x bh block of the second image closest
// (sum of absolute differences plus 4 per pixel of city-block distance) to the block of the first
// image centred on the feature, then refines with GradRefine when iterations >= 1 and returns its
// result. Otherwise returns the best cost, or 2147483647 (estimate unchanged) when there was no
// search. -1: block size below 1; -2: the block at the estimate leaves the second image (or a
// position is not a finite number). Negative search ranges count as 0.
long HBlockMatch(double* pos, const unsigned int* img1, const unsigned int* img2, long stride,
                 long width, long height, long bw, long bh, long sx, long sy, long iterations);
// Lucas-Kanade refinement of the estimate with Gaussian kernels that narrow from one iteration to
// the next. 0: estimate updated; -1: block size below 1; -2: ill-conditioned (flat block);
// -3: the refinement wandered more than 2 pixels. On failure the estimate is unchanged.
long GradRefine(double* pos, const unsigned int* img1, const unsigned int* img2, long stride,
                long width, long height, long bw, long bh, long iterations);

// The bw x bh block (32-bit pixels) whose top-left pixel centre lies at (x, y), with 6-tap kernels
// of parameter b; rows and columns outside the source repeat its edge.
void InterpolateBlock_6(unsigned int* dst, long dst_stride, long bw, long bh,
                        const unsigned int* src, long src_stride, double x, double y, double b,
                        long src_width, long src_height);
// The same with 8-tap kernels into four 16-bit values a pixel (dst_stride in 16-bit values):
// the intensity scaled by 32, or with grad_x / grad_y its derivative in x / y scaled by 16.
void InterpolateBlock_8_16(int16_t* dst, long dst_stride, long bw, long bh, const unsigned int* src,
                           long src_stride, long src_width, long src_height, double x, double y,
                           bool grad_x, bool grad_y, double b);

// Interpolation taps for the fraction f (columns -2 .. +3 or -3 .. +4), summing to 32768; the taps
// at offsets 0 and +1 are capped at 32767.
void mktp6(int16_t* taps, double f, double b);
void mktp8(int16_t* taps, double f, double b);
// Derivative taps for columns -3 .. +4, scaled by 16384 over the interpolation weights' sum.
void mkgf8(int16_t* taps, double f, double b);
// Kernel values at distance a: for b > 0 a windowed sinc of bandwidth b (window of 3 or 4
// lobes), else the Gaussian exp(b a^2); gf8iant is the derivative of tp8iant in a.
double tp6iant(double a, double b);
double tp8iant(double a, double b);
double gf8iant(double a, double b);
// sin(t) / t and its derivative.
double si(double t);
double diff_si(double t);
// Rounded to the nearest integer (halves away from zero), clamped to [-32768, 32767]; NaN gives 0.
long clipd2i(double v);

// Horizontal filters of one source row (4 bytes a pixel, src_width pixels): output pixel i is
// centred on column first + i; columns outside the row repeat its edge. Values scaled by 64.
void filter_hor_line6(int16_t* dst, const unsigned char* src, long src_width, long first,
                      const int16_t* taps, long out_width);
void filter_hor_line8(int16_t* dst, const unsigned char* src, long src_width, long first,
                      const int16_t* taps, long out_width);
// Vertical filters of six (eight) lines of width pixels: bytes packed into pixels, or 16-bit
// values (intensity scaled by 32, derivative by 16).
void filter_ver_line6(unsigned int* dst, const int16_t* const lines[6], const int16_t* taps,
                      long width);
void filter_ver_line8_16(int16_t* dst, const int16_t* const lines[8], const int16_t* taps,
                         long width);

// Copies the bw x bh block at (left, top) of src; pixels outside the source are 0.
void copy_block(unsigned int* dst, long dst_stride, const unsigned int* src, long src_stride,
                long src_width, long src_height, long left, long top, long bw, long bh);
// Copies rows of bw pixels into a dense buffer (stride bw).
void get_block(unsigned int* dst, const unsigned int* src, long src_stride, long bw, long rows);
// Sum of absolute differences of n pixels over all four channels.
long sad_l(const unsigned int* a, const unsigned int* b, long n);
// 4 (|dy| + |dx|).
long dist_pen(long dy, long dx);
// a = (a + b) >> 1 for the 4 n values of n pixels.
void average_s(int16_t* a, const int16_t* b, long n);
// With d = p - q per channel k: S[k] = sum r d, S[4+k] = sum s d, S[8+k] = sum r^2,
// S[12+k] = sum r s, S[16+k] = sum s^2 over n pixels.
void sum_ge(int64_t* S, const int16_t* p, const int16_t* q, const int16_t* r, const int16_t* s,
            long n);
