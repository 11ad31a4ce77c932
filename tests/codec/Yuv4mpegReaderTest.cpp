/*
 * Builds YUV4MPEG2 streams in memory, writes them to files and checks what opening, seeking and
 * line reading make of them. The Stream type generates the bytes and also predicts the pixels, so
 * a test names a stream and a frame and compares the two. Reading follows one path: open, read the
 * lines in order, optionally seek to another frame, then close before the stream object is opened
 * again. Malformed and truncated input must fail without leaving a file descriptor open.
 */
#include "codec/Yuv4mpegReader.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CodecTestFiles.h"
#include "codec/ImgIo.h"
#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"
#include "codec/YuvImage.h"
#include "codec/YuvToRgb.h"

namespace {

using Line = std::vector<unsigned char>;

// A stream of `frames` frames. Luma and (for 4:4:4) chroma vary with position, plane and frame;
// sub-sampled chroma is constant within a plane, so any interpolation of it gives the same value
// and the decoded pixels follow from cv_yuv8_rgb32 alone.
struct Stream {
  std::string tags;  // header tokens after "YUV4MPEG2 W.. H.."
  long mode;
  uint32_t width, height;

  bool FullChroma() const { return mode == kYuv444 || mode == kYuv444Alpha; }
  // The sum wraps modulo 256, which matters for clips with many frames: frame 33 at the origin
  // gives 776, stored as 8. The frame number enters the sum so that reading the wrong frame
  // changes the pixels.
  static unsigned char Luma(int f, uint32_t x, uint32_t y) {
    return uint8_t(17 + 23 * f + 3 * x + 11 * y);
  }
  // Planes are numbered 1 for U and 2 for V. In frame 0 of a sub-sampled stream they hold 130 and
  // 200 throughout, so swapped planes would show up as wrong colours.
  unsigned char Chroma(int plane, int f, uint32_t x, uint32_t y) const {
    return FullChroma() ? uint8_t(40 * plane + 29 * f + 5 * x + 7 * y)
                        : uint8_t(60 + 70 * plane + 31 * f);
  }

  std::string Header() const {
    return "YUV4MPEG2 W" + std::to_string(width) + " H" + std::to_string(height) + tags + "\n";
  }
  // The order of the appends is the layout of the frame: marker, luma, U, V, then alpha if the
  // mode has it. Expected depends on this order only through Luma and Chroma, so a change to
  // either must be made on both sides.
  std::string Frame(int f) const {
    std::string bytes = "FRAME\n";
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x) bytes += char(Luma(f, x, y));
    uint32_t cw, ch;
    yuv_chroma_size(mode, width, height, &cw, &ch);
    for (int p = 1; p <= 2; ++p)
      for (uint32_t y = 0; y < ch; ++y)
        for (uint32_t x = 0; x < cw; ++x) bytes += char(Chroma(p, f, x, y));
    // Alpha is a fixed 0xEE that Expected leaves out. The reader has to step over these bytes to
    // find the next frame, and they must not reach the pixels.
    if (mode == kYuv444Alpha) bytes += std::string(size_t(width) * height, char(0xEE));
    return bytes;
  }
  std::string Bytes(int frames) const {
    std::string bytes = Header();
    for (int f = 0; f < frames; ++f) bytes += Frame(f);
    return bytes;
  }
  // The pixels of line y of frame f.
  std::vector<uint32_t> Expected(int f, uint32_t y) const {
    // Chroma is asked for at luma positions, without dividing x or y. That is valid for
    // sub-sampled modes because Chroma ignores the position there.
    Line Y(width), U(width), V(width);
    for (uint32_t x = 0; x < width; ++x) {
      Y[x] = Luma(f, x, y);
      U[x] = Chroma(1, f, x, y);
      V[x] = Chroma(2, f, x, y);
    }
    std::vector<uint32_t> out(width);
    if (mode == kYuvMono) {
      // Grey is the luma byte copied to three channels with a zero top byte: 0x80 becomes
      // 0x00808080.
      for (uint32_t x = 0; x < width; ++x) out[x] = Y[x] * 0x010101u;
    } else {
      cv_yuv8_rgb32(reinterpret_cast<unsigned char*>(out.data()), Y.data(), U.data(), V.data(),
                    width);
    }
    return out;
  }
};

// Reads every line of the open stream; false at the first line that fails.
bool read_all(Simgfd* s, std::vector<std::vector<uint32_t>>* lines) {
  lines->assign(s->height, std::vector<uint32_t>(s->width));
  for (auto& line : *lines) {
    // A failure stops at once and leaves the stream open, so closing it is up to the caller.
    if (img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s) != 0) return false;
  }
  return true;
}

