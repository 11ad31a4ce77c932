#pragma once

#include "core/FixedMatrix.h"

// Three Euler angles (radians, each in [-pi, pi]) and the order code that produced them.
struct EulAngles {
  double x;
  double y;
  double z;
  long order;
};

// Euler angles of the rotation in the top-left 3 x 3 block of M for an order code (bits 0-4: frame,
// repetition, parity, first axis in bits 3-4). Order 17 (rotating frame, z first) is the one in
// use. At or below 1.6e-15 of the separating term the matrix counts as gimbal-locked and the angle
// that cannot be separated is 0.
EulAngles Eul_FromHMatrix(vm::Matrix4 M, int order);
