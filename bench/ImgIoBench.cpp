// Image file codec throughput beside reference libraries on the same files, in the same run:
// reading a 1920x1080 binary PPM into 32-bit pixels (ours vs libturbojpeg's tjLoadImage), and
// writing it as an 8-bit RGB PNG at compression level 5 from 32-bit pixels (ours vs libpng used
// directly with its own BGRX input transformations).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <png.h>
#include <turbojpeg.h>

#include "RatioReporter.h"
#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"

namespace {

// Times the reading and writing of one synthetic picture, each by two implementations doing the
// same job. The pixels are built once in memory, and the PPM made from them is written once under
// /tmp and shared by both read benchmarks. The two PNG benchmarks compress the same pixels into
// files of their own and unlink them after the timed loop. main removes the shared PPM once all
// runs are over.
constexpr int kWidth = 1920, kHeight = 1080;

// A smooth picture with noise, so PNG compression has realistic work to do.
const std::vector<uint32_t>& picture() {
  static const std::vector<uint32_t> pixels = [] {
    std::vector<uint32_t> p(size_t(kWidth) * kHeight);
    // The generator is seeded with a constant, so each run of the program compresses and reads the
    // same pixels.
    std::mt19937 random(1);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) {
        const uint32_t n = random() & 7;
        // Red is in bits 16 to 23, green in 8 to 15, blue in 0 to 7, and the top byte is zero. At
        // x=80, y=50 with n=3, red is 10+3, green 10+3 and blue 130/16=8, giving 0x000D0D08. Red
        // and green share the noise, blue has none.
        p[size_t(y) * kWidth + x] =
            ((x / 8 + n) & 255) << 16 | ((y / 5 + n) & 255) << 8 | (((x + y) / 16) & 255);
      }
    }
    return p;
  }();
  return pixels;
}

// The process id in the name keeps two runs at the same time from overwriting each other's files.
std::string scratch_path(const char* name) {
  return std::string("/tmp/camsolv_imgio_bench_") + std::to_string(getpid()) + "_" + name;
}

// The file is written on the first call and later calls return the stored path. The read
// benchmarks call this before their loops, so creating the file is not timed.
const std::string& ppm_file() {
  static const std::string path = [] {
    const std::string p = scratch_path("in.ppm");
    auto s = std::make_unique<Simgfd>();
    img_open_write(s.get(), p.c_str(), kImgWritePnm, kWidth, kHeight, 24);
    for (int y = 0; y < kHeight; ++y) img_write_rgb32_line(&picture()[size_t(y) * kWidth], s.get());
    img_close(s.get());
    return p;
  }();
  return path;
}

void BM_PpmRead_Ours(benchmark::State& state) {
  const std::string path = ppm_file();
  std::vector<uint32_t> out(size_t(kWidth) * kHeight);
  auto s = std::make_unique<Simgfd>();
  for (auto _ : state) {
    if (img_open_read(s.get(), path.c_str()) != 0) state.SkipWithError("open failed");
    for (int y = 0; y < kHeight; ++y) {
      img_read_rgb32_line(reinterpret_cast<unsigned char*>(&out[size_t(y) * kWidth]), s.get());
    }
    img_close(s.get());
    benchmark::DoNotOptimize(out.data());
  }
  // Counts the three payload bytes of a pixel, not the four written to out: 1920*1080*3 = 6220800
  // bytes per iteration, the same figure as in the other benchmarks.
  state.SetBytesProcessed(state.iterations() * int64_t(out.size()) * 3);
}

void BM_PpmRead_TurboJpeg(benchmark::State& state) {
  const std::string path = ppm_file();
  for (auto _ : state) {
    int width = 0, height = 0, format = TJPF_BGRX;
    // An alignment of 1 asks for rows without padding, and the preset format makes the loader
    // convert to BGRX. The library allocates the image, so it must be released with tjFree in each
    // iteration, and that allocation is part of the measured time.
    unsigned char* image = tjLoadImage(path.c_str(), &width, 1, &height, &format, 0);
    if (!image) state.SkipWithError("tjLoadImage failed");
    benchmark::DoNotOptimize(image);
    tjFree(image);
  }
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

void BM_PngWrite_Ours(benchmark::State& state) {
  const std::string path = scratch_path("ours.png");
  auto s = std::make_unique<Simgfd>();
  for (auto _ : state) {
    img_open_write(s.get(), path.c_str(), kImgWritePng, kWidth, kHeight, 24);
    for (int y = 0; y < kHeight; ++y) img_write_rgb32_line(&picture()[size_t(y) * kWidth], s.get());
    if (img_close(s.get()) != 0) state.SkipWithError("write failed");
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

bool write_png_reference(const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, so this must come before the calls that write. The
  // handler releases both structs and the file, which have not been reassigned since the jump
  // point was set.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_set_compression_level(png, 5);
  png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // The header describes the stored form, three RGB bytes, while these two settings describe the
  // rows passed in: blue first, then a fourth byte to drop. They match the 0x00RRGGBB words of
  // picture() on a little-endian machine.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < kHeight; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(&picture()[size_t(y) * kWidth]));
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only at this point, so a failed close counts as a failed
  // write.
  return std::fclose(f) == 0;
}

void BM_PngWrite_Libpng(benchmark::State& state) {
  const std::string path = scratch_path("libpng.png");
  for (auto _ : state) {
    if (!write_png_reference(path.c_str())) state.SkipWithError("write failed");
  }
  unlink(path.c_str());
  state.SetBytesProcessed(state.iterations() * int64_t(kWidth) * kHeight * 3);
}

BENCHMARK(BM_PpmRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PpmRead_TurboJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWrite_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngWrite_Libpng)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = run_benchmarks_with_ratios(argc, argv);
  // If no read benchmark was selected, this call is the first one and creates the file just before
  // it is removed.
  unlink(ppm_file().c_str());
  return status;
}
