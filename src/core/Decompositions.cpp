/*
 * Solves, inverts and decomposes dense matrices of doubles, stored row by row with a stride
 * between row starts. The routines on raw pointers do most of the arithmetic in place; the vm
 * members near the end copy the input into their own storage, size the outputs and call them. A
 * symmetric eigensystem needs tred2 first and tqli second, because tqli continues from the
 * diagonal, the off-diagonal and the transform that tred2 leaves behind. Solving eliminates
 * through row pointers and then substitutes backwards. No state is kept between calls, and a false
 * return can leave outputs partly overwritten.
 */
#include "core/Decompositions.h"

#include <emmintrin.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <utility>

#include "core/FixedMatrix.h"
#include "core/Matrix.h"
#include "core/Vector.h"
#include "core/VectorKernels.h"

namespace {

// Per-call scratch: on the stack up to N elements, on the heap beyond (a stack array sized by the
// caller's n would overflow the stack for large systems).
template <typename T, std::size_t N>
class Scratch {
 public:
  // m_data is set from m_heap, which works because members are initialised in declaration order
  // and m_heap stands before m_data. Numbers and pointers start unset in either place, so callers
  // fill them before reading.
  explicit Scratch(std::size_t n)
      : m_heap(n > N ? new T[n] : nullptr), m_data(m_heap ? m_heap.get() : m_local) {}
  // A member-wise copy of m_data could point into the source object's m_local.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T& operator[](std::size_t i) { return m_data[i]; }
  T* Data() { return m_data; }

 private:
  T m_local[N];
  std::unique_ptr<T[]> m_heap;
  T* m_data;
};

// dst[k] += s src[k] for k below n, two elements at a time; each element is rounded as the scalar
// expression is, so the results do not depend on the lanes (dst - s src is dst + (-s) src exactly).
inline void add_scaled(double* __restrict dst, const double* __restrict src, double s,
                       unsigned int n) {
  // __restrict requires that the two ranges do not overlap; the callers pass pieces of two
  // different rows.
  const __m128d factor = _mm_set1_pd(s);
  unsigned int k = 0;
  for (; k + 1 < n; k += 2)
    _mm_storeu_pd(dst + k,
                  _mm_add_pd(_mm_loadu_pd(dst + k), _mm_mul_pd(factor, _mm_loadu_pd(src + k))));
  // An odd n leaves one element over: for n = 5 the pairs cover 0 to 3 and this line does 4.
  if (k < n) dst[k] += s * src[k];
}

// |a| with the sign of b.
inline double sign_of(double a, double b) { return b >= 0.0 ? std::fabs(a) : -std::fabs(a); }

// Iterations after which tqli abandons an eigenvalue. Finite input converges within a handful;
// only non-finite input gets here.
constexpr int kTqliGiveUp = 100;

}  // namespace

// Gaussian elimination with partial pivoting on an array of row pointers. columns may exceed n, so
// right-hand sides are carried along. Rows change places by pointer only, so afterwards the order
// is found in rows and not in memory. Entries below a pivot are not cleared: they keep old values
// and count as zero.
bool mat_decomp_lr(double** rows, unsigned int columns, unsigned int n) {
  // The loop ends before the last pivot, so a zero there goes unnoticed here; vm::Vector::Solve
  // tests it during back substitution.
  for (unsigned int i = 0; i + 1 < n; ++i) {
    unsigned int best = i;
    double largest = std::fabs(rows[i][i]);
    for (unsigned int j = i + 1; j < n; ++j) {
      const double v = std::fabs(rows[j][i]);
      if (v > largest) {
        largest = v;
        best = j;
      }
    }
    // Each pivot is tested on its own: a running product of pivots underflows to 0 for small
    // but regular systems.
    if (!(largest > 0)) return false;
    std::swap(rows[i], rows[best]);
    const double* pivot_row = rows[i];
    const double pivot = pivot_row[i];
    for (unsigned int r = i + 1; r < n; ++r) {
      double* row = rows[r];
      // The pivot has the largest magnitude of its remaining column, so |f| is at most 1, which
      // limits the growth of rounding errors.
      const double f = row[i] / pivot;
      if (i + 1 < columns) add_scaled(row + i + 1, pivot_row + i + 1, -f, columns - i - 1);
    }
  }
  return true;
}

