#include "codec/ImgWriter.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/ImgIo.h"

namespace {

// Output goes out in blocks of this size; the buffer holds at most kImgBufferFill bytes.
constexpr uint32_t kWriteBlock = 65536;

bool write_all(int fd, const unsigned char* p, size_t n) {
  while (n > 0) {
    const ssize_t done = write(fd, p, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;
    p += done;
    n -= size_t(done);
  }
  return true;
}

// The stream's output: its memory, or its descriptor.
bool emit(Simgfd* s, const unsigned char* p, size_t n) {
  if (!s->memory_output) return write_all(s->fd, p, n);
  try {
    s->memory_output->insert(s->memory_output->end(), p, p + n);
  } catch (...) {
    return false;
  }
  return true;
}

inline uint32_t pixel32(const unsigned char* src) {
  uint32_t v;
  std::memcpy(&v, src, 4);
  return v;
}

inline uint64_t pixel64(const unsigned char* src) {
  uint64_t v;
  std::memcpy(&v, src, 8);
  return v;
}

// Components of a 32-bit pixel (8 bits) or of a 64-bit pixel (16 bits).
inline uint32_t red(uint64_t p, int bits) { return uint32_t(p >> 2 * bits) & ((1u << bits) - 1); }
inline uint32_t green(uint64_t p, int bits) { return uint32_t(p >> bits) & ((1u << bits) - 1); }
inline uint32_t blue(uint64_t p, int bits) { return uint32_t(p) & ((1u << bits) - 1); }

// Depth and size a type can write; 0, -1 or -2 (unknown type).
long check_write_request(long type, long width, long height, long bits) {
  long max_side = 0x7FFFFFFF;
  switch (type) {
    case kImgWritePnm:
      if (bits != 8 && bits != 16 && bits != 24 && bits != 48) return -1;
      break;
    case kImgWriteTga:
    case kImgWriteTgaRle:
      if (bits != 8 && bits != 24) return -1;
      max_side = 65535;  // 16-bit size fields
      break;
    case kImgWritePng:
      if (bits != 24 && bits != 48) return -1;
      break;
    default:
      return -2;
  }
  if (width < 1 || height < 1 || width > max_side || height > max_side) return -1;
  return 0;
}

// Run-length packets of one line; `Pixel` is uint32_t (24-bit output, all 32 bits compared) or
// uint8_t (grey). Packets never span two lines.
template <typename Pixel>
unsigned char* write_rle_line(unsigned char* line, Simgfd* s, long n) {
  auto at = [line](long i) {
    Pixel v;
    std::memcpy(&v, line + i * long(sizeof(Pixel)), sizeof(Pixel));
    return v;
  };
  auto put = [](unsigned char* out, Pixel v) {
    if constexpr (sizeof(Pixel) == 1) {
      out[0] = v;
      return 1;
    } else {
      out[0] = uint8_t(v);
      out[1] = uint8_t(v >> 8);
      out[2] = uint8_t(v >> 16);
      return 3;
    }
  };
  // A packet is at most 1 + 128 * 3 = 385 bytes: reserving 1,024 and renewing after 640 keeps
  // every packet inside its reservation.
  unsigned char* out = alloc_wbuf(s, 1024);
  if (!out) return nullptr;
  long used = 0;
  for (long i = 0; i < n;) {
    if (used >= 640) {
      s->rd_end += uint32_t(used);
      used = 0;
      out = alloc_wbuf(s, 1024);
      if (!out) return nullptr;
    }
    const long m = n - i < 128 ? n - i : 128;
    long count = 1;
    while (count < m && at(i + count) == at(i)) ++count;
    if (count >= 2) {
      out[used++] = uint8_t(0x80 | (count - 1));
      used += put(out + used, at(i));
    } else {
      while (count < m && at(i + count) != at(i + count - 1)) ++count;
      // The last pixel of the stretch may start a run: leave it to the next packet.
      if (i + count < n && count > 1) --count;
      out[used++] = uint8_t(count - 1);
      for (long k = 0; k < count; ++k) used += put(out + used, at(i + k));
    }
    i += count;
  }
  s->rd_end += uint32_t(used);
  return line;
}

}  // namespace

unsigned char* alloc_wbuf(Simgfd* s, long n) {
  if (s->io_error || n < 0) return nullptr;
  if (s->rd_end >= kWriteBlock) {
    if (!emit(s, s->buffer, kWriteBlock)) {
      s->io_error = 1;
      return nullptr;
    }
    std::memmove(s->buffer, s->buffer + kWriteBlock, s->rd_end - kWriteBlock);
    s->rd_end -= kWriteBlock;
  }
  if (uint64_t(s->rd_end) + uint64_t(n) > kImgBufferFill) return nullptr;
  return s->buffer + s->rd_end;
}

long flush_wbuf(Simgfd* s) {
  if (s->io_error) return -1;  // reported when it happened
  const bool ok = emit(s, s->buffer, s->rd_end);
  s->rd_end = 0;
  if (!ok) {
    s->io_error = 1;
    return img_error(-1);
  }
  return 0;
}

long cleanup_write(Simgfd* s) {
  const long flushed = flush_wbuf(s);
  if (flushed != 0) return flushed;
  // The header promised `height` lines.
  if (s->line_index < s->height) return img_error(-1);
  return 0;
}

namespace {

// Created or truncated, with the access rights the process's umask leaves of 0666; standard
// output for "-". -1 when it cannot be created.
int create_output(const char* path) {
  if (std::strcmp(path, "-") == 0) return 1;
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  return fd < 0 ? -1 : fd;
}

// Writes the bytes in the blocks of a stream's own output; false (errno set) on a failed write.
bool write_blocks(int fd, const unsigned char* data, size_t size) {
  for (size_t done = 0; done < size; done += kWriteBlock)
    if (!write_all(fd, data + done, std::min<size_t>(kWriteBlock, size - done))) return false;
  return true;
}

// img_open_write, with the output either the file `path` or, when `memory` is set, that vector.
long open_write(Simgfd* s, const char* path, std::vector<unsigned char>* memory, long type,
                long width, long height, long bits) {
  const long request = check_write_request(type, width, height, bits);
  if (request != 0) return request;
  if (memory) {
    img_clear_stream(s);
    s->fd = -1;
    s->memory_output = memory;
  } else if (path) {
    img_clear_stream(s);
    s->fd = create_output(path);
    if (s->fd < 0) return -1;
  } else {
    // Finish the previous image; its bytes stay in front of the next one.
    if (s->cleanup) {
      img_cleanup_fn cleanup = s->cleanup;
      s->cleanup = nullptr;
      if (cleanup(s) != 0) return -1;
    }
    if (s->io_error) return -1;
    const uint32_t waiting = s->rd_end;
    const int32_t fd = s->fd;
    std::vector<unsigned char>* const output = s->memory_output;
    img_free_scratch(s);
    img_clear_stream(s);
    s->rd_end = waiting;
    s->fd = fd;
    s->memory_output = output;
  }
  s->width = uint32_t(width);
  s->height = uint32_t(height);
  s->bits_per_pixel = uint8_t(bits);
  s->cleanup = cleanup_write;
  long r;
  switch (type) {
    case kImgWritePnm:
      r = write_pnm_hdr(s);
      break;
    case kImgWriteTga:
      r = write_tga_hdr(s, bits > 8 ? 2 : 3);
      break;
    case kImgWriteTgaRle:
      r = write_tga_hdr(s, bits > 8 ? 10 : 11);
      break;
    default:
      r = write_png_hdr(s);
      break;
  }
  if (r != 0) {
    s->cleanup = nullptr;
    img_free_scratch(s);
    if (s->fd > 2) close(s->fd);
    s->fd = -1;
    s->memory_output = nullptr;
  }
  return r;
}

}  // namespace

long img_open_write(Simgfd* s, const char* path, long type, long width, long height, long bits) {
  return open_write(s, path, nullptr, type, width, height, bits);
}

long img_open_write_memory(Simgfd* s, std::vector<unsigned char>* output, long type, long width,
                           long height, long bits) {
  if (!output) return -1;
  return open_write(s, nullptr, output, type, width, height, bits);
}

long img_write_file(const char* path, const unsigned char* data, size_t size) {
  // A link is replaced by the file it names, not by a regular file.
  std::string target = path;
  struct stat st;
  const bool exists = lstat(path, &st) == 0;
  if (exists && S_ISLNK(st.st_mode)) {
    if (char* real = realpath(path, nullptr)) {
      target = real;
      std::free(real);
    }
  }
  const bool existing = stat(target.c_str(), &st) == 0;
  // Standard output and devices take the bytes as they come: there is nothing to replace.
  if (std::strcmp(path, "-") == 0 || (existing && !S_ISREG(st.st_mode))) {
    const int fd = create_output(path);
    if (fd < 0) return -1;
    bool ok = write_blocks(fd, data, size);
    if (fd > 2 && close(fd) != 0) ok = false;
    return ok ? 0 : img_error(-1);
  }
  // A file is written under a name of its own beside the target and renamed over it once it is
  // complete: a full disk or a crash never leaves a partial image under the target's name.
  static std::atomic<unsigned> counter{0};
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = target + ".tmp" + std::to_string(getpid()) + "_" + std::to_string(counter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) return -1;
  // The new file keeps the access rights of the one it replaces.
  if (existing) fchmod(fd, st.st_mode & 07777);
  bool ok = write_blocks(fd, data, size) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && std::rename(temp.c_str(), target.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (ok) return 0;
  unlink(temp.c_str());
  const long result = img_error(-1);
  errno = error;  // the caller's report names the cause
  return result;
}

long write_pnm_hdr(Simgfd* s) {
  switch (s->bits_per_pixel) {
    case 8:
      s->to_rgb32 = cv_bgrz32_bw8;
      s->to_rgb64 = cv_bgrz64_bw8;
      break;
    case 16:
      s->to_rgb32 = cv_bgrz32_bw16be;
      s->to_rgb64 = cv_bgrz64_bw16be;
      break;
    case 24:
      s->to_rgb32 = cv_bgrz32_rgb24;
      s->to_rgb64 = cv_bgrz64_rgb24;
      break;
    case 48:
      s->to_rgb32 = cv_bgrz32_rgb48be;
      s->to_rgb64 = cv_bgrz64_rgb48be;
      break;
    default:
      return -1;
  }
  unsigned char* p = alloc_wbuf(s, 32);
  if (!p) return -1;
  const bool grey = s->bits_per_pixel <= 16;
  const bool wide = s->bits_per_pixel == 16 || s->bits_per_pixel == 48;
  char header[64];
  const int n = std::snprintf(header, sizeof(header), "P%c\n%11ld%11ld\n%5d\n", grey ? '5' : '6',
                              long(s->width), long(s->height), wide ? 65535 : 255);
  if (n != 32) return -1;
  std::memcpy(p, header, 32);
  s->rd_end += 32;
  s->line_bytes = s->width * (s->bits_per_pixel / 8);
  return 0;
}

long write_tga_hdr(Simgfd* s, long tga_type) {
  if (s->bits_per_pixel != 8 && s->bits_per_pixel != 24) return -1;
  if (s->width > 65535 || s->height > 65535) return -1;
  unsigned char* p = alloc_wbuf(s, 18);
  if (!p) return -1;
  std::memset(p, 0, 18);
  p[2] = uint8_t(tga_type);
  p[12] = uint8_t(s->width);
  p[13] = uint8_t(s->width >> 8);
  p[14] = uint8_t(s->height);
  p[15] = uint8_t(s->height >> 8);
  p[16] = s->bits_per_pixel;
  p[17] = 0x20;  // first stored line is the top line
  switch (tga_type) {
    case 2:
      s->to_rgb32 = cv_bgrz32_bgr24;
      s->to_rgb64 = cv_bgrz64_bgr24;
      s->line_bytes = 3 * s->width;
      break;
    case 3:
      s->to_rgb32 = cv_bgrz32_bw8;
      s->to_rgb64 = cv_bgrz64_bw8;
      s->line_bytes = s->width;
      break;
    case 10:
      s->load_line = write_ctga24;  // takes the 32-bit pixels as they are
      s->to_rgb64 = cv_64_32;
      s->line_bytes = 4 * s->width;
      break;
    case 11:
      s->load_line = write_ctga8;
      s->to_rgb32 = cv_bgrz32_bw8;
      s->to_rgb64 = cv_bgrz64_bw8;
      s->line_bytes = s->width;
      break;
    default:
      return -1;
  }
  s->rd_end += 18;
  return 0;
}

long img_write_rgb32_line(const unsigned int* src, Simgfd* s) {
  if (s->io_error) return -1;  // reported when it happened
  if (s->line_index >= s->height || (s->fd < 0 && !s->memory_output) || !s->cleanup)
    return img_error(-1);
  const unsigned char* pixels = reinterpret_cast<const unsigned char*>(src);
  if (s->load_line) {
    unsigned char* line = const_cast<unsigned char*>(pixels);  // line writers only read it
    if (s->to_rgb32) {
      line = img_line_scratch(s, s->line_bytes);
      if (!line) return img_error(-1);
      s->to_rgb32(line, pixels, long(s->width));
    }
    if (!s->load_line(line, s, long(s->width))) {
      s->io_error = 1;
      return img_error(-1);
    }
  } else {
    const uint32_t bytes_per_pixel = s->bits_per_pixel / 8u;
    for (uint64_t left = s->width; left > 0;) {
      unsigned char* p = alloc_wbuf(s, long(left * bytes_per_pixel));
      if (p) {
        s->to_rgb32(p, pixels, long(left));
        s->rd_end += uint32_t(left * bytes_per_pixel);
        break;
      }
      // Fill what is free at the end of the buffer, 8 pixels at a time; a failed write or no
      // room at all ends the line instead of going round without progress.
      uint64_t fit = (kImgBufferFill - s->rd_end) / bytes_per_pixel / 8 * 8;
      if (fit > left) fit = left;
      if (s->io_error || fit == 0) {
        s->io_error = 1;
        return img_error(-1);
      }
      s->to_rgb32(s->buffer + s->rd_end, pixels, long(fit));
      s->rd_end += uint32_t(fit * bytes_per_pixel);
      pixels += 4 * fit;
      left -= fit;
    }
  }
  ++s->line_index;
  return 0;
}

unsigned char* write_ctga24(unsigned char* line, Simgfd* s, long n) {
  return write_rle_line<uint32_t>(line, s, n);
}

unsigned char* write_ctga8(unsigned char* line, Simgfd* s, long n) {
  return write_rle_line<uint8_t>(line, s, n);
}

// --- Converters to file layouts ---

void cv_bgrz32_rgb24(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 4, dst += 3) {
    const uint32_t p = pixel32(src);
    dst[0] = uint8_t(red(p, 8));
    dst[1] = uint8_t(green(p, 8));
    dst[2] = uint8_t(blue(p, 8));
  }
}

void cv_bgrz64_rgb24(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 8, dst += 3) {
    const uint64_t p = pixel64(src);
    dst[0] = uint8_t(red(p, 16) >> 8);
    dst[1] = uint8_t(green(p, 16) >> 8);
    dst[2] = uint8_t(blue(p, 16) >> 8);
  }
}

