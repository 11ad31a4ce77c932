/*
 * Pins down the exact bytes and texts the writer produces in both modes, and checks that the
 * reader turns them back into the same numbers. Small cases compare output with literals; a
 * million random values then test the text floats against strtod and the project's own parser. The
 * locale test changes state of the whole process, so it collects its results first and restores
 * the C locale before it asserts anything.
 */
#include "project/DataBaseOut.h"

#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "model/LogCapture.h"
#include "project/ProjectFiles.h"

namespace {

std::string afloat(double x) {
  char buf[40];
  // The string takes its extent from the returned value, so it does not depend on a terminating
  // zero.
  return std::string(buf, DataBaseOut::FormatAFloat(buf, x));
}

TEST(DataBaseOut, HeaderOfEachMode) {
  for (char mode : {'a', 'b'}) {
    TempFile f;
    {
      // The writer is closed and gone before the file is read, so everything it wrote has reached
      // the file.
      DataBaseOut out;
      ASSERT_EQ(out.Open(f.Path(), mode), 1);
      EXPECT_EQ(out.IsBinaryMode(), mode == 'b');
      EXPECT_EQ(out.GetFileVersion(), 1.0);
      out.Close();
      out.Close();  // a second close is harmless
    }
    EXPECT_EQ(f.Read(), header_of(mode));
  }
  // Compares the shared helper with a literal as well; otherwise a helper and a writer that
  // changed together would go unnoticed.
  EXPECT_EQ(std::string(header_of('b')), "MKRP\nVersion 1.0\nMode binary\nEndian big\n");
}

TEST(DataBaseOut, UnknownModeOrPathGivesZero) {
  TempFile f;
  LogCapture log;
  DataBaseOut out;
  // Open reports failure by returning 0 here, where the reader throws.
  EXPECT_EQ(out.Open(f.Path(), 'x'), 0);
  EXPECT_TRUE(log.Has("Warning: unknown output-mode should be 'a' or 'b'")) << log.lines.size();
  EXPECT_EQ(out.Open("/nonexistent-dir/x.tpj", 'a'), 0);
}

TEST(DataBaseOut, VarintsAreZigzagGroupsLowestFirst) {
  const struct {
    long v;
    const char* bytes;
  } cases[] = {{0, "00"},     {1, "04"},      {-1, "02"},     {63, "FC"},
               {64, "01 02"}, {100, "91 02"}, {1000, "A1 1E"}};
  // Zigzag maps 0, -1, 1 to 0, 1, 2. Each byte then holds seven bits above a continuation flag in
  // bit 0. For 100 the zigzag value is 200 = 1 * 128 + 72: the first byte is 72 * 2 + 1 = 0x91,
  // the last 1 * 2 = 0x02.
  for (const auto& c : cases)
    EXPECT_EQ(hex(write_body('b', [&](DataBaseOut& o) { o.PutInt(c.v); })), c.bytes) << c.v;
  EXPECT_EQ(write_body('a', [](DataBaseOut& o) { o.PutInt(-1234567); }), " -1234567");
  // The smallest long has no positive counterpart, so a writer that simply negated it would
  // overflow.
  EXPECT_EQ(write_body('a', [](DataBaseOut& o) { o.PutInt(LONG_MIN); }), " -9223372036854775808");
}

TEST(DataBaseOut, SeparatorsAndStringsOfEachMode) {
  auto write = [](DataBaseOut& o) {
    o.IncTabs();
    o.PutID(0x63, "FImage");
    o.PutStartSeparator();
    o.PutVectorSeparator();
    o.PutVectorEndSeparator();
    o.PutString("a b");
    o.DecTabs();
    o.PutTabs();
    o.PutEndSeparator();
  };
  EXPECT_EQ(write_body('a', write), "\tFImage {\n [\n]\n \"a b\"}\n");
  // Tabs leave no trace in binary mode. The bytes are the id, one byte for each separator, and the
  // string with its closing zero.
  EXPECT_EQ(hex(write_body('b', write)), "63 10 13 14 61 20 62 00 11");
}

TEST(DataBaseOut, BinaryFloatsAreSinglesLeastSignificantFirst) {
  const double v[3] = {1.0, -2.0, 0.1};
  EXPECT_EQ(hex(write_body('b', [&](DataBaseOut& o) { o.PutFloats(v, 3); })),
            "00 00 80 3F 00 00 00 C0 CD CC CC 3D");
  // The same calls give text floats separated by a leading blank; 0.1 keeps four digits, as
  // explained by the forms below.
  EXPECT_EQ(write_body('a', [&](DataBaseOut& o) { o.PutFloats(v, 3); }), " 1 -2 0.1000");
}

struct FloatCase {
  double x;
  const char* text;
};

TEST(DataBaseOut, TextFloatForms) {
  // Whole numbers such as 640 have no point. Other values from 1 up to 10000 get eight digits in
  // all. Below 1, eight digits follow the leading zeros, cut to four when the last four are zero:
  // 0.006 gives 0.006000, but 0.00012345 keeps 12345000. A fraction that would round up to the
  // next unit stays at nines, so 1.999999999 becomes 1.9999999.
  const FloatCase cases[] = {{1.5, "1.5000000"},
                             {123.456, "123.45600"},
                             {640, "640"},
                             {0.5, "0.5000"},
                             {0.006, "0.006000"},
                             {0.00012345, "0.00012345000"},
                             {-2.25, "-2.2500000"},
                             {12345.678, "12345.678"},
                             {0.00001, "1e-05"},
                             {-0.0, "0"},
                             {1.999999999, "1.9999999"},
                             {0.0, "0"},
                             {0.0001, "0.0001"},
                             {10000, "10000"},
                             {9999.99999, "9999.9999"},
                             {0.0999999999, "0.099999999"},
                             {0.12345678, "0.12345678"},
                             {1e300, "1e+300"},
                             {-123456789.0, "-1.2345679e+08"}};
  for (const auto& c : cases) EXPECT_EQ(afloat(c.x), c.text) << c.x;
  // What printf gives in the branches it owns.
  for (double x : {0.0, 1e-5, 0.0001, 12345.678, 1e300, 4.9e-324, 99999999.5}) {
    char ref[40];
    // Negative zero is not among these values: printf would write "-0", the writer gives "0".
    std::snprintf(ref, sizeof(ref), "%.8g", x);
    EXPECT_EQ(afloat(x), ref) << x;
  }
}

TEST(DataBaseOut, NanAndInfinityAreWrittenAndReadBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const FloatCase cases[] = {{std::nan(""), "nan"}, {inf, "inf"}, {-inf, "-inf"}};
  for (const auto& c : cases) EXPECT_EQ(afloat(c.x), c.text);
  for (const auto& c : cases) {
    double v = 0;
    ASSERT_TRUE(FileScanner::ParseAFloat(c.text, &v)) << c.text;
    // A NaN is unequal even to itself, so it needs its own check.
    if (std::isnan(c.x))
      EXPECT_TRUE(std::isnan(v));
    else
      EXPECT_EQ(v, c.x);
  }
}

// The value of one unit of the last digit the writer keeps for x, and whether the writer clamped
// a fraction that rounded up to a whole unit (then the text is up to one unit off).
double last_unit(double m, const std::string& text, bool* clamped) {
  *clamped = text.size() >= 8 && text.compare(text.size() - 8, 8, "99999999") == 0;
  if (m >= 1.0 && m < 10000.0) {
    // d counts the digits before the point, which leaves 8 - d after it: 123.456 has d = 3 and a
    // unit of 1e-5.
    const int d = m >= 1000 ? 4 : m >= 100 ? 3 : m >= 10 ? 2 : 1;
    // The test for eight nines at the end fails here because the point stands among the digits, as
    // in 9999.9999, so the fraction is examined alone.
    const size_t dot = text.find('.');
    *clamped =
        dot != std::string::npos && text.find_first_not_of('9', dot + 1) == std::string::npos;
    return std::pow(10.0, -(8 - d));
  }
  if (m > 0.0001 && m < 1.0) {
    // k counts the zeros right after the point: 0.006 has two, so its unit is 1e-10.
    const int k = m >= 0.1 ? 0 : m >= 0.01 ? 1 : m >= 0.001 ? 2 : 3;
    return std::pow(10.0, -(8 + k));
  }
  *clamped = false;
  // Eight significant digits from printf: for 12345.678 the logarithm rounds down to 4, and the
  // unit is 1e-3.
  return std::pow(10.0, std::floor(std::log10(m)) - 7);
}

TEST(DataBaseOut, TextFloatsReadBackWithinHalfAUnit) {
  std::mt19937_64 rng(35);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-9, 9);
  int clamped_count = 0;
  for (int i = 0; i < 1000000; ++i) {
    // Magnitudes run from 1e-9 to 1e10 and so reach all the forms of last_unit.
    const double x = (rng() & 1 ? -1.0 : 1.0) * mantissa(rng) * std::pow(10.0, exponent(rng));
    const std::string text = afloat(x);
    // Ground truth reader: strtod in the C locale.
    const double back = std::strtod(text.c_str(), nullptr);
    bool clamped;
    const double unit = last_unit(std::fabs(x), text, &clamped);
    clamped_count += clamped;
    // Rounding is off by half a unit at most, a clamped value by a whole one. The last factor
    // allows for rounding in this arithmetic itself.
    const double tolerance = (clamped ? 1.0 : 0.5) * unit * (1 + 1e-9);
    ASSERT_LE(std::fabs(back - x), tolerance) << x << " written as " << text;
    double ours;
    ASSERT_TRUE(FileScanner::ParseAFloat(text.c_str(), &ours));
    ASSERT_EQ(ours, back) << text;
  }
  // Keeps the wider tolerance an exception. Fractions that really are all nines count too: about
  // 53000 values lie between 1000 and 10000, and one in 10000 of them ends in .9999, so around
  // five are expected.
  EXPECT_LT(clamped_count, 100);
}

