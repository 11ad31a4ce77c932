#pragma once

// Included by relative path (also from bench/), so it names its neighbours the same way.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../calib/CalibFixture.h"
#include "../model/TrackingFixture.h"
#include "FreeMoveMap.h"
#include "core/SharedPtr.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "pipeline/CameraTrackingManager.h"

// A seeded free-move pass with ground truth: a camera that travels `travel` scene units (metres)
// sideways over the sequence while it pans by `pan_deg` per frame, looking at points `near` to
// `far` deep (or along a path of the test's own). A point is tracked, with Gaussian pixel noise,
// through the frames that see it inside the picture; its points are linked frame to frame (support
// 0x1). An `outliers` share of the observations after a track's first is moved by 10 to 40 px.
// Every frame starts with the first true camera's pose and a focal length `focal_factor` times the
// true one, as the per-frame steps hand it on.
struct FreeMovePass {
  struct Settings {
    unsigned frames = 40;
    unsigned points = 320;
    unsigned seed = 11;
    double travel = 2.0;
    double pan_deg = 0.2;   // per frame
    double tilt_deg = 0.0;  // per frame
    double near = 10.0, far = 20.0;
    double noise = 0.0;  // pixels
    double outliers = 0.0;
    double focal_factor = 1.3;
    Intrinsics intrinsics;
  };

  // A short exact pass with 0.2 m of travel per frame, for the tests of single steps.
  static Settings Short(unsigned frames, unsigned points = 80) {
    Settings s;
    s.frames = frames;
    s.points = points;
    s.travel = 0.2 * frames;
    return s;
  }

  // Stretches of 12 frames over 0.6 m each, a little noise and tilt, no tracks yet; with
  // AddStretchTracks nothing crosses from one stretch to the next unless a test adds it: cuts.
  static Settings Stretches(unsigned stretches) {
    Settings s;
    s.frames = 12 * stretches;
    s.travel = 0.6 * stretches;
    s.points = 0;
    s.noise = 0.3;
    s.tilt_deg = 0.15;
    return s;
  }

  // 120 tracks in each stretch of 12 frames, through that stretch alone.
  void AddStretchTracks() {
    for (unsigned first = 0; first + 12 <= s.frames; first += 12)
      for (unsigned t = 0; t < 120; ++t)
        AddTrack(RandomPoint(truth[first + 6], 0.3), first, first + 12);
  }

  // The settings' path; with `last_focal_mm` a zoom, the focal length going evenly from the
  // intrinsics' to it; with `normalized_k3` a lens of that radial distortion.
  static std::vector<PerspectiveCamera> Path(const Settings& s, double last_focal_mm = 0.0,
                                             double normalized_k3 = 0.0) {
    const double step = s.frames > 1 ? s.travel / (s.frames - 1) : 0.0;
    std::vector<PerspectiveCamera> path;
    for (unsigned f = 0; f < s.frames; ++f) {
      Intrinsics in = s.intrinsics;
      if (last_focal_mm > 0 && s.frames > 1)
        in.focal_mm += (last_focal_mm - in.focal_mm) * f / (s.frames - 1);
      if (normalized_k3 != 0.0) {
        PerspectiveCamera lens = make_camera(pan_tilt_roll(0, 0, 0), vm::Vector3(0, 0, 0), in);
        lens.SetNormalizedK3(normalized_k3);
        in.k3 = lens.RadialDistortionK3();
      }
      path.push_back(make_camera(
          pan_tilt_roll(f * s.pan_deg * M_PI / 180.0, f * s.tilt_deg * M_PI / 180.0, 0.0),
          vm::Vector3(step * f, 0.0, 0.0), in));
    }
    return path;
  }

  explicit FreeMovePass(const Settings& settings) : s(settings), rng(s.seed) {
    SetPath(Path(s));
    for (unsigned t = 0; t < s.points; ++t) AddTrack(RandomPoint(truth[s.frames / 2]), 0, s.frames);
  }

  // A scene of its own: the frames of the true cameras, no tracks yet.
  FreeMovePass(const Settings& settings, const std::vector<PerspectiveCamera>& path)
      : s(settings), rng(s.seed) {
    SetPath(path);
  }

  // A point behind a random pixel up to `spread` picture sizes off the centre (a little beyond
  // the picture by default), `near` to `far` deep.
  vm::Vector3 RandomPoint(const PerspectiveCamera& camera, double spread = 0.55) {
    const double fx = camera.FocalLength() / camera.PixelSizeX();
    const double fy = camera.FocalLength() / camera.PixelSizeY();
    std::uniform_real_distribution<double> px(-spread, spread), depth(s.near, s.far);
    const double u = px(rng) * camera.Width() / fx, v = px(rng) * camera.Height() / fy;
    const double z = depth(rng);
    vm::Vector3 X = camera.C();
    for (int k = 0; k < 3; ++k)
      X[k] += z * (camera.A()[k] + u * camera.H0()[k] + v * camera.V0()[k]);
    return X;
  }

  // Tracks X through every frame but those in `out`, a track for each run between them.
  void AddTrackExcept(const vm::Vector3& X, const std::vector<unsigned>& out) {
    const unsigned n = static_cast<unsigned>(frames.size());
    unsigned first = 0;
    for (unsigned f = 0; f <= n; ++f)
      if (f == n || std::find(out.begin(), out.end(), f) != out.end()) {
        if (f > first) AddTrack(X, first, f);
        first = f + 1;
      }
  }

