// Text numbers of project files: our float writer against snprintf "%.8g" and our reader against
// strtod, on the same 10^7 mixed values (magnitudes 1e-9 to 1e10, both signs, some whole numbers),
// one thread. The reader parses the tokens our writer wrote.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "RatioReporter.h"
#include "project/DataBaseOut.h"
#include "project/FileScanner.h"

namespace {

// Sizes the data set and also scales the per-value counters, so each timed pass has to handle
// exactly this many numbers.
constexpr long kValues = 10000000;

// Built on the first call and kept, so all cases and repetitions share one sequence from a fixed
// seed.
const std::vector<double>& values() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(35);
    std::uniform_real_distribution<double> mantissa(1.0, 10.0);
    std::uniform_int_distribution<int> exponent(-9, 9);
    std::vector<double> out(kValues);
    for (double& x : out) {
      x = (rng() & 1 ? -1.0 : 1.0) * mantissa(rng) * std::pow(10.0, exponent(rng));
      // About one value in eight is made whole; those below 0.5 in magnitude become zero, and a
      // negative one such as -0.003 becomes -0.0.
      if (rng() % 8 == 0) x = std::round(x);  // pixel sizes, frame numbers
    }
    return out;
  }();
  return v;
}

// The writer's tokens, each NUL-terminated, back to back.
const std::vector<char>& tokens() {
  static const std::vector<char> t = [] {
    std::vector<char> out;
    out.reserve(kValues * 12);
    char buf[40];
    for (double x : values()) {
      const int n = DataBaseOut::FormatAFloat(buf, x);
      // Only the n characters reported by the writer are copied; the NUL added next is what the
      // readers use to find the following token.
      out.insert(out.end(), buf, buf + n);
      out.push_back('\0');
    }
    return out;
  }();
  return t;
}

// Worked example: one iteration taking 0.5 s gives 0.01 giga-values / 0.5 s = 0.02, which inverts
// to 50 ns per value.
void report(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kValues);
  // An inverted rate of giga-values: nanoseconds per value.
  state.counters["ns/value"] =
      benchmark::Counter(1e-9 * static_cast<double>(kValues) * state.iterations(),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_FloatWrite_Ours(benchmark::State& state) {
  // Fetched before the loop so that generating the numbers is not timed.
  const std::vector<double>& v = values();
  char buf[40];
  for (auto _ : state) {
    long length = 0;
    // Summing the lengths gives every call a used result, which DoNotOptimize then keeps alive.
    for (double x : v) length += DataBaseOut::FormatAFloat(buf, x);
    benchmark::DoNotOptimize(length);
  }
  report(state);
}

void BM_FloatWrite_Snprintf(benchmark::State& state) {
  const std::vector<double>& v = values();
  char buf[40];
  for (auto _ : state) {
    long length = 0;
    // The longest output, such as -1.2345679e-09, has 14 characters, so the buffer never truncates
    // it.
    for (double x : v) length += std::snprintf(buf, sizeof(buf), "%.8g", x);
    benchmark::DoNotOptimize(length);
  }
  report(state);
}

void BM_FloatRead_Ours(benchmark::State& state) {
  const std::vector<char>& t = tokens();
  for (auto _ : state) {
    double sum = 0;
    for (const char* p = t.data(); p < t.data() + t.size();) {
      double x;
      FileScanner::ParseAFloat(p, &x);
      sum += x;
      // Steps past the NUL to the next token. The strtod case makes the same walk, so both timings
      // include its cost.
      while (*p++ != '\0') {
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  report(state);
}

void BM_FloatRead_Strtod(benchmark::State& state) {
  const std::vector<char>& t = tokens();
  for (auto _ : state) {
    double sum = 0;
    for (const char* p = t.data(); p < t.data() + t.size();) {
      // No end pointer is requested, since the scan below finds the next token from the start of
      // this one.
      sum += std::strtod(p, nullptr);
      while (*p++ != '\0') {
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  report(state);
}

}  // namespace

BENCHMARK(BM_FloatWrite_Ours)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FloatWrite_Snprintf)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FloatRead_Ours)->Unit(benchmark::kMillisecond)->Repetitions(3);
BENCHMARK(BM_FloatRead_Strtod)->Unit(benchmark::kMillisecond)->Repetitions(3);

int main(int argc, char** argv) { return run_benchmarks_with_ratios(argc, argv); }