// Gauss-Jordan inversion in place: each step replaces one column of the matrix by a column of the
// inverse, so no second matrix is needed. Returns false when a step finds no usable pivot, and a
// is then left half transformed. Example: [[2, 1], [1, 1]] becomes [[0.5, -0.5], [0.5, 0.5]] after
// step 0 and [[1, -1], [-1, 2]] after step 1.
bool DirectInvertAT(double* a, std::size_t stride, unsigned int n) {
  Scratch<unsigned int, 64> pivot_of(n);
  for (unsigned int i = 0; i < n; ++i) {
    // A candidate is rated by its share of its row's remaining magnitude, so a row multiplied by a
    // large factor gains no advantage: (1, 100) scores about 0.01, (1, 1) scores 0.5.
    double best = 0;
    unsigned int p = i;
    for (unsigned int j = i; j < n; ++j) {
      const double* row = a + j * stride;
      double sum = 0;
      for (unsigned int k = i; k < n; ++k) sum += std::fabs(row[k]);
      const double ratio = std::fabs(row[i]) / sum;  // NaN for a zero row: never wins
      if (ratio > best) {
        best = ratio;
        p = j;
      }
    }
    pivot_of[i] = p;
    if (best == 0) return false;

    double* pivot_row = a + i * stride;
    // The whole row moves, including the columns below i that already hold parts of the inverse;
    // the matching column exchange follows at the end.
    if (p != i) {
      double* other = a + p * stride;
      for (unsigned int k = 0; k < n; ++k) std::swap(pivot_row[k], other[k]);
    }
    const double pivot = pivot_row[i];
    const double scale = -1.0 / pivot;
    for (unsigned int k = 0; k < i; ++k) pivot_row[k] *= scale;
    for (unsigned int k = i + 1; k < n; ++k) pivot_row[k] *= scale;
    for (unsigned int j = 0; j < n; ++j) {
      if (j == i) continue;
      double* row = a + j * stride;
      // Column i is left out of both updates because it still holds the factors f; it is scaled
      // once all rows are done.
      const double f = row[i];
      add_scaled(row, pivot_row, f, i);
      add_scaled(row + i + 1, pivot_row + i + 1, f, n - i - 1);
    }
    const double inverse = 1.0 / pivot;
    // This also scales the pivot's own entry, so the line after the loop must come second to set
    // it to 1 / pivot.
    for (unsigned int j = 0; j < n; ++j) a[j * stride + i] *= inverse;
    pivot_row[i] = inverse;
  }
  // Row exchanges of the elimination become column exchanges of the inverse.
  for (unsigned int i = n >= 2 ? n - 1 : 0; i-- > 0;) {
    // The exchanges are undone from last to first. The loop starts at n - 2 because step n - 1 had
    // only one candidate row.
    const unsigned int p = pivot_of[i];
    if (p == i) continue;
    for (unsigned int j = 0; j < n; ++j) std::swap(a[j * stride + i], a[j * stride + p]);
  }
  return true;
}

// Length of (a, b) without squaring the inputs themselves, so large values do not overflow and
// small ones do not vanish. The larger magnitude is factored out: for (3, 4), r = 0.75 and 4 *
// sqrt(1.5625) = 5.
double pythag(double a, double b) {
  const double absa = std::fabs(a);
  const double absb = std::fabs(b);
  if (absa > absb) {
    const double r = absb / absa;
    return absa * std::sqrt(1.0 + r * r);
  }
  // Reached with absb as the larger value, so zero here means both are zero and the division below
  // would be 0 / 0.
  if (absb == 0.0) return 0.0;
  const double r = absa / absb;
  return absb * std::sqrt(1.0 + r * r);
}

