/*
 * Drives the image writer through whole files, memory buffers and single conversion functions, and
 * compares the bytes or pixels that come out with values worked out here. Most tests make
 * repeatable random pixels, pass them through open, one call per line and close, then read the
 * result back. Independent readers (a small TGA decoder and libpng) judge the output first, and
 * the project's own reader must agree with them. Other tests provoke refusals, full devices and
 * wrong line counts, and check return values, messages, descriptors and files left behind. Results
 * are 0 on success and negative on failure, and a close must be checked because buffered data may
 * meet its first error there.
 */
#include "codec/ImgWriter.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>

#include "codec/CodecTestFiles.h"
#include "codec/ImgIo.h"

namespace {

// Pixels are 0xAARRGGBB words, stored row by row from the top without padding, so pixel (x, y) is
// at y * width + x. The decoding helpers leave `pixels` empty to signal failure, so tests compare
// its size before they index it.
struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Pixels with every byte used, alpha included (writers must ignore it).
Image random_image(uint32_t w, uint32_t h, unsigned seed) {
  // The standard fixes the output sequence of mt19937, so a given seed yields the same image on
  // every platform and a failing pixel can be reproduced.
  std::mt19937 random(seed);
  Image im{w, h, std::vector<uint32_t>(size_t(w) * h)};
  for (uint32_t& p : im.pixels) p = uint32_t(random());
  return im;
}

// Writes `im` with our writer; the results of the open, the first failing line and the close.
struct WriteResult {
  // Zero means success or "not reached": after a failed open, `line` and `close` keep their 0, and
  // only `open` tells of the failure.
  long open = 0, line = 0, close = 0;
};

WriteResult write_image(const std::string& path, long type, long bits, const Image& im) {
  WriteResult r;
  auto s = new_stream();
  r.open = img_open_write(s.get(), path.c_str(), type, im.width, im.height, bits);
  if (r.open != 0) return r;
  // The loop stops at the first line that fails, but the close below still runs, so the stream is
  // finished in either case and its own result is recorded too.
  for (uint32_t y = 0; y < im.height && r.line == 0; ++y) {
    r.line = img_write_rgb32_line(im.pixels.data() + size_t(y) * im.width, s.get());
  }
  r.close = img_close(s.get());
  return r;
}

// Reads a file back through our reader.
Image read_back(const std::string& path) {
  // An image of size zero comes back if the open fails. If a line fails, width and height stay set
  // but the pixels are emptied, so a partly read image can't pass for a whole one.
  Image im;
  auto s = new_stream();
  if (img_open_read(s.get(), path.c_str()) != 0) return im;
  im.width = s->width;
  im.height = s->height;
  im.pixels.resize(size_t(im.width) * im.height);
  for (uint32_t y = 0; y < im.height; ++y) {
    // The reader fills 32-bit pixels whose top byte is 0, which is why callers compare its output
    // with `colour(p)` and not with the random source pixel.
    if (img_read_rgb32_line(
            reinterpret_cast<unsigned char*>(im.pixels.data() + size_t(y) * im.width), s.get()) !=
        0) {
      im.pixels.clear();
      break;
    }
  }
  img_close(s.get());
  return im;
}

uint32_t red(uint32_t p) { return p >> 16 & 255; }
uint32_t green(uint32_t p) { return p >> 8 & 255; }
uint32_t blue(uint32_t p) { return p & 255; }
uint32_t colour(uint32_t p) { return p & 0xFFFFFF; }
uint32_t grey(uint32_t v) { return v << 16 | v << 8 | v; }
// Weights 19, 36 and 9 add up to 64, so the shift by 6 divides by their sum and the 32 rounds to
// nearest. White gives (64 * 255 + 32) >> 6 = 255, so the result fits in a byte.
uint32_t grey8(uint32_t p) { return (19 * red(p) + 36 * green(p) + 9 * blue(p) + 32) >> 6; }

// A reference TGA decoder for the four types written (no colour map, top-down).
Image decode_tga(const std::string& f) {
  Image im;
  if (f.size() < 18) return im;
  const auto* b = reinterpret_cast<const unsigned char*>(f.data());
  const int type = b[2], depth = b[16];
  // TGA stores its 16-bit sizes low byte first: 45 and 1 give 45 + 256 = 301.
  im.width = b[12] | b[13] << 8;
  im.height = b[14] | b[15] << 8;
  const size_t bpp = depth / 8;
  size_t pos = 18;
  // One-byte pixels are spread to all three components, so grey and colour files can both be
  // compared as 0xRRGGBB. Colour is stored blue first.
  auto pixel = [&](size_t at) {
    return bpp == 1 ? grey(b[at]) : uint32_t(b[at + 2]) << 16 | b[at + 1] << 8 | b[at];
  };
  const size_t count = size_t(im.width) * im.height;
  while (im.pixels.size() < count && pos < f.size()) {
    if (type == 2 || type == 3) {
      im.pixels.push_back(pixel(pos));
      pos += bpp;
      continue;
    }
    // The top bit of a packet header selects a run, the low seven bits hold the count less one.
    // 0x82 is a run of 3 with one stored pixel, 0x02 is 3 raw pixels. A run therefore reads the
    // same position n times and moves on by one pixel.
    const unsigned h = b[pos++];
    const size_t n = (h & 127) + 1;
    for (size_t k = 0; k < n; ++k) im.pixels.push_back(pixel(pos + (h & 128 ? 0 : k * bpp)));
    pos += h & 128 ? bpp : n * bpp;
  }
  if (pos != f.size()) im.pixels.clear();  // trailing or missing bytes: not what was promised
  return im;
}

// Reads a PNG with libpng itself; 16-bit samples as read, 8-bit samples as they are.
struct PngRead {
  bool ok = false;
  uint32_t width = 0, height = 0;
  int bit_depth = 0, colour_type = 0, interlace = 0;
  std::vector<std::vector<unsigned char>> rows;
};

PngRead read_png_reference(const std::string& path) {
  // `ok` is set as the very last step before cleanup, so a return on any error path leaves it
  // false.
  PngRead r;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return r;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back here, which makes this the single cleanup path for a
  // damaged or cut-off file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return r;
  }
  png_init_io(png, f);
  // The identity transform keeps samples as stored: 16-bit values stay two bytes, high byte first,
  // so the test sees what the writer really put in the file.
  png_read_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  r.width = png_get_image_width(png, info);
  r.height = png_get_image_height(png, info);
  r.bit_depth = png_get_bit_depth(png, info);
  r.colour_type = png_get_color_type(png, info);
  r.interlace = png_get_interlace_type(png, info);
  png_bytepp rows = png_get_rows(png, info);
  const size_t row_bytes = png_get_rowbytes(png, info);
  // The row pointers belong to libpng and die with the read struct, so the rows are copied before
  // it is destroyed.
  for (uint32_t y = 0; y < r.height; ++y) r.rows.emplace_back(rows[y], rows[y] + row_bytes);
  r.ok = true;
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  return r;
}

