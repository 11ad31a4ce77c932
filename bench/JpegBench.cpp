// JPEG decoding throughput beside libjpeg-turbo on the same files, in the same run: a 1920x1080
// 4:2:0 baseline file and its progressive form (written by libturbojpeg at quality 90), decoded by
// us line by line into 32-bit pixels and by tjDecompress2 (default flags) into BGRA.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <turbojpeg.h>

#include "RatioReporter.h"
#include "codec/ImgIo.h"

namespace {

// Decodes two JPEG files made from one synthetic picture with two decoders and reports megapixels
// per second. Each file is built on first use and kept both in memory and on disk. Our decoder
// opens the disk copy in each iteration, while the reference decodes the memory copy, so our time
// includes the file access. main adds a flag ahead of the user's arguments, runs the benchmarks
// and then deletes both files.
constexpr int kWidth = 1920, kHeight = 1080;

// A picture with smooth areas, edges, texture and sensor-like noise.
std::vector<unsigned char> picture() {
  std::vector<unsigned char> rgb(size_t(kWidth) * kHeight * 3);
  // The constant seed gives the baseline and the progressive file the same source pixels, although
  // picture() runs once for each.
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      // One noise value is added to all three channels of a pixel, so it changes mainly
      // brightness, which 4:2:0 keeps at full resolution.
      const double n = noise(random);
      const double tex = 20 * std::sin(x * 0.05) * std::cos(y * 0.07);
      // A disc of radius 300 around (1200, 500). The comparison is strict, so (1499, 500) is
      // inside and (1500, 500) is not.
      const bool disc = (x - 1200) * (x - 1200) + (y - 500) * (y - 500) < 300 * 300;
      double v[3] = {60 + 120.0 * x / kWidth + tex, 40 + 150.0 * y / kHeight, 128 + tex * 2};
      if (disc) {
        v[0] = 220 - tex;
        v[1] = 90;
        v[2] = 40;
      }
      // Brightens the green of every other 40-pixel square below row 800: at x=40, y=801 the sum
      // 1+20 is odd, so 60 is added. The disc ends at row 799, so the two never overlap.
      if (((x / 40 + y / 40) & 1) && y > 800) v[1] += 60;
      for (int c = 0; c < 3; ++c) {
        // The value is clamped before the cast because converting an out-of-range double to
        // unsigned char is undefined. Fractions are cut off, so 99.7 becomes 99.
        const double s = v[c] + n;
        rgb[(size_t(y) * kWidth + x) * 3 + c] = (unsigned char)(s < 0 ? 0 : s > 255 ? 255 : s);
      }
    }
  }
  return rgb;
}

// One compressed picture held twice: the bytes for the decoder that reads memory, the path for the
// one that reads a file.
struct File {
  std::string bytes;
  std::string path;
};

File make_file(bool progressive) {
  const std::vector<unsigned char> rgb = picture();
  tjhandle tj = tjInitCompress();
  // A null pointer with size 0 makes tjCompress2 allocate the output itself. The bytes are copied
  // into the File before tjFree releases that buffer.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  tjCompress2(tj, rgb.data(), kWidth, 0, kHeight, TJPF_RGB, &out, &size, TJSAMP_420, 90,
              progressive ? TJFLAG_PROGRESSIVE : 0);
  File f{std::string(reinterpret_cast<char*>(out), size), std::string("/tmp/camsolv_jpeg_bench_") +
                                                              std::to_string(getpid()) +
                                                              (progressive ? "_p.jpg" : "_b.jpg")};
  tjFree(out);
  tjDestroy(tj);
  FILE* file = std::fopen(f.path.c_str(), "wb");
  // If the file cannot be created, the in-memory bytes are still returned, and decode_ours then
  // reports the failed open.
  if (file) {
    std::fwrite(f.bytes.data(), 1, f.bytes.size(), file);
    std::fclose(file);
  }
  return f;
}

// Built on the first call, which the benchmarks make while passing the argument, before their
// timed loop starts. The reference stays valid until the program exits.
const File& baseline() {
  static const File f = make_file(false);
  return f;
}
const File& progressive() {
  static const File f = make_file(true);
  return f;
}

// Each iteration opens the file, reads all rows from top to bottom and closes it. The output
// buffer and the descriptor are created once outside the loop.
void decode_ours(benchmark::State& state, const File& f) {
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  auto s = std::make_unique<Simgfd>();
  for (auto _ : state) {
    if (img_open_read(s.get(), f.path.c_str()) != 0) state.SkipWithError("open failed");
    for (int y = 0; y < kHeight; ++y)
      img_read_rgb32_line(reinterpret_cast<unsigned char*>(&out[size_t(y) * kWidth]), s.get());
    img_close(s.get());
    benchmark::DoNotOptimize(out.data());
  }
  // The value is the work of one iteration, 2.0736 megapixels; the flag multiplies it by the
  // iteration count and divides by the time. At 10 ms per iteration the counter shows 207.36.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void decode_turbo(benchmark::State& state, const File& f) {
  std::vector<unsigned char> out(size_t(kWidth) * kHeight * 4);
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    // A pitch of 0 means rows packed at width times pixel size, here 7680 bytes, which is how out
    // is sized.
    if (tjDecompress2(tj, reinterpret_cast<const unsigned char*>(f.bytes.data()), f.bytes.size(),
                      out.data(), kWidth, 0, kHeight, TJPF_BGRA, 0) != 0)
      state.SkipWithError("tjDecompress2 failed");
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Baseline420_Ours(benchmark::State& state) { decode_ours(state, baseline()); }
void BM_Baseline420_TurboJpeg(benchmark::State& state) { decode_turbo(state, baseline()); }
void BM_Progressive420_Ours(benchmark::State& state) { decode_ours(state, progressive()); }
void BM_Progressive420_TurboJpeg(benchmark::State& state) { decode_turbo(state, progressive()); }

// Repeated runs, ours and the reference interleaved at random; the figures below are medians of
// CPU time, which a busy machine disturbs least.
BENCHMARK(BM_Baseline420_Ours)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.3);
BENCHMARK(BM_Baseline420_TurboJpeg)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.3);
BENCHMARK(BM_Progressive420_Ours)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.3);
BENCHMARK(BM_Progressive420_TurboJpeg)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.3);

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions keep a busy machine from favouring one side.
  std::vector<char*> args(argv, argv + argc);
  // A writable array, because the argument list holds char pointers; it must outlive the run, as
  // args stores only its address.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Goes in at position 1 because position 0 is the program name; the user's own arguments follow
  // it.
  args.insert(args.begin() + 1, interleave);
  const int status =
      run_benchmarks_with_ratios(int(args.size()), args.data(), RatioReporter::Clock::kCpu);
  unlink(baseline().path.c_str());
  unlink(progressive().path.c_str());
  return status;
}