// Singular value decomposition A = U diag(w) V^T. U replaces a, and v receives V itself, not its
// transpose. The steps are reduction to bidiagonal form (diagonal in w, superdiagonal in rv1),
// accumulation of the transforms, and implicit QR sweeps that drive rv1 to zero. The values in w
// are not sorted.
void DirectSVDcmp(double* a, unsigned int m_rows, unsigned int n_cols, std::size_t stride,
                  double* w, double* v, std::size_t v_stride) {
  const int m = int(m_rows);
  const int n = int(n_cols);
  auto A = [a, stride](int i, int j) -> double& { return a[std::size_t(i) * stride + j]; };
  auto V = [v, v_stride](int i, int j) -> double& { return v[std::size_t(i) * v_stride + j]; };
  Scratch<double, 64> rv1(n);

  // Every sum of squares and dot product, and the rotation sine, accumulate in 80 bits.
  long double s = 0;
  double g = 0;
  double scale = 0;
  double anorm = 0;
  int l = 0;

  // Householder reduction to bidiagonal form.
  for (int i = 0; i < n; ++i) {
    l = i + 1;
    // scale and g still come from the row half of the previous pass: their product is the
    // superdiagonal entry left of w[i].
    rv1[i] = scale * g;
    g = scale = 0;
    s = 0;
    if (i < m) {
      // Dividing by the column's absolute sum keeps the squares in range. For the column (3, 4),
      // scale is 7, s is 25/49 and g is -5/7, so w[i] becomes -5; negative values are turned
      // positive at the end.
      for (int k = i; k < m; ++k) scale += std::fabs(A(k, i));
      if (scale != 0) {
        for (int k = i; k < m; ++k) {
          A(k, i) /= scale;
          s += A(k, i) * A(k, i);
        }
        double f = A(i, i);
        // g takes the sign opposite to f, so that f - g adds magnitudes and loses no digits to
        // cancellation.
        g = -sign_of(std::sqrt(double(s)), f);
        const double h = f * g - s;
        A(i, i) = f - g;
        for (int j = l; j < n; ++j) {
          s = 0;
          for (int k = i; k < m; ++k) s += A(k, i) * A(k, j);
          f = s / h;
          for (int k = i; k < m; ++k) A(k, j) += f * A(k, i);
        }
        // The reflection vector stays in the column, with its scaling undone, because the
        // accumulation of U reads it later.
        for (int k = i; k < m; ++k) A(k, i) *= scale;
      }
    }
    w[i] = scale * g;
    g = scale = 0;
    s = 0;
    if (i < m && i != n - 1) {
      for (int k = l; k < n; ++k) scale += std::fabs(A(i, k));
      if (scale != 0) {
        for (int k = l; k < n; ++k) {
          A(i, k) /= scale;
          s += A(i, k) * A(i, k);
        }
        const double f = A(i, l);
        g = -sign_of(std::sqrt(double(s)), f);
        const double h = f * g - s;
        A(i, l) = f - g;
        for (int k = l; k < n; ++k) rv1[k] = A(i, k) / h;
        for (int j = l; j < m; ++j) {
          s = 0;
          for (int k = l; k < n; ++k) s += A(j, k) * A(i, k);
          for (int k = l; k < n; ++k) A(j, k) += s * rv1[k];
        }
        for (int k = l; k < n; ++k) A(i, k) *= scale;
      }
    }
    // anorm becomes the yardstick for the later tests that treat an entry as zero.
    const double t = std::fabs(w[i]) + std::fabs(rv1[i]);
    anorm = anorm > t ? anorm : t;
  }

  // Right-hand transforms into V.
  for (int i = n - 1; i >= 0; --i) {
    if (i < n - 1) {
      if (g != 0) {
        // g is the superdiagonal entry of row i, handed over by the previous pass along with l = i
        // + 1. Dividing twice avoids forming the product A(i, l) * g, which could underflow.
        for (int j = l; j < n; ++j) V(j, i) = (A(i, j) / A(i, l)) / g;
        for (int j = l; j < n; ++j) {
          s = 0;
          for (int k = l; k < n; ++k) s += A(i, k) * V(k, j);
          for (int k = l; k < n; ++k) V(k, j) += s * V(k, i);
        }
      }
      for (int j = l; j < n; ++j) V(i, j) = V(j, i) = 0;
    }
    V(i, i) = 1;
    g = rv1[i];
    l = i;
  }

  // Left-hand transforms into U.
  for (int i = (m < n ? m : n) - 1; i >= 0; --i) {
    l = i + 1;
    g = w[i];
    // The part right of the diagonal held the row reflection, which V has already used, so it can
    // be cleared now and not earlier.
    for (int j = l; j < n; ++j) A(i, j) = 0;
    if (g != 0) {
      g = 1.0 / g;
      for (int j = l; j < n; ++j) {
        s = 0;
        for (int k = l; k < m; ++k) s += A(k, i) * A(k, j);
        const double f = (s / A(i, i)) * g;
        for (int k = i; k < m; ++k) A(k, j) += f * A(k, i);
      }
      for (int j = i; j < m; ++j) A(j, i) *= g;
    } else {
      // A zero diagonal entry has no reflection to apply; with the increment below, the column
      // becomes a unit vector.
      for (int j = i; j < m; ++j) A(j, i) = 0;
    }
    ++A(i, i);
  }

  // Diagonalisation of the bidiagonal form.
  for (int k = n - 1; k >= 0; --k) {
    for (int its = 1; its <= 30; ++its) {
      bool flag = true;
      int nm = 0;
      // Looks upwards from k for the start l of a block that can be handled alone. An entry counts
      // as zero when adding it to anorm changes nothing: with anorm = 1, that holds for 1e-17.
      for (l = k; l >= 0; --l) {
        nm = l - 1;
        // rv1[0] is 0, so finite input always splits at l = 0; NaN must not run past it.
        if (l == 0 || std::fabs(rv1[l]) + anorm == anorm) {
          flag = false;
          break;
        }
        if (std::fabs(w[nm]) + anorm == anorm) break;
      }
      if (flag) {
        // w[nm] is negligible but rv1[l] is not. Rotations between column nm and columns l to k of
        // U remove rv1[l], so the block really separates at l.
        double c = 0;
        s = 1;
        for (int i = l; i <= k; ++i) {
          const double f = s * rv1[i];
          rv1[i] = c * rv1[i];
          if (std::fabs(f) + anorm == anorm) break;
          g = w[i];
          double h = pythag(f, g);
          w[i] = h;
          h = 1.0 / h;
          c = g * h;
          s = -f * h;
          for (int j = 0; j < m; ++j) {
            const double y = A(j, nm);
            const double z = A(j, i);
            A(j, nm) = y * c + z * s;
            A(j, i) = z * c - y * s;
          }
        }
      }
      double z = w[k];
      if (l == k) {
        // The block has shrunk to one value. Flipping the sign of both w[k] and column k of V
        // leaves the product unchanged and makes the value non-negative.
        if (z < 0) {
          w[k] = -z;
          for (int j = 0; j < n; ++j) V(j, k) = -V(j, k);
        }
        break;
      }
      // The thirtieth pass still does its QR step after the message, then work goes on with the
      // next k; the caller gets no status.
      if (its == 30) std::fputs("no convergence in 30 nr_svdcmp iterations\n", stderr);
      double x = w[l];
      nm = k - 1;
      double y = w[nm];
      g = rv1[nm];
      double h = rv1[k];
      // f starts the sweep with a shift taken from the lowest 2 x 2 part of the block, which
      // speeds up the convergence of w[k].
      double f = ((y - z) * (y + z) + (g - h) * (g + h)) / (2.0 * h * y);
      g = pythag(f, 1.0);
      f = ((x - z) * (x + z) + h * ((y / (f + sign_of(g, f))) - h)) / x;
      double c = 1;
      s = 1;
      for (int j = l; j <= nm; ++j) {
        const int i = j + 1;
        g = rv1[i];
        y = w[i];
        h = s * g;
        g = c * g;
        z = pythag(f, h);
        rv1[j] = z;
        c = f / z;
        s = h / z;
        f = x * c + g * s;
        g = g * c - x * s;
        h = y * s;
        y *= c;
        for (int jj = 0; jj < n; ++jj) {
          x = V(jj, j);
          z = V(jj, i);
          V(jj, j) = x * c + z * s;
          V(jj, i) = z * c - x * s;
        }
        z = pythag(f, h);
        w[j] = z;
        // With z = 0 the division is impossible and the angle arbitrary, so c and s keep their
        // values from the rotation just applied to V.
        if (z != 0) {
          z = 1.0 / z;
          c = f * z;
          s = h * z;
        }
        f = c * g + s * y;
        x = c * y - s * g;
        for (int jj = 0; jj < m; ++jj) {
          y = A(jj, j);
          z = A(jj, i);
          A(jj, j) = y * c + z * s;
          A(jj, i) = z * c - y * s;
        }
      }
      rv1[l] = 0;
      rv1[k] = f;
      w[k] = x;
    }
  }
}

