#include "core/VectorKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/AlignedMemory.h"
#include "core/Logging.h"
#include "core/LoggingOutputFunction.h"
#include "core/ReferenceDotProducts.h"

namespace {

// Collects the log's lines while it lives. A marker line first, so a warning that an earlier test
// left as the last line is not folded into a repeat count.
class LogLines : public LoggingOutputFunction {
 public:
  LogLines() {
    logging::SetOutputFunction(this);
    logging::Message(logging::Always, "log capture start");
    m_lines.clear();
  }
  ~LogLines() override { logging::RemoveOutputFunction(this); }
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    m_lines.push_back(message->GetMessage());
  }
  const std::vector<std::string>& Lines() const { return m_lines; }

 private:
  std::vector<std::string> m_lines;
};

// 32-byte aligned scratch with a given element offset, random contents.
struct Buffer {
  Buffer(long n, int offset, std::mt19937& rng) : block(n + 4), data(block() + offset), size(n) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (long k = 0; k < n + 4 - offset; ++k) data[k] = u(rng);
  }
  AlignedMemory<double> block;
  double* data;
  long size;
};

TEST(VectorKernels, FastDotProductSumsEvenAndOddLanes) {
  // Seven elements from an aligned start: one four-step, one pair, one scalar. Lane 0 sees
  // 1e16 + 1 + 1 (each 1 lost), lane 1 sees -1e16, the scalar the last 1: result 1 where a
  // left-to-right sum gives 3.
  alignas(16) const double p[7] = {1e16, -1e16, 1, 0, 1, 0, 1};
  alignas(16) const double q[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(vector_corr_1(p, q, 7), 1.0);
  EXPECT_EQ(vector_corr_1(p, q, 0), 0.0);
  EXPECT_EQ(vector_corr_1(p, q, -3), 0.0);
  double out[4];
  const double* qs[4] = {q, q, p, q};
  vector_corr_1_x4(p, qs, 7, out);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[2], vector_corr_1(p, p, 7));
}

TEST(VectorKernels, FastDotProductMatchesReferenceOrderForAnyAlignment) {
  std::mt19937 rng(7);
  for (long n = 0; n <= 17; ++n) {
    for (int po = 0; po < 2; ++po) {
      for (int qo = 0; qo < 2; ++qo) {
        Buffer p(n, po, rng), q(n, qo, rng), q1(n, 1 - qo, rng), q2(n, qo, rng), q3(n, 0, rng);
        const double expected = reference_corr_1(p.data, q.data, n);
        EXPECT_EQ(vector_corr_1(p.data, q.data, n), expected) << n << " " << po << qo;
        const double* qs[4] = {q.data, q1.data, q2.data, q3.data};
        double out[4];
        vector_corr_1_x4(p.data, qs, n, out);
        for (int j = 0; j < 4; ++j)
          EXPECT_EQ(out[j], reference_corr_1(p.data, qs[j], n)) << n << " " << po << qo << " " << j;
      }
    }
  }
}

