// Writing undistorted image sequences.
#include "image/SaveRadDist.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"
#include "codec/ReadImage.h"
#include "core/Array.h"
#include "core/Logging.h"
#include "image/ImageCache.h"
#include "image/ImageList.h"
#include "image/ImageTransform.h"
#include "image/PoolThreads.h"
#include "image/RadialDistortionMapper.h"
#include "image/SequenceFiles.h"

using sequence_files::Folder;
using sequence_files::list_of;
using sequence_files::LogCapture;

namespace {

constexpr long kPnm = 1, kTga = 2, kPng = 4;

// Pixels with detail in both directions, different per frame.
unsigned detail_pixel(unsigned f, unsigned x, unsigned y) {
  return ((x * 37 + y * 11 + f * 50) & 0xFF) << 16 | ((x * y + 3 * f) & 0xFF) << 8 |
         ((y * 53 + x * 7 + f) & 0xFF);
}

struct Progress {
  std::vector<long> values;
  static void Callback(void* context, long value) {
    static_cast<Progress*>(context)->values.push_back(value);
  }
};

// The image of a file as 0x00RRGGBB pixels, w x h; empty when it cannot be read.
struct Picture {
  unsigned w = 0, h = 0;
  std::vector<unsigned> pixels;
  unsigned At(unsigned x, unsigned y) const { return pixels[y * w + x]; }
};

Picture read_picture(const std::string& path) {
  Picture p;
  ReadImage reader(path.c_str());
  p.w = reader.GetImageWidth();
  p.h = reader.GetImageHeight();
  std::vector<unsigned> line(p.w + 4);
  for (unsigned y = 0; y < p.h; ++y) {
    if (reader.ReadNextLine(reinterpret_cast<unsigned char*>(line.data())) != 0) return Picture();
    for (unsigned x = 0; x < p.w; ++x) p.pixels.push_back(line[x] & 0xFFFFFFu);
  }
  // Bottom-up files (TGA) come last line first.
  if (reader.GetOrientation() == 4)
    for (unsigned y = 0; y < p.h / 2; ++y)
      for (unsigned x = 0; x < p.w; ++x)
        std::swap(p.pixels[y * p.w + x], p.pixels[(p.h - 1 - y) * p.w + x]);
  return p;
}

Picture input_picture(unsigned f, unsigned w, unsigned h) {
  Picture p;
  p.w = w;
  p.h = h;
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) p.pixels.push_back(detail_pixel(f, x, y));
  return p;
}

// Counts differing pixels (reports the first).
int differences(const Picture& a, const Picture& b) {
  if (a.w != b.w || a.h != b.h) {
    ADD_FAILURE() << "sizes " << a.w << "x" << a.h << " and " << b.w << "x" << b.h;
    return -1;
  }
  int n = 0;
  for (unsigned y = 0; y < a.h; ++y)
    for (unsigned x = 0; x < a.w; ++x)
      if (a.At(x, y) != b.At(x, y) && n++ == 0)
        ADD_FAILURE() << "first difference at " << x << "," << y << ": " << std::hex << a.At(x, y)
                      << " " << b.At(x, y);
  return n;
}

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// A record that sends every pixel outside the source: a mirror about a far centre.
RadialDistortionParameters outside_record() {
  RadialDistortionParameters p;
  p.centre_x = p.centre_y = 1e5;
  p.scale = -1.0;
  return p;
}

class SaveRadDistTest : public ::testing::Test {
 public:
  // Input frames in0000.ppm ... of w x h, and output names out0.pnm ... (count of them).
  void MakeSequence(unsigned frames, unsigned w, unsigned h) {
    input = folder.WriteSequence("in", frames, w, h, detail_pixel);
    std::vector<std::string> names;
    for (unsigned k = 0; k < frames; ++k) names.push_back(Out(k));
    outputs = list_of(names);
  }
  std::string Out(unsigned k) const {
    return folder.Path("out" + std::to_string(k) + "." + extension);
  }
  long Run(long first, long last, std::vector<RadialDistortionParameters> parameters = {},
           const std::atomic<bool>* cancel = nullptr, long type = kPnm, bool distort = false) {
    progress.values.clear();
    return SaveRadDist::RadMapImageSequence(cache, outputs, input, first, last, parameters, type,
                                            distort, cancel, &Progress::Callback, &progress,
                                            &failure);
  }