// The packet headers of one run-length encoded 24-bit or 8-bit TGA line.
std::vector<int> packet_headers(const std::string& f, size_t bytes_per_pixel) {
  std::vector<int> headers;
  for (size_t pos = 18; pos < f.size();) {
    const unsigned h = static_cast<unsigned char>(f[pos]);
    headers.push_back(int(h));
    // Skips the header and its data to reach the next header. With 3 bytes per pixel, 0x81 moves
    // on by 1 + 3 = 4 bytes and 0x01 by 1 + 2 * 3 = 7.
    pos += 1 + (h & 128 ? 1 : (h & 127) + 1) * bytes_per_pixel;
  }
  return headers;
}

}  // namespace

TEST(ImgWriter, PnmHeaderIsExactly32Bytes) {
  CodecTestFiles files;
  struct Case {
    long bits;
    const char* header;
  };
  // Both sizes are padded to 11 characters and the maximum value to 5, so the length doesn't
  // depend on the numbers: 3 + 11 + 11 + 1 + 5 + 1 = 32.
  const Case cases[] = {
      {24, "P6\n        640        480\n  255\n"},
      {48, "P6\n        640        480\n65535\n"},
      {8, "P5\n        640        480\n  255\n"},
      {16, "P5\n        640        480\n65535\n"},
  };
  for (const Case& c : cases) {
    const std::string path = files.Path("h.pnm");
    auto s = new_stream();
    ASSERT_EQ(img_open_write(s.get(), path.c_str(), kImgWritePnm, 640, 480, c.bits), 0);
    // The header already sits in the stream's buffer after the open, before any line is written.
    EXPECT_EQ(s->rd_end, 32u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(s->buffer), 32), c.header) << c.bits;
    const std::vector<unsigned int> line(640);
    // All 480 promised lines have to be written, as the close fails on a short image.
    for (int y = 0; y < 480; ++y) ASSERT_EQ(img_write_rgb32_line(line.data(), s.get()), 0);
    EXPECT_EQ(img_close(s.get()), 0);
    EXPECT_EQ(CodecTestFiles::Read(path).substr(0, 32), c.header);
  }
}

