/*
 * Drives ReadImage from a file name to the pixels in a MultiFormatImage, and checks the return
 * codes, the logged warnings and the descriptors left open. Most tests write a PNG made by the
 * fixtures, read it and compare it with the samples it was made from. Running out of memory is
 * tested by a pair: ResizeFailureIsReported starts this same program again, and
 * CappedChildReportsResizeFailure does the work there under a memory limit. The last test opens no
 * file and gives count_stream_frames hand-filled records.
 */
#include "codec/ReadImage.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PngTiffFixtures.h"
#include "codec/ImgFormats.h"
#include "codec/MultiFormatImage.h"
#include "core/Logging.h"
#include "core/LoggingOutputFunction.h"

namespace {

// Collects the log's lines while it lives.
class LogCapture : public LoggingOutputFunction {
 public:
  // Lines are collected from construction on, so where a test declares the object decides which
  // messages it counts. The destructor has to unregister it, or the logger would be left with the
  // address of a dead object.
  LogCapture() { logging::SetOutputFunction(this); }
  ~LogCapture() override { logging::RemoveOutputFunction(this); }
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    lines.push_back(message->GetMessage());
  }
  std::vector<std::string> lines;
};

// A 5 x 3 RGBA picture with distinct pixels.
fixtures::PngLayout five_by_three() {
  fixtures::PngLayout layout;
  layout.width = 5;
  layout.height = 3;
  layout.color = PNG_COLOR_TYPE_RGB_ALPHA;
  return layout;
}

// Four samples a pixel, 60 in all, each within 8 bits. Pixel 1 is 10, 199, 3 with alpha 246, and
// the last one, pixel 14, is 140, 186, 42 with alpha 129.
std::vector<uint16_t> rgba_samples() {
  std::vector<uint16_t> v;
  for (int i = 0; i < 15; ++i)
    v.insert(v.end(),
             {uint16_t(10 * i), uint16_t(200 - i), uint16_t(3 * i), uint16_t(255 - 9 * i)});
  return v;
}

TEST(ReadImage, MissingFileWarnsAndReadsNothing) {
  CodecTestFiles files;
  const std::string path = files.Path("no-such-picture.png");
  const int descriptors = fixtures::open_descriptors();
  LogCapture log;
  {
    ReadImage r(path.c_str());
    EXPECT_EQ(r.GetImageWidth(), 0u);
    EXPECT_EQ(r.GetImageHeight(), 0u);
    EXPECT_EQ(r.GetNumberOfFrames(), 0u);
    MultiFormatImage image;
    EXPECT_EQ(r.ReadImageIntoMultiFormatImage(image), -1);
  }
  // Compared after the read attempt as well, so it also shows that reading from the unopened file
  // adds no second warning.
  EXPECT_EQ(log.lines, std::vector<std::string>{"Warning: ReadImage: Could not open image file \"" +
                                                path + "\""});
  EXPECT_EQ(fixtures::open_descriptors(), descriptors);
}

TEST(ReadImage, ReadsAPictureAsStoredPixels) {
  CodecTestFiles files;
  const std::string path = fixtures::write_file(
      files, "image0042", fixtures::encode_png(five_by_three(), rgba_samples()));
  ReadImage r(path.c_str());  // digits without a colon are part of the name
  ASSERT_EQ(r.GetImageWidth(), 5u);
  EXPECT_EQ(r.GetImageHeight(), 3u);
  EXPECT_EQ(r.GetOrientation(), 1u);
  EXPECT_EQ(r.GetNumberOfFrames(), 1u);
  MultiFormatImage image;
  ASSERT_EQ(r.ReadImageIntoMultiFormatImage(image), 0);
  EXPECT_EQ(image.GetType(), unsigned(MultiFormatImage::Bgrx32));
  // Five pixels of 4 bytes fill 20 bytes; the rest of the 32 is padding, so lines must be found
  // through GetLine and not by width.
  EXPECT_EQ(image.GetMap(0).GetStride(), 32u);
  const std::vector<uint16_t> s = rgba_samples();
  for (unsigned y = 0; y < 3; ++y) {
    const unsigned char* line = image.GetMap(0).GetLine(static_cast<int>(y));
    std::vector<unsigned> pixels(5);
    ASSERT_EQ(image.GetRGB32Line(pixels.data(), y, 5), 0);
    for (unsigned x = 0; x < 5; ++x) {
      const uint16_t* p = &s[4 * (5 * y + x)];
      const unsigned char stored[4] = {uint8_t(p[2]), uint8_t(p[1]), uint8_t(p[0]), uint8_t(p[3])};
      EXPECT_EQ(std::memcmp(line + 4 * x, stored, 4), 0) << x << "," << y;  // alpha as decoded
      EXPECT_EQ(pixels[x], fixtures::rgb32(p[0], p[1], p[2]))
          << x << "," << y;  // handed on without it
    }
  }
  EXPECT_EQ(r.ReadImageIntoMultiFormatImage(image), -1);  // every line was read already
}

