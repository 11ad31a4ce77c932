// Tracking 1000 corners from one 1920 x 1080 frame to the next: our optical-flow tracker (default
// settings: 9 x 9 window, 10 iterations, 0.01 px, two levels at subsampling 4) beside OpenCV
// calcOpticalFlowPyrLK with the same window and limits (maxLevel 2: levels at 1, 1/2, 1/4 reach as
// far), on 1 and 4 threads, both on pyramids built beforehand; then each side's pyramid build of
// one frame. The pair is a textured scene (detail at every scale, soft-edged shapes, sensor noise)
// under a known sub-pixel similarity warp, so every point's true position is known: prints points
// per second and the mean and 95th-percentile position error of both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "GreyFramePair.h"
#include "GridCorners.h"
#include "RatioReporter.h"
#include "core/JobServer.h"
#include "core/SharedPtr.h"
#include "core/TaskServer.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"

#if __has_include(<opencv2/video/tracking.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#define CAMSOLV_HAVE_OPENCV 1
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kPoints = 1000;
constexpr int kWindow = 9;         // our default window, given to OpenCV too
constexpr int kIterations = 10;    // our default limit
constexpr double kMinStep = 0.01;  // pixels, our default

// Frame 1 is frame 0 turned by 0.3 degrees, scaled by 0.5 % about the centre and shifted by
// (3.37, -2.21): up to about 12 pixels of motion in the corners.
struct Warp {
  double angle = 0.3 * M_PI / 180.0, scale = 1.005, tx = 3.37, ty = -2.21;
  double cx = (kWidth - 1) / 2.0, cy = (kHeight - 1) / 2.0;

  void Forward(double x, double y, double* u, double* v) const {
    const double c = scale * std::cos(angle), s = scale * std::sin(angle);
    *u = cx + c * (x - cx) - s * (y - cy) + tx;
    *v = cy + s * (x - cx) + c * (y - cy) + ty;
  }
  void Backward(double u, double v, double* x, double* y) const {
    const double c = std::cos(angle) / scale, s = std::sin(angle) / scale;
    const double du = u - cx - tx, dv = v - cy - ty;
    *x = cx + c * du + s * dv;
    *y = cy - s * du + c * dv;
  }
};

// The scene as a continuous function of its coordinates, so that any warp of it renders exactly.
class Scene {
 public:
  Scene() {
    std::mt19937 rng(17);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int o = 0; o < kOctaves; ++o)
      for (float& v : m_lattice[o]) v = unit(rng);
    for (int i = 0; i < 400; ++i) {
      Shape s;
      s.x = unit(rng) * (kWidth + 100) - 50;
      s.y = unit(rng) * (kHeight + 100) - 50;
      s.r = 6.0f + 40.0f * unit(rng) * unit(rng);
      s.square = unit(rng) < 0.5f;
      s.grey = 255.0f * unit(rng);
      m_shapes.push_back(s);
    }
  }

  // Smooth detail: value noise of periods 96 down to 6 pixels, amplitude falling with the period.
  float Texture(double x, double y) const {
    float sum = 0.0f;
    double period = 96.0, amplitude = 60.0;
    for (int o = 0; o < kOctaves; ++o, period /= 2.0, amplitude *= 0.6) {
      const double u = x / period + 7.3 * o, v = y / period + 3.1 * o;
      const double fu = std::floor(u), fv = std::floor(v);
      const int iu = static_cast<int>(fu) & (kLattice - 1),
                iv = static_cast<int>(fv) & (kLattice - 1);
      const int ju = (iu + 1) & (kLattice - 1), jv = (iv + 1) & (kLattice - 1);
      const double a = smooth(u - fu), b = smooth(v - fv);
      const float* l = m_lattice[o];
      const double top =
          l[iv * kLattice + iu] + a * (l[iv * kLattice + ju] - l[iv * kLattice + iu]);
      const double bottom =
          l[jv * kLattice + iu] + a * (l[jv * kLattice + ju] - l[jv * kLattice + iu]);
      sum += static_cast<float>(amplitude * (top + b * (bottom - top) - 0.5));
    }
    return 110.0f + sum;
  }

  // Frame of the scene seen through the warp's inverse (identity: frame 0), grey values 0..255
  // with sensor noise of one grey level.
  std::vector<unsigned char> Render(const Warp* warp, unsigned seed) const {
    std::vector<float> image(static_cast<size_t>(kWidth) * kHeight);
    auto source = [&](int x, int y, double* u, double* v) {
      if (warp == nullptr) {
        *u = x;
        *v = y;
      } else {
        warp->Backward(x, y, u, v);
      }
    };
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        double u, v;
        source(x, y, &u, &v);
        image[static_cast<size_t>(y) * kWidth + x] = Texture(u, v);
      }
    // Shapes over the texture in a fixed order, edges ramped over one pixel.
    const double reach = warp == nullptr ? 0.0 : 20.0;
    for (const Shape& s : m_shapes) {
      const int x0 = std::max(0, static_cast<int>(s.x - s.r - 2 - reach));
      const int x1 = std::min(kWidth - 1, static_cast<int>(s.x + s.r + 2 + reach));
      const int y0 = std::max(0, static_cast<int>(s.y - s.r - 2 - reach));
      const int y1 = std::min(kHeight - 1, static_cast<int>(s.y + s.r + 2 + reach));
      for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
          double u, v;
          source(x, y, &u, &v);
          const double du = u - s.x, dv = v - s.y;
          const double d = s.square ? std::max(std::fabs(du), std::fabs(dv)) - s.r
                                    : std::sqrt(du * du + dv * dv) - s.r;
          const float cover = static_cast<float>(std::clamp(0.5 - d, 0.0, 1.0));
          float& p = image[static_cast<size_t>(y) * kWidth + x];
          p += cover * (s.grey - p);
        }
    }
    std::mt19937 rng(seed);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<unsigned char> pixels(image.size());
    for (size_t i = 0; i < image.size(); ++i)
      pixels[i] =
          static_cast<unsigned char>(std::lround(std::clamp(image[i] + noise(rng), 0.0f, 255.0f)));
    return pixels;
  }

 private:
  static constexpr int kOctaves = 5;
  static constexpr int kLattice = 64;
  struct Shape {
    float x, y, r, grey;
    bool square;
  };
  static double smooth(double t) { return t * t * (3.0 - 2.0 * t); }

  float m_lattice[kOctaves][kLattice * kLattice];
  std::vector<Shape> m_shapes;
};

