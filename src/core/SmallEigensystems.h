#pragma once

#include "core/FixedMatrix.h"

// Closed-form helpers of the small symmetric eigensystems (the eigensystem, SVD, rotation and
// inverse members of vm::Matrix2/3/4/34 and vm::Vector3/4 are defined with them).

// Sorts v[0..n) by decreasing magnitude (selection sort; the first of equal magnitudes stays
// first).
void sort_abs(double* v, int n);

// Writes into the first rows of `out` vectors orthogonal to every row of M and returns how many:
// 1 for rank N - 1, more for lower ranks, the N identity rows when M is below `threshold` (squared
// row length or, for 2 x 2, squared elements). The vectors are not normalised.
int GetOrthogonalVectorsFromMatrix(vm::FixedMatrix<2u, 2u>& out, const vm::FixedMatrix<2u, 2u>& M,
                                   double threshold);
int GetOrthogonalVectorsFromMatrix(vm::FixedMatrix<3u, 3u>& out, const vm::FixedMatrix<3u, 3u>& M,
                                   double threshold);
int GetOrthogonalVectorsFromMatrix(vm::FixedMatrix<4u, 4u>& out, const vm::FixedMatrix<4u, 4u>& M,
                                   double threshold);

// out = a vector orthogonal to v (not normalised; zero only for the zero vector).
void GetOrthogonalVectorFromVector(vm::FixedVector<3u>& out, const vm::FixedVector<3u>& v);
// out = a vector orthogonal to the 4-vectors a and b (not normalised).
void GetOrthogonalVectorFromTwoVectors(vm::FixedVector<4u>& out, const vm::FixedVector<4u>& a,
                                       const vm::FixedVector<4u>& b);
