// The solved result in the host's conventions and its insertion into the host document.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

#include "calib/CameraOperations.h"
#include "core/UIDManager.h"
#include "image/ImageList.h"
#include "model/FeatureMapper.h"
#include "model/LogCapture.h"
#include "model/Scene.h"
#include "model/TrackingFixture.h"
#include "pipeline/FeatureMapMove.h"
#include "plugin/MainDialog.h"
#include "plugin/PluginFixture.h"
#include "plugin/PluginIds.h"
#include "render/KVRObject_Cone.h"
#include "render/KVRObject_Cuboid.h"
#include "render/KVRObject_Rect.h"
#include "render/KVRObject_TriMesh.h"
#include "sdk/BaseDocument.h"
#include "sdk/BaseMaterial.h"
#include "sdk/BaseObject.h"
#include "sdk/CTrack.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// A 640 x 360 camera with a 36 mm wide sensor, focal length f mm, at c, turned by pan, tilt, roll.
PerspectiveCamera make_camera(const vm::Vector3& c, double pan, double tilt, double roll,
                              double f = 35.0) {
  // The pixel size is 36 / 640 = 0.05625 mm both ways, so the sensor is 36 mm wide and 360 *
  // 0.05625 = 20.25 mm high. With f = 35 the horizontal field of view is 2 atan(18 / 35), the
  // value the camera test expects.
  PerspectiveCamera camera;
  camera.SetImageSize(640, 360);
  camera.SetPixelSize(36.0 / 640, 36.0 / 640);
  CameraOperations::ApplyPTRFToCamera(camera, pan, tilt, roll, f);
  camera.SetPosition(c);
  return camera;
}

SharedPtr<FeatureImage> frame_with(long index, const PerspectiveCamera& camera) {
  SharedPtr<FeatureImage> frame = make_frame(nullptr, index);
  frame->SetCamera(camera, false);
  // The name carries the sequence index, so a test can tell from a file name which frame it came
  // from: index 5 gives /seq/img5.png.
  frame->SetFileName(("/seq/img" + std::to_string(index) + ".png").c_str());
  return frame;
}

// Takes the tracker's reconstruction away for the life of the object.
class WithoutReconstruction {
 public:
  WithoutReconstruction() : m_tracker(uic::Controller::GetInstance()->GetCTracker()) {
    // The map is saved before the tracker's pointer is cleared. The member then keeps it alive
    // until the destructor hands it back, so later code finds the tracker as it was. The tracker
    // itself is held by a raw pointer and must outlive this object.
    m_map = m_tracker->GetFeatureMap();
    m_tracker->SetFeatureMap(SharedPtr<FeatureMap>());
  }
  ~WithoutReconstruction() { m_tracker->SetFeatureMap(m_map); }
  WithoutReconstruction(const WithoutReconstruction&) = delete;
  WithoutReconstruction& operator=(const WithoutReconstruction&) = delete;

 private:
  uic::MetaCTracker* m_tracker;
  SharedPtr<FeatureMap> m_map;
};

// Searches for a part of a line in all that was captured so far. A test that provokes several
// failures under one LogCapture therefore needs a distinct text for each, or an earlier line would
// satisfy a later check.
bool logged(const LogCapture& log, const std::string& text) {
  for (const auto& l : log.lines)
    if (l.find(text) != std::string::npos) return true;
  return false;
}

// ---- the snapshot ----

class TrackingDataTest : public PluginTest {};

TEST_F(TrackingDataTest, FailuresReturnZeroAndLeaveTheRecord) {
  MainDialog dialog;
  LogCapture log;
  EXPECT_EQ(dialog.GetTrackingData(nullptr), 0);
  EXPECT_TRUE(logged(log, "GetTrackingData: tracking data NULL"));
  MainDialog::TrackingData data;
  // One point and a rate of 30 are markers: a failing call that cleared or partly filled the
  // record would change them.
  data.m_points.emplace_back(1, 2, 3);
  data.m_frameRate = 30;
  EXPECT_EQ(dialog.GetTrackingData(&data), 0);  // the new tracker's reconstruction has no frame
  EXPECT_TRUE(logged(log, "GetTrackingData: no cameras set"));
  EXPECT_EQ(data.m_points.size(), 1u);
  EXPECT_EQ(data.m_frameRate, 30);
  const WithoutReconstruction none;
  EXPECT_EQ(dialog.GetTrackingData(&data), 0);
  EXPECT_TRUE(logged(log, "GetTrackingData: feature map not set"));
  EXPECT_EQ(data.m_points.size(), 1u);
}

TEST_F(TrackingDataTest, CamerasInHostAxes) {
  TestFeatureMap map;
  map.SetFrameRate(29.97f);
  std::vector<SharedPtr<FeatureImage>> frames = {
      frame_with(4, make_camera(vm::Vector3(1, 2, 3), 0.3, -0.1, 0.05)),
      frame_with(5, make_camera(vm::Vector3(-1, 0.5, 0), 0, 0, 0, 50))};
  MainDialog::TrackingData data;
  ASSERT_EQ(MainDialog::FillTrackingData(frames, map, 1000, &data), 2);
  ASSERT_EQ(data.m_fileNames.size(), 2u);
  EXPECT_EQ(data.m_fileNames[1], "/seq/img5.png");
  // The map was given a float, so the expected value is the float widened to double. The double
  // literal 29.97 differs from it and would fail this exact comparison.
  EXPECT_EQ(data.m_frameRate, static_cast<double>(29.97f));
  // Going to host axes negates y and the pan and keeps the rest: centre (1, 2, 3) becomes (1, -2,
  // 3), and angles (0.3, -0.1, 0.05) become (-0.3, -0.1, 0.05). The index is the frame's own 4,
  // not its list position 0.
  const MainDialog::LocalCamera& c = data.m_cameras[0];
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(c.m_position[i], (vm::Vector3(1, -2, 3))[i], 1e-12) << i;
    EXPECT_NEAR(c.m_rotation[i], (vm::Vector3(-0.3, -0.1, 0.05))[i], 1e-9) << i;
  }
  EXPECT_NEAR(c.m_focal, 35.0, 1e-9);
  EXPECT_NEAR(c.m_fov, 2 * std::atan(18.0 / 35.0), 1e-12);
  EXPECT_EQ(c.m_index, 4u);
  EXPECT_NEAR(data.m_cameras[1].m_focal, 50.0, 1e-9);
}

// A camera is solved when the reconstruction took its frame in (and a free-move solve placed it),
// no run holds the frame, and the frame sees a valid 3-D point; every other frame keeps its
// starting guess and must not be taken for a camera.
TEST_F(TrackingDataTest, OnlyReconstructedFramesThatSeeAPointAreSolved) {
  struct Case {
    const char* what;
    bool reconstructed;  // in the reconstruction's frame list
    bool placed;         // in a free-move solve's list of placed frames
    bool locked;
    int point;       // 0 none, 1 a valid 3-D point, 2 one the user deleted
    bool solved[2];  // by a rotation (or any other) solve, by a free-move solve
  };
  const Case cases[] = {
      {"solved", true, true, false, 1, {true, true}},
      {"not reconstructed", false, true, false, 1, {false, false}},
      {"sees no 3-D point", true, true, false, 0, {false, false}},
      {"sees only a deleted point", true, true, false, 2, {true, true}},
      {"held by a run", true, true, true, 1, {false, false}},
      {"not placed by the free-move solve", true, false, false, 1, {true, false}},
  };
  // The flag also serves as the index into Case::solved: false picks the first expectation, true
  // the second. The last case is the one that tells the two apart, since it is in the
  // reconstruction's list but not in the list of placed frames.
  for (const bool free_move : {false, true}) {
    // The list of placed frames is set through FeatureMapMove, so the free-move round needs that
    // type; the other round has no such list and the placed column plays no part in it.
    SharedPtr<FeatureMap> map;
    if (free_move)
      map = alloc_shared<FeatureMapMove>();
    else
      map = alloc_shared<TestFeatureMap>();
    std::vector<SharedPtr<FeatureImage>> frames, reconstructed, placed;
    for (const Case& c : cases) {
      frames.push_back(
          frame_with(static_cast<long>(frames.size()), make_camera({0, 0, 0}, 0, 0, 0)));
      if (c.point != 0) {
        auto p = new_point3d(1, 2, 3);
        p->SetBitMaskValue(2, c.point == 2);
        add_point(frames.back(), 10, 10)->SetFeaturePoint3D(p);
      }
      frames.back()->SetBitMaskValue(FeatureImage::eLocked, c.locked);
      if (c.reconstructed) reconstructed.push_back(frames.back());
      if (c.placed) placed.push_back(frames.back());
    }
    // The map gets just the frames marked as reconstructed, while FillTrackingData below is given
    // all six. It still returns 6: unsolved frames stay in the record with their flag off, so list
    // positions keep matching the cases.
    map->SetFImageList(reconstructed);
    if (free_move) static_cast<FeatureMapMove&>(*map).SetIncrementalFImageList(placed);
    MainDialog::TrackingData data;
    ASSERT_EQ(MainDialog::FillTrackingData(frames, *map, 1000, &data), 6);
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_EQ(data.m_cameras[i].m_solved, cases[i].solved[free_move])
          << cases[i].what << (free_move ? ", free move" : "");
    map->ClearFImages();
  }
}

