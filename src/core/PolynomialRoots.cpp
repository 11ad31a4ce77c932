#include "core/PolynomialRoots.h"

#include <cmath>

// One algorithm, two precisions: T is long double for the extended family and double for the
// double family. Square roots and the magnitude tests that steer Newton are taken on values
// rounded to double in both, so the two families branch alike.
namespace {

template <typename T>
T root_of(T x) {
  return T(std::sqrt(double(x)));
}

template <typename T>
double mag(T x) {
  return std::fabs(double(x));
}

template <typename T>
T cubic_value(T b, T c, T d, T x) {
  return ((x + b) * x + c) * x + d;
}

template <typename T>
T cubic_slope(T b, T c, T x) {
  return (3 * x + 2 * b) * x + c;
}

template <typename T>
T quartic_value(T b, T c, T d, T e, T x) {
  return (((x + b) * x + c) * x + d) * x + e;
}

template <typename T>
T quartic_slope(T b, T c, T d, T x) {
  return ((4 * x + 3 * b) * x + 2 * c) * x + d;
}

// Newton from x0 on a monic polynomial. `Value` and `Slope` evaluate p and p'; (value0, slope0)
// are p and p' at 0, used when a step from 0 would be shorter than the one from x0.
template <typename T, typename Value, typename Slope>
T newton(Value value, Slope slope, T value0, T slope0, T x0, bool zero_start, int max_steps) {
  const T f0 = value(x0);
  T start = x0;
  T f = f0;
  T g = slope(x0);
  if (zero_start && mag(slope0 * f0) > mag(g * value0)) {
    start = 0;
    f = value0;
    g = slope0;
  }
  if (g == 0) return start;
  T step = f / g;
  int steps_left = max_steps;
  T x = start;
  T previous;
  T previous_value;
  for (;;) {
    previous = x;
    previous_value = f;
    x = x - step;
    f = value(x);
    g = slope(x);
    if (g == 0) break;
    const T next = f / g;
    --steps_left;
    const bool shrinking = mag(next) < mag(step);
    step = next;
    if (!shrinking || steps_left <= 0) break;
  }
  if (mag(previous_value) < mag(f0)) return previous;
  // Never a point worse than the caller's start: after a failed run from 0, 0 itself may be far
  // off any root.
  return x0;
}

template <typename T>
T newton3_t(T b, T c, T d, T start, bool zero_start) {
  return newton<T>([&](T x) { return cubic_value(b, c, d, x); },
                   [&](T x) { return cubic_slope(b, c, x); }, d, c, start, zero_start, 60);
}

template <typename T>
T newton4_t(T b, T c, T d, T e, T start, bool zero_start) {
  return newton<T>([&](T x) { return quartic_value(b, c, d, e, x); },
                   [&](T x) { return quartic_slope(b, c, d, x); }, e, d, start, zero_start, 80);
}

template <typename T>
int poly2(double* roots, T b, T c, bool real_roots) {
  const T D = b * b - 4 * c;
  if (D > 0) {
    const T s = root_of(D);
    roots[0] = double(-(b + s) / 2);
    roots[1] = double(-(b - s) / 2);
    return 2;
  }
  if (D == 0 || real_roots) {
    roots[0] = roots[1] = double(-b / 2);
    return 2;
  }
  return 0;
}

template <typename T>
int poly3(double* roots, T b, T c, T d, bool real_roots) {
  const T D = b * b - 3 * c;
  if (D <= 0) {
    // Monotone: the only candidate for a double root pair is the inflection point.
    const T x0 = -b / 3;
    const T p0 = cubic_value(b, c, d, x0);
    if (real_roots || p0 == 0) {
      roots[0] = roots[1] = roots[2] = double(x0);
      return 3;
    }
    // Newton crossing the inflection point can stall on the growing steps near it, so 0 is
    // a start only on the root's side of it.
    if (p0 > 0)
      roots[0] = double(newton3_t(b, c, d, x0 - 1, x0 > 0));
    else
      roots[0] = double(newton3_t(b, c, d, x0 + 1, x0 < 0));
    return 1;
  }

  const T s = root_of(D);
  const T x1 = -(b + s) / 3;  // local maximum
  const T x2 = -(b - s) / 3;  // local minimum
  const T p1 = cubic_value(b, c, d, x1);
  const T p2 = cubic_value(b, c, d, x2);

  if (p1 <= 0) {
    if (real_roots || p1 == 0) {
      roots[0] = roots[1] = double(x1);
      roots[2] = double(-2 * x1 - b);
      return 3;
    }
    // Starting at 0 is safe only when no critical point lies between 0 and the root.
    roots[0] = double(newton3_t(b, c, d, x2 + s, x2 < 0));
    return 1;
  }
  if (p2 >= 0) {
    if (real_roots || p2 == 0) {
      roots[0] = double(-2 * x2 - b);
      roots[1] = roots[2] = double(x2);
      return 3;
    }
    roots[0] = double(newton3_t(b, c, d, x1 - s, x1 > 0));
    return 1;
  }

  // Three real roots.
  if (p1 < T(-0.1) * p2) {
    // The two left roots crowd around the maximum: start from the parabola through it.
    const T h = root_of(p1 / (-3 * x1 - b));
    const T r0 = newton3_t(b, c, d, x1 - h, x1 > 0);
    const T r1 = newton3_t(b, c, d, x1 + h, x1 < 0 && 0 < x2);
    const T r2 = newton3_t(b, c, d, -(b + r0 + r1), x2 < 0);
    roots[0] = double(r0);
    roots[1] = double(r1);
    roots[2] = double(r2);
    return 3;
  }
  if (T(0.1) * p1 > -p2) {
    const T h = root_of(p2 / (-3 * x2 - b));
    const T r1 = newton3_t(b, c, d, x2 - h, x1 < 0 && 0 < x2);
    const T r2 = newton3_t(b, c, d, x2 + h, x2 < 0);
    const T r0 = newton3_t(b, c, d, -(b + r1 + r2), x1 > 0);
    roots[0] = double(r0);
    roots[1] = double(r1);
    roots[2] = double(r2);
    return 3;
  }

  // Well separated: find the outer root on the longer side, deflate to a quadratic.
  const T L = 2 * x1 - x2;
  const T R = 2 * x2 - x1;
  if (mag(R) > mag(L)) {
    const T r = newton3_t(b, c, d, L, x1 > 0);
    const int n = poly2<T>(roots + 1, b + r, c + r * (b + r), real_roots);
    if (n != 2) {
      roots[0] = double(r);
      return 1;
    }
    roots[0] = double(r);
    return 3;
  }
  const T r = newton3_t(b, c, d, R, x2 < 0);
  const int n = poly2<T>(roots, b + r, c + r * (b + r), real_roots);
  if (n != 2) {
    roots[0] = double(r);
    return 1;
  }
  roots[2] = double(r);
  return 3;
}

// Divides x^4 + ... by (x - r), solves the cubic quotient and merges r into its sorted roots.
template <typename T>
int deflate_quartic(double* roots, T b, T c, T d, T r, bool real_roots) {
  const T b1 = b + r;
  const T c1 = c + r * b1;
  const T d1 = d + r * c1;
  const int n = poly3<T>(roots, b1, c1, d1, real_roots);
  const double root = double(r);
  int i = n;
  while (i > 0 && roots[i - 1] > root) {
    roots[i] = roots[i - 1];
    --i;
  }
  roots[i] = root;
  return n + 1;
}

// Roots of the quotient of x^4 + ... by (x - r0)(x - r1), real-roots mode.
template <typename T>
void deflate_pair(double* roots, T b, T c, T r0, T r1) {
  const T sum = r0 + r1;
  const T b2 = b + sum;
  poly2<T>(roots, b2, c - r0 * r1 + b2 * sum, true);
}

// Roots of the quotient of x^4 + ... by (x - m)^2, real-roots mode.
template <typename T>
void deflate_double(double* roots, T b, T c, T m) {
  poly2<T>(roots, b + 2 * m, c + 2 * b * m + 3 * m * m, true);
}

template <typename T>
int poly4(double* roots, T b, T c, T d, T e, bool real_roots) {
  double critical[3];
  const int count = poly3<T>(critical, T(0.75) * b, T(0.5) * c, T(0.25) * d, false);
  auto value = [&](T x) { return quartic_value(b, c, d, e, x); };
  // Minus half the curvature at x.
  auto half_bend = [&](T x) { return -((6 * x + 3 * b) * x + c); };

  // The quartic with its only minimum at m.
  auto from_minimum = [&](T m) {
    const T y = value(m);
    if (y >= 0) {
      if (real_roots) {
        roots[0] = roots[1] = roots[2] = roots[3] = double(m);
        return 4;
      }
      if (y == 0) {
        roots[0] = roots[1] = double(m);
        return 2;
      }
      return 0;
    }
    const T k = half_bend(m);
    const T t = k < 0 ? root_of(y / k) : T(1);
    const T u = m + b / 4;  // offset of m from the mean of the four roots
    T start;
    if ((u < 0 ? -u : u) > t)
      start = m + u;
    else
      start = u >= 0 ? m + t : m - t;
    const T r = newton4_t(b, c, d, e, start, start > m ? m < 0 : m > 0);
    return deflate_quartic(roots, b, c, d, r, real_roots);
  };

  if (count == 1) return from_minimum(critical[0]);
  if (count != 3) return 0;

  const T m1 = critical[0];
  const T m2 = critical[1];
  const T m3 = critical[2];
  const T y1 = value(m1);
  const T y2 = value(m2);
  const T y3 = value(m3);

  if (m1 == m3 && y1 < 0) {
    // p' / 4 = (x - m)^3, so p = (x - m)^4 + y: the roots are m -+ (-y)^(1/4). Newton cannot
    // leave m itself, where p' is 0; the pair off the real axis becomes the double root m.
    const T t = root_of(root_of(-y1));
    if (real_roots) {
      roots[0] = double(m1 - t);
      roots[1] = roots[2] = double(m1);
      roots[3] = double(m1 + t);
      return 4;
    }
    roots[0] = double(m1 - t);
    roots[1] = double(m1 + t);
    return 2;
  }

  if (y2 > 0 && y1 < 0 && T(0.1) * y2 > -y1) {
    // The left minimum only just below zero.
    const T h = root_of(y1 / -((6 * m1 + 3 * b) * m1 + c));
    const T r0 = newton4_t(b, c, d, e, m1 - h, m1 > 0);
    const T r1 = newton4_t(b, c, d, e, m1 + h, m1 < 0 && 0 < m2);
    roots[0] = double(r0);
    roots[1] = double(r1);
    if (y3 >= 0) {
      if (real_roots || y3 == 0) {
        roots[2] = roots[3] = double(m3);
        return 4;
      }
      return 2;
    }
    deflate_pair(roots + 2, b, c, r0, r1);
    return 4;
  }
  if (y2 > 0 && y1 < -10 * y2 && y3 < -10 * y2) {
    // The maximum only just above zero between two deep minima.
    const T h = root_of(y2 / half_bend(m2));
    const T r0 = newton4_t(b, c, d, e, m2 - h, false);
    const T r1 = newton4_t(b, c, d, e, m2 + h, false);
    double q[2];
    deflate_pair(q, b, c, r0, r1);
    roots[0] = q[0];
    roots[1] = double(r0);
    roots[2] = double(r1);
    roots[3] = q[1];
    return 4;
  }
  if (y2 > 0 && y3 < 0 && T(0.1) * y2 > -y3) {
    // The right minimum only just below zero.
    const T h = root_of(y3 / -((6 * m3 + 3 * b) * m3 + c));
    const T r0 = newton4_t(b, c, d, e, m3 - h, m2 < 0 && 0 < m3);
    const T r1 = newton4_t(b, c, d, e, m3 + h, m3 < 0);
    if (y1 >= 0) {
      if (real_roots || y1 == 0) {
        roots[0] = roots[1] = double(m1);
        roots[2] = double(r0);
        roots[3] = double(r1);
        return 4;
      }
      roots[0] = double(r0);
      roots[1] = double(r1);
      return 2;
    }
    deflate_pair(roots, b, c, r0, r1);
    roots[2] = double(r0);
    roots[3] = double(r1);
    return 4;
  }
  if (y3 > y1) {
    if ((y3 >= 0 && real_roots) || y3 == 0) {
      deflate_double(roots, b, c, m3);
      roots[2] = roots[3] = double(m3);
      return 4;
    }
    if (y1 >= 0) {
      if (y1 == 0) {
        roots[0] = roots[1] = double(m1);
        return 2;
      }
      return 0;
    }
  } else {
    if ((y1 >= 0 && real_roots) || y1 == 0) {
      roots[0] = roots[1] = double(m1);
      deflate_double(roots + 2, b, c, m1);
      return 4;
    }
    if (y3 >= 0) {
      if (y3 == 0) {
        roots[0] = roots[1] = double(m3);
        return 2;
      }
      return 0;
    }
  }

  // Two coinciding critical points are a saddle, where Newton cannot start: the remaining one is
  // the only minimum.
  if (m1 == m2) return from_minimum(m3);
  if (m2 == m3) return from_minimum(m1);

  // An outer root, then the cubic quotient. With both minima below zero the smaller start is
  // taken; with one minimum above zero there is no root beyond it, so the other side is taken.
  const T L = 2 * m1 - m2;
  const T R = 2 * m3 - m2;
  const bool left = y3 >= 0 || (y1 < 0 && mag(R) > mag(L));
  const T r = left ? newton4_t(b, c, d, e, L, m1 > 0) : newton4_t(b, c, d, e, R, m3 < 0);
  return deflate_quartic(roots, b, c, d, r, real_roots);
}

// One Newton step of each reported root on the caller's (non-monic) polynomial, whose
// coefficients `coef` run from the highest power down; the roots keep their order.
void polish(double* roots, int count, const long double* coef, int degree) {
  for (int k = 0; k < count; ++k) {
    const long double x = roots[k];
    long double p = coef[0];
    long double g = degree * coef[0];
    for (int i = 1; i <= degree; ++i) {
      p = p * x + coef[i];
      if (i < degree) g = g * x + (degree - i) * coef[i];
    }
    if (g != 0) roots[k] = double(x - p / g);
  }
}

}  // namespace

