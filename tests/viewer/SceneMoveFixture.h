/*
 * Builds a small tracked scene with known camera poses, 3-D points and a cube, so that tests can
 * compare its state before and after a move of the whole scene. similarity() makes such a move and
 * transformed() predicts where a point lands under it. Reconstruction copies the current state
 * with Now(), and ExpectNear() compares two such copies within a relative tolerance, so a test
 * takes the first copy before it moves anything.
 */
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/FixedMatrix.h"
#include "render/KVRObject.h"
#include "viewer/TrackerFixture.h"

// |a - b| <= 1e-12 |b|.
inline ::testing::AssertionResult near(const vm::Vector3& a, const vm::Vector3& b) {
  vm::Vector3 d;
  d.Sub(a, b);
  // The bound scales with b, the expected value, so the arguments are not interchangeable, and a
  // zero b accepts an exact match only.
  if (d.Length() <= 1e-12 * b.Length()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a[0] << ", " << a[1] << ", " << a[2] << ") vs ("
                                       << b[0] << ", " << b[1] << ", " << b[2] << ")";
}

// Scale, a turn of a rad about (1, 2, 2) / 3 and the shift (t, -t / 2, 4 t): a move of the whole
// scene.
inline vm::Matrix4 similarity(double a = 0.7, double scale = 2.0, double t = 3.0) {
  const double c = std::cos(a), s = std::sin(a);
  const double u[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  vm::Matrix4 M;
  M.Identity();
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 3; ++j) {
      // Rodrigues' formula: c I + (1 - c) u u^T + s [u]x, with the last term added off the
      // diagonal.
      double r = (1 - c) * u[i] * u[j] + (i == j ? c : 0.0);
      if (i != j) {
        // k is the axis that is neither i nor j. For i = 0, j = 1 it is 2 and the sign is -1,
        // which gives the -s u[2] of the cross-product matrix.
        const unsigned k = 3 - i - j;
        const double sign = (j == (i + 1) % 3) ? -1.0 : 1.0;
        r += sign * s * u[k];
      }
      M(i, j) = scale * r;
    }
  M(0, 3) = t;
  M(1, 3) = -t / 2;
  M(2, 3) = 4 * t;
  return M;
}

// Takes x as a point with w = 1 and ignores the bottom row of M, so it holds for affine moves
// only.
inline vm::Vector3 transformed(const vm::Matrix4& M, const vm::Vector3& x) {
  vm::Vector3 y;
  for (unsigned i = 0; i < 3; ++i)
    y[i] = M(i, 0) * x[0] + M(i, 1) * x[1] + M(i, 2) * x[2] + M(i, 3);
  return y;
}

// Three frames with cameras at different places and turns, four 3-D points in the map (shown by
// the tracker's scene) and a user cube in the scene.
struct Reconstruction {
  Reconstruction() : data(3) {
    for (int i = 0; i < 3; ++i) {
      // Turned by 0.2 i rad about the y axis, then placed.
      PerspectiveCamera& camera = data.Frame(i)->GetCameraRef();
      vm::Matrix4 turn;
      turn.Identity();
      turn(0, 0) = turn(2, 2) = std::cos(0.2 * i);
      turn(0, 2) = std::sin(0.2 * i);
      turn(2, 0) = -turn(0, 2);
      camera.ApplyTransform(turn);
      // Set after the turn, so the final position does not depend on what the turn did to it.
      camera.SetPosition(vm::Vector3(i, 0.5 * i, -10.0));
    }
    const double xyz[][3] = {{1, 2, 3}, {-4, 0.5, 9}, {0, 0, 20}, {7, -3, 11}};
    for (const auto& p : xyz) data.map->AddFPoint3D(new_point3d(p[0], p[1], p[2]));
    data.tracker.UpdateScene();
    cube = new KVRObject(UIDBase::eCuboid);
    cube->SetPosition(vm::Vector3(5, 6, 7));
    data.tracker.GetSceneRef().Insert(cube);
  }

  struct State {
    std::vector<vm::Vector3> c, a, h, v, points;
    vm::Vector3 cube;
  };
  State Now() const {
    State s;
    for (int i = 0; i < 3; ++i) {
      const PerspectiveCamera& camera = data.Frame(i)->GetCamera();
      s.c.push_back(camera.C());
      s.a.push_back(camera.A());
      s.h.push_back(camera.H());
      s.v.push_back(camera.V());
    }
    // Copies the coordinates, not the pointer, so the snapshot stays as it is when the point moves
    // later.
    for (const auto& p : data.map->GetFPoint3DList()) s.points.push_back(*p);
    s.cube = cube->GetPosition();
    return s;
  }
  static void ExpectNear(const State& now, const State& expected) {
    for (size_t i = 0; i < expected.c.size(); ++i) {
      EXPECT_TRUE(near(now.c[i], expected.c[i])) << "C of frame " << i;
      EXPECT_TRUE(near(now.a[i], expected.a[i])) << "A of frame " << i;
      EXPECT_TRUE(near(now.h[i], expected.h[i])) << "H of frame " << i;
      EXPECT_TRUE(near(now.v[i], expected.v[i])) << "V of frame " << i;
    }
    for (size_t i = 0; i < expected.points.size(); ++i)
      EXPECT_TRUE(near(now.points[i], expected.points[i])) << "point " << i;
    EXPECT_TRUE(near(now.cube, expected.cube)) << "cube";
  }

  TrackerWithFrames data;
  KVRObject* cube;
};
