// Every tracking run started on a reopened project gives what the same run gives in the session
// that saved it: the 2-D tracks, the camera with either motion and focal setting, the refinement
// and all steps at once, on small rendered shots, one run after the other as a match-mover takes
// them. The session saves before and after each run; each saved project is then opened in a new
// session, saved again (which must write the same bytes) and given the same run.
//
// A text project keeps 8 significant digits, so a reopened run starts from points and cameras
// rounded by up to half a unit of the eighth digit. The solve is free to place, turn and scale its
// whole scene (a gauge the adjustments do not fix), and such a rounding moves that choice by far
// more than the rounding itself (a quarter of a milliradian of roll, a tenth of a percent of
// scale), while the cameras relative to each other, their focal lengths and the final error stay
// where they were. So everything but the solved numbers must be the same bytes (the tracks, their
// covariances, which points the solve made and which 2-D points see them, every flag), and the
// solved numbers are compared in the scene's own terms: the focal length of every frame, every
// camera's turn and place relative to the first frame's camera (places in units of the
// first-to-last camera distance), the 3-D points in that frame and unit, and the final error.
// (On the bundled sample, a camera run on the session's tracks rounded as the file rounds them gave
// the reopened run's bytes.) Here the runs differed by at most 1e-5 in turn and place, 4e-5 for
// nine points in ten and 1.4e-3 for the worst (far) point: those bounds below are ten times that.
// The focal length's settling walks by Newton steps to the error's minimum itself, so a reopened
// run's focal length and final error end as close as the rounded tracks' minima are: the focal
// length and the final error are bounded at 1e-5 and 4e-4 of their values; a value the file loses
// moves them by far more (0.2 %, below).
//
// Before, a reopened project's 2-D points were in the list of all points only: a camera run found
// no base features to solve from ("Only 2 of 10 frames were reconstructed"), and the covariance of
// each point's position was lost (read as the unit matrix while its flag said it was set), which
// moved a re-solve's focal length by 0.2 % on the bundled sample.
//
// A second 2-D run after a solve is not in the table: in the session it leaves the reconstruction
// listing the frames twice ("Only 32 of 16 frames were reconstructed"), a fault of the session.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "image/SequenceFiles.h"
#include "pipeline/FeatureMap.h"
#include "plugin/ShotDialogFixture.h"
#include "project/ProjectFiles.h"
#include "synth/SyntheticSequence.h"

