/*
 * Checks dense Matrix and Vector operations on owned storage and on views of caller memory. The
 * sweeps walk the list from shapes(), build operands with External and compare each result with a
 * reference. Where sums are involved, the comparison is bit for bit with a reference that groups
 * the terms in the same way, so several tests hand it the very row pointers the operation used,
 * and a plain loop gives a second check within 1e-13. Other tests fix the rules for stride,
 * resizing, failed allocation and targets that are also operands.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "core/AlignedMemory.h"
#include "core/Matrix.h"
#include "core/ReferenceDotProducts.h"
#include "core/Vector.h"

namespace {

using vm::Matrix;
using vm::Vector;

std::uintptr_t address(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// A matrix on caller memory: `offset` doubles past a 32-byte boundary, the given stride, random
// elements and NaN in the spare elements (any read of them would poison a result).
struct External {
  // The two extra doubles leave room for the offset, which must be 0, 1 or 2. For 2 rows, 3
  // columns, stride 4 and offset 1, the block has 10 doubles; row 0 lies at indices 1 to 3, index
  // 4 is spare and row 1 starts at 5.
  External(unsigned rows, unsigned cols, unsigned long stride, int offset, std::mt19937& rng)
      : block(rows * stride + 2), m(block() + offset, rows, cols, stride) {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (unsigned long k = 0; k < rows * stride + 2 - offset; ++k)
      block()[offset + k] = std::numeric_limits<double>::quiet_NaN();
    for (unsigned i = 0; i < rows; ++i)
      for (unsigned j = 0; j < cols; ++j) m(i, j) = u(rng);
  }
  // Must stay declared before m: members are initialized in declaration order, and m takes its
  // pointer from block.
  AlignedMemory<double> block;
  Matrix m;
};

// Shapes, strides and alignments for the cross-checks: sizes 1..17, odd strides, unaligned views.
struct Shape {
  unsigned rows, cols;
  unsigned long pad;
  int offset;
};
std::vector<Shape> shapes() {
  std::vector<Shape> out;
  // Gives 17 * 9 = 153 shapes. For r = 2 and c = 3 the pad is 5 % 3 = 2, so the stride becomes 5,
  // and the offset is 9 % 2 = 1. With such an odd stride the alignment changes from row to row.
  for (unsigned r = 1; r <= 17; ++r)
    for (unsigned c : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u})
      out.push_back({r, c, (r + c) % 3, static_cast<int>((r * 3 + c) % 2)});
  return out;
}

double naive_dot_rows(const Matrix& A, unsigned i, const Matrix& B, unsigned j) {
  double s = 0;
  for (unsigned k = 0; k < A.Cols(); ++k) s += A(i, k) * B(j, k);
  return s;
}

TEST(Matrix, OwnedStorageHasEvenStrideExternalKeepsItsOwn) {
  Matrix owned(3, 3);
  EXPECT_EQ(owned.Stride(), 4u);
  EXPECT_EQ(address(owned.GetData()) % 32, 0u);
  double outside[12];
  for (double& v : outside) v = -1.0;
  Matrix external(outside, 3, 3);
  EXPECT_EQ(external.Stride(), 3u);
  EXPECT_EQ(Matrix(outside, 2, 3, 5).Stride(), 5u);
  EXPECT_EQ(Matrix(4, 5).Stride(), 6u);
  EXPECT_EQ(Matrix(1, 1).Stride(), 2u);

  for (unsigned i = 0; i < 3; ++i) owned[i][3] = 42.0;  // spare elements
  owned.Clear();
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(owned(i, 2), 0.0);
    EXPECT_EQ(owned[i][3], 42.0) << "row by row: the spare element stays";
  }
  external.Clear();
  for (int k = 0; k < 9; ++k) EXPECT_EQ(outside[k], 0.0);
  EXPECT_EQ(outside[9], -1.0);

  outside[4] = 7.0;
  external.Resize(3, 3);  // same shape: keeps binding and contents
  EXPECT_EQ(external.GetData(), outside);
  EXPECT_EQ(external(1, 1), 7.0);
  // A new shape drops the binding and moves to owned storage, which is why the stride goes from 3
  // to 4.
  external.Resize(2, 3);
  EXPECT_NE(external.GetData(), outside);
  EXPECT_EQ(external.Stride(), 4u);
  EXPECT_EQ(outside[4], 7.0) << "external memory is left alone";
  external.Resize(0, 3);
  EXPECT_EQ(external.GetData(), nullptr);
}

TEST(Vector, ResizeKeepsOnlyTheSameDimension) {
  double outside[4] = {1, 2, 3, 4};
  Vector v(outside, 4);
  v.Resize(4);
  EXPECT_EQ(v.GetData(), outside);
  v.Resize(3);
  EXPECT_NE(v.GetData(), outside);
  EXPECT_EQ(address(v.GetData()) % 32, 0u);
  EXPECT_EQ(outside[0], 1.0);
  v.Resize(0);
  EXPECT_EQ(v.GetData(), nullptr);
  EXPECT_EQ(v.Dim(), 0u);
}

// A failed resize leaves no storage; the object must then also report no size, or the next
// resize to the same size would be skipped and the null storage used.
TEST(VectorMatrix, FailedResizeLeavesAnEmptyUsableObject) {
  Matrix m(2, 2);
  try {
    // Nearly 2^64 elements of 8 bytes cannot be counted in 64 bits, so the request must fail
    // instead of wrapping round to a small block.
    m.Resize(0xFFFFFFFFu, 0xFFFFFFFFu);
    ADD_FAILURE() << "no exception";
  } catch (const char* text) {
    EXPECT_STREQ(text, "memory allocation failed");
  }
  EXPECT_EQ(m.GetData(), nullptr);
  EXPECT_EQ(m.Rows(), 0u);
  EXPECT_EQ(m.Cols(), 0u);
  m.Identity(2);
  EXPECT_EQ(m(1, 1), 1.0);

  Vector v(3);
  EXPECT_THROW(v.Resize(~0ul / 4), const char*);
  EXPECT_EQ(v.Dim(), 0u);
  EXPECT_EQ(v.GetData(), nullptr);
  v.Resize(2);
  v.Clear();
  EXPECT_EQ(v[1], 0.0);
}

TEST(Matrix, AssignmentCopiesShapeAndElementsIntoEvenStride) {
  double outside[6] = {1, 2, 3, 4, 5, 6};
  const Matrix external(outside, 2, 3);
  // The stride goes from 3 to 4, so the rows cannot be copied as one run: element (1, 2) sits at
  // index 5 in the source and at index 6 in the copy.
  Matrix copy(external);
  EXPECT_EQ(copy.Stride(), 4u);
  EXPECT_EQ(copy(1, 2), 6.0);
  Matrix assigned;
  assigned = external;
  assigned = assigned;
  EXPECT_EQ(assigned.Rows(), 2u);
  EXPECT_EQ(assigned(1, 0), 4.0);
  Matrix id;
  id.Identity(3);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(id(i, j), i == j ? 1.0 : 0.0);
}

TEST(Matrix, SubReadsEachOperandWithItsOwnStride) {
  std::mt19937 rng(5);
  for (const Shape& s : shapes()) {
    External a(s.rows, s.cols, s.cols + s.pad, s.offset, rng);
    // The second operand gets the next pad and the opposite offset, so stride and alignment both
    // differ within the pair. With pad 2 and offset 1 for a, b has pad 0 and offset 0.
    External b(s.rows, s.cols, s.cols + (s.pad + 1) % 3, 1 - s.offset, rng);
    External flat_a(s.rows, s.cols, s.cols, 0, rng);
    External flat_b(s.rows, s.cols, s.cols, 1, rng);
    Matrix d;
    d.Sub(a.m, b.m);
    double flat[17 * 17];
    Matrix contiguous(flat, s.rows, s.cols);  // stride = columns everywhere: one kernel call
    contiguous.Sub(flat_a.m, flat_b.m);
    for (unsigned i = 0; i < s.rows; ++i) {
      for (unsigned j = 0; j < s.cols; ++j) {
        // One subtraction has a single correctly rounded result, so exact equality holds however
        // the kernel splits the row.
        EXPECT_EQ(d(i, j), a.m(i, j) - b.m(i, j));
        EXPECT_EQ(contiguous(i, j), flat_a.m(i, j) - flat_b.m(i, j));
      }
    }
    a.m.Sub(a.m, b.m);  // in place
    EXPECT_EQ(a.m(s.rows - 1, s.cols - 1), d(s.rows - 1, s.cols - 1));
  }
}

TEST(Vector, ElementOperationsAndDotProduct) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (unsigned long n = 0; n <= 17; ++n) {
    Vector a(n), b(n);
    for (unsigned long k = 0; k < n; ++k) {
      a[k] = u(rng);
      b[k] = u(rng);
    }
    Vector sum, diff, scaled;
    sum.Add(a, b);
    diff.Sub(a, b);
    scaled.Scale(a, 3.0);
    EXPECT_EQ(a * b, reference_corr_1(a.GetData(), b.GetData(), n));
    for (unsigned long k = 0; k < n; ++k) {
      EXPECT_EQ(sum[k], a[k] + b[k]);
      EXPECT_EQ(diff[k], a[k] - b[k]);
      EXPECT_EQ(scaled[k], 3.0 * a[k]);
    }
    Vector c(a);
    c.Add(c, b);  // in place
    b.Scale(b, -1.0);
    for (unsigned long k = 0; k < n; ++k) EXPECT_EQ(c[k], sum[k]);
    c.Sub(c, a);
    // Compared with sum - a instead of b, because (a + b) - a need not round back to b.
    for (unsigned long k = 0; k < n; ++k) EXPECT_EQ(c[k], sum[k] - a[k]);
  }
}

TEST(Vector, MulUsesPreciseRowSumsAndAllowsXAsTarget) {
  std::mt19937 rng(13);
  for (const Shape& s : shapes()) {
    External A(s.rows, s.cols, s.cols + s.pad, s.offset, rng);
    Vector x(s.cols);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (unsigned k = 0; k < s.cols; ++k) x[k] = u(rng);
    Vector y;
    y.Mul(A.m, x);
    ASSERT_EQ(y.Dim(), s.rows);
    for (unsigned i = 0; i < s.rows; ++i)
      EXPECT_EQ(y[i], reference_corr_1_precise(A.m[i], x.GetData(), s.cols))
          << s.rows << "x" << s.cols;
    if (s.rows == s.cols) {
      Vector z(x);
      z.Mul(A.m, z);  // the target is x itself: computed through a temporary
      for (unsigned i = 0; i < s.rows; ++i) EXPECT_EQ(z[i], y[i]);
    }
  }
  Matrix no_columns(3, 0);
  Vector empty, y(3);
  // y already has the right dimension and nonzero contents, so a product that merely skipped the
  // empty sums would leave 5 behind.
  for (int k = 0; k < 3; ++k) y[k] = 5.0;
  y.Mul(no_columns, empty);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(y[k], 0.0) << "an empty sum is 0";
}

// Transpose(A) x accumulated two rows at a time: an odd row count starts from x[0] row 0, an even
// one from zero; each pair step adds (x[i] row i + x[i+1] row i+1) to the pair-aligned elements and
// (this + x[i] row i) + x[i+1] row i+1 to a last odd element.
std::vector<double> reference_mul_atb(const Matrix& A, const Vector& x) {
  const unsigned rows = A.Rows(), cols = A.Cols();
  std::vector<double> r(cols, 0.0);
  unsigned i = 0;
  // Taking one row off an odd count leaves an even rest, so x[i + 1] and row i + 1 exist in each
  // pair step. Three rows give row 0 alone, then rows 1 and 2 together.
  if (rows % 2 == 1) {
    for (unsigned k = 0; k < cols; ++k) r[k] = x[0] * A(0, k);
    i = 1;
  }
  for (; i < rows; i += 2) {
    for (unsigned k = 0; k < cols; ++k) {
      // With 5 columns, elements 0 to 3 are in pairs and element 4 is the last odd one. The two
      // groupings can round differently, so both are needed for an exact match.
      const bool in_pair = k < cols - cols % 2;
      r[k] = in_pair ? r[k] + (x[i] * A(i, k) + x[i + 1] * A(i + 1, k))
                     : (r[k] + x[i] * A(i, k)) + x[i + 1] * A(i + 1, k);
    }
  }
  return r;
}

TEST(Vector, MulATBAccumulatesRowPairs) {
  std::mt19937 rng(17);
  for (const Shape& s : shapes()) {
    External A(s.rows, s.cols, s.cols + s.pad, s.offset, rng);
    Vector x(s.rows);
    for (unsigned k = 0; k < s.rows; ++k) x[k] = A.m(k, 0) * 0.5 - 0.1 * k;
    Vector y;
    y.MulATB(A.m, x);
    const std::vector<double> expected = reference_mul_atb(A.m, x);
    ASSERT_EQ(y.Dim(), s.cols);
    for (unsigned k = 0; k < s.cols; ++k) {
      EXPECT_EQ(y[k], expected[k]) << s.rows << "x" << s.cols << " element " << k;
      double naive = 0;
      for (unsigned i = 0; i < s.rows; ++i) naive += A.m(i, k) * x[i];
      EXPECT_NEAR(y[k], naive, 1e-13);
    }
  }
}

TEST(Matrix, ProductsMatchReferenceDotProducts) {
  std::mt19937 rng(19);
  for (const Shape& s : shapes()) {
    // Row count for B, between 1 and 17: 5 rows in A give 35 % 17 + 1 = 2.
    const unsigned other = (s.rows * 7) % 17 + 1;
    External A(s.rows, s.cols, s.cols + s.pad, s.offset, rng);
    // B's pad is 1 where A's is 0 or 2, and 0 where A's is 1, so the two strides differ for each
    // shape.
    External B(other, s.cols, s.cols + 1 - s.pad % 2, 1 - s.offset, rng);
    Matrix abt;
    abt.MulABT(A.m, B.m);
    ASSERT_EQ(abt.Rows(), s.rows);
    ASSERT_EQ(abt.Cols(), other);
    for (unsigned i = 0; i < s.rows; ++i) {
      for (unsigned j = 0; j < other; ++j) {
        // Takes the row pointers, so the reference sees the alignment the product saw and can
        // group its terms alike.
        EXPECT_EQ(abt(i, j), reference_corr_1(A.m[i], B.m[j], s.cols)) << i << "," << j;
        EXPECT_NEAR(abt(i, j), naive_dot_rows(A.m, i, B.m, j), 1e-13);
      }
    }

    // Owned operands: every row aligned, so no element is peeled.
    const Matrix owned_a(A.m), owned_b(B.m);
    Matrix owned;
    owned.MulABT(owned_a, owned_b);
    for (unsigned i = 0; i < s.rows; ++i)
      for (unsigned j = 0; j < other; ++j)
        EXPECT_EQ(owned(i, j), reference_corr_1(owned_a[i], owned_b[j], s.cols)) << i << "," << j;

    // Transpose(A) C with C of A's row count: through contiguous transposed copies.
    External C(s.rows, other, other + s.pad, s.offset, rng);
    Matrix atb;
    atb.MulATB(A.m, C.m);
    ASSERT_EQ(atb.Rows(), s.cols);
    ASSERT_EQ(atb.Cols(), other);
    Matrix at, ct;
    at.Transpose(A.m);
    ct.Transpose(C.m);
    for (unsigned i = 0; i < s.cols; ++i) {
      for (unsigned j = 0; j < other; ++j) {
        EXPECT_EQ(atb(i, j), reference_corr_1(at[i], ct[j], s.rows));
        double naive = 0;
        for (unsigned k = 0; k < s.rows; ++k) naive += A.m(k, i) * C.m(k, j);
        EXPECT_NEAR(atb(i, j), naive, 1e-13);
      }
    }
  }
}

TEST(Matrix, ProductsMayStoreIntoAnOperand) {
  std::mt19937 rng(23);
  for (const Shape& s : shapes()) {
    External A(s.rows, s.cols, s.cols + s.pad, s.offset, rng);
    const Matrix original(A.m);
    Matrix expected;
    expected.MulABT(A.m, A.m);  // same row addresses, so the same peeling
    A.m.MulABT(A.m, A.m);       // A A^T into A itself
    ASSERT_EQ(A.m.Rows(), s.rows);
    ASSERT_EQ(A.m.Cols(), s.rows);
    for (unsigned i = 0; i < s.rows; ++i)
      for (unsigned j = 0; j < s.rows; ++j) EXPECT_EQ(A.m(i, j), expected(i, j));

    // Both targets start as rows x cols and must end as cols x cols; resizing either before the
    // operands are read would destroy the input.
    Matrix B(original), C(original);
    Matrix ata;
    ata.MulATB(original, original);
    B.MulATB(B, original);  // result into the first operand
    C.MulATB(original, C);  // and into the second
    for (unsigned i = 0; i < s.cols; ++i) {
      for (unsigned j = 0; j < s.cols; ++j) {
        EXPECT_EQ(B(i, j), ata(i, j));
        EXPECT_EQ(C(i, j), ata(i, j));
      }
    }
  }
  // A view sharing memory with an operand but not the same object goes through a temporary too.
  double m[4] = {1, 2, 3, 4};
  // The alias already has the 2 x 2 result shape, so it stays on m and the results show up there:
  // 1*1 + 2*2 = 5, 1*3 + 2*4 = 11, 3*3 + 4*4 = 25. Written straight into m, the 5 would replace
  // the 1 and the next element would become 5*3 + 2*4 = 23.
  Matrix a(m, 2, 2), alias(m, 2, 2);
  alias.MulABT(a, a);
  EXPECT_EQ(m[0], 5.0);
  EXPECT_EQ(m[1], 11.0);
  EXPECT_EQ(m[2], 11.0);
  EXPECT_EQ(m[3], 25.0);
}

TEST(Matrix, TransposeInPlaceAndThroughACopy) {
  double square[3][4] = {{1, 2, 3, -1}, {4, 5, 6, -1}, {7, 8, 9, -1}};
  Matrix s(&square[0][0], 3, 3, 4);
  s.Transpose(s);  // square, same stride: in place, stays on the caller's memory
  EXPECT_EQ(s.GetData(), &square[0][0]);
  const double expected[3][3] = {{1, 4, 7}, {2, 5, 8}, {3, 6, 9}};
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) EXPECT_EQ(square[i][j], expected[i][j]);
  EXPECT_EQ(square[1][3], -1.0);

  Matrix wide(2, 3);
  // The tens digit is the row and the units digit the column, so a misplaced element is easy to
  // trace: 12 from (1, 2) must arrive at (2, 1).
  for (unsigned i = 0; i < 2; ++i)
    for (unsigned j = 0; j < 3; ++j) wide(i, j) = 10 * i + j;
  wide.Transpose(wide);  // 2 x 3 into 3 x 2 through a copy
  ASSERT_EQ(wide.Rows(), 3u);
  ASSERT_EQ(wide.Cols(), 2u);
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 2; ++j) EXPECT_EQ(wide(i, j), 10.0 * j + i);

  std::mt19937 rng(29);
  for (const Shape& sh : shapes()) {
    External A(sh.rows, sh.cols, sh.cols + sh.pad, sh.offset, rng);
    Matrix t;
    t.Transpose(A.m);
    for (unsigned i = 0; i < sh.rows; ++i)
      for (unsigned j = 0; j < sh.cols; ++j) EXPECT_EQ(t(j, i), A.m(i, j));
    const Matrix before(A.m);
    A.m.Transpose(A.m);
    for (unsigned i = 0; i < sh.rows; ++i)
      for (unsigned j = 0; j < sh.cols; ++j) EXPECT_EQ(A.m(j, i), before(i, j));
  }
}

}  // namespace
