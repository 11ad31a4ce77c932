// The main job end to end: the bundled host script drives the dialog over a rendered sequence with
// known cameras, from loading through tracking, saving, undistorting and inserting to closing; the
// document, the project and the files it leaves are read back and checked against the tracker
// and the truth.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "calib/CameraOperations.h"
#include "image/SequenceFiles.h"
#include "model/FeatureImage.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"
#include "sdk/BaseDocument.h"
#include "sdk/BaseObject.h"
#include "sdk/CTrack.h"
#include "synth/SyntheticSequence.h"

namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

// What the engine promises end to end on images it tracks itself (sub-pixel feature noise), after
// the similarity that a reconstruction from images leaves free: camera centres within 1 % of the
// path length, the focal length within 2 %, orientations within 0.5 degrees. A focal length off by
// e turns the view of a point at the image border by about e times half the field of view
// (27 degrees here): 2 % gives 0.55 degrees.
constexpr double kCentreOfPath = 0.01;
constexpr double kFocalRel = 0.02;
constexpr double kRotationDeg = 0.5;

// The similarity y = s R x + t from the solved world to the true one. The turn comes from the
// cameras' axes (a short path's centres leave the turn about it nearly free), scale and shift from
// the centres (least squares).
struct Similarity {
  Similarity(const std::vector<PerspectiveCamera>& solved,
             const std::vector<PerspectiveCamera>& truth) {
    vm::Matrix3 axes;
    axes.Clear();
    for (std::size_t i = 0; i < solved.size(); ++i) {
      const vm::Vector3 t[3] = {truth[i].H0(), truth[i].V0(), truth[i].A()};
      const vm::Vector3 e[3] = {solved[i].H0(), solved[i].V0(), solved[i].A()};
      for (int k = 0; k < 3; ++k)
        for (unsigned r = 0; r < 3; ++r)
          for (unsigned c = 0; c < 3; ++c) axes(r, c) += t[k][r] * e[k][c];
    }
    vm::Matrix3 u, v, vt, flip;
    vm::Vector3 w;
    u.SVDcmp(w, v, axes);
    vt.Transpose(v);
    flip.Identity();
    flip(2, 2) = u.Determinant() * v.Determinant() < 0 ? -1.0 : 1.0;
    rotation = u * flip * vt;

    const double n = static_cast<double>(solved.size());
    vm::Vector3 mx(0, 0, 0), my(0, 0, 0);
    for (std::size_t i = 0; i < solved.size(); ++i) {
      mx = mx + solved[i].C() * (1.0 / n);
      my = my + truth[i].C() * (1.0 / n);
    }
    double num = 0, den = 0;
    for (std::size_t i = 0; i < solved.size(); ++i) {
      const vm::Vector3 dx = rotation * (solved[i].C() - mx), dy = truth[i].C() - my;
      num += dy * dx;
      den += dx * dx;
    }
    scale = num / den;
    translation = my - rotation * mx * scale;
  }
  vm::Vector3 Apply(const vm::Vector3& x) const { return rotation * x * scale + translation; }

  double scale;
  vm::Matrix3 rotation;
  vm::Vector3 translation;
};

// Angle between two camera orientations, the solved one turned into the true world.
double rotation_error_deg(const PerspectiveCamera& solved, const PerspectiveCamera& truth,
                          const vm::Matrix3& to_truth) {
  const vm::Vector3 t[3] = {truth.H0(), truth.V0(), truth.A()};
  const vm::Vector3 e[3] = {solved.H0(), solved.V0(), solved.A()};
  double trace = 0;
  for (int k = 0; k < 3; ++k) trace += t[k] * (to_truth * e[k]);
  return std::acos(std::clamp(0.5 * (trace - 1.0), -1.0, 1.0)) * 180.0 / kPi;
}

double focal_pixels(const PerspectiveCamera& c) { return c.FocalLength() / c.PixelSizeX(); }

class MainJobConcurrency : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_TRUE(PluginStart());
    m_sample = std::make_unique<SyntheticSequence>(main_job_sample_options(kFirstFile));
    ASSERT_TRUE(write_main_job_sample(*m_sample, m_folder, m_runner));
  }

  // Runs script lines [first, last) of the bundled script; false on a failed action.
  bool Run(const std::vector<std::string>& lines, std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t i = first; i < last; ++i) text += lines[i] + "\n";
    std::istringstream in(text);
    return m_runner.Run(in);
  }

  static constexpr int kFirstFile = 5;  // file index 5 is frame 0
  sequence_files::Folder m_folder;
  std::unique_ptr<SyntheticSequence> m_sample;
  std::ostringstream m_transcript;
  host::HostScript m_runner{m_transcript};
};

