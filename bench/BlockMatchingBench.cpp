// Block matching of 1000 features from one 1920 x 1080 colour frame to the next: our block-matching
// correlator's work for a pair (the quarter-size maps of both frames from the cache's half-size
// maps, then one job per feature on the global task server: +-8 pixels at quarter size, +-2 at half
// size, +-2 and the gradient refinement at full size, 8 x 8 blocks) beside OpenCV doing the same
// coarse-to-fine search (cv::pyrDown, per feature and level cv::matchTemplate with
// TM_CCOEFF_NORMED of the 8 x 8 block cut with cv::getRectSubPix over the same windows,
// cv::minMaxLoc, a parabola fit at full size, spread by cv::parallel_for_), and beside
// cv::calcOpticalFlowPyrLK on the grey frames (21 x 21 window, 3 levels), the tracker a user would
// pick instead; 1 and 4 threads. The pair is the tests' colour blob scene moved by a known
// sub-pixel shift, so every feature's truth is known: prints features per second and the mean and
// 95th-percentile position error of each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "GridCorners.h"
#include "RatioReporter.h"
#include "core/SharedPtr.h"
#include "core/TaskServer.h"
#include "feature/ColourBlobScene.h"
#include "feature/FeatureCorrelatorHBM.h"
#include "image/ImageList.h"
#include "pipeline/CameraTrackingManager.h"

#if __has_include(<opencv2/video/tracking.hpp>)
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#define CAMSOLV_HAVE_OPENCV 1
#endif

namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr int kPoints = 1000;
constexpr double kShiftX = 7.37, kShiftY = -4.61;  // pixels, frame 0 to frame 1

using HBM = FeatureCorrelatorHBM;

// The frame pair and its features: the strongest corner of each of 40 x 25 cells, 64 pixels from
// the border.
struct Pair {
  ColourImage frames[2];
  std::vector<double> x, y;
};

const Pair& pair() {
  static const Pair p = [] {
    Pair p;
    const ColourBlobScene scene(kWidth, kHeight, 0, 11);
    p.frames[0] = scene.Render(0.0, 0.0, 1.0, 1);
    p.frames[1] = scene.Render(kShiftX, kShiftY, 1.0, 2);
    const std::vector<unsigned char>& rgb = p.frames[0].rgb;
    auto at = [&](int x, int y) {
      const size_t i = 3u * (static_cast<size_t>(y) * kWidth + x);
      return (rgb[i] + 2.0f * rgb[i + 1] + rgb[i + 2]) / 4.0f;
    };
    for (const auto& [bx, by] : grid_corners(kWidth, kHeight, 64, at)) {
      p.x.push_back(bx);
      p.y.push_back(by);
    }
    return p;
  }();
  return p;
}

struct Errors {
  int tracked = 0;
  double mean = 0.0, p95 = 0.0, worst = 0.0;
};

Errors errors(const std::vector<double>& x, const std::vector<double>& y,
              const std::vector<bool>& ok) {
  const Pair& p = pair();
  std::vector<double> e;
  for (size_t i = 0; i < x.size(); ++i)
    if (ok[i]) e.push_back(std::hypot(x[i] - p.x[i] - kShiftX, y[i] - p.y[i] - kShiftY));
  Errors r;
  r.tracked = static_cast<int>(e.size());
  if (e.empty()) return r;
  std::sort(e.begin(), e.end());
  for (double v : e) r.mean += v;
  r.mean /= static_cast<double>(e.size());
  r.p95 = e[std::min(e.size() - 1, static_cast<size_t>(std::ceil(0.95 * e.size())) - 1)];
  r.worst = e.back();
  return r;
}

void print_errors(const char* who, const Errors& e) {
  std::printf(
      "%-22s tracked %4d of %d, position error mean %.4f px, 95th percentile %.4f px, worst "
      "%.3f px\n",
      who, e.tracked, kPoints, e.mean, e.p95, e.worst);
}

// ---- ours: frames from the image cache, as the correlator has them

