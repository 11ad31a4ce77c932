#include "codec/ImgIo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "codec/CodecTestFiles.h"
#include "codec/ImgFormats.h"
#include "codec/ImgWriter.h"

namespace {

// A 32-byte head: `start` followed by zero bytes.
std::vector<unsigned char> head(const std::string& start) {
  std::vector<unsigned char> b(32, 0);
  std::memcpy(b.data(), start.data(), std::min<size_t>(start.size(), 32));
  return b;
}

// A P5 image w x h whose sample at (x, y) is base + y * w + x.
std::string pgm(int w, int h, int base = 0) {
  std::string f = "P5 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  for (int i = 0; i < w * h; ++i) f += char(base + i);
  return f;
}

// First pixel of each line of an opened stream, or -1 for a failed line.
std::vector<long> first_pixels(Simgfd* s, int lines) {
  std::vector<long> out;
  std::vector<unsigned char> line(4 * s->width);
  for (int y = 0; y < lines; ++y) {
    if (img_read_rgb32_line(line.data(), s) != 0) {
      out.push_back(-1);
    } else {
      out.push_back(line[0]);
    }
  }
  return out;
}

}  // namespace

TEST(ImgIo, NamesSplitIntoPrefixFileAndSuffix) {
  struct Case {
    const char* path;
    long format;
    const char* file;
    ImgName::Suffix suffix;
    uint64_t number;
  };
  const Case cases[] = {
      {"clip.yuv:000012", 0, "clip.yuv", ImgName::kFrame, 12},
      {"clip.yuv:@4096", 0, "clip.yuv", ImgName::kOffset, 4096},
      {"clip.yuv:0", 0, "clip.yuv", ImgName::kFrame, 0},
      {"clip.yuv:", 0, "clip.yuv", ImgName::kFrame, 0},
      {"tga:picture", kImgTga, "picture", ImgName::kNone, 0},
      {"tga:a:3", kImgTga, "a", ImgName::kFrame, 3},
      {"tga:3", kImgTga, "3", ImgName::kNone, 0},
      {"dir:x/image.png", 0, "dir:x/image.png", ImgName::kNone, 0},
      {"a:b:7x", 0, "a:b:7x", ImgName::kNone, 0},
      {"-", 0, "-", ImgName::kNone, 0},
      {"jpg:-", kImgJpeg, "-", ImgName::kNone, 0},
      {"pbm:a", kImgPnm, "a", ImgName::kNone, 0},
      {"pgm:a", kImgPnm, "a", ImgName::kNone, 0},
      {"ppm:a", kImgPnm, "a", ImgName::kNone, 0},
      {"pnm:a", kImgPnm, "a", ImgName::kNone, 0},
      {"pxm:a", 0, "pxm:a", ImgName::kNone, 0},
      {"TGA:a", 0, "TGA:a", ImgName::kNone, 0},
      {"cyuv:a", kImgCyuv, "a", ImgName::kNone, 0},
      {"paldv:a", kImgDvPal, "a", ImgName::kNone, 0},
      {"ntscdv:a:@8", kImgDvNtsc, "a", ImgName::kOffset, 8},
      {"tif:a", kImgTiff, "a", ImgName::kNone, 0},
      {"bmp:a", kImgBmp, "a", ImgName::kNone, 0},
      {"gif:a", kImgGif, "a", ImgName::kNone, 0},
      {"dpx:a", kImgDpx, "a", ImgName::kNone, 0},
      {"cin:a", kImgCineon, "a", ImgName::kNone, 0},
      {"yuv:a", kImgYuv4mpeg2, "a", ImgName::kNone, 0},
      {"image0042", 0, "image0042", ImgName::kNone, 0},
      {"x:99999999999999999999999", 0, "x:99999999999999999999999", ImgName::kNone, 0},
  };
  for (const Case& c : cases) {
    const ImgName n = img_parse_name(c.path);
    EXPECT_EQ(n.format, c.format) << c.path;
    EXPECT_EQ(n.file, c.file) << c.path;
    EXPECT_EQ(n.suffix, c.suffix) << c.path;
    EXPECT_EQ(n.number, c.number) << c.path;
  }
}