TEST(VectorKernels, PreciseDotProductKeepsAnExtendedAccumulator) {
  // Pairs (1e16 + 0), (1 + 0), (-1e16 + 0) and a last 1: the extended accumulator keeps the 1s.
  const double p[7] = {1e16, 0, 1, 0, -1e16, 0, 1};
  const double q[7] = {1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(vector_corr_1_precise(p, q, 7), 2.0);
  EXPECT_EQ(vector_corr_1_precise(p, q, 0), 0.0);
  // Within a pair the two products are summed in double first.
  const double r[2] = {1e16, 1};
  const double s[4] = {1e16, 1, -1e16, 0};
  EXPECT_EQ(vector_corr_1_precise(r, q, 2), 1e16);
  EXPECT_EQ(vector_corr_1_precise(s, q, 4), 0.0);
}

// With a = 1, b = c = 1 and s = t = 2^-53 a pair step gives a + (s b + t c) = 1 + 2^-52 and a
// single element (a + s b) + t c = 1, so the results show which elements went through which path.
TEST(VectorKernels, ElementKernelsPeelMisalignedDestinationAndTail) {
  struct Case {
    int dst_offset;
    long n;
    const char* singles;
  };
  const Case cases[] = {
      {1, 5, "10000"},  // dst 8 bytes past a boundary: element 0 alone, 1-4 in two pairs
      {0, 5, "00001"},  // aligned: two pairs and a last single element
      {1, 4, "1001"},  {0, 1, "1"}, {1, 1, "1"}, {1, 2, "11"}, {0, 6, "000000"},
  };
  const double s = std::ldexp(1.0, -53);
  for (const Case& c : cases) {
    for (int input_offset = 0; input_offset < 2; ++input_offset) {  // aligned and unaligned loads
      AlignedMemory<double> dst_block(c.n + 4), in_block(3 * (c.n + 4));
      double* dst = dst_block() + c.dst_offset;
      double* a = in_block() + input_offset;
      double* b = a + c.n + 4;
      double* cc = b + c.n + 4;
      for (long k = 0; k < c.n; ++k) a[k] = b[k] = cc[k] = 1.0;
      dst[c.n] = -7.0;
      vector_triad2(dst, a, b, s, cc, s, c.n);
      for (long k = 0; k < c.n; ++k) {
        const double expected = c.singles[k] == '1' ? 1.0 : 1.0 + 2 * s;
        EXPECT_EQ(dst[k], expected)
            << "offset " << c.dst_offset << ", n " << c.n << ", element " << k;
      }
      EXPECT_EQ(dst[c.n], -7.0) << "nothing written past n";
    }
  }
}

TEST(VectorKernels, ElementKernelsComputeEveryElementInPlaceToo) {
  std::mt19937 rng(3);
  for (long n = 0; n <= 9; ++n) {
    for (int offset = 0; offset < 2; ++offset) {
      Buffer a(n, offset, rng), b(n, 1 - offset, rng), c(n, offset, rng), d(n, offset, rng);
      std::vector<double> a0(a.data, a.data + n);
      std::vector<double> out(n + 1, 99.0);
      vector_add(out.data(), a.data, b.data, n);
      for (long k = 0; k < n; ++k) EXPECT_EQ(out[k], a0[k] + b.data[k]);
      vector_sub(out.data() + 1, a.data, b.data, n);
      for (long k = 0; k < n; ++k) EXPECT_EQ(out[k + 1], a0[k] - b.data[k]);
      std::vector<double> d0(d.data, d.data + n);
      vector_scale(d.data, d.data, -3.0, n);  // in place
      for (long k = 0; k < n; ++k) EXPECT_EQ(d.data[k], -3.0 * d0[k]);
      vector_triad2(a.data, a.data, b.data, 0.5, c.data, 2.0, n);  // dst is the first input
      for (long k = 0; k < n; ++k)
        EXPECT_NEAR(a.data[k], a0[k] + 0.5 * b.data[k] + 2.0 * c.data[k], 1e-15);
      vector_add(b.data, a.data, b.data, n);  // dst is the second input
      vector_scale(c.data, a.data, 2.0, n);
      for (long k = 0; k < n; ++k) EXPECT_EQ(c.data[k], 2.0 * a.data[k]);
    }
  }
}

TEST(VectorKernels, MatrixVectorProductWritesOnlyWithWork) {
  const double A[2][3] = {{1, 2, 3}, {4, 5, 6}};
  const double x[3] = {1, -1, 2};
  double dst[4] = {9, 9, 9, 9};
  mul_mat_vec(dst, 2, &A[0][0], 3, x, 3, 2);
  EXPECT_EQ(dst[0], 5.0);
  EXPECT_EQ(dst[2], 11.0);
  EXPECT_EQ(dst[1], 9.0);
  double untouched[2] = {9, 9};
  mul_mat_vec(untouched, 1, &A[0][0], 3, x, 0, 2);
  mul_mat_vec(untouched, 1, &A[0][0], 3, x, 3, 0);
  EXPECT_EQ(untouched[0], 9.0);
}

TEST(VectorKernels, CopyRectAndTransposeMatchReferenceLoops) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (unsigned h = 0; h <= 9; ++h) {
    for (unsigned w = 0; w <= 9; ++w) {
      for (unsigned pad = 0; pad < 3; pad += 2) {
        const unsigned long ss = w + pad, ds = h + 1 + pad;
        std::vector<double> src(h * ss + 1), dst(w * ds + 1, -5.0),
            copy(h * (w + pad + 1) + 1, -5.0);
        for (double& v : src) v = u(rng);
        copy_rect(copy.data(), w + pad + 1, src.data(), ss, w, h);
        transpose(dst.data(), ds, src.data(), ss, w, h);
        for (unsigned r = 0; r < h; ++r) {
          for (unsigned c = 0; c < w; ++c) {
            EXPECT_EQ(copy[r * (w + pad + 1) + c], src[r * ss + c]);
            EXPECT_EQ(dst[c * ds + r], src[r * ss + c]) << w << "x" << h << " at " << r << "," << c;
          }
        }
        if (w > 0) {
          EXPECT_EQ(dst[h], -5.0) << "spare element of row 0 untouched";
        }
      }
    }
  }
  // Large transposes (tiled) land every element in the same place.
  const unsigned large[][2] = {{32, 32}, {33, 47}, {47, 33}, {40, 31}};
  for (const auto& size : large) {
    const unsigned w = size[0], h = size[1];
    std::vector<double> src(h * (w + 1)), dst(w * (h + 3));
    for (double& v : src) v = u(rng);
    transpose(dst.data(), h + 3, src.data(), w + 1, w, h);
    for (unsigned r = 0; r < h; ++r)
      for (unsigned c = 0; c < w; ++c)
        ASSERT_EQ(dst[c * (h + 3) + r], src[r * (w + 1) + c]) << w << "x" << h;
  }
  // Unpadded copies are one block.
  const double block[6] = {1, 2, 3, 4, 5, 6};
  double target[6] = {};
  copy_rect(target, 3, block, 3, 3, 2);
  EXPECT_EQ(target[5], 6.0);
}

