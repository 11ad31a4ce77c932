// MultiFormatImage laid out from sizes as a decoder reports them: each round of 8 input bytes gives
// width, height, layout, padding and flags; the image is resized (again and again, as the image
// cache reuses it), filled from the input and delivered line by line as 32-bit pixels.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/MultiFormatImage.h"
#include "fuzz/FuzzInput.h"

namespace {

// Layouts are cheaper to fuzz small: beyond this, only the refusal of sizes past the limit.
constexpr uint64_t kMaxPixels = uint64_t(1) << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MultiFormatImage image;
  const uint8_t* const end = data + size;
  for (int round = 0; round < 4 && end - data >= 8; ++round, data += 8) {
    const unsigned width = unsigned(data[0] | data[1] << 8) | unsigned(data[6] & 0x80) << 9;
    const unsigned height = unsigned(data[2] | data[3] << 8) | unsigned(data[6] & 0x40) << 10;
    const auto type = MultiFormatImage::Type(data[4] % 18);  // 17 is no layout
    const auto padding = MultiFormatImage::Padding(data[5] % 6);
    const uint64_t area = uint64_t(width) * height;
    // Within the size limit only what the work cap allows is laid out; beyond it, the refusal.
    const bool refused = width > kImgMaxSide || height > kImgMaxSide || area > kImgMaxPixels;
    if (!refused && area > kMaxPixels) continue;
    bool thrown = false;
    try {
      image.Resize(width, height, type, padding);
    } catch (const char*) {
      thrown = true;
    }
    if (refused != thrown) __builtin_trap();  // an accepted size past the limit, or the reverse
    if (thrown) continue;
    image.SetFlags(data[7]);
    // Contents from the rest of the input, repeated over the whole block (by doubling).
    unsigned char* block = image.GetMap(0).GetData();
    const uint64_t total = image.GetTotalSize();
    const uint64_t rest = uint64_t(end - data) - 8;
    if (block && rest && total) {
      uint64_t filled = std::min(rest, total);
      std::memcpy(block, data + 8, size_t(filled));
      for (; filled < total; filled *= 2)
        std::memcpy(block + filled, block, size_t(std::min(filled, total - filled)));
    }
    // Every line at the full width, and at a width the round chooses.
    const unsigned part = std::min(image.GetWidth(), unsigned(data[6] & 0x3F) + 1);
    std::vector<unsigned> line(image.GetWidth()), partial(part);
    for (unsigned y = 0; y <= image.GetHeight(); ++y) {
      image.GetRGB32Line(line.data(), y, image.GetWidth());
      image.GetRGB32Line(partial.data(), y, part);
    }
  }
  return 0;
}
