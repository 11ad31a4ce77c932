// The live free-move reconstruction frame by frame on one thread: the seeded free-move scene over
// 200 frames (about 2000 of 2700 points in view, 0.5 px noise, the true intrinsics known), the
// time of OutlierElimination + CameraEstimation for every frame the map spends in its
// reconstruction state (mean, 95th percentile, worst), with bundle-update methods 5 (none, the
// default) and 3 (adaptive window). Beside it, per frame on the same tracks, the OpenCV path of
// bench/PipelineBench.cpp: cv::solvePnPRansac (100 iterations, 2 px), cv::solvePnPRefineLM on its
// inliers and cv::triangulatePoints for the tracks whose rays have parted by 2 degrees; it starts
// from two true cameras (frame 0 and the first frame 50 px away), untimed.
//
// Each case runs once (manual time: the sum of the timed frames).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <vector>

#include "RatioReporter.h"
#include "core/Logging.h"
#include "core/TaskServer.h"
#include "pipeline/FeatureMapMoveLive.h"
#include "pipeline/FreeMovePass.h"

#if __has_include(<opencv2/calib3d.hpp>)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#define CAMSOLV_HAVE_OPENCV 1
#endif

namespace {

using Clock = std::chrono::steady_clock;

FreeMovePass::Settings scene() {
  FreeMovePass::Settings s;
  s.frames = 200;
  s.points = 2700;
  s.seed = 11;
  s.travel = 0.025 * s.frames;  // metres, sideways
  s.pan_deg = 0.1;
  s.tilt_deg = 0.03;
  s.noise = 0.5;
  s.focal_factor = 1.0;  // the live map is given the true intrinsics
  return s;
}

// Mean, 95th percentile and worst of per-frame times, as counters in milliseconds.
void report(benchmark::State& state, std::vector<double> ms) {
  double total = 0.0;
  for (double v : ms) total += v;
  state.SetIterationTime(total / 1e3);
  state.counters["frames"] = static_cast<double>(ms.size());
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["mean_ms"] = total / ms.size();
  state.counters["p95_ms"] =
      ms[std::min(ms.size() - 1, static_cast<std::size_t>(0.95 * ms.size()))];
  state.counters["max_ms"] = ms.back();
}

void BM_LiveFrame_Ours(benchmark::State& state) {
  js::SetupTaskServer(js::GlobalTaskServer, 1, 1);
  logging::SetLoggingLevel(logging::Fatal);
  for (auto _ : state) {
    FreeMovePass pass(scene());
    FeatureMapMoveLive map;
    equip(map, pass.s.noise);
    FeatureMapMoveLive::Settings settings;
    settings.m_bundleUpdateMethod = static_cast<int>(state.range(0));
    map.SetSettings(settings);
    map.Init(pass.frames.front());
    std::vector<double> ms;
    for (std::size_t f = 1; f < pass.frames.size(); ++f) {
      map.AppendFeatureImage(pass.frames[f]);
      const bool reconstructing =
          map.GetStateMachine().m_state == FeatureMapMoveLive::StateMachine::e3DProjectionState;
      const Clock::time_point start = Clock::now();
      map.OutlierElimination();
      map.CameraEstimation();
      const double elapsed =
          std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      if (reconstructing) ms.push_back(elapsed);
    }
    state.counters["rmse_px"] =
        FeatureMapMoveLive::GetRMSE(map.GetIncrementalFImageList(), true, false);
    report(state, ms);
  }
  js::CleanupGlobalTaskServer();
}

#ifdef CAMSOLV_HAVE_OPENCV
struct Observation {
  int frame;
  double x, y;
};

// The incremental OpenCV path of bench/PipelineBench.cpp without its final adjustment.
class OpenCVPerFrame {
 public:
  explicit OpenCVPerFrame(const FreeMovePass& pass)
      : m_frames(static_cast<int>(pass.frames.size())),
        m_R(m_frames),
        m_t(m_frames),
        m_posed(m_frames, false),
        m_by_frame(m_frames) {
    for (const auto& track : pass.tracks) {
      std::vector<Observation>& obs = m_tracks.emplace_back();
      for (const auto& p : track)
        obs.push_back({static_cast<int>(p->GetFeatureImage()->GetIndex()), (*p)[0], (*p)[1]});
    }
    m_points.resize(m_tracks.size());
    m_has_point.assign(m_tracks.size(), false);
    for (std::size_t i = 0; i < m_tracks.size(); ++i)
      for (std::size_t j = 0; j < m_tracks[i].size(); ++j)
        m_by_frame[m_tracks[i][j].frame].push_back({static_cast<int>(i), static_cast<int>(j)});
    const PerspectiveCamera& c = pass.truth.front();
    m_fx = c.FocalLength() / c.PixelSizeX();
    m_fy = c.FocalLength() / c.PixelSizeY();
    m_cx = 0.5 * (c.Width() - 1.0);
    m_cy = 0.5 * (c.Height() - 1.0);
    m_K = (cv::Mat_<double>(3, 3) << m_fx, 0, m_cx, 0, m_fy, m_cy, 0, 0, 1);
    m_truth = pass.truth;
  }

