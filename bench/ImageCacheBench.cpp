// Sequential fetch of a 200-frame 1920x1080 JPEG sequence through the image cache, with and without
// the preload thread, beside the decoder alone (our ReadImage into a MultiFormatImage) and
// libjpeg-turbo (tjDecompress2 to BGRA) on the same files, in the same run. The sequence is written
// by libturbojpeg at start-up (4:2:0, quality 90), each frame the scene panned by a few pixels.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"
#include "core/SharedPtr.h"
#include "image/ImageCache.h"
#include "image/ImageList.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFrames = 200;

// A wide landscape for the camera to pan over: sky gradient, a hill line, blocks with window
// grids, fine texture and sensor noise, so that the JPEG files have realistic detail.
std::vector<unsigned char> scene(int width, int height) {
  std::vector<unsigned char> rgb(size_t(width) * height * 3);
  std::minstd_rand random(7);
  std::uniform_int_distribution<int> grain(-4, 4);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int horizon = height / 2 + int(90 * std::sin(x * 0.004) + 30 * std::sin(x * 0.031));
      int r, g, b;
      if (y < horizon) {
        r = 90 + y * 80 / height;
        g = 140 + y * 60 / height;
        b = 230 - y * 40 / height;
      } else {
        const bool block = (x / 170) % 3 == 1 && y > horizon + 40;
        const bool window = block && (x % 24) < 12 && (y % 30) < 16;
        r = window ? 250 : block ? 120 : 70 + (x * 7 + y * 3) % 23;
        g = window ? 230 : block ? 110 : 110 + (x * 5 + y * 11) % 29;
        b = window ? 150 : block ? 100 : 50;
      }
      unsigned char* p = &rgb[(size_t(y) * width + x) * 3];
      for (const int v : {r, g, b}) *p++ = (unsigned char)std::clamp(v + grain(random), 0, 255);
    }
  }
  return rgb;
}

std::string g_made_dir;  // set once the sequence exists, for the clean-up

struct Sequence {
  std::string dir;
  std::vector<std::string> paths;
  std::vector<std::string> bytes;
  SharedPtr<ImageList> list;
};

const Sequence& sequence() {
  static const Sequence s = [] {
    Sequence seq;
    seq.dir = "/tmp/camsolv_cache_bench_" + std::to_string(getpid());
    std::filesystem::create_directories(seq.dir);
    g_made_dir = seq.dir;
    constexpr int kPan = 3;  // pixels per frame
    const int scene_width = kWidth + kPan * kFrames;
    const std::vector<unsigned char> rgb = scene(scene_width, kHeight);
    tjhandle tj = tjInitCompress();
    seq.list = alloc_shared<ImageList>();
    for (int f = 0; f < kFrames; ++f) {
      unsigned char* out = nullptr;
      unsigned long size = 0;
      tjCompress2(tj, rgb.data() + size_t(f) * kPan * 3, kWidth, scene_width * 3, kHeight, TJPF_RGB,
                  &out, &size, TJSAMP_420, 90, 0);
      char name[64];
      std::snprintf(name, sizeof(name), "/frame%04d.jpg", f);
      seq.paths.push_back(seq.dir + name);
      seq.bytes.emplace_back(reinterpret_cast<char*>(out), size);
      tjFree(out);
      if (FILE* file = std::fopen(seq.paths.back().c_str(), "wb")) {
        std::fwrite(seq.bytes.back().data(), 1, size, file);
        std::fclose(file);
      }
      seq.list->AddImage(seq.paths.back().c_str(), f);
    }
    tjDestroy(tj);
    return seq;
  }();
  return s;
}

