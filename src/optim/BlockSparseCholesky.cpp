#include "optim/BlockSparseCholesky.h"

#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <set>
#include <utility>

namespace {

// ---- Dense kernels on row-major panels ----

// Register tile of the update kernel and its cache blocks: the kMR rows of A a tile reads
// (kMR x kKC) stay in L1, a packed block of B (kKC x kNC) in L2.
constexpr unsigned kMR = 4, kNR = 8;
constexpr unsigned kKC = 256, kNC = 256;
// Base width of the recursive Cholesky factorisation, panel width of the pivoted one.
constexpr unsigned kBaseColumns = 8;
constexpr unsigned kPivotPanel = 64;

bool has_avx() {
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
}

// C (mr x nr, row stride ldc, mr <= kMR, nr <= kNR) -= the sum over k < kc of a[i][k] b[kNR k + j]:
// the products are added in k order into a sum that is then subtracted. No fused multiply-add in
// either form, so both round alike and results do not depend on the processor.
void tile_scalar(unsigned kc, const double* const* a, const double* b, double* C, std::size_t ldc,
                 unsigned mr, unsigned nr) {
  double acc[kMR * kNR] = {};
  for (unsigned k = 0; k < kc; ++k, b += kNR)
    for (unsigned i = 0; i < kMR; ++i)
      for (unsigned j = 0; j < kNR; ++j) acc[i * kNR + j] += a[i][k] * b[j];
  for (unsigned i = 0; i < mr; ++i)
    for (unsigned j = 0; j < nr; ++j) C[i * ldc + j] -= acc[i * kNR + j];
}

__attribute__((target("avx"))) void tile_avx(unsigned kc, const double* const* a, const double* b,
                                             double* C, std::size_t ldc, unsigned mr, unsigned nr) {
  __m256d c[kMR][2];
#pragma GCC unroll 4
  for (auto& row : c) row[0] = row[1] = _mm256_setzero_pd();
  for (unsigned k = 0; k < kc; ++k, b += kNR) {
    const __m256d b0 = _mm256_loadu_pd(b), b1 = _mm256_loadu_pd(b + 4);
#pragma GCC unroll 4
    for (unsigned i = 0; i < kMR; ++i) {
      const __m256d x = _mm256_broadcast_sd(a[i] + k);
      c[i][0] = _mm256_add_pd(c[i][0], _mm256_mul_pd(x, b0));
      c[i][1] = _mm256_add_pd(c[i][1], _mm256_mul_pd(x, b1));
    }
  }
  if (mr == kMR && nr == kNR) {
    for (unsigned i = 0; i < kMR; ++i) {
      double* row = C + i * ldc;
      _mm256_storeu_pd(row, _mm256_sub_pd(_mm256_loadu_pd(row), c[i][0]));
      _mm256_storeu_pd(row + 4, _mm256_sub_pd(_mm256_loadu_pd(row + 4), c[i][1]));
    }
    return;
  }
  alignas(32) double acc[kMR * kNR];
  for (unsigned i = 0; i < kMR; ++i) {
    _mm256_store_pd(acc + i * kNR, c[i][0]);
    _mm256_store_pd(acc + i * kNR + 4, c[i][1]);
  }
  for (unsigned i = 0; i < mr; ++i)
    for (unsigned j = 0; j < nr; ++j) C[i * ldc + j] -= acc[i * kNR + j];
}

// out[i] += a x[i] for i < n; with a negated, out[i] -= a x[i] to the bit.
void add_scaled_scalar(double* out, double a, const double* x, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out[i] += a * x[i];
}

// The same four at a time (a product, then a sum: rounded alike).
__attribute__((target("avx"))) void add_scaled_avx(double* out, double a, const double* x,
                                                   unsigned n) {
  const __m256d va = _mm256_set1_pd(a);
  unsigned i = 0;
  for (; i + 4 <= n; i += 4)
    _mm256_storeu_pd(out + i, _mm256_add_pd(_mm256_loadu_pd(out + i),
                                            _mm256_mul_pd(va, _mm256_loadu_pd(x + i))));
  for (; i < n; ++i) out[i] += a * x[i];
}

void subtract_product_scalar(double* out, std::size_t stride, const double* y, const double* w,
                             unsigned rows, unsigned cols, unsigned inner) {
  for (unsigned i = 0; i < rows; ++i, out += stride, y += inner)
    for (unsigned j = 0; j < cols; ++j) {
      double s = y[0] * w[j];
      for (unsigned l = 1; l < inner; ++l) s += y[l] * w[l * cols + j];
      out[j] -= s;
    }
}

// The same four columns at a time, the last group under a mask.
__attribute__((target("avx"))) void subtract_product_avx(double* out, std::size_t stride,
                                                         const double* y, const double* w,
                                                         unsigned rows, unsigned cols,
                                                         unsigned inner) {
  for (unsigned j = 0; j < cols; j += 4) {
    const long left = long(cols) - long(j);
    const __m256i mask =
        _mm256_set_epi64x(left > 3 ? -1 : 0, left > 2 ? -1 : 0, left > 1 ? -1 : 0, -1);
    __m256d wl[12];
    for (unsigned l = 0; l < inner; ++l) wl[l] = _mm256_maskload_pd(w + l * cols + j, mask);
    double* o = out + j;
    const double* yi = y;
    for (unsigned i = 0; i < rows; ++i, o += stride, yi += inner) {
      __m256d s = _mm256_mul_pd(_mm256_broadcast_sd(yi), wl[0]);
      for (unsigned l = 1; l < inner; ++l)
        s = _mm256_add_pd(s, _mm256_mul_pd(_mm256_broadcast_sd(yi + l), wl[l]));
      _mm256_maskstore_pd(o, mask, _mm256_sub_pd(_mm256_maskload_pd(o, mask), s));
    }
  }
}

// C (m x n, row stride ldc) -= A diag(d) B^T, with A m x K (row stride lda), B n x K (row stride
// ldb) and d null for the identity. With `lower` only C's elements (i, j) with j <= i are needed:
// register tiles wholly above that diagonal are skipped, those across it also write above it. C
// must not share elements with A or B.
void update(double* C, std::size_t ldc, const double* A, std::size_t lda, const double* B,
            std::size_t ldb, const double* d, unsigned m, unsigned n, unsigned K, bool lower,
            std::vector<double>& packB) {
  if (m == 0 || n == 0 || K == 0) return;
  const auto tile = has_avx() ? tile_avx : tile_scalar;
  for (unsigned jc = 0; jc < n; jc += kNC) {
    const unsigned nc = std::min(kNC, n - jc);
    if (lower && jc >= m) break;
    const unsigned slivers = (nc + kNR - 1) / kNR;
    for (unsigned pc = 0; pc < K; pc += kKC) {
      const unsigned kc = std::min(kKC, K - pc);
      // B's rows [jc, jc + nc), columns [pc, pc + kc), times d, in slivers of kNR rows stored
      // column by column.
      packB.resize(std::size_t(slivers) * kc * kNR);
      for (unsigned s = 0; s < slivers; ++s) {
        double* out = packB.data() + std::size_t(s) * kc * kNR;
        for (unsigned jj = 0; jj < kNR; ++jj) {
          const unsigned j = jc + s * kNR + jj;
          const double* row = B + j * ldb + pc;
          if (j >= jc + nc)
            for (unsigned k = 0; k < kc; ++k) out[k * kNR + jj] = 0;
          else if (d)
            for (unsigned k = 0; k < kc; ++k) out[k * kNR + jj] = d[pc + k] * row[k];
          else
            for (unsigned k = 0; k < kc; ++k) out[k * kNR + jj] = row[k];
        }
      }
      // Row band by row band: the band's rows of A stay in L1, the packed B in L2, and C is
      // walked along its rows.
      for (unsigned ir = 0; ir < m; ir += kMR) {
        const unsigned mr = std::min(kMR, m - ir);
        const double* a[kMR];
        for (unsigned t = 0; t < kMR; ++t) a[t] = A + (ir + std::min(t, mr - 1)) * lda + pc;
        for (unsigned jr = 0; jr < nc; jr += kNR) {
          if (lower && jc + jr > ir + kMR - 1) break;
          tile(kc, a, packB.data() + std::size_t(jr / kNR) * kc * kNR, C + ir * ldc + jc + jr, ldc,
               mr, std::min(kNR, nc - jr));
        }
      }
    }
  }
}

// Columns [c0, c1) of the Cholesky factor of a row-major panel, for its rows [c0, m), once they
// carry the updates of the columns before c0. False at a pivot (squared) not above min_pivot.
bool cholesky_base(double* A, std::size_t ld, unsigned m, unsigned c0, unsigned c1,
                   double min_pivot) {
  for (unsigned i = c0; i < m; ++i) {
    double* Li = A + i * ld;
    const unsigned last = std::min(i, c1);
    for (unsigned j = c0; j < last; ++j) {
      const double* Lj = A + j * ld;
      double s = Li[j];
      for (unsigned l = c0; l < j; ++l) s -= Li[l] * Lj[l];
      Li[j] = s / Lj[j];
    }
    if (i < c1) {
      double s = Li[i];
      for (unsigned l = c0; l < i; ++l) s -= Li[l] * Li[l];
      if (!(s > min_pivot)) return false;
      Li[i] = std::sqrt(s);
    }
  }
  return true;
}

// The same by halves: the left half, its update of the right half (one large product), the
// right half.
bool cholesky_columns(double* A, std::size_t ld, unsigned m, unsigned c0, unsigned c1,
                      double min_pivot, std::vector<double>& packB) {
  if (c1 - c0 <= kBaseColumns) return cholesky_base(A, ld, m, c0, c1, min_pivot);
  const unsigned mid = c0 + (c1 - c0) / 2;
  if (!cholesky_columns(A, ld, m, c0, mid, min_pivot, packB)) return false;
  const double* left = A + mid * ld + c0;
  update(A + mid * ld + mid, ld, left, ld, left, ld, nullptr, m - mid, c1 - mid, mid - c0, true,
         packB);
  return cholesky_columns(A, ld, m, mid, c1, min_pivot, packB);
}

// Exchanges places j < p of the symmetric matrix stored in the lower triangle of the panel's
// first w rows (rows [w, m) below it exchange their columns).
void swap_symmetric(double* A, std::size_t ld, unsigned m, unsigned j, unsigned p) {
  double* Rj = A + j * ld;
  double* Rp = A + p * ld;
  for (unsigned l = 0; l < j; ++l) std::swap(Rj[l], Rp[l]);
  std::swap(Rj[j], Rp[p]);
  for (unsigned l = j + 1; l < p; ++l) std::swap(A[l * ld + j], Rp[l]);
  for (unsigned l = p + 1; l < m; ++l) std::swap(A[l * ld + j], A[l * ld + p]);
}

// L D L^T of the panel's first w columns (unit L below the diagonal, D on it) for its m rows,
// pivoting symmetrically on the largest remaining diagonal among the w places; perm[k] receives
// the original column of place k. In panels of kPivotPanel columns: each column from the ones
// before it in its panel, then one product for the rest. False when no non-zero pivot remains.
bool ldlt_pivoted(double* A, std::size_t ld, unsigned m, unsigned w, unsigned* perm,
                  std::vector<double>& current, std::vector<double>& scaled,
                  std::vector<double>& packB) {
  for (unsigned k = 0; k < w; ++k) perm[k] = k;
  current.resize(w);
  scaled.resize(kPivotPanel);
  for (unsigned k0 = 0; k0 < w; k0 += kPivotPanel) {
    const unsigned k1 = std::min(w, k0 + kPivotPanel);
    for (unsigned i = k0; i < w; ++i) current[i] = A[i * ld + i];
    for (unsigned j = k0; j < k1; ++j) {
      unsigned p = w;
      double largest = 0;
      for (unsigned i = j; i < w; ++i)
        if (std::fabs(current[i]) > largest) {
          largest = std::fabs(current[i]);
          p = i;
        }
      if (p == w) return false;
      if (p != j) {
        swap_symmetric(A, ld, m, j, p);
        std::swap(current[j], current[p]);
        std::swap(perm[j], perm[p]);
      }
      double* Lj = A + j * ld;
      const double dj = current[j];
      for (unsigned l = k0; l < j; ++l) scaled[l - k0] = A[l * ld + l] * Lj[l];
      Lj[j] = dj;
      for (unsigned i = j + 1; i < m; ++i) {
        double* Li = A + i * ld;
        double s = Li[j];
        for (unsigned l = k0; l < j; ++l) s -= Li[l] * scaled[l - k0];
        Li[j] = s / dj;
        if (i < w) current[i] -= s * Li[j];
      }
    }
    if (k1 < w) {
      for (unsigned l = k0; l < k1; ++l) scaled[l - k0] = A[l * ld + l];
      const double* left = A + k1 * ld + k0;
      update(A + k1 * ld + k1, ld, left, ld, left, ld, scaled.data(), m - k1, w - k1, k1 - k0, true,
             packB);
    }
  }
  return true;
}

// ---- Storage ----

// Zeroed storage for n doubles. Large blocks are aligned to 2 MB and offered transparent huge
// pages: a dense panel of some hundred MB then costs a few hundred page faults instead of tens of
// thousands, and its rows far fewer TLB misses.
double* allocate_zeroed(std::size_t n) {
  constexpr std::size_t kHuge = std::size_t(2) << 20;
  const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(double);
  if (bytes < 2 * kHuge) return static_cast<double*>(std::calloc(bytes, 1));
  const std::size_t rounded = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p = std::aligned_alloc(kHuge, rounded);
  if (!p) return nullptr;
#ifdef MADV_HUGEPAGE
  madvise(p, rounded, MADV_HUGEPAGE);
#endif
  std::memset(p, 0, bytes);
  return static_cast<double*>(p);
}

// ---- Ordering ----

// Minimum-degree elimination order of the graph `adjacency` (sorted lists without self loops;
// consumed). below[v] receives the neighbours v has in the elimination graph when it goes: the
// rows of its factor column. Once every remaining node is coupled with at least three quarters of
// the others, eliminating any of them would fill nearly all the rest: those go last, as one dense
// block in index order. Returns where that block starts.
unsigned minimum_degree(std::vector<std::vector<unsigned>>& adjacency, std::vector<unsigned>* order,
                        std::vector<std::vector<unsigned>>* below) {
  const unsigned n = static_cast<unsigned>(adjacency.size());
  std::set<std::pair<std::size_t, unsigned>> queue;  // (degree, node): ties go to the lower node
  for (unsigned v = 0; v < n; ++v) queue.insert({adjacency[v].size(), v});
  order->clear();
  below->assign(n, {});
  std::vector<unsigned> merged;
  while (!queue.empty()) {
    const std::size_t degree = queue.begin()->first;
    const unsigned v = queue.begin()->second;
    if (4 * degree >= 3 * (queue.size() - 1)) break;
    queue.erase(queue.begin());
    order->push_back(v);
    std::vector<unsigned>& nv = adjacency[v];
    for (unsigned u : nv) {
      std::vector<unsigned>& nu = adjacency[u];
      queue.erase({nu.size(), u});
      merged.clear();
      std::set_union(nu.begin(), nu.end(), nv.begin(), nv.end(), std::back_inserter(merged));
      merged.erase(std::remove_if(merged.begin(), merged.end(),
                                  [&](unsigned x) { return x == u || x == v; }),
                   merged.end());
      nu.swap(merged);
      queue.insert({nu.size(), u});
    }
    (*below)[v] = std::move(nv);
    nv = {};
  }
  const unsigned dense_start = static_cast<unsigned>(order->size());
  std::vector<unsigned> rest;
  for (const auto& entry : queue) rest.push_back(entry.second);
  std::sort(rest.begin(), rest.end());
  order->insert(order->end(), rest.begin(), rest.end());
  return dense_start;
}

// Renumbers the places (block per place, rows below each place) in a postorder of the
// elimination tree, children in place order: the factor stays the same, every subtree gets
// consecutive places, and the dense block from dense_start on (a chain: each place the parent of
// the one before, and the largest child) stays last.
void postorder(unsigned dense_start, std::vector<unsigned>* block,
               std::vector<std::vector<unsigned>>* column) {
  const unsigned n = static_cast<unsigned>(block->size());
  std::vector<std::vector<unsigned>> children(n);
  std::vector<unsigned> roots;
  for (unsigned p = 0; p < n; ++p) {
    const unsigned parent = p >= dense_start ? p + 1 : (*column)[p].empty() ? n : (*column)[p][0];
    if (parent >= n)
      roots.push_back(p);
    else
      children[parent].push_back(p);
  }
  std::vector<unsigned> place(n);
  unsigned next = 0;
  std::vector<std::pair<unsigned, unsigned>> stack;  // (node, children visited)
  for (unsigned root : roots) {
    stack.push_back({root, 0});
    while (!stack.empty()) {
      const unsigned v = stack.back().first;
      const unsigned k = stack.back().second;
      if (k < children[v].size()) {
        ++stack.back().second;
        stack.push_back({children[v][k], 0});
      } else {
        place[v] = next++;
        stack.pop_back();
      }
    }
  }
  std::vector<unsigned> renumbered_block(n);
  std::vector<std::vector<unsigned>> renumbered_column(n);
  for (unsigned p = 0; p < n; ++p) {
    renumbered_block[place[p]] = (*block)[p];
    std::vector<unsigned>& rows = renumbered_column[place[p]];
    for (unsigned r : (*column)[p]) rows.push_back(place[r]);
    std::sort(rows.begin(), rows.end());
  }
  block->swap(renumbered_block);
  column->swap(renumbered_column);
}

// Whether a panel of `columns` scalar columns of which the given fraction are explicit zeros is
// worth it: the dense kernels run far faster on wide panels than on narrow ones. The limits are
// the usual ones of relaxed supernodes.
bool worth_merging(std::size_t columns, double zero_fraction) {
  if (columns <= 4) return true;
  if (columns <= 16) return zero_fraction <= 0.8;
  if (columns <= 48) return zero_fraction <= 0.1;
  return zero_fraction <= 0.05;
}

}  // namespace

