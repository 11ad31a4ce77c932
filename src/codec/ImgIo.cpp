#include "codec/ImgIo.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "codec/ImgFormats.h"

void img_clear_stream(Simgfd* s) {
  s->width = 0;
  s->height = 0;
  s->bits_per_pixel = 0;
  s->channels = 0;
  s->orientation = 0;
  s->chroma_mode = 0;
  s->stream_flags = 0;
  std::memset(s->format_name, 0, sizeof(s->format_name));
  std::memset(s->error_text, 0, sizeof(s->error_text));
  s->exif = nullptr;
  s->rd_pos = 0;
  s->rd_end = 0;
  s->at_eof = 0;
  s->line_bytes = 0;
  s->loader_count = 0;
  s->loader_value = 0;
  s->format = 0;
  s->fd = 0;
  s->first_frame_offset = 0;
  s->frame_size = 0;
  s->file_pos = 0;
  s->read_limit = 0;
  s->codec_state = nullptr;
  s->codec_aux = nullptr;
  s->load_line = nullptr;
  s->cleanup = nullptr;
  s->to_rgb32 = nullptr;
  s->to_rgb64 = nullptr;
  s->line_index = 0;
  s->io_error = 0;
  s->memory_output = nullptr;
  s->line_scratch = nullptr;
  s->line_scratch_size = 0;
}

void img_free_scratch(Simgfd* s) {
  std::free(s->line_scratch);
  s->line_scratch = nullptr;
  s->line_scratch_size = 0;
}

unsigned char* img_line_scratch(Simgfd* s, uint64_t bytes) {
  const uint64_t need = (bytes + 15) / 16 * 16 + 16;
  if (s->line_scratch_size < need) {
    img_free_scratch(s);
    s->line_scratch = static_cast<unsigned char*>(std::malloc(size_t(need)));
    if (!s->line_scratch) return nullptr;
    s->line_scratch_size = need;
  }
  return s->line_scratch;
}

namespace {

// Releases what a failed open holds: the reader's state (only when it set `cleanup`, i.e. once its
// state exists), the frame's scratch line and the descriptor. Returns `result`.
long fail_open(Simgfd* s, long result) {
  if (s->cleanup) {
    img_cleanup_fn cleanup = s->cleanup;
    s->cleanup = nullptr;
    cleanup(s);
  }
  img_free_scratch(s);
  if (s->fd > 2) close(s->fd);
  s->fd = -1;
  return result;
}

// Recognises (unless forced), dispatches to the header reader and applies the frame's own checks.
long open_format(Simgfd* s, long code, const char* file) {
  if (code == 0) {
    if (!refresh_buffer(s, 32)) return kImgErrShort;
    code = identify_image(s->buffer + s->rd_pos);
  }
  const ImgFormat* f = img_find_format(code);
  if (!f) return kImgErrUnknown;
  s->format = uint32_t(code);
  std::memset(s->palette, 0, sizeof(s->palette));
  // Readers that open the file by name cannot read on from a stream.
  if (!f->read_hdr && !file) return kImgErrUnknown;
  const long r = f->read_hdr ? f->read_hdr(s) : f->read_hdr_path(s, file);
  if (r != 0) return r;
  // Every reader checks its header before allocating; this catches one that did not.
  if (img_check_size(s->width, s->height) != 0) return kImgErrImageSize;
  if (!s->load_line || !s->to_rgb32) return img_error(kImgErrLine);
  return 0;
}

bool all_digits(const char* p, const char* end, uint64_t* value) {
  uint64_t v = 0;
  for (; p < end; ++p) {
    if (*p < '0' || *p > '9') return false;
    // A number too large to be a frame or offset is no suffix either.
    if (v > (UINT64_MAX - 9) / 10) return false;
    v = v * 10 + uint64_t(*p - '0');
  }
  *value = v;
  return true;
}

}  // namespace

long img_error(long n) {
  std::fprintf(stderr, "Error %li\n", n);
  return n;
}

long img_check_size(uint64_t width, uint64_t height) {
  if (width >= 1 && height >= 1 && width <= kImgMaxSide && height <= kImgMaxSide &&
      width * height <= kImgMaxPixels) {
    return 0;
  }
  std::fprintf(stderr,
               "Image size %llux%llu is not supported (1 to %llu pixels a side, at most %llu "
               "pixels)\n",
               static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
               static_cast<unsigned long long>(kImgMaxSide),
               static_cast<unsigned long long>(kImgMaxPixels));
  return img_error(kImgErrImageSize);
}

