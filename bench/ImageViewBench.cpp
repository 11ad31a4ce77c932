// Full redraws of the image view at 1920x1080: the frame with 5,000 tracks of 61 points (crosses,
// track lines, uncertainty ellipses, reprojection lines) and a polygon mask, at zoom 1 and at zoom
// 0.75 with the lens distortion shown on a k3 != 0 camera. The argument is the thread count (our
// global pool, cv::setNumThreads). Beside each case: the frame alone (flags 0x1, plus 0x100 when
// distorted), whose share of the redraw is printed, and OpenCV drawing the same frame pixels:
// cv::resize (INTER_LINEAR) to the shown size, and cv::remap through undistortion maps for the
// distorted case. Redraws per second are the rate counter "redraws".
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "BenchFrames.h"
#include "core/TaskServer.h"
#include "feature/FeatureCorrespondence.h"
#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "synth/HeadlessViewer.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"
#include "viewer/UpdateRect.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kFrames = 61, kTracks = 5000, kCurrent = 30;
constexpr unsigned kOverlays = 0x200 | 0x800 | 0x1000 | 0x2000 | 0x80000;
constexpr double kNormalizedK3 = 0.05;

void set_threads(long n) {
  js::SetupTaskServer(js::GlobalTaskServer, n, n);
  cv::setNumThreads(static_cast<int>(n));
}

void link(const SharedPtr<FeaturePoint2D>& a, const SharedPtr<FeaturePoint2D>& b, bool supported) {
  SharedPtr<FeatureCorrespondence> c;
  c.AllocNew(a, b);
  c->SetMatch(1.0f);
  c->SetSupport(0, false);
  if (supported) c->SetSupport(FCORR_SUPPORT_TRUE, true);
  a->SetNextCorrespondence(c);
  b->SetPreviousCorrespondence(c);
}

// The controller's tracker with the bench's sequence: one 1920x1080 picture for every frame, 5,000
// tracks through all frames, each with a 3-D point near its position in the middle frame, and a
// mask. The middle frame's camera has k3 != 0.
struct Project {
  Project() {
    const cv::Mat& frame = bench_bgra_frame();
    const auto pixel = [&frame](unsigned, unsigned x, unsigned y) {
      return frame.ptr<unsigned>(static_cast<int>(y))[x] & 0xFFFFFF;
    };
    const std::string file = folder.WritePpm("frame.ppm", kWidth, kHeight, pixel);
    SharedPtr<ImageList> list = alloc_shared<ImageList>();
    for (int f = 0; f < kFrames; ++f) list->AddImage(file.c_str(), f);
    uic::Controller& controller = *uic::Controller::GetInstance();
    controller.SetCTracker(new uic::MetaCTracker());
    if (controller.SetSequence(list) != 0) std::fprintf(stderr, "ImageViewBench: no sequence\n");
    uic::MetaCTracker& tracker = *controller.GetCTracker();
    map.AllocNew();
    tracker.SetFeatureMap(map);

    std::mt19937 random(7);
    std::uniform_real_distribution<double> ux(20.0, kWidth - 20.0), uy(20.0, kHeight - 20.0);
    std::uniform_real_distribution<double> step(-1.5, 1.5);
    const PerspectiveCamera& middle = Frame(kCurrent)->GetCamera();
    for (int t = 0; t < kTracks; ++t) {
      double x = ux(random), y = uy(random);
      const double dx = step(random), dy = step(random);
      std::vector<SharedPtr<FeaturePoint2D>> track;
      SharedPtr<FeaturePoint3D> point;
      for (int f = 0; f < kFrames; ++f) {
        SharedPtr<FeaturePoint2D> p;
        p.AllocNew(Frame(f).GetPtr(), x + dx * (f - kCurrent), y + dy * (f - kCurrent));
        p->SetBitMask(FeaturePoint2D::eDetected | FeaturePoint2D::eBaseFeature);
        p->SetCoVariance(0.04f, 0.01f, 0.03f);
        Frame(f)->AddFeature(p);
        if (f == kCurrent) {
          const vm::Vector3 ray = middle.LineOfSight(p->GetX() + 1.5, p->GetY() - 1.0);
          const vm::Vector3 X = middle.C() + ray * (50.0 / (ray * middle.A()));
          point = new_point3d(X.GetX(), X.GetY(), X.GetZ());
          map->AddFPoint3D(point);
        }
        if (!track.empty()) link(track.back(), p, (t + f) % 7 != 0);
        track.push_back(p);
      }
      for (const SharedPtr<FeaturePoint2D>& p : track) p->SetFeaturePoint3D(point);
    }
    PolygonMask mask;
    mask.SetName("bench mask");
    mask.SetImageIndexRange(0, kFrames - 1);
    for (int i = 0; i < 24; ++i) {
      const double a = 2.0 * M_PI * i / 24.0;
      const double r = i % 2 ? 200.0 : 320.0;
      mask.AddVertex(vm::Vector3(900.0 + r * std::cos(a), 500.0 + r * std::sin(a), 0.0), 0);
    }
    tracker.GetVertexObjectPoolRef().AppendPolyMask(mask);
    PerspectiveCamera camera = Frame(kCurrent)->GetCamera();
    camera.SetNormalizedK3(kNormalizedK3);
    Frame(kCurrent)->SetCamera(camera, false);
  }

