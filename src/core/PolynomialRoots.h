#pragma once

// Real roots of polynomials of degree 2, 3 and 4: closed-form analysis of the critical points,
// safeguarded Newton iterations and deflation.
//
// Every solver writes its roots in ascending order into `roots` (room for as many roots as the
// degree) and returns how many it wrote. The bool argument selects the mode:
//   false (exact):      only real roots are reported; a pair made complex by rounding is dropped.
//   true (real roots):  the caller knows every root is real (a symmetric matrix's characteristic
//                       polynomial); as many roots as the degree are always reported, a pair pushed
//                       off the real axis coming back as a double root at the nearby critical
//                       point.
//
// Monic polynomials are given by their lower coefficients (x^3 + b x^2 + c x + d); the general
// forms take every coefficient from the highest power down.

// Extended precision (80-bit arithmetic, roots delivered as doubles).

// Roots of a x^2 + b x + c. A zero a gives -c / b twice (count 2), or 0 when b is 0 too.
int real_poly2_zeros(double* roots, long double a, long double b, long double c, bool real_roots);
// Roots of a x^3 + b x^2 + c x + d; a zero a falls back to the quadratic in exact mode.
int real_poly3_zeros(double* roots, long double a, long double b, long double c, long double d,
                     bool real_roots);
// Roots of a x^4 + ... + e; a zero a falls back to the cubic in the same mode.
int real_poly4_zeros(double* roots, long double a, long double b, long double c, long double d,
                     long double e, bool real_roots);

int real_poly2_zeros_1(double* roots, long double b, long double c, bool real_roots);
int real_poly3_zeros_1(double* roots, long double b, long double c, long double d, bool real_roots);
int real_poly4_zeros_1(double* roots, long double b, long double c, long double d, long double e,
                       bool real_roots);

// Newton refinement of a root of x^3 + b x^2 + c x + d from `start`; with `zero_start` the
// iteration may start at 0 instead when the step from there is shorter. Returns the start when
// no point with a smaller residual is found.
long double newton3(long double b, long double c, long double d, long double start,
                    bool zero_start);
// The same for x^4 + b x^3 + c x^2 + d x + e.
long double newton4(long double b, long double c, long double d, long double e, long double start,
                    bool zero_start);

// Double precision, monic only (the eigenvalue routines of the small symmetric matrices).

int RealPolynom2Zeros1(double* roots, double b, double c, bool real_roots);
int RealPolynom3Zeros1(double* roots, double b, double c, double d, bool real_roots);
int RealPolynom4Zeros1(double* roots, double b, double c, double d, double e, bool real_roots);

double newton3(double b, double c, double d, double start, bool zero_start);
double newton4(double b, double c, double d, double e, double start, bool zero_start);