  Folder folder;
  std::string failure;  // the reason of the last run's failure
  ImageCache cache;
  SharedPtr<ImageList> input;
  SharedPtr<ImageList> outputs;
  Progress progress;
  std::string extension = "pnm";  // of the output names MakeSequence makes
};

}  // namespace

TEST_F(SaveRadDistTest, ProgressAfterEachFrameThenTheEnd) {
  MakeSequence(4, 12, 8);
  ASSERT_EQ(Run(1, 3), 0);
  EXPECT_EQ(progress.values, (std::vector<long>{33, 66, 100, 101}));
  // Without records the mapping is the identity: the frames come out unchanged.
  for (unsigned k = 0; k < 3; ++k)
    EXPECT_EQ(differences(read_picture(Out(k)), input_picture(k + 1, 12, 8)), 0) << k;
  EXPECT_FALSE(exists(Out(3)));
  ASSERT_EQ(Run(2, 2), 0);
  EXPECT_EQ(progress.values, (std::vector<long>{100, 101}));
}

TEST_F(SaveRadDistTest, NothingToDo) {
  MakeSequence(3, 8, 6);
  EXPECT_EQ(Run(2, 1), 0);
  EXPECT_EQ(progress.values, (std::vector<long>{101}));
  const std::atomic<bool> cancel{true};
  EXPECT_EQ(Run(0, 2, {}, &cancel), 0);
  EXPECT_EQ(progress.values, (std::vector<long>{101}));
  for (unsigned k = 0; k < 3; ++k) EXPECT_FALSE(exists(Out(k)));
}

TEST_F(SaveRadDistTest, EachFrameUsesItsOwnRecord) {
  MakeSequence(3, 40, 30);
  RadialDistortionParameters barrel;
  barrel.centre_x = 19.0;
  barrel.centre_y = 15.5;
  barrel.coefficients = RadialDistortionCoefficients(2e-4, 0, 0, 0);
  barrel.factor_function = RD_Factor_Poly3;
  for (bool distort : {false, true}) {
    ASSERT_EQ(Run(0, 2, {barrel}, nullptr, kPnm, distort), 0);
    // Frame 0 as the resampler gives it with the record; frames past the vector unchanged.
    RadialDistortionMapper mapper;
    mapper.SetParameters(barrel);
    mapper.SetInverse(!distort);
    ImageCache reference;
    ASSERT_EQ(reference.SetImageList(input, -1, -1), 0);
    const SharedPtr<const ImageCache::CachedImage> frame = reference.GetCachedImage(0);
    ASSERT_FALSE(frame.IsNull() || frame->HasError());
    Array<unsigned int, 1u> want(40, 30);
    ASSERT_EQ(
        TransformImage32(want.GetMap(0), 0, 0, frame->GetMap_BGRA(), &mapper, eFilterBilinear, 0),
        0);
    Picture expected;
    expected.w = 40;
    expected.h = 30;
    for (unsigned y = 0; y < 30; ++y)
      for (unsigned x = 0; x < 40; ++x)
        expected.pixels.push_back(want.GetElementQ(x, y, 0) & 0xFFFFFFu);
    EXPECT_EQ(differences(read_picture(Out(0)), expected), 0) << "distort " << distort;
    EXPECT_NE(expected.pixels, input_picture(0, 40, 30).pixels);  // it did change
    for (unsigned k = 1; k < 3; ++k)
      EXPECT_EQ(differences(read_picture(Out(k)), input_picture(k, 40, 30)), 0) << k;
  }
}

