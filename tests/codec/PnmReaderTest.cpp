/*
 * Writes small PNM files from string literals, reads each one back through the img_* calls and
 * compares the result with values worked out by hand. decode() makes the whole round trip, open,
 * field copy, line reads and close, and hands back a Decoded, so the tests look at plain values
 * after the stream is closed. The tests go from good files of each type, through short data and
 * broken headers, to notices about the maximum value and very long lines. Because stderr is
 * captured too, the order and number of printed errors are part of what is checked.
 */
#include "codec/PnmReader.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/CodecTestFiles.h"
#include "codec/ImgIo.h"

namespace {

// Copy of what the stream held while it was open. After a failed open the size fields and pixels
// keep their zero or empty defaults, and just open and err say something.
struct Decoded {
  long open = 0;
  long lines = 0;  // result of the first failing line, or 0
  uint32_t width = 0, height = 0;
  int bits = 0, channels = 0;
  uint32_t line_bytes = 0;
  std::string name;
  std::vector<uint32_t> pixels;  // all lines read, in stored order
  std::string err;               // everything printed on stderr
};

// Runs one file through open, line reads and close. The default prefix names the format in the
// path; with an empty one the open gets the bare path and has to recognise the contents.
Decoded decode(CodecTestFiles& files, const std::string& bytes,
               const std::string& prefix = "pnm:") {
  Decoded d;
  const std::string path = prefix + files.Write("image.pnm", bytes);
  auto s = new_stream();
  // Capturing starts before the open, since header errors are printed there. gtest allows one
  // stderr capture at a time, so each path from here must reach GetCapturedStderr; a return in
  // between would break the next decode().
  testing::internal::CaptureStderr();
  d.open = img_open_read(s.get(), path.c_str());
  if (d.open == 0) {
    d.width = s->width;
    d.height = s->height;
    d.bits = s->bits_per_pixel;
    d.channels = s->channels;
    d.line_bytes = s->line_bytes;
    d.name = s->format_name;
    std::vector<uint32_t> line(s->width);
    // Stops at the first failing line. That line is not appended, so pixels holds whole lines and
    // its size tells how far the reading got.
    for (uint32_t y = 0; y < s->height && d.lines == 0; ++y) {
      d.lines = img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get());
      if (d.lines == 0) d.pixels.insert(d.pixels.end(), line.begin(), line.end());
    }
    // Reached after a successful open alone. A failed open must release its own descriptor, which
    // the descriptor counts in the tests below rely on.
    img_close(s.get());
  }
  d.err = testing::internal::GetCapturedStderr();
  return d;
}

// Puts v in each colour byte, so grey(5) is 0x050505. v must stay below 256, or it spills into the
// next channel.
uint32_t grey(uint32_t v) { return v << 16 | v << 8 | v; }

// In a bitmap a set bit is black. In the P4 case of width 10, 0xA5 is 10100101 and gives B W B W W
// B W B, then the top two bits of 0xC0 give B B; its other six bits are padding.
const uint32_t W = 0x00FFFFFF, B = 0;

}  // namespace

