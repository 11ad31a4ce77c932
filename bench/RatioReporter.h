/*
 * Collects timings while Google Benchmark runs and prints ratios once the whole run is over. Each
 * batch of runs reaches ReportRuns, which files its times in seconds under the benchmark's name in
 * m_entries. Finalize then pairs the names purely by their text, so the order in which benchmarks
 * ran doesn't matter. A ratio below 1 means ours took less time.
 */
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

// Console reporter that, after the usual table, prints ours beside the reference for every pair of
// benchmarks named BM_<case>_Ours<arguments> and BM_<case>_<Reference><arguments>, measured in the
// same run. Repeated runs of one benchmark (repetitions, random interleaving) count by their
// median.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  enum class Clock { kReal, kCpu };

  explicit RatioReporter(Clock clock = Clock::kReal) : m_clock(clock) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      // Aggregate rows (mean, median) would count the samples twice, and a run with no iterations
      // has no time to use.
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      const double time =
          m_clock == Clock::kReal ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime();
      // The push below follows the creation of an entry at once, so Median never meets an empty
      // list.
      Entry& entry = m_entries[run.run_name.str()];
      entry.seconds.push_back(time / benchmark::GetTimeUnitMultiplier(run.time_unit));
      // Plain counters such as a file size are left out; a repeated run overwrites the rate of the
      // one before.
      for (const auto& [counter, value] : run.counters)
        if (value.flags & benchmark::Counter::kIsRate) entry.rates[counter] = value.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%s time, ratio = ours / reference:\n", m_clock == Clock::kReal ? "Real" : "CPU");
    for (const auto& [name, ours] : m_entries) {
      const std::size_t at = name.find("_Ours");
      if (at == std::string::npos) continue;
      // BM_Bilinear_Ours/4 gives prefix BM_Bilinear_ and rest /4, so BM_Bilinear_OpenCVRemap/4
      // matches with tag OpenCVRemap.
      const std::string prefix = name.substr(0, at + 1), rest = name.substr(at + 5);
      for (const auto& [other, reference] : m_entries) {
        if (other == name || other.compare(0, prefix.size(), prefix) != 0) continue;
        if (other.size() < rest.size() ||
            other.compare(other.size() - rest.size(), rest.size(), rest) != 0)
          continue;
        const std::string tag =
            other.substr(prefix.size(), other.size() - prefix.size() - rest.size());
        // A slash means the other benchmark has more arguments: rest /4 also ends BM_X_Ref/1/4,
        // whose tag would be Ref/1.
        if (tag.find('/') != std::string::npos) continue;
        std::printf("  %s%s: ours %s%s, %s %s%s, ratio %.3f\n", name.substr(3, at - 3).c_str(),
                    rest.c_str(), Format(Median(ours)).c_str(), Rates(ours).c_str(), tag.c_str(),
                    Format(Median(reference)).c_str(), Rates(reference).c_str(),
                    Median(ours) / Median(reference));
      }
    }
  }

 private:
  struct Entry {
    std::vector<double> seconds;
    std::map<std::string, double> rates;
  };

  static double Median(const Entry& entry) {
    // A copy, as nth_element reorders its input. With an even count this takes the upper middle
    // value: the third smallest of four.
    std::vector<double> s = entry.seconds;
    std::nth_element(s.begin(), s.begin() + s.size() / 2, s.end());
    return s[s.size() / 2];
  }

  static std::string Format(double seconds) {
    char text[32];
    if (seconds >= 1e-3)
      std::snprintf(text, sizeof text, "%.3g ms", seconds * 1e3);
    else if (seconds >= 1e-6)
      std::snprintf(text, sizeof text, "%.3g us", seconds * 1e6);
    else
      std::snprintf(text, sizeof text, "%.3g ns", seconds * 1e9);
    return text;
  }

  static std::string Rates(const Entry& entry) {
    std::string text;
    for (const auto& [counter, value] : entry.rates) {
      char part[64];
      std::snprintf(part, sizeof part, " (%.4g %s)", value,
                    counter == "items_per_second" ? "items/s" : counter.c_str());
      text += part;
    }
    return text;
  }

  Clock m_clock;
  std::map<std::string, Entry> m_entries;
};

// Runs the benchmarks selected on the command line with a RatioReporter; the exit status of main.
inline int run_benchmarks_with_ratios(int argc, char** argv,
                                      RatioReporter::Clock clock = RatioReporter::Clock::kReal) {
  // Removes the library's own flags from argv, so whatever is left over counts as an error.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(clock);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
