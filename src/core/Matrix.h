#pragma once

#include "core/AlignedMemory.h"

namespace vm {

class Vector;

// Run-time sized row-major matrix of doubles; element (i, j) lies at i * stride + j. Owned storage
// is 32-byte aligned with the column count rounded up to even as stride, so every row starts on a
// 16-byte boundary; a matrix on a caller's memory keeps the stride it was given. The spare elements
// between rows are never read. Operations store their result in the object they are called on and
// check no dimensions.
class Matrix {
 public:
  // No storage, stride 0, 0 x 0.
  Matrix();
  // Owned storage, even stride, contents unset.
  Matrix(unsigned rows, unsigned cols);
  // Owned copy of A's shape and elements (even stride).
  Matrix(const Matrix& A);
  // On the caller's memory at p with stride cols (or the given stride); never freed here.
  Matrix(double* p, unsigned rows, unsigned cols);
  Matrix(double* p, unsigned rows, unsigned cols, unsigned long stride);
  ~Matrix() = default;

  // Asking for the current shape does nothing (contents, stride and an external binding stay); any
  // other shape gives fresh owned storage with even stride, contents unset. Throws "memory
  // allocation failed"; the matrix is then empty (0 x 0).
  void Resize(unsigned rows, unsigned cols);

  unsigned Rows() const { return m_rows; }
  unsigned Dim1() const { return m_rows; }
  unsigned Cols() const { return m_cols; }
  unsigned Dim2() const { return m_cols; }
  unsigned long Stride() const { return m_stride; }
  double* GetData() { return m_data(); }
  const double* GetData() const { return m_data(); }
  // First element of row i.
  double* operator[](unsigned i) { return m_data() + i * m_stride; }
  const double* operator[](unsigned i) const { return m_data() + i * m_stride; }
  double& operator()(unsigned i, unsigned j) { return m_data()[i * m_stride + j]; }
  const double& operator()(unsigned i, unsigned j) const { return m_data()[i * m_stride + j]; }

  // Resizes to A's shape and copies A row by row (A read with its own stride).
  Matrix& operator=(const Matrix& A);

  // Every element of every row 0 (spare elements untouched unless stride == columns).
  void Clear();
  // n x n identity.
  void Identity(unsigned n);
  // this = A - B (B read with its own stride).
  void Sub(const Matrix& A, const Matrix& B);
  // this = A transpose(B) by fast dot products of rows; this may be A or B.
  void MulABT(const Matrix& A, const Matrix& B);
  // this = transpose(A) B, through transposed copies of both; this may be A or B.
  void MulATB(const Matrix& A, const Matrix& B);
  // this = transpose(A); works in place.
  void Transpose(const Matrix& A);

  // this = inverse of A (square, n = A's column count); false when singular.
  bool Invert(const Matrix& A);
  // Inverts this matrix in place; false when singular.
  bool Invert();
  // this = inverse of the symmetric A (upper triangle read); false when singular.
  bool InvertSymmetric(const Matrix& A);
  // this = U (m x n), w = the n singular values, V = n x n, with A = U diag(w) transpose(V).
  void SVDcmp(Vector& w, Matrix& V, const Matrix& A);
  // d = eigenvalues of the symmetric A, this = eigenvectors in its columns (not sorted).
  void EigensystemSymmetric(Vector& d, const Matrix& A);

 private:
  // this = a rows x cols product that fill writes into the matrix it is given: this matrix itself,
  // or a temporary when this matrix is an operand or shares elements with one.
  template <class Fill>
  void StoreProduct(const Matrix& A, const Matrix& B, unsigned rows, unsigned cols, Fill fill);

  AlignedMemory<double> m_data;
  unsigned long m_stride;
  unsigned m_rows;
  unsigned m_cols;
};

}  // namespace vm
