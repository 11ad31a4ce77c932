/*
 * Implements the vector arithmetic by sizing the result first and then handing raw pointers to the
 * kernels of VectorKernels. Resize does nothing for an unchanged dimension, which is what lets
 * Add, Sub and Scale work in place and keeps a binding to a caller's memory. Mul detects an input
 * that shares its storage; MulATB leaves that to the caller.
 */
#include "core/Vector.h"

#include <cstring>

#include "core/Matrix.h"
#include "core/VectorKernels.h"

namespace vm {

Vector::Vector(unsigned long n) : m_data(), m_dim(0) { Resize(n); }

Vector::Vector(double* p, unsigned long n) : m_data(p), m_dim(n) {}

Vector::Vector(const Vector& v) : m_data(), m_dim(0) { *this = v; }

void Vector::Resize(unsigned long n) {
  if (n == m_dim) return;
  // A failed allocation leaves no storage, so it must not leave a dimension behind either.
  m_dim = 0;
  m_data.Alloc(n);
  m_dim = n;
}

Vector& Vector::operator=(const Vector& v) {
  if (this == &v) return *this;
  Resize(v.m_dim);
  if (m_dim != 0 && m_data() != v.m_data())
    std::memmove(m_data(), v.m_data(), m_dim * sizeof(double));
  return *this;
}

void Vector::Clear() {
  if (m_dim != 0) std::memset(m_data(), 0, m_dim * sizeof(double));
}

void Vector::Add(const Vector& a, const Vector& b) {
  Resize(a.m_dim);
  vector_add(m_data(), a.m_data(), b.m_data(), static_cast<long>(m_dim));
}

void Vector::Sub(const Vector& a, const Vector& b) {
  Resize(a.m_dim);
  vector_sub(m_data(), a.m_data(), b.m_data(), static_cast<long>(m_dim));
}

void Vector::Scale(const Vector& a, double s) {
  Resize(a.m_dim);
  vector_scale(m_data(), a.m_data(), s, static_cast<long>(m_dim));
}

double Vector::operator*(const Vector& v) const {
  return vector_corr_1(m_data(), v.m_data(), static_cast<long>(m_dim));
}

void Vector::Mul(const Matrix& A, const Vector& x) {
  // The kernel writes each row's result before the next row reads x, so an overlapping x needs a
  // separate result vector.
  if (overlapp(m_data(), m_dim, x.m_data(), x.m_dim)) {
    Vector product;
    product.Mul(A, x);
    *this = product;
    return;
  }
  Resize(A.Rows());
  if (A.Cols() == 0) {
    Clear();  // an empty sum is 0; the kernel writes nothing then
    return;
  }
  mul_mat_vec(m_data(), 1, A.GetData(), static_cast<long>(A.Stride()), x.m_data(), A.Cols(),
              A.Rows());
}

void Vector::MulATB(const Matrix& A, const Vector& x) {
  const unsigned rows = A.Rows();
  const long cols = A.Cols();
  Resize(A.Cols());
  unsigned i = 0;
  // Row 0 evens out an odd row count and also initialises the result: 5 rows run as 0, (1, 2), (3,
  // 4). With an even count the result must start at zero, because the triad adds to it.
  if (rows & 1) {
    vector_scale(m_data(), A[0], x[0], cols);
    i = 1;
  } else {
    Clear();
  }
  for (; i < rows; i += 2) vector_triad2(m_data(), m_data(), A[i], x[i], A[i + 1], x[i + 1], cols);
}

}  // namespace vm
