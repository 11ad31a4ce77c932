// GIF decoding beside giflib on the same files, in the same run: a 1920x1080 photograph-like
// picture in 256 colours (a 3-3-2 palette, ordered-dithered, so LZW meets noise as in scanned or
// rendered photographs), written by giflib's encoder plain and interlaced. Ours decodes to indices
// (`load_gif_line`, one row at a time) and through ReadImage to 32-bit pixels; giflib's DGifSlurp
// decodes the whole file to indices (de-interlacing them). Ratio = our time / giflib's.
#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gif_lib.h>

#include "RatioReporter.h"
#include "codec/GifReader.h"
#include "codec/ImgIo.h"
#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"

namespace {

// Both GIF files are built from one generated index raster, which lets our decoder and giflib be
// checked against each other before either is timed. The first call of plain() or interlaced()
// writes its file and keeps the path for the rest of the run, so the comparison and the benchmarks
// read the same bytes. main makes those calls, stops if the two decoders disagree, then runs the
// benchmarks and removes the files last, because each iteration opens its file again by path.
constexpr int kWidth = 1920, kHeight = 1080;

// Indices of a picture with smooth areas, edges, texture and sensor-like noise, through a 3-3-2
// palette with a 4x4 ordered dither.
std::vector<GifByteType> picture() {
  static const int kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  std::vector<GifByteType> idx(size_t(kWidth) * kHeight);
  // The fixed seed gives the same noise on each run, so timings of separate runs refer to the same
  // picture.
  std::mt19937 random(1);
  std::normal_distribution<double> noise(0, 3);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const double n = noise(random);
      const double tex = 20 * std::sin(x * 0.05) * std::cos(y * 0.07);
      const bool disc = (x - 1200) * (x - 1200) + (y - 500) * (y - 500) < 300 * 300;
      double v[3] = {60 + 120.0 * x / kWidth + tex, 40 + 150.0 * y / kHeight, 128 + tex * 2};
      if (disc) {
        v[0] = 220 - tex;
        v[1] = 90;
        v[2] = 40;
      }
      if (((x / 40 + y / 40) & 1) && y > 800) v[1] += 60;
      // Maps the matrix entries 0 to 15 to offsets from -0.46875 to +0.46875 of a quantisation
      // step, centred on zero so that the dither does not shift the mean brightness.
      const double d = (kBayer[y & 3][x & 3] + 0.5) / 16 - 0.5;
      int q[3];
      const int levels[3] = {8, 8, 4};
      for (int c = 0; c < 3; ++c) {
        // For example, v = 128 without noise on the 4-level channel gives 1.506; the offsets take
        // it to between 1.04 and 1.97, so half the cells of a 4x4 tile round to 1 and half to 2.
        // The clamp below is needed because noise and dither can push s past either end, and an
        // excess level would spill into the neighbouring channel's bits.
        const double s = (v[c] + n) / 255 * (levels[c] - 1) + d;
        q[c] = int(std::lround(s < 0 ? 0 : s > levels[c] - 1 ? levels[c] - 1 : s));
      }
      idx[size_t(y) * kWidth + x] = GifByteType(q[0] << 5 | q[1] << 2 | q[2]);
    }
  }
  return idx;
}

// The index raster is static, so the plain and the interlaced file hold the same picture and
// differ only in row order. The process id keeps concurrent runs apart, and count_differences
// reads the letter before ".gif" to tell the two kinds.
std::string write_gif(bool interlaced) {
  static const std::vector<GifByteType> idx = picture();
  const std::string path =
      "/tmp/camsolv_gif_bench_" + std::to_string(getpid()) + (interlaced ? "_i.gif" : "_p.gif");
  std::vector<GifColorType> colours(256);
  // Inverse of the packing in picture(): index 182 (binary 101 101 10) splits into levels 5, 5 and
  // 2 and becomes the colour 182, 182, 170.
  for (int i = 0; i < 256; ++i)
    colours[size_t(i)] = {GifByteType((i >> 5) * 255 / 7), GifByteType((i >> 2 & 7) * 255 / 7),
                          GifByteType((i & 3) * 255 / 3)};
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ColorMapObject* map = GifMakeMapObject(256, colours.data());
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map);
  EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, interlaced, nullptr);
  // The encoder writes rows in the order it is given them, so the interlacing is done here: rows
  // 0, 8, 16..., then 4, 12..., then 2, 6..., then 1, 3.... For 1080 rows the passes hold 135,
  // 135, 270 and 540, which covers each row once.
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < (interlaced ? 4 : 1); ++pass)
    for (int y = interlaced ? start[pass] : 0; y < kHeight; y += interlaced ? step[pass] : 1)
      EGifPutLine(gif, const_cast<GifByteType*>(&idx[size_t(y) * kWidth]), kWidth);
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return path;
}

const std::string& plain() {
  static const std::string path = write_gif(false);
  return path;
}
const std::string& interlaced() {
  static const std::string path = write_gif(true);
  return path;
}