void cv_bgrz32_bgr24_align4(unsigned char* dst, const unsigned char* src, long n) {
  // Four pixels B, G, R, x into three words B G R B | G R B G | R B G R.
  for (long i = 0; i + 4 <= n; i += 4, src += 16, dst += 12) {
    const uint32_t p0 = pixel32(src), p1 = pixel32(src + 4), p2 = pixel32(src + 8),
                   p3 = pixel32(src + 12);
    const uint32_t w[3] = {(p0 & 0xFFFFFF) | p1 << 24, ((p1 >> 8) & 0xFFFF) | p2 << 16,
                           ((p2 >> 16) & 0xFF) | p3 << 8};
    std::memcpy(dst, w, 12);
  }
}

void cv_bgrz32_bgr24(unsigned char* dst, const unsigned char* src, long n) {
  if ((reinterpret_cast<uintptr_t>(dst) & 3) == 0 && n >= 8) {
    const long groups = n / 4 * 4;
    cv_bgrz32_bgr24_align4(dst, src, groups);
    dst += 3 * groups;
    src += 4 * groups;
    n -= groups;
  }
  for (long i = 0; i < n; ++i, src += 4, dst += 3) {
    const uint32_t p = pixel32(src);
    dst[0] = uint8_t(blue(p, 8));
    dst[1] = uint8_t(green(p, 8));
    dst[2] = uint8_t(red(p, 8));
  }
}

