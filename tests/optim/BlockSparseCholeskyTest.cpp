#include "optim/BlockSparseCholesky.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "core/Matrix.h"
#include "core/Vector.h"
#include "optim/OptimizerSparseLM.h"

namespace {

// A block pattern: `blocks` blocks of `size` rows, groups of mutually coupled blocks.
struct Pattern {
  std::string what;
  unsigned blocks, size;
  std::vector<std::vector<unsigned>> groups;
};

// Consecutive windows of `width` blocks, as the points of a sequence see its frames.
Pattern Windows(std::string what, unsigned blocks, unsigned size, unsigned width) {
  Pattern p{std::move(what), blocks, size, {}};
  for (unsigned first = 0; first + width <= blocks; ++first) {
    p.groups.emplace_back();
    for (unsigned k = 0; k < width; ++k) p.groups.back().push_back(first + k);
  }
  return p;
}

// `count` groups of 2 to `most` blocks drawn at random (repeats included).
Pattern RandomGroups(std::string what, unsigned blocks, unsigned size, unsigned count,
                     unsigned most, unsigned seed) {
  std::mt19937 rng(seed);
  Pattern p{std::move(what), blocks, size, {}};
  for (unsigned g = 0; g < count; ++g) {
    p.groups.emplace_back();
    const unsigned n = 2 + rng() % (most - 1);
    for (unsigned k = 0; k < n; ++k) p.groups.back().push_back(rng() % blocks);
  }
  return p;
}

// A symmetric matrix with exactly the pattern's blocks (and the diagonal ones) non-zero.
class PatternMatrix {
 public:
  // Positive definite: a random B B^T per group plus the identity. Indefinite: the same
  // couplings, with every diagonal entry replaced by a random sign (the first one negative) times
  // one more than its row's off-diagonal magnitudes, so it stays well away from singular.
  PatternMatrix(const Pattern& p, bool definite, unsigned seed)
      : m_pattern(p), m_n(p.blocks * p.size), m_coupled(p.blocks * p.blocks, false) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(-1, 1);
    m_M.Resize(m_n, m_n);
    m_M.Clear();
    for (unsigned b = 0; b < p.blocks; ++b) m_coupled[b * p.blocks + b] = true;
    for (const auto& g : p.groups) {
      std::vector<unsigned> rows;
      for (unsigned b : g)
        for (unsigned r = 0; r < p.size; ++r) rows.push_back(b * p.size + r);
      std::vector<double> B(rows.size() * 3);
      for (double& v : B) v = u(rng);
      for (size_t i = 0; i < rows.size(); ++i)
        for (size_t j = 0; j < rows.size(); ++j)
          for (unsigned k = 0; k < 3; ++k) m_M[rows[i]][rows[j]] += B[i * 3 + k] * B[j * 3 + k];
      for (unsigned a : g)
        for (unsigned b : g) m_coupled[a * p.blocks + b] = true;
    }
    for (unsigned i = 0; i < m_n; ++i) {
      if (definite) {
        m_M[i][i] += 1;
        continue;
      }
      double off = 0;
      for (unsigned j = 0; j < m_n; ++j)
        if (j != i) off += std::fabs(m_M[i][j]);
      m_M[i][i] = (i == 0 || u(rng) < 0 ? -1 : 1) * (off + 1);
    }
  }

  const vm::Matrix& Dense() const { return m_M; }
  // Sets row and column r to zero.
  void ZeroRow(unsigned r) {
    for (unsigned j = 0; j < m_n; ++j) m_M[r][j] = m_M[j][r] = 0;
  }
  void ZeroDiagonal(unsigned r) { m_M[r][r] = 0; }

  // Stores the matrix's blocks on and below the diagonal of the solver's order.
  void Load(BlockSparseCholesky& solver) const {
    const unsigned K = m_pattern.blocks, b = m_pattern.size;
    solver.Clear();
    for (unsigned i = 0; i < K; ++i)
      for (unsigned j = 0; j < K; ++j) {
        if (!m_coupled[i * K + j] || solver.Position(i) < solver.Position(j)) continue;
        std::size_t stride;
        double* block = solver.Lower(i, j, &stride);
        for (unsigned r = 0; r < b; ++r)
          for (unsigned c = 0; c < b; ++c) block[r * stride + c] = m_M[i * b + r][j * b + c];
      }
  }

 private:
  Pattern m_pattern;
  unsigned m_n;
  std::vector<bool> m_coupled;
  vm::Matrix m_M;
};

// The dense path's solution of M x = b: the optimiser's dense solve of -M x = -b.
std::vector<double> DenseSolve(const vm::Matrix& M, const std::vector<double>& b) {
  const unsigned n = M.Dim1();
  vm::Matrix S(n, n);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) S[i][j] = -M[i][j];
  vm::Vector x(n);
  for (unsigned i = 0; i < n; ++i) x[i] = -b[i];
  if (!optim_detail::solve_negative_definite(S, x)) return {};
  return std::vector<double>(x.GetData(), x.GetData() + n);
}

