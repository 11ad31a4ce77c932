// Damaged and hostile TGA, BMP, GIF, DPX, Cineon and PM files: every header error the readers
// report, cuts at every field, zero and huge sizes. Each must give its error (at the open or at a
// line), keep no descriptor open and, under the sanitizers, leak nothing and touch nothing out of
// bounds.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GifTestWriter.h"
#include "StillImageSupport.h"
#include "codec/BmpReader.h"
#include "codec/DpxReader.h"
#include "codec/GifReader.h"

namespace {

using still::Bytes;

// Each format has a builder that assembles a tiny valid file in memory and a table function that
// turns it into cases, by cutting it short, overwriting bytes at fixed offsets or passing odd
// sizes to the builder. run() decodes every case through the codec frame and compares the result
// of the open, the first line failure and the descriptor count. Each table also holds the
// undamaged file, so a refusal can be put down to the damage. The tests at the end choose the name
// prefix; where a table runs both with and without one, the codes that come from recognition are
// rewritten between the runs.
struct Case {
  std::string what;
  Bytes bytes;
  long open;  // expected result of the open
  long line;  // expected first line failure when the open succeeds (0: every line reads)
};

// Takes the bytes by value, so the caller's good file stays intact for the next case. The edits
// index absolute offsets, so a change to a builder's layout moves every field they aim at.
Bytes edit(Bytes b, const std::function<void(Bytes&)>& f) {
  f(b);
  return b;
}

// Uses EXPECT throughout, so one wrong case does not hide the ones after it; the prefix and case
// name in each message tell them apart.
void run(const std::vector<Case>& cases, const std::string& prefix) {
  CodecTestFiles files;
  for (const Case& c : cases) {
    const still::Decoded d = still::decode(files, c.bytes, prefix);
    EXPECT_EQ(d.open, c.open) << prefix << c.what << "\n" << d.err;
    // After a refused open no line is read, so the line value in such cases is only a filler.
    if (d.open == 0) {
      EXPECT_EQ(d.line, c.line) << prefix << c.what;
    }
    // Checked for refused opens too: decode_path closes only a stream that opened, so a failing
    // open has to release its descriptor itself.
    EXPECT_EQ(d.descriptors_left, 0) << prefix << c.what;
  }
}

// --- TGA: a 3 x 2 colour-mapped file with a 2-byte ID and a 3-entry 24-bit map; a run-length one.
Bytes tga(int type = 1, int bits = 8, int w = 3, int h = 2) {
  // Offsets used by the edits: type at 2, first map entry at 3, map length at 5, entry size at 7,
  // width at 12, height at 14, bits at 16. The header is 18 bytes, the ID ends at 20, the map at
  // 29 and the pixels at 35.
  Bytes b = {2, 1, char(type), 0, 0, 3, 0, 24, 0, 0, 0, 0};
  still::le(b, uint64_t(w), 2);
  still::le(b, uint64_t(h), 2);
  b += char(bits);
  b += char(0x20);
  b += "id";
  b += Bytes(9, '\x40');  // the map
  // Always six indices, whatever w and h say, so a larger size gives a file whose header is valid
  // but whose pixels run out.
  b += Bytes{0, 1, 2, 2, 1, 0};
  return b;
}

std::vector<Case> tga_cases() {
  std::vector<Case> c;
  const Bytes good = tga();
  for (size_t n : {0, 10, 17})
    c.push_back({"cut at " + std::to_string(n), good.substr(0, n), -48, 0});
  c.push_back({"cut in the ID", good.substr(0, 19), -28, 0});
  c.push_back({"cut in the map", good.substr(0, 25), -16, 0});
  c.push_back({"cut in the pixels", good.substr(0, good.size() - 1), 0, -22});
  c.push_back({"good", good, 0, 0});
  c.push_back({"bits 0", edit(good, [](Bytes& b) { b[16] = 0; }), -14, 0});
  c.push_back({"bits 40", edit(good, [](Bytes& b) { b[16] = 40; }), -14, 0});
  // First entry 2 plus 255 entries ends at 257, one more than an 8-bit index can reach.
  c.push_back({"map 2 + 255", edit(good, [](Bytes& b) { b[3] = 2, b[5] = char(255); }), -15, 0});
  c.push_back({"map entry size 8", edit(good, [](Bytes& b) { b[7] = 8; }), -17, 0});
  c.push_back({"image type 0", edit(good, [](Bytes& b) { b[2] = 0; }), -18, 0});
  c.push_back({"16-bit indices", edit(good, [](Bytes& b) { b[16] = 16; }), -18, 0});
  c.push_back({"width 0", tga(1, 8, 0, 2), -120, 0});
  c.push_back({"height 0", tga(1, 8, 3, 0), -120, 0});
  c.push_back({"65535 x 65535", tga(1, 8, 65535, 65535), -120, 0});
  // This size passes the open, unlike 65535 x 65535 above, so the shortage only shows when the
  // first line is read.
  c.push_back({"65535 x 4096 with 6 pixels", tga(1, 8, 65535, 4096), 0, -22});
  // Run-length: a header byte without its pixel, a raw packet cut short, a packet past the end.
  Bytes rle = tga(10, 24, 2, 2).substr(0, 18 + 2 + 9);
  // 0x81 announces a run of 2 pixels, but only one of the three bytes of its 24-bit pixel follows.
  c.push_back({"rle header without pixel", rle + Bytes{char(0x81), 1}, 0, -22});
  c.push_back({"rle raw packet cut", rle + Bytes{3, 1, 2, 3, 4, 5}, 0, -22});
  // 0xFF is a run of 128 pixels for an image of 4; the surplus is dropped and both lines still
  // read.
  c.push_back({"rle run past the image", rle + Bytes{char(0xFF), 1, 2, 3}, 0, 0});
  c.push_back({"rle no data", rle, 0, -22});
  return c;
}

// --- BMP: a 2 x 2 8-bit file with a 4-entry palette.
Bytes bmp(uint32_t w = 2, int64_t h = 2, int bits = 8, int compression = 0, uint32_t header = 40) {
  Bytes b = "BM";
  still::le(b, 0, 4);
  still::le(b, 0, 4);
  // The data follows the file header, the info header and either four 4-byte palette entries or
  // three 4-byte masks: 14 + 40 + 16 = 70 for the default file, 66 above 8 bits.
  const uint32_t offset = 14 + header + (bits <= 8 ? 16 : 12);
  still::le(b, offset, 4);
  still::le(b, header, 4);
  still::le(b, w, 4);
  // The height is 64-bit in the signature so that -2^31 can be passed; only its low four bytes are
  // stored, which is its two's complement form.
  still::le(b, uint64_t(h), 4);
  still::le(b, 1, 2);
  still::le(b, uint64_t(bits), 2);
  still::le(b, uint64_t(compression), 4);
  b.resize(14 + header, '\0');
  if (bits <= 8) {
    for (int i = 0; i < 4; ++i) still::le(b, 0x00102030u * uint32_t(i), 4);
  } else {
    for (uint32_t m : {0xF800u, 0x07E0u, 0x001Fu}) still::le(b, m, 4);
  }
  // Two rows of two 8-bit pixels, each padded to four bytes. At 16 bits the same eight bytes are
  // two full rows.
  b += Bytes{0, 1, 0, 0, 2, 3, 0, 0};
  return b;
}

std::vector<Case> bmp_cases() {
  std::vector<Case> c;
  const Bytes good = bmp();
  for (size_t n : {0, 20, 40, 53})
    c.push_back({"cut at " + std::to_string(n), good.substr(0, n), n < 32 ? -3 : -27, 0});
  c.push_back({"cut in the palette", good.substr(0, 60), -27, 0});
  // The two bytes removed are only the padding of the second row, yet that line must fail: a row
  // counts with its padding.
  c.push_back({"cut in the pixels", good.substr(0, good.size() - 2), 0, -22});
  c.push_back({"good", good, 0, 0});
  c.push_back(
      {"offset 66552", edit(good, [](Bytes& b) { still::put_le(b, 10, 66552, 4); }), -51, 0});
  c.push_back({"offset 2^32 - 1",
               edit(good, [](Bytes& b) { still::put_le(b, 10, 0xFFFFFFFFu, 4); }), -51, 0});
  // 1082 is 54 + 257 * 4, one entry more than 8 bits can address. The file is lengthened to hold
  // the whole table, so the count is refused and not a short read.
  c.push_back({"257 palette entries",
               edit(good,
                    [](Bytes& b) {
                      still::put_le(b, 10, 1082, 4);
                      b.resize(1100);
                    }),
               -23, 0});
  c.push_back({"offset inside the header",
               edit(good, [](Bytes& b) { still::put_le(b, 10, 40, 4); }), kBmpErrDataOffset, 0});
  c.push_back({"header 12", edit(good, [](Bytes& b) { still::put_le(b, 14, 12, 4); }),
               kBmpErrHeaderSize, 0});
  // The data offset stays at 70 while the enlarged header would end at 14 + 200 = 214, hence the
  // offset error and not the header size one.
  c.push_back({"header 200", edit(good, [](Bytes& b) { still::put_le(b, 14, 200, 4); }),
               kBmpErrDataOffset, 0});
  c.push_back({"bits 7", edit(good, [](Bytes& b) { b[28] = 7; }), -21, 0});
  c.push_back({"compression 4", edit(good, [](Bytes& b) { b[30] = 4; }), -21, 0});
  c.push_back({"rle8 with 4 bits",
               edit(good,
                    [](Bytes& b) {
                      b[28] = 4;
                      b[30] = 1;
                    }),
               -21, 0});
  Bytes bf16 = bmp(2, 2, 16, 3);
  // Offset 62 leaves 8 bytes after the 54 header bytes, room for two of the three masks.
  c.push_back({"16-bit fields offset 62", edit(bf16, [](Bytes& b) { still::put_le(b, 10, 62, 4); }),
               -94, 0});
  c.push_back(
      {"16-bit fields masks", edit(bf16, [](Bytes& b) { still::put_le(b, 54, 0xF0, 4); }), -93, 0});
  Bytes bf32 = bmp(2, 2, 32, 3);
  c.push_back({"32-bit fields offset 62", edit(bf32, [](Bytes& b) { still::put_le(b, 10, 62, 4); }),
               -96, 0});
  // The builder's 5-6-5 masks are themselves the error at 32 bits. The case above has them too but
  // gives -96, so the offset must be checked before the masks.
  c.push_back({"32-bit fields masks", bf32, -95, 0});
  // -2^31 has no positive counterpart in 32 bits, so a reader that simply negates a top-down
  // height would overflow.
  c.push_back({"height -2^31", bmp(2, int64_t(INT32_MIN)), -120, 0});
  c.push_back({"width 2^32 - 1", bmp(0xFFFFFFFFu, 2), -120, 0});
  c.push_back({"width 0", bmp(0, 2), -120, 0});
  c.push_back({"height 0", bmp(2, 0), -120, 0});
  c.push_back({"60000 x 4000 with 8 bytes", bmp(60000, 4000), 0, -22});
  // Run-length lines: escapes and runs cut short, runs past the line.
  const Bytes rle = bmp(4, 2, 8, 1).substr(0, 14 + 40 + 16);
  c.push_back({"rle no data", rle, 0, -22});
  c.push_back({"rle cut in a delta", rle + Bytes{0, 2, 1}, 0, -22});
  c.push_back({"rle cut in an absolute run", rle + Bytes{0, 4, 1, 2}, 0, -22});
  // Six literal pixels for a line of four are refused, while the delta below, which jumps far
  // beyond the image, is accepted.
  c.push_back(
      {"rle absolute run past the line", rle + Bytes{0, 6, 1, 2, 3, 1, 2, 3, 0, 0}, 0, -22});
  c.push_back({"rle delta of 255 lines", rle + Bytes{0, 2, char(255), char(255)}, 0, 0});
  c.push_back({"rle only end of line", rle + Bytes{0, 0, 0, 0}, 0, -22});
  Bytes rle4 = bmp(4, 2, 4, 2).substr(0, 14 + 40 + 16);
  c.push_back({"rle4 run past the line", rle4 + Bytes{5, 0x12, 0, 0}, 0, -22});
  c.push_back(
      {"rle4 absolute run past the line", rle4 + Bytes{0, 5, 0x12, 0x12, 0x10, 0, 0, 0}, 0, -22});
  return c;
}

// --- GIF
Bytes gif() {
  gif_test::Image im;
  im.width = 3;
  im.height = 2;
  im.min_size = 2;
  im.data = gif_test::RootCodes({0, 1, 2, 3, 0, 1}, 2);
  // The comment block needs its explicit length of 6: without it the string would end before the
  // closing zero byte.
  return gif_test::File({im}, {0x102030, 0x405060, 0x708090, 0xA0B0C0},
                        Bytes("\x21\xFE\x02hi\x00", 6));
}

std::vector<Case> gif_cases() {
  std::vector<Case> c;
  const Bytes good = gif();
  // Header 6 + screen 7 = 13, table 12 -> 25, comment 6 -> 31, descriptor 10 -> 41, size byte 42.
  for (size_t n : {0, 6, 12})
    c.push_back({"cut at " + std::to_string(n), good.substr(0, n), -53, 0});
  c.push_back({"cut in the global table", good.substr(0, 20), -55, 0});
  c.push_back({"cut before a block", good.substr(0, 26), -56, 0});
  c.push_back({"cut in the comment", good.substr(0, 29), -58, 0});
  c.push_back({"cut in the descriptor", good.substr(0, 35), -60, 0});
  c.push_back({"cut before the code size", good.substr(0, 41), -62, 0});
  c.push_back({"cut in the data", good.substr(0, 43), 0, -22});
  // The pixel codes all lie before the two bytes removed, so every line still reads.
  c.push_back({"no terminator", good.substr(0, good.size() - 2), 0, 0});
  c.push_back({"good", good, 0, 0});
  // The trailer directly follows the global table, so the file ends without an image; the zeros
  // after it keep the file from being merely short.
  c.push_back({"trailer before the image", good.substr(0, 25) + ";" + Bytes(20, '\0'), -57, 0});
  c.push_back({"code size 12", edit(good, [](Bytes& b) { b[41] = 12; }), kGifErrCodeSize, 0});
  c.push_back(
      {"code size 255", edit(good, [](Bytes& b) { b[41] = char(255); }), kGifErrCodeSize, 0});
  c.push_back({"width 0", edit(good, [](Bytes& b) { b[36] = 0; }), -120, 0});
  c.push_back({"height 0", edit(good, [](Bytes& b) { b[38] = 0; }), -120, 0});
  c.push_back({"65535 x 65535",
               edit(good, [](Bytes& b) { b[36] = b[37] = b[38] = b[39] = char(255); }), -120, 0});
  // 0x07D0 is 2000, 0x03E8 is 1000 and 0x40 sets interlacing. Six indices for two million pixels
  // still read without error, unlike data cut off in the middle.
  c.push_back({"2000 x 1000 interlaced with 6 indices",
               edit(good,
                    [](Bytes& b) {
                      b[36] = char(0xD0);
                      b[37] = 7;
                      b[38] = char(0xE8);
                      b[39] = 3;
                      b[40] = 0x40;
                    }),
               0, 0});
  Bytes local = edit(good, [](Bytes& b) { b[40] = char(0x87); });  // a local table of 256 entries
  c.push_back({"cut in the local table", local, -61, 0});
  // Codes: above the next free one; a non-root first code.
  gif_test::CodeWriter w(2);
  // With 2-bit roots, 4 is the clear code, 5 the end code and 6 the next free one. After 4 and 1 a
  // decoder can accept at most 6, so 7 is undefined.
  for (int code : {4, 1, 7}) w.Code(code);
  gif_test::Image im;
  im.width = 3;
  im.height = 2;
  im.min_size = 2;
  im.data = w.Data();
  c.push_back({"undefined code", gif_test::File({im}, {0, 1, 2, 3}), 0, -22});
  return c;
}

// --- DPX and Cineon: a big-endian 10-bit 2 x 2 file with its data at 2,048.
Bytes dpx(uint32_t w = 2, uint32_t h = 2) {
  Bytes b(2048, '\0');
  std::memcpy(&b[0], "SDPX", 4);
  still::put_be(b, 4, 2048, 4);
  still::put_be(b, 772, w, 4);
  still::put_be(b, 776, h, 4);
  b[800] = 50;
  b[803] = 10;
  still::put_be(b, 804, 1, 2);
  // Sixteen bytes are four 32-bit words, one for each pixel of three 10-bit samples; the size
  // arguments do not change this.
  return b + Bytes(16, '\x55');
}

Bytes cin(uint32_t w = 2, uint32_t h = 2) {
  Bytes b(1024, '\0');
  still::put_be(b, 0, 0x802A5FD7u, 4);
  still::put_be(b, 4, 1024, 4);
  b[198] = 10;
  still::put_be(b, 200, w, 4);
  still::put_be(b, 204, h, 4);
  return b + Bytes(16, '\x55');
}

std::vector<Case> dpx_cases() {
  std::vector<Case> c;
  const Bytes good = dpx();
  for (size_t n : {0, 100, 1407})
    c.push_back({"cut at " + std::to_string(n), good.substr(0, n), n < 32 ? -3 : -64, 0});
  // 1500 bytes are enough for the header fields but end before the data offset of 2048, so the
  // error differs from the cut at 1407.
  c.push_back({"cut before the data", good.substr(0, 1500), -66, 0});
  c.push_back({"cut in the data", good.substr(0, good.size() - 1), 0, -22});
  c.push_back({"good", good, 0, 0});
  c.push_back({"offset 2^32 - 1", edit(good, [](Bytes& b) { still::put_be(b, 4, 0xFFFFFFFFu, 4); }),
               -66, 0});
  c.push_back({"magic broken", edit(good, [](Bytes& b) { b[0] = 'X'; }), -2, 0});
  c.push_back({"descriptor 6", edit(good, [](Bytes& b) { b[800] = 6; }), -67, 0});
  c.push_back({"bits 1", edit(good, [](Bytes& b) { b[803] = 1; }), -69, 0});
  c.push_back({"4:2:2 16-bit",
               edit(good,
                    [](Bytes& b) {
                      b[800] = 100;
                      b[803] = 16;
                    }),
               -69, 0});
  c.push_back({"packing 0", edit(good, [](Bytes& b) { b[805] = 0; }), kDpxErrPacking, 0});
  c.push_back({"encoding 1", edit(good, [](Bytes& b) { b[807] = 1; }), kDpxErrEncoding, 0});
  c.push_back({"width 0", dpx(0, 2), -120, 0});
  c.push_back({"height 2^32 - 1", dpx(2, 0xFFFFFFFFu), -120, 0});
  c.push_back({"width 2^31", dpx(0x80000000u, 1), -120, 0});
  const Bytes g2 = cin();
  c.push_back({"cineon cut at 1000", g2.substr(0, 1000), -70, 0});
  c.push_back({"cineon offset past the end",
               edit(g2, [](Bytes& b) { still::put_be(b, 4, 5000, 4); }), -71, 0});
  c.push_back({"cineon bits 11", edit(g2, [](Bytes& b) { b[198] = 11; }), -72, 0});
  c.push_back({"cineon width 0", cin(0, 2), -120, 0});
  c.push_back({"cineon 65536 x 1", cin(65536, 1), -120, 0});
  c.push_back({"cineon cut in the data", g2.substr(0, g2.size() - 3), 0, -22});
  c.push_back({"cineon good", g2, 0, 0});
  return c;
}

// --- PM: big-endian 8-bit grey 4 x 2.
Bytes pm(uint32_t planes = 1, uint32_t rows = 2, uint32_t cols = 4, uint32_t bands = 1,
         uint32_t format = 0x8001) {
  Bytes b = "VIEW";
  for (uint32_t v : {planes, rows, cols, bands, format, 0u}) still::be(b, v, 4);
  // The header is 28 bytes and the eight samples bring the file to 36, just over the 32 bytes
  // recognition needs. The cut at 34 therefore still opens and fails in its second line.
  return b + Bytes(8, '\x11');
}

std::vector<Case> pm_cases() {
  std::vector<Case> c;
  const Bytes good = pm();
  c.push_back({"cut at 20", good.substr(0, 20), -3, 0});
  c.push_back({"cut at 34", good.substr(0, 34), 0, -22});
  c.push_back({"good", good, 0, 0});
  c.push_back({"bands 0", pm(1, 2, 4, 0), -82, 0});
  c.push_back({"planes 0", pm(0), -82, 0});
  c.push_back({"planes 2^32 - 1", pm(0xFFFFFFFFu), -82, 0});
  c.push_back({"format 0x8008", pm(1, 2, 4, 1, 0x8008), -82, 0});
  c.push_back({"4 planes of 4 bytes", pm(4, 2, 4, 1, 0x8004), -83, 0});
  c.push_back({"3 planes of 2 bytes", pm(3, 2, 4, 1, 0x8002), -83, 0});
  c.push_back({"rows 0", pm(1, 0), -120, 0});
  c.push_back({"cols 2^32 - 1", pm(1, 2, 0xFFFFFFFFu), -120, 0});
  c.push_back({"colour 65535 x 4096 with 8 bytes", pm(3, 4096, 65535, 1, 0x8004), 0, -22});
  return c;
}

TEST(StillImageMalformed, Tga) { run(tga_cases(), "tga:"); }
TEST(StillImageMalformed, Bmp) { run(bmp_cases(), ""); }
TEST(StillImageMalformed, BmpForced) {
  std::vector<Case> cases = bmp_cases();
  // Files under 32 bytes fail recognition with -3; when the prefix forces the reader, it reports
  // its own short-header code instead.
  for (Case& c : cases)
    if (c.open == -3) c.open = -27;
  run(cases, "bmp:");
}
TEST(StillImageMalformed, Gif) { run(gif_cases(), "gif:"); }
TEST(StillImageMalformed, DpxAndCineon) {
  std::vector<Case> cases = dpx_cases();
  std::vector<Case> dpx, cin;
  // Cases are sorted by their name alone: one for Cineon must start with "cineon", or it would be
  // run under the "dpx:" prefix.
  for (const Case& c : cases) (c.what.rfind("cineon", 0) == 0 ? cin : dpx).push_back(c);
  run(dpx, "");
  run(cin, "");
  for (Case& c : dpx) {
    if (c.open == -3) c.open = -64;
    if (c.open == -2) c.open = -65;  // forced, the reader checks the magic itself
  }
  for (Case& c : cin)
    if (c.open == -3) c.open = -70;
  run(dpx, "dpx:");
  run(cin, "cin:");
}
TEST(StillImageMalformed, Pm) { run(pm_cases(), ""); }

}  // namespace