TEST_F(MainJobConcurrency, TheSampleGoesFromImagesToTheHostDocument) {
  // Everything up to the closing, then a look at the tracker, then the closing.
  std::vector<std::string> lines;
  std::size_t split = 0;
  ASSERT_TRUE(read_main_job_script(lines, split));
  // The job has no window: its tracking shows (and decodes) no frame for nobody.
  std::atomic<int> shown{0};
  host::SetEventObserver([&](long id, unsigned long long type, unsigned long long) {
    if (id == ID_CAMSOLV && type == eDesiredFrame) ++shown;
  });
  const bool ran = Run(lines, 0, split);
  host::SetEventObserver(nullptr);
  ASSERT_TRUE(ran) << m_transcript.str();
  EXPECT_EQ(shown.load(), 0);

  const uic::MetaCTracker* tracker = uic::Controller::GetInstance()->GetCTracker();
  ASSERT_NE(tracker, nullptr);
  std::vector<PerspectiveCamera> solved;
  for (const auto& frame : tracker->GetFeatureImageList()) solved.push_back(frame->GetCamera());
  const auto& truth = m_sample->Frames();
  ASSERT_EQ(solved.size(), truth.size());
  ASSERT_TRUE(Run(lines, split, lines.size())) << m_transcript.str();
  // Nothing went wrong enough to tell the user.
  for (const std::string& entry : host::GetDialogLog())
    EXPECT_NE(entry.rfind("message:", 0), 0u) << entry;

  // The document holds a key per frame on each of the camera's six tracks, the tracker's camera
  // in host axes: position (x, -y, z), rotation (-pan, tilt, roll), at frame / fps.
  std::string error;
  BaseDocument* doc = host::LoadDocument(m_folder.Path("out/document.txt"), &error);
  ASSERT_NE(doc, nullptr) << error;
  const BaseObject* root = doc->SearchObject(GeLoadString(10233));
  ASSERT_NE(root, nullptr);
  const BaseObject* camera = root->GetDown();
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->GetName().GetStd(), GeLoadString(10234).GetStd());
  ASSERT_NE(camera->GetNext(), nullptr);
  EXPECT_EQ(camera->GetNext()->GetName().GetStd(), GeLoadString(10237).GetStd());
  EXPECT_NE(camera->GetNext()->GetDown(), nullptr);  // point nulls
  ASSERT_NE(camera->GetNext()->GetNext(), nullptr);
  EXPECT_EQ(camera->GetNext()->GetNext()->GetName().GetStd(), GeLoadString(10235).GetStd());
  const long fps = doc->GetFps();
  for (int parameter : {ID_BASEOBJECT_POSITION, ID_BASEOBJECT_ROTATION}) {
    for (long component = VECTOR_X; component <= VECTOR_Z; ++component) {
      CTrack* track = camera->FindCTrack(
          DescID(DescLevel(parameter, DTYPE_VECTOR, 0), DescLevel(component, DTYPE_REAL, 0)));
      ASSERT_NE(track, nullptr);
      const CCurve* keys = track->GetCurve(CC_CURVE, false);
      ASSERT_EQ(keys->GetKeyCount(), static_cast<long>(solved.size()));
      for (std::size_t k = 0; k < solved.size(); ++k) {
        double host[3];
        if (parameter == ID_BASEOBJECT_POSITION) {
          const vm::Vector3& c = solved[k].C();
          host[0] = c[0], host[1] = -c[1], host[2] = c[2];
        } else {
          double pan = 0, tilt = 0, roll = 0;
          CameraOperations::GetPTRFromCamera(solved[k], &pan, &tilt, &roll, nullptr);
          host[0] = -pan, host[1] = tilt, host[2] = roll;
        }
        const CKey* key = keys->GetKey(static_cast<long>(k));
        EXPECT_EQ(key->GetTime(), BaseTime(static_cast<double>(k), static_cast<double>(fps)));
        EXPECT_EQ(key->GetValue(), host[component - VECTOR_X]) << parameter << " frame " << k;
      }
    }
  }
  BaseDocument::Free(doc);

  // The solved cameras against the truth.
  std::vector<PerspectiveCamera> true_cameras;
  for (const auto& f : truth) true_cameras.push_back(f.camera);
  const Similarity fit(solved, true_cameras);
  double path = 0, centre_max = 0, rotation_max = 0, focal_max = 0;
  for (std::size_t k = 0; k < solved.size(); ++k) {
    const PerspectiveCamera& t = true_cameras[k];
    if (k > 0) path += (t.C() - true_cameras[k - 1].C()).Length();
    centre_max = std::max(centre_max, (fit.Apply(solved[k].C()) - t.C()).Length());
    rotation_max = std::max(rotation_max, rotation_error_deg(solved[k], t, fit.rotation));
    focal_max = std::max(focal_max, std::fabs(focal_pixels(solved[k]) / focal_pixels(t) - 1.0));
  }
  std::printf(
      "end to end, 16 frames 320x240: centres %.3g %% of the path, rotations %.3g deg, "
      "focal %.3g %%\n",
      100 * centre_max / path, rotation_max, 100 * focal_max);
  EXPECT_LT(centre_max / path, kCentreOfPath);
  EXPECT_LT(rotation_max, kRotationDeg);
  EXPECT_LT(focal_max, kFocalRel);

  // The undistorted frames are named after the source files' indices.
  std::vector<std::string> written, expected;
  for (const auto& e : fs::directory_iterator(m_folder.Path("undistorted")))
    written.push_back(e.path().filename());
  std::sort(written.begin(), written.end());
  for (int i = 0; i < 16; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "undist%05d.png", kFirstFile + i);
    expected.push_back(name);
  }
  EXPECT_EQ(written, expected);

  // The project opens again to the same cameras (to the eight digits of its text form).
  std::istringstream reopen("open 1027701\nanswer yes\nanswer file " +
                            m_folder.Path("out/project.tpj") + "\npress 20003\n");
  ASSERT_TRUE(m_runner.Run(reopen)) << m_transcript.str();
  const auto& frames = uic::Controller::GetInstance()->GetCTracker()->GetFeatureImageList();
  ASSERT_EQ(frames.size(), solved.size());
  for (std::size_t k = 0; k < solved.size(); ++k) {
    const PerspectiveCamera& c = frames[k]->GetCamera();
    const vm::Vector3 pairs[4][2] = {{c.C(), solved[k].C()},
                                     {c.A(), solved[k].A()},
                                     {c.H(), solved[k].H()},
                                     {c.V(), solved[k].V()}};
    for (const auto& p : pairs)
      EXPECT_LE((p[0] - p[1]).Length(), 1e-7 * std::max(1.0, p[1].Length())) << "frame " << k;
  }
  EXPECT_TRUE(host::GetDialogLog().back().find("message:") == std::string::npos);
}

