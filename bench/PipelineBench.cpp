// bench/PipelineBench.cpp: whole camera solves driven through the tracking manager as the tracker
// facade drives them, on seeded synthetic tracks with ground truth.
//  - FreeMove: 200 frames, about 2000 points in view, 0.5 px noise, frames started 30 % off the
//    true focal length; the camera pass (outlier elimination and camera estimation per frame),
//    the final estimation, the refinement and the solution, in the free-move map's default mode;
//    once with the pool's default consensus threshold, once with the threshold for the noise.
//    Beside it, on the same tracks and given the true focal length, an incremental OpenCV
//    pipeline (essential matrix and pose of a first pair, triangulation, PnP with RANSAC and LM
//    refinement per frame, new tracks triangulated as their parallax grows) closed by one Ceres
//    bundle adjustment (SPARSE_SCHUR).
//  - Rotation: 300 frames of a pan shot (tracks from the synthetic correlator's 2-D pass), the
//    rotation-only camera pass, final estimation, refinement and solution.
// Accuracy after a similarity alignment to the truth: centre RMS in % of the path length, rotation
// RMS and max in degrees, focal max error in %.
//
// Every case runs once, in a child process forked after the tracks were built, so that each starts
// from the same untouched tracks and its peak memory can be told: peak_MB is the child's VmHWM
// minus its VmRSS before the solve (a fork's high-water mark starts at the resident size it
// inherits). The child first copies the pages it shares with its parent, so that no case pays for
// copy-on-write faults. Times are wall-clock times of the solve measured in the child (manual
// time).
//
//   PipelineBench [benchmark flags]

#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#include <Eigen/Dense>
#include <opencv2/calib3d.hpp>

#include "PeakMemory.h"
#include "core/Logging.h"
#include "feature/SyntheticBaseFeatureCorrelator.h"
#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FreeMovePass.h"
#include "pipeline/RotationScene.h"
#include "pipeline/TrackingConfiguration.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned kFreeMoveFrames = 200;
constexpr unsigned kFreeMovePoints = 2700;  // about 2000 of them in view of a frame
constexpr double kFreeMoveNoise = 0.5;      // pixels
constexpr unsigned kRotationFrames = 300;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// A camera pose: world-to-camera rotation (rows: the image axes and the viewing direction) and
// centre, with the focal length in pixels.
struct Pose {
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d C = Eigen::Vector3d::Zero();
  double focal_px = 0.0;
};

Pose pose_of(const PerspectiveCamera& c) {
  Pose p;
  const vm::Vector3 axes[3] = {c.H0(), c.V0(), c.A()};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.R(i, j) = axes[i][j];
  for (int j = 0; j < 3; ++j) p.C[j] = c.C()[j];
  p.focal_px = c.FocalLength() / c.PixelSizeX();
  return p;
}

// What a child hands back through its pipe.
struct CaseResult {
  int ok = 0;
  double seconds = 0.0;
  double peak_mb = 0.0;
  double centre_pct = -1.0;  // of the path length
  double rotation_rms_deg = -1.0, rotation_max_deg = -1.0;
  double focal_pct = -1.0;  // worst frame
  double rmse_px = -1.0;
  double stage_seconds[3] = {};   // ours: camera pass, final estimation, refinement and solution;
                                  // reference: incremental poses, bundle adjustment
  int adjustment_iterations = 0;  // reference only
  double linear_solver_seconds = 0.0;  // of the adjustment
};

