// ReadImage over every format it opens. The first input byte chooses the name's format prefix and
// frame or offset suffix, so that forced formats and frame selection are reached; the rest is the
// file.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || !fuzz::JpegFramesWithinCap(data, size)) return 0;
  const std::string name = fuzz::ReadImageName(data[0], fuzz::Input().Write(data + 1, size - 1));
  ReadImage reader(name.c_str());
  const unsigned w = reader.GetImageWidth(), h = reader.GetImageHeight();
  if (reader.GetNumberOfFrames() == 0) return 0;
  if (uint64_t(w) * h <= fuzz::kMaxPixels) {
    MultiFormatImage image;
    if (reader.ReadImageIntoMultiFormatImage(image) == 0) {
      std::vector<unsigned> line(w);
      for (unsigned y = 0; y < h; ++y) image.GetRGB32Line(line.data(), y, w);
    }
  } else {
    std::vector<unsigned char> line(size_t(w) * 4);
    for (uint64_t y = 0, n = fuzz::LinesWithinCap(w, h); y < n; ++y)
      if (reader.ReadNextLine(line.data()) != 0) break;
  }
  return 0;
}