void BlockSparseCholesky::SubtractProduct(double* out, std::size_t stride, const double* y,
                                          const double* w, unsigned rows, unsigned cols,
                                          unsigned inner) {
  if (has_avx() && inner <= 12)
    subtract_product_avx(out, stride, y, w, rows, cols, inner);
  else
    subtract_product_scalar(out, stride, y, w, rows, cols, inner);
}

void BlockSparseCholesky::Release::operator()(double* p) const { std::free(p); }

void BlockSparseCholesky::Analyse(unsigned blocks, unsigned size,
                                  const std::vector<std::vector<unsigned>>& groups,
                                  unsigned dense_panel_blocks) {
  m_size = size;
  // Neighbours of each block through the groups it belongs to, each once.
  std::vector<unsigned> first(blocks + 1, 0);
  for (const auto& group : groups)
    for (unsigned a : group) ++first[a + 1];
  for (unsigned a = 0; a < blocks; ++a) first[a + 1] += first[a];
  std::vector<unsigned> member_of(first[blocks]);
  {
    std::vector<unsigned> next(first.begin(), first.end() - 1);
    for (unsigned g = 0; g < groups.size(); ++g)
      for (unsigned a : groups[g]) member_of[next[a]++] = g;
  }
  std::vector<std::vector<unsigned>> adjacency(blocks);
  std::vector<unsigned> seen(blocks, ~0u);
  for (unsigned a = 0; a < blocks; ++a) {
    seen[a] = a;
    for (unsigned k = first[a]; k < first[a + 1]; ++k)
      for (unsigned b : groups[member_of[k]])
        if (seen[b] != a) {
          seen[b] = a;
          adjacency[a].push_back(b);
        }
    std::sort(adjacency[a].begin(), adjacency[a].end());
  }
  std::vector<std::vector<unsigned>> below;
  unsigned dense_start = minimum_degree(adjacency, &m_block, &below);
  // The last blocks always share one panel: the null directions of a singular system (a free
  // gauge) then end up there, where FactorIndefinite pivots them last.
  dense_start = std::min(dense_start, blocks - std::min(blocks, 4u));

  m_position.assign(blocks, 0);
  for (unsigned p = 0; p < blocks; ++p) m_position[m_block[p]] = p;
  // Rows below each place, as places; in the dense block every later place counts.
  std::vector<std::vector<unsigned>> column(blocks);
  for (unsigned p = 0; p < dense_start; ++p) {
    for (unsigned v : below[m_block[p]]) column[p].push_back(m_position[v]);
    std::sort(column[p].begin(), column[p].end());
  }
  postorder(dense_start, &m_block, &column);
  for (unsigned p = 0; p < blocks; ++p) m_position[m_block[p]] = p;
  // The dense block in panels of about dense_panel_blocks (evenly, so that the last, where a free
  // gauge's directions go, is as wide as the others); within it every later place is a row.
  const unsigned dense = blocks - dense_start;
  const unsigned dense_panels =
      dense_panel_blocks == 0 ? 1
                              : std::max(1u, (dense + dense_panel_blocks / 2) / dense_panel_blocks);
  const auto dense_panel_end = [&](unsigned p) {
    unsigned k = 1;
    const auto boundary = [&](unsigned i) {
      return dense_start + static_cast<unsigned>(std::size_t(i) * dense / dense_panels);
    };
    while (boundary(k) <= p) ++k;
    return boundary(k);
  };
  if (dense_panels > 1)
    for (unsigned p = dense_start; p < blocks; ++p)
      for (unsigned q = p + 1; q < blocks; ++q) column[p].push_back(q);

  // Supernodes: runs of columns whose pattern is the previous one's less its first row, and the
  // dense block. Each then absorbs the child just before it while the explicit zeros that brings
  // stay few. The rows below a supernode are those of its columns and those its children hand up.
  struct Range {
    unsigned first, end;
    std::vector<unsigned> below;
    double zeros;  // explicit zero blocks of its panel
  };
  std::vector<Range> ranges;
  std::vector<std::vector<unsigned>> handed(blocks);  // rows handed up to the column of a place
  std::vector<unsigned> rows;
  for (unsigned p = 0; p < blocks;) {
    unsigned end = p + 1;
    if (p >= dense_start)
      end = dense_panel_end(p);
    else
      while (end < dense_start && column[end - 1].size() == column[end].size() + 1 &&
             column[end - 1][0] == end)
        ++end;
    rows.clear();
    for (unsigned q = p; q < end; ++q) {
      rows.insert(rows.end(), column[q].begin(), column[q].end());
      rows.insert(rows.end(), handed[q].begin(), handed[q].end());
      handed[q] = {};
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    rows.erase(rows.begin(), std::lower_bound(rows.begin(), rows.end(), end));
    Range* range = nullptr;
    if (!ranges.empty() && ranges.back().end == p && !ranges.back().below.empty() &&
        ranges.back().below[0] < end && p <= dense_start) {
      Range& child = ranges.back();
      const double w1 = child.end - child.first, b1 = static_cast<double>(child.below.size());
      const double w2 = end - p, b2 = static_cast<double>(rows.size());
      const double merged = (w1 + w2 + b2) * (w1 + w2);
      const double zeros = child.zeros + merged - (w1 + b1) * w1 - (w2 + b2) * w2;
      if (worth_merging(static_cast<std::size_t>(w1 + w2) * size, zeros / merged)) {
        child.end = end;
        child.below = rows;
        child.zeros = zeros;
        range = &child;
      }
    }
    if (!range) {
      ranges.push_back({p, end, rows, 0.0});
      range = &ranges.back();
    }
    if (!rows.empty()) handed[rows[0]].insert(handed[rows[0]].end(), rows.begin(), rows.end());
    p = end;
  }

  m_supernodes.clear();
  m_rows.clear();
  m_supernodeOf.assign(blocks, 0);
  std::size_t offset = 0;
  for (const Range& range : ranges) {
    Supernode s;
    s.m_first = range.first;
    s.m_end = range.end;
    s.m_row_begin = m_rows.size();
    for (unsigned q = range.first; q < range.end; ++q) m_rows.push_back(q);
    m_rows.insert(m_rows.end(), range.below.begin(), range.below.end());
    s.m_row_end = m_rows.size();
    s.m_offset = offset;
    offset += (s.m_row_end - s.m_row_begin) * (s.m_end - s.m_first) * std::size_t(size) * size;
    for (unsigned q = s.m_first; q < s.m_end; ++q)
      m_supernodeOf[q] = static_cast<unsigned>(m_supernodes.size());
    m_supernodes.push_back(s);
  }
  m_values.reset();
  m_values.reset(allocate_zeroed(offset));
  if (!m_values) throw std::bad_alloc();
  m_stored = offset;
  m_pivots.assign(std::size_t(blocks) * size, 0);
}

void BlockSparseCholesky::Clear() { std::fill(m_values.get(), m_values.get() + m_stored, 0.0); }

double* BlockSparseCholesky::Lower(unsigned i, unsigned j, std::size_t* stride) {
  const unsigned pi = m_position[i], pj = m_position[j];
  const Supernode& s = m_supernodes[m_supernodeOf[pj]];
  std::size_t r = pi - s.m_first;
  if (pi >= s.m_end) {
    const unsigned* rows = m_rows.data();
    r = std::lower_bound(rows + s.m_row_begin, rows + s.m_row_end, pi) - (rows + s.m_row_begin);
  }
  const std::size_t width = std::size_t(s.m_end - s.m_first) * m_size;
  *stride = width;
  return m_values.get() + s.m_offset + r * m_size * width + (pj - s.m_first) * m_size;
}

bool BlockSparseCholesky::Factor(double min_pivot) { return FactorSupernodes(false, min_pivot); }

bool BlockSparseCholesky::FactorIndefinite() { return FactorSupernodes(true, 0.0); }

bool BlockSparseCholesky::FactorSupernodes(bool indefinite, double min_pivot) {
  m_indefinite = indefinite;
  Workspace& ws = m_workspace;
  for (const Supernode& s : m_supernodes) {
    const unsigned w = (s.m_end - s.m_first) * m_size;
    const unsigned m = static_cast<unsigned>(s.m_row_end - s.m_row_begin) * m_size;
    double* panel = m_values.get() + s.m_offset;
    const double* d = nullptr;
    if (indefinite) {
      if (!ldlt_pivoted(panel, w, m, w, m_pivots.data() + std::size_t(s.m_first) * m_size,
                        ws.m_diag, ws.m_column, ws.m_packB))
        return false;
      ws.m_diag.resize(w);
      for (unsigned k = 0; k < w; ++k) ws.m_diag[k] = panel[k * std::size_t(w) + k];
      d = ws.m_diag.data();
    } else if (!cholesky_columns(panel, w, m, 0, w, min_pivot, ws.m_packB)) {
      return false;
    }
    if (m > w) UpdateLater(s, d);
  }
  return true;
}

void BlockSparseCholesky::UpdateLater(const Supernode& s, const double* d) {
  const unsigned b = m_size;
  const std::size_t w = std::size_t(s.m_end - s.m_first) * b;
  const double* panel = m_values.get() + s.m_offset;
  const unsigned* rows = m_rows.data();
  std::vector<double>& T = m_workspace.m_update;
  // The rows below the supernode, grouped by the supernode that owns them as columns: each group
  // J receives the product of the rows from J on with the rows of J. The rows of a factor column
  // below any of its rows x are rows of column x too, so they all have a place in J's panel.
  for (std::size_t g = s.m_row_begin + (s.m_end - s.m_first); g < s.m_row_end;) {
    const Supernode& t = m_supernodes[m_supernodeOf[rows[g]]];
    std::size_t g_end = g;
    while (g_end < s.m_row_end && rows[g_end] < t.m_end) ++g_end;
    const unsigned mi = static_cast<unsigned>(s.m_row_end - g) * b;
    const unsigned nj = static_cast<unsigned>(g_end - g) * b;
    T.assign(std::size_t(mi) * nj, 0.0);
    const double* L = panel + (g - s.m_row_begin) * b * w;
    update(T.data(), nj, L, w, L, w, d, mi, nj, static_cast<unsigned>(w), true,
           m_workspace.m_packB);
    const std::size_t tw = std::size_t(t.m_end - t.m_first) * b;
    double* target = m_values.get() + t.m_offset;
    std::size_t tr = t.m_row_begin;
    for (std::size_t r = g; r < s.m_row_end; ++r) {
      while (m_rows[tr] != rows[r]) ++tr;
      double* row = target + (tr - t.m_row_begin) * b * tw;
      const double* source = T.data() + (r - g) * b * nj;
      for (std::size_t c = g; c < g_end && c <= r; ++c) {
        const std::size_t column = std::size_t(rows[c] - t.m_first) * b;
        const std::size_t from = (c - g) * b;
        for (unsigned x = 0; x < b; ++x)
          for (unsigned y = 0; y < b; ++y) row[x * tw + column + y] += source[x * nj + from + y];
      }
    }
    g = g_end;
  }
}

void BlockSparseCholesky::Solve(double* x) {
  const unsigned b = m_size;
  const unsigned K = Blocks();
  std::vector<double>& y = m_work;
  y.resize(std::size_t(K) * b);
  for (unsigned p = 0; p < K; ++p)
    std::copy(x + std::size_t(m_block[p]) * b, x + std::size_t(m_block[p] + 1) * b,
              y.begin() + std::size_t(p) * b);
  std::vector<double>& permuted = m_workspace.m_column;
  const unsigned* rows = m_rows.data();
  // Forward: L z = P y, supernode by supernode; every supernode passes its share on to the rows
  // below it before they are reached.
  for (const Supernode& s : m_supernodes) {
    const unsigned w = (s.m_end - s.m_first) * b;
    const unsigned m = static_cast<unsigned>(s.m_row_end - s.m_row_begin) * b;
    const double* L = m_values.get() + s.m_offset;
    double* ys = y.data() + std::size_t(s.m_first) * b;
    if (m_indefinite) {
      const unsigned* perm = m_pivots.data() + std::size_t(s.m_first) * b;
      permuted.resize(w);
      for (unsigned k = 0; k < w; ++k) permuted[k] = ys[perm[k]];
      std::copy(permuted.begin(), permuted.begin() + w, ys);
    }
    for (unsigned j = 0; j < w; ++j) {
      const double* Lj = L + std::size_t(j) * w;
      double v = ys[j];
      for (unsigned l = 0; l < j; ++l) v -= Lj[l] * ys[l];
      ys[j] = m_indefinite ? v : v / Lj[j];
    }
    for (unsigned r = w; r < m; ++r) {
      const double* Lr = L + std::size_t(r) * w;
      double v = 0;
      for (unsigned l = 0; l < w; ++l) v += Lr[l] * ys[l];
      y[std::size_t(rows[s.m_row_begin + r / b]) * b + r % b] -= v;
    }
  }
  if (m_indefinite)
    for (const Supernode& s : m_supernodes) {
      const unsigned w = (s.m_end - s.m_first) * b;
      const double* L = m_values.get() + s.m_offset;
      double* ys = y.data() + std::size_t(s.m_first) * b;
      for (unsigned j = 0; j < w; ++j) ys[j] /= L[std::size_t(j) * w + j];
    }
  // Backward: L^T x = z, from the last supernode to the first.
  for (auto it = m_supernodes.rbegin(); it != m_supernodes.rend(); ++it) {
    const Supernode& s = *it;
    const unsigned w = (s.m_end - s.m_first) * b;
    const unsigned m = static_cast<unsigned>(s.m_row_end - s.m_row_begin) * b;
    const double* L = m_values.get() + s.m_offset;
    double* ys = y.data() + std::size_t(s.m_first) * b;
    for (unsigned r = w; r < m; ++r) {
      const double* Lr = L + std::size_t(r) * w;
      const double v = y[std::size_t(rows[s.m_row_begin + r / b]) * b + r % b];
      for (unsigned l = 0; l < w; ++l) ys[l] -= Lr[l] * v;
    }
    for (unsigned j = w; j-- > 0;) {
      double v = ys[j];
      for (unsigned l = j + 1; l < w; ++l) v -= L[std::size_t(l) * w + j] * ys[l];
      ys[j] = m_indefinite ? v : v / L[std::size_t(j) * w + j];
    }
    if (m_indefinite) {
      const unsigned* perm = m_pivots.data() + std::size_t(s.m_first) * b;
      permuted.resize(w);
      for (unsigned k = 0; k < w; ++k) permuted[perm[k]] = ys[k];
      std::copy(permuted.begin(), permuted.begin() + w, ys);
    }
  }
  for (unsigned p = 0; p < K; ++p)
    std::copy(y.begin() + std::size_t(p) * b, y.begin() + std::size_t(p + 1) * b,
              x + std::size_t(m_block[p]) * b);
}

void BlockSparseCholesky::Solve(double* x, unsigned count) {
  if (count == 0) return;
  const unsigned b = m_size;
  const unsigned K = Blocks();
  const std::size_t n = std::size_t(K) * b;
  // The right-hand sides interleaved in elimination order: entry i of all of them together, so
  // that every panel entry is read once and applied to a contiguous row.
  std::vector<double>& y = m_work;
  y.resize(n * count);
  for (unsigned c = 0; c < count; ++c)
    for (unsigned p = 0; p < K; ++p) {
      const double* from = x + c * n + std::size_t(m_block[p]) * b;
      double* to = y.data() + std::size_t(p) * b * count + c;
      for (unsigned k = 0; k < b; ++k) to[std::size_t(k) * count] = from[k];
    }
  std::vector<double>& permuted = m_workspace.m_column;
  std::vector<double>& sum = m_workspace.m_update;
  sum.resize(count);
  const unsigned* rows = m_rows.data();
  const auto add_scaled = has_avx() ? add_scaled_avx : add_scaled_scalar;
  const auto row_of = [&](const Supernode& s, unsigned r) {
    return y.data() + (std::size_t(rows[s.m_row_begin + r / b]) * b + r % b) * count;
  };
  const auto permute = [&](const Supernode& s, double* ys, bool back) {
    const unsigned w = (s.m_end - s.m_first) * b;
    const unsigned* perm = m_pivots.data() + std::size_t(s.m_first) * b;
    permuted.resize(std::size_t(w) * count);
    for (unsigned k = 0; k < w; ++k) {
      const std::size_t to = std::size_t(back ? perm[k] : k) * count;
      const std::size_t from = std::size_t(back ? k : perm[k]) * count;
      std::copy(ys + from, ys + from + count, permuted.begin() + to);
    }
    std::copy(permuted.begin(), permuted.begin() + std::size_t(w) * count, ys);
  };
  // Forward, as Solve.
  for (const Supernode& s : m_supernodes) {
    const unsigned w = (s.m_end - s.m_first) * b;
    const unsigned m = static_cast<unsigned>(s.m_row_end - s.m_row_begin) * b;
    const double* L = m_values.get() + s.m_offset;
    double* ys = y.data() + std::size_t(s.m_first) * b * count;
    if (m_indefinite) permute(s, ys, false);
    for (unsigned j = 0; j < w; ++j) {
      const double* Lj = L + std::size_t(j) * w;
      double* yj = ys + std::size_t(j) * count;
      for (unsigned l = 0; l < j; ++l) {
        const double a = Lj[l];
        const double* yl = ys + std::size_t(l) * count;
        add_scaled(yj, -a, yl, count);
      }
      if (!m_indefinite)
        for (unsigned c = 0; c < count; ++c) yj[c] /= Lj[j];
    }
    for (unsigned r = w; r < m; ++r) {
      const double* Lr = L + std::size_t(r) * w;
      std::fill(sum.begin(), sum.end(), 0.0);
      for (unsigned l = 0; l < w; ++l) {
        const double a = Lr[l];
        const double* yl = ys + std::size_t(l) * count;
        add_scaled(sum.data(), a, yl, count);
      }
      double* target = row_of(s, r);
      add_scaled(target, -1.0, sum.data(), count);
    }
  }
  if (m_indefinite)
    for (const Supernode& s : m_supernodes) {
      const unsigned w = (s.m_end - s.m_first) * b;
      const double* L = m_values.get() + s.m_offset;
      double* ys = y.data() + std::size_t(s.m_first) * b * count;
      for (unsigned j = 0; j < w; ++j) {
        const double d = L[std::size_t(j) * w + j];
        for (unsigned c = 0; c < count; ++c) ys[std::size_t(j) * count + c] /= d;
      }
    }
  // Backward, as Solve.
  for (auto it = m_supernodes.rbegin(); it != m_supernodes.rend(); ++it) {
    const Supernode& s = *it;
    const unsigned w = (s.m_end - s.m_first) * b;
    const unsigned m = static_cast<unsigned>(s.m_row_end - s.m_row_begin) * b;
    const double* L = m_values.get() + s.m_offset;
    double* ys = y.data() + std::size_t(s.m_first) * b * count;
    for (unsigned r = w; r < m; ++r) {
      const double* Lr = L + std::size_t(r) * w;
      const double* v = row_of(s, r);
      for (unsigned l = 0; l < w; ++l) {
        const double a = Lr[l];
        double* yl = ys + std::size_t(l) * count;
        add_scaled(yl, -a, v, count);
      }
    }
    for (unsigned j = w; j-- > 0;) {
      double* yj = ys + std::size_t(j) * count;
      for (unsigned l = j + 1; l < w; ++l) {
        const double a = L[std::size_t(l) * w + j];
        const double* yl = ys + std::size_t(l) * count;
        add_scaled(yj, -a, yl, count);
      }
      if (!m_indefinite) {
        const double d = L[std::size_t(j) * w + j];
        for (unsigned c = 0; c < count; ++c) yj[c] /= d;
      }
    }
    if (m_indefinite) permute(s, ys, true);
  }
  for (unsigned c = 0; c < count; ++c)
    for (unsigned p = 0; p < K; ++p) {
      const double* from = y.data() + std::size_t(p) * b * count + c;
      double* to = x + c * n + std::size_t(m_block[p]) * b;
      for (unsigned k = 0; k < b; ++k) to[k] = from[std::size_t(k) * count];
    }
}