// The stream must stand at the first line of frame f, and it is left after the last one. The
// ASSERT ends only this helper, so a calling test goes on after a failed read.
void expect_frame(const Stream& st, Simgfd* s, int f, const std::string& what) {
  std::vector<std::vector<uint32_t>> lines;
  ASSERT_TRUE(read_all(s, &lines)) << what;
  for (uint32_t y = 0; y < st.height; ++y)
    EXPECT_EQ(lines[y], st.Expected(f, y)) << what << " line " << y;
}

TEST(Yuv4mpegReader, ChromaModesDecodeEveryFrame) {
  struct Case {
    Stream stream;
    uint8_t flags, channels, bits;
    const char* name;
    uint64_t frame_size;  // planes + "FRAME\n"
  };
  // The expected flags combine siting and interlacing: C420jpeg alone gives 0x0C and with It 0x0E.
  // Token order must not matter, which is why one case puts It before C420paldv. Sizes follow the
  // planes: 16 x 8 at 4:2:0 is 128 + 64 + 6 = 198.
  const Case cases[] = {
      {{"", kYuv420, 16, 8}, 0, 3, 12, "YUV4MPEG_420", 16 * 8 + 2 * 8 * 4 + 6},
      {{" C420jpeg", kYuv420, 16, 8}, 0x0C, 3, 12, "YUV4MPEG_420", 198},
      {{" C420mpeg2 Ip", kYuv420, 16, 8}, 0x08, 3, 12, "YUV4MPEG_420", 198},
      {{" It C420paldv", kYuv420, 16, 8}, 0x12, 3, 12, "YUV4MPEG_420", 198},
      {{" C411", kYuv411, 16, 8}, 0, 3, 12, "YUV4MPEG_411", 16 * 8 + 2 * 4 * 8 + 6},
      {{" C422 Ib", kYuv422, 16, 8}, 0x01, 3, 16, "YUV4MPEG_422", 16 * 8 + 2 * 8 * 8 + 6},
      {{" C444 F25:1 A1:1 XYSCSS=444", kYuv444, 16, 8}, 0, 3, 24, "YUV4MPEG_444", 3 * 128 + 6},
      {{" C444alpha", kYuv444Alpha, 16, 8}, 0, 4, 32, "YUV4MPEG_444", 4 * 128 + 6},
      {{" Cmono", kYuvMono, 16, 8}, 0, 1, 8, "YUV4MPEG_400", 128 + 6},
      // Odd sizes: sub-sampled planes round up, and the frame size is what the planes hold.
      {{" C420jpeg", kYuv420, 17, 9}, 0x0C, 3, 12, "YUV4MPEG_420", 17 * 9 + 2 * 9 * 5 + 6},
      {{" C411", kYuv411, 17, 9}, 0, 3, 12, "YUV4MPEG_411", 17 * 9 + 2 * 5 * 9 + 6},
      {{" C422", kYuv422, 1, 9}, 0, 3, 16, "YUV4MPEG_422", 9 + 2 * 9 + 6},
      {{" C420jpeg It", kYuv420, 1, 1}, 0x0E, 3, 12, "YUV4MPEG_420", 1 + 2 + 6},
  };
  CodecTestFiles files;
  auto s = new_stream();
  for (const Case& c : cases) {
    const Stream& st = c.stream;
    // Enough frames that 256 bytes follow every header token.
    const int frames = std::max<int>(3, int(300 / c.frame_size) + 1);
    const std::string path = files.Write("clip.y4m", st.Bytes(frames));
    const std::string what = st.Header();
    ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0) << what;
    EXPECT_EQ(s->width, st.width) << what;
    EXPECT_EQ(s->height, st.height) << what;
    EXPECT_EQ(s->chroma_mode, st.mode) << what;
    EXPECT_EQ(s->stream_flags, c.flags) << what;
    EXPECT_EQ(s->channels, c.channels) << what;
    EXPECT_EQ(s->bits_per_pixel, c.bits) << what;
    EXPECT_EQ(s->orientation, 1) << what;
    EXPECT_STREQ(s->format_name, c.name) << what;
    EXPECT_EQ(s->frame_size, c.frame_size) << what;
    // The offset points past the first "FRAME\n" to the samples themselves, while frame_size
    // includes that marker. Adding frame_size to the offset therefore lands on the samples of the
    // next frame.
    EXPECT_EQ(s->first_frame_offset, int64_t(st.Header().size() + 6)) << what;
    expect_frame(st, s.get(), 0, what + " plain");
    img_close(s.get());
    // The number after the colon counts from 0, so frames - 1 is the last frame in the file.
    for (int f : {0, 2, frames - 1}) {
      const std::string name = path + ":" + std::to_string(f);
      ASSERT_EQ(img_open_read(s.get(), name.c_str()), 0) << what << name;
      expect_frame(st, s.get(), f, what + name);
      img_close(s.get());
    }
  }
}

