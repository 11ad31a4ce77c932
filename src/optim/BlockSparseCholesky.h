#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// Direct solver for symmetric matrices made of square blocks of one size, where most blocks are
// zero: the reduced camera system of a bundle adjustment (one block row per camera, a block
// wherever two cameras see a common point). The block pattern is ordered by minimum degree for
// little fill; consecutive block columns of one pattern (or nearly: a few explicit zeros are
// worth wider panels) are gathered into supernodes stored as dense panels, so the factorisation
// runs in cache-blocked dense kernels. A nearly full pattern becomes one dense panel.
//
// Use: Analyse once per pattern; then for each matrix Clear, add its blocks on and below the
// diagonal of the elimination order through Lower, Factor (or FactorIndefinite) and Solve.
// Not thread-safe.
class BlockSparseCholesky {
 public:
  // Orders and lays out the pattern of `blocks` square blocks of `size` rows each (size at least
  // 1). Every group lists blocks that are all coupled with each other (the cameras of one point);
  // block indices must be below `blocks`, repeats are allowed. The dense block that a nearly full
  // pattern ends in is one panel, or with dense_panel_blocks > 0 panels of about that many blocks'
  // columns each: these keep little more than its lower half (a long shot's reduced system is
  // dense and the largest thing held), but FactorIndefinite then pivots within each alone.
  void Analyse(unsigned blocks, unsigned size, const std::vector<std::vector<unsigned>>& groups,
               unsigned dense_panel_blocks = 0);

  unsigned Blocks() const { return static_cast<unsigned>(m_position.size()); }
  unsigned BlockSize() const { return m_size; }
  // Place of a block in the elimination order.
  unsigned Position(unsigned block) const { return m_position[block]; }
  // The supernode (panel) whose columns hold a block's column: blocks (i, j) with Position(i) >=
  // Position(j) are stored in SupernodeOf(j)'s.
  unsigned SupernodeOf(unsigned block) const { return m_supernodeOf[m_position[block]]; }
  // Number of stored entries (the factor's size, fill included).
  std::size_t StoredEntries() const { return m_stored; }

  // Sets every stored entry to 0.
  void Clear();
  // Block (i, j), row-major with the returned row stride, for Position(i) >= Position(j) and i, j
  // coupled by a group (or i == j). In a diagonal block only the lower triangle is read.
  double* Lower(unsigned i, unsigned j, std::size_t* stride);

  // out (rows x cols, row stride `stride`) -= y w^T, for y rows x inner and w inner x cols, both
  // row-major: out[i][j] -= y[i][0] w[0][j] + y[i][1] w[1][j] + ..., summed left to right, the same
  // to the bit on every processor. For forming blocks of the stored matrix.
  static void SubtractProduct(double* out, std::size_t stride, const double* y, const double* w,
                              unsigned rows, unsigned cols, unsigned inner);

  // Factors the stored matrix as L L^T. False when a pivot (the square of L's diagonal entry: the
  // part of its diagonal entry that the columns before it leave) is not above min_pivot; the
  // stored entries are then spoiled (Clear and add the matrix again before FactorIndefinite). For
  // a matrix scaled to a unit diagonal min_pivot is a relative bound on rank: a pivot at or below
  // it is one that rounding alone may leave of a singular direction. 0: any positive pivot.
  bool Factor(double min_pivot = 0.0);
  // Factors the stored matrix as L D L^T, choosing the pivots inside each supernode by the
  // largest remaining diagonal, as the sweep-operator inversion does over the whole matrix. False
  // when a supernode has no non-zero pivot left (a zero row, for instance).
  bool FactorIndefinite();
  // Solves with the last successful factorisation; x holds Blocks() * BlockSize() entries in
  // block order, the right-hand side on entry and the solution on return.
  void Solve(double* x);
  // The same for `count` right-hand sides stored one after another (right-hand side c at
  // x + c * Blocks() * BlockSize()), reading each panel once for all of them. Each solution
  // equals Solve's to the bit: the sums run in the same order.
  void Solve(double* x, unsigned count);

 private:
  // Consecutive places [m_first, m_end) sharing one pattern below them. Its panel holds the rows
  // of the blocks at the places m_rows[m_row_begin, m_row_end) (its own blocks first) and the
  // columns of its own blocks, row-major.
  struct Supernode {
    unsigned m_first, m_end;
    std::size_t m_row_begin, m_row_end;
    std::size_t m_offset;  // of the panel in m_values
  };
  // Frees the panels' storage.
  struct Release {
    void operator()(double* p) const;
  };
  // Scratch space of the dense kernels.
  struct Workspace {
    std::vector<double> m_packB, m_diag, m_column, m_update;
  };

  bool FactorSupernodes(bool indefinite, double min_pivot);
  // Subtracts supernode s's share L D L^T from the panels of the supernodes after it.
  void UpdateLater(const Supernode& s, const double* d);

  unsigned m_size = 0;
  std::vector<unsigned> m_position;     // per block: place in the elimination order
  std::vector<unsigned> m_block;        // per place: the block
  std::vector<unsigned> m_supernodeOf;  // per place
  std::vector<Supernode> m_supernodes;
  std::vector<unsigned> m_rows;  // block places of the panels' rows, ascending per panel
  std::unique_ptr<double[], Release> m_values;  // the panels, m_stored entries
  std::size_t m_stored = 0;
  std::vector<unsigned> m_pivots;  // per scalar place: the original column of a pivot
  bool m_indefinite = false;       // the last factorisation was L D L^T
  std::vector<double> m_work;      // the right-hand side in elimination order
  Workspace m_workspace;
};