  // Frame 0 and the first frame whose frame-0 tracks moved 50 px (median) get their true poses
  // and the points they share; the second frame's position, or -1.
  int Start() {
    int second = -1;
    for (int f = 1; f < m_frames && second < 0; ++f) {
      std::vector<double> moved;
      for (const Ref& ref : m_by_frame[f]) {
        const std::vector<Observation>& track = m_tracks[ref.track];
        if (track.front().frame == 0)
          moved.push_back(
              std::hypot(track[ref.obs].x - track.front().x, track[ref.obs].y - track.front().y));
      }
      if (moved.size() < 50) return -1;
      std::nth_element(moved.begin(), moved.begin() + moved.size() / 2, moved.end());
      if (moved[moved.size() / 2] >= 50.0) second = f;
    }
    if (second < 0) return -1;
    SetTrue(0);
    SetTrue(second);
    TriangulateNew(second, 0.0);  // the first pair: every common track, as in PipelineBench
    return second;
  }

  // One frame: its pose from the points of its tracks, then the new points.
  void Frame(int f) {
    m_resected += Resect(f);
    TriangulateNew(f, 2.0);
  }
  int Resected() const { return m_resected; }
  long Points() const { return std::count(m_has_point.begin(), m_has_point.end(), true); }

 private:
  struct Ref {
    int track, obs;
  };

  void SetTrue(int f) {
    const PerspectiveCamera& c = m_truth[static_cast<std::size_t>(f)];
    const vm::Vector3 axes[3] = {c.H0(), c.V0(), c.A()};
    m_R[f] = cv::Mat(3, 3, CV_64F);
    m_t[f] = cv::Mat(3, 1, CV_64F);
    for (int i = 0; i < 3; ++i) {
      double t = 0.0;
      for (int j = 0; j < 3; ++j) {
        m_R[f].at<double>(i, j) = axes[i][j];
        t -= axes[i][j] * c.C()[j];
      }
      m_t[f].at<double>(i) = t;
    }
    m_posed[f] = true;
  }

  bool Resect(int f) {
    std::vector<cv::Point3d> object;
    std::vector<cv::Point2d> image;
    for (const Ref& ref : m_by_frame[f]) {
      if (!m_has_point[ref.track]) continue;
      const std::array<double, 3>& X = m_points[ref.track];
      const Observation& o = m_tracks[ref.track][ref.obs];
      object.emplace_back(X[0], X[1], X[2]);
      image.emplace_back(o.x, o.y);
    }
    if (object.size() < 6) return false;
    cv::Mat rvec, tvec;
    std::vector<int> inliers;
    if (!cv::solvePnPRansac(object, image, m_K, cv::noArray(), rvec, tvec, false, 100, 2.0, 0.99,
                            inliers))
      return false;
    std::vector<cv::Point3d> in_object;
    std::vector<cv::Point2d> in_image;
    for (int i : inliers) {
      in_object.push_back(object[i]);
      in_image.push_back(image[i]);
    }
    cv::solvePnPRefineLM(in_object, in_image, m_K, cv::noArray(), rvec, tvec);
    cv::Rodrigues(rvec, m_R[f]);
    m_t[f] = tvec.clone();
    m_posed[f] = true;
    return true;
  }

  // Unit ray of an observation in world coordinates.
  cv::Vec3d WorldRay(const Observation& o) const {
    const cv::Mat ray = (cv::Mat_<double>(3, 1) << (o.x - m_cx) / m_fx, (o.y - m_cy) / m_fy, 1.0);
    const cv::Mat w = m_R[o.frame].t() * ray;
    const cv::Vec3d v(w.at<double>(0), w.at<double>(1), w.at<double>(2));
    return v / cv::norm(v);
  }