// 4:2:0 chroma lines 0, 64, 128, 192 (U) and 192 - that (V): the loader hands each luma line the
// blend the siting asks for, and PAL-DV siting gives V the blend of the line above.
TEST(Yuv4mpegReader, FourTwoZeroChromaFollowsLumaLine) {
  std::string bytes = "YUV4MPEG2 W16 H8 C420paldv\n";
  // One frame is only 198 bytes, short of the 256 that must follow a header token; two give 396.
  // Only the first is decoded.
  for (int f = 0; f < 2; ++f) {
    // Luma is flat, so any difference between lines comes from chroma alone.
    bytes += "FRAME\n" + std::string(128, char(128));
    for (int k = 0; k < 4; ++k) bytes += std::string(8, char(64 * k));
    for (int k = 0; k < 4; ++k) bytes += std::string(8, char(192 - 64 * k));
  }
  CodecTestFiles files;
  auto s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), files.Write("ramp.y4m", bytes).c_str()), 0);
  auto u_at = [](long y) { return uint8_t(std::min(32 * std::max(y, 0L), 192L)); };  // co-sited, 2k
  for (long y = 0; y < 8; ++y) {
    std::vector<uint32_t> line(16);
    ASSERT_EQ(img_read_rgb32_line(reinterpret_cast<unsigned char*>(line.data()), s.get()), 0);
    const Line Y(16, 128), U(16, u_at(y)), V(16, uint8_t(192 - u_at(y - 1)));
    std::vector<uint32_t> want(16);
    cv_yuv8_rgb32(reinterpret_cast<unsigned char*>(want.data()), Y.data(), U.data(), V.data(), 16);
    EXPECT_EQ(line, want) << "line " << y;
  }
  img_close(s.get());
}

TEST(Yuv4mpegReader, LinesStopAtTheHeightAndSeekingStartsAFrame) {
  const Stream st{" C420jpeg", kYuv420, 16, 8};
  CodecTestFiles files;
  const std::string path = files.Write("clip.y4m", st.Bytes(4));
  auto s = new_stream();
  ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
  expect_frame(st, s.get(), 0, "frame 0");
  testing::internal::CaptureStderr();
  // The null buffer means the call has to refuse the line before writing any pixel.
  EXPECT_EQ(img_read_rgb32_line(nullptr, s.get()), kImgErrLine);  // past the last line
  testing::internal::GetCapturedStderr();
  // This seek follows a refused read, so it also shows that the error does not stick. The next one
  // goes backwards from the end of the last frame.
  ASSERT_EQ(seek_image(s.get(), 3), 0);
  expect_frame(st, s.get(), 3, "frame 3 after a seek");
  ASSERT_EQ(seek_image(s.get(), 1), 0);
  expect_frame(st, s.get(), 1, "frame 1 after a seek");
  img_close(s.get());

  // A byte offset reads the stream whose header starts there.
  const Stream other{" C444", kYuv444, 8, 8};
  const std::string first = st.Bytes(1);
  const std::string both = files.Write("both.bin", first + other.Bytes(2));
  // The size of the first stream is exactly where the second header begins. The streams differ in
  // size and chroma mode, so parsing the wrong header would not go unnoticed.
  ASSERT_EQ(img_open_read(s.get(), (both + ":@" + std::to_string(first.size())).c_str()), 0);
  expect_frame(other, s.get(), 0, "second stream");
  img_close(s.get());
}