  static const SharedPtr<FeatureImage>& Frame(int i) {
    return uic::Controller::GetInstance()->GetCTracker()->GetFeatureImageFromListIndex(i);
  }

  sequence_files::Folder folder;
  SharedPtr<TestFeatureMap> map;
};

Project& project() {
  static Project p;
  return p;
}

// One viewer showing the middle frame at zoom 1 (the whole buffer) or 0.75 (centred).
void redraw(benchmark::State& state, bool distorted, unsigned flags) {
  project();
  set_threads(state.range(0));
  HeadlessViewer v(kWidth, kHeight);
  v.SetFImage(Project::Frame(kCurrent));
  const double zoom = distorted ? 0.75 : 1.0;
  v.SetView(zoom, 1.0, static_cast<int>(kWidth * (1.0 - zoom) / 2),
            static_cast<int>(kHeight * (1.0 - zoom) / 2));
  v.SetViewOptionDrawFlags(BitMask(flags | (distorted ? 0x100u : 0u)));
  v.Repaint();  // the frame decoded and the 3-D points handed over
  for (auto _ : state) {
    v.Repaint();
    benchmark::DoNotOptimize(v.GetDrawBuffer().GetData());
  }
  state.counters["redraws"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A drag's repaint: RepaintArea of a point's cross with a margin, a few dozen pixels square, where
// the overlays are drawn at once rather than in bands.
void BM_ImageView_DragRepaint(benchmark::State& state) {
  project();
  set_threads(state.range(0));
  HeadlessViewer v(kWidth, kHeight);
  v.SetFImage(Project::Frame(kCurrent));
  v.SetView(1.0, 1.0, 0, 0);
  v.SetViewOptionDrawFlags(BitMask(0x1 | kOverlays));
  v.Repaint();
  uic::UpdateRect rect;
  rect.Init(900, 500, 0);
  rect.Update(920, 520);
  for (auto _ : state) {
    v.RepaintArea(rect, 8);
    benchmark::DoNotOptimize(v.GetDrawBuffer().GetData());
  }
  state.counters["repaints"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ImageView_Full(benchmark::State& s) { redraw(s, false, 0x1 | kOverlays); }
void BM_ImageView_FrameOnly(benchmark::State& s) { redraw(s, false, 0x1); }
void BM_ImageViewK3Zoom075_Full(benchmark::State& s) { redraw(s, true, 0x1 | kOverlays); }
void BM_ImageViewK3Zoom075_FrameOnly(benchmark::State& s) { redraw(s, true, 0x1); }

// OpenCV showing the same frame: scaled to the view (zoom 1: a same-size resize), and through
// undistortion maps made once.
void BM_Frame_OpenCVResize(benchmark::State& state, double zoom) {
  set_threads(state.range(0));
  const cv::Mat& in = bench_bgra_frame();
  cv::Mat out;
  const cv::Size size(static_cast<int>(kWidth * zoom), static_cast<int>(kHeight * zoom));
  for (auto _ : state) {
    cv::resize(in, out, size, 0, 0, cv::INTER_LINEAR);
    benchmark::DoNotOptimize(out.data);
  }
}
void BM_Frame_OpenCVRemap(benchmark::State& state) {
  set_threads(state.range(0));
  const double r = std::hypot(kWidth / 2.0, kHeight / 2.0);
  const double f = 1500.0;
  const cv::Matx33d k(f, 0, 0.5 * kWidth - 0.5, 0, f, 0.5 * kHeight - 0.5, 0, 0, 1);
  const cv::Vec4d d(kNormalizedK3 * f * f / (r * r), 0, 0, 0);
  const cv::Size size(static_cast<int>(kWidth * 0.75), static_cast<int>(kHeight * 0.75));
  cv::Mat map1, map2, out;
  cv::initUndistortRectifyMap(k, d, cv::Mat(), k * 0.75, size, CV_16SC2, map1, map2);
  for (auto _ : state) {
    cv::remap(bench_bgra_frame(), out, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
    benchmark::DoNotOptimize(out.data);
  }
}

BENCHMARK(BM_ImageView_Full)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageView_DragRepaint)->Arg(1)->Arg(4)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_ImageView_FrameOnly)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame_OpenCVResize, zoom1, 1.0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_ImageViewK3Zoom075_Full)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ImageViewK3Zoom075_FrameOnly)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Frame_OpenCVResize, zoom075, 0.75)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Frame_OpenCVRemap)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