TEST(DataBaseOut, VarintsRoundTripThroughTheReader) {
  // -64 is the last negative value to fit one byte and 64 the first positive one to need two; the
  // extremes of long need the most bytes.
  const long values[] = {0,    1,        -1,       63,           -64,         64,
                         1000, LONG_MAX, LONG_MIN, LONG_MAX - 1, LONG_MIN + 1};
  std::string body = write_body('b', [&](DataBaseOut& o) {
    for (long v : values) o.PutInt(v);
  });
  TempFile f(header_of('b') + body);
  DataBaseIn in;
  in.Open(f.Path());
  for (long v : values) EXPECT_EQ(in.GetInt(), v);
}

// A locale whose decimal separator is a comma: an installed one, or one built into the test's
// temporary directory when localedef is there.
bool set_comma_locale() {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "de_DE"})
    if (std::setlocale(LC_NUMERIC, name) != nullptr) return true;
  const std::string dir = testing::TempDir();
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir + "camsolv_de_DE' >/dev/null 2>&1";
  // A nonzero exit is not final: the directory may exist all the same, and setlocale below decides
  // whether it is usable.
  if (std::system(cmd.c_str()) != 0 &&
      std::system(("test -d '" + dir + "camsolv_de_DE'").c_str()) != 0)
    return false;
  ::setenv("LOCPATH", dir.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "camsolv_de_DE") != nullptr;
}