TEST(ImgWriter, RefusedRequestsLeaveFilesAlone) {
  CodecTestFiles files;
  const std::string path = files.Write("keep.tga", "precious");
  // Counted before the first request, so that a descriptor leaked by any refused open shows up as
  // a difference.
  const int descriptors = open_descriptor_count();
  struct Case {
    const char* what;
    long type, width, height, bits, result;
  };
  // A known type with a depth or size it can't hold gives -1, an unknown type -2. TGA sizes are
  // 16-bit fields, so 65535 is the largest and 65536 must be refused rather than wrap to 0.
  const Case cases[] = {
      {"TGA depth 16", kImgWriteTga, 4, 4, 16, -1},
      {"TGA depth 32", kImgWriteTga, 4, 4, 32, -1},
      {"RLE TGA depth 48", kImgWriteTgaRle, 4, 4, 48, -1},
      {"PNG depth 8", kImgWritePng, 4, 4, 8, -1},
      {"PNG depth 16", kImgWritePng, 4, 4, 16, -1},
      {"PNM depth 32", kImgWritePnm, 4, 4, 32, -1},
      {"unknown type 3", 3, 4, 4, 24, -2},
      {"unknown type 0", 0, 4, 4, 8, -2},
      {"TGA width 65536", kImgWriteTga, 65536, 1, 24, -1},
      {"RLE TGA height 65536", kImgWriteTgaRle, 1, 65536, 8, -1},
      {"zero width", kImgWritePnm, 0, 4, 24, -1},
      {"negative height", kImgWritePng, 4, -4, 24, -1},
  };
  // One stream serves all the cases, so a refusal must also leave it fit for the next open.
  auto s = new_stream();
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(img_open_write(s.get(), path.c_str(), c.type, c.width, c.height, c.bits), c.result)
        << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    // The old content must survive, which means the arguments have to be checked before the target
    // is opened for writing.
    EXPECT_EQ(CodecTestFiles::Read(path), "precious") << c.what;
    EXPECT_EQ(open_descriptor_count(), descriptors) << c.what;
  }
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_open_write(s.get(), files.Path("no/such/dir.pnm").c_str(), 1, 4, 4, 24), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

unsigned mode_of(const std::string& path) {
  // A file that can't be examined yields 0, which matches none of the rights expected below, so a
  // missing file fails the test.
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
}

// New files get what the process's umask leaves, as any program's output does; a replaced file
// keeps its own rights.
TEST(ImgWriter, NewFilesTakeTheUmaskReplacedFilesKeepTheirRights) {
  CodecTestFiles files;
  const unsigned char data[] = {1, 2, 3};
  // umask can be read only by setting it, so this call fetches the old value, which is put back
  // after the loop. The loop uses only EXPECT checks, because an early return would leave the
  // changed mask to later tests.
  const mode_t saved = umask(022);
  for (const mode_t mask : {mode_t(022), mode_t(077)}) {
    umask(mask);
    // The mask is part of the name, so the second pass creates new files too. Files left from the
    // first pass would already have rights of their own.
    const std::string streamed = files.Path("s" + std::to_string(mask) + ".tga");
    const std::string whole = files.Path("w" + std::to_string(mask) + ".tga");
    EXPECT_EQ(write_image(streamed, kImgWriteTga, 24, random_image(3, 2, 1)).close, 0);
    EXPECT_EQ(img_write_file(whole.c_str(), data, 3), 0);
    // 022 leaves 0644 and 077 leaves 0600.
    EXPECT_EQ(mode_of(streamed), 0666u & ~mask) << mask;
    EXPECT_EQ(mode_of(whole), 0666u & ~mask) << mask;
  }
  umask(saved);
  const std::string old = files.Write("old.png", "old");
  // 0640 differs from the 0644 a new file gets under umask 022, so rights taken afresh from that
  // mask would be noticed.
  ASSERT_EQ(chmod(old.c_str(), 0640), 0);
  ASSERT_EQ(img_write_file(old.c_str(), data, 3), 0);
  EXPECT_EQ(mode_of(old), 0640u);
  EXPECT_EQ(CodecTestFiles::Read(old), std::string("\1\2\3"));
}

// Names in the folder of `path`.
std::vector<std::string> folder_entries(const std::string& path) {
  std::vector<std::string> names;
  DIR* dir = opendir(path.substr(0, path.rfind('/')).c_str());
  if (!dir) return names;
  while (const dirent* e = readdir(dir))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
      names.push_back(e->d_name);
  closedir(dir);
  // readdir gives no fixed order, so the names are sorted to let two listings be compared
  // directly.
  std::sort(names.begin(), names.end());
  return names;
}