// Errors of est against truth after the similarity that maps the estimate onto the truth: the
// rotation is the chordal mean of the per-camera rotations between the two, scale and shift then
// fit the centres (a straight path alone would leave the turn about it free).
void align_and_measure(const std::vector<Pose>& est, const std::vector<Pose>& truth,
                       CaseResult* r) {
  const std::size_t n = std::min(est.size(), truth.size());
  Eigen::Matrix3d M = Eigen::Matrix3d::Zero();
  Eigen::Vector3d ce = Eigen::Vector3d::Zero(), ct = Eigen::Vector3d::Zero();
  for (std::size_t k = 0; k < n; ++k) {
    M += truth[k].R.transpose() * est[k].R;
    ce += est[k].C;
    ct += truth[k].C;
  }
  ce /= n;
  ct /= n;
  const Eigen::JacobiSVD<Eigen::Matrix3d> svd(M, Eigen::ComputeFullU | Eigen::ComputeFullV);
  Eigen::Matrix3d D = Eigen::Matrix3d::Identity();
  D(2, 2) = (svd.matrixU() * svd.matrixV().transpose()).determinant() < 0.0 ? -1.0 : 1.0;
  const Eigen::Matrix3d A = svd.matrixU() * D * svd.matrixV().transpose();  // estimate -> truth
  double num = 0.0, den = 0.0, path = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    const Eigen::Vector3d e = A * (est[k].C - ce), t = truth[k].C - ct;
    num += e.dot(t);
    den += e.squaredNorm();
    if (k > 0) path += (truth[k].C - truth[k - 1].C).norm();
  }
  const double s = den > 0.0 ? num / den : 0.0;
  double centre = 0.0, rotation = 0.0;
  r->rotation_max_deg = r->focal_pct = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    centre += (s * A * (est[k].C - ce) - (truth[k].C - ct)).squaredNorm();
    const Eigen::AngleAxisd turn(est[k].R * A.transpose() * truth[k].R.transpose());
    const double deg = std::fabs(turn.angle()) * 180.0 / M_PI;
    rotation += deg * deg;
    r->rotation_max_deg = std::max(r->rotation_max_deg, deg);
    r->focal_pct =
        std::max(r->focal_pct, 100.0 * std::fabs(est[k].focal_px / truth[k].focal_px - 1.0));
  }
  r->centre_pct = path > 0.0 ? 100.0 * std::sqrt(centre / n) / path : 0.0;
  r->rotation_rms_deg = std::sqrt(rotation / n);
}

// Copies every resident private writable page the child still shares with its parent, so that
// the solve is not charged with the copy-on-write faults the fork adds.
void unshare_pages() {
  const unsigned long page = static_cast<unsigned long>(sysconf(_SC_PAGESIZE));
  std::ifstream maps("/proc/self/maps");
  std::string line;
  std::vector<unsigned char> resident;
  while (std::getline(maps, line)) {
    unsigned long from = 0, to = 0;
    char perms[5] = {};
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &from, &to, perms) != 3 ||
        std::string(perms) != "rw-p")
      continue;
    resident.assign((to - from) / page, 0);
    if (mincore(reinterpret_cast<void*>(from), to - from, resident.data()) != 0) continue;
    for (std::size_t k = 0; k < resident.size(); ++k)
      if (resident[k] & 1) {
        volatile char* byte = reinterpret_cast<volatile char*>(from + k * page);
        *byte = *byte;
      }
  }
}