int real_poly2_zeros_1(double* roots, long double b, long double c, bool real_roots) {
  return poly2<long double>(roots, b, c, real_roots);
}

int real_poly3_zeros_1(double* roots, long double b, long double c, long double d,
                       bool real_roots) {
  return poly3<long double>(roots, b, c, d, real_roots);
}

int real_poly4_zeros_1(double* roots, long double b, long double c, long double d, long double e,
                       bool real_roots) {
  return poly4<long double>(roots, b, c, d, e, real_roots);
}

int real_poly2_zeros(double* roots, long double a, long double b, long double c, bool real_roots) {
  int count;
  if (a == 0) {
    if (b == 0) return 0;
    roots[0] = roots[1] = double(-c / b);
    count = 2;
  } else {
    const long double s = 1 / a;
    count = real_poly2_zeros_1(roots, b * s, c * s, real_roots);
  }
  const long double coef[] = {a, b, c};
  polish(roots, count, coef, 2);
  return count;
}

int real_poly3_zeros(double* roots, long double a, long double b, long double c, long double d,
                     bool real_roots) {
  int count;
  if (a == 0) {
    count = real_poly2_zeros(roots, b, c, d, false);
  } else {
    const long double s = 1 / a;
    count = real_poly3_zeros_1(roots, b * s, c * s, d * s, real_roots);
  }
  const long double coef[] = {a, b, c, d};
  polish(roots, count, coef, 3);
  return count;
}