TEST_F(TrackingDataTest, InvalidAndUnselectedPointsAreNeverExported) {
  TestFeatureMap map;
  std::vector<SharedPtr<FeatureImage>> frames = {
      frame_with(0, make_camera(vm::Vector3(0, 0, 0), 0, 0, 0))};
  auto good = new_point3d(1, 2, 3);
  auto invalid = new_point3d(4, 5, 6);
  invalid->SetBitMaskValue(2, true);
  map.AddFPoint3D(good);
  map.AddFPoint3D(invalid);
  MainDialog::TrackingData data;
  // The same record is filled again and again. Its size stays 1 instead of growing to 2, which
  // shows that a fill replaces the points of the one before; the limit of 0 afterwards empties it.
  for (long limit : {1000L, 4L}) {
    MainDialog::FillTrackingData(frames, map, limit, &data);
    ASSERT_EQ(data.m_points.size(), 1u) << limit;
    EXPECT_EQ(data.m_points[0][1], 2.0);  // tracker axes: the insert turns them
  }
  MainDialog::FillTrackingData(frames, map, 0, &data);
  EXPECT_TRUE(data.m_points.empty());
}

// A rotating camera's points are directions; exported at 20 focal lengths they must still lie on
// the rays they were seen along, once cameras and points are read back from host axes alike.
TEST_F(TrackingDataTest, SphericalPointsLieOnTheirRaysAtTwentyFocalLengths) {
  // The camera sits at the origin, so a point's distance from it is simply the length of its
  // vector, and moving the point along its ray does not change the pixel it projects to. That
  // makes both checks below independent of each other.
  const PerspectiveCamera camera = make_camera(vm::Vector3(0, 0, 0), 0.2, 0.15, 0.0, 35.0);
  TestFeatureMap map;
  std::vector<SharedPtr<FeatureImage>> frames = {frame_with(0, camera)};
  const FeatureMapper mapper(camera);
  const double seen[][2] = {{100, 50}, {600, 300}, {320, 10}};
  for (const auto& xy : seen) {
    auto p2 = add_point(frames[0], xy[0], xy[1]);
    SharedPtr<FeaturePoint3D> p;
    p.AllocNew(FeaturePoint3D::eSpherical);
    // Turns the pixel into a direction on the sphere. The direction has no depth of its own; the
    // export gives it one.
    mapper.MapOnSphere(*p2, p.GetPtr(), false);
    map.AddFPoint3D(p);
  }
  MainDialog::TrackingData data;
  MainDialog::FillTrackingData(frames, map, 1000, &data);
  ASSERT_EQ(data.m_points.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    // The insert places the null at (x, -y, z); the camera centre went the same way.
    const vm::Vector3& host = data.m_points[i];
    const vm::Vector3 tracker(host[0], host[1], host[2]);  // (x, -y, z) undone twice
    // Twenty focal lengths of 35 are 700.
    EXPECT_NEAR(std::sqrt(tracker * tracker), 700.0, 1e-6) << i;
    double x = 0, y = 0;
    // Projecting with the original camera must hit the pixel the point was made from. A flipped
    // sign in one axis would keep the length of 700 but miss the pixel.
    camera.ProjectPCS(tracker, x, y);
    EXPECT_NEAR(x, seen[i][0], 1e-6) << i;
    EXPECT_NEAR(y, seen[i][1], 1e-6) << i;
  }
}

TEST_F(TrackingDataTest, RotationHPBOfAViewObject) {
  // An object whose rotation has the columns H0, A, -V0 of a camera with known angles reads those
  // angles back.
  const double angles[][3] = {{0.3, -0.1, 0.05}, {-1.2, 0.4, 2.0}, {0, 0, 0}};
  for (const auto& a : angles) {
    const PerspectiveCamera camera = make_camera(vm::Vector3(0, 0, 0), a[0], a[1], a[2]);
    vm::Matrix3 rows;
    CameraOperations::GetRotationMatrixFromCamera(camera, rows, nullptr);
    vm::Matrix3 r;
    // The matrix has the camera's rows as columns, reordered: row 0 goes to column 0, row 2, the
    // viewing axis, to column 1, and row 1 to column 2 with its sign turned. Column 1 is thus the
    // direction in which the camera looks.
    for (int i = 0; i < 3; ++i) {
      r(i, 0) = rows(0, i);
      r(i, 1) = rows(2, i);
      r(i, 2) = -rows(1, i);
    }
    double h = 0, p = 0, b = 0;
    MainDialog::GetRotationHPB(r, &h, &p, &b);
    EXPECT_NEAR(h, a[0], 1e-9);
    EXPECT_NEAR(p, a[1], 1e-9);
    EXPECT_NEAR(b, a[2], 1e-9);
  }
  // The identity: a camera looking along +y, which is a quarter turn of tilt.
  double h = 0, p = 0, b = 0;
  vm::Matrix3 identity;
  identity.Identity();
  MainDialog::GetRotationHPB(identity, &h, &p, &b);
  // At a quarter turn of tilt, pan and roll turn about the same line, so their separate values are
  // not determined. Hence the test looks at the tilt alone, and at its size without its sign.
  EXPECT_NEAR(std::fabs(p), kPi / 2, 1e-9);
}

// ---- the insertion ----

