#pragma once

#include <cstddef>

// Dense decompositions on row-major double arrays with an explicit row stride (in elements). The
// vm::Vector and vm::Matrix members (Solve, Invert, InvertSymmetric, SVDcmp, EigensystemSymmetric)
// copy their operand into the object called on and run these routines on its storage.

// Forward elimination with partial pivoting on the n row pointers (row exchanges swap the
// pointers), over `columns` columns (the right-hand side included). False for a zero pivot; the
// last diagonal element is left for the back substitution to test.
bool mat_decomp_lr(double** rows, unsigned int columns, unsigned int n);

// In-place inverse of the n x n block at `a` by Gauss-Jordan exchange steps with scaled partial
// pivoting. False when singular (the block is then partly transformed).
bool DirectInvertAT(double* a, std::size_t stride, unsigned int n);

// sqrt(a^2 + b^2) without destructive overflow or underflow.
double pythag(double a, double b);

// In-place singular value decomposition of the m x n matrix at `a` (Golub-Reinsch): `a` becomes U
// (m x n), w the n singular values (non-negative, unsorted), v (n x n, stride v_stride) V, with
// A = U diag(w) V^T. Never fails; a value not converged in 30 sweeps is reported on stderr.
void DirectSVDcmp(double* a, unsigned int m, unsigned int n, std::size_t stride, double* w,
                  double* v, std::size_t v_stride);

// Householder reduction of the symmetric n x n matrix at `a` (lower triangle read) to tridiagonal
// form: d the diagonal, e the subdiagonal in e[1..n-1]; `a` becomes the accumulated transform.
void tred2(double* a, std::size_t stride, unsigned int n, double* d, double* e);

// QL with implicit shifts on the tridiagonal (d, e) from tred2: d becomes the eigenvalues
// (unsorted), the columns of z (the transform) the eigenvectors. An eigenvalue needing a 31st
// iteration is reported on stderr; input that never converges (NaN, Inf) is abandoned after a
// bounded number of iterations and gives false, d and z then hold whatever was reached.
bool tqli(double* d, double* e, double* z, std::size_t stride, unsigned int n);

namespace vm {

class Matrix;

// In-place inverse of the symmetric n x n block at `a` by the sweep operator with diagonal pivots
// (upper triangle read, full matrix written). False when no non-zero diagonal pivot remains.
bool DirectInvertATSymmetric(double* a, std::size_t stride, unsigned int n);

// p = unit eigenvector of A^T A for its smallest eigenvalue, q = for the second smallest (either
// may be null). False when A has fewer than two columns or the reduction meets a singular block.
bool GetZeroEigenvectorsOfATA(double* p, double* q, const Matrix& A);

// Rearranges v[0..n) so that v[k] holds the value of rank k (0-based, ascending), with no larger
// value before it and no smaller one after it (Hoare's selection).
template <typename T>
void QuickRank(T* v, long n, long k) {
  long l = 0;
  long r = n - 1;
  while (l < r) {
    const T x = v[k];
    long i = l;
    long j = r;
    do {
      while (v[i] < x) ++i;
      while (x < v[j]) --j;
      if (i <= j) {
        const T t = v[i];
        v[i] = v[j];
        v[j] = t;
        ++i;
        --j;
      }
    } while (i <= j);
    if (j < k) l = i;
    if (k < i) r = j;
  }
}

}  // namespace vm
