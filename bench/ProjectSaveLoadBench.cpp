// Whole projects: FileIO::SaveProject and FileIO::LoadProject, text and binary, of 1,000 and
// 2,000 frames (2,500 and 5,000 tracks of 400 frames: 1 M and 2 M points and links, a 3-D point
// per track), against writing (with the same fsync) and reading the same bytes plainly. One
// thread. Counters: file size (MB), MB/s, ns per 2-D point, and for loads minor page faults per
// 2-D point.
//
// The points are made track by track, so a frame's points lie far apart on the heap, as after a
// long tracking run; BM_Save_Walk reads what the writer reads of every point and writes nothing:
// the cost of reaching the points. A load either reuses the memory the previous load freed
// (BM_Load) or gets every page fresh from the kernel (BM_LoadCold: the freed memory is handed
// back after each load), as the first load in a process does; BM_LoadCold_Fresh takes and
// touches as many fresh bytes as the load keeps, in blocks of a 2-D point's size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "RatioReporter.h"
#include "model/TrackingFixture.h"
#include "project/FileIO.h"
#include "viewer/MetaCTracker.h"

namespace {

constexpr int kTrackLength = 400;

struct Project {
  std::unique_ptr<uic::MetaCTracker> tracker;
  long points = 0;
};

SharedPtr<TestFeatureMap> install_bench_map(CameraTrackingManager& m) {
  SharedPtr<TestFeatureMap> map;
  map.AllocNew();
  m.SetFeatureMap(map);
  return map;
}

// frames frames and frames * 5 / 2 tracks of 400 frames, their starts spread over the sequence.
const Project& project(int frames) {
  static std::map<int, Project> cache;
  Project& p = cache[frames];
  if (p.tracker) return p;
  p.tracker = std::make_unique<uic::MetaCTracker>();
  uic::MetaCTracker& t = *p.tracker;
  const SharedPtr<TestFeatureMap> map = install_bench_map(t);
  std::vector<SharedPtr<FeatureImage>> list;
  for (int i = 0; i < frames; ++i) {
    SharedPtr<FeatureImage> f = make_frame(&t, 0);
    f->SetFileName(("/bench/seq/frame" + std::to_string(i) + ".dummy").c_str());
    f->SetFileIndex(i);
    t.AddFImage(f);
    list.push_back(f);
  }
  const int tracks = frames * 5 / 2;
  for (int k = 0; k < tracks; ++k) {
    map->AddFPoint3D(new_point3d(0.001 * k, -0.002 * k, 5.0 + 0.0001 * k));
    const int start = static_cast<int>((k * 7919L) % (frames - kTrackLength + 1));
    SharedPtr<FeaturePoint2D> previous;
    for (int f = start; f < start + kTrackLength; ++f) {
      SharedPtr<FeaturePoint2D> q = add_point(list[f], 0.37 * k + 0.11 * f, 0.53 * f - 0.07 * k);
      q->SetBitMask(FeaturePoint2D::eDetected);
      q->SetFeaturePoint3D(map->GetFPoint3DList()[k]);
      if (!previous.IsNull()) link(previous, q)->SetSupport(64, true);
      previous = q;
      ++p.points;
    }
  }
  t.SetEndFrame(frames - 1);
  return p;
}

std::string file_name(bool ascii, int frames) {
  return "camsolv_bench_" + std::to_string(frames) + (ascii ? ".tpj" : "_b.tpj");
}

// The project's file, written once per run (BM_Save_Ours writes the same bytes again).
std::string saved_file(bool ascii, int frames) {
  static std::set<std::string> saved;
  const std::string name = file_name(ascii, frames);
  if (saved.insert(name).second) FileIO::SaveProject(*project(frames).tracker, name.c_str(), ascii);
  return name;
}

long file_size(const std::string& name) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

void report(benchmark::State& state, long bytes, long points) {
  const double n = static_cast<double>(state.iterations());
  state.counters["MB"] = static_cast<double>(bytes) * 1e-6;
  state.counters["MB/s"] =
      benchmark::Counter(static_cast<double>(bytes) * 1e-6 * n, benchmark::Counter::kIsRate);
  state.counters["ns/point"] = benchmark::Counter(1e-9 * static_cast<double>(points) * n,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

long minor_faults() {
  rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

void BM_Save_Ours(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const Project& p = project(static_cast<int>(state.range(1)));
  const std::string name = file_name(ascii, static_cast<int>(state.range(1)));
  for (auto _ : state)
    if (!FileIO::SaveProject(*p.tracker, name.c_str(), ascii)) state.SkipWithError("save failed");
  report(state, file_size(name), p.points);
}

void BM_Save_Write(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const Project& p = project(static_cast<int>(state.range(1)));
  const std::string name = saved_file(ascii, static_cast<int>(state.range(1)));
  std::string bytes(static_cast<size_t>(file_size(name)), '\0');
  FILE* in = std::fopen(name.c_str(), "rb");
  if (!in || std::fread(bytes.data(), 1, bytes.size(), in) != bytes.size()) state.SkipWithError("read");
  if (in) std::fclose(in);
  const std::string copy = name + ".copy";
  for (auto _ : state) {
    FILE* f = std::fopen(copy.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fflush(f);
    ::fsync(fileno(f));
    std::fclose(f);
  }
  std::remove(copy.c_str());
  report(state, static_cast<long>(bytes.size()), p.points);
}

// What the writer reads of every 2-D point, frame by frame: position, flags, 3-D point, the link
// to the next frame, the linked point and its frame. Nothing is written.
double walk_points(const Project& p) {
  double sum = 0.0;
  for (const auto& frame : p.tracker->GetFeatureImageList())
    for (const auto& q : frame->GetFPointList()) {
      sum += q->GetX() + q->GetY() + q->GetBitMask();
      sum += q->GetFeaturePoint3D().IsNull() ? 0.0 : 1.0;
      const FeatureCorrespondence* c = q->GetNextCorrespondence().GetPtr();
      const FeaturePoint2D* next = c != nullptr ? c->GetSecondFPoint().GetPtr() : nullptr;
      if (next != nullptr && next->GetFeatureImage() != nullptr) sum += c->GetSupportMask();
    }
  return sum;
}

void BM_Save_Walk(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const Project& p = project(static_cast<int>(state.range(1)));
  for (auto _ : state) benchmark::DoNotOptimize(walk_points(p));
  report(state, file_size(saved_file(ascii, static_cast<int>(state.range(1)))), p.points);
}

// A new tracker holding the project of the file; null when the load failed.
std::unique_ptr<uic::MetaCTracker> load_file(const std::string& name) {
  auto t = std::make_unique<uic::MetaCTracker>();
  install_bench_map(*t);
  if (!FileIO::LoadProject(name.c_str(), t.get())) return nullptr;
  return t;
}

// Timed loads of the file; cold: the memory of each loaded project goes back to the kernel.
void load_project(benchmark::State& state, bool cold) {
  const bool ascii = state.range(0) != 0;
  const int frames = static_cast<int>(state.range(1));
  const Project& p = project(frames);
  const std::string name = saved_file(ascii, frames);
  if (cold)
    malloc_trim(0);
  else
    load_file(name);  // the loads to come reuse its memory
  long faults = 0;
  for (auto _ : state) {
    const long before = minor_faults();
    auto t = load_file(name);
    faults += minor_faults() - before;
    if (!t) state.SkipWithError("load failed");
    state.PauseTiming();  // freeing the points is not part of the load
    t.reset();
    if (cold) malloc_trim(0);
    state.ResumeTiming();
  }
  report(state, file_size(name), p.points);
  state.counters["faults/point"] =
      static_cast<double>(faults) / static_cast<double>(state.iterations() * p.points);
}

void BM_Load_Ours(benchmark::State& state) { load_project(state, false); }
void BM_LoadCold_Ours(benchmark::State& state) { load_project(state, true); }

// Fresh memory alone: as many bytes as a load of the file keeps, in blocks of a 2-D point's size,
// each block written once, handed back to the kernel after each iteration.
void BM_LoadCold_Fresh(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const int frames = static_cast<int>(state.range(1));
  const Project& p = project(frames);
  const std::string name = saved_file(ascii, frames);
  static std::map<std::string, size_t> kept;  // bytes a load of the file keeps
  size_t& bytes = kept[name];
  if (bytes == 0) {
    malloc_trim(0);
    const size_t before = mallinfo2().uordblks;
    const auto t = load_file(name);
    bytes = mallinfo2().uordblks - before;
  }
  malloc_trim(0);
  constexpr size_t kBlock = sizeof(FeaturePoint2D) + 16;  // with the shared pointer's header
  std::vector<char*> blocks(bytes / kBlock);
  long faults = 0;
  for (auto _ : state) {
    const long before = minor_faults();
    for (char*& b : blocks) {
      b = static_cast<char*>(std::malloc(kBlock));
      b[0] = 1;
      b[kBlock - 1] = 1;
    }
    faults += minor_faults() - before;
    state.PauseTiming();
    for (char* b : blocks) std::free(b);
    malloc_trim(0);
    state.ResumeTiming();
  }
  report(state, file_size(name), p.points);
  state.counters["faults/point"] =
      static_cast<double>(faults) / static_cast<double>(state.iterations() * p.points);
}

// The time of twice the size over the time of the size, measured in pairs: each iteration runs
// the 1,000-frame case and then the 2,000-frame case back to back, so that both meet the same
// load of a busy machine. Counter x2: the median of the pairs' ratios. Arguments: 0 save, 1 load,
// 2 cold load, 3 walk; text (1) or binary (0).
void BM_Doubling(benchmark::State& state) {
  const int what = static_cast<int>(state.range(0));
  const bool ascii = state.range(1) != 0;
  auto seconds = [&](int frames) {
    const Project& p = project(frames);
    const std::string name = saved_file(ascii, frames);
    if (what == 2) malloc_trim(0);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<uic::MetaCTracker> loaded;
    if (what == 0 && !FileIO::SaveProject(*p.tracker, name.c_str(), ascii))
      state.SkipWithError("save failed");
    if (what == 1 || what == 2) {
      loaded = load_file(name);
      if (!loaded) state.SkipWithError("load failed");
    }
    if (what == 3) benchmark::DoNotOptimize(walk_points(p));
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  seconds(1000);  // the files exist and the loads to come reuse memory
  seconds(2000);
  std::vector<double> ratios;
  for (auto _ : state) {
    const double one = seconds(1000);
    ratios.push_back(seconds(2000) / one);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["x2"] = ratios[ratios.size() / 2];
  state.counters["x2 lowest"] = ratios.front();
  state.counters["x2 highest"] = ratios.back();
}

void BM_Load_Read(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const int frames = static_cast<int>(state.range(1));
  const Project& p = project(frames);
  const std::string name = saved_file(ascii, frames);
  std::vector<char> buffer(1 << 16);
  for (auto _ : state) {
    const int fd = ::open(name.c_str(), O_RDONLY);
    long total = 0;
    for (ssize_t r; (r = ::read(fd, buffer.data(), buffer.size())) > 0;) total += r;
    ::close(fd);
    benchmark::DoNotOptimize(total);
  }
  report(state, file_size(name), p.points);
}

}  // namespace

// Arguments: text (1) or binary (0), number of frames. Five repetitions, interleaved at random
// (see main): the ratios take the medians.
#define PROJECT_BENCH(name)                 \
  BENCHMARK(name)                           \
      ->ArgsProduct({{1, 0}, {1000, 2000}}) \
      ->Unit(benchmark::kMillisecond)       \
      ->Iterations(2)                       \
      ->Repetitions(5)
PROJECT_BENCH(BM_Save_Ours);
PROJECT_BENCH(BM_Save_Write);
PROJECT_BENCH(BM_Save_Walk);
PROJECT_BENCH(BM_Load_Ours);
PROJECT_BENCH(BM_Load_Read);
PROJECT_BENCH(BM_LoadCold_Ours);
PROJECT_BENCH(BM_LoadCold_Fresh);
BENCHMARK(BM_Doubling)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(7)
    ->UseRealTime();

int main(int argc, char** argv) {
  // Interleaved repetitions put both sizes under the same load of a busy machine.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  return run_benchmarks_with_ratios(int(args.size()), args.data());
}