class InsertTest : public PluginTest {
 protected:
  // Opens the dialog without blocking, so the tests can set its fields and call its methods
  // directly. The document pointer is fetched here and goes stale when a test calls host::Reset;
  // such a test has to fetch it again before using m_doc.
  void SetUp() override {
    PluginTest::SetUp();
    m_dialog = std::make_unique<MainDialog>();
    ASSERT_TRUE(m_dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
    m_doc = GetActiveDocument();
    Boxes(true, true, true);
  }
  void TearDown() override {
    // The dialog goes before the host is reset, and the count is taken after both. An object that
    // was allocated but neither inserted nor freed would be left over and make the count differ
    // from 0.
    m_dialog.reset();
    PluginTest::TearDown();
    // Everything the insert allocated went into the document, which the reset freed.
    EXPECT_EQ(host::GetLiveAtomCount(), 0);
  }
  // Leaves the box for scene objects, 10114, alone; the test that needs it sets it itself.
  void Boxes(bool backdrop, bool camera, bool points) {
    m_dialog->SetBool(10111, backdrop);
    m_dialog->SetBool(10112, camera);
    m_dialog->SetBool(10113, points);
  }
  // n frames with sequence index = list position, camera k at (k, 2k, 3), rotation (0.1k, 0, 0).
  static MainDialog::TrackingData Data(int n, double fps = 25.0) {
    MainDialog::TrackingData data;
    data.m_frameRate = fps;
    for (int k = 0; k < n; ++k) {
      MainDialog::LocalCamera c;
      c.m_position = vm::Vector3(k, 2 * k, 3);
      c.m_rotation = vm::Vector3(0.1 * k, 0, 0);
      c.m_focal = 35;
      c.m_fov = 2 * std::atan(36.0 / 70.0);
      c.m_index = static_cast<std::uint32_t>(k);
      c.m_solved = true;
      data.m_cameras.push_back(c);
      data.m_fileNames.push_back("/seq/f" + std::to_string(k) + ".png");
    }
    return data;
  }
  BaseObject* Root() const { return m_doc->SearchObject(GeLoadString(10233)); }
  CameraObject* Camera() const {
    return static_cast<CameraObject*>(m_doc->SearchObject(GeLoadString(10234)));
  }
  // Finds the track of one component of a vector parameter, addressed in two levels: the vector,
  // then the real component within it. Returns null when there is no such track. The cast is
  // needed because GetCurve is called on a non-const track.
  static const CCurve* Keys(const BaseList2D* atom, long parameter, long component) {
    const CTrack* t = atom->FindCTrack(
        DescID(DescLevel(parameter, DTYPE_VECTOR, 0), DescLevel(component, DTYPE_REAL, 0)));
    return t ? const_cast<CTrack*>(t)->GetCurve(CC_CURVE, false) : nullptr;
  }

  std::unique_ptr<MainDialog> m_dialog;
  BaseDocument* m_doc = nullptr;
};

TEST_F(InsertTest, KeysFromTheStartFrameAtTheirHostTimes) {
  const double s = 2.0;
  // Of 12 cameras, 5 to 9 are inserted, with a scale of 2.
  m_dialog->InsertTrackingData(Data(12), 5, 9, s, nullptr);
  ASSERT_NE(Camera(), nullptr);
  const long parameters[] = {ID_BASEOBJECT_POSITION, ID_BASEOBJECT_ROTATION};
  for (long parameter : parameters) {
    for (long c = VECTOR_X; c <= VECTOR_Z; ++c) {
      const CCurve* keys = Keys(Camera(), parameter, c);
      ASSERT_NE(keys, nullptr);
      ASSERT_EQ(keys->GetKeyCount(), 5);
      for (long i = 0; i < 5; ++i) {
        // Key times count from the start of the range, while values come from the camera at that
        // list position. Key 0 is at time 0 and holds camera 5: position (5, 10, 3) times 2 is
        // (10, 20, 6), and its rotation (0.5, 0, 0) is not scaled.
        const long k = i + 5;
        EXPECT_EQ(keys->GetKey(i)->GetTime(), BaseTime(i, 25));
        const vm::Vector3 expected = parameter == ID_BASEOBJECT_POSITION
                                         ? vm::Vector3(s * k, s * 2 * k, s * 3)
                                         : vm::Vector3(0.1 * k, 0, 0);
        EXPECT_EQ(keys->GetKey(i)->GetValue(), expected[c - VECTOR_X]) << parameter << " " << c;
      }
    }
  }
  EXPECT_EQ(m_doc->GetMinTime(), BaseTime(0, 25));
  EXPECT_EQ(m_doc->GetLoopMinTime(), BaseTime(0, 25));
  // The last key is at 9 - 5 = 4, so the document's range and its loop range both end there.
  EXPECT_EQ(m_doc->GetMaxTime(), BaseTime(4, 25));
  EXPECT_EQ(m_doc->GetLoopMaxTime(), BaseTime(4, 25));
  EXPECT_EQ(m_doc->GetFps(), 25);
  EXPECT_NEAR(Camera()->GetFocus(), 35.0, 1e-12);
  EXPECT_NEAR(Camera()->GetAperture(), 36.0, 1e-12);
  EXPECT_EQ(m_doc->GetBaseDraw(0)->GetSceneCamera(m_doc), Camera());
  // However many keys and objects are made, the document is told of the change once and one event
  // is added.
  EXPECT_EQ(m_doc->GetMessageCount(MSG_UPDATE), 1);
  EXPECT_EQ(host::GetEventAddCount(), 1);
}

// Frames without a solved camera (a stopped run, a range widened after tracking) get no keys and
// do not give the optics; the user is told which were left out. With none solved in the range,
// nothing is inserted.
TEST_F(InsertTest, OnlySolvedCamerasAreKeyedAndTheOthersNamed) {
  MainDialog::TrackingData data = Data(10);
  // This leaves 2, 3, 5, 6 and 7 solved: a gap at both ends and one in the middle. The unsolved
  // cameras get a focal length and a position of their own, so that using one of them would show.
  for (int k : {0, 1, 4, 8, 9}) {
    data.m_cameras[static_cast<std::size_t>(k)].m_solved = false;
    data.m_cameras[static_cast<std::size_t>(k)].m_focal = 19.37;  // the starting guess
    data.m_cameras[static_cast<std::size_t>(k)].m_position = vm::Vector3(0, 0, 0);
  }
  data.m_cameras[2].m_focal = 13.57;
  m_dialog->InsertTrackingData(data, 0, 9, 1.0, nullptr);
  ASSERT_NE(Camera(), nullptr);
  for (long parameter : {ID_BASEOBJECT_POSITION, ID_BASEOBJECT_ROTATION}) {
    const CCurve* keys = Keys(Camera(), parameter, VECTOR_X);
    ASSERT_EQ(keys->GetKeyCount(), 5) << parameter;
    // Keys keep the times of their frames and do not close up over the gaps: the third key is at
    // 5, not at 4.
    const long solved[] = {2, 3, 5, 6, 7};
    for (long i = 0; i < 5; ++i)
      EXPECT_EQ(keys->GetKey(i)->GetTime(), BaseTime(solved[i], 25)) << parameter;
  }
  // The optics come from camera 2, the first solved one. Camera 0, the first of the range, would
  // have given 19.37.
  EXPECT_NEAR(Camera()->GetFocus(), 13.57, 1e-12);
  EXPECT_EQ(m_doc->GetMaxTime(), BaseTime(9, 25));  // the range stays the dialog's
  const auto log = host::GetDialogLog();
  ASSERT_FALSE(log.empty());
  // Neighbouring frames are joined into runs, so 0, 1, 4, 8, 9 reads "0-1, 4, 8-9".
  EXPECT_EQ(log.back(),
            "message: The camera was inserted without the frames that have no solved camera: "
            "0-1, 4, 8-9.");

  // The reset replaces the document and empties the dialog log, so the whole log can be compared
  // with the one expected line. Frames 8 and 9 are both unsolved.
  host::Reset();
  m_doc = GetActiveDocument();
  m_dialog->InsertTrackingData(data, 8, 9, 1.0, nullptr);
  EXPECT_EQ(m_doc->GetFirstObject(), nullptr);
  EXPECT_EQ(m_doc->GetFirstMaterial(), nullptr);
  EXPECT_EQ(host::GetDialogLog(),
            std::vector<std::string>{"message: InsertObjects: no frame from 8 to 9 has a solved "
                                     "camera, nothing was inserted"});
}

TEST_F(InsertTest, FrameOffsetAndRoundedRate) {
  // Set once before the loop, because the field belongs to the dialog, which host::Reset leaves as
  // it is.
  m_dialog->SetReal(10116, 100.0);
  const struct {
    double rate;
    long fps;
  } cases[] = {{29.97, 30}, {24.4, 24}, {25.0, 25}};
  // The rate goes to the nearest whole number, up for 29.97 and down for 24.4, and the key times
  // use that rounded rate. The offset of 100 moves keys and range alike: three frames run from 100
  // to 102.
  for (const auto& c : cases) {
    host::Reset();
    m_doc = GetActiveDocument();
    m_dialog->InsertTrackingData(Data(3, c.rate), 0, 2, 1.0, nullptr);
    ASSERT_NE(Camera(), nullptr);
    EXPECT_EQ(m_doc->GetFps(), c.fps);
    EXPECT_EQ(Keys(Camera(), ID_BASEOBJECT_POSITION, VECTOR_X)->GetKey(0)->GetTime(),
              BaseTime(100, c.fps));
    EXPECT_EQ(m_doc->GetMinTime(), BaseTime(100, c.fps));
    EXPECT_EQ(m_doc->GetMaxTime(), BaseTime(102, c.fps));
    EXPECT_EQ(m_doc->GetActiveRenderData()->GetData().GetLong(RDATA_FRAMERATE), c.fps);
  }
}

TEST_F(InsertTest, PointNullsInHostAxesScaled) {
  MainDialog::TrackingData data = Data(2);
  // Points arrive in tracker axes, unlike the cameras, so the insert both flips and scales them:
  // (1, 2, 3) at scale 2 becomes (2, -4, 6).
  data.m_points = {vm::Vector3(1, 2, 3), vm::Vector3(-1, 0, 4)};
  m_dialog->SetColorField(10118, Vector{0.1, 0.2, 0.3});
  m_dialog->InsertTrackingData(data, 0, 1, 2.0, nullptr);
  const BaseObject* group = m_doc->SearchObject(GeLoadString(10237));
  ASSERT_NE(group, nullptr);
  // No predecessor: the last point comes first.
  const BaseObject* null = group->GetDown()->GetNext();
  ASSERT_NE(null, nullptr);
  EXPECT_EQ(null->GetAbsPos(), (Vector{2, -4, 6}));
  EXPECT_EQ(null->GetAbsScale(), (Vector{0.2f, 0.2f, 0.2f}));
  ObjectColorProperties colour;
  null->GetColorProperties(&colour);
  EXPECT_EQ(colour.usecolor, 2);
  EXPECT_EQ(colour.color, (Vector{0.1, 0.2, 0.3}));
  EXPECT_FALSE(colour.xray);
}

TEST_F(InsertTest, RenderSizeAndAspectsFromTheFirstCamera) {
  PerspectiveCamera camera = make_camera(vm::Vector3(0, 0, 0), 0, 0, 0);
  // Unequal pixel sides keep the two aspects apart: the pixel aspect is 0.01 / 0.008 = 1.25, and
  // the film aspect is 6.4 / 2.88, about 2.222, which is 640 / 360 times 1.25. With square pixels
  // a missing factor would go unnoticed.
  camera.SetPixelSize(0.01, 0.008);
  m_dialog->InsertTrackingData(Data(2), 0, 1, 1.0, &camera);
  const BaseContainer r = m_doc->GetActiveRenderData()->GetData();
  EXPECT_EQ(r.GetLong(RDATA_XRES), 640);
  EXPECT_EQ(r.GetLong(RDATA_YRES), 360);
  EXPECT_DOUBLE_EQ(r.GetReal(RDATA_FILMASPECT), (640 * 0.01) / (360 * 0.008));
  EXPECT_DOUBLE_EQ(r.GetReal(RDATA_PIXELASPECT), 0.01 / 0.008);
  // These entries must be present and hold 0. The default of -1 would come back for an absent
  // entry, so a plain 0 cannot be mistaken for one.
  for (long zero : {5007L, 6007L, 6009L}) {
    EXPECT_EQ(r.GetData(zero).GetType(), GeData::kLong) << zero;
    EXPECT_EQ(r.GetLong(zero, -1), 0) << zero;
  }
}

TEST_F(InsertTest, CheckBoxesChooseWhatIsInserted) {
  struct Row {
    bool backdrop, camera, points;
    const char* children;  // of the root null; null: no root
  };
  // The backdrop depends on the camera: without it, neither the background object nor the material
  // is made, even with the box on. With the backdrop box alone nothing remains to insert, so there
  // is no root either.
  const Row rows[] = {
      {true, true, true, "Camsolv Camera Camsolv Points Camsolv Background"},
      {true, false, true, "Camsolv Points"},
      {false, true, false, "Camsolv Camera"},
      {true, false, false, nullptr},
  };
  for (const Row& row : rows) {
    host::Reset();
    m_doc = GetActiveDocument();
    Boxes(row.backdrop, row.camera, row.points);
    m_dialog->InsertTrackingData(Data(3), 0, 2, 1.0, nullptr);
    const BaseObject* root = Root();
    std::string children;
    // The children are listed in document order, so the rows also fix the order in which they hang
    // below the root. A missing root gives an empty list.
    for (const BaseObject* o = root ? root->GetDown() : nullptr; o; o = o->GetNext())
      children += (children.empty() ? "" : " ") + o->GetName().GetStd();
    if (row.children) {
      EXPECT_EQ(children, row.children);
    } else {
      EXPECT_EQ(root, nullptr);
      EXPECT_EQ(m_doc->GetFirstObject(), nullptr);
    }
    EXPECT_EQ(m_doc->GetFirstMaterial() != nullptr, row.backdrop && row.camera);
    // Time range and render settings are written whatever is inserted.
    EXPECT_EQ(m_doc->GetMaxTime(), BaseTime(2, 25));
    EXPECT_EQ(m_doc->GetActiveRenderData()->GetData().GetLong(RDATA_FRAMERATE), 25);
  }
}

TEST_F(InsertTest, BackdropKeysTheSequenceFramesFileNames) {
  // The range starts at 1, so that the shader's own file and the first key differ: the shader
  // holds f0, the first image of the sequence, while the keys run from f1 at time 0 to f4 at time
  // 3.
  m_dialog->InsertTrackingData(Data(6), 1, 4, 1.0, nullptr);
  const BaseMaterial* material = m_doc->GetFirstMaterial();
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->GetName(), GeLoadString(10236));
  const BaseShader* shader = material->GetFirstShader();
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->GetData().GetFilename(BITMAPSHADER_FILENAME).GetString().GetStd(),
            "/seq/f0.png");
  const CTrack* track = shader->FindCTrack(DescID(DescLevel(1000, DTYPE_FILENAME, 0)));
  ASSERT_NE(track, nullptr);
  // File names are not numbers, so the keys carry them as general data, read back below with
  // GetGeData instead of GetValue.
  const CCurve* keys = const_cast<CTrack*>(track)->GetCurve(CC_CURVE, false);
  ASSERT_EQ(keys->GetKeyCount(), 4);
  for (long i = 0; i < 4; ++i) {
    EXPECT_EQ(keys->GetKey(i)->GetTime(), BaseTime(i, 25));
    EXPECT_EQ(keys->GetKey(i)->GetGeData().GetFilename().GetString().GetStd(),
              "/seq/f" + std::to_string(i + 1) + ".png");
  }
  const BaseObject* background = m_doc->SearchObject(GeLoadString(10235));
  ASSERT_NE(background, nullptr);
  const auto* tag = dynamic_cast<const TextureTag*>(background->GetFirstTag());
  ASSERT_NE(tag, nullptr);
  EXPECT_EQ(tag->GetMaterial(m_doc), material);
  EXPECT_EQ(tag->GetData().GetLong(TEXTURETAG_PROJECTION), 4);
  EXPECT_EQ(tag->GetData().GetData(TEXTURETAG_TILE).GetType(), GeData::kLong);
}

