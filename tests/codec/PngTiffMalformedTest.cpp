// Damaged and hostile PNG and TIFF files: every one must give an error (at open or at a line),
// keep no descriptor open and, under the sanitizers, leak nothing and touch nothing out of bounds.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PngTiffFixtures.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct MalformedCase {
  std::string what;
  Bytes bytes;
  long open;  // expected result of the open
  long line;  // expected first line failure when the open succeeds
};

Bytes cut(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

// --- PNG: a valid 4 x 3 RGB file, edited in its header chunk (checksum kept right) ---

const Bytes& good_png() {
  static const Bytes png = fixtures::png_claiming_size(4, 3);
  return png;
}

// IHDR data sits at bytes 16..28: width, height, depth, colour, compression, filter, interlace.
Bytes png_with_ihdr(const std::function<void(Bytes&)>& edit) {
  return fixtures::edit_png_header(good_png(), edit);
}

std::vector<MalformedCase> png_cases() {
  std::vector<MalformedCase> cases;
  // Truncated at every header field: signature, IHDR length, type, each IHDR field, its checksum,
  // then the first IDAT chunk's length, type and data.
  for (size_t n : {0, 7, 8, 12, 16, 20, 24, 25, 26, 27, 28, 29}) {
    cases.push_back({"PNG cut at " + std::to_string(n), cut(good_png(), n), -3, 0});
  }
  cases.push_back({"PNG cut after IHDR", cut(good_png(), 33), -29, 0});
  cases.push_back({"PNG cut in IDAT length", cut(good_png(), 37), -29, 0});
  cases.push_back({"PNG cut after IDAT type", cut(good_png(), 41), 0, -22});
  cases.push_back({"PNG cut in IDAT data", cut(good_png(), 45), 0, -22});

  auto size = fixtures::png_claiming_size;
  cases.push_back({"PNG width 65536", size(65536, 1), -120, 0});
  cases.push_back({"PNG 20000 x 20000", size(20000, 20000), -120, 0});
  cases.push_back({"PNG width 2^31", size(0x80000000u, 1), -29, 0});
  cases.push_back({"PNG width 0", size(0, 3), -29, 0});
  cases.push_back({"PNG height 0", size(4, 0), -29, 0});
  cases.push_back({"PNG 65535 x 4096 with 4 x 3 data", size(65535, 4096), 0, -22});

  Bytes bad = good_png();
  bad[7] = 'x';
  cases.push_back({"PNG signature broken in its last byte", bad, -2, 0});
  cases.push_back(
      {"PNG first chunk not IHDR", png_with_ihdr([](Bytes& b) { b[15] = 'X'; }), -29, 0});
  bad = good_png();
  bad[30] ^= 1;
  cases.push_back({"PNG IHDR checksum wrong", bad, -29, 0});
  cases.push_back({"PNG colour type 5", png_with_ihdr([](Bytes& b) { b[25] = 5; }), -29, 0});
  cases.push_back({"PNG depth 3", png_with_ihdr([](Bytes& b) { b[24] = 3; }), -29, 0});
  cases.push_back({"PNG palette without PLTE", png_with_ihdr([](Bytes& b) { b[25] = 3; }), -29, 0});
  cases.push_back({"PNG interlace method 2", png_with_ihdr([](Bytes& b) { b[28] = 2; }), -29, 0});
  bad = good_png();
  fixtures::put32be(bad, 8, 0xFFFFFFFFu);
  cases.push_back({"PNG IHDR length 2^32 - 1", bad, -29, 0});
  return cases;
}

// --- TIFF: a hand-made little-endian 5 x 4 grey file, one strip, directory at byte 8 ---

struct TiffEntry {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG
  std::vector<uint32_t> values;
};

constexpr uint32_t kStripHere = 0xFF000000;  // kStripHere + n: the pixel data's offset plus n

// Values longer than 4 bytes follow the directory; the 20 pixel bytes come last.
Bytes grey_tiff(const std::function<void(std::vector<TiffEntry>&)>& edit = {}) {
  std::vector<TiffEntry> e = {{256, 4, {5}}, {257, 4, {4}}, {258, 3, {8}},
                              {259, 3, {1}}, {262, 3, {1}}, {273, 4, {kStripHere}},
                              {277, 3, {1}}, {278, 4, {4}}, {279, 4, {20}}};
  if (edit) edit(e);
  auto bytes_of = [](const TiffEntry& t) { return t.values.size() * (t.type == 3 ? 2 : 4); };
  uint32_t data = static_cast<uint32_t>(8 + 2 + 12 * e.size() + 4);
  for (const TiffEntry& t : e) data += bytes_of(t) > 4 ? static_cast<uint32_t>(bytes_of(t)) : 0;
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0, static_cast<unsigned char>(e.size()), 0};
  Bytes external;
  auto le = [](Bytes& out, uint32_t v, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
  };
  const uint32_t external_at = static_cast<uint32_t>(8 + 2 + 12 * e.size() + 4);
  for (const TiffEntry& t : e) {
    le(b, t.tag, 2);
    le(b, t.type, 2);
    le(b, static_cast<uint32_t>(t.values.size()), 4);
    const bool outside = bytes_of(t) > 4;
    if (outside) le(b, external_at + static_cast<uint32_t>(external.size()), 4);
    for (uint32_t v : t.values)
      le(outside ? external : b, v >= kStripHere ? data + (v - kStripHere) : v,
         t.type == 3 ? 2 : 4);
    if (!outside) le(b, 0, 4 - bytes_of(t));
  }
  le(b, 0, 4);  // no further directory
  b.insert(b.end(), external.begin(), external.end());
  for (int i = 0; i < 20; ++i) b.push_back(static_cast<unsigned char>(i * 12));
  return b;
}