// Householder reduction of a symmetric matrix to tridiagonal form: diagonal in d, subdiagonal in
// e[1] to e[n - 1], and the orthogonal transform in place of a. Only the lower triangle and the
// diagonal are read as input. n_elems must be at least 1, since d[0] and e[0] are written
// unconditionally.
void tred2(double* a, std::size_t stride, unsigned int n_elems, double* d, double* e) {
  // Indices in the size's unsigned type: int ones would overflow for a size past INT_MAX.
  const std::size_t n = n_elems;
  auto A = [a, stride](std::size_t i, std::size_t j) -> double& { return a[i * stride + j]; };
  // Sums and Householder scalars in 80 bits.
  for (std::size_t i = n; i-- > 1;) {
    const std::size_t l = i - 1;
    long double h = 0;
    long double scale = 0;
    if (l > 0) {
      for (std::size_t k = 0; k <= l; ++k) scale += std::fabs(A(i, k));
      // The row is already zero left of the diagonal, so there is nothing to reflect and h stays
      // 0.
      if (scale == 0) {
        e[i] = A(i, l);
      } else {
        for (std::size_t k = 0; k <= l; ++k) {
          A(i, k) /= scale;
          h += A(i, k) * A(i, k);
        }
        long double f = A(i, l);
        long double g = f >= 0 ? -std::sqrt(h) : std::sqrt(h);
        e[i] = scale * g;
        h -= f * g;
        A(i, l) = f - g;
        f = 0;
        for (std::size_t j = 0; j <= l; ++j) {
          // The vector divided by h is parked in column i of the unused upper triangle, for the
          // accumulation loop below.
          A(j, i) = A(i, j) / h;
          g = 0;
          for (std::size_t k = 0; k <= j; ++k) g += A(j, k) * A(i, k);
          for (std::size_t k = j + 1; k <= l; ++k) g += A(k, j) * A(i, k);
          e[j] = g / h;
          f += e[j] * A(i, j);
        }
        const long double hh = f / (h + h);
        for (std::size_t j = 0; j <= l; ++j) {
          f = A(i, j);
          e[j] = g = e[j] - hh * f;
          for (std::size_t k = 0; k <= j; ++k) A(j, k) -= (f * e[k] + g * A(i, k));
        }
      }
    } else {
      e[i] = A(i, l);
    }
    // d[i] serves as a marker until the second loop: nonzero means that step i made a reflection
    // which must be accumulated.
    d[i] = h;
  }
  d[0] = 0;
  e[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    if (d[i] != 0) {
      for (std::size_t j = 0; j < i; ++j) {
        long double g = 0;
        for (std::size_t k = 0; k < i; ++k) g += A(i, k) * A(k, j);
        for (std::size_t k = 0; k < i; ++k) A(k, j) -= g * A(k, i);
      }
    }
    // The true diagonal can be stored only now, after the marker in d[i] has been tested.
    d[i] = A(i, i);
    A(i, i) = 1;
    for (std::size_t j = 0; j < i; ++j) A(j, i) = A(i, j) = 0;
  }
}