void cv_bgrz64_bgr24(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 8, dst += 3) {
    const uint64_t p = pixel64(src);
    dst[0] = uint8_t(blue(p, 16) >> 8);
    dst[1] = uint8_t(green(p, 16) >> 8);
    dst[2] = uint8_t(red(p, 16) >> 8);
  }
}

void cv_bgrz32_rgb48be(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 4, dst += 6) {
    const uint32_t p = pixel32(src);
    dst[0] = uint8_t(red(p, 8));
    dst[1] = 0;
    dst[2] = uint8_t(green(p, 8));
    dst[3] = 0;
    dst[4] = uint8_t(blue(p, 8));
    dst[5] = 0;
  }
}

void cv_bgrz64_rgb48be(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 8, dst += 6) {
    const uint64_t p = pixel64(src);
    const uint32_t c[3] = {red(p, 16), green(p, 16), blue(p, 16)};
    for (int k = 0; k < 3; ++k) {
      dst[2 * k] = uint8_t(c[k] >> 8);
      dst[2 * k + 1] = uint8_t(c[k]);
    }
  }
}

void cv_bgrz32_bw8(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 4) {
    const uint32_t p = pixel32(src);
    dst[i] = uint8_t((19 * red(p, 8) + 36 * green(p, 8) + 9 * blue(p, 8) + 32) >> 6);
  }
}