// The usual table, then per case and thread count the redraw rate and the frame's and overlays'
// shares of a redraw (frame alone / full redraw).
class ShareReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        m_ms[run.run_name.str()] = run.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nFull redraws per second and shares of a redraw:\n");
    for (const auto& [name, full] : m_ms) {
      const std::size_t at = name.find("_Full/");
      if (at == std::string::npos) continue;
      const std::string args = name.substr(at + 6);
      const auto frame = m_ms.find(name.substr(0, at) + "_FrameOnly/" + args);
      if (frame == m_ms.end()) continue;
      std::printf("%-28s threads %-4s %7.1f redraws/s  frame %5.1f %%  overlays %5.1f %%\n",
                  name.substr(3, at - 3).c_str(), args.c_str(), 1000.0 / full,
                  100.0 * frame->second / full, 100.0 * (1.0 - frame->second / full));
    }
  }

 private:
  std::map<std::string, double> m_ms;  // real time per iteration, milliseconds
};

// The full redraws at 4 threads (the overlays in bands) against 1 thread, pixel by pixel: the
// bench's scene is far larger than the tests' sample.
void check_bands() {
  project();
  for (const bool distorted : {false, true}) {
    std::vector<unsigned> pictures[2];
    for (int k = 0; k < 2; ++k) {
      set_threads(k == 0 ? 1 : 4);
      HeadlessViewer v(kWidth, kHeight);
      v.SetFImage(Project::Frame(kCurrent));
      const double zoom = distorted ? 0.75 : 1.0;
      v.SetView(zoom, 1.0, static_cast<int>(kWidth * (1.0 - zoom) / 2),
                static_cast<int>(kHeight * (1.0 - zoom) / 2));
      v.SetViewOptionDrawFlags(BitMask(0x1 | kOverlays | (distorted ? 0x100u : 0u)));
      v.Repaint();
      const ArrayMap<unsigned int> b = v.GetDrawBuffer();
      for (unsigned y = 0; y < b.GetHeight(); ++y)
        for (unsigned x = 0; x < b.GetWidth(); ++x) pictures[k].push_back(b.GetElementQ(x, y));
    }
    long differ = 0;
    for (size_t i = 0; i < pictures[0].size(); ++i) differ += pictures[0][i] != pictures[1][i];
    std::printf("%s: 4 threads against 1, %ld pixels differ\n",
                distorted ? "zoom 0.75 with k3" : "zoom 1", differ);
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  check_bands();
  ShareReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