// The frame pair, its points (corners of frame 0 away from the border) and their truth in frame 1.
struct Pair {
  Warp warp;
  std::vector<unsigned char> frames[2];
  std::vector<float> x, y;     // in frame 0
  std::vector<double> tx, ty;  // true positions in frame 1
};

const Pair& pair() {
  static const Pair p = [] {
    Pair p;
    const Scene scene;
    p.frames[0] = scene.Render(nullptr, 1);
    p.frames[1] = scene.Render(&p.warp, 2);
    const unsigned char* f = p.frames[0].data();
    auto at = [&](int x, int y) { return static_cast<float>(f[y * kWidth + x]); };
    for (const auto& [bx, by] : grid_corners(kWidth, kHeight, 48, at)) {
      p.x.push_back(static_cast<float>(bx));
      p.y.push_back(static_cast<float>(by));
      double u, v;
      p.warp.Forward(bx, by, &u, &v);
      p.tx.push_back(u);
      p.ty.push_back(v);
    }
    return p;
  }();
  return p;
}

struct Errors {
  int tracked = 0;
  double mean = 0.0, p95 = 0.0, worst = 0.0;
  double bias_x = 0.0, bias_y = 0.0;  // mean error vector
};

// Errors of the tracked points (ok[i]) against the truth.
Errors errors(const std::vector<float>& x, const std::vector<float>& y,
              const std::vector<bool>& ok) {
  const Pair& p = pair();
  std::vector<double> e;
  Errors r;
  for (size_t i = 0; i < x.size(); ++i)
    if (ok[i]) {
      e.push_back(std::hypot(x[i] - p.tx[i], y[i] - p.ty[i]));
      r.bias_x += x[i] - p.tx[i];
      r.bias_y += y[i] - p.ty[i];
    }
  r.tracked = static_cast<int>(e.size());
  if (e.empty()) return r;
  std::sort(e.begin(), e.end());
  for (double v : e) r.mean += v;
  r.mean /= static_cast<double>(e.size());
  r.bias_x /= static_cast<double>(e.size());
  r.bias_y /= static_cast<double>(e.size());
  r.p95 = e[std::min(e.size() - 1, static_cast<size_t>(std::ceil(0.95 * e.size())) - 1)];
  r.worst = e.back();
  return r;
}

void print_errors(const char* who, const Errors& e) {
  std::printf(
      "%-7s tracked %4d of %d, position error mean %.4f px, 95th percentile %.4f px, "
      "worst %.3f px, mean error vector (%.4f, %.4f)\n",
      who, e.tracked, kPoints, e.mean, e.p95, e.worst, e.bias_x, e.bias_y);
}

// ---- ours: the correlator's pyramids of both frames, trackers run as the tracking pass runs them

class Ours {
 public:
  Ours() : m_pair("optical_flow_bench", kWidth, kHeight, pair().frames) {
    m_correlator.Reset();
    m_correlator.Init();
    m_correlator.SetFeatureImages(m_pair.Frame(0), m_pair.Frame(1));
    Pyramids();
  }

  bool Pyramids() {
    return m_correlator.ComputePyramid(m_pair.Frame(0), 0) &&
           m_correlator.ComputePyramid(m_pair.Frame(1), 1);
  }
  bool Pyramid(int slot) { return m_correlator.ComputePyramid(m_pair.Frame(slot), slot); }