TEST_F(SaveRadDistTest, OwnListUsesTheGivenCacheOtherListsAPrivateOne) {
  MakeSequence(2, 8, 6);
  ASSERT_EQ(cache.SetImageList(input, -1, -1), 0);
  const unsigned long before = cache.GetNumberOfDecodes();
  ASSERT_EQ(Run(0, 1), 0);
  EXPECT_EQ(cache.GetNumberOfDecodes(), before + 2);
  // The same files through another list object: the given cache is not used.
  input = list_of({input->GetName(0), input->GetName(1)});
  ASSERT_EQ(Run(0, 1), 0);
  EXPECT_EQ(cache.GetNumberOfDecodes(), before + 2);
  EXPECT_EQ(differences(read_picture(Out(1)), input_picture(1, 8, 6)), 0);
}

TEST_F(SaveRadDistTest, FieldModeWritesBothFieldsOfEveryFrame) {
  for (unsigned h : {6u, 7u}) {
    for (bool top_first : {true, false}) {
      for (bool own_list : {true, false}) {
        SCOPED_TRACE("h " + std::to_string(h) + (top_first ? " top" : " bottom") +
                     (own_list ? " own list" : " private cache"));
        MakeSequence(2, 10, h);
        cache.SetDeInterlacingMethod(ImageCache::eBothFieldsInterpolated);
        if (top_first)
          cache.SetTopFieldFirst();
        else
          cache.SetBottomFieldFirst();
        if (own_list) {
          ASSERT_EQ(cache.SetImageList(input, -1, -1), 0);
        }
        // Each field image holds its own lines at their frame positions: with the identity,
        // image 2f + d gives the lines of its parity (top-first: image 2f the even lines), and
        // a field written into the wrong parity would bring interpolated lines. For even h these
        // are the input's lines. (For odd h the loader leaves the last line of one field image
        // unwritten.)
        ImageCache fields;
        fields.SetDeInterlacingMethod(ImageCache::eBothFieldsInterpolated);
        if (top_first)
          fields.SetTopFieldFirst();
        else
          fields.SetBottomFieldFirst();
        ASSERT_EQ(fields.SetImageList(input, -1, -1), 0);
        ASSERT_EQ(Run(0, 1), 0);
        EXPECT_EQ(progress.values, (std::vector<long>{50, 100, 101}));
        for (unsigned k = 0; k < 2; ++k) {
          Picture want;
          want.w = 10;
          want.h = h;
          for (unsigned y = 0; y < h; ++y) {
            const unsigned d = (y % 2 == 0) == top_first ? 0 : 1;
            const SharedPtr<const ImageCache::CachedImage> image = fields.GetCachedImage(2 * k + d);
            for (unsigned x = 0; x < 10; ++x)
              want.pixels.push_back(image->GetMap_BGRA().GetElementQ(x, y) & 0xFFFFFFu);
          }
          EXPECT_EQ(differences(read_picture(Out(k)), want), 0) << k;
          if (h % 2 == 0) {
            EXPECT_EQ(differences(read_picture(Out(k)), input_picture(k, 10, h)), 0) << k;
          }
        }
        // Frame 1 takes entries 2 and 3: entry 3 (the second field in time) sends its field
        // outside the source, so its lines are black.
        const RadialDistortionParameters out = outside_record();
        RadialDistortionParameters identity;
        identity.centre_x = 4.5;
        identity.centre_y = 0.5 * h - 0.5;
        ASSERT_EQ(Run(1, 1, {out, out, identity, out}), 0);
        const Picture got = read_picture(Out(0));
        const unsigned black_parity = top_first ? 1 : 0;
        for (unsigned y = 0; y < h; ++y) {
          const SharedPtr<const ImageCache::CachedImage> image = fields.GetCachedImage(2);
          for (unsigned x = 0; x < 10; ++x)
            ASSERT_EQ(got.At(x, y), y % 2 == black_parity
                                        ? 0u
                                        : image->GetMap_BGRA().GetElementQ(x, y) & 0xFFFFFFu)
                << x << "," << y;
        }
        cache.SetDeInterlacingMethod(ImageCache::eProgressive);
      }
    }
  }
}

