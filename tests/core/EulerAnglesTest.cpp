#include "core/EulerAngles.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

vm::Matrix4 rotation_x(double a) {
  return vm::Matrix4(1, 0, 0, 0, 0, std::cos(a), -std::sin(a), 0, 0, std::sin(a), std::cos(a), 0, 0,
                     0, 0, 1);
}

// Rz(z) Ry(y) Rx(x) as a homogeneous matrix with a translation that must be ignored.
vm::Matrix4 rotation_zyx(double x, double y, double z) {
  const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y);
  const double cz = std::cos(z), sz = std::sin(z);
  return vm::Matrix4(cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx, 7,  //
                     sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx, 8,  //
                     -sy, cy * sx, cy * cx, 9,                                    //
                     0, 0, 0, 1);
}

TEST(EulerAngles, IdentityGivesZerosForEveryOrder) {
  vm::Matrix4 identity;
  identity.Identity();
  for (int order = 0; order < 32; ++order) {
    const EulAngles e = Eul_FromHMatrix(identity, order);
    EXPECT_EQ(e.x, 0.0) << order;
    EXPECT_EQ(e.y, 0.0) << order;
    EXPECT_EQ(e.z, 0.0) << order;
    EXPECT_EQ(e.order, order);
  }
}

TEST(EulerAngles, OrderSeventeenReadsRotationsAboutX) {
  const double angles[] = {-1.5, -0.3, 0.0, 0.2, 1.0, 1.5};
  for (double a : angles) {
    const EulAngles e = Eul_FromHMatrix(rotation_x(a), 17);
    EXPECT_NEAR(e.x, 0.0, 1e-15) << a;
    EXPECT_NEAR(e.y, a, 1e-15) << a;
    EXPECT_NEAR(e.z, 0.0, 1e-15) << a;
  }
  // 90 degrees about x is gimbal lock: x = 0, y = pi/2, z from the top-left elements.
  vm::Matrix4 lock(1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 0, 0, 0, 1);
  const EulAngles e = Eul_FromHMatrix(lock, 17);
  EXPECT_EQ(e.x, 0.0);
  EXPECT_EQ(e.y, M_PI / 2);
  EXPECT_EQ(e.z, 0.0);
}

TEST(EulerAngles, OrderSeventeenRecoversTheAnglesOfThePanTiltRoll) {
  // For order 17 with cy = hypot(M22, M02): x = atan2(M02, M22), y = atan2(-M12, cy),
  // z = atan2(M10, M11); checked against the matrix entries of known rotations.
  const double cases[][3] = {{0.1, 0.2, 0.3}, {-0.7, 0.4, 2.5}, {1.2, -1.1, -3.0}};
  for (const auto& c : cases) {
    const vm::Matrix4 m = rotation_zyx(c[0], c[1], c[2]);
    const EulAngles e = Eul_FromHMatrix(m, 17);
    EXPECT_DOUBLE_EQ(e.x, std::atan2(m(0, 2), m(2, 2)));
    EXPECT_DOUBLE_EQ(e.y, std::atan2(-m(1, 2), std::sqrt(m(2, 2) * m(2, 2) + m(0, 2) * m(0, 2))));
    EXPECT_DOUBLE_EQ(e.z, std::atan2(m(1, 0), m(1, 1)));
  }
}

TEST(EulerAngles, GimbalThresholdDecidesTheBranch) {
  // M10 = M11 = 1 and M01 = 0 make the two branches' z differ: pi/4 above the threshold, 0 at it.
  struct Case {
    double m22;
    double z;
  };
  const Case cases[] = {{1.7e-15, M_PI / 4}, {1.6e-15, 0.0}, {1e-16, 0.0}};
  for (const Case& c : cases) {
    vm::Matrix4 m(1, 0, 0, 0, 1, 1, 0, 0, 0, 0, c.m22, 0, 0, 0, 0, 1);
    const EulAngles e = Eul_FromHMatrix(m, 17);
    EXPECT_DOUBLE_EQ(e.z, c.z) << c.m22;
    EXPECT_EQ(e.x, 0.0) << c.m22;
  }
  // Repeated-axis order (bit 1) uses sy = hypot(M[i][j], M[i][k]) against the same threshold.
  vm::Matrix4 identity;
  identity.Identity();
  const EulAngles rep = Eul_FromHMatrix(identity, 2);
  EXPECT_EQ(rep.y, 0.0);
}

TEST(EulerAngles, ParityNegatesAndFrameSwaps) {
  const vm::Matrix4 m = rotation_zyx(0.1, 0.2, 0.3);
  const EulAngles even = Eul_FromHMatrix(m, 0);  // static frame, x first
  const EulAngles odd = Eul_FromHMatrix(m, 4);
  const EulAngles rotating = Eul_FromHMatrix(m, 1);
  // Order 0 (i = x, j = y, k = z): x = atan2(M21, M22), y = atan2(-M20, cy), z = atan2(M10, M00).
  EXPECT_DOUBLE_EQ(even.x, 0.1);
  EXPECT_DOUBLE_EQ(even.y, 0.2);
  EXPECT_DOUBLE_EQ(even.z, 0.3);
  EXPECT_EQ(rotating.x, even.z);
  EXPECT_EQ(rotating.z, even.x);
  // Odd parity (i = x, j = z, k = y) negates its own decoding.
  EXPECT_DOUBLE_EQ(odd.x, -std::atan2(m(1, 2), m(1, 1)));
  EXPECT_DOUBLE_EQ(odd.y, -std::atan2(-m(1, 0), std::sqrt(m(0, 0) * m(0, 0) + m(2, 0) * m(2, 0))));
  EXPECT_DOUBLE_EQ(odd.z, -std::atan2(m(2, 0), m(0, 0)));
}

}  // namespace