// Eigenvalues and eigenvectors of a tridiagonal matrix by QL steps with implicit shifts. z must
// hold the transform from tred2; its columns become the eigenvectors, column j belonging to d[j],
// in no sorted order. e is destroyed. Example: d = (2, 2) with coupling 1 turns into (1, 3) in one
// pass.
bool tqli(double* d, double* e, double* z, std::size_t stride, unsigned int n_elems) {
  const int n = int(n_elems);
  auto Z = [z, stride](int i, int j) -> double& { return z[std::size_t(i) * stride + j]; };
  // Moves the couplings down by one, so that e[i] links d[i] and d[i + 1].
  for (int i = 1; i < n; ++i) e[i - 1] = e[i];
  if (n > 0) e[n - 1] = 0;
  for (int l = 0; l < n; ++l) {
    int iter = 0;
    int m;
    do {
      for (m = l; m < n - 1; ++m) {
        // A coupling too small to change the sum of its two neighbours splits the matrix at m; m =
        // l means that d[l] is finished.
        const double dd = std::fabs(d[m]) + std::fabs(d[m + 1]);
        if (std::fabs(e[m]) + dd == dd) break;
      }
      if (m != l) {
        if (iter == kTqliGiveUp) return false;
        // The message appears once per eigenvalue, on pass 31; iteration goes on until
        // kTqliGiveUp.
        if (iter++ == 30) std::fputs("Too many iterations in nr_tqli\n", stderr);
        // g becomes d[m] minus a shift estimated from the 2 x 2 part at l, the starting value for
        // the rotations that run from m - 1 up to l.
        double g = (d[l + 1] - d[l]) / (2.0 * e[l]);
        double r = pythag(g, 1.0);
        g = d[m] - d[l] + e[l] / (g + sign_of(r, g));
        double s = 1;
        double c = 1;
        double p = 0;
        int i;
        for (i = m - 1; i >= l; --i) {
          double f = s * e[i];
          const double b = c * e[i];
          e[i + 1] = (r = pythag(f, g));
          if (r == 0) {
            // Underflow: drop the shift and search for a split again.
            d[i + 1] -= p;
            e[m] = 0;
            break;
          }
          s = f / r;
          c = g / r;
          g = d[i + 1] - p;
          r = (d[i] - g) * s + 2.0 * c * b;
          d[i + 1] = g + (p = s * r);
          g = c * r - b;
          for (int k = 0; k < n; ++k) {
            f = Z(k, i + 1);
            Z(k, i + 1) = s * Z(k, i) + c * f;
            Z(k, i) = c * Z(k, i) - s * f;
          }
        }
        // i >= l tells that the loop broke off early. In a do loop, continue goes to the
        // condition, and m != l holds here, so the search for a split runs again.
        if (r == 0 && i >= l) continue;
        d[l] -= p;
        e[l] = g;
        e[m] = 0;
      }
    } while (m != l);
  }
  return true;
}