TEST_F(SaveRadDistTest, HalfHeightFieldsMakeFullFrames) {
  // De-interlacing method 3: each field an image of half the frame height. Each is resampled
  // whole into its field of a frame twice the cache's height.
  MakeSequence(2, 10, 8);
  cache.SetDeInterlacingMethod(ImageCache::eBothFields);
  cache.SetBottomFieldFirst();
  ASSERT_EQ(cache.SetImageList(input, -1, -1), 0);
  ASSERT_EQ(cache.GetHeight(), 4u);
  ASSERT_EQ(Run(0, 1), 0);
  for (unsigned k = 0; k < 2; ++k)
    EXPECT_EQ(differences(read_picture(Out(k)), input_picture(k, 10, 8)), 0) << k;
}

TEST_F(SaveRadDistTest, WriterTypes) {
  MakeSequence(1, 9, 5);
  outputs = list_of({folder.Path("t.png")});
  ASSERT_EQ(Run(0, 0, {}, nullptr, kPng), 0);
  EXPECT_EQ(differences(read_picture(folder.Path("t.png")), input_picture(0, 9, 5)), 0);
  outputs = list_of({folder.Path("t.tga")});
  ASSERT_EQ(Run(0, 0, {}, nullptr, kTga), 0);
  EXPECT_GE(std::filesystem::file_size(folder.Path("t.tga")), 18u + 9u * 5u * 3u);
  EXPECT_EQ(differences(read_picture(folder.Path("t.tga")), input_picture(0, 9, 5)), 0);
}

TEST_F(SaveRadDistTest, LogsEachFileAtDebugLevel) {
  MakeSequence(1, 4, 4);
  if (!logging::SetLoggingLevel(logging::Debug)) GTEST_SKIP() << "log level fixed";
  LogCapture log;
  ASSERT_EQ(Run(0, 0), 0);
  logging::SetLoggingLevel(logging::Info);
  EXPECT_TRUE(log.Contains("RadDist: write image <" + Out(0) + ">"));
}

TEST_F(SaveRadDistTest, FailuresReport102AndKeepEarlierFiles) {
  LogCapture log;
  MakeSequence(3, 8, 6);
  // An output folder that does not exist: the first open fails.
  outputs = list_of({folder.Path("missing/a.pnm"), folder.Path("missing/b.pnm")});
  EXPECT_EQ(Run(0, 1), -1);
  EXPECT_EQ(progress.values, (std::vector<long>{102}));
  EXPECT_FALSE(exists(folder.Path("missing")));
  EXPECT_EQ(failure, "frame 0: writing <" + folder.Path("missing/a.pnm") +
                         "> failed: No such file or directory");
  EXPECT_TRUE(log.Contains("frame 0: writing <" + folder.Path("missing/a.pnm")));

  // A frame that cannot be used in the middle: the frame before it stays, none for it, and the
  // reason names the frame and its file.
  const std::string in1 = folder.Path("in0001.ppm");
  const struct {
    const char* what;
    std::function<void()> damage;
    std::string reason;
  } cases[] = {
      {"truncated", [&] { folder.WritePpm("in0001.ppm", 8, 6, detail_pixel, 1, 20); },
       "frame 1: <" + in1 + "> could not be read"},
      {"text", [&] { folder.Write("in0001.ppm", "not an image\n"); },
       "frame 1: <" + in1 + "> could not be read"},
      {"smaller", [&] { folder.WritePpm("in0001.ppm", 4, 3, detail_pixel, 1); },
       "frame 1: <" + in1 + "> is 4x3 pixels, the sequence 8x6"},
  };
  for (const auto& c : cases) {
    MakeSequence(3, 8, 6);
    c.damage();
    EXPECT_EQ(Run(0, 2), -1) << c.what;
    EXPECT_EQ(progress.values, (std::vector<long>{33, 102})) << c.what;
    EXPECT_EQ(failure, c.reason) << c.what;
    EXPECT_TRUE(exists(Out(0))) << c.what;
    EXPECT_FALSE(exists(Out(1))) << c.what;
    EXPECT_FALSE(exists(Out(2))) << c.what;
    std::remove(Out(0).c_str());
  }
}