// Runs solve in a forked child and returns what it measured, with the child's peak memory.
template <class Solve>
CaseResult in_child(Solve solve) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  std::fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    unshare_pages();
    const long base = MemoryKb("VmRSS");
    CaseResult r = solve();
    r.peak_mb = (MemoryKb("VmHWM") - base) / 1024.0;
    const ssize_t written = write(fd[1], &r, sizeof r);
    _exit(written == static_cast<ssize_t>(sizeof r) ? 0 : 1);
  }
  close(fd[1]);
  CaseResult r;
  if (pid < 0 || read(fd[0], &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = CaseResult();
  close(fd[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return r;
}

// Every case's result by benchmark name, for the summary.
std::map<std::string, CaseResult>& results() {
  static std::map<std::string, CaseResult> r;
  return r;
}

// Times and accuracy of one case as counters.
void report(benchmark::State& state, const char* name, const CaseResult& r, unsigned frames) {
  results()[name] = r;
  state.SetIterationTime(r.seconds);
  state.counters["ok"] = r.ok;
  state.counters["ms_per_frame"] = 1e3 * r.seconds / frames;
  state.counters["peak_MB"] = r.peak_mb;
  state.counters["centre_pct"] = r.centre_pct;
  state.counters["rot_rms_deg"] = r.rotation_rms_deg;
  state.counters["rot_max_deg"] = r.rotation_max_deg;
  state.counters["focal_pct"] = r.focal_pct;
  state.counters["rmse_px"] = r.rmse_px;
}

// The cameras the manager's frames hold.
std::vector<Pose> manager_poses(const CameraTrackingManager& manager) {
  std::vector<Pose> poses;
  for (const auto& frame : manager.GetFeatureImageList())
    poses.push_back(pose_of(frame->GetCamera()));
  return poses;
}

// The facade's camera pass and closing steps on the manager's frames, timed.
CaseResult solve_with_manager(CameraTrackingManager& manager) {
  CaseResult r;
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  const Clock::time_point start = Clock::now();
  try {
    Clock::time_point stage = start;
    for (int k = 0; k < manager.GetNumImages(); ++k) manager.Compute(k, BitMask(8 | 16));
    r.stage_seconds[0] = seconds_since(stage);
    stage = Clock::now();
    const bool final_ok = manager.ComputeFinalCameraEstimation();
    r.stage_seconds[1] = seconds_since(stage);
    stage = Clock::now();
    r.ok = map->Refinement() && final_ok;
    manager.AddSolution(*map);
    r.stage_seconds[2] = seconds_since(stage);
  } catch (const char* failure) {
    std::fprintf(stderr, "solve failed: %s\n", failure);
  }
  r.seconds = seconds_since(start);
  r.rmse_px = map->GetFinalRMSE();
  return r;
}

// ---------------------------------------------------------------------------------------------
// Free move

// An observation of a track: frame and pixel position (picture coordinates).
struct Observation {
  int frame;
  double x, y;
};

// The free-move pass's tracks, handed to the manager as a finished 2-D pass hands them on (base
// features in list 1), and the same tracks as plain observations for OpenCV.
struct FreeMoveTracks {
  FreeMoveTracks() : pass(settings()) {
    for (const auto& frame : pass.frames) {
      for (const auto& p : frame->GetFPointList())
        p->SetBitMaskValue(FeaturePoint2D::eBaseFeature, true);
      pass.manager.AddFImage(frame);
      pass.manager.AssignFeaturePoint2DToLists(frame);
    }
    pass.manager.SetInitCamera(&pass.start);
    configure_tracking(pass.manager, pass.manager.GetCameraTrackingPool().m_correlator, false);
    for (const auto& track : pass.tracks) {
      std::vector<Observation>& obs = tracks.emplace_back();
      for (const auto& p : track)
        obs.push_back({static_cast<int>(p->GetFeatureImage()->GetIndex()), (*p)[0], (*p)[1]});
    }
    for (const auto& c : pass.truth) truth.push_back(pose_of(c));
  }

  static FreeMovePass::Settings settings() {
    FreeMovePass::Settings s;
    s.frames = kFreeMoveFrames;
    s.points = kFreeMovePoints;
    s.seed = 11;
    s.travel = 0.025 * kFreeMoveFrames;  // metres, sideways
    s.pan_deg = 0.1;                     // 20 degrees over the pass
    s.tilt_deg = 0.03;  // 6 degrees: turns about two axes keep the focal length observable
    s.noise = kFreeMoveNoise;
    return s;
  }

  FreeMovePass pass;
  std::vector<std::vector<Observation>> tracks;
  std::vector<Pose> truth;
};

FreeMoveTracks& free_move_tracks() {
  static FreeMoveTracks t;
  return t;
}

// Ours as the facade configures the pool; with noise_sigma > 0 the consensus threshold stands
// for that standard deviation (pixels) instead of the pool's default pixel distance.
CaseResult free_move_ours(double noise_sigma) {
  FreeMoveTracks& t = free_move_tracks();
  if (noise_sigma > 0.0) {
    RandSampling::Parameter& p =
        t.pass.manager.GetCameraTrackingPoolRef().m_rand_sampling->GetParameter();
    p.threshold_criterion = RandSampling::Parameter::THRESH_SIGMA;
    p.sigma = noise_sigma;
  }
  CaseResult r = solve_with_manager(t.pass.manager);
  align_and_measure(manager_poses(t.pass.manager), t.truth, &r);
  return r;
}

// The reprojection error of a point in a camera of angle-axis rotation and translation
// (world to camera), intrinsics fixed.
struct ReprojectionError {
  ReprojectionError(double x, double y, const double* intrinsics)
      : m_x(x), m_y(y), m_k(intrinsics) {}
  template <typename T>
  bool operator()(const T* camera, const T* point, T* residuals) const {
    T p[3];
    ceres::AngleAxisRotatePoint(camera, point, p);
    for (int i = 0; i < 3; ++i) p[i] += camera[3 + i];
    residuals[0] = m_k[0] * p[0] / p[2] + m_k[2] - m_x;
    residuals[1] = m_k[1] * p[1] / p[2] + m_k[3] - m_y;
    return true;
  }
  double m_x, m_y;
  const double* m_k;  // fx, fy, cx, cy in pixels
};

// The incremental reference pipeline on the tracks, with the true intrinsics.
class OpenCVCeresSolve {
 public:
  explicit OpenCVCeresSolve(const FreeMoveTracks& t)
      : m_tracks(t.tracks),
        m_frames(t.truth.size()),
        m_cameras(m_frames),
        m_posed(m_frames, false),
        m_points(m_tracks.size()),
        m_has_point(m_tracks.size(), false),
        m_by_frame(m_frames) {
    const PerspectiveCamera& c = t.pass.truth.front();
    m_intrinsics[0] = c.FocalLength() / c.PixelSizeX();
    m_intrinsics[1] = c.FocalLength() / c.PixelSizeY();
    m_intrinsics[2] = 0.5 * (c.Width() - 1.0);
    m_intrinsics[3] = 0.5 * (c.Height() - 1.0);
    m_K = (cv::Mat_<double>(3, 3) << m_intrinsics[0], 0, m_intrinsics[2], 0, m_intrinsics[1],
           m_intrinsics[3], 0, 0, 1);
    for (std::size_t i = 0; i < m_tracks.size(); ++i)
      for (std::size_t j = 0; j < m_tracks[i].size(); ++j)
        m_by_frame[m_tracks[i][j].frame].push_back({static_cast<int>(i), static_cast<int>(j)});
  }

  // Poses of every frame (world = first camera) before the adjustment; false when a step fails.
  bool Incremental() {
    if (!InitialPair()) return false;
    for (int f = 1; f < m_frames; ++f) {
      if (!Resect(f)) return false;
      TriangulateNew(f);
    }
    return true;
  }

  std::vector<Pose> Poses() const {
    std::vector<Pose> poses(m_frames);
    for (int f = 0; f < m_frames; ++f) {
      const Eigen::Map<const Eigen::Vector3d> w(m_cameras[f].data()), t(m_cameras[f].data() + 3);
      poses[f].R = w.norm() > 0.0 ? Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix()
                                  : Eigen::Matrix3d::Identity();
      poses[f].C = -poses[f].R.transpose() * t;
      poses[f].focal_px = m_intrinsics[0];
    }
    return poses;
  }

  double RMSE() const { return m_rmse; }
  int Iterations() const { return m_iterations; }
  double LinearSolverSeconds() const { return m_linear_solver_seconds; }

  // One bundle adjustment of every pose but the first and every point; false when its solution
  // is not usable.
  bool Adjust() {
    ceres::Problem problem;
    for (std::size_t i = 0; i < m_tracks.size(); ++i) {
      if (!m_has_point[i]) continue;
      for (const Observation& o : m_tracks[i])
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<ReprojectionError, 2, 6, 3>(
                                     new ReprojectionError(o.x, o.y, m_intrinsics)),
                                 nullptr, m_cameras[o.frame].data(), m_points[i].data());
    }
    problem.SetParameterBlockConstant(m_cameras[0].data());
    ceres::Solver::Options options;
    options.linear_solver_type = ceres::SPARSE_SCHUR;
    options.trust_region_strategy_type = ceres::LEVENBERG_MARQUARDT;
    options.max_num_iterations = 100;
    options.num_threads = 1;
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    m_rmse = std::sqrt(2.0 * summary.final_cost / problem.NumResiduals());
    m_iterations = static_cast<int>(summary.iterations.size()) - 1;
    m_linear_solver_seconds = summary.linear_solver_time_in_seconds;
    return summary.IsSolutionUsable();
  }

 private:
  // (track, observation) pairs of a frame.
  struct Ref {
    int track, obs;
  };

  // Frame 0 and the first frame whose tracks moved 50 px (median) since frame 0.
  bool InitialPair() {
    int second = -1;
    std::vector<cv::Point2d> a, b;
    std::vector<int> ids;
    for (int f = 1; f < m_frames && second < 0; ++f) {
      a.clear(), b.clear(), ids.clear();
      std::vector<double> moved;
      for (const Ref& ref : m_by_frame[f]) {
        const std::vector<Observation>& track = m_tracks[ref.track];
        if (track.front().frame != 0) continue;
        const Observation &p = track.front(), &q = track[ref.obs];
        a.emplace_back(p.x, p.y);
        b.emplace_back(q.x, q.y);
        ids.push_back(ref.track);
        moved.push_back(std::hypot(q.x - p.x, q.y - p.y));
      }
      if (moved.size() < 50) return false;
      std::nth_element(moved.begin(), moved.begin() + moved.size() / 2, moved.end());
      if (moved[moved.size() / 2] >= 50.0) second = f;
    }
    if (second < 0) return false;
    cv::Mat inliers;
    const cv::Mat E = cv::findEssentialMat(a, b, m_K, cv::RANSAC, 0.999, 1.0, inliers);
    if (E.rows != 3) return false;
    cv::Mat R, t;
    if (cv::recoverPose(E, a, b, m_K, R, t, inliers) < 50) return false;
    m_posed[0] = true;
    SetCamera(second, R, t);
    std::vector<cv::Point2d> pa, pb;
    std::vector<int> kept;
    for (int i = 0; i < inliers.rows; ++i)
      if (inliers.at<uchar>(i)) {
        pa.push_back(a[i]);
        pb.push_back(b[i]);
        kept.push_back(ids[i]);
      }
    Triangulate(0, second, pa, pb, kept);
    return true;
  }

  // The frame's pose from its tracks' points: RANSAC on PnP, then LM on the inliers.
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
    cv::Mat R;
    cv::Rodrigues(rvec, R);
    SetCamera(f, R, tvec);
    return true;
  }

  // Tracks seen in f without a point, whose rays from their first frame and from f are 2 degrees
  // apart or more, grouped by their first frame.
  void TriangulateNew(int f) {
    std::map<int, std::vector<Ref>> by_first;
    for (const Ref& ref : m_by_frame[f]) {
      if (m_has_point[ref.track] || ref.obs == 0) continue;
      const Observation &p = m_tracks[ref.track].front(), &q = m_tracks[ref.track][ref.obs];
      if (!m_posed[p.frame]) continue;
      if (WorldRay(p).dot(WorldRay(q)) > std::cos(2.0 * M_PI / 180.0)) continue;
      by_first[p.frame].push_back(ref);
    }
    for (const auto& [first, refs] : by_first) {
      std::vector<cv::Point2d> a, b;
      std::vector<int> ids;
      for (const Ref& ref : refs) {
        const Observation &p = m_tracks[ref.track].front(), &q = m_tracks[ref.track][ref.obs];
        a.emplace_back(p.x, p.y);
        b.emplace_back(q.x, q.y);
        ids.push_back(ref.track);
      }
      Triangulate(first, f, a, b, ids);
    }
  }

  // Unit ray of an observation in world coordinates.
  Eigen::Vector3d WorldRay(const Observation& o) const {
    const Eigen::Vector3d ray((o.x - m_intrinsics[2]) / m_intrinsics[0],
                              (o.y - m_intrinsics[3]) / m_intrinsics[1], 1.0);
    return (Rotation(o.frame).transpose() * ray).normalized();
  }

  // Points of the tracks ids from their positions in frames f and g; kept when in front of both
  // cameras and within 2 px of both positions.
  void Triangulate(int f, int g, const std::vector<cv::Point2d>& a,
                   const std::vector<cv::Point2d>& b, const std::vector<int>& ids) {
    if (ids.empty()) return;
    cv::Mat X;
    cv::triangulatePoints(Projection(f), Projection(g), a, b, X);
    for (int i = 0; i < X.cols; ++i) {
      const double w = X.at<double>(3, i);
      if (w == 0.0) continue;
      const std::array<double, 3> P = {X.at<double>(0, i) / w, X.at<double>(1, i) / w,
                                       X.at<double>(2, i) / w};
      if (Reprojects(f, P, a[i]) && Reprojects(g, P, b[i])) {
        m_points[ids[i]] = P;
        m_has_point[ids[i]] = true;
      }
    }
  }

  bool Reprojects(int f, const std::array<double, 3>& X, const cv::Point2d& at) const {
    double r[2];
    const ReprojectionError e(at.x, at.y, m_intrinsics);
    return e(m_cameras[f].data(), X.data(), r) && Depth(f, X) > 0.0 &&
           r[0] * r[0] + r[1] * r[1] < 4.0;
  }

  double Depth(int f, const std::array<double, 3>& X) const {
    double p[3];
    ceres::AngleAxisRotatePoint(m_cameras[f].data(), X.data(), p);
    return p[2] + m_cameras[f][5];
  }

  Eigen::Matrix3d Rotation(int f) const {
    const Eigen::Map<const Eigen::Vector3d> w(m_cameras[f].data());
    return w.norm() > 0.0 ? Eigen::AngleAxisd(w.norm(), w.normalized()).toRotationMatrix()
                          : Eigen::Matrix3d::Identity();
  }

  cv::Mat Projection(int f) const {
    cv::Mat R, Rt(3, 4, CV_64F);
    cv::Rodrigues(cv::Mat(3, 1, CV_64F, const_cast<double*>(m_cameras[f].data())), R);
    R.copyTo(Rt(cv::Rect(0, 0, 3, 3)));
    for (int i = 0; i < 3; ++i) Rt.at<double>(i, 3) = m_cameras[f][3 + i];
    return m_K * Rt;
  }

  void SetCamera(int f, const cv::Mat& R, const cv::Mat& t) {
    cv::Mat w;
    cv::Rodrigues(R, w);
    for (int i = 0; i < 3; ++i) {
      m_cameras[f][i] = w.at<double>(i);
      m_cameras[f][3 + i] = t.at<double>(i);
    }
    m_posed[f] = true;
  }

  const std::vector<std::vector<Observation>>& m_tracks;
  const int m_frames;
  std::vector<std::array<double, 6>>
      m_cameras;  // angle-axis rotation, translation (world to camera)
  std::vector<bool> m_posed;
  std::vector<std::array<double, 3>> m_points;  // per track
  std::vector<bool> m_has_point;
  std::vector<std::vector<Ref>> m_by_frame;
  double m_intrinsics[4];
  cv::Mat m_K;
  double m_rmse = -1.0;
  int m_iterations = 0;
  double m_linear_solver_seconds = 0.0;
};

CaseResult free_move_opencv_ceres() {
  const FreeMoveTracks& t = free_move_tracks();
  CaseResult r;
  const Clock::time_point start = Clock::now();
  OpenCVCeresSolve solve(t);
  r.ok = solve.Incremental();
  r.stage_seconds[0] = seconds_since(start);
  if (r.ok) {
    const Clock::time_point stage = Clock::now();
    r.ok = solve.Adjust();
    r.stage_seconds[1] = seconds_since(stage);
    r.adjustment_iterations = solve.Iterations();
    r.linear_solver_seconds = solve.LinearSolverSeconds();
  }
  r.seconds = seconds_since(start);
  r.rmse_px = solve.RMSE();
  align_and_measure(solve.Poses(), t.truth, &r);
  return r;
}

void BM_FreeMove_Ours(benchmark::State& state) {
  free_move_tracks();
  CaseResult r;
  for (auto _ : state) r = in_child([] { return free_move_ours(0.0); });
  report(state, "FreeMove_Ours", r, kFreeMoveFrames);
}

void BM_FreeMove_OursNoiseSigma(benchmark::State& state) {
  free_move_tracks();
  CaseResult r;
  for (auto _ : state) r = in_child([] { return free_move_ours(kFreeMoveNoise); });
  report(state, "FreeMove_OursNoiseSigma", r, kFreeMoveFrames);
}

void BM_FreeMove_OpenCVCeres(benchmark::State& state) {
  free_move_tracks();
  CaseResult r;
  for (auto _ : state) r = in_child(free_move_opencv_ceres);
  report(state, "FreeMove_OpenCVCeres", r, kFreeMoveFrames);
}

// ---------------------------------------------------------------------------------------------
// Rotation

// The pan shot's tracks from the facade's 2-D pass on the true cameras (35 mm equivalent), the
// map cleared for the camera pass, which starts from the standard lens.
struct RotationTracks {
  RotationTracks() {
    correlator.AllocNew();
    correlator->Set(rotation_scene::pan_shot());
    correlator->Init3DScene();
    track_true_cameras(manager, SharedPtr<FeatureCorrelator>(correlator), kRotationFrames, true);
    for (const auto& frame : manager.GetFeatureImageList())
      observations += frame->GetFPointList().size();
    for (unsigned k = 0; k < kRotationFrames; ++k) {
      PerspectiveCamera c;
      correlator->GetCamera(k, &c);
      truth.push_back(pose_of(c));
    }
    manager.GetFeatureMap()->ClearAll();
    manager.SetInitFocalLength35mmEquivalent(50.0);
  }

  SharedPtr<SyntheticBaseFeatureCorrelator> correlator;
  CameraTrackingManager manager;
  std::vector<Pose> truth;
  unsigned long observations = 0;
};

RotationTracks& rotation_tracks() {
  static RotationTracks t;
  return t;
}

CaseResult rotation_ours() {
  RotationTracks& t = rotation_tracks();
  CaseResult r = solve_with_manager(t.manager);
  align_and_measure(manager_poses(t.manager), t.truth, &r);
  return r;
}

void BM_Rotation_Ours(benchmark::State& state) {
  rotation_tracks();
  CaseResult r;
  for (auto _ : state) r = in_child(rotation_ours);
  report(state, "Rotation_Ours", r, kRotationFrames);
}

}  // namespace

