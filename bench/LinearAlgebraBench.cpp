// Matrix products with a transposed operand and the fast dot product, ours beside OpenBLAS on the
// same input in the same run (both single-threaded); prints the time ratio per size.
#include <benchmark/benchmark.h>
#include <cblas.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "core/Matrix.h"
#include "core/VectorKernels.h"

namespace {

// Times two matrix products and a dot product on square random matrices, each in our version and
// in OpenBLAS. The seed decides the contents, so both benchmarks of a pair use equal seeds and
// therefore work on equal operands. Operands and result are created before the timed loop, which
// holds just the operation itself.
vm::Matrix random_matrix(unsigned n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  vm::Matrix m(n, n);
  for (unsigned i = 0; i < n; ++i)
    for (unsigned j = 0; j < n; ++j) m(i, j) = u(rng);
  return m;
}

void BM_MulATB_Ours(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const vm::Matrix a = random_matrix(n, 1), b = random_matrix(n, 2);
  vm::Matrix c(n, n);
  for (auto _ : state) {
    c.MulATB(a, b);
    benchmark::DoNotOptimize(c.GetData());
  }
}

void BM_MulATB_OpenBLAS(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const vm::Matrix a = random_matrix(n, 1), b = random_matrix(n, 2);
  vm::Matrix c(n, n);
  for (auto _ : state) {
    // Computes c = 1.0 * aT * b + 0.0 * c, so the result of the previous iteration has no
    // influence. The strides are passed as leading dimensions because a row may take more room
    // than its n values.
    cblas_dgemm(CblasRowMajor, CblasTrans, CblasNoTrans, n, n, n, 1.0, a.GetData(), a.Stride(),
                b.GetData(), b.Stride(), 0.0, c.GetData(), c.Stride());
    benchmark::DoNotOptimize(c.GetData());
  }
}

void BM_MulABT_Ours(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const vm::Matrix a = random_matrix(n, 3), b = random_matrix(n, 4);
  vm::Matrix c(n, n);
  for (auto _ : state) {
    c.MulABT(a, b);
    benchmark::DoNotOptimize(c.GetData());
  }
}

void BM_MulABT_OpenBLAS(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const vm::Matrix a = random_matrix(n, 3), b = random_matrix(n, 4);
  vm::Matrix c(n, n);
  for (auto _ : state) {
    // Here the second operand is transposed, so entry (i, j) is the dot product of row i of a and
    // row j of b.
    cblas_dgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0, a.GetData(), a.Stride(),
                b.GetData(), b.Stride(), 0.0, c.GetData(), c.Stride());
    benchmark::DoNotOptimize(c.GetData());
  }
}

void BM_Dot_Ours(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const vm::Matrix a = random_matrix(n, 5);
  // Multiplies the first and last rows, two separate runs of n values; for n=9 these are rows 0
  // and 8.
  for (auto _ : state) benchmark::DoNotOptimize(vector_corr_1(a[0], a[n - 1], n));
}

void BM_Dot_OpenBLAS(benchmark::State& state) {
  const unsigned n = static_cast<unsigned>(state.range(0));
  const vm::Matrix a = random_matrix(n, 5);
  for (auto _ : state) benchmark::DoNotOptimize(cblas_ddot(n, a[0], 1, a[n - 1], 1));
}

// Begins with an arrow because it continues the BENCHMARK expression before it; the semicolon
// comes from the place of use.
#define SIZES ->Arg(9)->Arg(64)->Arg(500)
BENCHMARK(BM_MulATB_Ours) SIZES;
BENCHMARK(BM_MulATB_OpenBLAS) SIZES;
BENCHMARK(BM_MulABT_Ours) SIZES;
BENCHMARK(BM_MulABT_OpenBLAS) SIZES;
BENCHMARK(BM_Dot_Ours) SIZES;
BENCHMARK(BM_Dot_OpenBLAS) SIZES;

}  // namespace

int main(int argc, char** argv) {
  // Must run before the benchmarks, since the setting applies to the OpenBLAS calls that follow.
  openblas_set_num_threads(1);  // ours is single-threaded
  return run_benchmarks_with_ratios(argc, argv);
}