TEST_F(InsertTest, SeparateBackdropSequenceStartsAtItsNumber) {
  TempResCopy folder;  // a scratch folder; its res/ does not matter
  // Creates 100 empty files, bd100 to bd199. They hold no image data, so the list has to be built
  // from the names alone.
  for (int i = 100; i <= 199; ++i)
    std::ofstream(folder.Path() + "/bd" + std::to_string(i) + ".png");
  m_dialog->SetBool(10121, true);
  m_dialog->SetString(10123, String(folder.Path()));
  m_dialog->SetString(10124, String("bd100.png"));
  const struct {
    double start_number;
    long first_key;
    const char* texture;
  } cases[] = {{150, 50, "bd150.png"}, {42, 0, "bd100.png"}};
  for (const auto& c : cases) {
    host::Reset();
    m_doc = GetActiveDocument();
    m_dialog->SetReal(10126, c.start_number);
    m_dialog->InsertTrackingData(Data(100), 0, 99, 1.0, nullptr);
    ASSERT_NE(m_doc->GetFirstMaterial(), nullptr);
    const BaseShader* shader = m_doc->GetFirstMaterial()->GetFirstShader();
    EXPECT_EQ(shader->GetData().GetFilename(BITMAPSHADER_FILENAME).GetString().GetStd(),
              folder.Path() + "/" + c.texture);
    const CCurve* keys = shader->GetFirstCTrack()->GetCurve(CC_CURVE, false);
    ASSERT_EQ(keys->GetKeyCount(), 100 - c.first_key);
    EXPECT_EQ(keys->GetKey(0)->GetTime(), BaseTime(c.first_key, 25));
    EXPECT_EQ(keys->GetKey(keys->GetKeyCount() - 1)->GetTime(), BaseTime(99, 25));
  }
}

