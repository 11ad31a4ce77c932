#pragma once

// Streaming kernels on raw double arrays behind vm::Vector and vm::Matrix. Lengths and strides are
// in elements. No kernel checks lengths. The element kernels (add, sub, scale, triad2) accept dst
// equal to any input (element k is read before it is written) but not a partial overlap.
//
// The element kernels and the fast dot product work in pairs of doubles; their results are fixed
// to the bit by the order below, which callers' numerics depend on:
// - element kernels: when dst is not 16-byte aligned, element 0 is done alone; then pairs (k, k+1)
//   while k < n - 1; then a last single element.
// - vector_triad2 computes a + (s b + t c) in a pair step and (a + s b) + t c for a single element.

// dst[k] = a[k] + b[k].
void vector_add(double* dst, const double* a, const double* b, long n);
// dst[k] = a[k] - b[k].
void vector_sub(double* dst, const double* a, const double* b, long n);
// dst[k] = s src[k].
void vector_scale(double* dst, const double* src, double s, long n);
// dst[k] = a[k] + s b[k] + t c[k].
void vector_triad2(double* dst, const double* a, const double* b, double s, const double* c,
                   double t, long n);

// Fast dot product: a misaligned p[0] q[0] goes to an extended-precision scalar accumulator; from
// there lane 0 sums the even and lane 1 the odd positions, four elements per step, then one pair,
// then a last element into the scalar accumulator; result = scalar + (lane 0 + lane 1), rounded
// once. 0 for n < 1.
double vector_corr_1(const double* p, const double* q, long n);
// Four dot products of p with q[0..3]; out[j] is exactly vector_corr_1(p, q[j], n).
void vector_corr_1_x4(const double* p, const double* const q[4], long n, double out[4]);
// Eight dot products of p[0], p[1] with q[0..3]; out[r][j] is exactly vector_corr_1(p[r], q[j], n).
// p[0] and p[1] must be equally aligned (both or neither on a 16-byte boundary).
void vector_corr_1_2x4(const double* const p[2], const double* const q[4], long n,
                       double* const out[2]);
// C (m x n, row stride ldc): element (i, j) is exactly vector_corr_1 over k < K of the arrays
// X(i, k) = X[i * xi + k * xk] and Y(k, j) = Y[k * ldy + j] copied into 16-byte aligned contiguous
// arrays (so no element is peeled). transpose(A) B is (X = A, xi = 1, xk = lda, Y = B); A
// transpose(B) is (X = A, xi = lda, xk = 1, Y = transpose(B)). The SIMD lanes run across j, each
// keeping the even/odd accumulators of its own dot product. C must not overlap X or Y.
void matrix_corr_columns(double* C, unsigned long ldc, const double* X, unsigned long xi,
                         unsigned long xk, const double* Y, unsigned long ldy, unsigned m,
                         unsigned n, unsigned K);
// Dot product in an extended-precision accumulator that gains (p[k] q[k] + p[k+1] q[k+1]) per pair,
// formed in double; a last element is added alone.
double vector_corr_1_precise(const double* p, const double* q, long n);

// dst[r * dst_step] = precise dot of row r of A (at r * stride) with x over cols elements, for
// every row; writes nothing unless cols and rows are both at least 1.
void mul_mat_vec(double* dst, long dst_step, const double* A, long stride, const double* x,
                 long cols, long rows);

// Copies height rows of width elements.
void copy_rect(double* dst, unsigned long dst_stride, const double* src, unsigned long src_stride,
               unsigned width, unsigned height);

// dst (width rows x height columns) = transpose of src (height rows x width columns). The square
// case is safe in place (dst == src with equal strides); otherwise the two must not overlap.
void transpose(double* dst, unsigned long dst_stride, const double* src, unsigned long src_stride,
               unsigned width, unsigned height);

// True when [p, p + n) and [q, q + m) intersect.
bool overlapp(const double* p, unsigned long n, const double* q, unsigned long m);

namespace vm {

// Angle in radians (0 to pi) between the n-element arrays a and b; 0 with the warning
// "VectorAngle: vector(s) with zero length" when either has zero (or non-finite) length.
double VectorAngle(const double* a, const double* b, long n);

}  // namespace vm