namespace vm {

// Inverts a symmetric matrix in place from its upper triangle and writes both triangles. Pivots
// come from the diagonal alone, so rows and columns keep their places and symmetry survives. When
// all unused diagonal entries are zero, as in [[0, 1], [1, 0]], the result is false and a stays
// partly changed.
bool DirectInvertATSymmetric(double* a, std::size_t stride, unsigned int n) {
  Scratch<bool, 256> used(n);
  for (unsigned int i = 0; i < n; ++i) used[i] = false;
  for (unsigned int step = 0; step < n; ++step) {
    // Takes the largest unused diagonal entry; k = n remains as the sign that none was above zero.
    double largest = 0;
    unsigned int k = n;
    for (unsigned int j = 0; j < n; ++j) {
      if (used[j]) continue;
      const double v = std::fabs(a[j * stride + j]);
      if (v > largest) {
        largest = v;
        k = j;
      }
    }
    if (k == n) return false;
    used[k] = true;
    double* row_k = a + k * stride;
    const double d = -1.0 / row_k[k];
    row_k[k] = d;
    // Row k gets the whole k-th row of the symmetric matrix.
    for (unsigned int j = 0; j < k; ++j) row_k[j] = a[j * stride + k];
    for (unsigned int j = 0; j < n; ++j) {
      if (j == k) continue;
      double* row_j = a + j * stride;
      const double e = d * row_k[j];
      // Only columns j and up are updated. Row k may therefore be overwritten at position j right
      // afterwards: later rows read it from j + 1 on.
      add_scaled(row_j + j, row_k + j, e, n - j);
      row_j[k] = -e;
      if (j > k) row_k[j] = -e;
    }
  }
  // The steps leave the negated inverse in the upper triangle: the 1 x 1 matrix (4) has become
  // -0.25. This flips the signs and mirrors the result into the lower triangle.
  for (unsigned int i = 0; i < n; ++i) {
    double* row = a + i * stride;
    for (unsigned int j = i; j < n; ++j) row[j] = -row[j];
    for (unsigned int j = i + 1; j < n; ++j) a[j * stride + i] = row[j];
  }
  return true;
}

namespace {

// Eigenvectors of A^T A for n = 2, 3, 4 through the closed-form small eigensystem (eigenvalues by
// decreasing magnitude, so the smallest is last).
template <typename MatrixN, typename VectorN>
void small_zero_eigenvectors(double* p, double* q, const Matrix& A, unsigned n) {
  MatrixN M;
  // wrap gives M's own elements the Matrix interface, so the product lands directly in M.
  Matrix wrap(M.Data(), n, n);
  wrap.MulATB(A, A);
  VectorN ev;
  M.EigensystemSymmetric(ev, M);
  for (unsigned i = 0; i < n; ++i) p[i] = M(i, n - 1);
  if (q)
    for (unsigned i = 0; i < n; ++i) q[i] = M(i, n - 2);
}

}  // namespace

// Finds the unit vectors that A maps closest to zero: p for the smallest eigenvalue of A^T A, q
// for the second smallest. Beyond four columns, the matrix is first reduced to a 4 x 4 block, and
// the extended vectors are exact eigenvectors only where the block's eigenvalue is 0. Fewer than
// two columns give false.
bool GetZeroEigenvectorsOfATA(double* p, double* q, const Matrix& A) {
  const unsigned n = A.Cols();
  if (n < 2) return false;
  // A lone q takes the place of p and so receives the vector of the smallest eigenvalue. With both
  // null nothing is computed.
  if (!p) {
    p = q;
    q = nullptr;
  }
  if (!p) return true;
  switch (n) {
    case 2:
      small_zero_eigenvectors<Matrix2, Vector2>(p, q, A, n);
      return true;
    case 3:
      small_zero_eigenvectors<Matrix3, Vector3>(p, q, A, n);
      return true;
    case 4:
      small_zero_eigenvectors<Matrix4, Vector4>(p, q, A, n);
      return true;
    default:
      break;
  }

  // Symmetric Gaussian elimination of A^T A down to a 4 x 4 block, rows and columns permuted
  // together through R (row pointers) and P (column positions).
  Scratch<double, 256> S(std::size_t(n) * n);
  Scratch<double*, 16> R(n);
  Scratch<unsigned, 16> P(n);
  Matrix wrap(S.Data(), n, n);
  wrap.MulATB(A, A);
  for (unsigned i = 0; i < n; ++i) {
    R[i] = S.Data() + std::size_t(i) * n;
    P[i] = i;
  }
  double product = 1;
  // Leaves the last four positions alone: for n = 6, steps 0 and 1 are eliminated.
  for (unsigned o = 0; o + 4 < n; ++o) {
    unsigned j = o;
    double largest = std::fabs(R[o][P[o]]);
    for (unsigned r = o + 1; r < n; ++r) {
      const double v = std::fabs(R[r][P[r]]);
      if (v > largest) {
        largest = v;
        j = r;
      }
    }
    product *= largest;
    if (!(product > 0)) return false;
    // Rows and columns are exchanged alike, so the pivots stay on the diagonal and the remaining
    // block stays symmetric.
    std::swap(R[o], R[j]);
    std::swap(P[o], P[j]);
    const double pivot = R[o][P[o]];
    if (pivot == 0) continue;
    for (unsigned r = o + 1; r < n; ++r) {
      const double f = R[r][P[o]] / pivot;
      for (unsigned c = o + 1; c < n; ++c) R[r][P[c]] -= f * R[o][P[c]];
    }
  }
  Matrix4 block;
  for (unsigned u = 0; u < 4; ++u)
    for (unsigned v = 0; v < 4; ++v) block(u, v) = R[n - 4 + u][P[n - 4 + v]];
  Vector4 ev;
  block.EigensystemSymmetric(ev, block);

  // Back substitution through the eliminated rows from an eigenvector of the block.
  auto expand = [&](double* x, unsigned column) {
    // The block's vector fills the last four permuted positions. Each eliminated row, taken as an
    // equation with right side 0, then gives one more component, from the bottom up.
    for (unsigned u = 0; u < 4; ++u) x[P[n - 4 + u]] = block(u, column);
    for (unsigned i = n - 4; i-- > 0;) {
      double sum = 0;
      for (unsigned j = i + 1; j < n; ++j) sum += R[i][P[j]] * x[P[j]];
      x[P[i]] = -sum / R[i][P[i]];
    }
    // s is the squared length; a zero or NaN length cannot be normalised and ends in false.
    const double s = vector_corr_1(x, x, n);
    if (!(s > 0)) return false;
    const double scale = 1 / std::sqrt(s);
    for (unsigned i = 0; i < n; ++i) x[i] *= scale;
    return true;
  };
  if (!expand(p, 3)) return false;
  return !q || expand(q, 2);
}

}  // namespace vm