// A disk that fills up while a whole file is written (a file size limit in a child process):
// the write fails, an older file of that name stays as it was, and no partial file is left.
TEST(ImgWriter, AWholeFileThatDoesNotFitLeavesNoPartialFile) {
  CodecTestFiles files;
  const std::string old = files.Write("frame0001.png", "the previous frame");
  const std::string fresh = files.Path("frame0002.png");
  const std::vector<unsigned char> data(300000, 0x5a);
  // Taken before either attempt and compared at the end, this list would also reveal a leftover
  // temporary file under any other name.
  const std::vector<std::string> before = folder_entries(old);
  for (const std::string& path : {old, fresh}) {
    // The size limit can't be raised again by an ordinary process, so it is set in a child and the
    // test process stays unaffected.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Going past the limit raises SIGXFSZ, which kills the process by default. Once it is
      // ignored, the write fails with EFBIG instead, as an ordinary error the writer can handle.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{200000, 200000};
      setrlimit(RLIMIT_FSIZE, &limit);
      std::fclose(stderr);
      const long r = img_write_file(path.c_str(), data.data(), data.size());
      // The exit status carries the verdict to the parent: 0 only if the call failed and errno
      // still names the cause. `_exit` skips destructors and the flushing of buffers inherited
      // from the parent.
      _exit(r == -1 && errno == EFBIG ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << path << " " << status;
  }
  const std::string kept = CodecTestFiles::Read(old);
  // Compared inside EXPECT_TRUE so that a failure prints a length and not up to 300,000 bytes of
  // content.
  EXPECT_TRUE(kept == "the previous frame") << kept.size() << " bytes";
  EXPECT_EQ(folder_entries(old), before);
}

// Odd widths and images larger than the write buffer take the partial-fill path of the line loop.
TEST(ImgWriter, PnmRoundTripsThroughTheReader) {
  CodecTestFiles files;
  const Image im = random_image(997, 90, 2);
  struct Case {
    long bits;
    const char* name;
    // What the reader should return for a source pixel, given what this depth keeps of it.
    uint32_t (*expected)(uint32_t);
  };
  const Case cases[] = {
      {24, "PPM-24r", colour},
      {48, "PPM-48r", colour},  // 8-bit components times 256: the high byte is the component
      {8, "PGM-8r", [](uint32_t p) { return grey(grey8(p)); }},
      {16, "PGM-16r",
       [](uint32_t p) { return grey(((19 * red(p) + 36 * green(p) + 9 * blue(p)) * 4) >> 8); }},
  };
  for (const Case& c : cases) {
    const std::string path = files.Path("round.pnm");
    const WriteResult w = write_image(path, kImgWritePnm, c.bits, im);
    ASSERT_EQ(w.open, 0);
    ASSERT_EQ(w.line, 0);
    ASSERT_EQ(w.close, 0);
    // The exact size shows that rows are packed without padding and that nothing follows the last
    // one.
    EXPECT_EQ(CodecTestFiles::Read(path).size(), 32 + size_t(im.width) * im.height * c.bits / 8);
    auto s = new_stream();
    ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
    EXPECT_STREQ(s->format_name, c.name);
    img_close(s.get());
    const Image back = read_back(path);
    ASSERT_EQ(back.pixels.size(), im.pixels.size()) << c.name;
    for (size_t i = 0; i < im.pixels.size(); ++i) {
      ASSERT_EQ(back.pixels[i], c.expected(im.pixels[i])) << c.name << " pixel " << i;
    }
  }
}

TEST(ImgWriter, TgaRoundTripsThroughReferenceDecoderAndReader) {
  CodecTestFiles files;
  // Random pixels, then long runs, to give raw and run packets both.
  Image im = random_image(301, 40, 3);
  for (uint32_t y = 20; y < 40; ++y) {
    // The colour changes every 37 pixels, so each of these rows has eight runs of 37 and a last
    // one of 5. The constant alpha of 0xAA must not reach the file.
    for (uint32_t x = 0; x < 301; ++x) im.pixels[y * 301 + x] = (x / 37) * 0x010203u | 0xAA000000u;
  }
  struct Case {
    long type, bits;
    int tga_type;
    bool grey;
  };
  const Case cases[] = {
      {kImgWriteTga, 24, 2, false},
      {kImgWriteTga, 8, 3, true},
      {kImgWriteTgaRle, 24, 10, false},
      {kImgWriteTgaRle, 8, 11, true},
  };
  for (const Case& c : cases) {
    const std::string path = files.Path("round.tga");
    const WriteResult w = write_image(path, c.type, c.bits, im);
    // Failures are negative, so the sum is 0 only if all three results are 0.
    ASSERT_EQ(w.open + w.line + w.close, 0) << c.tga_type;
    const std::string f = CodecTestFiles::Read(path);
    ASSERT_GE(f.size(), 18u);
    // Width 301 is stored as 45, 1 and height 40 as 40, 0. The 0x20 in the last byte marks the
    // first row as the top one, which is what lets the decoder take rows in file order.
    const unsigned char header[18] = {
        0,  0, uint8_t(c.tga_type), 0,   0, 0, 0, 0, 0, 0, 0, 0, 301 & 255, 301 >> 8,
        40, 0, uint8_t(c.bits),     0x20};
    EXPECT_EQ(0, std::memcmp(f.data(), header, 18)) << c.tga_type;
    const Image back = decode_tga(f);
    ASSERT_EQ(back.pixels.size(), im.pixels.size()) << c.tga_type;
    for (size_t i = 0; i < im.pixels.size(); ++i) {
      const uint32_t want = c.grey ? grey(grey8(im.pixels[i])) : colour(im.pixels[i]);
      ASSERT_EQ(back.pixels[i], want) << c.tga_type << " pixel " << i;
    }
    // Our own TGA reader agrees with the reference decoder.
    EXPECT_EQ(read_back(path).pixels, back.pixels) << c.tga_type;
  }
}

TEST(ImgWriter, RunLengthPacketHeaders) {
  const uint32_t a = 0x00102030, b = 0x00405060;
  std::vector<uint32_t> distinct(130);
  for (uint32_t i = 0; i < 130; ++i) distinct[i] = i * 0x010101u;
  struct Case {
    const char* what;
    std::vector<uint32_t> line;
    long bits;
    std::vector<int> headers;
  };
  // These cases pin how the encoder splits packets, not just that the result decodes. 200 equal
  // pixels become runs of 128 and 72 (0xFF, 0xC7), while 130 distinct ones become raw packets of
  // 127 and 3 (0x7E, 0x02). Colour runs compare whole 32-bit pixels, so a differing alpha breaks a
  // run; grey runs compare the converted byte, so it does not.
  const Case cases[] = {
      {"200 equal pixels", std::vector<uint32_t>(200, a), 24, {0xFF, 0xC7}},
      {"a, b, b", {a, b, b}, 24, {0x00, 0x81}},
      {"130 distinct", distinct, 24, {0x7E, 0x02}},
      {"same colour, alpha differs", {a, a | 0x01000000u}, 24, {0x01}},
      {"one pixel", {a}, 24, {0x00}},
      {"a, b, c, c, c, d", {a, b, 7, 7, 7, 9}, 24, {0x01, 0x82, 0x00}},
      {"grey: alpha does not matter", {a, a | 0x01000000u}, 8, {0x81}},
      {"grey: 129 equal", std::vector<uint32_t>(129, b), 8, {0xFF, 0x00}},
  };
  CodecTestFiles files;
  for (const Case& c : cases) {
    const std::string path = files.Path("rle.tga");
    Image im{uint32_t(c.line.size()), 1, c.line};
    ASSERT_EQ(write_image(path, kImgWriteTgaRle, c.bits, im).close, 0) << c.what;
    EXPECT_EQ(packet_headers(CodecTestFiles::Read(path), size_t(c.bits / 8)), c.headers) << c.what;
  }
}

TEST(ImgWriter, PngRoundTripsThroughLibpng) {
  CodecTestFiles files;
  const Image im = random_image(333, 211, 4);
  for (long bits : {24, 48}) {
    const std::string path = files.Path("round.png");
    const WriteResult w = write_image(path, kImgWritePng, bits, im);
    ASSERT_EQ(w.open + w.line + w.close, 0) << bits;
    const PngRead r = read_png_reference(path);
    ASSERT_TRUE(r.ok) << bits;
    EXPECT_EQ(r.width, im.width);
    EXPECT_EQ(r.height, im.height);
    EXPECT_EQ(r.bit_depth, bits == 24 ? 8 : 16);
    EXPECT_EQ(r.colour_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(r.interlace, PNG_INTERLACE_NONE);
    const size_t sample = bits == 24 ? 1 : 2;
    for (uint32_t y = 0; y < im.height; ++y) {
      for (uint32_t x = 0; x < im.width; ++x) {
        const uint32_t p = im.pixels[size_t(y) * im.width + x];
        // Three samples per pixel: pixel x starts at byte 3x for 8-bit samples and at 6x for
        // 16-bit ones.
        const unsigned char* q = r.rows[y].data() + 3 * sample * x;
        const uint32_t want[3] = {red(p), green(p), blue(p)};
        for (int k = 0; k < 3; ++k) {
          // 16-bit samples are the component times 256, high byte first.
          const uint32_t got = sample == 1 ? q[k] : uint32_t(q[2 * k]) << 8 | q[2 * k + 1];
          ASSERT_EQ(got, sample == 1 ? want[k] : want[k] << 8) << bits << " at " << x << "," << y;
        }
      }
    }
    // And through our own reader, which takes the high byte of 16-bit samples.
    const Image back = read_back(path);
    ASSERT_EQ(back.pixels.size(), im.pixels.size()) << bits;
    for (size_t i = 0; i < im.pixels.size(); ++i) {
      ASSERT_EQ(back.pixels[i], colour(im.pixels[i])) << bits << " pixel " << i;
    }
  }
}

// A full device fails every write: the line or the close reports it, and nothing spins.
TEST(ImgWriter, FailedWritesAreReported) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* what;
    long type, bits;
    uint32_t w, h;
    // An 8 by 8 image at 24 bits is 192 bytes and waits in the buffer until the close, while 500
    // by 100 is 150,000 bytes and has to be flushed during the lines.
    bool line_fails;  // the image is larger than the buffer: a line meets the failure
  };
  const Case cases[] = {
      {"small PNM", kImgWritePnm, 24, 8, 8, false},
      {"large PNM", kImgWritePnm, 24, 500, 100, true},
      {"large 16-bit PNM", kImgWritePnm, 16, 997, 100, true},
      {"small TGA", kImgWriteTga, 24, 8, 8, false},
      {"large TGA", kImgWriteTga, 24, 500, 100, true},
      {"large RLE TGA", kImgWriteTgaRle, 24, 500, 100, true},
      {"large PNG", kImgWritePng, 48, 500, 100, true},
      {"small PNG", kImgWritePng, 24, 8, 8, false},
  };
  for (const Case& c : cases) {
    const Image im = random_image(c.w, c.h, 5);
    auto s = new_stream();
    testing::internal::CaptureStderr();
    // The open succeeds even on a full device, as the header is only buffered at this point.
    ASSERT_EQ(img_open_write(s.get(), "/dev/full", c.type, c.w, c.h, c.bits), 0) << c.what;
    long first_failure = 0;
    for (uint32_t y = 0; y < c.h; ++y) {
      const long r = img_write_rgb32_line(im.pixels.data() + size_t(y) * c.w, s.get());
      if (first_failure == 0) {
        first_failure = r;
      } else {
        EXPECT_EQ(r, -1) << c.what << " line " << y;  // every line after a failure fails
      }
    }
    // The close fails even when a line has already reported the error, so a caller that checks
    // only the close still learns of it.
    EXPECT_EQ(img_close(s.get()), -1) << c.what;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(first_failure != 0, c.line_fails) << c.what;
    EXPECT_NE(err.find("Error -1\n"), std::string::npos) << c.what;
  }
}