  // Tracks seen in f without a point whose rays from their first frame and from f are min_deg
  // apart or more, grouped by their first frame.
  void TriangulateNew(int f, double min_deg) {
    if (!m_posed[f]) return;
    std::map<int, std::vector<Ref>> by_first;
    for (const Ref& ref : m_by_frame[f]) {
      if (m_has_point[ref.track] || ref.obs == 0) continue;
      const Observation &p = m_tracks[ref.track].front(), &q = m_tracks[ref.track][ref.obs];
      if (!m_posed[p.frame]) continue;
      if (min_deg > 0.0 && WorldRay(p).dot(WorldRay(q)) > std::cos(min_deg * M_PI / 180.0))
        continue;
      by_first[p.frame].push_back(ref);
    }
    for (const auto& [first, refs] : by_first) {
      std::vector<cv::Point2d> a, b;
      for (const Ref& ref : refs) {
        const Observation &p = m_tracks[ref.track].front(), &q = m_tracks[ref.track][ref.obs];
        a.emplace_back(p.x, p.y);
        b.emplace_back(q.x, q.y);
      }
      cv::Mat X;
      cv::triangulatePoints(Projection(first), Projection(f), a, b, X);
      for (int i = 0; i < X.cols; ++i) {
        const double w = X.at<double>(3, i);
        if (w == 0.0) continue;
        const std::array<double, 3> P = {X.at<double>(0, i) / w, X.at<double>(1, i) / w,
                                         X.at<double>(2, i) / w};
        if (Reprojects(first, P, a[i]) && Reprojects(f, P, b[i])) {
          m_points[refs[i].track] = P;
          m_has_point[refs[i].track] = true;
        }
      }
    }
  }

  bool Reprojects(int f, const std::array<double, 3>& X, const cv::Point2d& at) const {
    double p[3];
    for (int i = 0; i < 3; ++i)
      p[i] = m_R[f].at<double>(i, 0) * X[0] + m_R[f].at<double>(i, 1) * X[1] +
             m_R[f].at<double>(i, 2) * X[2] + m_t[f].at<double>(i);
    if (p[2] <= 0.0) return false;
    const double dx = m_fx * p[0] / p[2] + m_cx - at.x, dy = m_fy * p[1] / p[2] + m_cy - at.y;
    return dx * dx + dy * dy < 4.0;
  }

  cv::Mat Projection(int f) const {
    cv::Mat Rt(3, 4, CV_64F);
    m_R[f].copyTo(Rt(cv::Rect(0, 0, 3, 3)));
    m_t[f].copyTo(Rt(cv::Rect(3, 0, 1, 3)));
    return m_K * Rt;
  }

  int m_frames;
  std::vector<std::vector<Observation>> m_tracks;
  std::vector<cv::Mat> m_R, m_t;  // world to camera
  std::vector<bool> m_posed;
  std::vector<std::array<double, 3>> m_points;  // per track
  std::vector<bool> m_has_point;
  std::vector<std::vector<Ref>> m_by_frame;
  std::vector<PerspectiveCamera> m_truth;
  double m_fx = 0.0, m_fy = 0.0, m_cx = 0.0, m_cy = 0.0;
  cv::Mat m_K;
  int m_resected = 0;
};

void BM_LiveFrame_OpenCV(benchmark::State& state) {
  cv::setNumThreads(1);
  for (auto _ : state) {
    const FreeMovePass pass(scene());
    OpenCVPerFrame solve(pass);
    const int second = solve.Start();
    std::vector<double> ms;
    for (int f = 1; second > 0 && f < static_cast<int>(pass.frames.size()); ++f) {
      if (f == second) continue;
      const Clock::time_point start = Clock::now();
      solve.Frame(f);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    report(state, ms);
    state.counters["second"] = second;
    state.counters["resected"] = solve.Resected();
    state.counters["points"] = static_cast<double>(solve.Points());
  }
}

BENCHMARK(BM_LiveFrame_OpenCV)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
#endif

BENCHMARK(BM_LiveFrame_Ours)
    ->Arg(5)
    ->Arg(3)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return run_benchmarks_with_ratios(argc, argv); }