// Solves A x = b for the leading n x n part of A, where n is the length of b. The work is done on
// a copy, so A and b are not changed by the elimination. Example: rows (2, 1 | 3) and (1, 1 | 2)
// reduce to 0.5 x1 = 0.5, giving x1 = 1 and x0 = (3 - 1) / 2 = 1.
bool vm::Vector::Solve(const Matrix& A, const Vector& b) {
  const unsigned n = unsigned(b.Dim());
  // A longer vector keeps its length, and its entries from n on are not touched.
  if (Dim() < n) Resize(n);
  if (n == 0) return true;
  // Augmented [A | b], eliminated on row pointers.
  Matrix augmented(n, n + 1);
  Scratch<double*, 64> rows(n);
  for (unsigned i = 0; i < n; ++i) {
    double* row = augmented[i];
    const double* source = A[i];
    for (unsigned j = 0; j < n; ++j) row[j] = source[j];
    row[n] = b[i];
    rows[i] = row;
  }
  if (!mat_decomp_lr(rows.Data(), n + 1, n)) return false;
  double* x = GetData();
  for (unsigned i = n; i-- > 0;) {
    const double* row = rows[i];
    double s = row[n];
    for (unsigned j = i + 1; j < n; ++j) s -= x[j] * row[j];
    if (row[i] == 0) return false;
    x[i] = s / row[i];
  }
  return true;
}

