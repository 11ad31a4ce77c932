/*
 * Tests a curve of 3-vectors keyed by integer times, interpolated linearly between keys and held
 * at the end values outside them. A lookup also reports a status: 0 without keys, 1 on a key, 2
 * between keys, 3 outside. The tests fill a curve through SetValue, then read it back by time or
 * key by key.
 */
#include "core/Curve.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "core/FixedVector.h"

namespace {

using Curve3 = qelm::Curve<vm::Vector3>;

void expect_vec(const vm::Vector3& v, double x, double y, double z, const char* what) {
  EXPECT_NEAR(v[0], x, 1e-12) << what;
  EXPECT_NEAR(v[1], y, 1e-12) << what;
  EXPECT_NEAR(v[2], z, 1e-12) << what;
}

// Reads the keys in index order, so one comparison with a list checks their order, count and
// uniqueness.
std::vector<long> key_times(const Curve3& c) {
  std::vector<long> times;
  for (unsigned long i = 0; i < c.GetNumTimeDataValues(); ++i) {
    long t;
    vm::Vector3 v;
    EXPECT_TRUE(c.GetTimeDataValue(&t, &v, i));
    times.push_back(t);
  }
  return times;
}

}  // namespace

TEST(Curve, SingleKeyIsExactOnlyAtItsTime) {
  Curve3 c;
  c.SetValue(5, vm::Vector3(1, 2, 3));
  struct Case {
    long t;
    int status;
  };
  // A lone key has no neighbour to interpolate with, so it is held on both sides, out to the
  // extreme times.
  for (const Case k : {Case{5, 1}, Case{4, 3}, Case{6, 3}, Case{LONG_MIN, 3}, Case{LONG_MAX, 3}}) {
    vm::Vector3 out(0, 0, 0);
    EXPECT_EQ(c.GetValue(&out, k.t), k.status) << "t " << k.t;
    expect_vec(out, 1, 2, 3, "single key");
  }
}

TEST(Curve, LookupInterpolatesBetweenAndClampsOutside) {
  Curve3 c;
  c.SetValue(0, vm::Vector3(1, 2, 3));     // A
  c.SetValue(10, vm::Vector3(11, -8, 3));  // B
  c.SetValue(20, vm::Vector3(0, 0, 0));    // C
  struct Case {
    long t;
    int status;
    double x, y, z;
  };
  const Case cases[] = {
      {3, 2, 4, -1, 3},       // A + (B - A) 0.3
      {-1, 3, 1, 2, 3},       // before the first key
      {0, 1, 1, 2, 3},        // first key
      {10, 1, 11, -8, 3},     // inner key
      {15, 2, 5.5, -4, 1.5},  // halfway from B to C
      {20, 1, 0, 0, 0},       // last key
      {21, 3, 0, 0, 0},       // after the last key
  };
  for (const Case& k : cases) {
    vm::Vector3 out;
    EXPECT_EQ(c.GetValue(&out, k.t), k.status) << "t " << k.t;
    expect_vec(out, k.x, k.y, k.z, "pointer form");
    Curve3::ReturnStatus status;
    expect_vec(c.GetValue(k.t, &status), k.x, k.y, k.z, "value form");
    EXPECT_EQ(status, k.status) << "t " << k.t;
  }
  expect_vec(c.GetValue(3, nullptr), 4, -1, 3, "no status wanted");
}

TEST(Curve, EmptyCurveLeavesPointerAloneAndReturnsZero) {
  const Curve3 c;
  // Non-zero start values would reveal a write by the pointer form.
  vm::Vector3 out(7, 8, 9);
  EXPECT_EQ(c.GetValue(&out, 0), 0);
  expect_vec(out, 7, 8, 9, "untouched");
  // Starts from a different status, so the 0 expected below has to be stored by the call.
  Curve3::ReturnStatus status = Curve3::eExact;
  expect_vec(c.GetValue(0, &status), 0, 0, 0, "zero, not unset elements");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(c.FindEqual(0), -1);
  EXPECT_FALSE(c.GetTimeDataValue(nullptr, nullptr, 0));
}

