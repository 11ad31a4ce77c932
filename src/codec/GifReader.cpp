#include "codec/GifReader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codec/ImgIo.h"
#include "codec/PixelConverters.h"

namespace {

constexpr int kMaxCodes = 4096;

// Decoder state, with the current sub-block copied in, string lengths for writing whole strings
// straight into the row, and the end and failure marks.
struct Tlzw {
  uint64_t bitbuf;
  int64_t nbits;
  int32_t first_char;
  int32_t prev_code;
  int32_t next_code;
  int32_t row;  // next row to deliver of an interlaced image; -1 for a plain one
  int32_t min_size;
  int32_t code_width;
  int32_t blk_pos;    // next unread byte of `blk`
  int32_t blk_len;    // bytes of the current sub-block
  int32_t stack_top;  // indices on `stack`
  int32_t first_ok;   // rows of the interlace passes 1 to 3 decoded (pass order); the others'
                      // slots are never read
  bool after_clear;   // the next code is a first code
  bool ended;         // an end code or block terminator was met: every further index is 0
  bool terminated;    // the block terminator of the image data was consumed
  bool failed;        // the data ended or the codes went wrong: every further row fails
  bool passes_ended;  // interlaced: the data ended within passes 1 to 3 (later slots are unset)
  uint16_t prefix[kMaxCodes];
  uint16_t suffix[kMaxCodes];
  uint16_t length[kMaxCodes];
  uint16_t stack[kMaxCodes + 2];
  unsigned char blk[256];
  unsigned char* rows;   // one row of indices: a plain image's rows, an interlaced one's odd rows
  unsigned char* slots;  // interlaced: the rows of passes 1 to 3 in pass order, as decoded
  uint64_t slots_size;   // bytes allocated for `slots`; grows with the decoded rows
};

// Rows of pass `pass` (1 to 4) of an interlaced image of `height` rows.
inline long pass_rows(long pass, long height) {
  static const long kStart[5] = {0, 0, 4, 2, 1}, kStep[5] = {0, 8, 8, 4, 2};
  return height > kStart[pass] ? (height - kStart[pass] + kStep[pass] - 1) / kStep[pass] : 0;
}

// Position of even row r in the order of passes 1 to 3.
inline long pass_position(long r, long height) {
  if (r % 8 == 0) return r / 8;
  if (r % 8 == 4) return pass_rows(1, height) + r / 8;
  return pass_rows(1, height) + pass_rows(2, height) + r / 4;
}

}  // namespace

long skip_gif_blocks(Simgfd* s) {
  for (;;) {
    const unsigned char* p = refresh_buffer(s, 1);
    if (!p) return -1;
    const long len = p[0];
    if (!refresh_buffer(s, 1 + len)) return -1;
    s->rd_pos += uint32_t(1 + len);
    if (len == 0) return 0;
  }
}

void cv_pal_32(unsigned char* out, const unsigned char* indices, const unsigned int* palette,
               long n) {
  for (long i = 0; i < n; ++i) {
    const uint32_t v = palette[indices[i]];
    std::memcpy(out + 4 * i, &v, 4);
  }
}

