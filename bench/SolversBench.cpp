// The small solvers that run thousands of times per frame inside random sampling (3 x 3 SVD, null
// vectors of 7 x 9 and 8 x 9 systems) and two larger decompositions, beside LAPACK on the same
// input in the same run. LAPACK is called through its column-major work interfaces with its
// workspace allocated once, on one thread, so that only the decomposition is timed.
#include <benchmark/benchmark.h>
#include <lapacke.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "core/Decompositions.h"
#include "core/FixedMatrix.h"
#include "core/Matrix.h"
#include "core/Vector.h"

extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace {

std::vector<double> random_values(std::size_t n, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::normal_distribution<double> normal;
  std::vector<double> v(n);
  for (double& x : v) x = normal(rng);
  return v;
}

vm::Matrix random_matrix(unsigned rows, unsigned cols, unsigned seed) {
  const std::vector<double> v = random_values(std::size_t(rows) * cols, seed);
  vm::Matrix A(rows, cols);
  for (unsigned i = 0; i < rows; ++i)
    for (unsigned j = 0; j < cols; ++j) A(i, j) = v[std::size_t(i) * cols + j];
  return A;
}

// A row-major m x n matrix is the column-major n x m matrix A^T: its SVD is A's with U and V
// exchanged, so LAPACK sees the same problem without a transposing copy.
struct LapackSvd {
  int rows, cols;  // of the column-major matrix
  char jobu, jobvt;
  std::vector<double> a, s, u, vt, work;

  LapackSvd(int r, int c, char ju, char jvt)
      : rows(r),
        cols(c),
        jobu(ju),
        jobvt(jvt),
        a(std::size_t(r) * c),
        s(std::min(r, c)),
        u(std::size_t(r) * r),
        vt(std::size_t(c) * c) {
    double query = 0;
    LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, jobu, jobvt, rows, cols, a.data(), rows, s.data(),
                        u.data(), rows, vt.data(), cols, &query, -1);
    work.resize(std::size_t(query));
  }

  int Run(const double* input) {
    std::copy(input, input + a.size(), a.begin());
    return LAPACKE_dgesvd_work(LAPACK_COL_MAJOR, jobu, jobvt, rows, cols, a.data(), rows, s.data(),
                               u.data(), rows, vt.data(), cols, work.data(), int(work.size()));
  }
};

void BM_Matrix3SVD_Ours(benchmark::State& state) {
  const std::vector<double> v = random_values(9, 1);
  vm::Matrix3 A;
  for (unsigned i = 0; i < 9; ++i) A.Data()[i] = v[i];
  vm::Matrix3 U, V;
  vm::Vector3 w;
  for (auto _ : state) {
    U.SVDcmp(w, V, A);
    benchmark::DoNotOptimize(U.Data());
    benchmark::DoNotOptimize(w.Data());
  }
}

void BM_Matrix3SVD_Lapack(benchmark::State& state) {
  const std::vector<double> v = random_values(9, 1);
  LapackSvd svd(3, 3, 'A', 'A');
  for (auto _ : state) benchmark::DoNotOptimize(svd.Run(v.data()));
}

// Null vectors of A^T A for an m x 9 system: p (and q for 7 rows, whose null space is 2-D).
void BM_ZeroEigenvectors_Ours(benchmark::State& state) {
  const unsigned rows = unsigned(state.range(0));
  const vm::Matrix A = random_matrix(rows, 9, 2);
  double p[9], q[9];
  for (auto _ : state) {
    benchmark::DoNotOptimize(vm::GetZeroEigenvectorsOfATA(p, rows == 7 ? q : nullptr, A));
    benchmark::DoNotOptimize(p);
  }
}

// Reference: the full set of right singular vectors of A (the left ones of A^T).
void BM_ZeroEigenvectors_Lapack(benchmark::State& state) {
  const int rows = int(state.range(0));
  const vm::Matrix A = random_matrix(rows, 9, 2);
  std::vector<double> dense(std::size_t(rows) * 9);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < 9; ++j) dense[std::size_t(i) * 9 + j] = A(i, j);
  LapackSvd svd(9, rows, 'A', 'N');
  for (auto _ : state) benchmark::DoNotOptimize(svd.Run(dense.data()));
}

void BM_SVD30_Ours(benchmark::State& state) {
  const vm::Matrix A = random_matrix(30, 30, 3);
  vm::Matrix U, V;
  vm::Vector w;
  for (auto _ : state) {
    U.SVDcmp(w, V, A);
    benchmark::DoNotOptimize(U.GetData());
  }
}

void BM_SVD30_Lapack(benchmark::State& state) {
  const std::vector<double> v = random_values(900, 3);
  LapackSvd svd(30, 30, 'S', 'S');
  for (auto _ : state) benchmark::DoNotOptimize(svd.Run(v.data()));
}

// A well-conditioned positive definite 100 x 100 matrix (normal equations of a random system).
vm::Matrix normal_matrix() {
  const vm::Matrix J = random_matrix(150, 100, 4);
  vm::Matrix N;
  N.MulATB(J, J);
  return N;
}

void BM_InvertSymmetric100_Ours(benchmark::State& state) {
  const vm::Matrix N = normal_matrix();
  vm::Matrix X;
  for (auto _ : state) benchmark::DoNotOptimize(X.InvertSymmetric(N));
}

// Reference: Cholesky factor and inverse from it (upper triangle only; ours fills both).
void BM_InvertSymmetric100_Lapack(benchmark::State& state) {
  const vm::Matrix N = normal_matrix();
  std::vector<double> dense(100 * 100), a(100 * 100);
  for (int i = 0; i < 100; ++i)
    for (int j = 0; j < 100; ++j) dense[std::size_t(i) * 100 + j] = N(i, j);
  for (auto _ : state) {
    a = dense;
    LAPACKE_dpotrf_work(LAPACK_COL_MAJOR, 'U', 100, a.data(), 100);
    benchmark::DoNotOptimize(LAPACKE_dpotri_work(LAPACK_COL_MAJOR, 'U', 100, a.data(), 100));
  }
}

BENCHMARK(BM_Matrix3SVD_Ours);
BENCHMARK(BM_Matrix3SVD_Lapack);
BENCHMARK(BM_ZeroEigenvectors_Ours)->Arg(7)->Arg(8);
BENCHMARK(BM_ZeroEigenvectors_Lapack)->Arg(7)->Arg(8);
BENCHMARK(BM_SVD30_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SVD30_Lapack)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InvertSymmetric100_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InvertSymmetric100_Lapack)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (openblas_set_num_threads) openblas_set_num_threads(1);
  return run_benchmarks_with_ratios(argc, argv, RatioReporter::Clock::kCpu);
}