TEST(Yuv4mpegReader, ReadImageCountsFramesAndDeliversTheNamedOne) {
  const Stream st{" C420jpeg", kYuv420, 16, 8};
  CodecTestFiles files;
  const std::string whole = files.Write("clip.y4m", st.Bytes(5));
  // Four whole frames are kept, plus 100 of the 198 bytes of the fifth.
  const std::string cut =
      files.Write("cut.y4m", st.Bytes(5).substr(0, st.Header().size() + 4 * 198 + 100));
  {
    ReadImage r((whole + ":000002").c_str());
    EXPECT_EQ(r.GetNumberOfFrames(), 5u);
    ASSERT_EQ(r.GetImageWidth(), 16u);
    ASSERT_EQ(r.GetImageHeight(), 8u);
    MultiFormatImage image;
    ASSERT_EQ(r.ReadImageIntoMultiFormatImage(image), 0);
    for (unsigned y = 0; y < 8; ++y) {
      std::vector<uint32_t> line(16);
      ASSERT_EQ(image.GetRGB32Line(line.data(), y, 16), 0);
      EXPECT_EQ(line, st.Expected(2, y)) << "line " << y;
    }
  }
  EXPECT_EQ(ReadImage(cut.c_str()).GetNumberOfFrames(), 4u);  // the half frame does not count
  // Capture starts before the constructor because the comparison below is exact: opening and
  // reading together may print this one line and nothing else.
  testing::internal::CaptureStderr();
  ReadImage half((cut + ":000004").c_str());
  MultiFormatImage image;
  EXPECT_EQ(half.ReadImageIntoMultiFormatImage(image), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error -22\n");
}

TEST(Yuv4mpegReader, OddSizedFramesAreCountedByTheBytesTheyHold) {
  // 17 x 9 at 4:2:0 holds 9 x 5 chroma samples a plane: 243 bytes, not 17 * 9 * 3 / 2 = 229.
  const Stream st{" C420jpeg", kYuv420, 17, 9};
  CodecTestFiles files;
  const std::string bytes = st.Bytes(3);
  EXPECT_EQ(ReadImage(files.Write("odd.y4m", bytes).c_str()).GetNumberOfFrames(), 3u);
  // Dropping one byte leaves 746 bytes of frames, and 746 / 249 gives 2. A count based on 229
  // bytes plus the marker would still give 3 here, as it would for the whole file, so this is the
  // check that tells them apart.
  const std::string cut = files.Write("odd-cut.y4m", bytes.substr(0, bytes.size() - 1));
  EXPECT_EQ(ReadImage(cut.c_str()).GetNumberOfFrames(), 2u);
}

// Every malformed header fails with its own number, prints it, and leaves nothing open.
TEST(Yuv4mpegReader, MalformedHeadersAreRefused) {
  const std::string frame = "FRAME\n";
  const std::string data(1024, char(0x80));
  struct Case {
    std::string head;  // followed by 1024 bytes of samples
    long error;
  };
  // Length and value are tested separately. A width of 16 behind 300 zeros is a token error, while
  // a number too large for an integer type must end as a size error, just like 65536. The last
  // three cases have well-formed tokens and fail only on the dimensions.
  const Case cases[] = {
      {"YUV4", kYuvErrNoMagic},
      {"YUV4MPEG3 W16 H8\n" + frame, kYuvErrMagic},
      {"YUV4MPEG2 W16 H8 A1\n" + frame, kYuvErrAspect},
      {"YUV4MPEG2 W16 H8 F25\n" + frame, kYuvErrRate},
      {"YUV4MPEG2 W16 H8 C420\n" + frame, kYuvErrChroma},
      {"YUV4MPEG2 W16 H8 Cyuv\n" + frame, kYuvErrChroma},
      {"YUV4MPEG2 W16 H8 Ix\n" + frame, kYuvErrInterlace},
      {"YUV4MPEG2 W16 H8 X" + std::string(255, 'x') + "\n" + frame, kYuvErrComment},
      {"YUV4MPEG2 W16 H8 Z\n" + frame, kYuvErrToken},
      {"YUV4MPEG2 W16 H8\r\n" + frame, kYuvErrToken},
      {"YUV4MPEG2 W" + std::string(300, '0') + "16 H8\n" + frame, kYuvErrToken},
      {"YUV4MPEG2 W16 H8\n", kYuvErrNoFrame},
      {"YUV4MPEG2 W16 H8\nFRAMX\n", kYuvErrNoFrame},
      {"YUV4MPEG2 W16 H8\nFRAME" + std::string(60, 'x'), kYuvErrFrameLength},
      {"YUV4MPEG2 W16 H8\nFRAME Ib\n", kYuvErrFrameEnd},
      {"YUV4MPEG2 H8\n" + frame, kYuvErrNoWidth},
      {"YUV4MPEG2 W0 H8\n" + frame, kYuvErrNoWidth},
      {"YUV4MPEG2 W16 H\n" + frame, kYuvErrNoHeight},
      {"YUV4MPEG2 W65536 H8\n" + frame, kImgErrImageSize},
      {"YUV4MPEG2 W65535 H65535\n" + frame, kImgErrImageSize},
      {"YUV4MPEG2 W99999999999999999999999 H8\n" + frame, kImgErrImageSize},
  };
  CodecTestFiles files;
  const std::string path = files.Path("bad.y4m");
  // The baseline is taken before the first open, so a descriptor leaked by any case shows up in
  // the count after it.
  const int descriptors = open_descriptor_count();
  auto s = new_stream();
  for (const Case& c : cases) {
    // The four-byte case goes without padding so that the file ends inside the magic.
    files.Write("bad.y4m", c.error == kYuvErrNoMagic ? c.head : c.head + data);
    testing::internal::CaptureStderr();
    EXPECT_EQ(img_open_read(s.get(), ("yuv:" + path).c_str()), c.error) << c.head;
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string line = "Error " + std::to_string(c.error) + "\n";
    EXPECT_GE(err.size(), line.size()) << c.head;
    // Only the end of the output is compared, so other messages may come first. EXPECT_GE does not
    // stop the test, and without the min a shorter output would make the subtraction wrap and
    // substr throw.
    EXPECT_EQ(err.substr(err.size() - std::min(err.size(), line.size())), line) << c.head;
    EXPECT_EQ(open_descriptor_count(), descriptors) << c.head;
  }
  // A stream too short to hold 256 bytes past a header token is refused, complete frame or not.
  files.Write("bad.y4m", "YUV4MPEG2 W4 H4 Cmono\nFRAME\n" + std::string(16, 'y'));
  testing::internal::CaptureStderr();
  // Only 23 bytes follow the Cmono token: the newline, the frame marker and 16 samples.
  EXPECT_EQ(img_open_read(s.get(), path.c_str()), kYuvErrShortHeader);
  testing::internal::GetCapturedStderr();
}

// Cut anywhere before its end, a stream either fails to open or fails at a line: never success.
TEST(Yuv4mpegReader, TruncatedStreamsNeverDecode) {
  const Stream st{" C420jpeg Ib XYSCSS=420JPEG", kYuv420, 32, 16};
  const std::string bytes = st.Bytes(1);
  CodecTestFiles files;
  const std::string path = files.Path("cut.y4m");
  const int descriptors = open_descriptor_count();
  auto s = new_stream();
  std::vector<std::vector<uint32_t>> lines;
  // Every cut inside the header and the frame header; inside the samples, every 16th and the last.
  const size_t header = st.Header().size() + 6;
  // The condition covers both comparisons, and the result is the step. Here the headers take 51 of
  // 819 bytes: cuts go one by one up to 51, then by 16 up to 803, then one by one to 818. The full
  // length is left out.
  for (size_t n = 0; n < bytes.size(); n += n < header || n + 16 >= bytes.size() ? 1 : 16) {
    files.Write("cut.y4m", bytes.substr(0, n));
    testing::internal::CaptureStderr();
    if (img_open_read(s.get(), ("yuv:" + path).c_str()) == 0) {
      EXPECT_FALSE(read_all(s.get(), &lines)) << n << " bytes";
      // A stream that opened stays open after the failed line, so it must be closed before
      // descriptors are counted.
      img_close(s.get());
    }
    // The capture has to end on both paths, since googletest allows only one at a time.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(open_descriptor_count(), descriptors) << n << " bytes";
  }
  // The uncut stream has to decode, which shows that the failures above came from the cuts and not
  // from the header.
  files.Write("cut.y4m", bytes);
  ASSERT_EQ(img_open_read(s.get(), path.c_str()), 0);
  expect_frame(st, s.get(), 0, "whole");
  img_close(s.get());
}

TEST(Yuv4mpegReader, SixtyFourBitPixels) {
  const Line y = {128, 255, 0}, u = {128, 128, 255}, v = {128, 255, 0};
  // The converter takes its three planes as an array of pointers passed through a byte pointer, so
  // the order Y, U, V here is part of the call.
  const unsigned char* record[3] = {y.data(), u.data(), v.data()};
  uint64_t px[3];
  cv_yuv8_64(reinterpret_cast<unsigned char*>(px), reinterpret_cast<const unsigned char*>(record),
             3);
  // Each pixel holds 16 bits a channel, with blue lowest, then green, then red, and zero on top.
  EXPECT_EQ(px[0], 0x00007FF080008000ull);  // R = 32768 - 16, G = B = 32768
  EXPECT_EQ(px[1] >> 32, 0xFFFFull);        // red clamped at 65535
  // Luma is 0 here, so blue comes from U = 255 alone: 460760 >> 3 = 57595, which is 0xE0FB.
  EXPECT_EQ(px[2] & 0xFFFF, 0xE0FBull);     // B = (3628 * 255 - 464384 + 4) >> 3
}

}  // namespace