std::vector<double> RandomVector(unsigned n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Largest difference relative to the largest entry of `reference`.
double RelativeDifference(const std::vector<double>& x, const std::vector<double>& reference) {
  double difference = 0, largest = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    difference = std::max(difference, std::fabs(x[i] - reference[i]));
    largest = std::max(largest, std::fabs(reference[i]));
  }
  return difference / largest;
}

const std::vector<Pattern>& Patterns() {
  static const std::vector<Pattern> patterns = [] {
    std::vector<Pattern> p;
    p.push_back(Pattern{"one block", 1, 3, {{0}}});
    p.push_back(Windows("all coupled", 12, 7, 12));
    p.push_back(Windows("chain", 30, 6, 2));
    p.push_back(Windows("sequence windows", 60, 7, 4));
    p.push_back(RandomGroups("random groups", 40, 7, 60, 5, 1));
    p.push_back(RandomGroups("scalar blocks", 50, 1, 80, 4, 2));
    p.push_back(RandomGroups("twelve-row blocks", 9, 12, 8, 3, 3));
    // Two separate chains: the even and the odd blocks.
    Pattern two{"two components", 20, 2, {}};
    for (unsigned b = 0; b + 2 < 20; ++b) two.groups.push_back({b, b + 2});
    p.push_back(two);
    // Large enough for the dense kernels' cache blocks to split it.
    p.push_back(Windows("wide band", 60, 7, 45));
    return p;
  }();
  return patterns;
}

}  // namespace

TEST(BlockSparseCholesky, SolvesLikeTheDenseCholeskyOfTheReducedSystem) {
  // A wrong ordering, fill or update shows as an error of the order of the solution itself; so
  // does a dense block split into narrow panels that lose a row or an update between them.
  for (const Pattern& p : Patterns())
    for (unsigned panel : {0u, 1u, 4u}) {
      BlockSparseCholesky solver;
      solver.Analyse(p.blocks, p.size, p.groups, panel);
      const std::vector<double> b = RandomVector(p.blocks * p.size, 11);
      for (unsigned seed : {7u, 8u}) {  // two matrices on one layout
        const PatternMatrix M(p, true, seed);
        const std::vector<double> dense = DenseSolve(M.Dense(), b);
        ASSERT_FALSE(dense.empty()) << p.what;
        M.Load(solver);
        ASSERT_TRUE(solver.Factor()) << p.what << ", panels of " << panel;
        std::vector<double> x = b;
        solver.Solve(x.data());
        EXPECT_LT(RelativeDifference(x, dense), 1e-10)
            << p.what << ", matrix " << seed << ", panels of " << panel;
      }
    }
}

TEST(BlockSparseCholesky, ADenseBlockInNarrowPanelsKeepsLittleMoreThanItsLowerHalf) {
  // Cameras all seeing one point: the whole system is the dense block. 40 blocks of 7 in panels
  // of 5 keep 0.5625 of the square (the lower half and the panels' own upper triangles); 60 of 1
  // in panels of 4, 0.533 (narrow panels that the supernodes' relaxed merging would join again).
  struct Case {
    unsigned blocks, size, panel;
    double most;
  };
  for (const Case& c :
       {Case{40, 7, 0, 1.0}, Case{40, 7, 5, 0.57}, Case{40, 7, 40, 1.0}, Case{60, 1, 4, 0.54}}) {
    const Pattern p = Windows("all coupled", c.blocks, c.size, c.blocks);
    const double square = double(c.blocks * c.size) * double(c.blocks * c.size);
    BlockSparseCholesky solver;
    solver.Analyse(p.blocks, p.size, p.groups, c.panel);
    EXPECT_LE(static_cast<double>(solver.StoredEntries()), c.most * square) << c.panel;
    EXPECT_GE(static_cast<double>(solver.StoredEntries()), 0.5 * square) << c.panel;
  }
}

TEST(BlockSparseCholesky, IndefiniteMatricesAreLeftToThePivotedFactorisation) {
  for (const Pattern& p : Patterns()) {
    if (p.size < 2) continue;
    BlockSparseCholesky solver;
    solver.Analyse(p.blocks, p.size, p.groups);
    // A zero diagonal entry where the elimination starts: the inversion passes over it, and so
    // must the pivoting inside the block.
    PatternMatrix M(p, false, 5);
    for (unsigned block = 0; block < p.blocks; ++block)
      if (solver.Position(block) == 0) M.ZeroDiagonal(block * p.size);
    const unsigned n = p.blocks * p.size;
    const std::vector<double> b = RandomVector(n, 13);
    // The dense fallback: the inverse by the sweep operator.
    vm::Matrix inverse;
    ASSERT_TRUE(inverse.InvertSymmetric(M.Dense())) << p.what;
    std::vector<double> expected(n, 0.0);
    for (unsigned i = 0; i < n; ++i)
      for (unsigned j = 0; j < n; ++j) expected[i] += inverse[i][j] * b[j];

    M.Load(solver);
    EXPECT_FALSE(solver.Factor()) << p.what;
    M.Load(solver);
    ASSERT_TRUE(solver.FactorIndefinite()) << p.what;
    std::vector<double> x = b;
    solver.Solve(x.data());
    EXPECT_LT(RelativeDifference(x, expected), 1e-10) << p.what;
  }
}