class Ours {
 public:
  Ours() {
    SharedPtr<ImageList> list;
    list.AllocNew();
    for (int i = 0; i < 2; ++i) {
      m_paths[i] = "/tmp/camsolv_block_matching_bench_" + std::to_string(getpid()) + "_" +
                   std::to_string(i) + ".ppm";
      FILE* f = std::fopen(m_paths[i].c_str(), "wb");
      std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
      std::fwrite(pair().frames[i].rgb.data(), 1, pair().frames[i].rgb.size(), f);
      std::fclose(f);
      list->AddImage(m_paths[i].c_str(), i);
    }
    m_manager.GetImageCache().SetImageList(list, -1, -1);
    for (int i = 0; i < 2; ++i) m_images[i] = m_manager.GetImageCache().GetCachedImage(i);
    m_context.reference = &m_levels[0];
    m_context.search = &m_levels[1];
    m_jobs.resize(kPoints);
  }
  ~Ours() {
    for (const std::string& path : m_paths) std::remove(path.c_str());
  }

  // The quarter maps of both frames, then every feature's job.
  void Track() {
    m_levels[0].Set(*m_images[0]);
    m_levels[1].Set(*m_images[1]);
    for (int i = 0; i < kPoints; ++i) {
      HBM::BlockMatchJob& j = m_jobs[i];
      j.context = &m_context;
      j.x = j.xs = pair().x[i];
      j.y = j.ys = pair().y[i];
      j.result = 0;
    }
    js::GlobalTaskServer.DoJobs(
        nullptr, m_jobs.data(), sizeof(HBM::BlockMatchJob), kPoints,
        [](void*, void* job) { HBM::do_bm_job(*static_cast<HBM::BlockMatchJob*>(job)); }, false);
  }

  Errors Result() const {
    std::vector<double> x, y;
    std::vector<bool> ok;
    for (const HBM::BlockMatchJob& j : m_jobs) {
      x.push_back(j.xs);
      y.push_back(j.ys);
      ok.push_back(j.result >= 0);
    }
    return errors(x, y, ok);
  }

 private:
  std::string m_paths[2];
  CameraTrackingManager m_manager;
  SharedPtr<const ImageCache::CachedImage> m_images[2];
  HBM::FrameLevels m_levels[2];
  HBM::LevelContext m_context;
  std::vector<HBM::BlockMatchJob> m_jobs;
};

Ours& ours() {
  static Ours o;
  return o;
}

void BM_BlockMatch1000_Ours(benchmark::State& state) {
  js::SetupTaskServer(js::GlobalTaskServer, state.range(0), state.range(0));
  for (auto _ : state) ours().Track();
  state.SetItemsProcessed(state.iterations() * kPoints);
  js::CleanupGlobalTaskServer();
}

#ifdef CAMSOLV_HAVE_OPENCV
// ---- OpenCV

class Reference {
 public:
  Reference() {
    for (int i = 0; i < 2; ++i) {
      cv::Mat rgb(kHeight, kWidth, CV_8UC3,
                  const_cast<unsigned char*>(pair().frames[i].rgb.data()));
      cv::cvtColor(rgb, m_frames[i], cv::COLOR_RGB2BGR);
      cv::cvtColor(m_frames[i], m_grey[i], cv::COLOR_BGR2GRAY);
    }
    for (int i = 0; i < kPoints; ++i) m_points.emplace_back(pair().x[i], pair().y[i]);
    m_x.resize(kPoints);
    m_y.resize(kPoints);
    m_ok.resize(kPoints);
  }

  // Both frames halved twice, then every feature coarse to fine on parallel_for_.
  void MatchTemplates() {
    for (int i = 0; i < 2; ++i) {
      m_levels[i][0] = m_frames[i];
      cv::pyrDown(m_levels[i][0], m_levels[i][1]);
      cv::pyrDown(m_levels[i][1], m_levels[i][2]);
    }
    cv::parallel_for_(cv::Range(0, kPoints), [this](const cv::Range& r) {
      for (int i = r.start; i < r.end; ++i) MatchOne(i);
    });
  }

  void TrackLK() {
    cv::calcOpticalFlowPyrLK(m_grey[0], m_grey[1], m_points, m_tracked, m_status, m_error,
                             cv::Size(21, 21), 3);
  }

  Errors TemplateResult() const { return errors(m_x, m_y, m_ok); }
  Errors LKResult() const {
    std::vector<double> x, y;
    std::vector<bool> ok;
    for (int i = 0; i < kPoints; ++i) {
      x.push_back(m_tracked[i].x);
      y.push_back(m_tracked[i].y);
      ok.push_back(m_status[i] != 0);
    }
    return errors(x, y, ok);
  }

