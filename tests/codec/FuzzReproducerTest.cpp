// Replays every input the fuzz targets reported (tests/data/fuzz/<Target>-<what>, the target's
// exact input) through the reader the target drives: each must be read or refused cleanly, with the
// same result whatever the stream buffer held before. The fuzz seeds include these files too, so
// the clang build replays them with its own checks.

#include <dirent.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/CodecTestFiles.h"
#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"
#include "fuzz/FuzzInput.h"
#include "model/LogCapture.h"

namespace {

std::vector<std::string> Reproducers() {
  std::vector<std::string> names;
  const std::string dir = CAMSOLV_TEST_DATA "/fuzz";
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.push_back(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(FuzzReproducers, ReadOrRefusedCleanly) {
  LogCapture log;
  CodecTestFiles files;
  const std::vector<std::string> names = Reproducers();
  ASSERT_FALSE(names.empty());
  // Target -> name prefix of the format it forces, and whether the first byte selects the name
  // (or, for the PM target, the magic written in front).
  const struct {
    const char* target;
    const char* prefix;
    bool selector;
  } kTargets[] = {{"ReadImageFuzz", "", true},           {"JpegFuzz", "jpg:", false},
                  {"PnmReaderFuzz", "pnm:", false},      {"TiffReaderFuzz", "tif:", false},
                  {"Yuv4mpegReaderFuzz", "yuv:", false}, {"PngReaderFuzz", "", false},
                  {"CyuvReaderFuzz", "cyuv:", false},    {"TgaReaderFuzz", "tga:", false},
                  {"BmpReaderFuzz", "bmp:", false},      {"GifReaderFuzz", "gif:", false},
                  {"DpxReaderFuzz", "", true},           {"PmReaderFuzz", "", true}};
  for (const std::string& name : names) {
    const std::string input = CodecTestFiles::Read(CAMSOLV_TEST_DATA "/fuzz/" + name);
    const std::string target = name.substr(0, name.find('-'));
    bool known = false;
    for (const auto& t : kTargets) {
      if (target != t.target || input.empty()) continue;
      known = true;
      const std::string body = t.selector ? input.substr(1) : input;
      const uint8_t selector = uint8_t(input[0]);
      const std::string head = target == "PngReaderFuzz"  ? std::string("\x89PNG\r\n\x1a\n", 8)
                               : target == "PmReaderFuzz" ? fuzz::PmMagic(selector)
                                                          : std::string();
      const std::string path = files.Write("reproducer", head + body);
      testing::internal::CaptureStderr();
      const std::string open_name = target == "DpxReaderFuzz"  ? fuzz::DpxName(selector, path)
                                    : target == "PmReaderFuzz" ? path
                                    : t.selector               ? fuzz::ReadImageName(selector, path)
                                                               : t.prefix + path;
      // Through the stream frame over two buffer fillings; then through ReadImage.
      EXPECT_FALSE(fuzz::DecodeOnce(open_name, true, 0x00) !=
                   fuzz::DecodeOnce(open_name, true, 0xA5))
          << name;
      ReadImage reader(open_name.c_str());
      if (reader.GetNumberOfFrames() != 0 &&
          uint64_t(reader.GetImageWidth()) * reader.GetImageHeight() <= fuzz::kMaxPixels) {
        MultiFormatImage image;
        reader.ReadImageIntoMultiFormatImage(image);
      }
      testing::internal::GetCapturedStderr();
    }
    EXPECT_TRUE(known) << name << ": no reader for this target";
  }
}

}  // namespace