int real_poly4_zeros(double* roots, long double a, long double b, long double c, long double d,
                     long double e, bool real_roots) {
  int count;
  if (a == 0) {
    count = real_poly3_zeros(roots, b, c, d, e, real_roots);
  } else {
    const long double s = 1 / a;
    count = real_poly4_zeros_1(roots, b * s, c * s, d * s, e * s, real_roots);
  }
  const long double coef[] = {a, b, c, d, e};
  polish(roots, count, coef, 4);
  return count;
}

long double newton3(long double b, long double c, long double d, long double start,
                    bool zero_start) {
  return newton3_t(b, c, d, start, zero_start);
}

long double newton4(long double b, long double c, long double d, long double e, long double start,
                    bool zero_start) {
  return newton4_t(b, c, d, e, start, zero_start);
}

int RealPolynom2Zeros1(double* roots, double b, double c, bool real_roots) {
  return poly2<double>(roots, b, c, real_roots);
}

int RealPolynom3Zeros1(double* roots, double b, double c, double d, bool real_roots) {
  return poly3<double>(roots, b, c, d, real_roots);
}

int RealPolynom4Zeros1(double* roots, double b, double c, double d, double e, bool real_roots) {
  return poly4<double>(roots, b, c, d, e, real_roots);
}

double newton3(double b, double c, double d, double start, bool zero_start) {
  return newton3_t(b, c, d, start, zero_start);
}

double newton4(double b, double c, double d, double e, double start, bool zero_start) {
  return newton4_t(b, c, d, e, start, zero_start);
}
