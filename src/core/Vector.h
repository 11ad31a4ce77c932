#pragma once

#include "core/AlignedMemory.h"

namespace vm {

class Matrix;

// Run-time sized vector of doubles, on owned 32-byte aligned storage or on a caller's memory.
// Operations store their result in the object they are called on and check no dimensions: the
// caller guarantees that operands have the sizes an operation reads.
class Vector {
 public:
  // Owned storage for n elements, contents unset.
  explicit Vector(unsigned long n = 0);
  // Refers to the n doubles at p, which the vector reads and writes but never frees.
  Vector(double* p, unsigned long n);
  // Owned copy of v's elements.
  Vector(const Vector& v);
  ~Vector() = default;

  // Asking for the current dimension does nothing (contents and an external binding stay); any
  // other n gives fresh owned storage with the contents unset. Throws "memory allocation failed";
  // the vector is then empty (dimension 0).
  void Resize(unsigned long n);

  const unsigned long& Dim() const { return m_dim; }
  double* GetData() { return m_data(); }
  const double* GetData() const { return m_data(); }
  double& operator[](unsigned long i) { return m_data[i]; }
  const double& operator[](unsigned long i) const { return m_data[i]; }

  // Resizes to v's dimension and copies its elements.
  Vector& operator=(const Vector& v);

  // Every element 0.
  void Clear();
  // this = a + b over a's dimension; this may be a or b.
  void Add(const Vector& a, const Vector& b);
  // this = a - b over a's dimension; this may be a or b.
  void Sub(const Vector& a, const Vector& b);
  // this = s a; this may be a.
  void Scale(const Vector& a, double s);
  // Fast dot product with v over this vector's dimension (pairwise lanes, see vector_corr_1).
  double operator*(const Vector& v) const;
  // this = A x with extended-precision row sums; x may be this vector, A must not share its
  // storage. A matrix without columns gives zeros.
  void Mul(const Matrix& A, const Vector& x);
  // this = transpose(A) x, accumulated over A's rows two at a time; this must not share storage
  // with A or x.
  void MulATB(const Matrix& A, const Vector& x);

  // Solves A this = b (A at least n x n, n = b's dimension); false for a singular system.
  bool Solve(const Matrix& A, const Vector& b);

 private:
  AlignedMemory<double> m_data;
  unsigned long m_dim;
};

}  // namespace vm