  // Tracks X through the frames first..last - 1 that see it inside the picture: one track per run
  // of consecutive frames, kept when it has two points or more.
  void AddTrack(const vm::Vector3& X, unsigned first, unsigned last) {
    std::normal_distribution<double> noise(0.0, s.noise);
    std::uniform_real_distribution<double> unit(0.0, 1.0), shift(10.0, 40.0);
    points.push_back(X);
    std::vector<SharedPtr<FeaturePoint2D>> track;
    const auto close = [&] {
      if (track.size() > 1) {
        tracks.push_back(track);
        track_point.push_back(points.size() - 1);
      }
      track.clear();
    };
    for (unsigned f = first; f < last && f < frames.size(); ++f) {
      double x, y, depth;
      bool ok;
      truth[f].ProjectPCS(X, x, y, depth, ok, true);
      if (!ok || depth <= 0.0) {
        close();
        continue;
      }
      if (s.noise > 0.0) {
        x += noise(rng);
        y += noise(rng);
      }
      if (!track.empty() && unit(rng) < s.outliers) {
        const double angle = 2.0 * M_PI * unit(rng), d = shift(rng);
        x += d * std::cos(angle);
        y += d * std::sin(angle);
      }
      const auto p = add_point(frames[f], x, y);
      if (!track.empty()) link(track.back(), p);
      track.push_back(p);
      ++observations;
    }
    close();
  }

  Settings s;
  std::mt19937 rng;
  CameraTrackingManager manager;  // declared before the frames: they point to it
  std::vector<PerspectiveCamera> truth;
  PerspectiveCamera start;
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<vm::Vector3> points;
  std::vector<std::vector<SharedPtr<FeaturePoint2D>>> tracks;
  std::vector<std::size_t> track_point;  // of each track: its position in points
  unsigned long observations = 0;

 private:
  // The true cameras and one frame for each; every frame starts with the first true camera's pose
  // and the start focal length.
  void SetPath(const std::vector<PerspectiveCamera>& path) {
    truth = path;
    for (unsigned f = 0; f < truth.size(); ++f) frames.push_back(make_frame(&manager, f));
    Intrinsics start_intrinsics = s.intrinsics;
    start_intrinsics.focal_mm *= s.focal_factor;
    const PerspectiveCamera& t0 = truth.front();
    vm::Matrix3 Q;
    Q.SetColumn(0, t0.H0());
    Q.SetColumn(1, t0.V0());
    Q.SetColumn(2, t0.A());
    start = make_camera(Q, t0.C(), start_intrinsics);
    for (const auto& frame : frames) frame->SetCamera(start, false);
  }
};

// Runs the per-frame steps of a camera-tracking pass over the frames as the manager does: Init on
// the first, then append, outlier elimination and camera estimation for every further frame.
inline void run_pass(FeatureMap& map, const std::vector<SharedPtr<FeatureImage>>& frames) {
  map.Init(frames.front());
  for (std::size_t f = 1; f < frames.size(); ++f) {
    map.AppendFeatureImage(frames[f]);
    map.OutlierElimination();
    map.CameraEstimation();
  }
}

// Errors of a reconstruction against the truth, after the one scale that the alignment to the
// first camera leaves free.
struct PassErrors {
  double scale = 0.0;       // reconstructed / true distances
  double centre_rms = 0.0;  // scene units, after the scale
  double rotation_max_deg = 0.0;
  double focal_max_rel = 0.0;
  unsigned cameras = 0;

  PassErrors(const std::vector<SharedPtr<FeatureImage>>& frames,
             const std::vector<PerspectiveCamera>& truth) {
    const vm::Vector3 c0 = truth[0].C();
    const vm::Vector3 e0 = frames[0]->GetCamera().C();
    double num = 0.0, den = 0.0;
    for (const auto& frame : frames) {
      const PerspectiveCamera& t = truth[static_cast<std::size_t>(frame->GetIndex())];
      vm::Vector3 dt, de;
      dt.Sub(t.C(), c0);
      de.Sub(frame->GetCamera().C(), e0);
      num += dt * de;
      den += dt * dt;
    }
    scale = den > 0.0 ? num / den : 0.0;
    double sum = 0.0;
    for (const auto& frame : frames) {
      const PerspectiveCamera& t = truth[static_cast<std::size_t>(frame->GetIndex())];
      const PerspectiveCamera& e = frame->GetCamera();
      vm::Vector3 dt, de;
      dt.Sub(t.C(), c0);
      de.Sub(e.C(), e0);
      for (int k = 0; k < 3; ++k) {
        const double d = de[k] / scale - dt[k];
        sum += d * d;
      }
      const vm::Vector3 u[3] = {t.H0(), t.V0(), t.A()}, w[3] = {e.H0(), e.V0(), e.A()};
      double trace = 0.0;
      for (int k = 0; k < 3; ++k) trace += u[k] * w[k];
      const double angle = std::acos(std::clamp(0.5 * (trace - 1.0), -1.0, 1.0)) * 180.0 / M_PI;
      rotation_max_deg = std::max(rotation_max_deg, angle);
      focal_max_rel = std::max(focal_max_rel, std::fabs(e.FocalLength() / t.FocalLength() - 1.0));
      ++cameras;
    }
    centre_rms = cameras > 0 ? std::sqrt(sum / cameras) : 0.0;
  }
};