TEST(ImgWriter, LineCountMustMatchTheHeader) {
  CodecTestFiles files;
  const Image im = random_image(5, 3, 6);
  for (long type : {kImgWritePnm, kImgWriteTgaRle, kImgWritePng}) {
    // PNG refuses 8 bits, so it gets 24.
    const long bits = type == kImgWritePng ? 24 : 8;
    auto s = new_stream();
    testing::internal::CaptureStderr();
    // One line more than promised is refused.
    ASSERT_EQ(img_open_write(s.get(), files.Path("n").c_str(), type, 5, 3, bits), 0);
    for (int y = 0; y < 3; ++y)
      EXPECT_EQ(img_write_rgb32_line(im.pixels.data() + 5 * y, s.get()), 0);
    EXPECT_EQ(img_write_rgb32_line(im.pixels.data(), s.get()), -1) << type;
    // The refused extra line doesn't spoil the image: the promised lines are complete, so the
    // close succeeds.
    EXPECT_EQ(img_close(s.get()), 0) << type;
    // One line fewer fails the close.
    ASSERT_EQ(img_open_write(s.get(), files.Path("n").c_str(), type, 5, 3, bits), 0);
    for (int y = 0; y < 2; ++y)
      EXPECT_EQ(img_write_rgb32_line(im.pixels.data() + 5 * y, s.get()), 0);
    EXPECT_EQ(img_close(s.get()), -1) << type;
    // A closed stream refuses lines until it is opened again.
    EXPECT_EQ(img_write_rgb32_line(im.pixels.data(), s.get()), -1) << "after the close";
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error -1\n"), std::string::npos);
  }
}