TEST(ImgIo, IdentificationFromFirst32Bytes) {
  std::vector<unsigned char> dv = head("\x1f\x07");
  dv[3] = 0xBF;
  dv[4] = 0x68;
  dv[5] = dv[6] = dv[7] = 0x78;
  dv[8] = 0xFF;
  std::vector<unsigned char> ntsc = dv;
  ntsc[3] = 0x3F;
  // Application ID 1 (0x79): 525-line streams code it as 4:1:1 like ID 0; a 625-line one would
  // be 4:1:1, which the 4:2:0 decoder does not read.
  std::vector<unsigned char> ntsc_id1 = ntsc, pal_id1 = dv;
  ntsc_id1[5] = ntsc_id1[6] = ntsc_id1[7] = 0x79;
  pal_id1[5] = pal_id1[6] = pal_id1[7] = 0x79;
  std::vector<unsigned char> ntsc_mixed = ntsc_id1;
  ntsc_mixed[6] = 0x78;
  std::vector<unsigned char> tga = head("");
  tga[2] = 10;
  tga[16] = 24;
  std::vector<unsigned char> tga_bad_depth = tga;
  tga_bad_depth[16] = 15;
  std::vector<unsigned char> bmp = head("BM\x36\x10");
  std::vector<unsigned char> bmp_bad = head("BM");
  bmp_bad[16] = 1;
  struct Case {
    const char* what;
    std::vector<unsigned char> b;
    long code;
  };
  const Case cases[] = {
      {"DV 625", dv, kImgDvPal},
      {"DV 525", ntsc, kImgDvNtsc},
      {"DV 525 ID 1", ntsc_id1, kImgDvNtsc},
      {"DV 625 ID 1", pal_id1, -1},
      {"DV 525 mixed IDs", ntsc_mixed, -1},
      {"YUV4MPEG2", head("YUV4MPEG2 W720"), kImgYuv4mpeg2},
      {"PNG", head("\x89PNG\r\n\x1a\n"), kImgPng},
      {"GIF89a", head("GIF89a"), kImgGif},
      {"GIF87a", head("GIF87a"), kImgGif},
      {"GIF88a", head("GIF88a"), -1},
      {"Cineon", head("\x80\x2a\x5f\xd7"), kImgCineon},
      {"DPX", head("SDPX"), kImgDpx},
      {"DPX swapped", head("XPDS"), kImgDpx},
      {"compressed YUV", head("lcmpyuv\n"), kImgCyuv},
      {"compressed YUV swapped", head("pmcl\nvuy"), kImgCyuv},
      {"PM", head("VIEW"), kImgPm},
      {"PM swapped", head("WEIV"), kImgPm},
      {"TIFF II", head(std::string("II\x2a\0", 4)), kImgTiff},
      {"TIFF MM", head(std::string("MM\0\x2a", 4)), kImgTiff},
      {"JPEG", head("\xff\xd8\xff\xe0"), kImgJpeg},
      {"JPEG marker too low", head("\xff\xd8\xff\xbf"), -1},
      {"PNM", head("P5 2 2 255\n"), kImgPnm},
      {"PNM with TAB", head("P5\t2\t2\t255\n"), kImgPnm},
      {"PNM comment first", head("P6\n# made by hand\n640 480\n"), kImgPnm},
      {"PNM runs out cleanly", head("P6\n# a very long comment that runs"), kImgPnm},
      {"PNM letters", head("P6 64x48 255\n"), -1},
      {"P7", head("P7 2 2 255\n"), -1},
      {"TGA", tga, kImgTga},
      {"TGA odd depth", tga_bad_depth, -1},
      {"BMP", bmp, kImgBmp},
      {"BMP size too large", bmp_bad, -1},
      {"zeros", head(""), -1},
  };
  for (const Case& c : cases) EXPECT_EQ(identify_image(c.b.data()), c.code) << c.what;
}

TEST(ImgIo, OpenFailuresWithoutOutputOrLeftovers) {
  CodecTestFiles files;
  const std::string tiny = files.Write("tiny.pgm", "P5 1 1 255\n\x7f");  // valid, but 12 bytes
  const std::string junk = files.Write("junk", std::string(64, 'x'));
  const int descriptors = open_descriptor_count();
  auto s = new_stream();
  struct Case {
    std::string path;
    long result;
  };
  const Case cases[] = {
      {files.Path("missing.pgm"), kImgErrOpen},
      {tiny, kImgErrShort},
      {junk, kImgErrUnknown},
      {"pnm:" + junk, -1},  // forced to PNM, no type digit: refused silently
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(img_open_read(s.get(), c.path.c_str()), c.result) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.path;
    EXPECT_EQ(open_descriptor_count(), descriptors) << c.path;
  }
  // With the format forced, nothing is sniffed: the short file opens.
  EXPECT_EQ(img_open_read(s.get(), ("pgm:" + tiny).c_str()), 0);
  EXPECT_EQ(s->width, 1u);
  EXPECT_EQ(img_close(s.get()), 0);
  EXPECT_EQ(open_descriptor_count(), descriptors);
}