// A full disk, in a child whose files may grow to 100 bytes: the reason is the system's, and no
// partial frame is left under an output's name.
TEST_F(SaveRadDistTest, FullDiskLeavesNoPartialFrame) {
  MakeSequence(2, 16, 12);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    const bool ok = Run(0, 1) == -1 && failure.find("File too large") != std::string::npos &&
                    failure.rfind("frame 0: writing <" + Out(0) + ">", 0) == 0;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_FALSE(exists(Out(0)));
  EXPECT_FALSE(exists(Out(1)));
  // Nothing but the inputs is left in the folder.
  for (const auto& e : std::filesystem::directory_iterator(folder.Path("")))
    EXPECT_EQ(e.path().extension(), ".ppm") << e.path();
}

TEST_F(SaveRadDistTest, RangesOutsideTheSequenceAreRefused) {
  MakeSequence(3, 8, 6);
  for (const auto& [first, last] :
       {std::pair{-1L, 1L}, {0L, 3L}, {-5L, LONG_MAX}, {LONG_MIN, 0L}}) {
    EXPECT_EQ(Run(first, last), -1) << first << ".." << last;
    EXPECT_EQ(progress.values, (std::vector<long>{102}));
    EXPECT_FALSE(exists(Out(0)));
  }
}

TEST_F(SaveRadDistTest, RefusedBeforeAnyFile) {
  struct Case {
    const char* what;
    std::function<void(SaveRadDistTest&)> setup;
    std::vector<RadialDistortionParameters> parameters;
    const char* warning;
  };
  RadialDistortionParameters nan_record, no_function;
  nan_record.coefficients = RadialDistortionCoefficients(std::nan(""), 0, 0, 0);
  no_function.factor_function = nullptr;
  const Case cases[] = {
      // Past its end an image list repeats its last name: frames would overwrite one file.
      {"short output list",
       [](SaveRadDistTest& t) {
         t.outputs = list_of({t.Out(0), t.Out(1)});
       },
       {},
       "2 output names for 3 frames"},
      {"output is an input",
       [](SaveRadDistTest& t) {
         t.outputs = list_of({t.Out(0), t.input->GetName(1), t.Out(2)});
       },
       {},
       "is an input file"},
      {"input list that cannot be loaded",
       [](SaveRadDistTest& t) { t.input = list_of({t.folder.Path("none.ppm")}); },
       {},
       nullptr},
      {"no input list", [](SaveRadDistTest& t) { t.input = SharedPtr<ImageList>(); }, {}, nullptr},
      {"range beyond the list",
       [](SaveRadDistTest& t) { t.input = list_of({t.input->GetName(0)}); },
       {},
       nullptr},
      {"non-finite record",
       [](SaveRadDistTest&) {},
       {{}, nan_record},
       "invalid distortion parameters for frame 1"},
      {"no factor function",
       [](SaveRadDistTest&) {},
       {{}, {}, no_function},
       "invalid distortion parameters for frame 2"},
      {"frame wider than 32767",
       [](SaveRadDistTest& t) {
         t.input = list_of({t.folder.WritePpm("wide.ppm", 32768, 1, detail_pixel),
                            t.input->GetName(1), t.input->GetName(2)});
       },
       {},
       nullptr},
  };
  for (const Case& c : cases) {
    MakeSequence(3, 8, 6);
    const Picture frame1 = read_picture(input->GetName(1));
    c.setup(*this);
    LogCapture log;
    EXPECT_EQ(Run(0, 2, c.parameters), -1) << c.what;
    EXPECT_EQ(progress.values, (std::vector<long>{102})) << c.what;
    for (unsigned k = 0; k < 3; ++k) EXPECT_FALSE(exists(Out(k))) << c.what;
    if (c.warning) {
      EXPECT_TRUE(log.Contains(c.warning)) << c.what;
    }
    EXPECT_EQ(differences(read_picture(folder.Path("in0001.ppm")), frame1), 0) << c.what;
  }
}