  // Hands the points out evenly to one tracker per thread and runs them.
  void Track(long threads) {
    m_correlator.SetupTracker(static_cast<unsigned>(threads));
    const auto& trackers = m_correlator.GetTrackerList();
    const Pair& p = pair();
    for (size_t t = 0; t < trackers.size(); ++t) {
      trackers[t]->ClearFeatureList();
      for (size_t i = t * kPoints / trackers.size(); i < (t + 1) * kPoints / trackers.size(); ++i)
        trackers[t]->GetFeatureList().emplace_back(p.x[i], p.y[i], 1.0f);
      trackers[t]->SetData(m_correlator);
      m_server.AddJob(trackers[t]);
    }
    m_server.StartComputation();
    m_server.DeleteAllJobs();
  }

  Errors Result() const {
    std::vector<float> x, y;
    std::vector<bool> ok;
    for (const auto* t : m_correlator.GetTrackerList())
      for (const auto& f : t->GetFeatureList()) {
        x.push_back(f.m_x);
        y.push_back(f.m_y);
        ok.push_back(f.m_status == 0.0f);
      }
    return errors(x, y, ok);
  }

  void SetThreads(long n) {
    js::SetupTaskServer(js::GlobalTaskServer, n, n);
    m_server.Init(n, 16, nullptr, nullptr);
  }

 private:
  GreyFramePair m_pair;
  FeatureCorrelatorOpticalFlow m_correlator;
  js::JobServer m_server;
};

Ours& ours() {
  static Ours o;
  return o;
}

void BM_Track1000_Ours(benchmark::State& state) {
  ours().SetThreads(state.range(0));
  for (auto _ : state) ours().Track(state.range(0));
  state.SetItemsProcessed(state.iterations() * kPoints);
  js::CleanupGlobalTaskServer();
}

// One frame's grey and gradient pyramids as the correlator builds them (low pass, two levels at
// subsampling 4, x and y derivatives of each level).
void BM_Pyramid_Ours(benchmark::State& state) {
  ours().SetThreads(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ours().Pyramid(1));
  js::CleanupGlobalTaskServer();
}

#ifdef CAMSOLV_HAVE_OPENCV
// ---- OpenCV

struct Reference {
  Reference() {
    for (int i = 0; i < 2; ++i) {
      frames[i] =
          cv::Mat(kHeight, kWidth, CV_8U, const_cast<unsigned char*>(pair().frames[i].data()));
      cv::buildOpticalFlowPyramid(frames[i], pyramids[i], size(), 2);
    }
    for (int i = 0; i < kPoints; ++i) points.emplace_back(pair().x[i], pair().y[i]);
  }
  static cv::Size size() { return cv::Size(kWindow, kWindow); }
  static cv::TermCriteria criteria() {
    return cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, kIterations, kMinStep);
  }
  void Track() {
    cv::calcOpticalFlowPyrLK(pyramids[0], pyramids[1], points, tracked, status, error, size(), 2,
                             criteria());
  }
  Errors Result() const {
    std::vector<float> x, y;
    std::vector<bool> ok;
    for (size_t i = 0; i < tracked.size(); ++i) {
      x.push_back(tracked[i].x);
      y.push_back(tracked[i].y);
      ok.push_back(status[i] != 0);
    }
    return errors(x, y, ok);
  }

  cv::Mat frames[2];
  std::vector<cv::Mat> pyramids[2];
  std::vector<cv::Point2f> points, tracked;
  std::vector<unsigned char> status;
  std::vector<float> error;
};

Reference& reference() {
  static Reference r;
  return r;
}

void BM_Track1000_OpenCV(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) reference().Track();
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_Pyramid_OpenCV(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  static std::vector<cv::Mat> pyramid;
  for (auto _ : state) {
    cv::buildOpticalFlowPyramid(reference().frames[1], pyramid, Reference::size(), 2);
    benchmark::DoNotOptimize(pyramid.back().data);
  }
}
#endif

#define CAMSOLV_FLOW_BENCH(name) \
  BENCHMARK(name)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
CAMSOLV_FLOW_BENCH(BM_Track1000_Ours);
CAMSOLV_FLOW_BENCH(BM_Pyramid_Ours);
#ifdef CAMSOLV_HAVE_OPENCV
CAMSOLV_FLOW_BENCH(BM_Track1000_OpenCV);
CAMSOLV_FLOW_BENCH(BM_Pyramid_OpenCV);
#endif

}  // namespace

int main(int argc, char** argv) {
  ours().SetThreads(1);
  ours().Track(1);
  print_errors("ours", ours().Result());
  js::CleanupGlobalTaskServer();
#ifdef CAMSOLV_HAVE_OPENCV
  reference().Track();
  print_errors("OpenCV", reference().Result());
#else
  std::printf("OpenCV not found: only our figures\n");
#endif
  return run_benchmarks_with_ratios(argc, argv);
}