long load_gif_line(unsigned char* row, Simgfd* s, long n) {
  Tlzw* z = static_cast<Tlzw*>(s->codec_state);
  if (!z || z->failed) return -1;
  while (n > 0 && z->stack_top > 0) {
    *row++ = static_cast<unsigned char>(z->stack[--z->stack_top]);
    --n;
  }
  if (n == 0) return 0;
  if (z->ended) {
    std::memset(row, 0, size_t(n));
    return 0;
  }
  uint64_t bitbuf = z->bitbuf;
  int64_t nbits = z->nbits;
  int32_t code_width = z->code_width, next_code = z->next_code;
  int32_t prev_code = z->prev_code, first_char = z->first_char;
  const int32_t clear = 1 << z->min_size, end = clear + 1;
  uint16_t* const prefix = z->prefix;
  uint16_t* const suffix = z->suffix;
  uint16_t* const length = z->length;
  long result = 0;
  while (n > 0) {
    if (nbits < code_width) {
      // Take whole bytes of the sub-block while they fit; fetch the next sub-block when it is used
      // up (a length byte 0 ends the data).
      while (nbits <= 56) {
        if (z->blk_pos == z->blk_len) {
          if (nbits >= code_width) break;
          const unsigned char* p = refresh_buffer(s, 1);
          if (!p) {
            result = -1;
            break;
          }
          const long len = p[0];
          if (len == 0) {
            ++s->rd_pos;
            z->terminated = true;
            z->ended = true;
            break;
          }
          p = refresh_buffer(s, 1 + len);
          if (!p) {
            result = -1;
            break;
          }
          std::memcpy(z->blk, p + 1, size_t(len));
          s->rd_pos += uint32_t(1 + len);
          z->blk_pos = 0;
          z->blk_len = int32_t(len);
        }
        bitbuf |= uint64_t(z->blk[z->blk_pos++]) << nbits;
        nbits += 8;
      }
      if (result < 0 || (z->ended && nbits < code_width)) break;
      if (nbits < code_width) continue;
    }
    const int32_t code = int32_t(bitbuf & ((uint64_t(1) << code_width) - 1));
    bitbuf >>= code_width;
    nbits -= code_width;
    if (code == clear) {
      code_width = z->min_size + 1;
      next_code = clear + 2;
      z->after_clear = true;
      continue;
    }
    if (code == end) {
      std::fprintf(stderr, "Exit! n=%li\n", n);
      z->ended = true;
      break;
    }
    if (z->after_clear) {
      if (code > end) {  // a first code must be a root index
        result = -1;
        break;
      }
      z->after_clear = false;
      *row++ = static_cast<unsigned char>(code);
      --n;
      prev_code = first_char = code;
      continue;
    }
    if (code > next_code) {  // a code not defined yet
      result = -1;
      break;
    }
    // The string of `code`; a code equal to next_code is the previous string plus its own first
    // index.
    const bool kwk = code == next_code;
    int32_t cur = kwk ? prev_code : code;
    const long len = long(cur > end ? length[cur] : 1) + (kwk ? 1 : 0);
    if (len <= n) {
      // Straight into the row, back to front.
      // The walk is counted, so it writes exactly `len` bytes whatever the table holds.
      unsigned char* q = row + len - 1;
      if (kwk) *q-- = static_cast<unsigned char>(first_char);
      for (long k = len - (kwk ? 2 : 1); k > 0; --k) {
        *q-- = static_cast<unsigned char>(suffix[cur]);
        cur = prefix[cur];
      }
      if (cur >= clear) {  // lengths follow the chains, so this cannot happen
        result = -1;
        break;
      }
      *q = static_cast<unsigned char>(cur);
      row += len;
      n -= len;
    } else {
      // The rest of the string waits on the stack for the next row.
      int32_t top = 0;
      uint16_t* const stack = z->stack;
      if (kwk) stack[top++] = uint16_t(first_char);
      while (cur > end && top < kMaxCodes) {
        stack[top++] = suffix[cur];
        cur = prefix[cur];
      }
      stack[top++] = uint16_t(cur);
      while (n > 0 && top > 0) {
        *row++ = static_cast<unsigned char>(stack[--top]);
        --n;
      }
      z->stack_top = top;
    }
    if (next_code < kMaxCodes) {
      prefix[next_code] = uint16_t(prev_code);
      suffix[next_code] = uint16_t(cur);
      length[next_code] = uint16_t((prev_code > end ? length[prev_code] : 1) + 1);
      ++next_code;
      prev_code = code;
    }
    first_char = cur;
    if (next_code >= (1 << code_width) && code_width < 12) ++code_width;
  }
  z->bitbuf = bitbuf;
  z->nbits = nbits;
  z->code_width = code_width;
  z->next_code = next_code;
  z->prev_code = prev_code;
  z->first_char = first_char;
  if (result < 0) {
    z->failed = true;
    return -1;
  }
  if (n > 0) std::memset(row, 0, size_t(n));  // ended early: index 0 for the rest
  return 0;
}

unsigned char* load_gif(unsigned char* scratch, Simgfd* s, long n) {
  Tlzw* z = static_cast<Tlzw*>(s->codec_state);
  if (!z) return nullptr;
  const long w = n / 4;
  if (z->row < 0) {
    if (load_gif_line(z->rows, s, w) != 0) return nullptr;
    cv_pal_32(scratch, z->rows, s->palette, w);
    return scratch;
  }
  const long height = long(s->height);
  const long r = z->row;
  if (r >= height) return nullptr;
  if (r == 0) {
    // Passes 1 to 3, every even row in pass order. The store grows with the rows decoded, so a
    // header claiming a huge image over little data costs little; how far the passes got is
    // remembered, and a failure fails the first row that needed the missing data.
    const uint64_t all =
        uint64_t(pass_rows(1, height) + pass_rows(2, height) + pass_rows(3, height));
    long done = 0;
    for (uint64_t k = 0; k < all; ++k) {
      if (z->ended && z->stack_top == 0) {
        // The data has ended: the rows still to come would hold index 0 only; they come out as
        // entry 0 without being stored.
        z->passes_ended = true;
        break;
      }
      const uint64_t need = (k + 1) * uint64_t(w);
      if (need > z->slots_size) {
        uint64_t size = std::max<uint64_t>(need, std::max<uint64_t>(2 * z->slots_size, 65536));
        size = std::min<uint64_t>(size, all * uint64_t(w));
        unsigned char* grown = static_cast<unsigned char*>(std::realloc(z->slots, size_t(size)));
        if (!grown) {
          z->failed = true;
          break;
        }
        z->slots = grown;
        z->slots_size = size;
      }
      if (load_gif_line(z->slots + k * uint64_t(w), s, w) != 0) break;
      ++done;
    }
    z->first_ok = int32_t(done);
  }
  const unsigned char* indices;
  if (r % 2 == 0) {
    const long at = pass_position(r, height);
    if (at >= z->first_ok) {
      if (!z->passes_ended) return nullptr;
      const uint32_t entry0 = s->palette[0];
      for (long i = 0; i < w; ++i) std::memcpy(scratch + 4 * i, &entry0, 4);
      z->row = int32_t(r + 1);
      return scratch;
    }
    indices = z->slots + uint64_t(at) * uint64_t(w);
  } else {
    // Pass 4, odd rows in order.
    if (load_gif_line(z->rows, s, w) != 0) return nullptr;
    indices = z->rows;
  }
  cv_pal_32(scratch, indices, s->palette, w);
  z->row = int32_t(r + 1);
  return scratch;
}