TEST(BlockSparseCholesky, ZeroRowFailsBothFactorisationsAsItFailsTheInversion) {
  // A block coupled with nothing and zero (a camera that sees no point), and a zero row inside a
  // coupled block (a parameter without influence).
  for (const bool lone_block : {true, false}) {
    Pattern p = Windows("chain", 7, 3, 2);
    std::vector<unsigned> zero_rows = {7};
    if (lone_block) {
      p.groups.pop_back();  // block 6 keeps only its diagonal block
      zero_rows = {18, 19, 20};
    }
    PatternMatrix M(p, true, 3);
    for (unsigned r : zero_rows) M.ZeroRow(r);
    vm::Matrix inverse;
    EXPECT_FALSE(inverse.InvertSymmetric(M.Dense())) << lone_block;

    BlockSparseCholesky solver;
    solver.Analyse(p.blocks, p.size, p.groups);
    M.Load(solver);
    EXPECT_FALSE(solver.Factor()) << lone_block;
    M.Load(solver);
    EXPECT_FALSE(solver.FactorIndefinite()) << lone_block;
  }
}

TEST(BlockSparseCholesky, OrderingKeepsTheFactorOfChainsAndStarsLinear) {
  // Eliminated in the order given, a star with its hub first or a shuffled chain fills the whole
  // factor (K^2 / 2 blocks); ordered, they keep a few blocks per block row (merged panels pad
  // some zeros).
  const unsigned K = 200;
  Pattern star{"star, hub first", K, 3, {}};
  for (unsigned b = 1; b < K; ++b) star.groups.push_back({0, b});
  Pattern shuffled = Windows("chain, shuffled", K, 3, 2);
  for (auto& g : shuffled.groups)
    for (unsigned& b : g) b = (b * 17) % K;
  for (const Pattern& p : {star, Windows("chain", K, 3, 2), shuffled}) {
    BlockSparseCholesky solver;
    solver.Analyse(p.blocks, p.size, p.groups);
    EXPECT_LE(solver.StoredEntries(), 8 * K * p.size * p.size) << p.what;
    // And it still solves.
    const PatternMatrix M(p, true, 2);
    M.Load(solver);
    ASSERT_TRUE(solver.Factor()) << p.what;
    const std::vector<double> b = RandomVector(p.blocks * p.size, 4);
    std::vector<double> x = b;
    solver.Solve(x.data());
    EXPECT_LT(RelativeDifference(x, DenseSolve(M.Dense(), b)), 1e-10) << p.what;
  }
}

TEST(BlockSparseCholesky, ProductKernelSumsLeftToRightOnEveryShape) {
  std::mt19937 rng(9);
  std::uniform_real_distribution<double> u(-1, 1);
  for (unsigned inner = 1; inner <= 3; ++inner)
    for (unsigned cols = 1; cols <= 12; ++cols) {
      const unsigned rows = 13 - cols, stride = cols + 3;
      std::vector<double> y(rows * inner), w(inner * cols), out(rows * stride);
      for (double& v : y) v = u(rng);
      for (double& v : w) v = u(rng);
      for (double& v : out) v = u(rng);
      std::vector<double> expected = out;
      for (unsigned i = 0; i < rows; ++i)
        for (unsigned j = 0; j < cols; ++j) {
          double s = y[i * inner] * w[j];
          for (unsigned l = 1; l < inner; ++l) s += y[i * inner + l] * w[l * cols + j];
          expected[i * stride + j] -= s;
        }
      BlockSparseCholesky::SubtractProduct(out.data(), stride, y.data(), w.data(), rows, cols,
                                           inner);
      EXPECT_EQ(out, expected) << inner << " x " << cols;
    }
}

TEST(BlockSparseCholesky, SeveralRightHandSidesSolveAsEachAloneToTheBit) {
  // Interleaved right-hand sides must neither mix nor change a sum's order: every column equals
  // its own solve exactly, for both factorisations, on patterns of one to many supernodes.
  for (const Pattern& p : Patterns())
    for (const bool definite : {true, false}) {
      if (!definite && p.size < 2) continue;
      BlockSparseCholesky solver;
      solver.Analyse(p.blocks, p.size, p.groups);
      const PatternMatrix M(p, definite, 6);
      M.Load(solver);
      ASSERT_TRUE(definite ? solver.Factor() : solver.FactorIndefinite()) << p.what;
      const unsigned n = p.blocks * p.size;
      for (const unsigned count : {0u, 1u, 3u, 8u}) {
        std::vector<double> all = RandomVector(n * count + 1, 20 + count);
        const double past_end = all.back();
        std::vector<double> expected = all;
        for (unsigned c = 0; c < count; ++c) solver.Solve(expected.data() + c * n);
        solver.Solve(all.data(), count);
        EXPECT_TRUE(all == expected) << p.what << (definite ? ", L L^T" : ", L D L^T") << ", "
                                     << count << " right-hand sides";
        EXPECT_EQ(all.back(), past_end) << p.what;
      }
    }
}
