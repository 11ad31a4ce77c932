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
#include <random>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"
#include "core/SharedPtr.h"
#include "image/ImageCache.h"
#include "image/ImageList.h"

#include "RatioReporter.h"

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
  std::vector<size_t> sizes;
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
      seq.sizes.push_back(size);
      if (FILE* file = std::fopen(seq.paths.back().c_str(), "wb")) {
        std::fwrite(out, 1, size, file);
        std::fclose(file);
      }
      tjFree(out);
      seq.list->AddImage(seq.paths.back().c_str(), f);
    }
    tjDestroy(tj);
    return seq;
  }();
  return s;
}

// One iteration is one frame, in sequence order: a run of kFrames iterations is one pass.
void decode_alone(benchmark::State& state) {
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

void BM_Decode_Ours(benchmark::State& state) { decode_alone(state); }

void BM_Decode_TurboJpeg(benchmark::State& state) {
  const Sequence& seq = sequence();
  std::vector<unsigned char> out(size_t(kWidth) * kHeight * 4);
  std::string bytes;
  tjhandle tj = tjInitDecompress();
  int f = 0;
  for (auto _ : state) {
    // Read from the file as the others do.
    bytes.resize(seq.sizes[f]);
    FILE* file = std::fopen(seq.paths[f].c_str(), "rb");
    if (file == nullptr || std::fread(bytes.data(), 1, bytes.size(), file) != bytes.size())
      state.SkipWithError("read failed");
    if (file != nullptr) std::fclose(file);
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      out.data(), kWidth, 0, kHeight, TJPF_BGRA, 0) != 0)
      state.SkipWithError("tjDecompress2 failed");
    benchmark::DoNotOptimize(out.data());
    f = (f + 1) % kFrames;
  }
  tjDestroy(tj);
  state.SetItemsProcessed(state.iterations());
}

// The cache fetches every frame in turn; with preload it asks for the next one first.
void BM_Fetch_Ours(benchmark::State& state) {
  const bool preload = state.range(0) != 0;
  ImageCache cache;
  cache.SetImageList(sequence().list, -1, -1);
  int f = 0;
  for (auto _ : state) {
    if (preload) cache.PreloadMap((f + 1) % kFrames);
    SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(f);
    if (frame.IsNull() || frame->HasError()) state.SkipWithError("fetch failed");
    benchmark::DoNotOptimize(frame.GetPtr());
    f = (f + 1) % kFrames;
  }
  state.SetItemsProcessed(state.iterations());
}

// The decoder alone beside each fetch variant (the argument only pairs them).
void BM_Fetch_Decoder(benchmark::State& state) { decode_alone(state); }

// Wall-clock time, since the preload thread's work counts; each run is one pass over the sequence,
// the runs interleaved at random.
void per_pass(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kFrames)->Repetitions(5);
}
BENCHMARK(BM_Decode_Ours)->Apply(per_pass);
BENCHMARK(BM_Decode_TurboJpeg)->Apply(per_pass);
BENCHMARK(BM_Fetch_Ours)->ArgName("preload")->Arg(0)->Arg(1)->Apply(per_pass);
BENCHMARK(BM_Fetch_Decoder)->ArgName("preload")->Arg(0)->Arg(1)->Apply(per_pass);

}  // namespace

// The Fetch ratios are the cache's cost: fetch time over the decoder's own time per frame (the
// decoder's share of a fetch is its inverse).
int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  const int status = run_benchmarks_with_ratios(int(args.size()), args.data());
  std::error_code ignored;
  if (!g_made_dir.empty()) std::filesystem::remove_all(g_made_dir, ignored);
  return status;
}
