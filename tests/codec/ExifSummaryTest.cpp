/*
 * Builds small Exif segments in memory, runs them through parse_exif_dir and checks the text
 * summary left in a Texpar. Each summary field has a fixed column, so the tests compare a slice at
 * that column and often the total length, which shows where the last field ends. Malformed
 * segments must yield an empty summary or only the fields read before the damage. The last test
 * calls the number formatting helpers directly.
 */
#include "codec/ExifSummary.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ExifBuilder.h"

namespace {

using exif_test::ExifBuilder;

// Clears ep before parsing, so one Texpar can serve several calls. The text is taken by text_len,
// not up to a terminator.
std::string Summary(const std::vector<uint8_t>& seg, Texpar* ep) {
  exif_clear(ep);
  parse_exif_dir(ep, seg.data(), long(seg.size()), 0, 0);
  return std::string(ep->text, ep->text_len);
}

// A summary that ends before col gives an empty string, so the comparison fails normally where
// substr could throw.
std::string Field(const std::string& s, size_t col, size_t n) {
  return s.size() > col ? s.substr(col, n) : "";
}

TEST(ExifSummary, OrientationFromTheFirstDirectoryOnly) {
  for (bool little : {true, false}) {
    ExifBuilder b(little);
    const int ifd0 = b.AddDir(), ifd1 = b.AddDir();
    b.Short(ifd0, 0x0112, {6});
    b.Short(ifd1, 0x0112, {1});
    b.dir(ifd0).next = ifd1;
    const std::vector<uint8_t> seg = b.Segment();
    // seg is a named variable because orient_at points into its bytes and is dereferenced after
    // the parse.
    Texpar ep;
    const std::string s = Summary(seg, &ep);
    EXPECT_EQ(Field(s, 47, 4), "or=6") << little;
    EXPECT_EQ(s.size(), 51u);
    ASSERT_NE(ep.orient_at, nullptr);
    EXPECT_EQ(*ep.orient_at, 6);
    // The value byte: entry value field of IFD0's first entry (at TIFF offset 8 + 2 + 8), low byte.
    EXPECT_EQ(ep.orient_at - seg.data(), 8 + 18 + (little ? 0 : 1)) << little;
  }
}

TEST(ExifSummary, CameraSettingsAtTheirColumns) {
  struct Case {
    const char* what;
    uint16_t tag;
    int32_t n, d;
    bool sign;
    size_t col;
    const char* text;
  };
  // Fractions are reduced (10/300 becomes 1/30) and decimals are cut, not rounded: 2/3 prints as
  // 0.6.
  const Case cases[] = {
      {"exposure 1/250", 0x829A, 1, 250, false, 61, "t=1/250"},
      {"exposure 10/300", 0x829A, 10, 300, false, 61, "t=1/30"},
      {"exposure 13/10", 0x829A, 13, 10, false, 61, "t=1.3"},
      {"exposure 2/1", 0x829A, 2, 1, false, 61, "t=2"},
      {"f-number 28/10", 0x829D, 28, 10, false, 71, "f/2.8"},
      {"f-number 1000/3 (no decimal above 99)", 0x829D, 1000, 3, false, 71, "f/333"},
      {"focal length 50/1", 0x920A, 50, 1, false, 96, "fl=50"},
      {"bias -2/3", 0x9204, -2, 3, true, 56, "-0.6"},
      {"bias +1/3", 0x9204, 1, 3, true, 56, "+0.3"},
      {"ISO 400", 0x8827, 400, 1, false, 80, "ISO=400"},
      {"ISO 2 (x 200)", 0x8827, 2, 1, false, 80, "ISO=400"},
  };
  for (const Case& c : cases) {
    ExifBuilder b;
    const int ifd0 = b.AddDir(), exif = b.AddDir();
    b.Link(ifd0, 0x8769, exif);
    b.Rat(exif, c.tag, c.n, c.d, c.sign);
    Texpar ep;
    const std::string s = Summary(b.Segment(), &ep);
    const size_t len = std::string(c.text).size();
    EXPECT_EQ(Field(s, c.col, len), c.text) << c.what;
    // The slice alone would also accept a longer text such as "t=1/2500" for "t=1/250"; the exact
    // length rules that out.
    EXPECT_EQ(s.size(), c.col + len) << c.what;
  }
}

TEST(ExifSummary, TextProgramAndFlashFields) {
  ExifBuilder b(false);
  const int ifd0 = b.AddDir(), exif = b.AddDir();
  b.Text(ifd0, 0x0132, "2011:04:05 10:11:12");
  b.Text(ifd0, 0x0110, "A camera model with a long name");
  b.Link(ifd0, 0x8769, exif);
  b.Short(exif, 0x8822, {3});
  // 0x19 has bit 0 set, the Exif bit for a flash that fired.
  b.Short(exif, 0x9209, {0x19});
  Texpar ep;
  const std::string s = Summary(b.Segment(), &ep);
  EXPECT_EQ(Field(s, 1, 19), "2011:04:05 10:11:12");
  EXPECT_EQ(Field(s, 23, 22), "A camera model with a ");
  EXPECT_EQ(Field(s, 54, 2), "A:");
  EXPECT_EQ(Field(s, 89, 5), "flash");
  EXPECT_EQ(s.size(), 94u);

  // A program value outside 0..8 writes nothing and leaves the length alone.
  ExifBuilder c;
  const int d = c.AddDir();
  c.Short(d, 0x8822, {200});
  EXPECT_EQ(Summary(c.Segment(), &ep), "");
}

TEST(ExifSummary, CanonMakerNote) {
  struct Case {
    unsigned shortest, longest, iso_code;
    const char* lens;
    const char* iso;
  };
  // Equal focal lengths print once, and zero lengths print no lens field.
  const Case cases[] = {
      {100, 400, 17, "L:100-400", "ISO=100"}, {50, 50, 19, "L:50", "ISO=400"}, {0, 0, 3, "", ""}};
  for (const Case& c : cases) {
    ExifBuilder b;
    const int ifd0 = b.AddDir(), exif = b.AddDir(), note = b.AddDir();
    b.Text(ifd0, 0x010F, "Canon");
    b.Link(ifd0, 0x8769, exif);
    // 25 entries is the smallest record that still holds index 24, the shortest focal length.
    std::vector<unsigned> settings(25, 0);
    settings[16] = c.iso_code;
    settings[23] = c.longest;
    settings[24] = c.shortest;
    std::vector<uint8_t> bytes;
    // Each setting is stored low byte first: 400 (0x190) becomes 0x90, 0x01.
    for (unsigned v : settings) {
      bytes.push_back(uint8_t(v));
      bytes.push_back(uint8_t(v >> 8));
    }
    b.Raw(note, 0x0001, 3, 25, bytes);
    // The maker note's value is the directory itself: point the entry at directory `note`.
    b.Link(exif, 0x927C, note);
    // Type 7 is undefined bytes, one byte per count. The 18 bytes are the entry count (2), one
    // entry (12) and the next-directory link (4).
    b.dir(exif).entries.back().type = 7;
    b.dir(exif).entries.back().count = 2 + 12 + 4;  // more than 4 bytes: an offset
    Texpar ep;
    const std::string s = Summary(b.Segment(), &ep);
    EXPECT_EQ(Field(s, 105, std::string(c.lens).size()), c.lens) << c.lens;
    EXPECT_EQ(Field(s, 80, std::string(c.iso).size()), c.iso) << c.lens;
    // An empty expected text makes the slices above zero characters long, so they match anything;
    // only the whole summary proves that nothing was written.
    if (!*c.lens) {
      EXPECT_EQ(s, "") << "unknown ISO code and no lens write nothing";
    }
  }
}

TEST(ExifSummary, CanonShotInfoAndShortRecords) {
  // Shot information entry 2 gives the ISO; a settings record too short for entry 16 is not read.
  Texpar ep;
  const std::string s = Summary(exif_test::CanonShotInfoSegment(), &ep);
  EXPECT_EQ(Field(s, 80, 8), "ISO=1600");
  EXPECT_EQ(s.size(), 88u);
}

TEST(ExifSummary, NikonMakerNote) {
  Texpar ep;
  const std::string s = Summary(exif_test::NikonMakerNoteSegment(), &ep);
  EXPECT_EQ(Field(s, 80, 7), "ISO=800");
  EXPECT_EQ(Field(s, 105, 8), "WB=AUTO1");
  // "WB=AUTO1" ends at column 113, so ten more characters follow it.
  EXPECT_EQ(s.size(), 123u);
  EXPECT_STREQ(ep.maker_name, "NIKON CORPORATION");
}

TEST(ExifSummary, MalformedDirectoriesAreIgnored) {
  Texpar ep;
  {  // XMP or any other signature: untouched.
    std::vector<uint8_t> seg = {0, 40};
    const std::string xmp = "http://ns.adobe.com/xap/1.0/ and some more text";
    seg.insert(seg.end(), xmp.begin(), xmp.end());
    EXPECT_EQ(Summary(seg, &ep), "");
  }
  {  // A directory whose entries reach past the segment.
    ExifBuilder b;
    const int d = b.AddDir();
    b.Short(d, 0x0112, {3});
    std::vector<uint8_t> seg = b.Segment();
    // Cuts off the 4-byte next link and the entry's 4-byte value field.
    seg.resize(seg.size() - 8);
    EXPECT_EQ(Summary(seg, &ep), "");
  }
  {  // Offsets with the top bit set (negative when read as signed) and past the end.
    ExifBuilder b;
    const int d = b.AddDir();
    b.Raw(d, 0x0110, 2, 40, b.U32(0xFFFFFFF0u));
    b.Raw(d, 0x8769, 4, 1, b.U32(0x80000000u));
    b.Raw(d, 0x829D, 5, 1, b.U32(0xFFFFFFFFu));
    b.Short(d, 0x0112, {8});
    // Replaces the 0xFFFFFFFF given to entry 2 with a large offset that stays positive when
    // signed.
    b.dir(d).entries[2].data = b.U32(0x7FFFFFF0u);
    std::vector<uint8_t> seg = b.Segment();
    // Entry 0's out-of-line value is refused, which ends the directory before the orientation.
    EXPECT_EQ(Summary(seg, &ep), "");
  }
  {  // A next-directory loop stops after 8 levels; the first level's fields stay.
    ExifBuilder b;
    const int d = b.AddDir();
    b.Short(d, 0x0112, {5});
    b.dir(d).next = d;
    EXPECT_EQ(Field(Summary(b.Segment(), &ep), 47, 4), "or=5");
  }
  {  // A directory that links to itself many times: bounded work, no hang.
    ExifBuilder b;
    const int d = b.AddDir();
    // A depth limit alone would still let the visits multiply about 200-fold per level, so the
    // total work needs a bound too.
    for (int i = 0; i < 200; ++i) b.Link(d, 0x8769, d);
    b.dir(d).next = d;
    EXPECT_EQ(Summary(b.Segment(), &ep), "");
  }
}

TEST(ExifSummary, MakerNameIsReplacedWhole) {
  Texpar ep;
  // Cleared once only, so the second parse writes over the first name. Without a new terminator
  // the result would read "ShortMAKER NAME".
  exif_clear(&ep);
  for (const char* name : {"LONG MAKER NAME", "Short"}) {
    ExifBuilder b;
    const int d = b.AddDir();
    b.Text(d, 0x010F, name);
    const std::vector<uint8_t> seg = b.Segment();
    parse_exif_dir(&ep, seg.data(), long(seg.size()), 0, 0);
    EXPECT_STREQ(ep.maker_name, name);
  }
}

TEST(ExifSummary, Formatting) {
  char buf[32];
  EXPECT_EQ(std::string(buf, print_frac1(buf, "", 28, 10)), "2.8");
  EXPECT_EQ(std::string(buf, print_frac1(buf, "", 50, 1)), "50");
  EXPECT_EQ(std::string(buf, print_frac1(buf, "", 1000, 3)), "333");
  // A zero denominator prints 0 after the prefix.
  EXPECT_EQ(std::string(buf, print_frac1(buf, "x", 7, 0)), "x0");
  EXPECT_EQ(std::string(buf, print_int(buf, "ISO=", 0)), "ISO=0");
  EXPECT_EQ(ggt(12, -18), 6);
  // A zero argument gives 1, so dividing both terms by the result leaves 0/5 as it is.
  EXPECT_EQ(ggt(0, 5), 1);
  EXPECT_EQ(ggt(1000, 3), 1);
}

}  // namespace
