// DV decoding beside libavcodec's dvvideo decoder (one thread) on the same frame, in the same run:
// a 720x576 frame of ffmpeg's moving, noisy test picture, decoded to planes by ours
// (decode_dvs_420 over its 12 DIF sequences) and by avcodec_send_packet/avcodec_receive_frame.
// Our frame through the stream to 32-bit pixels is timed for information.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "RatioReporter.h"
#include "codec/CodecTestFiles.h"
#include "codec/DvReader.h"
#include "codec/ImgIo.h"

namespace {

const std::string kPath = CAMSOLV_TEST_DATA "/codec/dv-pal.dv";

const std::string& frame() {
  static const std::string f = CodecTestFiles::Read(kPath).substr(0, 144000);
  return f;
}

void BM_Pal420Planes_Ours(benchmark::State& state) {
  const auto* dif = reinterpret_cast<const unsigned char*>(frame().data());
  std::vector<unsigned char> y(720 * 576), u(368 * 288), v(368 * 288);
  if (frame().size() != 144000) state.SkipWithError("no fixture");
  for (auto _ : state) {
    for (long q = 0; q < 12; ++q)
      dv::decode_dvs_420(y.data(), u.data(), v.data(), dif + q * kDvSequenceBytes, q);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Pal420Planes_Libavcodec(benchmark::State& state) {
  std::vector<uint8_t> packet(frame().begin(), frame().end());
  packet.resize(packet.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->thread_count = 1;
  ctx->width = 720;
  ctx->height = 576;
  AVPacket* pkt = av_packet_alloc();
  AVFrame* out = av_frame_alloc();
  if (avcodec_open2(ctx, codec, nullptr) != 0) state.SkipWithError("avcodec_open2 failed");
  for (auto _ : state) {
    pkt->data = packet.data();
    pkt->size = 144000;
    if (avcodec_send_packet(ctx, pkt) != 0 || avcodec_receive_frame(ctx, out) != 0) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(out->data[0]);
    av_frame_unref(out);
  }
  av_frame_free(&out);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

// For information: the whole stream path, frame decode and conversion to 32-bit pixels.
void BM_Pal420ToPixels(benchmark::State& state) {
  std::vector<uint32_t> line(720);
  auto s = std::make_unique<Simgfd>();
  for (auto _ : state) {
    if (img_open_read(s.get(), kPath.c_str()) != 0) state.SkipWithError("open failed");
    for (int y = 0; y < 576; ++y)
      img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get());
    img_close(s.get());
    benchmark::DoNotOptimize(line.data());
  }
  state.counters["frames/s"] = benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate);
}

BENCHMARK(BM_Pal420Planes_Ours)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.3);
BENCHMARK(BM_Pal420Planes_Libavcodec)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.3);
BENCHMARK(BM_Pal420ToPixels)->Unit(benchmark::kMillisecond)->Repetitions(9)->MinTime(0.3);

}  // namespace

int main(int argc, char** argv) {
  // Interleaved repetitions keep a busy machine from favouring one side.
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  return run_benchmarks_with_ratios(int(args.size()), args.data(), RatioReporter::Clock::kCpu);
}