TEST(PnmReader, Variants) {
  struct Case {
    const char* what;
    // Data containing a zero byte needs the std::string constructor with a length, because
    // conversion from a plain literal stops at the first zero. The length counts header and
    // samples: "P5 2 1 256\n" is 11 bytes, plus 4 makes 15.
    std::string bytes;
    uint32_t width, height;
    int bits, channels;
    // Follows the type as well as the width: raw P4 packs bits, so 10 pixels take 2 bytes, while
    // ASCII P1 counts one byte a pixel, so 4 pixels take 4. A 48-bit pixel takes 6.
    uint32_t line_bytes;
    const char* name;
    std::vector<uint32_t> pixels;
  };
  // clang-format off
  const Case cases[] = {
      {"P5 8-bit", "P5 2 2 255\n\x01\x02\x03\xff", 2, 2, 8, 1, 2, "PGM-8r",
       {grey(1), grey(2), grey(3), grey(255)}},
      {"P5 maximum 256 is 16-bit", std::string("P5 2 1 256\n\x12\x34\x01\x00", 15), 2, 1, 16, 1, 4,
       "PGM-16r", {grey(0x12), grey(0x01)}},
      {"P6 8-bit", "P6 1 2 255\n\x11\x22\x33\x44\x55\x66", 1, 2, 24, 3, 3, "PPM-24r",
       {0x112233, 0x445566}},
      {"P6 16-bit", "P6 1 1 65535\n\xAB\x01\xCD\x02\xEF\x03", 1, 1, 48, 3, 6, "PPM-48r",
       {0xABCDEF}},
      {"P4 width 10, two bytes a line", std::string("P4\n10 2\n\xA5\xC0\x00\x40", 12),
       10, 2, 1, 1, 2, "PBM-1r",
       {B, W, B, W, W, B, W, B, B, B, W, W, W, W, W, W, W, W, W, B}},
      {"P1 without separators", "P1\n4 1\n0101", 4, 1, 1, 1, 4, "PBM-1a", {W, B, W, B}},
      {"P1 with junk between samples", "P1 3 1\n0 x 1#0", 3, 1, 1, 1, 3, "PBM-1a", {W, B, W}},
      {"P2 maximum 15 unscaled", "P2 4 1 15\n0 5 10 15\n", 4, 1, 8, 1, 4, "PGM-8a",
       {grey(0), grey(5), grey(10), grey(15)}},
      {"P2 256 stored modulo 256", "P2 2 1 255\n256 257\n", 2, 1, 8, 1, 2, "PGM-8a",
       {grey(0), grey(1)}},
      {"P2 last sample ends with the file", "P2 2 1 255\n7 9", 2, 1, 8, 1, 2, "PGM-8a",
       {grey(7), grey(9)}},
      {"P2 hash is a separator inside samples", "P2 3 1 255\n1#2 3\n", 3, 1, 8, 1, 3, "PGM-8a",
       {grey(1), grey(2), grey(3)}},
      {"P3 8-bit", "P3 2 1 255\n1 2 3\n4 5 6\n", 2, 1, 24, 3, 6, "PPM-24a", {0x010203, 0x040506}},
      {"P2 16-bit", "P2 2 1 65535\n65535 256\n", 2, 1, 16, 1, 4, "PGM-16a",
       {grey(0xFF), grey(0x01)}},
      {"P3 16-bit", "P3 1 1 65535\n43777 52482 61187\n", 1, 1, 48, 3, 6, "PPM-48a", {0xABCDEF}},
      {"CR LF ends the header: LF is the first sample", "P5 2 1 255\r\n\x07", 2, 1, 8, 1, 2,
       "PGM-8r", {grey(10), grey(7)}},
      {"comment line before the width", "P5\n# by hand\n2 1 255\n\x01\x02", 2, 1, 8, 1, 2,
       "PGM-8r", {grey(1), grey(2)}},
      {"comments between numbers, CR ends one", "P5 2#a\r#b\n1 # c\n255\n\x01\x02", 2, 1, 8, 1,
       2, "PGM-8r", {grey(1), grey(2)}},
      {"TAB between numbers", "P5\t2\t1\t255\t\x01\x02", 2, 1, 8, 1, 2, "PGM-8r",
       {grey(1), grey(2)}},
  };
  // clang-format on
  CodecTestFiles files;
  for (const Case& c : cases) {
    const Decoded d = decode(files, c.bytes);
    // Ends the test at once, since after a failed open the comparisons below would just report the
    // defaults of Decoded.
    ASSERT_EQ(d.open, 0) << c.what << ": " << d.err;
    EXPECT_EQ(d.lines, 0) << c.what << ": " << d.err;
    EXPECT_EQ(d.width, c.width) << c.what;
    EXPECT_EQ(d.height, c.height) << c.what;
    EXPECT_EQ(d.bits, c.bits) << c.what;
    EXPECT_EQ(d.channels, c.channels) << c.what;
    EXPECT_EQ(d.line_bytes, c.line_bytes) << c.what;
    EXPECT_EQ(d.name, c.name) << c.what;
    EXPECT_EQ(d.pixels, c.pixels) << c.what;
  }
}

TEST(PnmReader, RecognisedWithoutPrefix) {
  CodecTestFiles files;
  // The comment line brings the file to 43 bytes; without it the file would have 14.
  std::string p5 = "P5\n# a comment to pass 32 bytes\n3 1\n255\n\x01\x02\x03";
  const Decoded d = decode(files, p5, "");
  EXPECT_EQ(d.open, 0) << d.err;
  EXPECT_EQ(d.pixels, (std::vector<uint32_t>{grey(1), grey(2), grey(3)}));
}

