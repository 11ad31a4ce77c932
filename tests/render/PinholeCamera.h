#pragma once

#include <cmath>

#include "core/FixedMatrix.h"
#include "core/FixedVector.h"

// The tests' own pinhole camera, in double: a world point X shows at pixel
// principal point + (r0 . (X, 1), r1 . (X, 1)) / r2 . (X, 1), pixel centres at integer + 0.5.
struct PinholeCamera {
  vm::Matrix34 matrix;    // rows 0, 1 carry the focal length in pixels, row 2 the depth
  vm::Vector2 principal;  // buffer pixels

  // Looking from `eye` at `target`, image y along the projection of -up, focal length in pixels.
  static PinholeCamera LookAt(const vm::Vector3& eye, const vm::Vector3& target,
                              const vm::Vector3& up, double focal_px,
                              const vm::Vector2& principal) {
    vm::Vector3 z = target - eye;
    z.Normalize();
    vm::Vector3 x;
    x.CrossProduct(z, up);  // image x to the right when y points down
    x.Normalize();
    vm::Vector3 y;
    y.CrossProduct(z, x);
    PinholeCamera c;
    const vm::Vector3 rows[3] = {x, y, z};
    for (unsigned i = 0; i < 3; ++i) {
      const double f = i < 2 ? focal_px : 1.0;
      for (unsigned j = 0; j < 3; ++j) c.matrix(i, j) = f * rows[i][j];
      c.matrix(i, 3) = -f * (rows[i] * eye);
    }
    c.principal = principal;
    return c;
  }

  // The 4 x 4 projection the render context reads rows 0, 1 and 3 of.
  vm::Matrix4 Projection() const {
    vm::Matrix4 p;
    p.Clear();
    for (unsigned j = 0; j < 4; ++j) {
      p(0, j) = matrix(0, j);
      p(1, j) = matrix(1, j);
      p(3, j) = matrix(2, j);
    }
    return p;
  }

  // Depth along the optical axis (row 2).
  double Depth(const vm::Vector3& X) const { return matrix[2].MulEx(X, true); }

  vm::Vector2 Project(const vm::Vector3& X) const {
    const double w = Depth(X);
    return vm::Vector2(principal[0] + matrix[0].MulEx(X, true) / w,
                       principal[1] + matrix[1].MulEx(X, true) / w);
  }

  // The ray through pixel position (u, v): origin and direction in world coordinates.
  void Ray(double u, double v, vm::Vector3& origin, vm::Vector3& direction) const {
    vm::Matrix3 M, Mi;
    vm::Vector3 t;
    for (unsigned i = 0; i < 3; ++i) {
      for (unsigned j = 0; j < 3; ++j) M(i, j) = matrix(i, j);
      t[i] = matrix(i, 3);
    }
    Mi.Invert(M);
    origin.Mul(Mi, t);
    origin.Negate();
    direction.Mul(Mi, vm::Vector3(u - principal[0], v - principal[1], 1.0));
  }
};