TEST(RadialDistortionMapper, MapsUndistortedPointsToWhereTheLensPutsThem) {
  RadialDistortionMapper mapper;
  double sx, sy;
  // The default record: the identity plus half a pixel.
  mapper.Map(sx, sy, 12.0, -3.0);
  EXPECT_EQ(sx, 12.5);
  EXPECT_EQ(sy, -2.5);
  // Poly3 in millimetres: the source point rd (distorted) satisfies ru = rd (1 + k rd^2).
  RadialDistortionParameters p;
  p.centre_x = 100.25;
  p.centre_y = 60.5;
  p.pixel_size_x = 0.01;
  p.pixel_size_y = 0.012;
  p.coefficients = RadialDistortionCoefficients(0.02, 0, 0, 0);
  mapper.SetParameters(p);
  for (const auto& [x, y] : {std::pair{0.0, 0.0}, {200.0, 119.0}, {100.25, 3.0}}) {
    mapper.SetInverse(true);
    mapper.Map(sx, sy, x, y);
    const double ux = (x - p.centre_x) * 0.01, uy = (y - p.centre_y) * 0.012;
    const double dx = (sx - 0.5 - p.centre_x) * 0.01, dy = (sy - 0.5 - p.centre_y) * 0.012;
    const double rd2 = dx * dx + dy * dy;
    EXPECT_NEAR(dx * (1 + 0.02 * rd2), ux, 1e-9) << x << "," << y;
    EXPECT_NEAR(dy * (1 + 0.02 * rd2), uy, 1e-9) << x << "," << y;
    // The other direction maps a distorted point to its undistorted position.
    mapper.SetInverse(false);
    mapper.Map(sx, sy, x, y);
    const double r2 = ux * ux + uy * uy;
    EXPECT_NEAR((sx - 0.5 - p.centre_x) * 0.01, ux * (1 + 0.02 * r2), 1e-12);
  }
  // Without a factor function no position is known.
  p.factor_function = nullptr;
  mapper.SetParameters(p);
  mapper.Map(sx, sy, 5.0, 5.0);
  EXPECT_TRUE(std::isnan(sx) && std::isnan(sy));
}

