#pragma once

// Shared by the fuzz targets: each input as a file that the readers open by name, and line
// decoding within a work cap.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/Simgfd.h"
#include "core/Logging.h"

namespace fuzz {

// Pixels decoded at most from one image. The readers admit 2^28 pixels; a run that decoded that
// much per input would measure slowness, not bugs. Larger images have only their first lines read.
constexpr uint64_t kMaxPixels = uint64_t(1) << 18;

// Frame area beyond which a JPEG input is passed over. A progressive JPEG is entropy-decoded whole
// when it is opened, and a DC scan whose codes consume no bits walks every block of the frame: a
// frame near the size limit takes seconds under the sanitizers without reaching any new code.
constexpr uint64_t kMaxJpegFramePixels = uint64_t(1) << 22;

// False when some frame header (SOF0 to SOF3, wherever the bytes FF C0..C3 occur) declares more
// than kMaxJpegFramePixels.
inline bool JpegFramesWithinCap(const uint8_t* data, size_t size) {
  for (size_t i = 0; i + 9 <= size; ++i) {
    if (data[i] != 0xFF || (data[i + 1] & 0xFC) != 0xC0) continue;
    const uint64_t height = uint64_t(data[i + 5]) << 8 | data[i + 6];
    const uint64_t width = uint64_t(data[i + 7]) << 8 | data[i + 8];
    if (width * height > kMaxJpegFramePixels) return false;
  }
  return true;
}

// The name ReadImage opens for a file at `path`: `selector` (an input's first byte) chooses the
// format prefix (bits 0-3) and the frame or offset suffix (bits 4-6), so that forced formats and
// frame selection are reached.
inline std::string ReadImageName(uint8_t selector, const std::string& path) {
  static const char* const kPrefixes[16] = {
      "",     "",     "pnm:", "pgm:", "jpg:",  "yuv:",   "tif:",    "tga:",
      "bmp:", "gif:", "dpx:", "cin:", "cyuv:", "paldv:", "ntscdv:", "png:"};
  static const char* const kSuffixes[8] = {"", "", "", ":0", ":1", ":3", ":@0", ":@16"};
  return kPrefixes[selector & 15] + path + kSuffixes[(selector >> 4) & 7];
}

// The DPX fuzz target's name for a file at `path`: bit 0 of `selector` forces Cineon instead of
// DPX, bit 1 asks for frame 1 (a seek by the recorded frame values).
inline std::string DpxName(uint8_t selector, const std::string& path) {
  return std::string((selector & 1) ? "cin:" : "dpx:") + path + ((selector & 2) ? ":1" : "");
}

// The magic the PM fuzz target writes in front of its input: bit 0 of `selector` chooses the
// little-endian one.
inline std::string PmMagic(uint8_t selector) { return (selector & 1) ? "WEIV" : "VIEW"; }

// An in-memory file that every input is written over; its /proc path opens like a file on disk,
// also for the readers that hand the name to their library.
class MemFile {
 public:
  MemFile() : m_fd(memfd_create("camsolv-fuzz", 0)) {
    if (m_fd < 0) std::abort();
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
  }
  MemFile(const MemFile&) = delete;
  MemFile& operator=(const MemFile&) = delete;

  // Replaces the contents with `size` bytes (`prefix` first) and returns the path.
  const std::string& Write(const uint8_t* data, size_t size, const std::string& prefix = "") {
    if (ftruncate(m_fd, 0) != 0) std::abort();
    Put(reinterpret_cast<const uint8_t*>(prefix.data()), prefix.size(), 0);
    Put(data, size, prefix.size());
    return m_path;
  }

 private:
  void Put(const uint8_t* data, size_t size, size_t at) {
    while (size > 0) {
      const ssize_t n = pwrite(m_fd, data, size, off_t(at));
      if (n <= 0) std::abort();
      data += n;
      size -= size_t(n);
      at += size_t(n);
    }
  }

  int m_fd;
  std::string m_path;
};

// The one file of this process, and a log without output (a warning per input is noise).
inline MemFile& Input() {
  static MemFile* file = [] {
    logging::SetOutputFunction(nullptr);
    return new MemFile;
  }();
  return *file;
}

// Lines of an image of `width` x `height` that stay within kMaxPixels, at least one.
inline uint64_t LinesWithinCap(uint64_t width, uint64_t height) {
  if (width == 0) return 0;
  return std::min<uint64_t>(height, std::max<uint64_t>(1, kMaxPixels / width));
}

// What a decode produced: the open's result, each line's result and pixels, folded into one hash.
class Outcome {
 public:
  void Add(long v) { Add(&v, sizeof(v)); }
  void Add(const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) m_hash = (m_hash ^ p[i]) * 0x100000001b3ull;
  }
  bool operator!=(const Outcome& o) const { return m_hash != o.m_hash; }

 private:
  uint64_t m_hash = 0xcbf29ce484222325ull;
};

// Pulls the lines of an open stream within the cap, into a buffer of exactly one line so that an
// over-long write shows; then once more past the end of a fully read image.
inline void ReadLines(Simgfd* s, Outcome* out) {
  const uint64_t lines = LinesWithinCap(s->width, s->height);
  out->Add(long(s->width));
  out->Add(long(s->height));
  std::vector<unsigned char> line(size_t(s->width) * 4);
  for (uint64_t y = 0; y < lines; ++y) {
    const long r = img_read_rgb32_line(line.data(), s);
    out->Add(r);
    if (r != 0) return;
    out->Add(line.data(), line.size());
  }
  if (lines == s->height) out->Add(img_read_rgb32_line(line.data(), s));
}

// Opens `name`, reads its lines within the cap and closes it; with `read_on`, also reads the next
// image of the same stream (several images in one file). `prefill` is what the stream buffer holds
// before the open.
inline Outcome DecodeOnce(const std::string& name, bool read_on, unsigned char prefill) {
  Outcome out;
  auto s = std::make_unique<Simgfd>();
  std::memset(s->buffer, prefill, sizeof(s->buffer));
  const long r = img_open_read(s.get(), name.c_str());
  out.Add(r);
  if (r != 0) return out;
  ReadLines(s.get(), &out);
  if (read_on) {
    const long next = img_open_read(s.get(), nullptr);
    out.Add(next);
    if (next == 0) ReadLines(s.get(), &out);
  }
  img_close(s.get());
  return out;
}

// Decodes the file twice, over a stream buffer of zeros and of 0xA5 bytes: a reader that takes
// bytes past the data it read (stale buffer contents, which AddressSanitizer cannot see inside the
// stream record) decodes differently, and the target stops there.
inline void DecodeFile(const std::string& name, bool read_on = false) {
  if (DecodeOnce(name, read_on, 0x00) != DecodeOnce(name, read_on, 0xA5)) {
    std::fprintf(stderr, "fuzz: the result depends on stream buffer bytes outside the data\n");
    std::abort();
  }
}

}  // namespace fuzz