long cleanup_gif(Simgfd* s) {
  Tlzw* z = static_cast<Tlzw*>(s->codec_state);
  if (!z) return 0;
  if (!z->terminated) skip_gif_blocks(s);
  std::free(z->rows);
  std::free(z->slots);
  std::free(z);
  s->codec_state = nullptr;
  return 0;
}

long read_gif_hdr(Simgfd* s) {
  const unsigned char* p = refresh_buffer(s, 13);
  if (!p) return img_error(-53);
  const char version = char(p[4]);
  const long screen_flags = p[10];
  s->rd_pos += 13;
  long table_entries = 0;
  if (screen_flags & 0x80) {
    table_entries = 2L << (screen_flags & 7);
    p = refresh_buffer(s, 3 * table_entries);
    if (!p) return img_error(-55);
    cv_rgb24_32(reinterpret_cast<unsigned char*>(s->palette), p, table_entries);
    s->rd_pos += uint32_t(3 * table_entries);
  }
  for (;;) {
    p = refresh_buffer(s, 2);
    if (!p) return img_error(-56);
    if (p[0] == 0x21) {
      s->rd_pos += 2;  // the introducer and the label
      if (skip_gif_blocks(s) != 0) return img_error(-58);
      continue;
    }
    if (p[0] == 0x3B) return img_error(-57);
    break;  // any other byte is taken as the image separator
  }
  p = refresh_buffer(s, 10);
  if (!p) return img_error(-60);
  const uint32_t width = uint32_t(p[5]) | uint32_t(p[6]) << 8;
  const uint32_t height = uint32_t(p[7]) | uint32_t(p[8]) << 8;
  const long flags = p[9];
  s->rd_pos += 10;
  if (flags & 0x80) {
    table_entries = 2L << (flags & 7);
    p = refresh_buffer(s, 3 * table_entries);
    if (!p) return img_error(-61);
    cv_rgb24_32(reinterpret_cast<unsigned char*>(s->palette), p, table_entries);
    s->rd_pos += uint32_t(3 * table_entries);
  }
  p = refresh_buffer(s, 1);
  if (!p) return img_error(-62);
  const long min_size = p[0];
  ++s->rd_pos;
  if (min_size >= 12) {
    std::fprintf(stderr, "GIF: LZW minimum code size %ld is not supported (below 12)\n", min_size);
    return img_error(kGifErrCodeSize);
  }
  if (img_check_size(width, height) != 0) return kImgErrImageSize;
  const bool interlaced = (flags & 0x40) != 0;

  Tlzw* z = static_cast<Tlzw*>(std::calloc(1, sizeof(Tlzw)));
  unsigned char* rows = z ? static_cast<unsigned char*>(std::malloc(width)) : nullptr;
  if (!rows) {
    std::free(z);
    std::fprintf(stderr, "GIF: the decoder state could not be allocated\n");
    return img_error(kGifErrMemory);
  }
  z->rows = rows;
  z->min_size = int32_t(min_size);
  z->code_width = int32_t(min_size + 1);
  z->next_code = (1 << min_size) + 2;
  z->row = interlaced ? 0 : -1;
  for (long c = 0; c < (1L << min_size); ++c) {
    z->prefix[c] = uint16_t(c);
    z->length[c] = 1;
  }
  s->codec_state = z;
  s->cleanup = cleanup_gif;

  s->width = width;
  s->height = height;
  s->bits_per_pixel = 8;
  s->channels = 3;
  s->line_bytes = 4 * width;
  s->load_line = load_gif;
  s->to_rgb32 = cv_ident32;
  s->to_rgb64 = cv_bgra32_64;
  std::snprintf(s->format_name, sizeof(s->format_name), "GIF8%ca-%ld", version, table_entries);
  return 0;
}