// A FIFO, a folder or a device named like an image is refused at once: a FIFO without a writer
// would block a plain open for ever.
TEST(ImgIo, OnlyRegularFilesAreOpened) {
  CodecTestFiles files;
  const std::string fifo = files.Path("frame0007.pgm");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = files.Path("frame0008.pgm");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const int descriptors = open_descriptor_count();
  for (const std::string& path : {fifo, "pgm:" + fifo, folder, std::string("/dev/null")}) {
    auto s = new_stream();
    auto opened =
        std::async(std::launch::async, [&] { return img_open_read(s.get(), path.c_str()); });
    if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // A writer that comes and goes lets the blocked open, and the read after it, end.
      ADD_FAILURE() << path << ": the open blocks";
      const int writer = open(fifo.c_str(), O_WRONLY);
      if (writer >= 0) close(writer);
      opened.wait();
      img_close(s.get());
      continue;
    }
    EXPECT_EQ(opened.get(), kImgErrNotFile) << path;
    EXPECT_EQ(open_descriptor_count(), descriptors) << path;
  }
  rmdir(folder.c_str());
}

// Every recognised format reaches its own reader: the name, recognised from its first bytes or
// forced by its prefix, opens or is refused by that reader, never as unknown, and no descriptor is
// left open either way.
TEST(ImgIo, EveryFormatReachesItsReader) {
  CodecTestFiles files;
  std::string tga(18, '\0');
  tga[2] = 2;
  tga[12] = 4;
  tga[14] = 4;
  tga[16] = 24;
  const std::string pixels(48, '\x40');
  const std::string any = files.Write("any", std::string(64, 'x'));
  const std::pair<long, std::string> names[] = {
      {kImgTga, files.Write("a.tga", tga + pixels)},
      {kImgPm, files.Write("a.pm", "VIEW" + pixels)},
      {kImgPng, files.Write("a.png", "\x89PNG\r\n\x1a\n" + pixels)},
      {kImgBmp, "bmp:" + any},
      {kImgJpeg, "jpg:" + any},
      {kImgGif, "gif:" + any},
      {kImgDpx, "dpx:" + any},
      {kImgCineon, "cin:" + any},
      {kImgYuv4mpeg2, "yuv:" + any},
      {kImgCyuv, "cyuv:" + any},
      {kImgDvPal, "paldv:" + any},
      {kImgDvNtsc, "ntscdv:" + any},
      {kImgTiff, "tif:" + any},
  };
  const int descriptors = open_descriptor_count();
  for (const auto& [code, name] : names) {
    const ImgFormat* f = img_find_format(code);
    ASSERT_NE(f, nullptr) << code;
    EXPECT_EQ(f->code, code);
    EXPECT_NE(f->read_hdr == nullptr, f->read_hdr_path == nullptr) << f->name;
    auto s = new_stream();
    testing::internal::CaptureStderr();
    const long result = img_open_read(s.get(), name.c_str());
    testing::internal::GetCapturedStderr();
    EXPECT_NE(result, kImgErrUnknown) << name;
    EXPECT_EQ(s->format, static_cast<uint32_t>(code)) << name;
    if (result == 0) {
      EXPECT_EQ(img_close(s.get()), 0) << name;
    }
    EXPECT_EQ(open_descriptor_count(), descriptors) << name;
  }
  // Code 10 and unknown codes name no format.
  EXPECT_EQ(img_find_format(10), nullptr);
  EXPECT_EQ(img_find_format(-1), nullptr);
}

TEST(ImgIo, SizeLimitBoundaries) {
  struct Case {
    uint64_t w, h;
    long result;
  };
  const Case cases[] = {
      {1, 1, 0},
      {65535, 4096, 0},
      {16384, 16384, 0},
      {0, 1, kImgErrImageSize},
      {1, 0, kImgErrImageSize},
      {65536, 1, kImgErrImageSize},
      {1, 65536, kImgErrImageSize},
      {16385, 16384, kImgErrImageSize},
      {uint64_t(1) << 32, uint64_t(1) << 32, kImgErrImageSize},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(img_check_size(c.w, c.h), c.result) << c.w << "x" << c.h;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.empty(), c.result == 0) << err;
  }
}

