// One DV video segment (400 bytes: five compressed macroblocks) through the bit-level decoding,
// the spare-bit passes and both inverse transforms. The segment is decoded twice, followed by
// pad bytes of 0x00 and of 0xA5: a reader that looked past the segment decodes differently.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/DvReader.h"
#include "fuzz/FuzzInput.h"

namespace {

fuzz::Outcome DecodeSegment(const uint8_t* data, size_t size, unsigned char pad) {
  std::vector<unsigned char> seg(kDvSegmentBytes + 16, pad);
  std::memcpy(seg.data(), data, size < size_t(kDvSegmentBytes) ? size : size_t(kDvSegmentBytes));
  if (size < size_t(kDvSegmentBytes)) std::memset(seg.data() + size, 0, kDvSegmentBytes - size);
  dv::Tmb mb[5];
  std::memset(mb, 0, sizeof(mb));
  fuzz::Outcome out;
  const long r = dv::decode_5mcb(mb, seg.data(), 0);
  out.Add(r);
  if (r != 0) return out;
  // Planes of one macroblock in each layout, each block's 2-4-8 or 8-8 transform included.
  std::vector<unsigned char> y(16 * 720), u(16 * 368), v(16 * 368);
  dv::Tmb copy[5];
  std::memcpy(copy, mb, sizeof(mb));
  for (int j = 0; j < 5; ++j) {
    dv::mb_render_420(y.data(), u.data(), v.data(), &mb[j]);
    out.Add(y.data(), y.size());
    out.Add(u.data(), u.size());
    dv::Tmb& m = copy[j];
    if (j % 2 == 0) {
      dv::mb_render_411(y.data(), u.data(), v.data(), &m);
    } else {
      dv::mb_render_411_rborder(y.data(), u.data(), v.data(), &m);
    }
    out.Add(v.data(), v.size());
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input();  // silences the log
  if (DecodeSegment(data, size, 0x00) != DecodeSegment(data, size, 0xA5)) {
    std::fprintf(stderr, "fuzz: the result depends on bytes past the segment\n");
    std::abort();
  }
  return 0;
}
