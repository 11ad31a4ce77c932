// Whole projects: FileIO::SaveProject and FileIO::LoadProject, text and binary, of 1,000 and
// 2,000 frames (2,500 and 5,000 tracks of 400 frames: 1 M and 2 M points and links, a 3-D point
// per track), against writing (with the same fsync) and reading the same bytes plainly. One
// thread. Counters: file size (MB), MB/s and ns per 2-D point.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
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
  const std::string name = file_name(ascii, static_cast<int>(state.range(1)));
  if (file_size(name) == 0) FileIO::SaveProject(*p.tracker, name.c_str(), ascii);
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

void BM_Load_Ours(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const int frames = static_cast<int>(state.range(1));
  const Project& p = project(frames);
  const std::string name = file_name(ascii, frames);
  FileIO::SaveProject(*p.tracker, name.c_str(), ascii);
  for (auto _ : state) {
    auto t = std::make_unique<uic::MetaCTracker>();
    install_bench_map(*t);
    if (!FileIO::LoadProject(name.c_str(), t.get())) state.SkipWithError("load failed");
    state.PauseTiming();  // freeing the points is not part of the load
    t.reset();
    state.ResumeTiming();
  }
  report(state, file_size(name), p.points);
}

void BM_Load_Read(benchmark::State& state) {
  const bool ascii = state.range(0) != 0;
  const int frames = static_cast<int>(state.range(1));
  const Project& p = project(frames);
  const std::string name = file_name(ascii, frames);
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

// Arguments: text (1) or binary (0), number of frames.
BENCHMARK(BM_Save_Ours)->ArgsProduct({{1, 0}, {1000, 2000}})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Save_Write)->ArgsProduct({{1, 0}, {1000, 2000}})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Load_Ours)->ArgsProduct({{1, 0}, {1000, 2000}})->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_Load_Read)->ArgsProduct({{1, 0}, {1000, 2000}})->Unit(benchmark::kMillisecond)->Iterations(2);

int main(int argc, char** argv) { return run_benchmarks_with_ratios(argc, argv); }
