#pragma once

// Shared by the fuzz targets: each input as a file that the readers open by name, and line
// decoding within a work cap.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/Simgfd.h"
#include "core/Logging.h"

namespace fuzz {

// Pixels decoded at most from one image. The readers admit 2^28 pixels; a run that decoded that
// much per input would measure slowness, not bugs. Larger images have only their first lines read.
constexpr uint64_t kMaxPixels = uint64_t(1) << 20;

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

// Pulls the lines of an open stream within the cap, into a buffer of exactly one line so that an
// over-long write shows; then once more past the end of a fully read image.
inline void ReadLines(Simgfd* s) {
  const uint64_t lines = LinesWithinCap(s->width, s->height);
  std::vector<unsigned char> line(size_t(s->width) * 4);
  for (uint64_t y = 0; y < lines; ++y)
    if (img_read_rgb32_line(line.data(), s) != 0) return;
  if (lines == s->height) img_read_rgb32_line(line.data(), s);
}

// Opens `name`, reads its lines within the cap and closes it; with `read_on`, also reads the next
// image of the same stream (several images in one file).
inline void DecodeFile(const std::string& name, bool read_on = false) {
  Simgfd s{};
  if (img_open_read(&s, name.c_str()) != 0) return;
  ReadLines(&s);
  if (read_on && img_open_read(&s, nullptr) == 0) ReadLines(&s);
  img_close(&s);
}

}  // namespace fuzz