TEST(VectorKernels, SquareTransposeWorksInPlace) {
  for (unsigned n = 1; n <= 9; ++n) {
    for (unsigned long stride : {static_cast<unsigned long>(n), n + 3ul}) {
      std::vector<double> m(n * stride), original;
      for (unsigned i = 0; i < n * stride; ++i) m[i] = i;
      original = m;
      transpose(m.data(), stride, m.data(), stride, n, n);
      for (unsigned r = 0; r < n; ++r)
        for (unsigned c = 0; c < n; ++c)
          EXPECT_EQ(m[r * stride + c], original[c * stride + r]) << n;
    }
  }
}

TEST(VectorKernels, OverlapTable) {
  double a[10];
  // q < p + n and p < q + m: an empty range strictly inside another counts as overlapping.
  struct Case {
    long p, n, q, m;
    bool overlap;
  };
  const Case cases[] = {{0, 5, 5, 5, false}, {0, 6, 5, 5, true},  {5, 5, 0, 5, false},
                        {5, 5, 0, 6, true},  {2, 0, 0, 10, true}, {0, 10, 3, 1, true}};
  for (const Case& c : cases)
    EXPECT_EQ(overlapp(a + c.p, c.n, a + c.q, c.m), c.overlap)
        << c.p << " " << c.n << " " << c.q << " " << c.m;
}

TEST(VectorAngle, AnglesAndDegenerateOperands) {
  const double x[3] = {1, 0, 0}, y2[3] = {0, 2, 0}, minus_x[3] = {-3, 0, 0}, zero[3] = {0, 0, 0};
  const double diag[3] = {1, 1, 0};
  LogLines log;
  EXPECT_DOUBLE_EQ(vm::VectorAngle(x, y2, 3), M_PI / 2);
  EXPECT_DOUBLE_EQ(vm::VectorAngle(x, minus_x, 3), M_PI);
  EXPECT_DOUBLE_EQ(vm::VectorAngle(x, diag, 3), M_PI / 4);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(vm::VectorAngle(zero, x, 3), 0.0);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0], "Warning: VectorAngle: vector(s) with zero length");
  EXPECT_EQ(vm::VectorAngle(x, zero, 0), 0.0);

  // Parallel vectors whose quotient rounds to 1 + 2^-52: clamped, not NaN.
  const double a[3] = {8.7107814540936026, 6.926218366896812, -3.7345297382250688};
  const double s = 0.49096325731472668;
  const double b[3] = {a[0] * s, a[1] * s, a[2] * s};
  EXPECT_EQ(vm::VectorAngle(a, b, 3), 0.0);
  const double c[3] = {-b[0], -b[1], -b[2]};
  EXPECT_FALSE(std::isnan(vm::VectorAngle(a, c, 3)));
}

}  // namespace