 private:
  // One level: the 8 x 8 block around (x, y) of the reference level searched +-range around
  // (u, v) of the search level; (u, v) moves to the best place. Returns the score map and its best.
  static cv::Point Search(const cv::Mat& ref, const cv::Mat& search, double x, double y, double& u,
                          double& v, int range, cv::Mat& score) {
    cv::Mat block, window;
    cv::getRectSubPix(ref, cv::Size(8, 8),
                      cv::Point2f(static_cast<float>(x), static_cast<float>(y)), block);
    cv::getRectSubPix(search, cv::Size(8 + 2 * range, 8 + 2 * range),
                      cv::Point2f(static_cast<float>(u), static_cast<float>(v)), window);
    cv::matchTemplate(window, block, score, cv::TM_CCOEFF_NORMED);
    cv::Point best;
    cv::minMaxLoc(score, nullptr, nullptr, nullptr, &best);
    u += best.x - range;
    v += best.y - range;
    return best;
  }

  void MatchOne(int i) {
    const double x = pair().x[i], y = pair().y[i];
    double u = x / 4, v = y / 4;
    cv::Mat score;
    Search(m_levels[0][2], m_levels[1][2], x / 4, y / 4, u, v, 8, score);
    u *= 2;
    v *= 2;
    Search(m_levels[0][1], m_levels[1][1], x / 2, y / 2, u, v, 2, score);
    u *= 2;
    v *= 2;
    const cv::Point b = Search(m_levels[0][0], m_levels[1][0], x, y, u, v, 2, score);
    // A parabola through the best score and its neighbours in each direction.
    auto vertex = [](float l, float c, float r) {
      const float d = l - 2 * c + r;
      return d < 0 ? 0.5 * (l - r) / d : 0.0;
    };
    if (b.x > 0 && b.x < score.cols - 1)
      u += vertex(score.at<float>(b.y, b.x - 1), score.at<float>(b.y, b.x),
                  score.at<float>(b.y, b.x + 1));
    if (b.y > 0 && b.y < score.rows - 1)
      v += vertex(score.at<float>(b.y - 1, b.x), score.at<float>(b.y, b.x),
                  score.at<float>(b.y + 1, b.x));
    m_x[i] = u;
    m_y[i] = v;
    m_ok[i] = true;
  }

  cv::Mat m_frames[2], m_grey[2];
  cv::Mat m_levels[2][3];
  std::vector<cv::Point2f> m_points, m_tracked;
  std::vector<unsigned char> m_status;
  std::vector<float> m_error;
  std::vector<double> m_x, m_y;
  std::vector<bool> m_ok;
};

Reference& reference() {
  static Reference r;
  return r;
}

void BM_BlockMatch1000_OpenCVTemplate(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) reference().MatchTemplates();
  state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_BlockMatch1000_OpenCVPyrLK(benchmark::State& state) {
  cv::setNumThreads(static_cast<int>(state.range(0)));
  for (auto _ : state) reference().TrackLK();
  state.SetItemsProcessed(state.iterations() * kPoints);
}
#endif

#define CAMSOLV_BM_BENCH(name) \
  BENCHMARK(name)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond)->Repetitions(5)
CAMSOLV_BM_BENCH(BM_BlockMatch1000_Ours);
#ifdef CAMSOLV_HAVE_OPENCV
CAMSOLV_BM_BENCH(BM_BlockMatch1000_OpenCVTemplate);
CAMSOLV_BM_BENCH(BM_BlockMatch1000_OpenCVPyrLK);
#endif

}  // namespace

int main(int argc, char** argv) {
  ours().Track();
  print_errors("ours", ours().Result());
#ifdef CAMSOLV_HAVE_OPENCV
  reference().MatchTemplates();
  print_errors("OpenCV matchTemplate", reference().TemplateResult());
  reference().TrackLK();
  print_errors("OpenCV PyrLK", reference().LKResult());
#else
  std::printf("OpenCV not found: only our figures\n");
#endif
  return run_benchmarks_with_ratios(argc, argv);
}
