#include "core/Matrix.h"

#include <cstdint>
#include <cstring>

#include "core/VectorKernels.h"

namespace vm {

namespace {

// Owned rows start on 16-byte boundaries: the column count rounded up to even.
unsigned long even_stride(unsigned cols) { return (static_cast<unsigned long>(cols) + 1) & ~1ul; }

unsigned long owned_count(unsigned long stride, unsigned rows) {
  unsigned long n = 0;
  if (__builtin_mul_overflow(stride, static_cast<unsigned long>(rows), &n))
    throw "memory allocation failed";
  return n;
}

// Elements from (0, 0) to the end of the last row.
unsigned long extent(const Matrix& m) {
  return m.Rows() == 0 ? 0 : (m.Rows() - 1) * m.Stride() + m.Cols();
}

// T(i, j) = fast dot product of row i of A and row j of B over A's column count.
void fill_abt(Matrix& T, const Matrix& A, const Matrix& B) {
  const unsigned m = A.Rows();
  const unsigned n = B.Rows();
  const long len = A.Cols();
  const bool rows_aligned =
      (reinterpret_cast<std::uintptr_t>(A.GetData()) & 15) == 0 && A.Stride() % 2 == 0;
  if (rows_aligned && m >= 2 && n >= 16 && len >= 16) {
    // No row of A peels an element, so the column kernel on a transposed B gives the same sums
    // with its lanes across B's rows.
    Matrix bt;
    bt.Transpose(B);
    matrix_corr_columns(T.GetData(), T.Stride(), A.GetData(), A.Stride(), 1, bt.GetData(),
                        bt.Stride(), m, n, static_cast<unsigned>(len));
    return;
  }
  unsigned i = 0;
  // Two rows of A at a time where they are equally aligned (they peel alike).
  for (; i + 1 < m &&
         (((reinterpret_cast<std::uintptr_t>(A[i]) ^ reinterpret_cast<std::uintptr_t>(A[i + 1])) &
           15) == 0);
       i += 2) {
    const double* p[2] = {A[i], A[i + 1]};
    unsigned j = 0;
    for (; j + 4 <= n; j += 4) {
      const double* q[4] = {B[j], B[j + 1], B[j + 2], B[j + 3]};
      double* const out[2] = {T[i] + j, T[i + 1] + j};
      vector_corr_1_2x4(p, q, len, out);
    }
    for (; j < n; ++j) {
      T(i, j) = vector_corr_1(p[0], B[j], len);
      T(i + 1, j) = vector_corr_1(p[1], B[j], len);
    }
  }
  for (; i < m; ++i) {
    const double* p = A[i];
    double* out = T[i];
    unsigned j = 0;
    for (; j + 4 <= n; j += 4) {
      const double* q[4] = {B[j], B[j + 1], B[j + 2], B[j + 3]};
      vector_corr_1_x4(p, q, len, out + j);
    }
    for (; j < n; ++j) out[j] = vector_corr_1(p, B[j], len);
  }
}

}  // namespace

Matrix::Matrix() : m_data(), m_stride(0), m_rows(0), m_cols(0) {}

Matrix::Matrix(unsigned rows, unsigned cols) : Matrix() { Resize(rows, cols); }

Matrix::Matrix(const Matrix& A) : Matrix() { *this = A; }

Matrix::Matrix(double* p, unsigned rows, unsigned cols)
    : m_data(p), m_stride(cols), m_rows(rows), m_cols(cols) {}

Matrix::Matrix(double* p, unsigned rows, unsigned cols, unsigned long stride)
    : m_data(p), m_stride(stride), m_rows(rows), m_cols(cols) {}

void Matrix::Resize(unsigned rows, unsigned cols) {
  if (rows == m_rows && cols == m_cols) return;
  // A failed allocation leaves no storage, so it must not leave a shape behind either.
  m_rows = m_cols = 0;
  m_stride = 0;
  const unsigned long stride = even_stride(cols);
  unsigned long n = 0;
  try {
    n = owned_count(stride, rows);
  } catch (...) {
    m_data.SetExternalMemory(nullptr);
    throw;
  }
  m_data.Alloc(n);
  m_stride = stride;
  m_rows = rows;
  m_cols = cols;
}

Matrix& Matrix::operator=(const Matrix& A) {
  if (this == &A) return *this;
  Resize(A.m_rows, A.m_cols);
  copy_rect(m_data(), m_stride, A.m_data(), A.m_stride, m_cols, m_rows);
  return *this;
}

void Matrix::Clear() {
  if (m_rows == 0 || m_cols == 0) return;
  if (m_stride == m_cols) {
    std::memset(m_data(), 0, m_stride * m_rows * sizeof(double));
    return;
  }
  for (unsigned i = 0; i < m_rows; ++i) std::memset((*this)[i], 0, m_cols * sizeof(double));
}

void Matrix::Identity(unsigned n) {
  Resize(n, n);
  for (unsigned i = 0; i < n; ++i) {
    std::memset((*this)[i], 0, n * sizeof(double));
    (*this)(i, i) = 1.0;
  }
}

void Matrix::Sub(const Matrix& A, const Matrix& B) {
  Resize(A.m_rows, A.m_cols);
  if (A.m_cols == m_stride && A.m_stride == m_stride && B.m_stride == m_stride) {
    vector_sub(m_data(), A.m_data(), B.m_data(), static_cast<long>(m_cols) * m_rows);
    return;
  }
  for (unsigned i = 0; i < m_rows; ++i) vector_sub((*this)[i], A[i], B[i], m_cols);
}

void Matrix::MulABT(const Matrix& A, const Matrix& B) {
  StoreProduct(A, B, A.m_rows, B.m_rows, [&](Matrix& T) { fill_abt(T, A, B); });
}

void Matrix::MulATB(const Matrix& A, const Matrix& B) {
  // Every element is the fast dot product of a column of A and a column of B as contiguous aligned
  // arrays (the transposed copies of the plain algorithm); the kernel gets the same sums straight
  // from the columns.
  StoreProduct(A, B, A.m_cols, B.m_cols, [&](Matrix& T) {
    matrix_corr_columns(T.m_data(), T.m_stride, A.m_data(), 1, A.m_stride, B.m_data(), B.m_stride,
                        T.m_rows, T.m_cols, A.m_rows);
  });
}

template <class Fill>
void Matrix::StoreProduct(const Matrix& A, const Matrix& B, unsigned rows, unsigned cols,
                          Fill fill) {
  // Writing straight into this matrix gives the same elements as going through a temporary, as
  // long as no operand is read after part of this matrix has been written.
  bool direct = this != &A && this != &B;
  if (direct && rows == m_rows && cols == m_cols) {
    direct = !overlapp(m_data(), extent(*this), A.m_data(), extent(A)) &&
             !overlapp(m_data(), extent(*this), B.m_data(), extent(B));
  }
  if (direct) {
    Resize(rows, cols);
    fill(*this);
    return;
  }
  Matrix product(rows, cols);
  fill(product);
  *this = product;
}

void Matrix::Transpose(const Matrix& A) {
  const Matrix* src = &A;
  Matrix copy;
  if (A.m_data() == m_data() && (A.m_rows != A.m_cols || A.m_stride != m_stride)) {
    copy = A;
    src = &copy;
  }
  Resize(src->m_cols, src->m_rows);
  transpose(m_data(), m_stride, src->m_data(), src->m_stride, src->m_cols, src->m_rows);
}

}  // namespace vm