long is_pnm_ws(long c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

long is_pnm_p2(const unsigned char* p, const unsigned char* end) {
  enum { kBetween, kNumber, kComment } state = kBetween;
  int numbers = 0;
  for (; p < end; ++p) {
    const long c = *p;
    const bool digit = c >= '0' && c <= '9';
    switch (state) {
      case kBetween:
        if (c == '#') {
          state = kComment;
        } else if (digit) {
          state = kNumber;
        } else if (!is_pnm_ws(c)) {
          return 0;
        }
        break;
      case kNumber:
        if (is_pnm_ws(c)) {
          if (++numbers == 2) return 1;
          state = kBetween;
        } else if (!digit) {
          return 0;
        }
        break;
      case kComment:
        if (c == '\n' || c == '\r') state = kBetween;
        break;
    }
  }
  return 1;
}

long identify_image(const unsigned char* b) {
  auto is = [b](const char* text, int n) { return std::memcmp(b, text, size_t(n)) == 0; };
  const bool dv = b[0] >= 0x10 && b[0] <= 0x1F && b[1] == 0x07 && b[2] == 0x00 &&
                  (b[4] & 0x68) == 0x68 && b[8] == 0xFF;
  auto app_id = [b](unsigned char id) { return b[5] == id && b[6] == id && b[7] == id; };
  if (dv && b[3] == 0xBF && app_id(0x78)) return kImgDvPal;
  // 525-line streams also carry application ID 1 (0x79): the same 4:1:1 coding. A 625-line one
  // with ID 1 would be 4:1:1, which this decoder does not read.
  if (dv && b[3] == 0x3F && (app_id(0x78) || app_id(0x79))) return kImgDvNtsc;
  if (is("YUV4MPEG2", 9)) return kImgYuv4mpeg2;
  if (is("\x89PNG\r\n\x1a\n", 8)) return kImgPng;
  if (is("GIF8", 4) && (b[4] == '7' || b[4] == '9') && b[5] == 'a') return kImgGif;
  if (is("\x80\x2a\x5f\xd7", 4)) return kImgCineon;
  if (is("SDPX", 4) || is("XPDS", 4)) return kImgDpx;
  if (is("lcmpyuv\n", 8) || is("pmcl\nvuy", 8)) return kImgCyuv;
  if (is("VIEW", 4) || is("WEIV", 4)) return kImgPm;
  if (is("II\x2a\x00", 4) || is("MM\x00\x2a", 4)) return kImgTiff;
  if (b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF && b[3] >= 0xC0) return kImgJpeg;
  if (b[0] == 'P' && b[1] >= '1' && b[1] <= '6' && is_pnm_p2(b + 2, b + 32)) return kImgPnm;
  if (b[1] < 2 && ((b[2] >= 1 && b[2] <= 3) || (b[2] >= 9 && b[2] <= 11)) &&
      (b[16] == 1 || b[16] == 8 || b[16] == 16 || b[16] == 24 || b[16] == 32)) {
    return kImgTga;
  }
  if (is("BM", 2) && b[15] == 0 && b[16] == 0 && b[17] == 0) return kImgBmp;
  return -1;
}

ImgName img_parse_name(const char* path) {
  ImgName name;
  const char* end = path + std::strlen(path);
  const char* first = std::strchr(path, ':');
  const char* last = std::strrchr(path, ':');
  const char* start = path;
  if (first) {
    name.format = img_prefix_format(path, static_cast<unsigned long>(first - path));
    if (name.format != 0) start = first + 1;
  }
  const char* stop = end;
  if (last && (name.format == 0 || last > first)) {
    const bool offset = last[1] == '@';
    const char* digits = last + (offset ? 2 : 1);
    uint64_t value = 0;
    if (all_digits(digits, end, &value)) {
      name.suffix = offset ? ImgName::kOffset : ImgName::kFrame;
      name.number = value;
      stop = last;
    }
  }
  name.file.assign(start, stop);
  return name;
}

long img_open_read(Simgfd* s, const char* path) {
  if (!path) {
    // Reading on: the next image of the same stream, from the current read position. The reader's
    // cleanup runs first: it may hand unread bytes back to the buffer (a JPEG's bit buffer, EOI).
    if (s->cleanup) {
      img_cleanup_fn cleanup = s->cleanup;
      s->cleanup = nullptr;
      cleanup(s);
    }
    const uint32_t rd_pos = s->rd_pos, rd_end = s->rd_end, at_eof = s->at_eof;
    const uint64_t file_pos = s->file_pos, read_limit = s->read_limit;
    const int32_t fd = s->fd;
    img_free_scratch(s);
    img_clear_stream(s);
    s->rd_pos = rd_pos;
    s->rd_end = rd_end;
    s->at_eof = at_eof;
    s->file_pos = file_pos;
    s->read_limit = read_limit;
    s->fd = fd;
    if (fd < 0) return kImgErrOpen;
    const long r = open_format(s, 0, nullptr);
    return r == 0 ? 0 : fail_open(s, r);
  }

  img_clear_stream(s);
  s->rd_pos = s->rd_end = kImgKeepBehind;
  const ImgName name = img_parse_name(path);
  if (name.file != "-") {
    // A FIFO named like a frame would block a plain open until a writer came, and a folder opens
    // fine but reads nothing: open without waiting and take nothing but a regular file.
    s->fd = open(name.file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (s->fd < 0) {
      s->fd = -1;
      return kImgErrOpen;
    }
    struct stat st;
    if (fstat(s->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, "%s is not a regular file\n", name.file.c_str());
      return fail_open(s, img_error(kImgErrNotFile));
    }
    const int flags = fcntl(s->fd, F_GETFL);
    if (flags != -1) fcntl(s->fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  if (name.suffix == ImgName::kOffset && name.number > 0) {
    // file_pos stays 0: offsets readers record count from the header they read.
    const off_t want = name.number > uint64_t(INT64_MAX) ? off_t(-1) : off_t(name.number);
    if (want < 0 || lseek(s->fd, want, SEEK_SET) != want)
      return fail_open(s, img_error(kImgErrSeek));
  }
  long r = open_format(s, name.format, name.file.c_str());
  if (r == 0 && name.suffix == ImgName::kFrame && name.number > 0) {
    r = name.number > uint64_t(LONG_MAX) ? img_error(kImgErrSeek)
                                         : seek_image(s, long(name.number));
  }
  return r == 0 ? 0 : fail_open(s, r);
}

unsigned char* refresh_buffer(Simgfd* s, long n) {
  if (long(s->rd_end) - long(s->rd_pos) >= n) return s->buffer + s->rd_pos;
  // A reader that stepped past the valid bytes has nothing left to read.
  if (s->at_eof || s->rd_pos > s->rd_end) return nullptr;
  if (s->rd_pos > kImgBufferFill / 2 || uint64_t(s->rd_pos) + uint64_t(n) > kImgBufferFill) {
    // Keep the 8 bytes in front of the read position so readers may step back.
    const uint32_t from = s->rd_pos >= kImgKeepBehind ? s->rd_pos - kImgKeepBehind : 0;
    std::memmove(s->buffer, s->buffer + from, s->rd_end - from);
    s->rd_end -= from;
    s->rd_pos -= from;
  }
  while (long(s->rd_end) - long(s->rd_pos) < n) {
    uint64_t want = kImgBufferFill - s->rd_end;
    if (s->read_limit != 0) {
      const uint64_t left = s->read_limit > s->file_pos ? s->read_limit - s->file_pos : 0;
      if (left < want) want = left;
    }
    ssize_t got = 0;
    if (want > 0) {
      do {
        got = read(s->fd, s->buffer + s->rd_end, size_t(want));
      } while (got < 0 && errno == EINTR);
    }
    if (got < 1) {
      s->at_eof = 1;
      return nullptr;
    }
    s->file_pos += uint64_t(got);
    s->rd_end += uint32_t(got);
  }
  return s->buffer + s->rd_pos;
}

long seek_image(Simgfd* s, long frame) {
  if (s->frame_size == 0) return img_error(kImgErrNoFrames);
  // Positions beyond what a file offset can hold cannot be reached.
  if (frame < 0 || s->first_frame_offset < 0 ||
      uint64_t(frame) > (uint64_t(INT64_MAX) - uint64_t(s->first_frame_offset)) / s->frame_size) {
    return img_error(kImgErrSeek);
  }
  const off_t pos = off_t(uint64_t(s->first_frame_offset) + uint64_t(frame) * s->frame_size);
  if (lseek(s->fd, pos, SEEK_SET) != pos) return img_error(kImgErrSeek);
  s->rd_pos = s->rd_end = kImgKeepBehind;
  s->file_pos = uint64_t(pos);
  // The buffer is empty now, so an end of data seen before the seek no longer holds.
  s->at_eof = 0;
  s->line_index = 0;
  return 0;
}

long img_read_rgb32_line(unsigned char* dst, Simgfd* s) {
  if (s->line_index >= s->height || !s->load_line) return img_error(kImgErrLine);
  const uint64_t out_bytes = uint64_t(s->width) * 4;
  const uint64_t raw_bytes = s->line_bytes;
  // The raw line goes to the tail of the output line when it fits there 8-byte aligned: the
  // converters then run in place. Otherwise into the stream's heap scratch line.
  unsigned char* place = nullptr;
  if (dst && raw_bytes <= out_bytes) {
    unsigned char* tail = dst + (out_bytes - raw_bytes);
    if ((reinterpret_cast<uintptr_t>(tail) & 7) == 0) place = tail;
  }
  if (!place) {
    place = img_line_scratch(s, raw_bytes);
    if (!place) return img_error(kImgErrLine);
  }
  const unsigned char* line = s->load_line(place, s, long(raw_bytes));
  if (!line) return img_error(kImgErrLine);
  ++s->line_index;
  if (dst) s->to_rgb32(dst, line, long(s->width));
  return 0;
}

long img_close(Simgfd* s) {
  long result = 0;
  if (s->cleanup) {
    img_cleanup_fn cleanup = s->cleanup;
    s->cleanup = nullptr;
    result = cleanup(s);
  }
  img_free_scratch(s);
  s->load_line = nullptr;  // a closed stream delivers no more lines
  if (s->fd > 2) {
    if (close(s->fd) != 0 && result == 0) result = img_error(-1);
    s->fd = -1;
  }
  return result;
}