// One iteration is one frame, in sequence order: a run of kFrames iterations is one pass.
void BM_Decoder_Ours(benchmark::State& state) {
  const Sequence& seq = sequence();
  MultiFormatImage image;
  int f = 0;
  for (auto _ : state) {
    ReadImage reader(seq.paths[f].c_str());
    if (reader.ReadImageIntoMultiFormatImage(image) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.GetMap(0).GetData());
    f = (f + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_Decoder_TurboJpeg(benchmark::State& state) {
  const Sequence& seq = sequence();
  std::vector<unsigned char> out(size_t(kWidth) * kHeight * 4);
  tjhandle tj = tjInitDecompress();
  int f = 0;
  for (auto _ : state) {
    // Read from the file as the others do.
    std::string bytes;
    if (FILE* file = std::fopen(seq.paths[f].c_str(), "rb")) {
      bytes.resize(seq.bytes[f].size());
      if (std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
        state.SkipWithError("read failed");
      std::fclose(file);
    }
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      out.data(), kWidth, 0, kHeight, TJPF_BGRA, 0) != 0)
      state.SkipWithError("tjDecompress2 failed");
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % kFrames;
  }
  tjDestroy(tj);
  state.SetItemsProcessed(state.iterations());
}

void fetch(benchmark::State& state, bool preload) {
  const Sequence& seq = sequence();
  ImageCache cache;
  cache.SetImageList(seq.list, -1, -1);
  int f = 0;
  for (auto _ : state) {
    if (preload) cache.PreloadMap((f + 1) % kFrames);
    SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(f);
    if (frame.IsNull() || frame->HasError()) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(frame->GetMeanLuminance());
    f = (f + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CacheFetch_NoPreload(benchmark::State& state) { fetch(state, false); }
void BM_CacheFetch_Preload(benchmark::State& state) { fetch(state, true); }

// Wall-clock time: the preload thread's work counts. Each run is one pass over the sequence.
BENCHMARK(BM_Decoder_Ours)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kFrames)
    ->Repetitions(5);
BENCHMARK(BM_Decoder_TurboJpeg)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kFrames)
    ->Repetitions(5);
BENCHMARK(BM_CacheFetch_NoPreload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kFrames)
    ->Repetitions(5);
BENCHMARK(BM_CacheFetch_Preload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kFrames)
    ->Repetitions(5);

// Console output plus, at the end, frames per second of each (median of the repetitions), the
// decoder's share of a fetch and the cache's cost beside the decoder alone.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      m_runs[run.run_name.function_name].push_back(
          run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e3);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::map<std::string, double> ms;
    for (auto& [name, times] : m_runs) {
      std::sort(times.begin(), times.end());
      ms[name] = times[times.size() / 2];
    }
    const auto fps = [&](const char* name) { return ms.count(name) ? 1e3 / ms[name] : 0.0; };
    std::printf(
        "1920x1080 JPEG sequence of %d frames, median wall-clock time per frame, %ld hardware "
        "threads:\n",
        kFrames, sysconf(_SC_NPROCESSORS_ONLN));
    for (const char* name : {"BM_Decoder_Ours", "BM_Decoder_TurboJpeg", "BM_CacheFetch_NoPreload",
                             "BM_CacheFetch_Preload"})
      if (ms.count(name))
        std::printf("  %-24s %7.2f ms  %6.1f frames/s\n", name, ms[name], fps(name));
    if (ms.count("BM_Decoder_Ours") && ms.count("BM_CacheFetch_NoPreload") &&
        ms.count("BM_CacheFetch_Preload")) {
      const double decode = ms["BM_Decoder_Ours"];
      std::printf("  decode share of a fetch: %.0f %% without preload, %.0f %% with preload\n",
                  100 * decode / ms["BM_CacheFetch_NoPreload"],
                  100 * decode / ms["BM_CacheFetch_Preload"]);
      std::printf(
          "  cache cost beside the decoder alone (fetch / decode time): %.3f without, %.3f with "
          "preload\n",
          ms["BM_CacheFetch_NoPreload"] / decode, ms["BM_CacheFetch_Preload"] / decode);
    }
    if (ms.count("BM_Decoder_Ours") && ms.count("BM_Decoder_TurboJpeg"))
      std::printf("  decoder ours / libjpeg-turbo time: %.3f\n",
                  ms["BM_Decoder_Ours"] / ms["BM_Decoder_TurboJpeg"]);
  }

 private:
  std::map<std::string, std::vector<double>> m_runs;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::error_code ignored;
  if (!g_made_dir.empty()) std::filesystem::remove_all(g_made_dir, ignored);
  return 0;
}