BENCHMARK(BM_FreeMove_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeMove_OursNoiseSigma)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeMove_OpenCVCeres)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Rotation_Ours)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

namespace {

// Times, stages and accuracy of every case run, then ours against the reference.
void print_summary() {
  const auto& all = results();
  if (all.empty()) return;
  std::printf(
      "\nCase                        ok   total s  ms/frame  stages s                peak MB  "
      "centre %%  rot rms/max deg  focal %%  rmse px\n");
  for (const auto& [name, r] : all) {
    const unsigned frames = name.rfind("Rotation", 0) == 0 ? kRotationFrames : kFreeMoveFrames;
    std::printf("%-27s %2d %9.2f %9.1f  %6.2f %6.2f %6.2f %10.1f %9.3f  %6.3f/%-7.3f %8.2f %8.3f\n",
                name.c_str(), r.ok, r.seconds, 1e3 * r.seconds / frames, r.stage_seconds[0],
                r.stage_seconds[1], r.stage_seconds[2], r.peak_mb, r.centre_pct, r.rotation_rms_deg,
                r.rotation_max_deg, r.focal_pct, r.rmse_px);
  }
  const auto reference = std::find_if(all.begin(), all.end(), [](const auto& entry) {
    return entry.first == "FreeMove_OpenCVCeres";
  });
  if (reference == all.end() || reference->second.seconds <= 0.0) return;
  std::printf("Ceres: %d iterations, %.2f s in the linear solver\n",
              reference->second.adjustment_iterations, reference->second.linear_solver_seconds);
  for (const auto& [name, r] : all)
    if (name.rfind("FreeMove_Ours", 0) == 0)
      std::printf("%s / OpenCV + Ceres time: %.2f (goal <= 2)\n", name.c_str(),
                  r.seconds / reference->second.seconds);
}

}  // namespace

int main(int argc, char** argv) {
  logging::SetLoggingLevel(logging::Fatal);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const bool free_move = std::any_of(results().begin(), results().end(), [](const auto& entry) {
    return entry.first.rfind("FreeMove", 0) == 0;
  });
  if (free_move) {
    const FreeMovePass& pass = free_move_tracks().pass;
    std::printf(
        "\nFree move: %zu frames, %zu points, %lu observations (%.0f per frame), %.1f px "
        "noise, frames started %.0f %% off the true focal length\n",
        pass.frames.size(), pass.points.size(), pass.observations,
        static_cast<double>(pass.observations) / pass.frames.size(), pass.s.noise,
        100.0 * (pass.s.focal_factor - 1.0));
  }
  if (results().count("Rotation_Ours"))
    std::printf(
        "Rotation: %u frames, %lu observations (%.0f per frame), tracks of the synthetic "
        "correlator (0.3 px noise, 10 %% outliers), the camera pass started from the "
        "standard lens (true: 35 mm equivalent)\n",
        kRotationFrames, rotation_tracks().observations,
        static_cast<double>(rotation_tracks().observations) / kRotationFrames);
  print_summary();
  return 0;
}