TEST(PnmReader, MissingSamplesFailTheLine) {
  struct Case {
    const char* what;
    std::string bytes;
    // Counts pixels of complete lines. "P2 2 2 255" with three samples fills the first line and
    // fails in the second, so 2 pixels are expected and the third sample is not delivered.
    size_t pixels_read;
  };
  const Case cases[] = {
      {"P2 one sample missing", "P2 2 2 255\n1 2 3", 2},
      {"P1 one pixel missing", "P1 2 2\n0 1 0", 2},
      {"P5 short data", "P5 2 2 255\n\x01\x02\x03", 2},
      {"P6 header only", "P6 2 2 255\n", 0},
  };
  CodecTestFiles files;
  for (const Case& c : cases) {
    const Decoded d = decode(files, c.bytes);
    ASSERT_EQ(d.open, 0) << c.what;
    EXPECT_EQ(d.lines, kImgErrLine) << c.what;
    EXPECT_EQ(d.pixels.size(), c.pixels_read) << c.what;
    EXPECT_EQ(d.err, "Error -22\n") << c.what;
  }
}

// Each broken header gives its own number, printed as it is found, and nothing is left open.
TEST(PnmReader, MalformedHeaders) {
  const std::string size_message =
      "Image size %s is not supported (1 to 65535 pixels a side, at "
      "most 268435456 pixels)\nError -120\n";
  auto too_large = [&](const char* size) {
    std::string m = size_message;
    // Works on a copy, so size_message keeps its %s for the next case. The text ends with the
    // error number, because the message and the number are printed together.
    m.replace(m.find("%s"), 2, size);
    return m;
  };
  struct Case {
    const char* what;
    std::string bytes;
    long result;
    // Errors appear innermost first, and the last number printed is the one the open returns: an
    // end of file before the width prints -3, -4 and -6 and returns -6. The wrong type characters
    // are the exception, returning -1 and printing nothing.
    std::string err;
  };
  const Case cases[] = {
      {"fewer than 8 bytes", "P5 2 2", -47, "Error -47\n"},
      {"end before the width", "P5      ", -6, "Error -3\nError -4\nError -6\n"},
      {"no digit for the width", "P5 abcde", -7, "Error -7\n"},
      {"comment right after the type digit", "P6#comment 1 1 255\n", -7, "Error -7\n"},
      {"end before the height", "P5 12345", -8, "Error -3\nError -3\nError -4\nError -8\n"},
      {"no digit for the height", "P5 2 xyz", -9, "Error -9\n"},
      {"end before the maximum", "P5 2 2  ", -10, "Error -3\nError -4\nError -10\n"},
      {"no digit for the maximum", "P5 2 2 z", -11, "Error -11\n"},
      {"end inside a comment", "P5 2 # no end", -8, "Error -3\nError -4\nError -8\n"},
      {"raw: no byte after the maximum", "P5 2 2 255", -13, "Error -3\nError -13\n"},
      {"ASCII: end before the first sample", "P2 2 2 255 ", -12, "Error -3\nError -4\nError -12\n"},
      {"width too many digits", "P5 99999999999 1 255\n", -7, "Error -5\nError -7\n"},
      {"largest number accepted, then refused by size", "P5 2147483639 1 255\n", -120,
       too_large("2147483639x1")},
      {"width above 65535", "P5 65536 1 255\n", -120, too_large("65536x1")},
      {"height above 65535", "P4 1 65536\n", -120, too_large("1x65536")},
      {"more than 2^28 pixels", "P6 20000 20000 255\n", -120, too_large("20000x20000")},
      {"zero width", "P5 0 5 255\n", -120, too_large("0x5")},
      {"zero height", "P3 5 0 255\n1", -120, too_large("5x0")},
      {"type 7 after a good P", "P7 2 2 255\n", -1, ""},
      {"type 0 after a good P", "P0 2 2 255\n", -1, ""},
      {"letter after a good P", "Px 2 2 255\n", -1, ""},
  };
  CodecTestFiles files;
  // Taken after files is constructed, so whatever that object holds open is already in the
  // baseline. Comparing after each case ties a leaked descriptor to the header that caused it.
  const int descriptors = open_descriptor_count();
  for (const Case& c : cases) {
    const Decoded d = decode(files, c.bytes);
    EXPECT_EQ(d.open, c.result) << c.what;
    EXPECT_EQ(d.err, c.err) << c.what;
    EXPECT_EQ(open_descriptor_count(), descriptors) << c.what;
  }
}