TEST(ImgWriter, ReusedStreamWritesImagesBackToBack) {
  CodecTestFiles files;
  const std::string path = files.Path("two.pnm");
  const Image first = random_image(7, 5, 7), second = random_image(11, 4, 8);
  auto s = new_stream();
  ASSERT_EQ(img_open_write(s.get(), path.c_str(), kImgWritePnm, 7, 5, 24), 0);
  for (uint32_t y = 0; y < 5; ++y)
    ASSERT_EQ(img_write_rgb32_line(&first.pixels[7 * y], s.get()), 0);
  // A null path continues the file already open instead of starting a new one. The first image
  // takes 32 + 7 * 5 * 3 = 137 bytes, and the second header follows directly.
  ASSERT_EQ(img_open_write(s.get(), nullptr, kImgWritePnm, 11, 4, 24), 0);
  for (uint32_t y = 0; y < 4; ++y)
    ASSERT_EQ(img_write_rgb32_line(&second.pixels[11 * y], s.get()), 0);
  ASSERT_EQ(img_close(s.get()), 0);

  auto r = new_stream();
  ASSERT_EQ(img_open_read(r.get(), path.c_str()), 0);
  for (const Image* im : {&first, &second}) {
    if (im == &second) {
      // The reader mirrors this: a null path moves on to the next image in the same file, after
      // the lines of the first have been read.
      ASSERT_EQ(img_open_read(r.get(), nullptr), 0);
    }
    ASSERT_EQ(r->width, im->width);
    std::vector<uint32_t> line(im->width);
    for (uint32_t y = 0; y < im->height; ++y) {
      ASSERT_EQ(img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), r.get()), 0);
      for (uint32_t x = 0; x < im->width; ++x) {
        ASSERT_EQ(line[x], colour(im->pixels[y * im->width + x]));
      }
    }
  }
  img_close(r.get());
}