TEST(ReadImage, SuffixesReachTheCodec) {
  CodecTestFiles files;
  const std::vector<unsigned char> png = fixtures::encode_png(five_by_three(), rgba_samples());
  const std::string path = fixtures::write_file(files, "picture.png", png);
  const int descriptors = fixtures::open_descriptors();
  {
    LogCapture log;
    // The warning expected below names the path without ":7", so the suffix has been split off by
    // then. The enclosing block destroys the reader before descriptors are counted.
    ReadImage r((path + ":7").c_str());  // a PNG has no frames to seek to
    EXPECT_EQ(r.GetNumberOfFrames(), 0u);
    EXPECT_EQ(log.lines, std::vector<std::string>{
                             "Warning: ReadImage: Could not open image file \"" + path + "\""});
  }
  EXPECT_EQ(fixtures::open_descriptors(), descriptors);

  // The filler does not begin with a PNG signature, so the file can be recognised just by starting
  // at the given offset.
  std::vector<unsigned char> padded(100 + png.size(), 0x55);
  std::copy(png.begin(), png.end(), padded.begin() + 100);
  const std::string offset_path = fixtures::write_file(files, "padded.bin", padded);
  ReadImage r((offset_path + ":@100").c_str());  // the header starts at byte 100
  EXPECT_EQ(r.GetImageWidth(), 5u);
  EXPECT_EQ(r.GetNumberOfFrames(), 1u);
  MultiFormatImage image;
  EXPECT_EQ(r.ReadImageIntoMultiFormatImage(image), 0);
}

TEST(ReadImage, DamagedDataStopsWithTheLinesRead) {
  fixtures::PngLayout layout = five_by_three();
  layout.compression = 0;
  layout.idat_size = 24;
  const std::vector<unsigned char> png = fixtures::encode_png(layout, rgba_samples());
  CodecTestFiles files;
  // A PNG ends with a 12-byte IEND chunk, so dropping 40 bytes also removes part of what precedes
  // it.
  const std::string path = fixtures::write_file(
      files, "cut.png", std::vector<unsigned char>(png.begin(), png.end() - 40));
  ReadImage r(path.c_str());
  MultiFormatImage image;
  EXPECT_EQ(r.ReadImageIntoMultiFormatImage(image), -1);
  std::vector<unsigned> pixels(5);
  // The read as a whole returned -1, yet the lines decoded before the damage stay in the image:
  // pixel 1 still has its 10, 199, 3.
  ASSERT_EQ(image.GetRGB32Line(pixels.data(), 0, 5), 0);
  EXPECT_EQ(pixels[1], fixtures::rgb32(10, 199, 3));
}

// The image a 65535 x 4096 header needs (1 GiB) cannot be had in the capped child: the reader
// logs the failure and reports it instead of letting the allocator's exception escape.
TEST(ReadImage, CappedChildReportsResizeFailure) {
  // The limit set below would last for the rest of the process and starve later tests, so a normal
  // run skips this one.
  if (std::getenv("CAMSOLV_CAPPED_CHILD") == nullptr)
    GTEST_SKIP() << "runs in the child of ResizeFailureIsReported";
#ifndef __SANITIZE_ADDRESS__
  // Reads the file word by word, dropping the rest of each line until the VmSize key, whose value
  // is in kB. AddressSanitizer builds leave this out, as their shadow memory reserves a huge
  // address range; ASAN_OPTIONS caps the allocation there.
  std::ifstream status("/proc/self/status");
  std::string key;
  unsigned long kib = 0;
  while (status >> key && key != "VmSize:") status.ignore(256, '\n');
  status >> kib;
  // The limit is what the process already uses plus 256 MiB: at 100000 kB it is 362144 * 1024
  // bytes, far less than the image needs. The hard limit is given as infinite, so an unprivileged
  // process that already has a lower one fails at the assertion.
  const rlimit cap{(kib + 256 * 1024) * 1024, RLIM_INFINITY};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &cap), 0);