std::function<void(std::vector<TiffEntry>&)> set_tag(uint16_t tag, std::vector<uint32_t> values) {
  return [=](std::vector<TiffEntry>& e) {
    for (TiffEntry& t : e)
      if (t.tag == tag) t.values = values;
  };
}

std::function<void(std::vector<TiffEntry>&)> drop_tag(uint16_t tag) {
  return [=](std::vector<TiffEntry>& e) {
    std::erase_if(e, [&](const TiffEntry& t) { return t.tag == tag; });
  };
}

std::vector<MalformedCase> tiff_cases() {
  std::vector<MalformedCase> cases;
  const Bytes good = grey_tiff();
  // Byte order, magic, directory offset, entry count, inside and between the nine entries, the
  // next-directory offset, the pixel data.
  for (size_t n : {2, 4, 8, 10, 16, 22, 34, 46, 58, 70, 82, 94, 106}) {
    cases.push_back({"TIFF cut at " + std::to_string(n), cut(good, n), n < 32 ? -3 : -91, 0});
  }
  for (size_t n : {118, 122, 132})
    cases.push_back({"TIFF cut at " + std::to_string(n), cut(good, n), -92, 0});

  cases.push_back({"TIFF width 65536", grey_tiff(set_tag(256, {65536})), -120, 0});
  cases.push_back({"TIFF 65536 x 65536 (2^32 pixels)",
                   grey_tiff([](auto& e) { set_tag(256, {65536})(e), set_tag(257, {65536})(e); }),
                   -120, 0});
  cases.push_back({"TIFF 20000 x 20000",
                   grey_tiff([](auto& e) { set_tag(256, {20000})(e), set_tag(257, {20000})(e); }),
                   -120, 0});
  cases.push_back({"TIFF width 0", grey_tiff(set_tag(256, {0})), -91, 0});
  cases.push_back({"TIFF height 0", grey_tiff(set_tag(257, {0})), -91, 0});
  cases.push_back({"TIFF without width", grey_tiff(drop_tag(256)), -91, 0});
  cases.push_back({"TIFF without length", grey_tiff(drop_tag(257)), -91, 0});

  Bytes bad = good;
  bad[3] = 1;
  cases.push_back({"TIFF magic 42 broken in its high byte", bad, -2, 0});
  bad = good;
  bad[4] = 200;
  cases.push_back({"TIFF directory offset past the end", bad, -91, 0});
  bad = good;
  bad[4] = 0;
  cases.push_back({"TIFF directory offset 0", bad, -91, 0});
  // Two strips, the second cut short: a damaged strip fails the image instead of leaving it blank.
  const Bytes two_strips = grey_tiff([](auto& e) {
    set_tag(273, {kStripHere, kStripHere + 10})(e), set_tag(278, {2})(e), set_tag(279, {10, 10})(e);
  });
  cases.push_back({"TIFF second strip cut short", cut(two_strips, two_strips.size() - 7), -92, 0});
  cases.push_back({"TIFF strip offset past the end", grey_tiff(set_tag(273, {5000})), -92, 0});
  cases.push_back({"TIFF 16-bit samples in 8-bit data", grey_tiff(set_tag(258, {16})), -92, 0});
  cases.push_back({"TIFF unknown compression", grey_tiff(set_tag(259, {12345})), -92, 0});
  cases.push_back({"TIFF unknown photometric", grey_tiff(set_tag(262, {99})), -92, 0});
  cases.push_back({"TIFF zero samples per pixel", grey_tiff(set_tag(277, {0})), -91, 0});
  return cases;
}

void run(const std::vector<MalformedCase>& cases, const std::string& prefix) {
  CodecTestFiles files;
  for (const MalformedCase& c : cases) {
    const std::string path = fixtures::write_file(files, "damaged", c.bytes);
    const int descriptors = fixtures::open_descriptors();
    const fixtures::Decoded d = fixtures::decode_file(prefix + path);
    EXPECT_EQ(d.open, c.open) << prefix << c.what;
    if (d.open == 0) {
      EXPECT_EQ(d.line, c.line) << prefix << c.what;
    }
    EXPECT_TRUE(d.open != 0 || d.line != 0) << prefix << c.what << " read as a good image";
    EXPECT_EQ(fixtures::open_descriptors(), descriptors) << prefix << c.what;
  }
}

TEST(PngTiffMalformed, DamagedPngFailsCleanly) { run(png_cases(), ""); }

TEST(PngTiffMalformed, DamagedTiffFailsCleanly) { run(tiff_cases(), ""); }

// Forced by prefix, even short files reach libtiff.
TEST(PngTiffMalformed, DamagedTiffForcedByPrefixFailsCleanly) {
  std::vector<MalformedCase> cases = tiff_cases();
  for (MalformedCase& c : cases) {
    if (c.open == -3 || c.open == -2) c.open = -91;
  }
  run(cases, "tif:");
}

}  // namespace