// Every truncation of every kind of header fails cleanly: at the open, or at the first line.
TEST(PnmReader, TruncatedAtEveryByte) {
  // No header here is followed by samples, so even the uncut text has to fail.
  const std::string headers[] = {
      "P1\n# c\n3 2\n", "P2\n# c\n3 2\n# d\n255\n", "P3 3 2 65535\n",
      "P4\t3\t2\n",     "P5\n3 2\n# e\r1023\n",     "P6 3 2 255\n",
  };
  CodecTestFiles files;
  const int descriptors = open_descriptor_count();
  for (const std::string& h : headers) {
    // The bounds take in the empty file and the complete header. "P6 3 2 255" without its newline
    // fails at the open, while the full header opens and then fails at the first line, hence the
    // two accepted outcomes.
    for (size_t n = 0; n <= h.size(); ++n) {
      const Decoded d = decode(files, h.substr(0, n));
      EXPECT_TRUE(d.open < 0 || d.lines == kImgErrLine) << h << " cut at " << n;
    }
  }
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

// Samples are delivered as stored; a maximum below the sample width's range is said on stderr so
// a 10-bit file does not come out dark without notice.
TEST(PnmReader, MaximumValueIsReportedNotScaled) {
  struct Case {
    const char* what;
    std::string bytes;
    // A 16-bit sample is delivered as its high byte: 1023 is stored as 03 FF and comes out as 3,
    // although it is the brightest value of that file.
    uint32_t first;
    bool noticed;
  };
  const Case cases[] = {
      {"10-bit P5", std::string("P5 1 1 1023\n\x03\xff", 14), grey(3), true},
      {"full 16-bit", std::string("P5 1 1 65535\n\x03\xff", 15), grey(3), false},
      {"full 8-bit", "P5 1 1 255\n\x80", grey(128), false},
      {"4-bit P2", "P2 1 1 15\n15\n", grey(15), true},
      {"bitmap has none", "P4 1 1\n\x80", 0, false},
  };
  CodecTestFiles files;
  for (const Case& c : cases) {
    const Decoded d = decode(files, c.bytes);
    ASSERT_EQ(d.open, 0) << c.what;
    ASSERT_EQ(d.pixels.size(), 1u) << c.what;
    EXPECT_EQ(d.pixels[0], c.first) << c.what;
    EXPECT_EQ(d.err.find("samples are not scaled") != std::string::npos, c.noticed)
        << c.what << ": " << d.err;
  }
}

// Lines longer than one buffer refill (and longer than the output line) still arrive whole.
TEST(PnmReader, LongSixteenBitLines) {
  // A stored line has 72000 bytes, against 48000 for the same line as 32-bit pixels.
  const uint32_t w = 12000, h = 3;
  std::string f = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 65535\n";
  for (uint32_t i = 0; i < w * h; ++i) {
    // The three periods are different primes, so no colour repeats within the 36000 pixels and a
    // shifted or lost stretch of data shows up. At i = 251, for example, the colour is 0, 10, 12.
    const uint32_t r = i % 251, g = i % 241, b = i % 239;
    f += char(r);
    // The low byte differs from the high one, so reading the two in the wrong order would change
    // the red value.
    f += char(~r);
    f += char(g);
    f += char(1);
    f += char(b);
    f += char(2);
  }
  CodecTestFiles files;
  const Decoded d = decode(files, f);
  ASSERT_EQ(d.open, 0);
  EXPECT_EQ(d.line_bytes, 6 * w);
  // Must hold before the loop, which indexes pixels up to w * h - 1.
  ASSERT_EQ(d.pixels.size(), size_t(w) * h);
  for (uint32_t i = 0; i < w * h; ++i) {
    ASSERT_EQ(d.pixels[i], (i % 251) << 16 | (i % 241) << 8 | (i % 239)) << i;
  }
}