TEST(ImgIo, FrameAndOffsetSuffixes) {
  CodecTestFiles files;
  // Three equal P5 frames of 8 x 4 (43 bytes, 11 of them header) after 5 bytes of junk.
  const std::string frames = pgm(8, 4, 10) + pgm(8, 4, 50) + pgm(8, 4, 90);
  const std::string path = files.Write("frames.pgm", "junk!" + frames);
  const int descriptors = open_descriptor_count();
  auto s = new_stream();

  // A byte offset reads the image whose header starts there.
  ASSERT_EQ(img_open_read(s.get(), (path + ":@48").c_str()), 0);
  EXPECT_EQ(first_pixels(s.get(), 2), (std::vector<long>{50, 58}));
  img_close(s.get());

  // Frame 0 needs no seek; a frame above 0 on a format without frame size fails after the header.
  ASSERT_EQ(img_open_read(s.get(), (files.Write("f.pgm", frames) + ":0").c_str()), 0);
  EXPECT_EQ(first_pixels(s.get(), 2), (std::vector<long>{10, 18}));
  img_close(s.get());
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_open_read(s.get(), (files.Path("f.pgm") + ":000002").c_str()), kImgErrNoFrames);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error -78\n");
  EXPECT_EQ(open_descriptor_count(), descriptors);

  // The same for a PNG: its header is read, then the frame suffix is refused.
  const std::string png = files.Path("picture.png");
  auto w = new_stream();
  ASSERT_EQ(img_open_write(w.get(), png.c_str(), kImgWritePng, 8, 8, 24), 0);
  const std::vector<unsigned int> line(8, 0x00123456);
  for (int y = 0; y < 8; ++y) ASSERT_EQ(img_write_rgb32_line(line.data(), w.get()), 0);
  ASSERT_EQ(img_close(w.get()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_open_read(s.get(), (png + ":7").c_str()), kImgErrNoFrames);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error -78\n");
  EXPECT_EQ(open_descriptor_count(), descriptors);
  ASSERT_EQ(img_open_read(s.get(), (png + ":0").c_str()), 0);
  EXPECT_EQ(s->format, uint32_t(kImgPng));
  img_close(s.get());

  // A reader that records a frame size can be positioned by frame, back and forth.
  ASSERT_EQ(img_open_read(s.get(), files.Path("f.pgm").c_str()), 0);
  s->first_frame_offset = 11;
  s->frame_size = 43;
  for (long frame : {2, 0, 1}) {
    ASSERT_EQ(seek_image(s.get(), frame), 0);
    EXPECT_EQ(first_pixels(s.get(), 2), (std::vector<long>{10 + 40 * frame, 18 + 40 * frame}));
  }
  // Past the end of the file the lines fail; seeking back still works.
  ASSERT_EQ(seek_image(s.get(), 3), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(first_pixels(s.get(), 1), (std::vector<long>{-1}));
  EXPECT_EQ(seek_image(s.get(), -1), kImgErrSeek);
  EXPECT_EQ(seek_image(s.get(), LONG_MAX), kImgErrSeek);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(seek_image(s.get(), 1), 0);
  EXPECT_EQ(first_pixels(s.get(), 1), (std::vector<long>{50}));
  img_close(s.get());
}

TEST(ImgIo, LinesAreDeliveredUpToTheHeightOnly) {
  CodecTestFiles files;
  // Trailing bytes after the image must not be delivered as a fourth line.
  const std::string path = files.Write("a.pgm", pgm(4, 3, 1) + std::string(64, '\x55'));
  auto s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
  EXPECT_EQ(img_read_rgb32_line(nullptr, s.get()), 0);  // skips line 0
  std::vector<unsigned char> line(16);
  ASSERT_EQ(img_read_rgb32_line(line.data(), s.get()), 0);
  EXPECT_EQ(line[0], 5);
  EXPECT_EQ(img_read_rgb32_line(nullptr, s.get()), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_read_rgb32_line(line.data(), s.get()), kImgErrLine);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error -22\n");
  EXPECT_EQ(img_close(s.get()), 0);
  EXPECT_EQ(s->fd, -1);
  EXPECT_EQ(img_close(s.get()), 0);  // a second close does nothing
  s->height = 99;                    // a closed stream delivers nothing, whatever its fields say
  testing::internal::CaptureStderr();
  EXPECT_EQ(img_read_rgb32_line(line.data(), s.get()), kImgErrLine);
  testing::internal::GetCapturedStderr();
}

// Loaders that copy (here the ASCII ones) put the raw line at the tail of the caller's line, where
// it converts in place; that must hold for any destination alignment (4 bytes or 1 byte off).
TEST(ImgIo, AnyDestinationAlignmentGivesTheSamePixels) {
  CodecTestFiles files;
  struct Case {
    const char* header;
    int width, channels;
  };
  const Case cases[] = {{"P3 5 3 255\n", 5, 3},
                        {"P2 8 3 255\n", 8, 1},
                        {"P2 6 3 255\n", 6, 1},
                        {"P6 5 3 255\n", 5, 3}};
  for (const Case& c : cases) {
    const int samples = c.width * 3 * c.channels;
    const bool ascii = c.header[1] < '4';
    std::string file = c.header;
    for (int i = 0; i < samples; ++i) {
      file += ascii ? std::to_string(i * 5 + 1) + " " : std::string(1, char(i * 5 + 1));
    }
    const std::string path = files.Write("a.pnm", file + std::string(32, '\n'));
    for (size_t offset : {0, 4, 1}) {
      auto s = new_stream();
      ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
      std::vector<unsigned char> image(3 * 4 * size_t(c.width) + 16);
      unsigned char* dst = image.data() + offset;
      for (int y = 0; y < 3; ++y) ASSERT_EQ(img_read_rgb32_line(dst + 4 * c.width * y, s.get()), 0);
      img_close(s.get());
      for (int i = 0; i < 3 * c.width; ++i) {
        const int r = i * c.channels * 5 + 1;
        const int g = c.channels == 3 ? r + 5 : r, b = c.channels == 3 ? r + 10 : r;
        const unsigned char want[4] = {uint8_t(b), uint8_t(g), uint8_t(r), 0};
        ASSERT_EQ(0, std::memcmp(dst + 4 * i, want, 4))
            << c.header << "offset " << offset << ", pixel " << i;
      }
    }
  }
}

TEST(ImgIo, ReadingOnTakesTheNextImageOfTheStream) {
  CodecTestFiles files;
  const std::string path = files.Write("two.pgm", pgm(3, 2, 1) + pgm(8, 4, 100));
  auto s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
  EXPECT_EQ(first_pixels(s.get(), 2), (std::vector<long>{1, 4}));
  ASSERT_EQ(img_open_read(s.get(), nullptr), 0);
  EXPECT_EQ(s->width, 8u);
  EXPECT_EQ(s->height, 4u);
  EXPECT_EQ(first_pixels(s.get(), 4), (std::vector<long>{100, 108, 116, 124}));
  // Nothing follows: too few bytes to recognise, and the stream is released.
  EXPECT_EQ(img_open_read(s.get(), nullptr), kImgErrShort);
  EXPECT_EQ(s->fd, -1);
}

TEST(ImgIo, DashReadsStandardInput) {
  CodecTestFiles files;
  const std::string path = files.Write("in.pgm", pgm(2, 2, 40) + std::string(32, '\n'));
  const int saved = dup(0);
  const int in = open(path.c_str(), O_RDONLY);
  ASSERT_GE(in, 0);
  ASSERT_EQ(dup2(in, 0), 0);
  close(in);
  auto s = new_stream();
  const long opened = img_open_read(s.get(), "pgm:-");
  EXPECT_EQ(s->fd, 0);
  if (opened == 0) {
    EXPECT_EQ(first_pixels(s.get(), 2), (std::vector<long>{40, 42}));
  }
  img_close(s.get());
  EXPECT_NE(fcntl(0, F_GETFD), -1);  // standard input stays open
  dup2(saved, 0);
  close(saved);
  EXPECT_EQ(opened, 0);
}

TEST(ImgIo, RefreshBufferKeepsEightBytesBehindAndStopsAtEnd) {
  CodecTestFiles files;
  std::string data(200000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = char(i * 13 + i / 251);
  const std::string path = files.Write("data", data);
  auto s = new_stream();
  s->fd = open(path.c_str(), O_RDONLY);
  ASSERT_GE(s->fd, 0);
  s->rd_pos = s->rd_end = kImgKeepBehind;
  s->at_eof = 0;
  s->file_pos = 0;
  s->read_limit = 0;
  uint64_t consumed = 0;
  // Requests of growing size, each consumed whole, walk the file across many refills.
  for (long n = 1; consumed < data.size(); n = n * 3 % 65000 + 1) {
    const uint64_t left = data.size() - consumed;
    unsigned char* p = refresh_buffer(s.get(), n);
    if (uint64_t(n) > left) {
      EXPECT_EQ(p, nullptr);
      break;
    }
    ASSERT_NE(p, nullptr) << "request " << n << " at " << consumed;
    ASSERT_EQ(0, std::memcmp(p, data.data() + consumed, size_t(n)));
    if (consumed >= 8) {
      ASSERT_EQ(0, std::memcmp(p - 8, data.data() + consumed - 8, 8));
    }
    ASSERT_LE(s->rd_end, kImgBufferFill);
    s->rd_pos += uint32_t(n);
    consumed += uint64_t(n);
  }
  EXPECT_EQ(refresh_buffer(s.get(), kImgMaxRequest + 1), nullptr);
  close(s->fd);
}