// The order is taken from A's column count, so A must be square. After a false return this matrix
// holds the half-transformed copy.
bool vm::Matrix::Invert(const Matrix& A) {
  const unsigned n = A.Cols();
  if (this != &A) *this = A;
  return DirectInvertAT(GetData(), Stride(), n);
}

bool vm::Matrix::Invert() { return DirectInvertAT(GetData(), Stride(), Cols()); }

// Like Invert, but for symmetric input: what stands below the diagonal of A has no influence on
// the result.
bool vm::Matrix::InvertSymmetric(const Matrix& A) {
  const unsigned n = A.Cols();
  if (this != &A) *this = A;
  return DirectInvertATSymmetric(GetData(), Stride(), n);
}

// This matrix ends up holding U. V must be a different object, as both are written during the same
// sweeps.
void vm::Matrix::SVDcmp(Vector& w, Matrix& V, const Matrix& A) {
  const unsigned m = A.Rows();
  const unsigned n = A.Cols();
  if (this != &A) *this = A;
  V.Resize(n, n);
  w.Resize(n);
  DirectSVDcmp(GetData(), m, n, Stride(), w.GetData(), V.GetData(), V.Stride());
}

// Column j of this matrix becomes the eigenvector for d[j], in the order tqli leaves them. Only
// A's lower triangle and diagonal count.
void vm::Matrix::EigensystemSymmetric(Vector& d, const Matrix& A) {
  const unsigned n = A.Rows();
  if (this != &A) *this = A;
  d.Resize(n);
  if (n == 0) return;
  Scratch<double, 64> e(n);
  tred2(GetData(), Stride(), n, d.GetData(), e.Data());
  tqli(d.GetData(), e.Data(), GetData(), Stride(), n);
}