TEST(ImgWriter, DashWritesStandardOutput) {
  CodecTestFiles files;
  const std::string path = files.Path("stdout.pnm");
  // Text still buffered for the real standard output must go out now, or it would land in the file
  // once descriptor 1 is redirected.
  std::fflush(stdout);
  const int saved = dup(1);
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(out, 0);
  dup2(out, 1);
  close(out);
  const WriteResult w = write_image("-", kImgWritePnm, 8, Image{1, 1, {0x00FFFFFF}});
  // Asked before descriptor 1 is restored, since the dup2 below would hide the fact that the
  // writer had closed it.
  const bool still_open = fcntl(1, F_GETFD) != -1;
  // Restored before the checks, so that their failure messages reach the real output and not the
  // file.
  dup2(saved, 1);
  close(saved);
  EXPECT_EQ(w.open + w.line + w.close, 0);
  EXPECT_TRUE(still_open);
  EXPECT_EQ(CodecTestFiles::Read(path), "P5\n          1          1\n  255\n\xff");
}

TEST(ImgWriter, ConvertersToFileLayouts) {
  const uint32_t p32 = 0x7F102030;  // alpha 0x7F is ignored
  // From the top: alpha 0x7F7F, red 0x1234, green 0xABCD, blue 0xFF01. The two bytes of each
  // component differ, so a swapped or wrong byte shows.
  const uint64_t p64 = 0x7F7F1234ABCDFF01ull;
  auto run32 = [&](img_convert_fn cv, size_t out_bytes) {
    std::vector<unsigned char> out(out_bytes);
    cv(out.data(), reinterpret_cast<const unsigned char*>(&p32), 1);
    return out;
  };
  auto run64 = [&](img_convert_fn cv, size_t out_bytes) {
    std::vector<unsigned char> out(out_bytes);
    cv(out.data(), reinterpret_cast<const unsigned char*>(&p64), 1);
    return out;
  };
  using V = std::vector<unsigned char>;
  EXPECT_EQ(run32(cv_bgrz32_rgb24, 3), (V{0x10, 0x20, 0x30}));
  EXPECT_EQ(run64(cv_bgrz64_rgb24, 3), (V{0x12, 0xAB, 0xFF}));
  EXPECT_EQ(run32(cv_bgrz32_bgr24, 3), (V{0x30, 0x20, 0x10}));
  EXPECT_EQ(run64(cv_bgrz64_bgr24, 3), (V{0xFF, 0xAB, 0x12}));
  EXPECT_EQ(run32(cv_bgrz32_rgb48be, 6), (V{0x10, 0, 0x20, 0, 0x30, 0}));
  EXPECT_EQ(run64(cv_bgrz64_rgb48be, 6), (V{0x12, 0x34, 0xAB, 0xCD, 0xFF, 0x01}));
  // (1888 + 32) >> 6 = 30. Without the rounding term it would be 29.
  EXPECT_EQ(run32(cv_bgrz32_bw8, 1), (V{uint8_t((19 * 0x10 + 36 * 0x20 + 9 * 0x30 + 32) >> 6)}));
  // The shift by 14 divides by 64 and takes the high byte at once, without rounding: 2,259,385 >>
  // 14 = 137, though the quotient is about 137.9.
  const uint32_t g64 = (19 * 0x1234 + 36 * 0xABCD + 9 * 0xFF01) >> 14;
  EXPECT_EQ(run64(cv_bgrz64_bw8, 1), (V{uint8_t(g64)}));
  // Here the 16-bit result is rounded: 2,259,417 >> 6 = 35,303, stored as 0x89, 0xE7.
  const uint32_t g16 = (19 * 0x1234 + 36 * 0xABCD + 9 * 0xFF01 + 32) >> 6;
  EXPECT_EQ(run64(cv_bgrz64_bw16be, 2), (V{uint8_t(g16 >> 8), uint8_t(g16)}));
  const uint32_t white = 0x00FFFFFF;
  std::vector<unsigned char> out(2);
  cv_bgrz32_bw16be(out.data(), reinterpret_cast<const unsigned char*>(&white), 1);
  EXPECT_EQ(out, (V{0xFF, 0x00}));  // 65,280
  const uint64_t white64 = 0x0000FFFFFFFFFFFFull;
  cv_bgrz64_bw8(out.data(), reinterpret_cast<const unsigned char*>(&white64), 1);
  // The largest input sits just below 256 after the division, so a rounding term of one half would
  // carry it to 256, which doesn't fit in a byte.
  EXPECT_EQ(out[0], 255);
  // Narrowing keeps the high byte of each component, and alpha is carried over here, unlike in the
  // file layouts above.
  EXPECT_EQ(run64(cv_64_32, 4), (V{0xFF, 0xAB, 0x12, 0x7F}));
}