// The same solve run twice in one process inserts the same document, byte for byte: nothing it
// picks (such as which points become nulls) may depend on where objects lie in memory.
TEST_F(MainJobConcurrency, TheSameSolveTwiceInsertsTheSameDocument) {
  std::vector<std::string> lines;
  std::size_t closing = 0;
  ASSERT_TRUE(read_main_job_script(lines, closing));
  ASSERT_TRUE(Run(lines, 0, lines.size())) << m_transcript.str();
  fs::create_directories(m_folder.Path("out2"));
  fs::create_directories(m_folder.Path("undistorted2"));
  m_runner.Define("OUT", m_folder.Path("out2"));
  m_runner.Define("UNDIST", m_folder.Path("undistorted2"));
  // A fresh host, so that the second insert goes into an empty document; the plug-in's tracker
  // still holds the first run's data, so loading asks before it replaces it.
  host::Reset();
  host::SetPluginPath(CAMSOLV_MODULE_DIR);
  ASSERT_TRUE(PluginMessage(1, nullptr));
  ASSERT_TRUE(PluginStart());
  std::vector<std::string> again = lines;
  again.insert(again.begin(), "answer yes");
  ASSERT_TRUE(Run(again, 0, again.size())) << m_transcript.str();
  const auto bytes = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string first = bytes(m_folder.Path("out/document.txt"));
  ASSERT_FALSE(first.empty());
  const std::string second = bytes(m_folder.Path("out2/document.txt"));
  if (first != second) {
    std::istringstream a(first), b(second);
    std::string la, lb;
    for (int line = 1; std::getline(a, la) && std::getline(b, lb); ++line)
      if (la != lb) {
        ADD_FAILURE() << "documents differ first in line " << line << ":\n" << la << "\n" << lb;
        break;
      }
    EXPECT_EQ(first.size(), second.size());
  }
  EXPECT_TRUE(bytes(m_folder.Path("out/project.tpj")) == bytes(m_folder.Path("out2/project.tpj")));
}

}  // namespace