// Camera and points are switched on as well, yet nothing of them may appear: the image list has to
// be found good before the document is touched. An empty name and a folder that does not exist are
// reported with different lines, so one capture serves both.
TEST_F(InsertTest, AFailedBackdropLeavesTheDocumentAsItWas) {
  m_dialog->SetBool(10121, true);
  m_dialog->SetString(10123, String(""));
  m_dialog->SetString(10124, String(""));
  LogCapture log;
  m_dialog->InsertTrackingData(Data(3), 0, 2, 1.0, nullptr);
  EXPECT_TRUE(logged(log, "get image list: empty filename"));
  m_dialog->SetString(10123, String("/nonexistent/folder"));
  m_dialog->SetString(10124, String("x001.png"));
  m_dialog->InsertTrackingData(Data(3), 0, 2, 1.0, nullptr);
  EXPECT_TRUE(logged(log, "get image list failed"));
  EXPECT_EQ(m_doc->GetFirstMaterial(), nullptr);
  EXPECT_EQ(m_doc->GetFirstObject(), nullptr);
  EXPECT_EQ(m_doc->GetMessageCount(MSG_UPDATE), 0);
  EXPECT_EQ(host::GetEventAddCount(), 0);
}

// A camera with a value that is not finite in the inserted range leaves the document as it was
// and tells the user; one outside the range does not matter.
TEST_F(InsertTest, ANonFiniteCameraIsRefused) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // The four changes reach position, rotation, focal length and field of view in turn, with NaN
  // and both infinities among them, so a check that left out one of these fields would let its
  // case through.
  for (const auto& change : std::vector<std::function<void(MainDialog::LocalCamera&)>>{
           [&](MainDialog::LocalCamera& c) { c.m_position[1] = nan; },
           [&](MainDialog::LocalCamera& c) { c.m_rotation[2] = inf; },
           [&](MainDialog::LocalCamera& c) { c.m_focal = nan; },
           [&](MainDialog::LocalCamera& c) { c.m_fov = -inf; }}) {
    // Another frame each time: the log folds a line that repeats the one before.
    const int k = static_cast<int>(host::GetDialogLog().size());
    MainDialog::TrackingData data = Data(4);
    change(data.m_cameras[k]);
    LogCapture log;
    m_dialog->InsertTrackingData(data, 0, 3, 1.0, nullptr);
    EXPECT_TRUE(logged(
        log, "the camera of frame " + std::to_string(k) + " has a value that is not finite"));
    EXPECT_EQ(m_doc->GetFirstObject(), nullptr);
    EXPECT_EQ(m_doc->GetFirstMaterial(), nullptr);
  }
  std::vector<std::string> shown;
  for (const std::string& line : host::GetDialogLog())
    if (line.rfind("message: ", 0) == 0) shown.push_back(line.substr(9));
  EXPECT_EQ(shown, std::vector<std::string>(
                       4, "InsertObjects: a camera is not valid, nothing was inserted"));
  MainDialog::TrackingData data = Data(4);
  // Camera 3 is damaged, but the range ends at 2, so the insert goes through.
  data.m_cameras[3].m_focal = nan;
  m_dialog->InsertTrackingData(data, 0, 2, 1.0, nullptr);
  EXPECT_NE(Camera(), nullptr);
}

// Whichever allocation the host refuses, the insert neither crashes nor leaks: what it allocated is
// freed or in the document. A refused backdrop track is reported and gets no keys.
TEST_F(InsertTest, EveryRefusedAllocationIsSurvived) {
  bool track_message_seen = false;
  // Lets n allocations succeed and refuses from there on, so that successive rounds fail one step
  // later in the insert. A fresh document each round keeps the objects of one round out of the
  // next.
  for (long n = 0; n < 40; ++n) {
    host::Reset();
    m_doc = GetActiveDocument();
    host::FailAllocationsAfter(n);
    m_dialog->InsertTrackingData(Data(2), 0, 1, 1.0, nullptr);
    // Turns the refusal off before the checks and the reset, which could otherwise be hit by it
    // themselves.
    host::FailAllocationsAfter(-1);
    const auto log = host::GetDialogLog();
    if (!log.empty() && log.back() == "message: InsertObjects: Problem creating CTrack") {
      track_message_seen = true;
      // By the time the track is refused, material and shader are already in the document and stay
      // there. The track must be absent altogether, not present without keys.
      ASSERT_NE(m_doc->GetFirstMaterial(), nullptr);
      EXPECT_EQ(m_doc->GetFirstMaterial()->GetFirstShader()->GetFirstCTrack(), nullptr);
    }
    // The reset frees the document with all that was inserted. Whatever is still alive after it
    // was allocated and then lost on the failure path of this round.
    host::Reset();
    EXPECT_EQ(host::GetLiveAtomCount(), 0) << "after " << n << " allocations";
  }
  // Guards the test itself: if no round reached the refusal of the track, the checks inside the
  // branch would have been skipped without notice.
  EXPECT_TRUE(track_message_seen);
}

TEST_F(InsertTest, WithoutTrackingDataNothingIsInserted) {
  LogCapture log;
  m_dialog->InsertTrackingObjects();
  EXPECT_TRUE(logged(log, "MainDialog::InsertTrackingObjects: got 0 cameras"));
  // The host's threads are stopped before it is known whether there is anything to insert, so the
  // count is 1 even here.
  EXPECT_EQ(host::GetStopAllThreadsCount(), 1);
  EXPECT_EQ(m_doc->GetFirstObject(), nullptr);
  EXPECT_EQ(host::GetEventAddCount(), 0);
  // The user who pressed Insert is told.
  EXPECT_EQ(host::GetDialogLog(),
            std::vector<std::string>{"message: " + GeLoadString(10212).GetStd()});
  // A range beyond the cameras is refused before anything is made.
  m_dialog->InsertTrackingData(Data(3), 3, 5, 1.0, nullptr);
  EXPECT_EQ(m_doc->GetFirstObject(), nullptr);
}

TEST_F(InsertTest, LocatorsAsNullsOrOnePointObject) {
  ListFP3D points;
  auto locator = new_point3d(1, 2, 3);
  // Bit 256 marks a point as a locator. The second point lacks it and is left out, which is why
  // the root has a single child below.
  locator->SetBitMaskValue(256, true);
  locator->SetName("corner");
  points.push_back(locator);
  points.push_back(new_point3d(7, 8, 9));
  m_dialog->SetLong(10119, 0);
  m_dialog->InsertLocators(points, 2.0);
  const BaseObject* root = m_doc->SearchObject(GeLoadString(10238));
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->GetDown(), nullptr);
  EXPECT_EQ(root->GetDown()->GetNext(), nullptr);
  EXPECT_EQ(root->GetDown()->GetName().GetStd(), "corner");
  EXPECT_EQ(root->GetDown()->GetAbsPos(), (Vector{2, -4, 6}));

  host::Reset();
  m_doc = GetActiveDocument();
  // With 1 the points go into one polygon object instead of a null each. An empty list still makes
  // that object, with no points and no polygons, whereas the other form is tested with a real
  // locator.
  m_dialog->SetLong(10119, 1);
  m_dialog->InsertLocators(ListFP3D(), 1.0);
  const auto* cloud = dynamic_cast<const PolygonObject*>(m_doc->GetFirstObject());
  ASSERT_NE(cloud, nullptr);
  EXPECT_EQ(cloud->GetName(), GeLoadString(10238));
  EXPECT_EQ(cloud->GetPointCount(), 0);
  EXPECT_EQ(cloud->GetPolygonCount(), 0);
}