namespace {

// Frames are read and resampled while earlier ones are encoded on other threads; what the caller
// sees must not show it.
class SaveRadDistPipelineConcurrency : public SaveRadDistTest {
 public:
  // Progress values, also put among the log's lines when there is a log (of a run in which no
  // other thread logs); the run stops after the progress value `stop_at`.
  struct Seen {
    sequence_files::LogCapture* log = nullptr;
    std::atomic<bool> cancel{false};
    long stop_at = -1;
    std::vector<long> values;
  };
  long RunSeen(Seen* seen, long type) {
    const SaveRadDist::ProgressCallback callback = [](void* context, long value) {
      Seen& s = *static_cast<Seen*>(context);
      s.values.push_back(value);
      if (s.log) s.log->lines.push_back("progress " + std::to_string(value));
      if (value == s.stop_at) s.cancel.store(true);
    };
    return SaveRadDist::RadMapImageSequence(cache, outputs, input, 0,
                                            input->GetNumberOfImages() - 1, {}, type, false,
                                            &seen->cancel, callback, seen);
  }
};

// The bytes the writer gives for the picture when it writes the file itself.
std::string written_directly(const Picture& p, long type, const std::string& path) {
  Simgfd* s = new Simgfd();
  std::string bytes;
  if (img_open_write(s, path.c_str(), type, p.w, p.h, 24) == 0) {
    for (unsigned y = 0; y < p.h; ++y) img_write_rgb32_line(&p.pixels[y * p.w], s);
    if (img_close(s) == 0) {
      std::ifstream in(path, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  delete s;
  return bytes;
}

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

TEST_F(SaveRadDistPipelineConcurrency, EverythingSeenFollowsFrameOrderAtAnyPoolSize) {
  extension = "png";
  for (long threads : {1L, 2L, 4L}) {
    PoolThreads pool(threads);
    MakeSequence(9, 40, 30);
    if (!logging::SetLoggingLevel(logging::Debug)) GTEST_SKIP() << "log level fixed";
    sequence_files::LogCapture log;
    Seen seen;
    seen.log = &log;
    ASSERT_EQ(RunSeen(&seen, kPng), 0) << threads;
    logging::SetLoggingLevel(logging::Info);
    std::vector<std::string> expected;
    for (unsigned k = 0; k < 9; ++k) {
      expected.push_back("RadDist: write image <" + Out(k) + ">");
      expected.push_back("progress " + std::to_string((k * 100 + 100) / 9));
    }
    expected.push_back("progress 101");
    ASSERT_EQ(log.lines.size(), expected.size()) << threads;
    for (size_t i = 0; i < expected.size(); ++i)
      EXPECT_NE(log.lines[i].find(expected[i]), std::string::npos)
          << threads << " threads: " << log.lines[i];
    // Each file holds its own frame, byte for byte as the writer writes it straight to a file.
    for (unsigned k = 0; k < 9; ++k) {
      const Picture frame = read_picture(Out(k));
      EXPECT_EQ(differences(frame, input_picture(k, 40, 30)), 0) << threads << " frame " << k;
      EXPECT_EQ(file_bytes(Out(k)), written_directly(frame, kPng, folder.Path("direct.png")))
          << threads << " frame " << k;
    }
  }
}

TEST_F(SaveRadDistPipelineConcurrency, StopsAndFailuresWithLaterFramesInFlight) {
  struct Case {
    const char* what;
    long stop_at;    // progress value after which the flag is set
    int unreadable;  // input frame cut short, or -1
    int unwritable;  // output name in a missing folder, or -1
    std::vector<long> values;
    unsigned files;  // outputs 0 .. files - 1 exist, no others
  };
  const Case cases[] = {
      {"stop after frame 2", 33, -1, -1, {11, 22, 33, 101}, 3},
      {"unreadable frame 5", -1, 5, -1, {11, 22, 33, 44, 55, 102}, 5},
      {"unwritable output 3", -1, -1, 3, {11, 22, 33, 102}, 3},
      // The stop is seen before the frame that cannot be read, as it would be frame by frame.
      {"stop before an unreadable frame", 55, 5, -1, {11, 22, 33, 44, 55, 101}, 5},
  };
  for (long threads : {1L, 4L}) {
    PoolThreads pool(threads);
    for (const Case& c : cases) {
      MakeSequence(9, 64, 48);
      if (c.unreadable >= 0) {
        char name[32];
        std::snprintf(name, sizeof name, "in%04d.ppm", c.unreadable);
        folder.WritePpm(name, 64, 48, detail_pixel, c.unreadable, 20);
      }
      std::vector<std::string> names;
      for (unsigned k = 0; k < 9; ++k)
        names.push_back(static_cast<int>(k) == c.unwritable ? folder.Path("missing/x.pnm")
                                                            : Out(k));
      outputs = list_of(names);
      Seen seen;
      seen.stop_at = c.stop_at;
      EXPECT_EQ(RunSeen(&seen, kPnm), c.values.back() == 101 ? 0 : -1) << c.what;
      EXPECT_EQ(seen.values, c.values) << threads << " threads, " << c.what;
      for (unsigned k = 0; k < 9; ++k)
        EXPECT_EQ(exists(Out(k)), k < c.files) << threads << " threads, " << c.what << ", " << k;
      std::filesystem::remove_all(folder.Path(""));
      std::filesystem::create_directory(folder.Path(""));
    }
  }
}