#endif
  CodecTestFiles files;
  const std::string path =
      fixtures::write_file(files, "huge.png", fixtures::png_claiming_size(65535, 4096));
  ReadImage r(path.c_str());
  // The open must succeed for the resize to be reached: 65535 x 4096 is 268431360 pixels, just
  // under 2^28.
  ASSERT_EQ(r.GetImageWidth(), 65535u);
  // Declared after the open, so the single line expected below comes from the read.
  LogCapture log;
  MultiFormatImage image;
  EXPECT_EQ(r.ReadImageIntoMultiFormatImage(image), -1);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_NE(log.lines[0].find("Warning: "), std::string::npos);
  EXPECT_NE(log.lines[0].find("memory allocation failed"), std::string::npos);
  EXPECT_EQ(image.GetMap(0).GetData(), nullptr);
}

TEST(ReadImage, ResizeFailureIsReported) {
  // The limit must not touch this process, and AddressSanitizer reads its options at program
  // start, so the child sets the environment first and then executes the program afresh.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::string asan =
        std::string(old ? old : "") + ":allocator_may_return_null=1:max_allocation_size_mb=256";
    setenv("ASAN_OPTIONS", asan.c_str(), 1);
    // Without this variable the child would skip its test and still exit with 0, and the check
    // below would pass with nothing tested.
    setenv("CAMSOLV_CAPPED_CHILD", "1", 1);
    execl("/proc/self/exe", "codec_tests",
          "--gtest_filter=ReadImage.CappedChildReportsResizeFailure", nullptr);
    // Reached when execl fails. _exit leaves without running the exit handlers and buffer flushes
    // copied from the parent, and 127 makes the parent's check fail.
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status, so this comes before WEXITSTATUS is used.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Frame counts of fixed-size frame streams, from the record their header reader leaves.
TEST(ReadImage, CountsWholeFramesOfStreams) {
  struct Case {
    uint32_t format;
    uint8_t chroma_mode;
    uint8_t channels;
    int64_t first_frame_offset;  // header line + frame header ("FRAME\n", 6 bytes) for YUV4MPEG2
    uint64_t frame_size;
    uint64_t file_size;
    unsigned frames;
  };
  // A 4:2:0 frame of 720 x 576 has 622080 bytes, and with its frame header 622086. Multiplying by
  // 3 before halving keeps the integer division exact.
  const uint64_t f420 = 720 * 576 * 3 / 2 + 6;
  const uint64_t dv = 144000;
  // An incomplete last frame is not counted: 40 + 3 * 622086 - 1 bytes is one short of three
  // frames and gives 2. The exception is a DV file shorter than one frame, which still counts as
  // 1.
  const Case cases[] = {
      {kImgYuv4mpeg2, 2, 3, 40 + 6, f420, 40 + 5 * f420, 5},
      {kImgYuv4mpeg2, 2, 3, 40 + 6, f420, 40 + 2 * f420, 2},
      {kImgYuv4mpeg2, 2, 3, 40 + 6, f420, 40 + 1 * f420, 1},
      {kImgYuv4mpeg2, 2, 3, 40 + 6, f420, 40 + 3 * f420 - 1, 2},
      {kImgYuv4mpeg2, 1, 1, 30 + 6, 720 * 576 + 6, 30 + 4 * (720 * 576 + 6), 4},
      {kImgYuv4mpeg2, 7, 4, 30 + 6, 4 * 720 * 576 + 6, 30 + 3 * (4 * 720 * 576 + 6), 3},
      {kImgDvPal, 0, 3, 0, dv, 3 * dv, 3},
      {kImgDvPal, 0, 3, 0, dv, 3 * dv + dv / 2, 3},
      {kImgDvPal, 0, 3, 0, dv, dv / 2, 1},
  };
  for (const Case& c : cases) {
    static Simgfd s;
    // The record is static and reused, so the fields in front of comment are cleared for each
    // case; otherwise values from the previous one would remain.
    std::memset(&s, 0, offsetof(Simgfd, comment));
    s.width = 720;
    s.height = 576;
    s.format = c.format;
    s.chroma_mode = c.chroma_mode;
    s.channels = c.channels;
    s.first_frame_offset = c.first_frame_offset;
    s.frame_size = c.frame_size;
    EXPECT_EQ(count_stream_frames(s, c.file_size), c.frames)
        << "format " << c.format << " size " << c.file_size;
  }
}

}  // namespace