TEST_F(InsertTest, InsertedDocumentReadsBack) {
  MainDialog::TrackingData data = Data(4);
  data.m_points = {vm::Vector3(0.1, 0.2, 0.3)};
  m_dialog->InsertTrackingData(data, 0, 3, 1.5, nullptr);
  std::stringstream text;
  host::WriteDocument(*m_doc, text);
  BaseDocument* back = host::ReadDocument(text);
  ASSERT_NE(back, nullptr);
  // The view's link to its camera has to be found again in the document that was read, not carried
  // over as a pointer. The camera it leads to must have the keys.
  const BaseObject* camera = back->GetBaseDraw(0)->GetSceneCamera(back);
  ASSERT_NE(camera, nullptr);
  const CCurve* y = Keys(camera, ID_BASEOBJECT_POSITION, VECTOR_Y);
  ASSERT_EQ(y->GetKeyCount(), 4);
  // Camera 3 has y = 2 * 3 = 6, times the scale of 1.5 is 9. The comparison is exact, so the text
  // form may not lose digits.
  EXPECT_EQ(y->GetKey(3)->GetValue(), 1.5 * 6);
  // The document read back belongs to the test. The host's reset does not have to know it, and the
  // count of live objects in TearDown must come out as 0.
  BaseDocument::Free(back);
}

// ---- the panel fields of the insert page ----

TEST_F(InsertTest, BackdropFieldsShowTheFirstImageAndItsRange) {
  // A marker text: calls that have nothing to show must leave the field alone instead of clearing
  // it.
  const String untouched("untouched");
  m_dialog->SetString(10124, untouched);
  ImageList empty;
  m_dialog->SetEditBackdrop(&empty);
  // A bare null would fit both overloads, the image list and the tracker; the cast picks the list.
  m_dialog->SetEditBackdrop(static_cast<const ImageList*>(nullptr));
  // The tracker has no frames yet: nothing to show.
  m_dialog->SetEditBackdrop(uic::Controller::GetInstance()->GetCTracker());
  String text;
  m_dialog->GetString(10124, text);
  EXPECT_EQ(text, untouched);

  const struct {
    int first, last, shown_first, shown_last;
  } cases[] = {{100, 199, 100, 199}, {-3, 7, 0, 7}};
  for (const auto& c : cases) {
    ImageList list;
    list.AddImage(("/seq/bd" + std::to_string(c.first) + ".png").c_str(), c.first);
    list.AddImage("/seq/bd_last.png", c.last);
    m_dialog->SetEditBackdrop(&list);
    m_dialog->GetString(10123, text);
    EXPECT_EQ(text.GetStd(), "/seq");
    m_dialog->GetString(10124, text);
    EXPECT_EQ(text.GetStd(), "bd" + std::to_string(c.first) + ".png");
    const host::Gadget* start = host::FindGadget(*m_dialog, 10126);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->value.GetLong(), c.shown_first);
    EXPECT_EQ(start->min, c.shown_first);
    EXPECT_EQ(start->max, c.shown_last);
    EXPECT_EQ(start->step, 1.0);
  }
}