// Our indices of the whole file equal giflib's (de-interlaced) raster; -1 when either fails.
long count_differences(const std::string& path) {
  std::vector<unsigned char> ours(size_t(kWidth) * kHeight);
  auto s = std::make_unique<Simgfd>();
  if (img_open_read(s.get(), path.c_str()) != 0) return -1;
  // For "_i.gif" the fifth character from the end is 'i', for "_p.gif" it is 'p'; a change to the
  // suffixes in write_gif must be made here too.
  const bool inter = path.back() == 'f' && path[path.size() - 5] == 'i';
  const int start[4] = {0, 4, 2, 1}, step[4] = {8, 8, 4, 2};
  // Our rows arrive in stored order and are put in their picture position here, whereas DGifSlurp
  // has already de-interlaced its raster; without this the interlaced comparison would set
  // different rows side by side.
  for (int pass = 0; pass < (inter ? 4 : 1); ++pass)
    for (int y = inter ? start[pass] : 0; y < kHeight; y += inter ? step[pass] : 1)
      load_gif_line(&ours[size_t(y) * kWidth], s.get(), kWidth);
  img_close(s.get());
  int error = 0;
  GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
  if (!gif || DGifSlurp(gif) != GIF_OK) return -1;
  long differences = 0;
  for (size_t i = 0; i < ours.size(); ++i)
    differences += ours[i] != gif->SavedImages[0].RasterBits[i];
  DGifCloseFile(gif, &error);
  return differences;
}

void rate(benchmark::State& state) {
  // The invariant-rate flag multiplies the value by the iteration count and divides by the time: a
  // frame is 2.0736 MP, so 10 ms an iteration reads as 207 MP/s.
  state.counters["MP/s"] = benchmark::Counter(double(kWidth) * kHeight * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void ours_indices(benchmark::State& state, const std::string& path) {
  std::vector<unsigned char> out(size_t(kWidth) * kHeight);
  auto s = std::make_unique<Simgfd>();
  for (auto _ : state) {
    if (img_open_read(s.get(), path.c_str()) != 0) state.SkipWithError("open failed");
    // Rows are stored as they come, so for the interlaced file the buffer ends up in pass order;
    // count_differences does the reordering.
    for (int y = 0; y < kHeight; ++y) load_gif_line(&out[size_t(y) * kWidth], s.get(), kWidth);
    img_close(s.get());
    benchmark::DoNotOptimize(out.data());
  }
  rate(state);
}

void ours_pixels(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    // Reader and image are made anew in each iteration, so their set-up and release count towards
    // the time.
    ReadImage reader(path.c_str());
    MultiFormatImage image;
    if (reader.ReadImageIntoMultiFormatImage(image) != 0) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.GetMap(0).GetLine(0));
  }
  rate(state);
}

void giflib_slurp(benchmark::State& state, const std::string& path) {
  for (auto _ : state) {
    int error = 0;
    GifFileType* gif = DGifOpenFileName(path.c_str(), &error);
    if (!gif || DGifSlurp(gif) != GIF_OK) state.SkipWithError("giflib failed");
    benchmark::DoNotOptimize(gif->SavedImages[0].RasterBits);
    DGifCloseFile(gif, &error);
  }
  rate(state);
}

void BM_Plain_Ours(benchmark::State& s) { ours_indices(s, plain()); }
void BM_Plain_Giflib(benchmark::State& s) { giflib_slurp(s, plain()); }
void BM_Interlaced_Ours(benchmark::State& s) { ours_indices(s, interlaced()); }
void BM_Interlaced_Giflib(benchmark::State& s) { giflib_slurp(s, interlaced()); }
// Through ReadImage to pixels, beside the same giflib figure (giflib stops at indices).
void BM_PlainPixels_Ours(benchmark::State& s) { ours_pixels(s, plain()); }
void BM_PlainPixels_Giflib(benchmark::State& s) { giflib_slurp(s, plain()); }
void BM_InterlacedPixels_Ours(benchmark::State& s) { ours_pixels(s, interlaced()); }
void BM_InterlacedPixels_Giflib(benchmark::State& s) { giflib_slurp(s, interlaced()); }

// Random interleaving shuffles repetitions among the benchmarks, so it needs more than one of each
// to have an effect.
#define GIF_BENCH(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.3)
GIF_BENCH(BM_Plain_Ours);
GIF_BENCH(BM_Plain_Giflib);
GIF_BENCH(BM_Interlaced_Ours);
GIF_BENCH(BM_Interlaced_Giflib);
GIF_BENCH(BM_PlainPixels_Ours);
GIF_BENCH(BM_PlainPixels_Giflib);
GIF_BENCH(BM_InterlacedPixels_Ours);
GIF_BENCH(BM_InterlacedPixels_Giflib);

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions keep a busy machine from favouring one side.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Placed straight after the program name, ahead of the user's own arguments.
  args.insert(args.begin() + 1, interleave);
  auto size = [](const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? double(st.st_size) : 0.0;
  };
  // These calls also create the two files, ahead of all timing.
  std::printf("GIF files of %dx%d: plain %.2f MB, interlaced %.2f MB\n", kWidth, kHeight,
              size(plain()) * 1e-6, size(interlaced()) * 1e-6);
  const long dp = count_differences(plain()), di = count_differences(interlaced());
  std::printf("Indices differing from giflib's: plain %ld, interlaced %ld\n", dp, di);
  // A failed decode counts as a mismatch too, since it returns -1; no timing is reported for
  // decoders that disagree.
  if (dp != 0 || di != 0) return 1;
  const int status =
      run_benchmarks_with_ratios(int(args.size()), args.data(), RatioReporter::Clock::kCpu);
  unlink(plain().c_str());
  unlink(interlaced().c_str());
  return status;
}
