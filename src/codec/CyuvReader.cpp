#include "codec/CyuvReader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "codec/CyuvCodeTables.h"
#include "codec/ImgFormats.h"
#include "codec/ImgIo.h"
#include "codec/JpegConvert.h"

namespace {

constexpr long kHeaderBytes = 24;
const char* const kChromaNames[3] = {"420", "422", "444"};
enum ChromaType { k420 = 0, k422 = 1, k444 = 2 };

// Chunks may not claim more words than this for a line of L bytes (nor can their 16-bit count).
inline uint64_t max_chunk_words(uint64_t L) { return 3 * L + 4 < 0xFFFF ? 3 * L + 4 : 0xFFFF; }

// All decoder memory, one zeroed block: the predictors of a plane's first chunk read its previous
// line pair, which no chunk has written yet, and must find the same bytes every time.
struct CyuvState {
  int chroma_type;
  bool failed;              // a chunk failed: the stream position is lost, no further lines
  bool big_endian;          // words stored most significant byte first
  uint32_t lw;              // luma line bytes (width rounded up to 32)
  uint32_t luma_base;       // 4:2:0: image line of the luma area's line 0
  uint32_t chroma_base;     // 4:2:0: chroma line of the chroma areas' line 2
  unsigned char* area[3];   // Y, Cb, Cr: previous and current line pair, four lines of L each
  unsigned char* held;      // 4:2:0: the two luma lines a group decode would overwrite
  unsigned char* inter[2];  // 4:2:0: Cb and Cr chroma for the luma pair, upper and lower line
  int16_t* rows[3];         // Y, Cb, Cr handed to the converter, lw samples each
  uint32_t* words;          // the current chunk, in host order, with room for the longest chunk
};

struct LineRecord {
  const int16_t* c[3];
};

inline uint32_t load_word(const unsigned char* p, bool big_endian) {
  return big_endian ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
                    : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The chroma type of a header in one byte order, or -1 when its magic or chroma name differ.
long match_header(const unsigned char* p, bool big_endian) {
  unsigned char text[12];
  for (int w = 0; w < 3; ++w) {
    const uint32_t v = load_word(p + 4 * w, big_endian);
    for (int b = 0; b < 4; ++b) text[4 * w + b] = uint8_t(v >> (8 * b));
  }
  if (std::memcmp(text, "lcmpyuv\n", 8) != 0 || text[11] != '\n') return -1;
  for (long t = 0; t < 3; ++t)
    if (std::memcmp(text + 8, kChromaNames[t], 3) == 0) return t;
  return -1;
}

inline uint64_t round32(uint64_t n) { return (n + 31) & ~uint64_t(31); }

// One zeroed block for the planes' areas and lines; null when the memory cannot be had.
CyuvState* alloc_state(int chroma_type, uint32_t width) {
  const uint64_t lw = round32(width), lc = chroma_type == k444 ? lw : lw / 2;
  const uint64_t sizes[] = {
      sizeof(CyuvState),
      4 * lw,                            // Y area
      4 * lc,                            // Cb area
      4 * lc,                            // Cr area
      chroma_type == k420 ? 2 * lw : 0,  // held luma lines
      chroma_type == k420 ? 2 * lc : 0,  // interpolated Cb
      chroma_type == k420 ? 2 * lc : 0,  // interpolated Cr
      3 * 2 * lw,                        // 16-bit rows
      4 * (max_chunk_words(lw) + 1),     // chunk words
  };
  uint64_t offsets[9], total = 0;
  for (int i = 0; i < 9; ++i) {
    offsets[i] = total;
    total += round32(sizes[i]);
  }
  unsigned char* block = static_cast<unsigned char*>(std::calloc(1, size_t(total)));
  if (!block) return nullptr;
  CyuvState* st = reinterpret_cast<CyuvState*>(block);
  st->chroma_type = chroma_type;
  st->lw = uint32_t(lw);
  for (int p = 0; p < 3; ++p) st->area[p] = block + offsets[1 + p];
  st->held = block + offsets[4];
  st->inter[0] = block + offsets[5];
  st->inter[1] = block + offsets[6];
  for (int p = 0; p < 3; ++p) st->rows[p] = reinterpret_cast<int16_t*>(block + offsets[7]) + p * lw;
  st->words = reinterpret_cast<uint32_t*>(block + offsets[8]);
  return st;
}

// Prints the bit-count message and returns -4.
long wrong_bits(long position, long count) {
  std::fprintf(stderr, "CYUV: Wrong number of bits decoded per line (%li!=%li)\n",
               (position + 31) / 32, count);
  return img_error(kCyuvErrBits);
}

// Moves the current line pair of a plane's area to the previous pair and decodes the next chunk
// into the current pair. 0, or -1 to -4 (printed).
long cyuv_proceed_2_lines(unsigned char* area, long L, Simgfd* s, CyuvState* st) {
  std::memcpy(area, area + 2 * L, size_t(2 * L));
  const unsigned char* p = refresh_buffer(s, 4);
  if (!p) return img_error(kCyuvErrNoChunk);
  const uint32_t head = load_word(p, st->big_endian);
  const long n = long(head & 0xFFFF), count = long(head >> 16);
  if (uint64_t(count) > max_chunk_words(uint64_t(L)) || 2 * n > L + 1)
    return img_error(kCyuvErrCounts);

  // A chunk of a wide line may be longer than one buffer refill: take its words in pieces.
  for (long w = 0; w < count;) {
    const long take = count - w < kImgMaxRequest / 4 ? count - w : kImgMaxRequest / 4;
    p = refresh_buffer(s, 4 * take);
    if (!p) return img_error(kCyuvErrNoData);
    for (long k = 0; k < take; ++k) st->words[w + k] = load_word(p + 4 * k, st->big_endian);
    s->rd_pos += uint32_t(4 * take);
    w += take;
  }
  const uint32_t* words = st->words;
  const long end = 32 * count;

  long pos = 32 + 13 * n;
  if (pos > end) return wrong_bits(pos, count);
  // Every block lies within the line: the repeats together cover at most L columns.
  long blocks = 0;
  for (long i = 0; i < n; ++i) blocks += long(cyuv::readbits(words, count, 32 + 13 * i, 13) >> 6);
  if (2 * blocks > L) return img_error(kCyuvErrCounts);

  unsigned char* block = area + 2 * L;
  for (long i = 0; i < n; ++i) {
    const uint32_t descriptor = cyuv::readbits(words, count, 32 + 13 * i, 13);
    const cyuv::Coding c = cyuv::pctab(descriptor & 63);
    for (uint32_t r = descriptor >> 6; r > 0; --r, block += 2) {
      pos = cyuv::cyuv_decode(block, L, words, count, pos, c.predictor, c.cls);
      if (pos > end) return wrong_bits(pos, count);
    }
  }
  if ((pos + 31) / 32 != count) return wrong_bits(pos, count);
  return 0;
}

// Decodes the chunk of plane p due next: L is the plane's line length.
bool next_chunk(Simgfd* s, CyuvState* st, int p) {
  const long L = p == 0 || st->chroma_type == k444 ? long(st->lw) : long(st->lw / 2);
  if (cyuv_proceed_2_lines(st->area[p], L, s, st) == 0) return true;
  st->failed = true;
  return false;
}

void chroma_444(int16_t* out, const unsigned char* in, long n) {
  for (long i = 0; i < n; ++i) out[i] = int16_t((int(in[i]) - 128) * 64);
}

// 4:2:0 line y: decodes the group due, then fills the rows. False when a chunk failed.
bool lines_420(Simgfd* s, CyuvState* st, uint32_t y) {
  const long lw = long(st->lw), lc = lw / 2, cw = (long(s->width) + 1) / 2;
  if (y == 0 || (y % 4 == 2 && uint64_t(y) + 2 < s->height)) {
    if (y != 0) {
      // Lines y and y + 1 are in the luma area's current pair, which the group overwrites.
      std::memcpy(st->held, st->area[0] + 2 * lw, size_t(2 * lw));
      st->luma_base = y + 2;
      st->chroma_base = (y + 2) / 2;
    }
    for (int p : {0, 0, 1, 2})
      if (!next_chunk(s, st, p)) return false;
  }
  if (y % 2 == 0) {
    // Chroma line k gives luma lines 2k and 2k + 1; its neighbours are in the areas.
    const uint32_t k = y / 2, coded = st->chroma_base + 2;
    const uint32_t prev = k == 0 ? 0 : k - 1, next = k + 1 < coded ? k + 1 : k;
    for (int c = 0; c < 2; ++c) {
      // The areas hold chroma lines chroma_base - 2 .. chroma_base + 1.
      auto line = [&](uint32_t j) { return st->area[1 + c] + (j + 2 - st->chroma_base) * lc; };
      cyuv::v_interpol_2_pmq(st->inter[c], st->inter[c] + lc, line(prev), line(k), line(next), cw);
    }
  }
  const unsigned char* luma = y >= st->luma_base ? st->area[0] + (y - st->luma_base) * lw
                                                 : st->held + (y + 2 - st->luma_base) * lw;
  cyuv::cv_u8_u14(st->rows[0], luma, s->width);
  for (int c = 0; c < 2; ++c)
    cyuv::upsample2_u8_s15(st->rows[1 + c], st->inter[c] + (y % 2) * lc, cw);
  return true;
}

}  // namespace

long read_cyuv_hdr(Simgfd* s) {
  const unsigned char* p = refresh_buffer(s, kHeaderBytes);
  if (!p) return img_error(kCyuvErrShort);
  bool big_endian = false;
  long type = match_header(p, false);
  if (type < 0) {
    big_endian = true;
    type = match_header(p, true);
  }
  if (type < 0) return img_error(kCyuvErrMagic);
  const uint32_t width = load_word(p + 12, big_endian), height = load_word(p + 16, big_endian);
  s->rd_pos += kHeaderBytes;
  if (img_check_size(width, height) != 0) return kImgErrImageSize;

  CyuvState* st = alloc_state(int(type), width);
  if (!st) {
    std::fprintf(stderr, "CYUV: no memory for the decoder of a %ux%u image\n", width, height);
    return img_error(kCyuvErrMemory);
  }
  st->big_endian = big_endian;
  s->codec_state = st;
  s->cleanup = cleanup_cyuv;
  s->codec_aux = reinterpret_cast<void*>(uintptr_t(big_endian ? 1 : 0));
  s->width = width;
  s->height = height;
  s->orientation = 1;
  s->bits_per_pixel = 8;
  s->channels = 3;
  s->line_bytes = sizeof(LineRecord);
  s->loader_value = 0;
  std::snprintf(s->format_name, sizeof(s->format_name), "CYUV %s", kChromaNames[type]);
  s->load_line = load_cyuv;
  s->to_rgb32 = cv_jpg_yuv_32;
  s->to_rgb64 = cv_jpg_yuv_64;
  return 0;
}

unsigned char* load_cyuv(unsigned char* scratch, Simgfd* s, long nbytes) {
  CyuvState* st = static_cast<CyuvState*>(s->codec_state);
  const uint32_t y = s->loader_value;
  if (!st || nbytes < long(sizeof(LineRecord)) || y >= s->height) return nullptr;
  if (st->failed) {
    std::fprintf(stderr, "CYUV: no line after a damaged chunk\n");
    img_error(kCyuvErrFailedBefore);
    return nullptr;
  }
  const long lw = long(st->lw), cw = (long(s->width) + 1) / 2;
  if (st->chroma_type == k420) {
    if (!lines_420(s, st, y)) return nullptr;
  } else {
    if (y % 2 == 0)
      for (int p = 0; p < 3; ++p)
        if (!next_chunk(s, st, p)) return nullptr;
    const long line = 2 + y % 2;
    cyuv::cv_u8_u14(st->rows[0], st->area[0] + line * lw, s->width);
    if (st->chroma_type == k444) {
      for (int c = 1; c < 3; ++c) chroma_444(st->rows[c], st->area[c] + line * lw, s->width);
    } else {
      for (int c = 1; c < 3; ++c)
        cyuv::upsample2_u8_s15(st->rows[c], st->area[c] + line * (lw / 2), cw);
    }
  }
  const LineRecord record = {{st->rows[0], st->rows[1], st->rows[2]}};
  std::memcpy(scratch, &record, sizeof(record));
  ++s->loader_value;
  return scratch;
}

long cleanup_cyuv(Simgfd* s) {
  std::free(s->codec_state);
  s->codec_state = nullptr;
  return 0;
}

namespace cyuv {

Coding pctab(unsigned index) {
  if (index == 0 || index > 60) return {0, 0};
  return {int(1 + (index - 1) / 6), int(1 + (index - 1) % 6)};
}

uint32_t readbits(const uint32_t* words, long nwords, long position, long n) {
  if (n <= 0) return 0;
  uint64_t bits = 0;  // the 64 bits from the word holding `position`
  const long w = position >> 5;
  if (w >= 0 && w < nwords) bits = uint64_t(words[w]) << 32;
  if (w + 1 >= 0 && w + 1 < nwords) bits |= words[w + 1];
  return uint32_t((bits << (position & 31)) >> (64 - n));
}

long cyuv_decode(unsigned char* block, long L, const uint32_t* words, long nwords, long position,
                 int predictor, int cls) {
  const CyuvCodeTables& t = cyuv_code_tables();
  int r[4] = {0, 0, 0, 0};  // corrections TL, TR, BL, BR
  auto take = [&](long n) {
    const uint32_t v = readbits(words, nwords, position, n);
    position += n;
    return v;
  };
  if (cls == 0) {
    const uint32_t v = take(32);  // TL, TR, BL, BR, most significant byte first
    block[0] = uint8_t(v >> 24);
    block[1] = uint8_t(v >> 16);
    block[L] = uint8_t(v >> 8);
    block[L + 1] = uint8_t(v);
    return position;
  }
  if (cls == 2) {
    const uint16_t e = t.d_code_1[readbits(words, nwords, position, kCyuvDCode1Bits)];
    position += e & 15;
    for (int i = 0; i < 4; ++i) r[3 - i] = int((e >> (4 + 3 * i)) & 7) - 2;
  } else if (cls >= 3) {
    const CyuvPrefix& pre = t.d_code_2[readbits(words, nwords, position, 6)];
    position += pre.h;
    const uint16_t a = t.amp4d[pre.base + take(pre.s)];
    static const int kScale[7] = {0, 0, 0, 1, 3, 7, 15};
    static const int kOffset[7] = {0, 0, 0, 4, 13, 31, 67};
    for (int i = 0; i < 4; ++i) r[i] = kScale[cls] * int((a >> (12 - 4 * i)) & 15) - kOffset[cls];
    if (cls >= 4) {
      // Four digits in base 3, 7 or 15; the field's top bits tell whether its last bit is part
      // of it, so a value never depends on a bit it does not consume.
      static const long kField[7] = {0, 0, 0, 0, 7, 12, 16};
      static const uint32_t kSplit[7] = {0, 0, 0, 0, 94, 3390, 29822};
      const long field = kField[cls];
      const uint32_t split = kSplit[cls];
      uint32_t x = readbits(words, nwords, position, field);
      if (x < split) {
        x >>= 1;
        position += field - 1;
      } else {
        x -= split / 2;
        position += field;
      }
      const uint32_t base = uint32_t(kScale[cls]);
      for (int i = 3; i >= 0; --i, x /= base) r[i] += int(x % base);
    }
  }
  // Neighbours: the line above is the previous pair's second line, two above its first.
  const int L0 = block[-1], L1 = block[L - 1], L0p = block[-2], L1p = block[L - 2];
  const int U = block[-L], UR = block[-L + 1], UL = block[-L - 1];
  const int UU = block[-2 * L], UUR = block[-2 * L + 1];
  int TL = r[0], TR = r[1], BL = r[2], BR = r[3];
  switch (predictor) {
    case 1:
      TL += L0, TR += TL, BL += L1, BR += BL;
      break;
    case 2:
      TL += L0 + U - UL, TR += TL + UR - U, BL += L1 + TL - L0, BR += BL + TR - TL;
      break;
    case 3:
      TL += (L0 + U + 1) >> 1, TR += (TL + UR + 1) >> 1, BL += (L1 + TL + 1) >> 1;
      BR += (BL + TR + 1) >> 1;
      break;
    case 4:
      TL += UL, TR += U, BL += L0, BR += TL;
      break;
    case 5:
      TL += (3 * L0 + U + 2) >> 2, TR += (3 * TL + UR + 2) >> 2, BL += (3 * L1 + TL + 2) >> 2;
      BR += (3 * BL + TR + 2) >> 2;
      break;
    case 6:
      TL += (L0 + 3 * U + 2) >> 2, TR += (TL + 3 * UR + 2) >> 2, BL += (L1 + 3 * TL + 2) >> 2;
      BR += (BL + 3 * TR + 2) >> 2;
      break;
    case 7:
      TL += 2 * L0 - L0p, TR += 2 * TL - L0, BL += 2 * L1 - L1p, BR += 2 * BL - L1;
      break;
    case 8:
      TL += U, TR += UR, BL += TL, BR += TR;
      break;
    case 9:
      TL += 2 * U - UU, TR += 2 * UR - UUR, BL += 2 * TL - U, BR += 2 * TR - UR;
      break;
    case 10:
      TL += UU, TR += UUR, BL += U, BR += UR;
      break;
    default:
      break;
  }
  block[0] = uint8_t(TL);
  block[1] = uint8_t(TR);
  block[L] = uint8_t(BL);
  block[L + 1] = uint8_t(BR);
  return position;
}

void v_interpol_2_pmq(unsigned char* upper, unsigned char* lower, const unsigned char* prev,
                      const unsigned char* cur, const unsigned char* next, long n) {
  for (long i = 0; i < n; ++i) {
    upper[i] = uint8_t((prev[i] + 3 * cur[i] + 2) >> 2);
    lower[i] = uint8_t((3 * cur[i] + next[i] + 2) >> 2);
  }
}

void cv_u8_u14(int16_t* out, const unsigned char* in, long n) {
  for (long i = 0; i < n; ++i) out[i] = int16_t(in[i] * 64);
}

void upsample2_u8_s15(int16_t* out, const unsigned char* in, long n) {
  for (long i = 0; i < n; ++i) {
    const int a = in[i] - 128;
    const int before = (i > 0 ? in[i - 1] : in[0]) - 128;
    out[2 * i] = int16_t((3 * a + before) * 16);
    out[2 * i + 1] = int16_t(i + 1 < n ? (3 * a + in[i + 1] - 128) * 16 : a * 64);
  }
}

}  // namespace cyuv