TEST_F(InsertTest, QualityAndScale) {
  // Both values fit 1 / (1 + error): 0.5 gives 1 / 1.5 = 2 / 3, and no error gives the best
  // quality, 1.
  EXPECT_DOUBLE_EQ(MainDialog::RMSEtoQuality(0.5), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(MainDialog::RMSEtoQuality(0.0), 1.0);
  EXPECT_EQ(m_dialog->GetGlobalScaled(2.5), 2.5);  // scale 1 after construction
  // A reconstruction without points shows none.
  m_dialog->SetString(10133, String("kept"));
  m_dialog->UpdateInfoWidget();
  String text;
  m_dialog->GetString(10133, text);
  EXPECT_EQ(text.GetStd(), "--");
  m_dialog->GetString(10131, text);
  EXPECT_EQ(text.GetStd(), "0");
  // A reconstruction with a 3-D point seen in a frame: its point count, error and quality.
  {
    uic::MetaCTracker& tracker = *uic::Controller::GetInstance()->GetCTracker();
    // Holds the earlier reconstruction so that it survives the replacement and can be put back at
    // the end of the block.
    const SharedPtr<FeatureMap> before = tracker.GetFeatureMap();
    SharedPtr<TestFeatureMap> map;
    map.AllocNew();
    map->SetFinalRMSE(0.5);
    // Three points are stored but one alone is seen in a frame. The panel still counts 3, so the
    // count is that of the stored points, not of the observed ones.
    for (int i = 0; i < 3; ++i) map->GetFPoint3DListRef().push_back(new_point3d(i, 0, 5));
    tracker.SetFeatureMap(map);
    const SharedPtr<FeatureImage> frame = make_frame(&tracker, 0);
    add_point(frame, 10.0, 10.0)->SetFeaturePoint3D(map->GetFPoint3DListRef()[0]);
    tracker.AddFImage(frame);
    m_dialog->UpdateInfoWidget();
    m_dialog->GetString(10131, text);
    EXPECT_EQ(text.GetStd(), "3");
    m_dialog->GetString(10133, text);
    EXPECT_EQ(text.GetStd(), "0.5000 pel");
    m_dialog->GetString(10132, text);
    EXPECT_EQ(text.GetStd(), "66.67%");
    tracker.SetFeatureMap(before);
  }
  // No reconstruction at all: the panel keeps what it showed.
  const WithoutReconstruction none;
  m_dialog->SetString(10133, String("kept"));
  m_dialog->UpdateInfoWidget();
  m_dialog->GetString(10133, text);
  EXPECT_EQ(text.GetStd(), "kept");
}

// ---- locators and 3-D view objects ----

class SceneInsertTest : public InsertTest {
 protected:
  void SetUp() override {
    InsertTest::SetUp();
    // Selection lives in a global manager and would carry over from one test to the next. It is
    // cleared before and after each test, because the dialog's buttons and widgets act on what is
    // selected.
    UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(false, UIDBase::eFeaturePoint2D,
                                                               UIDBase::eVertexObject);
  }
  void TearDown() override {
    UIDManager::GetGlobalUIDManager()->SetSelectionStateForAll(false, UIDBase::eFeaturePoint2D,
                                                               UIDBase::eVertexObject);
    InsertTest::TearDown();
  }
  static Scene& TheScene() { return uic::Controller::GetInstance()->GetCTracker()->GetSceneRef(); }
  template <class T>
  T* Add(T* object, const char* name = nullptr) {
    if (name) object->SetName(name);
    TheScene().Insert(object);
    return object;
  }
  static KVRObject_Cone* Cone() {
    // Radius 0.5 and height 2, the sizes the cone test reads back from the host object.
    return new KVRObject_Cone(KVROrientation::Orientation(0), 0xFFFF0000u, 0.5f, 2.0f, 8);
  }
  BaseObject* ObjectRoot() const { return m_doc->SearchObject(GeLoadString(10239)); }
};

TEST_F(SceneInsertTest, LocatorOfTheSelectedPoint) {
  const SharedPtr<FeatureImage> frame = make_frame(nullptr, 0);
  const SharedPtr<FeaturePoint2D> p = add_point(frame, 3, 4);
  UIDManager::GetGlobalUIDManager()->SetSelectionState(p->GetUID(), true);
  // Without a 3-D point, and with one that is no locator: nothing.
  m_dialog->Insert3DLocator(nullptr);
  p->GetFeaturePoint3D() = new_point3d(1, 2, 3);
  m_dialog->Insert3DLocator(nullptr);
  EXPECT_EQ(m_doc->GetFirstObject(), nullptr);
  EXPECT_EQ(host::GetEventAddCount(), 0);

  p->GetFeaturePoint3D()->SetBitMaskValue(256, true);
  // The two points are 0.5 apart. Entering 1 as their true distance gives the scale 1 / 0.5 = 2,
  // with which the locator at (1, 2, 3) lands at (2, -4, 6).
  const SharedPtr<FeaturePoint3D> a = new_point3d(0, 0, 0), b = new_point3d(0, 0.5, 0);
  for (const auto& q : {a, b})
    UIDManager::GetGlobalUIDManager()->SetSelectionState(q->GetUID(), true);
  m_dialog->UpdateFPoint3DWidgets();
  m_dialog->SetReal(10093, 1.0);
  m_dialog->UpdateGlobalSceneScale();  // scale 2
  for (int i = 0; i < 2; ++i) {        // the second finds the root the first made
    ASSERT_TRUE(host::UserPress(*m_dialog, 10071));
  }
  const BaseObject* root = m_doc->SearchObject(GeLoadString(10238));
  ASSERT_NE(root, nullptr);
  // The second press must add to the root that is there. One root without a neighbour and two
  // children below it show that; a root made twice would appear as a sibling.
  EXPECT_EQ(root->GetNext(), nullptr);
  ASSERT_NE(root->GetDown(), nullptr);
  ASSERT_NE(root->GetDown()->GetNext(), nullptr);
  const BaseObject* locator = root->GetDown();
  EXPECT_EQ(locator->GetAbsPos(), (Vector{2, -4, 6}));
  EXPECT_EQ(locator->GetAbsScale(), (Vector{0.2f, 0.2f, 0.2f}));
  EXPECT_EQ(host::GetEventAddCount(), 2);
}

TEST_F(SceneInsertTest, ConeStandsOnItsBase) {
  KVRObject_Cone* cone = Add(Cone());
  // The scene's cone is placed by its tip, the host's by its centre. Half the height of 2 lies
  // between them, so a tip at y = 1 puts the centre at the origin.
  cone->SetPosition(vm::Vector3(0, 1, 0));
  m_dialog->InsertSceneObject(cone->GetUID(), nullptr);
  const BaseObject* root = ObjectRoot();
  ASSERT_NE(root, nullptr);
  const BaseObject* host_cone = root->GetDown();
  ASSERT_NE(host_cone, nullptr);
  EXPECT_EQ(host_cone->GetType(), Ocone);
  EXPECT_EQ(host_cone->GetName().GetStd(), "Cone (no name)");
  for (double v : {host_cone->GetAbsPos().x, host_cone->GetAbsPos().y, host_cone->GetAbsPos().z})
    EXPECT_NEAR(v, 0.0, 1e-12);
  EXPECT_EQ(host_cone->GetData().GetReal(PRIM_CONE_HEIGHT), 2.0);
  EXPECT_EQ(host_cone->GetData().GetReal(PRIM_CONE_BOTTOM_RADIUS), 0.5);
  // The default of -1 tells a stored radius of 0 from an entry that was not written.
  EXPECT_EQ(host_cone->GetData().GetReal(PRIM_CONE_TOP_RADIUS, -1), 0.0);
  // Upright: no rotation in the host.
  for (double v : {host_cone->GetAbsRot().x, host_cone->GetAbsRot().y, host_cone->GetAbsRot().z})
    EXPECT_NEAR(v, 0.0, 1e-9);
}

TEST_F(SceneInsertTest, PlaneAndMeshAreScaled) {
  m_dialog->SetReal(10093, 1.0);
  const SharedPtr<FeaturePoint3D> a = new_point3d(0, 0, 0), b = new_point3d(0, 0, 0.5);
  for (const auto& q : {a, b})
    UIDManager::GetGlobalUIDManager()->SetSelectionState(q->GetUID(), true);
  m_dialog->UpdateFPoint3DWidgets();
  m_dialog->SetReal(10093, 1.0);
  m_dialog->UpdateGlobalSceneScale();  // scale 2
  // The rectangle spans 3 by 1.5 in its own units, so at scale 2 the host's plane is 6 by 3. Size
  // and position are scaled separately, and both are checked.
  KVRObject_Rect* rect =
      Add(new KVRObject_Rect(0, 0, 3, 1.5f, 0xFF00FF00u, KVROrientation::Orientation(0)), "floor");
  rect->SetPosition(vm::Vector3(1, 2, 3));
  m_dialog->InsertSceneObject(rect->GetUID(), nullptr);
  const BaseObject* plane = m_doc->SearchObject(String("floor"));
  ASSERT_NE(plane, nullptr);
  EXPECT_EQ(plane->GetType(), Oplane);
  EXPECT_EQ(plane->GetAbsPos(), (Vector{2, -4, 6}));
  EXPECT_EQ(plane->GetData().GetReal(PRIM_PLANE_WIDTH), 6.0);
  EXPECT_EQ(plane->GetData().GetReal(PRIM_PLANE_HEIGHT), 3.0);

  auto* mesh = Add(new KVRObject_TriMesh(0xFF0000FFu));
  mesh->AddVertex(vm::Vector3(0, 0, 0));
  mesh->AddVertex(vm::Vector3(1, 0, 0));
  mesh->AddVertex(vm::Vector3(0, 1, 0));
  mesh->AddFace(0, 1, 2, 0, 0, 0);
  // Vertex numbers run from 0 to 2, so this face would make the host read beyond its points. It is
  // dropped and counted in the log, while the good face before it is kept.
  mesh->AddFace(0, 2, 9, 0, 0, 0);  // a corner beyond the vertices (a damaged project)
  vm::Matrix3 quarter;
  quarter.SetRotation(vm::Vector3(0, 0, 1), std::acos(-1.0) / 2);  // x to y
  mesh->SetRotation(quarter);
  LogCapture log;
  // Passing the root made for the plane puts the mesh below the same one. The mesh is then its
  // first child, ahead of the plane.
  m_dialog->InsertSceneObject(mesh->GetUID(), ObjectRoot());
  const auto* polygons = dynamic_cast<const PolygonObject*>(ObjectRoot()->GetDown());
  ASSERT_NE(polygons, nullptr);
  EXPECT_EQ(polygons->GetName().GetStd(), "Polygon (no name)");
  ASSERT_EQ(polygons->GetPointCount(), 3);
  const Vector p1 = polygons->GetPointR()[1];  // R (1, 0, 0) = (0, 1, 0), then s (x, -y, z)
  EXPECT_NEAR(p1.x, 0.0, 1e-12);
  EXPECT_NEAR(p1.y, -2.0, 1e-12);
  EXPECT_NEAR(p1.z, 0.0, 1e-12);
  ASSERT_EQ(polygons->GetPolygonCount(), 1);
  EXPECT_EQ(polygons->GetPolygonR()[0], CPolygon(0, 1, 2));
  EXPECT_TRUE(logged(log, "1 faces with corners beyond the 3 vertices left out"));
}

// The host object's axes, each times its scale, in host coordinates: an object turned by (-h, p, b)
// has the axes of a camera with pan h, tilt p, roll b, with y negated and up for the image's down.
std::array<vm::Vector3, 3> host_scaled_axes(const BaseObject& o) {
  PerspectiveCamera camera;
  camera.SetImageSize(640, 360);
  camera.SetPixelSize(0.05, 0.05);
  const Vector rot = o.GetAbsRot();
  CameraOperations::ApplyPTRFToCamera(camera, -rot.x, rot.y, rot.z, 35.0);
  auto unit = [](vm::Vector3 v) {
    // The camera's axes are used for their directions alone; their own lengths must not mix with
    // the object's scale, which is multiplied in afterwards.
    v.Normalize();
    return v;
  };
  const vm::Vector3 h = unit(camera.H()), v = unit(camera.V()), a = unit(camera.A());
  const Vector k = o.GetAbsScale();
  // Horizontal and viewing axis get y negated, as (x, y, z) to (x, -y, z). The vertical one points
  // down in the image, so it is turned round as well, which gives (-x, y, -z).
  return {vm::Vector3(h[0], -h[1], h[2]) * k.x, vm::Vector3(-v[0], v[1], -v[2]) * k.y,
          vm::Vector3(a[0], -a[1], a[2]) * k.z};
}

// Column j of the object's block (rotation times scale) in host coordinates, times sign.
vm::Vector3 host_column(const KVRObject& object, unsigned j, double sign) {
  const vm::Matrix3 t = object.GetTransform();
  return vm::Vector3(t(0, j), -t(1, j), t(2, j)) * sign;
}

// Ground truth for the object's own scale: each axis of the host object, with its scale, is the
// object's scaled axis it stands for (cone: x, y, z with y against the host's; plane: x, z, y).
TEST_F(SceneInsertTest, EachObjectKeepsItsOwnScaleAlongItsAxes) {
  vm::Matrix3 turn, tilt;
  turn.SetRotation(vm::Vector3(0, 1, 0), 0.4);
  tilt.SetRotation(vm::Vector3(1, 0, 0), -0.3);
  // Three different factors, so that two swapped axes cannot pass unnoticed. Together with a
  // rotation about two axes this also shows whether the scale is applied in the object's own axes
  // or in those of the world.
  const vm::Vector3 k(2.0, 3.0, 0.5);
  KVRObject_Cone* cone = Add(Cone(), "cone");
  KVRObject_Rect* rect =
      Add(new KVRObject_Rect(-1, -1, 1, 1, 0xFF00FF00u, KVROrientation::Orientation(0)), "plane");
  for (KVRObject* o : std::initializer_list<KVRObject*>{cone, rect}) {
    o->SetRotation(turn * tilt);
    o->SetScale(k);
    o->SetPosition(vm::Vector3(1, 2, 3));
    m_dialog->InsertSceneObject(o->GetUID(), nullptr);
  }
  struct Row {
    const char* name;
    unsigned column[3];
    double sign[3];
  };
  // The host's y runs against the cone's, hence the -1. The plane's y and z are exchanged: its
  // host y axis stands for the object's z and has the length 0.5, its host z axis stands for the
  // object's y and has the length 3.
  for (const Row& row : {Row{"cone", {0, 1, 2}, {1, -1, 1}}, Row{"plane", {0, 2, 1}, {1, 1, 1}}}) {
    const BaseObject* o = m_doc->SearchObject(String(row.name));
    ASSERT_NE(o, nullptr) << row.name;
    const KVRObject& source = row.name[0] == 'c' ? static_cast<const KVRObject&>(*cone) : *rect;
    const std::array<vm::Vector3, 3> axes = host_scaled_axes(*o);
    for (unsigned i = 0; i < 3; ++i) {
      const vm::Vector3 want = host_column(source, row.column[i], row.sign[i]);
      for (unsigned c = 0; c < 3; ++c)
        EXPECT_NEAR(axes[i][c], want[c], 1e-9) << row.name << " axis " << i;
    }
  }
  // The cone's centre lies half its scaled height from its tip.
  const BaseObject* host_cone = m_doc->SearchObject(String("cone"));
  // The height of 2 is scaled by the y factor of 3, and half of that, 3, is the way from tip to
  // centre. It is measured along the turned y axis and then flipped into host axes, with the
  // centre's y negated.
  const vm::Vector3 q = cone->GetPosition() - cone->GetRotation() * vm::Vector3(0, 3.0 * 2.0 / 2, 0);
  EXPECT_NEAR(host_cone->GetAbsPos().x, q[0], 1e-9);
  EXPECT_NEAR(host_cone->GetAbsPos().y, -q[1], 1e-9);
  EXPECT_NEAR(host_cone->GetAbsPos().z, q[2], 1e-9);

  // A mesh's points carry the scale in its own axes.
  auto* mesh = Add(new KVRObject_TriMesh(0xFF0000FFu), "mesh");
  mesh->AddVertex(vm::Vector3(1, 1, 1));
  mesh->AddVertex(vm::Vector3(1, 0, 0));
  mesh->AddVertex(vm::Vector3(0, 1, 0));
  mesh->AddFace(0, 1, 2, 0, 0, 0);
  mesh->SetRotation(turn);
  mesh->SetScale(k);
  m_dialog->InsertSceneObject(mesh->GetUID(), nullptr);
  const auto* polygons = dynamic_cast<const PolygonObject*>(m_doc->SearchObject(String("mesh")));
  ASSERT_NE(polygons, nullptr);
  // A mesh has no separate scale in the host: the transform, which scales first and then turns,
  // goes straight into the points. The global scale is still 1 in this test, so no other factor
  // comes in.
  const vm::Vector3 w = mesh->GetTransform() * vm::Vector3(1, 1, 1);
  EXPECT_NEAR(polygons->GetPointR()[0].x, w[0], 1e-12);
  EXPECT_NEAR(polygons->GetPointR()[0].y, -w[1], 1e-12);
  EXPECT_NEAR(polygons->GetPointR()[0].z, w[2], 1e-12);
}

TEST_F(SceneInsertTest, TheInsertButtonTakesTheSelectedObject) {
  KVRObject_Cone* cone = Add(Cone(), "pylon");
  // The button takes no argument. It finds its object through the scene's selection, so the cone
  // has to be selected before the press.
  ASSERT_TRUE(TheScene().SetSelected(cone->GetUID()));
  ASSERT_TRUE(host::UserPress(*m_dialog, 10096));
  ASSERT_NE(ObjectRoot(), nullptr);
  ASSERT_NE(ObjectRoot()->GetDown(), nullptr);
  EXPECT_EQ(ObjectRoot()->GetDown()->GetName().GetStd(), "pylon");
}

TEST_F(SceneInsertTest, NothingForUidZeroAndOnlyAnUpdateForOtherTypes) {
  // UID 0 means that no object is meant and passes without effect. An unknown UID is an error and
  // is logged. Neither adds an event.
  m_dialog->InsertSceneObject(0, nullptr);
  EXPECT_EQ(host::GetEventAddCount(), 0);
  LogCapture log;
  m_dialog->InsertSceneObject(123456789, nullptr);
  EXPECT_TRUE(logged(log, "couldn't get object from repository"));
  EXPECT_EQ(host::GetEventAddCount(), 0);
  // A cuboid is found in the scene but has no counterpart among the inserted types. The root is
  // made before the type is looked at, so it stays empty, and the document is still updated once.
  auto* cube = Add(new KVRObject_Cuboid(0xFFFFFFFFu, 1, 1));
  m_dialog->InsertSceneObject(cube->GetUID(), nullptr);
  ASSERT_NE(ObjectRoot(), nullptr);
  EXPECT_EQ(ObjectRoot()->GetDown(), nullptr);
  EXPECT_EQ(m_doc->GetMessageCount(MSG_UPDATE), 1);
  EXPECT_EQ(host::GetEventAddCount(), 1);
}

TEST_F(SceneInsertTest, TheObjectsBoxInsertsEveryUserObject) {
  // None: the document is untouched.
  m_dialog->InsertAllSceneObjects();
  EXPECT_EQ(m_doc->GetFirstObject(), nullptr);
  EXPECT_EQ(host::GetEventAddCount(), 0);

  Add(Cone(), "first");
  Add(Cone(), "second");
  // With the other three boxes off, whatever appears in the document comes from the objects box
  // alone.
  Boxes(false, false, false);
  m_dialog->SetBool(10114, true);
  m_dialog->InsertTrackingData(Data(2), 0, 1, 1.0, nullptr);
  const BaseObject* root = ObjectRoot();
  ASSERT_NE(root, nullptr);
  std::string names;
  // Going through the scene newest first, "second" is inserted before "first". Each new object
  // goes to the top below the root, so the two reversals cancel and the document shows the order
  // in which the objects were added.
  for (const BaseObject* o = root->GetDown(); o; o = o->GetNext())
    names += o->GetName().GetStd() + " ";
  EXPECT_EQ(names, "first second ");  // the scene's children come newest first
  // The two cones are still in the scene, so the missing root is due to the box and not to a lack
  // of objects.
  m_dialog->SetBool(10114, false);
  host::Reset();
  m_doc = GetActiveDocument();
  m_dialog->InsertTrackingData(Data(2), 0, 1, 1.0, nullptr);
  EXPECT_EQ(ObjectRoot(), nullptr);
}

}  // namespace
