/*
 * Checks the observers' eyes, ups and projections against geometry worked out independently here.
 * An observer has a rotation and a distance, and orbits a centre that is kept in the scene of the
 * controller's tracker, so a pan through one view shifts the others when they are next updated.
 * Input goes through UpdateProjection to move the observer, or through UpdateTransform to move the
 * grid or the whole scene while the observer stays. As the controller is shared by the tests,
 * those that use its scene first put it at rest.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "model/LogCapture.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "render/KVRObject_Grid.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/ViewerBase.h"

namespace {

using uic::ViewerBase;
using vm::Vector3;

constexpr double kDeg = M_PI / 180.0;

void expect_near(const Vector3& a, const Vector3& b, double tol, const char* what) {
  for (unsigned i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << what << " [" << i << "]";
}

// The pinhole the observer should be: eye, target, up and a 15-degree vertical field of view
// (aspect 1). Returns normalised image coordinates and the depth along the viewing direction.
Vector3 pinhole(const Vector3& eye, const Vector3& target, const Vector3& up, const Vector3& p) {
  // With f = (0, 0, 1) and up = (0, 1, 0) this gives s = (1, 0, 0) and u = (0, 1, 0). Up need not
  // be perpendicular to f, as u is derived again from f and s, but it must not be parallel to f,
  // or s has no length.
  Vector3 f = target - eye;
  f.Normalize();
  Vector3 s;
  s.CrossProduct(up, f);
  s.Normalize();
  Vector3 u;
  u.CrossProduct(f, s);
  const Vector3 d = p - eye;
  // Half of the 15-degree field of view. From the eye (0, 0, -200) the point (10, 0, 0) has depth
  // 200 and lands at x = 7.5958 * 10 / 200 = 0.38. A point at depth 0 would divide by zero, so the
  // tests keep their points off the eye's plane.
  const double cot = 1.0 / std::tan(7.5 * kDeg);
  const double depth = f * d;
  return Vector3(cot * (s * d) / depth, cot * (u * d) / depth, depth);
}

// The eye of a view turned by angle (radians) about x from (0, 0, -distance).
Vector3 eye_about_x(double angle, double distance) {
  return Vector3(0.0, distance * std::sin(angle), -distance * std::cos(angle));
}

vm::Matrix4 identity4() {
  vm::Matrix4 m;
  m.Identity();
  return m;
}

// The scene of the controller's tracker, which keeps the observers' orbit centre; with its grid and
// whole-scene transform at rest.
Scene& controller_scene() {
  uic::Controller& c = *uic::Controller::GetInstance();
  // The controller outlives a single test, so a tracker that is already there is kept and only its
  // scene is reset. The orbit centre is not reset here; constructing an ObserverView puts it back
  // at the origin.
  if (c.GetCTracker() == nullptr) c.SetCTracker(new uic::MetaCTracker());
  Scene& scene = *c.GetScene();
  scene.GetGroundGrid()->ClearTransform();
  scene.SetSceneTransform(identity4());
  return scene;
}

// Column 3 is the translation, columns 0 to 2 the turned axes.
Vector3 column(const vm::Matrix34& m, unsigned j) { return Vector3(m(0, j), m(1, j), m(2, j)); }

// Applies the 3x3 part only, as fits a direction; the translation is checked separately through
// column().
Vector3 turned(const vm::Matrix34& m, const Vector3& v) {
  Vector3 r;
  for (unsigned i = 0; i < 3; ++i) r[i] = m(i, 0) * v[0] + m(i, 1) * v[1] + m(i, 2) * v[2];
  return r;
}

TEST(ObserverPerspective, MatrixAndRefusedArguments) {
  vm::Matrix4 p;
  ASSERT_EQ(set_pmat_perspective(p, 15.0, 1.0, 0.1, 1000.0), 0);
  const double cot = 1.0 / std::tan(7.5 * kDeg);
  EXPECT_NEAR(p(0, 0), cot, 1e-12);
  EXPECT_NEAR(p(1, 1), cot, 1e-12);
  EXPECT_NEAR(p(0, 0), 7.595754, 1e-6);
  // Row 2 carries row 0's length.
  EXPECT_NEAR(std::hypot(p(2, 2), p(2, 3)), cot, 1e-12);
  EXPECT_NEAR(p(2, 2), 7.448278, 1e-6);
  EXPECT_NEAR(p(2, 3), 1.489507, 1e-6);
  // A last row ending in 1, 0 makes the fourth homogeneous coordinate the plain depth, which the
  // pinhole comparison below relies on.
  EXPECT_EQ(p(3, 2), 1.0);
  EXPECT_EQ(p(3, 3), 0.0);

  struct Case {
    double fovy, aspect, nearZ, farZ;
    long status;
  };
  // In turn: equal near and far planes, a zero aspect and a zero field of view, each with its own
  // status.
  const Case cases[] = {
      {15.0, 1.0, 5.0, 5.0, -1}, {15.0, 0.0, 0.1, 1000.0, -2}, {0.0, 1.0, 0.1, 1000.0, -3}};
  for (const Case& c : cases) {
    // Sixteen different values show up even a partial write: a refused call has to leave the
    // matrix untouched.
    vm::Matrix4 m(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16);
    EXPECT_EQ(set_pmat_perspective(m, c.fovy, c.aspect, c.nearZ, c.farZ), c.status);
    for (unsigned i = 0; i < 16; ++i) EXPECT_EQ(m(i / 4, i % 4), i + 1.0) << "status " << c.status;
  }
}

TEST(ObserverViews, InitialEyesAndUps) {
  TestViewer v;
  const auto& views = v.GetObserverViews();
  ASSERT_EQ(views.size(), 4u);
  const Vector3 tilted = eye_about_x(-0.2, 200.0);  // (0, -39.7339, -196.0133)
  // The axis (0, 1, 0) under the same turn about x as the eye, so it is perpendicular to the
  // viewing direction.
  const Vector3 tilted_up(0.0, std::cos(-0.2), std::sin(-0.2));
  struct Case {
    Vector3 eye, up;
  };
  // The first two views start out alike. The fourth is tied to the first: its eye is -200 times
  // tilted_up, and its up is the direction of the first view's eye.
  const Case cases[] = {
      {tilted, tilted_up},
      {tilted, tilted_up},
      {Vector3(200.0, 0.0, 0.0), tilted_up},
      {Vector3(0.0, -200.0 * std::cos(0.2), 200.0 * std::sin(0.2)),
       Vector3(0.0, -std::sin(0.2), -std::cos(0.2))},
  };
  EXPECT_NEAR(tilted[1], -39.7339, 1e-4);
  EXPECT_NEAR(tilted[2], -196.0133, 1e-4);
  for (unsigned i = 0; i < 4; ++i) {
    // A view's index in the list is its type, so the order of the views must match the enum.
    EXPECT_EQ(views[i].GetType(), static_cast<ViewerBase::ObserverViewType>(i));
    expect_near(views[i].GetEye(), cases[i].eye, 1e-9, "eye");
    expect_near(views[i].GetUp(), cases[i].up, 1e-12, "up");
  }
  EXPECT_EQ(v.GetSceneManipMode(), ViewerBase::eManipObserver);
}

TEST(ObserverViews, ProjectionIsThePinholeOfEyeTargetAndUp) {
  TestViewer v;
  const Vector3 origin(0.0, 0.0, 0.0);
  const Vector3 points[] = {Vector3(0, 0, 0), Vector3(10, -3, 4), Vector3(-25, 12, 60),
                            Vector3(1, 1, -100)};
  for (const auto& view : v.GetObserverViews()) {
    for (const Vector3& p : points) {
      const Vector3 want = pinhole(view.GetEye(), origin, view.GetUp(), p);
      vm::FixedVector<4u> h;
      h.MulEx(view.GetProjection(), p);
      // Comparing the fourth coordinate itself, not only the quotients, fixes the scale of the
      // matrix too: a multiple of it would give the same image but fail here.
      EXPECT_NEAR(h[3], want[2], 1e-9);
      EXPECT_NEAR(h[0] / h[3], want[0], 1e-9);
      EXPECT_NEAR(h[1] / h[3], want[1], 1e-9);
    }
  }
}

TEST(ObserverViews, InputTurnsByHalfTheDegreesAndKeepsTheDistance) {
  ViewerBase::ObserverView view(ViewerBase::eViewFree);
  ViewerBase::XInput input;
  view.UpdateProjection(input);
  expect_near(view.GetEye(), eye_about_x(-0.2, 200.0), 1e-9, "zero input");

  // Ten degrees of input turn the observer by five, from -0.2 to -0.2873 radians, which puts the
  // eye at about (0, -56.67, -191.80).
  input.m_rot = Vector3(10.0, 0.0, 0.0);
  view.UpdateProjection(input);
  expect_near(view.GetEye(), eye_about_x(-0.2 - 5.0 * kDeg, 200.0), 1e-9, "rot x");
  expect_near(view.GetUp(), Vector3(0.0, std::cos(-0.2 - 5.0 * kDeg), std::sin(-0.2 - 5.0 * kDeg)),
              1e-12, "rot x up");

  // A zero input only re-derives the eye.
  view.UpdateProjection(ViewerBase::XInput());
  expect_near(view.GetEye(), eye_about_x(-0.2 - 5.0 * kDeg, 200.0), 1e-9, "again");

  // A distance of 1 comes out as 3 once the projection is updated, and the eye is placed with the
  // raised value.
  view.SetDistance(1.0);
  view.UpdateProjection(ViewerBase::XInput());
  EXPECT_EQ(view.GetDistance(), 3.0);
  EXPECT_NEAR(view.GetEye().Length(), 3.0, 1e-12);

  // Roll about the viewing direction keeps the eye and turns the up vector by half the input.
  ViewerBase::ObserverView rolled(ViewerBase::eViewFree);
  // Without the start tilt the observer looks along z, so a roll is a plain turn about z: 60
  // degrees of input tip the up vector by 30, to (0.5, 0.866, 0).
  rolled.GetRotationRef().Identity();
  ViewerBase::XInput roll;
  roll.m_rot = Vector3(0.0, 0.0, 60.0);
  rolled.UpdateProjection(roll);
  expect_near(rolled.GetEye(), Vector3(0.0, 0.0, -200.0), 1e-9, "roll eye");
  expect_near(rolled.GetUp(), Vector3(std::sin(30.0 * kDeg), std::cos(30.0 * kDeg), 0.0), 1e-12,
              "roll up");
}

// The offset scales with the observer's distance: 0.4 of it back along A and 0.16 against V0. That
// is 80 and 32 at the initial 200, and 20 and 8 at 50. The orbit centre goes ahead of the camera
// instead, here 200 along A.
TEST(ObserverViews, CameraAttachedSitsBehindAndAboveTheCamera) {
  controller_scene();
  PerspectiveCamera camera;  // C 0, A (0, 0, 1), V0 (0, 1, 0)
  ASSERT_NEAR(camera.A()[2], 1.0, 1e-12);
  ASSERT_NEAR(camera.V0()[1], 1.0, 1e-12);
  ViewerBase::ObserverView view(ViewerBase::eViewFree);
  view.UpdateCameraAttached(camera);
  expect_near(view.GetEye(), Vector3(0.0, -32.0, -80.0), 1e-9, "eye");
  expect_near(view.GetUp(), Vector3(0.0, 1.0, 0.0), 1e-12, "up");
  if (uic::Controller::GetInstance()->GetScene() != nullptr)
    expect_near(uic::Controller::GetInstance()->GetScene()->GetOrbitCenter(),
                Vector3(0.0, 0.0, 200.0), 1e-12, "orbit centre");

  camera.SetPosition(Vector3(1.0, 2.0, 3.0));
  view.SetDistance(50.0);
  view.UpdateCameraAttached(camera);
  expect_near(view.GetEye(), Vector3(1.0, 2.0 - 8.0, 3.0 - 20.0), 1e-9, "moved camera");
}

TEST(ObserverViews, ApplyTransformTurnsAndIgnoresTranslation) {
  TestViewer v;
  // Copied before any transform. As the translation must change nothing, the same eyes also serve
  // as the start of the quarter turn.
  std::vector<Vector3> eyes, ups;
  for (const auto& view : v.GetObserverViews()) {
    eyes.push_back(view.GetEye());
    ups.push_back(view.GetUp());
  }
  vm::Matrix4 shift;
  shift.Identity();
  shift.SetTranslation(Vector3(5.0, -7.0, 11.0));
  v.ApplyObserverTransform(shift);
  for (unsigned i = 0; i < 4; ++i)
    expect_near(v.GetObserverViews()[i].GetEye(), eyes[i], 1e-9, "translation");

  // A quarter turn about y, (x, y, z) -> (z, y, -x), with a translation that is ignored.
  vm::Matrix4 turn;
  turn.Identity();
  turn.SetRotation(Vector3(0.0, 1.0, 0.0), M_PI / 2.0);
  turn.SetTranslation(Vector3(1.0, 2.0, 3.0));
  v.ApplyObserverTransform(turn);
  // For example, the third view's eye goes from (200, 0, 0) to (0, 0, -200).
  for (unsigned i = 0; i < 4; ++i) {
    const Vector3& e = eyes[i];
    const Vector3& u = ups[i];
    expect_near(v.GetObserverViews()[i].GetEye(), Vector3(e[2], e[1], -e[0]), 1e-9, "turned eye");
    expect_near(v.GetObserverViews()[i].GetUp(), Vector3(u[2], u[1], -u[0]), 1e-12, "turned up");
  }
}

TEST(ObserverScene, PanMovesTheSharedOrbitCentreByHalfTheInput) {
  Scene& scene = controller_scene();
  ViewerBase::ObserverView view(ViewerBase::eViewFree);
  view.GetRotationRef().Identity();
  ViewerBase::XInput pan;
  // The centre moves against the input and by half of it, so 2 along x gives -1.
  pan.m_trans = Vector3(2.0, 0.0, 0.0);
  view.UpdateProjection(pan);
  expect_near(scene.GetOrbitCenter(), Vector3(-1.0, 0.0, 0.0), 1e-12, "unrotated");
  expect_near(view.GetEye(), Vector3(-1.0, 0.0, -200.0), 1e-12, "eye follows");

  // A tilted observer pans along its own axes; a second observer orbits the same centre.
  ViewerBase::ObserverView tilted(ViewerBase::eViewFree);  // puts the centre back at the origin
  pan.m_trans = Vector3(0.0, 4.0, 0.0);
  tilted.UpdateProjection(pan);
  // Minus two times the tilted up vector, about (0, -1.96, 0.397).
  const Vector3 c(0.0, -2.0 * std::cos(-0.2), -2.0 * std::sin(-0.2));
  expect_near(scene.GetOrbitCenter(), c, 1e-12, "tilted");
  // A view keeps its old eye until it is updated; the zero input makes it pick up the centre that
  // the other one moved.
  view.UpdateProjection(ViewerBase::XInput());
  expect_near(view.GetEye(), c + Vector3(0.0, 0.0, -200.0), 1e-9, "shared");

  // The projection looks at the moved centre.
  const Vector3 points[] = {Vector3(0, 0, 0), Vector3(10, -3, 4), Vector3(-25, 12, 60)};
  for (const auto* v : {&view, &tilted}) {
    for (const Vector3& p : points) {
      const Vector3 want = pinhole(v->GetEye(), c, v->GetUp(), p);
      vm::FixedVector<4u> h;
      h.MulEx(v->GetProjection(), p);
      EXPECT_NEAR(h[3], want[2], 1e-9);
      EXPECT_NEAR(h[0] / h[3], want[0], 1e-9);
      EXPECT_NEAR(h[1] / h[3], want[1], 1e-9);
    }
  }
  // Resetting one observer resets the centre for all that share it.
  view.ResetObserver();
  expect_near(scene.GetOrbitCenter(), Vector3(0.0, 0.0, 0.0), 0.0, "reset");
}

TEST(ObserverScene, UpdateTransformTurnsTheGridAboutTheObserversAxes) {
  Scene& scene = controller_scene();
  ViewerBase::ObserverView view(ViewerBase::eViewFree);
  view.UpdateProjection(ViewerBase::XInput());  // the tilted start view about the origin
  const Vector3 eye = view.GetEye(), up = view.GetUp();
  // The centre is at the origin, so the normalised eye points from the centre to the observer,
  // against the viewing direction. For an untilted view v = (0, 0, -1) and up = (0, 1, 0), which
  // gives the side axis s = (1, 0, 0).
  Vector3 v = eye;
  v.Normalize();
  Vector3 s;
  s.CrossProduct(v, up);

  ViewerBase::XInput input;
  input.m_rot = Vector3(0.0, 90.0, 0.0);
  input.m_trans = Vector3(2.0, 4.0, 0.0);
  // The last argument chooses the grid (true) or the whole scene (false). Unlike an observer's
  // turn, the rotation takes the input in full degrees; the translation is still halved, so 2 and
  // 4 become 1 along s and 2 along up.
  view.UpdateTransform(input, &scene, true);
  // -90 degrees about up: up stays, the side axis turns to -v, v to the side axis.
  const vm::Matrix34& G = scene.GetGroundGrid()->GetTransPosMat();
  expect_near(turned(G, up), up, 1e-12, "up");
  expect_near(turned(G, s), -v, 1e-12, "side");
  expect_near(turned(G, v), s, 1e-12, "view");
  expect_near(column(G, 3), (s * 2.0 + up * 4.0) * 0.5, 1e-12, "translation");
  // Zero tolerance: the observer must not be touched at all, nor the scene transform while the
  // grid is being turned.
  expect_near(view.GetEye(), eye, 0.0, "observer eye");
  expect_near(view.GetUp(), up, 0.0, "observer up");
  EXPECT_EQ(scene.GetSceneTransform()(0, 3), 0.0);

  // Rotation about the side axis in full degrees, turning the scene instead of the grid.
  scene.GetGroundGrid()->ClearTransform();
  ViewerBase::XInput tilt;
  // Positive input turns positively about the side axis, whereas about up it turned by -90 for
  // +90. Up therefore goes to 0.866 up - 0.5 v.
  tilt.m_rot = Vector3(30.0, 0.0, 0.0);
  view.UpdateTransform(tilt, &scene, false);
  const vm::Matrix4& S = scene.GetSceneTransform();
  vm::Matrix34 S34;
  S34.CopyTopLeft(S);
  expect_near(turned(S34, s), s, 1e-12, "scene side");
  expect_near(turned(S34, up), up * std::cos(M_PI / 6.0) - v * std::sin(M_PI / 6.0), 1e-12,
              "scene up");
  expect_near(column(scene.GetGroundGrid()->GetTransPosMat(), 0), Vector3(1.0, 0.0, 0.0), 0.0,
              "grid stays");
  // Leaves the shared scene at rest again.
  scene.SetSceneTransform(identity4());

  LogCapture log;
  view.UpdateTransform(input, nullptr, true);
  EXPECT_TRUE(log.Has("Warning: :UpdateTransform: scene not set"));
}

}  // namespace
