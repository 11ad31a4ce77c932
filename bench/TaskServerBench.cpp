// Overhead of running job lists on the worker pool, beside the obvious alternative of spawning
// std::threads for each list (same job function, same atomic hand-out, same thread count).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "RatioReporter.h"
#include "core/TaskServer.h"

namespace {

constexpr long kThreads = 4;

void empty_job(void*, void*) {}

void tiny_job(void* context, void* data) {
  auto* out = static_cast<long*>(context);
  const auto i = static_cast<long>(reinterpret_cast<uintptr_t>(data));
  out[i] = i * 3 + 1;
}

// One job per thread, each busy for 50 microseconds: lists of work that come one after another, as
// a frame's tracking jobs do; what a list costs beyond 50 us is the waking of the threads.
void busy_job(void*, void*) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
  while (std::chrono::steady_clock::now() < end) {
  }
}

// Reference: one list = start kThreads - 1 threads, run with the caller, join.
void spawn_threads_do_jobs(void* context, long count, js::TaskServer::JobFunction job) {
  std::atomic<long> next{0};
  auto eat = [&] {
    for (long i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      job(context, reinterpret_cast<void*>(static_cast<uintptr_t>(i)));
    }
  };
  std::vector<std::thread> threads;
  for (long t = 1; t < kThreads; ++t) threads.emplace_back(eat);
  eat();
  for (auto& t : threads) t.join();
}

void BM_EmptyList1000_Ours(benchmark::State& state) {
  js::TaskServer server(kThreads);
  for (auto _ : state) server.DoJobs(nullptr, nullptr, 1, 1000, empty_job, false);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_EmptyList1000_SpawnThreads(benchmark::State& state) {
  for (auto _ : state) spawn_threads_do_jobs(nullptr, 1000, empty_job);
  state.SetItemsProcessed(state.iterations() * 1000);
}

void BM_TinyJobs1M_Ours(benchmark::State& state) {
  js::TaskServer server(kThreads);
  std::vector<long> out(1000000);
  for (auto _ : state) {
    server.DoJobs(out.data(), nullptr, 1, long(out.size()), tiny_job, false);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * long(out.size()));
}

void BM_TinyJobs1M_SpawnThreads(benchmark::State& state) {
  std::vector<long> out(1000000);
  for (auto _ : state) {
    spawn_threads_do_jobs(out.data(), long(out.size()), tiny_job);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * long(out.size()));
}

void BM_BusyList_Ours(benchmark::State& state) {
  js::TaskServer server(kThreads);
  for (auto _ : state) server.DoJobs(nullptr, nullptr, 1, kThreads, busy_job, false);
}

void BM_BusyList_SpawnThreads(benchmark::State& state) {
  for (auto _ : state) spawn_threads_do_jobs(nullptr, kThreads, busy_job);
}

BENCHMARK(BM_EmptyList1000_Ours)->UseRealTime();
BENCHMARK(BM_BusyList_Ours)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BusyList_SpawnThreads)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyList1000_SpawnThreads)->UseRealTime();
BENCHMARK(BM_TinyJobs1M_Ours)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinyJobs1M_SpawnThreads)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_benchmarks_with_ratios(argc, argv); }