void cv_bgrz64_bw8(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 8) {
    const uint64_t p = pixel64(src);
    dst[i] = uint8_t((19 * red(p, 16) + 36 * green(p, 16) + 9 * blue(p, 16)) >> 14);
  }
}

void cv_bgrz32_bw16be(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 4, dst += 2) {
    const uint32_t p = pixel32(src);
    const uint32_t v = (19 * red(p, 8) + 36 * green(p, 8) + 9 * blue(p, 8)) * 4;
    dst[0] = uint8_t(v >> 8);
    dst[1] = uint8_t(v);
  }
}

void cv_bgrz64_bw16be(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 8, dst += 2) {
    const uint64_t p = pixel64(src);
    const uint32_t v = (19 * red(p, 16) + 36 * green(p, 16) + 9 * blue(p, 16) + 32) >> 6;
    dst[0] = uint8_t(v >> 8);
    dst[1] = uint8_t(v);
  }
}

void cv_64_32(unsigned char* dst, const unsigned char* src, long n) {
  for (long i = 0; i < n; ++i, src += 8, dst += 4) {
    const uint64_t p = pixel64(src);
    const uint32_t v = uint32_t((p >> 56 & 0xFF) << 24 | (p >> 40 & 0xFF) << 16 |
                                (p >> 24 & 0xFF) << 8 | (p >> 8 & 0xFF));
    std::memcpy(dst, &v, 4);
  }
}