namespace {

struct ReopenedRun {
  const char* name;
  unsigned boxes;  // the step boxes: 1 the 2-D tracks, 2 the camera, 4 the refinement
  long motion;     // list 10030: 0 free move, 1 rotation
  long focal;      // list 10031: 0 constant, 1 variable
};

// The solved numbers of a text project in the solve's own terms, and the rest of its lines.
struct SolvedProject {
  struct Camera {
    vm::Vector3 c, rows[3];  // centre; H0, V0, A: the camera's turn
    double focal = 0;        // pixels
  };
  std::vector<Camera> cameras;
  std::vector<vm::Vector3> points;  // Cartesian, or the unit direction of a spherical point
  std::string rest;                 // every other line, in order
};

vm::Vector3 read_vector(std::istringstream& in) {
  vm::Vector3 v(0, 0, 0);
  in >> v[0] >> v[1] >> v[2];
  return v;
}

double dot(const vm::Vector3& a, const vm::Vector3& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

vm::Vector3 along(const vm::Vector3& v, double s) {
  return vm::Vector3(v[0] * s, v[1] * s, v[2] * s);
}

vm::Vector3 minus(const vm::Vector3& a, const vm::Vector3& b) {
  return vm::Vector3(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// H and V without their principal-point part, as unit image axes, and the focal length.
vm::Vector3 image_axis(const vm::Vector3& h, const vm::Vector3& a, double* focal) {
  const vm::Vector3 axis = minus(h, along(a, dot(h, a)));
  *focal = std::sqrt(dot(axis, axis));
  return along(axis, 1.0 / *focal);
}

SolvedProject read_solved(const std::string& path) {
  SolvedProject p;
  std::istringstream file(read_file(path));
  // A camera or point missing a line compares as zeros, which no solve matches.
  vm::Vector3 c(0, 0, 0), a(0, 0, 0), h(0, 0, 0), point(0, 0, 0);
  for (std::string line; std::getline(file, line);) {
    std::istringstream in(line);
    std::string field;
    in >> field;
    if (field == "CVec") {
      c = read_vector(in);
    } else if (field == "AVec") {
      a = read_vector(in);
    } else if (field == "HVec") {
      h = read_vector(in);
    } else if (field == "VVec") {
      SolvedProject::Camera camera;
      camera.c = c;
      camera.rows[2] = along(a, 1.0 / std::sqrt(dot(a, a)));
      camera.rows[0] = image_axis(h, camera.rows[2], &camera.focal);
      double fy = 0;
      camera.rows[1] = image_axis(read_vector(in), camera.rows[2], &fy);
      p.cameras.push_back(camera);
    } else if (field == "Vec3") {
      point = read_vector(in);
    } else if (field == "CS") {
      int cs = 1;
      in >> cs;
      // A direction: azimuth and elevation in radians, y pointing down.
      if (cs == 0)
        point = vm::Vector3(std::cos(point[1]) * std::sin(point[0]), -std::sin(point[1]),
                            std::cos(point[1]) * std::cos(point[0]));
      p.points.push_back(point);
      p.rest += line + "\n";
    } else {
      p.rest += line + "\n";
    }
  }
  return p;
}

// r applied to v (rows of r as given).
vm::Vector3 turn(const vm::Vector3 (&r)[3], const vm::Vector3& v) {
  return vm::Vector3(dot(r[0], v), dot(r[1], v), dot(r[2], v));
}

// How far two solves of the same project lie apart in the solve's own terms: focal lengths
// (relative), turns relative to the first camera (radians), places and points in the first
// camera's frame, in units of the first-to-last camera distance (a camera that only turns has
// directions only). Points far from the cameras are known less well: theirs is relative to their
// distance, and given for the 90th percentile and the worst point.
struct SolveDifference {
  double focal = 0, turn = 0, place = 0, point90 = 0, point_max = 0;
};

SolveDifference compare_solves(const SolvedProject& s, const SolvedProject& r) {
  SolveDifference d;
  const SolvedProject::Camera& s0 = s.cameras.front();
  const SolvedProject::Camera& r0 = r.cameras.front();
  const auto base = [](const SolvedProject& p) {
    const vm::Vector3 b = minus(p.cameras.back().c, p.cameras.front().c);
    return std::sqrt(dot(b, b));
  };
  const double s_base = base(s), r_base = base(r);
  const bool moved = s_base > 1e-9;
  const auto local = [moved](const SolvedProject::Camera& first, double unit,
                             const vm::Vector3& x) {
    return moved ? along(turn(first.rows, minus(x, first.c)), 1.0 / unit) : turn(first.rows, x);
  };
  const auto distance = [](const vm::Vector3& u, const vm::Vector3& v) {
    return std::sqrt(dot(minus(u, v), minus(u, v)));
  };
  for (size_t i = 0; i < s.cameras.size(); ++i) {
    const SolvedProject::Camera& a = s.cameras[i];
    const SolvedProject::Camera& b = r.cameras[i];
    d.focal = std::max(d.focal, std::fabs(a.focal / b.focal - 1));
    // Each camera's axes in the first camera's frame: the same turn when they agree.
    for (int k = 0; k < 3; ++k)
      d.turn = std::max(d.turn, distance(turn(s0.rows, a.rows[k]), turn(r0.rows, b.rows[k])));
    if (moved)
      d.place = std::max(d.place, distance(local(s0, s_base, a.c), local(r0, r_base, b.c)));
  }
  std::vector<double> points;
  for (size_t i = 0; i < s.points.size(); ++i) {
    const vm::Vector3 u = local(s0, s_base, s.points[i]);
    points.push_back(distance(u, local(r0, r_base, r.points[i])) /
                     std::max(1.0, std::sqrt(dot(u, u))));
  }
  std::sort(points.begin(), points.end());
  if (!points.empty()) {
    d.point90 = points[points.size() * 9 / 10];
    d.point_max = points.back();
  }
  return d;
}

class ReopenRuns : public ShotDialogTest {
 protected:
  // Renders the shot (10 frames of 240 x 180) and loads it as a user picks its first image.
  void Load(bool turn_only) {
    SyntheticSequence::Options options = SmallShot(10);
    options.rotate_only = turn_only;
    WriteShot(options);
    LoadShot(10);
  }


  // Sets the run's motion, focal length and step boxes, presses start and returns once the run
  // is over and its end handled; the messages it showed.
  std::vector<std::string> Start(const ReopenedRun& run) {
    Set(10030, static_cast<double>(run.motion));
    Set(10031, static_cast<double>(run.focal));
    for (unsigned i = 0; i < 3; ++i) Set(10025 + i, (run.boxes >> i) & 1u);
    const std::size_t seen = Messages().size();
    EXPECT_TRUE(host::UserPress(Dialog(), 10023));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (m_tracker->GetTrackingFlag() || m_tracker->HasTrackingThread()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << run.name << ": the run did not end";
        break;
      }
      if (host::Pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20; ++i) host::Pump();
    const std::vector<std::string> all = Messages();
    return std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end());
  }

  double FinalError() const {
    const SharedPtr<FeatureMap> map = m_tracker->GetFeatureMap();
    return map.IsNull() ? -1 : map->GetFinalRMSE();
  }

  // The runs one after the other in this session, then each again on the project saved before
  // it, opened in a new session.
  void RunTable(const std::vector<ReopenedRun>& runs) {
    struct InSession {
      std::vector<std::string> said;
      double error;
    };
    std::vector<InSession> session;
    for (size_t k = 0; k < runs.size(); ++k) {
      SaveAs("before" + std::to_string(k) + ".tpj");
      const std::vector<std::string> said = Start(runs[k]);
      session.push_back({said, FinalError()});
      SaveAs("after" + std::to_string(k) + ".tpj");
    }
    for (size_t k = 0; k < runs.size(); ++k) {
      SCOPED_TRACE(runs[k].name);
      const std::string n = std::to_string(k);
      NewSession();
      host::QueueFile(Out("before" + n + ".tpj"));
      ASSERT_TRUE(Dialog().OpenProject());
      SaveAs("resaved" + n + ".tpj");
      EXPECT_TRUE(read_file(Out("before" + n + ".tpj")) == read_file(Out("resaved" + n + ".tpj")))
          << "open and save changed the project";
      EXPECT_EQ(Start(runs[k]), session[k].said);
      EXPECT_NEAR(FinalError(), session[k].error, 4e-4 * std::fabs(session[k].error));
      SaveAs("reopened" + n + ".tpj");
      const SolvedProject s = read_solved(Out("after" + n + ".tpj"));
      const SolvedProject r = read_solved(Out("reopened" + n + ".tpj"));
      EXPECT_TRUE(s.rest == r.rest) << "the tracks, flags or links differ";
      if (s.cameras.size() != r.cameras.size() || s.points.size() != r.points.size()) {
        ADD_FAILURE() << r.cameras.size() << " cameras and " << r.points.size()
                      << " points, in the session " << s.cameras.size() << " and "
                      << s.points.size();
        continue;
      }
      const SolveDifference d = compare_solves(s, r);
      EXPECT_LT(d.focal, 1e-5);
      EXPECT_LT(d.turn, 1e-4);
      EXPECT_LT(d.place, 1e-4);
      EXPECT_LT(d.point90, 4e-4);
      EXPECT_LT(d.point_max, 2e-2);
    }
  }

};

TEST_F(ReopenRuns, AFreeMoveGivesWhatItGaveInTheSession) {
  Load(false);
  RunTable({{"2-D tracks", 1, 0, 0},
            {"camera, constant focal length", 6, 0, 0},
            {"refinement, constant", 4, 0, 0},
            {"camera again, variable focal length", 6, 0, 1},
            {"refinement, variable", 4, 0, 1},
            {"all steps", 7, 0, 0}});
}

TEST_F(ReopenRuns, ARotationGivesWhatItGaveInTheSession) {
  Load(true);
  RunTable({{"2-D tracks", 1, 1, 0},
            {"camera, constant focal length", 6, 1, 0},
            {"refinement, constant", 4, 1, 0},
            {"camera again, variable focal length", 6, 1, 1},
            {"refinement, variable", 4, 1, 1}});
}

}  // namespace