TEST(ImgWriter, Bgr24FastPathMatchesPixelByPixel) {
  const Image im = random_image(37, 1, 9);
  // Lengths from 0 to 37 and four output offsets cover short inputs, leftover pixels after any
  // block size up to 37, and unaligned output.
  for (long n = 0; n <= 37; ++n) {
    for (size_t offset = 0; offset < 4; ++offset) {
      std::vector<unsigned char> out(3 * 37 + 8, 0xEE);
      cv_bgrz32_bgr24(out.data() + offset, reinterpret_cast<const unsigned char*>(im.pixels.data()),
                      n);
      for (long i = 0; i < n; ++i) {
        const uint32_t p = im.pixels[size_t(i)];
        const unsigned char* q = out.data() + offset + 3 * i;
        ASSERT_EQ(q[0], blue(p)) << n << "/" << offset;
        ASSERT_EQ(q[1], green(p)) << n << "/" << offset;
        ASSERT_EQ(q[2], red(p)) << n << "/" << offset;
      }
      // The 0xEE fill acts as a guard: the byte right after pixel n - 1 must be untouched, also
      // for n = 0, where nothing may be written.
      ASSERT_EQ(out[offset + 3 * size_t(n)], 0xEE) << "wrote past pixel " << n;
    }
  }
}

// Encoding in memory and writing the bytes later gives the file a stream writes itself, for every
// writer and across the write buffer's 64 KiB blocks.
TEST(ImgWriter, MemoryOutputIsTheFileByteForByte) {
  CodecTestFiles files;
  struct Case {
    const char* what;
    long type, bits;
  };
  const Case cases[] = {
      {"PNM grey", kImgWritePnm, 8},    {"PNM 48-bit", kImgWritePnm, 48},
      {"TGA colour", kImgWriteTga, 24}, {"RLE TGA colour", kImgWriteTgaRle, 24},
      {"PNG 8-bit", kImgWritePng, 24},  {"PNG 16-bit", kImgWritePng, 48},
  };
  const Image im = random_image(401, 170, 9);  // 200 KiB and more of output
  for (const Case& c : cases) {
    const std::string direct = files.Path("direct"), later = files.Path("later");
    ASSERT_EQ(write_image(direct, c.type, c.bits, im).close, 0) << c.what;
    // The byte already present shows that output is added at the end of the caller's vector, so
    // the comparison below starts at index 1.
    std::vector<unsigned char> bytes{'x'};  // appended to
    auto s = new_stream();
    ASSERT_EQ(img_open_write_memory(s.get(), &bytes, c.type, im.width, im.height, c.bits), 0)
        << c.what;
    for (uint32_t y = 0; y < im.height; ++y)
      ASSERT_EQ(img_write_rgb32_line(im.pixels.data() + size_t(y) * im.width, s.get()), 0);
    ASSERT_EQ(img_close(s.get()), 0) << c.what;
    const std::string expected = CodecTestFiles::Read(direct);
    // Makes sure a block boundary was crossed. Even the 8-bit PNM is 32 + 401 * 170 = 68,202
    // bytes, a little over 65,536.
    ASSERT_GT(expected.size(), 65536u) << c.what;
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.end()), expected) << c.what;
    ASSERT_EQ(img_write_file(later.c_str(), bytes.data() + 1, bytes.size() - 1), 0) << c.what;
    EXPECT_EQ(CodecTestFiles::Read(later), expected) << c.what;
  }
}

TEST(ImgWriter, MemoryAndWholeFileFailures) {
  CodecTestFiles files;
  auto s = new_stream();
  std::vector<unsigned char> bytes;
  // Refused requests put nothing into the memory.
  EXPECT_EQ(img_open_write_memory(s.get(), &bytes, kImgWritePng, 4, 4, 8), -1);
  EXPECT_EQ(img_open_write_memory(s.get(), &bytes, 3, 4, 4, 24), -2);
  EXPECT_EQ(img_open_write_memory(s.get(), nullptr, kImgWritePnm, 4, 4, 24), -1);
  EXPECT_TRUE(bytes.empty());
  // A memory stream missing a line fails its close, as a file stream does.
  testing::internal::CaptureStderr();
  // The same stream opens normally after three refusals. The image promises two lines and gets
  // one.
  ASSERT_EQ(img_open_write_memory(s.get(), &bytes, kImgWritePng, 4, 2, 24), 0);
  const Image im = random_image(4, 2, 3);
  EXPECT_EQ(img_write_rgb32_line(im.pixels.data(), s.get()), 0);
  EXPECT_EQ(img_close(s.get()), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Error -1\n"), std::string::npos);

  const unsigned char data[] = {1, 2, 3};
  // A file that cannot be created: -1, silently, as img_open_write.
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_write_file(files.Path("no/such/dir.png").c_str(), data, 3), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  if (access("/dev/full", W_OK) == 0) {
    testing::internal::CaptureStderr();
    // This target opens but can't take the data, so the failure is announced on stderr, unlike the
    // silent one above where no file could be created.
    EXPECT_EQ(img_write_file("/dev/full", data, 3), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error -1\n");
  }
  // An existing file is replaced whole.
  const std::string path = files.Write("old", "a longer older content");
  ASSERT_EQ(img_write_file(path.c_str(), data, 3), 0);
  // Three bytes and no tail of the longer old content.
  EXPECT_EQ(CodecTestFiles::Read(path), std::string("\1\2\3"));
}
