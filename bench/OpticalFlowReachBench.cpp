// The optical-flow correlator's first pair of a run at four frame sizes, as the tracking pass runs
// it: both frames' pyramids, the corner selection on the first and the tracking into the second,
// on 1 and 4 threads. The pair is a scene of hard-edged rectangles laid out in units of the frame
// width, the second frame shifted by 2 % of the width across and 1 % up, so every point's truth is
// known: besides the time it counts the points carried to their true position (share, of those
// whose truth lies inside the second frame), the pyramid depth, the pyramids' size and the peak
// resident memory the run added.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "GreyFramePair.h"
#include "PeakMemory.h"
#include "core/JobServer.h"
#include "core/SharedPtr.h"
#include "core/TaskServer.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "feature/RectangleScene.h"

namespace {

constexpr struct { int w, h; } kSizes[] = {{640, 360}, {1280, 720}, {1920, 1080}, {3840, 2160}};
constexpr double kMoveX = 0.02, kMoveY = -0.01;  // frame widths

struct Pair {
  explicit Pair(int size) : w(kSizes[size].w), h(kSizes[size].h) {
    static const RectangleScene scene;
    dx = static_cast<int>(std::lround(kMoveX * w));
    dy = static_cast<int>(std::lround(kMoveY * w));
    std::vector<unsigned char> pixels[2] = {scene.Render(w, h, 0, 0).pixels,
                                            scene.Render(w, h, dx, dy).pixels};
    frames = std::make_unique<GreyFramePair>("optical_flow_reach", w, h, pixels);
  }
  int w, h, dx, dy;
  std::unique_ptr<GreyFramePair> frames;
};

// Points of the first frame whose truth lies inside the second clear of the margin, and of them
// those linked to a point within half a pixel of the truth.
void count(const Pair& p, double margin, long* inside, long* carried) {
  *inside = *carried = 0;
  for (const auto& q : p.frames->Frame(0).GetFPointList()) {
    const double tx = q->GetX() + p.dx, ty = q->GetY() + p.dy;
    if (tx < margin || ty < margin || tx > p.w - 1 - margin || ty > p.h - 1 - margin) continue;
    ++*inside;
    const auto link = q->GetNextCorrespondence();
    if (!link.IsNull() && std::hypot(link->GetSecondFPoint()->GetX() - tx,
                                     link->GetSecondFPoint()->GetY() - ty) < 0.5)
      ++*carried;
  }
}

// The six pyramids of the pair (grey values and both gradients of both frames).
double pyramid_bytes(const FeatureCorrelatorOpticalFlow& c) {
  double bytes = 0.0;
  for (unsigned slot = 0; slot < 2; ++slot)
    for (const auto* pyramid :
         {&c.GetImagePyramid(slot), &c.GetGradXPyramid(slot), &c.GetGradYPyramid(slot)})
      for (unsigned level = 0; level < (*pyramid)->GetNumberOfLevels(); ++level) {
        const auto* picture = (*pyramid)->GetCPicture(level);
        bytes += 4.0 * picture->GetNx() * picture->GetNy();
      }
  return bytes;
}

void BM_FirstPair(benchmark::State& state) {
  const Pair pair(static_cast<int>(state.range(0)));
  const long threads = state.range(1);
  js::SetupTaskServer(js::GlobalTaskServer, threads, threads);
  SharedPtr<js::JobServer> server;
  if (threads > 1) {
    server.AllocNew();
    server->Init(threads, 3 * threads, nullptr, nullptr);
  }
  const long before = ResetPeak();
  auto correlator = std::make_unique<FeatureCorrelatorOpticalFlow>();
  correlator->SetJobServer(server);
  FeatureImage& first = pair.frames->Frame(0);
  FeatureImage& second = pair.frames->Frame(1);
  for (auto _ : state) {
    state.PauseTiming();
    first.ClearAllAutoAndManualFeaturePoints();
    second.ClearAllAutoAndManualFeaturePoints();
    correlator->Reset();
    state.ResumeTiming();
    correlator->SetFeatureImages(first, second);
    benchmark::DoNotOptimize(correlator->Compute());
  }
  long inside = 0, carried = 0;
  count(pair, correlator->GetBorderX(), &inside, &carried);
  state.counters["share"] = inside > 0 ? static_cast<double>(carried) / inside : 0.0;
  state.counters["points"] = static_cast<double>(inside);
  state.counters["levels"] = correlator->GetLevels();
  state.counters["subsampling"] = correlator->GetSubsampling();
  // Freed scene buffers may serve the run, so the pyramids are also counted by their sizes.
  state.counters["added_MiB"] = static_cast<double>(MemoryKb("VmHWM") - before) / 1024.0;
  state.counters["pyramid_MiB"] = pyramid_bytes(*correlator) / (1024.0 * 1024.0);
  first.ClearAllAutoAndManualFeaturePoints();
  second.ClearAllAutoAndManualFeaturePoints();
  correlator.reset();
  js::CleanupGlobalTaskServer();
}

BENCHMARK(BM_FirstPair)
    ->ArgsProduct({{0, 1, 2, 3}, {1, 4}})
    ->ArgNames({"size", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  for (const auto& s : kSizes) std::printf("size %dx%d\n", s.w, s.h);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