TEST(DataBaseOut, NumbersIgnoreADecimalCommaLocale) {
  if (!set_comma_locale()) GTEST_SKIP() << "no decimal-comma locale here";
  char probe[16];
  std::snprintf(probe, sizeof(probe), "%.1f", 1.5);
  // Proves that printf really writes a comma now; without this a locale with a point would let the
  // test pass while checking nothing.
  const bool comma = std::string(probe) == "1,5";
  const std::string body = write_body('a', [](DataBaseOut& o) {
    o.PutFloat(1.5);
    o.PutFloat(1e-05);
    // This value and 1e-05 take the printf form, where the locale could put in a comma; 1.5 takes
    // the writer's own.
    o.PutFloat(123456.78);
  });
  TempFile f(header_of('a') + body + "\n");
  double v[3] = {};
  {
    DataBaseIn in;
    in.Open(f.Path());
    in.GetFloats(v, 3);
  }
  // Must come before the assertions, since a failing ASSERT returns at once and would leave the
  // comma to later tests.
  std::setlocale(LC_NUMERIC, "C");
  ASSERT_TRUE(comma) << probe;
  EXPECT_EQ(body, " 1.5000000 1e-05 123456.78");
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], 1e-05);
  EXPECT_EQ(v[2], 123456.78);
}

}  // namespace