TEST(Curve, SetValueKeepsKeysSortedAndUnique) {
  Curve3 c;
  // This order inserts at the front, in the middle and at the end.
  for (long t : {5L, 1L, 9L, 3L, 7L, 0L, 10L}) c.SetValue(t, vm::Vector3(t, 0, 0));
  EXPECT_EQ(key_times(c), (std::vector<long>{0, 1, 3, 5, 7, 9, 10}));

  c.SetValue(3, vm::Vector3(-1, -1, -1));  // existing time: replaced, count kept
  EXPECT_EQ(c.GetNumTimeDataValues(), 7u);
  vm::Vector3 out;
  EXPECT_EQ(c.GetValue(&out, 3), 1);
  expect_vec(out, -1, -1, -1, "replaced");

  EXPECT_EQ(c.FindEqual(7), 4);
  EXPECT_EQ(c.FindEqual(4), -1);
  // The arguments are first, last and time. Among 0, 1, 3, 5, 7, 9, 10 the first key not before 4
  // is 5, at index 3.
  EXPECT_EQ(c.FindGreaterOrEqual(0, 7, 4), 3);
  EXPECT_EQ(c.FindGreaterOrEqual(0, 7, 11), 7);  // all earlier: last
  EXPECT_EQ(c.FindGreaterOrEqual(0, 7, -5), 0);
}

TEST(Curve, RemoveValueTakesOnlyExactKeys) {
  Curve3 c;
  for (long t : {0L, 10L, 20L}) c.SetValue(t, vm::Vector3(t, t, t));
  EXPECT_FALSE(c.RemoveValue(15));
  EXPECT_EQ(key_times(c), (std::vector<long>{0, 10, 20}));
  EXPECT_TRUE(c.RemoveValue(10));
  EXPECT_FALSE(c.RemoveValue(10));
  EXPECT_EQ(key_times(c), (std::vector<long>{0, 20}));
  // With key 10 gone, time 5 is a quarter of the way from 0 to 20, and 0.25 x 20 = 5.
  expect_vec(c.GetValue(5, nullptr), 5, 5, 5, "bridged gap");
}

TEST(Curve, KeyAccessRejectsNullAndOutOfRange) {
  Curve3 c;
  c.SetValue(4, vm::Vector3(1, 1, 1));
  // These values must survive the refused calls; a single null pointer also stops the other output
  // from being written.
  long t = -7;
  vm::Vector3 v(2, 2, 2);
  EXPECT_FALSE(c.GetTimeDataValue(&t, &v, 1));
  EXPECT_FALSE(c.GetTimeDataValue(nullptr, &v, 0));
  EXPECT_FALSE(c.GetTimeDataValue(&t, nullptr, 0));
  EXPECT_EQ(t, -7);
  expect_vec(v, 2, 2, 2, "nothing written");
  EXPECT_TRUE(c.GetTimeDataValue(&t, &v, 0));
  EXPECT_EQ(t, 4);
  expect_vec(v, 1, 1, 1, "key 0");
}

// Times come from project files: keys spanning the whole 64-bit range still interpolate.
TEST(Curve, ExtremeKeyTimesInterpolateWithoutOverflow) {
  Curve3 c;
  // The keys lie 2^64 - 1 apart, which a signed 64-bit difference cannot hold. Time 0 is almost
  // exactly halfway, hence (1, 2, 3).
  c.SetValue(LONG_MIN, vm::Vector3(0, 0, 0));
  c.SetValue(LONG_MAX, vm::Vector3(2, 4, 6));
  vm::Vector3 out;
  EXPECT_EQ(c.GetValue(&out, 0), 2);
  EXPECT_NEAR(out[0], 1.0, 1e-9);
  EXPECT_NEAR(out[1], 2.0, 1e-9);
  EXPECT_NEAR(out[2], 3.0, 1e-9);
}
