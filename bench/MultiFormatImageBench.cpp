// Decoding throughput beside reference libraries on the same input, in the same run:
// a 1920x1080 planar YUV 4:2:0 frame to 32-bit pixels (MultiFormatImage line by line vs
// libturbojpeg's tjDecodeYUVPlanes), and reading a 1920x1080 RGB PNG into 32-bit pixels (our
// reader through the codec frame vs libpng row by row with its own BGRX transformations).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <png.h>
#include <turbojpeg.h>

#include "RatioReporter.h"
#include "codec/ImgIo.h"
#include "codec/MultiFormatImage.h"

namespace {

// Measures two conversions to 32-bit pixels, each against a reference: planar YUV from memory and
// RGB PNG from disk. Both inputs are made once and kept in function-local statics, so the two
// sides of a pair share the same image or file. main creates them before the benchmarks start and
// deletes the PNG afterwards. Rates are given in pixels per second, whatever the byte size of the
// input.
constexpr int kWidth = 1920, kHeight = 1080;

// Smooth planes with noise.
MultiFormatImage& yuv_frame() {
  // The image is filled on the first call only; later calls return the same object, so plane
  // pointers taken from it stay usable as long as nobody resizes it.
  static MultiFormatImage image;
  static bool made = false;
  if (!made) {
    image.Resize(kWidth, kHeight, MultiFormatImage::Yuv420Planar, MultiFormatImage::PadStride16);
    std::mt19937 random(1);
    for (unsigned p = 0; p < 3; ++p) {
      const ArrayMap<unsigned char>& map = image.GetMap(p);
      // The bounds come from the plane itself, because in 4:2:0 the two chroma planes have half
      // the width and height. A sample in plane 1 at x=8, y=9 with noise 5 is 2+3+70+5 = 80; sums
      // above 255 wrap around and leave sharp edges in the ramp.
      for (unsigned y = 0; y < map.GetHeight(); ++y)
        for (unsigned x = 0; x < map.GetWidth(); ++x)
          map.GetLine(int(y))[x] =
              static_cast<unsigned char>((x / 4 + y / 3 + p * 70 + (random() & 15)) & 255);
    }
    made = true;
  }
  return image;
}

void BM_Yuv420_Ours(benchmark::State& state) {
  const MultiFormatImage& image = yuv_frame();
  std::vector<unsigned> out(size_t(kWidth) * kHeight);
  for (auto _ : state) {
    for (unsigned y = 0; y < unsigned(kHeight); ++y)
      image.GetRGB32Line(&out[size_t(y) * kWidth], y, kWidth);
    benchmark::DoNotOptimize(out.data());
  }
  // One item is one pixel, so an iteration counts 1920*1080 = 2073600 items.
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

void BM_Yuv420_TurboJpeg(benchmark::State& state) {
  const MultiFormatImage& image = yuv_frame();
  const unsigned char* planes[3] = {image.GetMap(0).GetData(), image.GetMap(1).GetData(),
                                    image.GetMap(2).GetData()};
  // Each plane has its own stride, since rows may be padded beyond the visible width; assuming the
  // width instead could shear the picture.
  const int strides[3] = {int(image.GetMap(0).GetStride()), int(image.GetMap(1).GetStride()),
                          int(image.GetMap(2).GetStride())};
  std::vector<unsigned char> out(size_t(kWidth) * kHeight * 4);
  tjhandle tj = tjInitDecompress();
  for (auto _ : state) {
    // The output pitch is given in bytes: 1920*4 = 7680. The decompressor handle is created once
    // outside the loop, so its setup is not timed.
    if (tjDecodeYUVPlanes(tj, planes, strides, TJSAMP_420, out.data(), kWidth, kWidth * 4, kHeight,
                          TJPF_BGRX, 0) != 0)
      state.SkipWithError("tjDecodeYUVPlanes failed");
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

const std::string& png_file() {
  static const std::string path = [] {
    const std::string p = "/tmp/camsolv_mfi_bench_" + std::to_string(getpid()) + ".png";
    FILE* f = std::fopen(p.c_str(), "wb");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error while the input is being written jumps here and ends the program, as the PNG
    // benchmarks have nothing to read without it.
    if (setjmp(png_jmpbuf(png))) std::abort();
    png_init_io(png, f);
    png_set_compression_level(png, 5);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<unsigned char> row(size_t(kWidth) * 3);
    std::mt19937 random(2);
    for (int y = 0; y < kHeight; ++y) {
      // Runs over the 5760 bytes of a row, not over pixels. The ramp rises once per 12 bytes, that
      // is every four pixels, while each byte gets its own noise from 0 to 7.
      for (int x = 0; x < kWidth * 3; ++x)
        row[x] = static_cast<unsigned char>((x / 12 + y / 5 + (random() & 7)) & 255);
      png_write_row(png, row.data());
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return p;
  }();
  return path;
}

void BM_PngRead_Ours(benchmark::State& state) {
  std::vector<unsigned> out(size_t(kWidth) * kHeight);
  auto s = std::make_unique<Simgfd>();
  for (auto _ : state) {
    // The file already exists by now, so png_file() only returns the stored path and adds almost
    // nothing to the timed loop.
    if (img_open_read(s.get(), png_file().c_str()) != 0) state.SkipWithError("open failed");
    for (int y = 0; y < kHeight; ++y)
      img_read_rgb32_line(reinterpret_cast<unsigned char*>(&out[size_t(y) * kWidth]), s.get());
    img_close(s.get());
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

// Expects an image of exactly kWidth by kHeight, as png_file() writes it, and room for that many
// pixels in out. The size in the file's header is not compared with these constants.
bool read_png_reference(const char* path, unsigned* out) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Errors in the libpng calls below come back here; both structs and the file are released before
  // failure is returned.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  // Set after the header is read and before the first row. Each stored RGB triple becomes blue,
  // green, red and a zero byte, so a row fills 7680 bytes instead of 5760 and matches the stride
  // of out.
  png_set_bgr(png);
  png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < kHeight; ++y)
    png_read_row(png, reinterpret_cast<png_bytep>(out + size_t(y) * kWidth), nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return true;
}

void BM_PngRead_Libpng(benchmark::State& state) {
  std::vector<unsigned> out(size_t(kWidth) * kHeight);
  for (auto _ : state) {
    if (!read_png_reference(png_file().c_str(), out.data())) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

BENCHMARK(BM_Yuv420_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Yuv420_TurboJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PngRead_Libpng)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Without this call the first PNG benchmark would compress the file inside its timed loop,
  // because it asks for the path there.
  png_file();  // written before any timing
  yuv_frame();
  const int status = run_benchmarks_with_ratios(argc, argv);
  // The path is fetched again from the static, so this removes the file that was written at the
  // start.
  unlink(png_file().c_str());
  return status;
}
