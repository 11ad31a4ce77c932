#include "codec/JpegDecoder.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <numeric>

#include "codec/ImgIo.h"
#include "codec/JpegEntropy.h"
#include "codec/JpegLoader.h"
#include "codec/JpegTables.h"

namespace {

// Bytes kept in front of the read position when the buffer moves: the bit buffer holds up to 8
// bytes, each possibly followed by a stuffed byte, and handing it back steps over all of them.
constexpr uint32_t kSloppyKeepBehind = 16;

constexpr int kMaxFillBytes = 32;

// The work area: one zeroed block aligned to 64 bytes, the allocator's pointer kept in front.
void* work_alloc(uint64_t bytes) {
  if (bytes > uint64_t(SIZE_MAX) - 128) return nullptr;
  void* raw = std::calloc(1, size_t(bytes) + 128);
  if (!raw) return nullptr;
  uintptr_t p = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 63) & ~uintptr_t(63);
  std::memcpy(reinterpret_cast<void*>(p - sizeof(void*)), &raw, sizeof(void*));
  return reinterpret_cast<void*>(p);
}

void work_free(void* p) {
  if (!p) return;
  void* raw;
  std::memcpy(&raw, static_cast<char*>(p) - sizeof(void*), sizeof(void*));
  std::free(raw);
}

uint64_t round_up(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

// What the marker loop knows beyond the decoder record.
struct Header {
  Tjpar par;        // built here, copied into the work area at every SOS
  Texpar exif;      // this stream's EXIF summary until the work area exists
  unsigned nf = 0;  // components of the frame
  unsigned ids[3] = {};
  bool frame = false;
  bool scan = false;
  uint32_t restart_interval = 0;
};

void load_defaults(Tjpar* t) {
  get_hct(&t->htab[0], def_huff0_dc_bits, def_huff0_dc_idx);
  get_hct(&t->htab[1], def_huff0_ac_bits, def_huff0_ac_idx);
  get_hct(&t->htab[2], def_huff1_dc_bits, def_huff1_dc_idx);
  get_hct(&t->htab[3], def_huff1_ac_bits, def_huff1_ac_idx);
  t->htab[4] = t->htab[0];
  t->htab[5] = t->htab[1];
  t->htab[6] = t->htab[2];
  t->htab[7] = t->htab[3];
  std::memcpy(t->qtab[0], def_quant_0, 64);
  std::memcpy(t->qtab[1], def_quant_1, 64);
  std::memcpy(t->qtab[2], def_quant_1, 64);
}

void free_work(Simgfd* s) {
  work_free(s->codec_state);
  s->codec_state = nullptr;
  s->codec_aux = nullptr;
  s->cleanup = nullptr;
  s->exif = nullptr;
}

// Every failure after the work area exists releases it.
long fail(Simgfd* s, long err) {
  free_work(s);
  return err;
}

// The sample layout a three-component frame's sampling factors name, with the factors each
// component's are multiples of (group), or false. Factors that share a common divisor name the
// layout of the divided ones: every component 1x2 is 4:4:4 coded two MCUs at a time.
bool choose_layout(const unsigned char* c, JpegMode* mode, unsigned* group_w, unsigned* group_h) {
  unsigned h[3], v[3], blocks = 0;
  for (unsigned i = 0; i < 3; ++i) {
    h[i] = c[3 * i + 1] >> 4;
    v[i] = c[3 * i + 1] & 15;
    if (h[i] < 1 || v[i] < 1) return false;  // factors above 4 pass no test below
    blocks += h[i] * v[i];
  }
  if (blocks > kJpgMaxMcuBlocks) return false;
  const unsigned gw = std::gcd(h[0], std::gcd(h[1], h[2])),
                 gh = std::gcd(v[0], std::gcd(v[1], v[2]));
  if (h[1] != gw || h[2] != gw || v[1] != gh || v[2] != gh) return false;  // chroma above the least
  switch ((h[0] / gw) << 4 | v[0] / gh) {
    case 0x11:
      *mode = (c[2] == 0 && c[5] == 1 && c[8] == 2) ? kJpgRgb : kJpg444;
      break;
    case 0x21:
      *mode = kJpg422;
      break;
    case 0x12:
      *mode = kJpg440;
      break;
    case 0x22:
      *mode = kJpg420;
      break;
    case 0x41:
      *mode = kJpg411;
      break;
    default:
      return false;
  }
  *group_w = gw;
  *group_h = gh;
  return true;
}

long read_frame(Simgfd* s, Header* h, const unsigned char* seg, long n, bool progressive) {
  if (s->codec_state) return img_error(kJpgErrFrameAgain);
  if (n < 6) return img_error(kJpgErrPrecision);
  const unsigned precision = seg[0], nf = seg[5];
  if (precision != 8 || (nf != 1 && nf != 3)) return img_error(kJpgErrPrecision);
  if (n < 6 + 3 * long(nf)) return img_error(kJpgErrPrecision);
  const uint32_t height = uint32_t(seg[1] << 8 | seg[2]), width = uint32_t(seg[3] << 8 | seg[4]);
  // A zero height (defined later by DNL) is refused at the scan header.
  if (width && height && img_check_size(width, height) != 0) return kImgErrImageSize;
  const unsigned char* c = seg + 6;
  if (nf == 3 && (c[2] > 2 || c[5] > 2 || c[8] > 2)) return img_error(kJpgErrQuantSelector3);

  // One component is never sub-sampled, whatever its factors say: its scans code single blocks.
  JpegMode mode = kJpgGray;
  unsigned group_w = 1, group_h = 1;
  if (nf == 3 && !choose_layout(c, &mode, &group_w, &group_h)) {
    std::snprintf(s->error_text, sizeof(s->error_text),
                  "sampling factors %ux%u, %ux%u, %ux%u are not read", c[1] >> 4, c[1] & 15,
                  c[4] >> 4, c[4] & 15, c[7] >> 4, c[7] & 15);
    std::fprintf(stderr, "JPEG %s\n", s->error_text);
    return img_error(kJpgErrSampling);
  }
  const JpegModeInfo& m = jpg_mode_info(mode);
  Tjpar* t = &h->par;
  t->progressive = progressive;
  t->mode = mode;
  t->mcus_x = (width + m.mcu_w - 1) / m.mcu_w;
  t->mcus_y = (height + m.mcu_h - 1) / m.mcu_h;
  t->group_w = uint8_t(group_w);
  t->group_h = uint8_t(group_h);
  t->coded_x = (t->mcus_x + group_w - 1) / group_w;
  t->coded_y = (t->mcus_y + group_h - 1) / group_h;
  t->blocks_per_mcu = m.blocks;
  for (unsigned i = 0; i < nf; ++i) {
    if (c[3 * i + 2] > 2) return img_error(kJpgErrQuantSelector);
    h->ids[i] = c[3 * i];
    t->comp[i].qsel = c[3 * i + 2];
    t->comp[i].zz_table = (i > 0 && (mode == kJpg422 || mode == kJpg420)) ? zz8n : zz8t;
  }
  h->nf = nf;
  h->frame = true;
  s->width = width;
  s->height = height;
  s->channels = uint8_t(nf);
  s->bits_per_pixel = uint8_t(8 * nf);
  s->line_bytes = uint32_t(sizeof(short*) * (nf == 1 ? 1 : 3));
  s->loader_value = m.row_column * t->mcus_x;
  s->loader_count = m.initial_count;
  s->load_line = m.load_line;
  s->to_rgb32 = m.to_rgb32;
  s->to_rgb64 = m.to_rgb64;
  std::snprintf(s->format_name, sizeof(s->format_name), "%s", m.format_name);
  return 0;
}

long read_huffman(Header* h, const unsigned char* seg, long n) {
  long pos = 0;
  while (pos < n) {
    if (n - pos < 17) return img_error(kJpgErrHuffLength);
    const unsigned tc = seg[pos] >> 4, th = seg[pos] & 15;
    if (tc > 1 || th > 3) return img_error(kJpgErrHuffClass);
    long count = 0;
    for (int i = 0; i < 16; ++i) count += seg[pos + 1 + i];
    if (n - pos - 17 < count) return img_error(kJpgErrHuffLength);
    // Built aside first: a refused table must not replace the one in use.
    Thuff table;
    if (get_hct(&table, seg + pos + 1, seg + pos + 17) < 0) return img_error(kJpgErrHuffTable);
    h->par.htab[2 * th + tc] = table;
    pos += 17 + count;
  }
  return 0;
}

long read_quant(Header* h, const unsigned char* seg, long n) {
  if (n != 65 && n != 130 && n != 195) return img_error(kJpgErrQuantLength);
  for (long pos = 0; pos < n; pos += 65) {
    if (seg[pos] > 2) return img_error(kJpgErrQuantTable);
    std::memcpy(h->par.qtab[seg[pos]], seg + pos + 1, 64);
  }
  return 0;
}

// Allocates the work area at the first scan: record, line buffer, then the coefficient store
// (progressive) or the group store (baseline with groups).
long make_work(Simgfd* s, Header* h) {
  Tjpar* t = &h->par;
  const JpegModeInfo& m = jpg_mode_info(JpegMode(t->mode));
  const uint64_t head = round_up(sizeof(JpegWork), 128);
  const uint64_t lines = round_up(uint64_t(m.line_buffer_column) * t->mcus_x, 128);
  uint64_t store = 0, group_units = 0;
  if (t->progressive) {
    const uint64_t coefs = uint64_t(t->mcus_x) * t->mcus_y * m.blocks * 64;
    // The frame passed the size limit, which bounds the store to a few bytes per pixel.
    if (coefs > 8 * (kImgMaxPixels + 16 * (kImgMaxSide + 16))) return img_error(kJpgErrMemory);
    store = coefs * sizeof(short);
  } else if (t->group_w * t->group_h > 1) {
    group_units = uint64_t(t->coded_x) * t->group_w * t->group_h;
    store = round_up(group_units * m.blocks * 64 * sizeof(short), 128);
  }
  void* mem = work_alloc(head + lines + store + group_units * sizeof(uint32_t));
  if (!mem) return img_error(kJpgErrMemory);
  JpegWork* w = static_cast<JpegWork*>(mem);
  unsigned char* after_lines = static_cast<unsigned char*>(mem) + head + lines;
  w->lines = static_cast<unsigned char*>(mem) + head;
  s->codec_state = w;
  s->cleanup = cleanup_jpg;
  if (t->progressive) {
    short* coefs = reinterpret_cast<short*>(after_lines);
    s->codec_aux = coefs;
    t->coef_cursor = coefs;
    t->coef_end = coefs + store / sizeof(short);
  } else if (group_units) {
    w->group_store = reinterpret_cast<short*>(after_lines);
    w->group_ac = reinterpret_cast<uint32_t*>(after_lines + store);
  }
  return 0;
}

// Lists the blocks of one coded MCU of the scan: for each scan component, its h x v blocks in
// raster order, each placed in the layout MCU of the group it falls in.
void list_scan_blocks(Tjpar* t, const JpegModeInfo& m, unsigned k, unsigned* blocks) {
  const unsigned unit_w = k == 0 ? m.mcu_w / 8 : 1, unit_h = k == 0 ? m.mcu_h / 8 : 1;
  const unsigned row_units = t->coded_x * t->group_w;
  const bool grouped = !t->progressive && t->group_w * t->group_h > 1;
  for (unsigned j = 0; j < unit_h * t->group_h; ++j)
    for (unsigned i = 0; i < unit_w * t->group_w; ++i, ++*blocks) {
      const unsigned b = *blocks, ux = i / unit_w, uy = j / unit_h;
      const unsigned number = m.first_block[k] + (j % unit_h) * unit_w + i % unit_w;
      t->block_comp[b] = k;
      t->block_unit_x[b] = uint8_t(ux);
      t->block_unit_y[b] = uint8_t(uy);
      t->block_number[b] = uint8_t(number);
      t->block_offset[b] = 64 * (grouped ? (uy * row_units + ux) * m.blocks + number : number);
    }
}

long read_scan(Simgfd* s, Header* h, const unsigned char* seg, long n) {
  Tjpar* t = &h->par;
  const unsigned ns = n > 0 ? seg[0] : 0;
  if (n != 2 * long(ns) + 4 || ns < 1 || ns > h->nf || !h->frame || s->width == 0 || s->height == 0)
    return img_error(kJpgErrScanHeader);
  if (!t->progressive && !h->scan && ns < h->nf) {
    std::fprintf(stderr, "Non-interleaved JPEG files not supported\n");
    return img_error(kJpgErrNonInterleaved);
  }
  const JpegModeInfo& m = jpg_mode_info(JpegMode(t->mode));
  unsigned blocks = 0;
  bool used[3] = {false, false, false};
  for (unsigned i = 0; i < ns; ++i) {
    const unsigned cs = seg[1 + 2 * i], td = seg[2 + 2 * i] >> 4, ta = seg[2 + 2 * i] & 15;
    unsigned k = 0;
    while (k < h->nf && h->ids[k] != cs) ++k;
    if (td > 3 || ta > 3 || k == h->nf || used[k]) return img_error(kJpgErrScanComponent);
    used[k] = true;
    t->comp[k].dc_table = uint8_t(2 * td);
    t->comp[k].ac_table = uint8_t(2 * ta + 1);
    list_scan_blocks(t, m, k, &blocks);
  }
  t->scan_blocks = uint8_t(blocks);
  const unsigned ss = seg[1 + 2 * ns], se = seg[2 + 2 * ns], ah = seg[3 + 2 * ns] >> 4,
                 al = seg[3 + 2 * ns] & 15;
  const uint64_t all_mcus = uint64_t(t->mcus_x) * t->mcus_y;
  t->restart_mcus = h->restart_interval ? h->restart_interval : uint32_t(all_mcus);
  t->mcu_count = 0;
  t->bit_buf = 0;
  t->bit_count = 0;
  t->bit_fake = 0;

  if (!s->codec_state) {
    const long r = make_work(s, h);
    if (r) return r;
  }
  JpegWork* w = static_cast<JpegWork*>(s->codec_state);
  w->exif = h->exif;
  if (w->exif.text_len > 0) {
    s->exif = &w->exif;
    w->exif.text[w->exif.text_len] = 0;
    if (w->exif.text[kExifOrientColumn] > ' ')
      s->orientation = uint8_t(w->exif.text[kExifOrientColumn] - '0');
  }
  w->par = *t;
  h->scan = true;
  set_yuv_factors(s, 1, 1, 1);
  if (!t->progressive) return 0;

  // Progressive: decode the scan now into the coefficient store.
  if (ss == 0 && se != 0) return img_error(kJpgErrDcWithAc);
  if (se > 63 || ss > se) return img_error(kJpgErrSpectral);
  JpegScanShape shape;
  shape.step = 64 * long(m.blocks);
  shape.interleaved = ns > 1;
  const unsigned k = t->block_comp[0];
  shape.first_block = m.first_block[k];
  shape.unit_w = k == 0 ? m.mcu_w / 8 : 1;
  shape.unit_h = k == 0 ? m.mcu_h / 8 : 1;
  // A component's own block grid: luminance covers the image, chroma one block per layout MCU.
  shape.cols = k == 0 ? (s->width + 7) / 8 : t->mcus_x;
  shape.rows = k == 0 ? (s->height + 7) / 8 : t->mcus_y;
  long restart_blocks = -1;
  if (h->restart_interval)
    restart_blocks = ns > 1 ? long(h->restart_interval) * blocks : long(h->restart_interval);
  if (se == 0) return jpg_decode_scan_dc(s, shape, ah, restart_blocks);
  return jpg_decode_scan_ac(s, shape, ss, se, ah, al, restart_blocks);
}

// The marker loop. Returns 0 once the header is complete (baseline: at the first scan's data;
// progressive: after the last scan), else an error number.
long parse_markers(Simgfd* s, Header* h) {
  if (!refresh_buffer(s, 4)) return img_error(kJpgErrStart);
  s->rd_pos += 2;  // SOI, not checked
  for (;;) {
    const unsigned char* p = nullptr;
    for (int fill = 0;;) {
      p = refresh_buffer_sloppy(s, 4);
      if (s->rd_end - s->rd_pos < 4) {
        // The data ends: what was decoded stands once a scan was read.
        return h->scan ? 0 : img_error(kJpgErrNoScan);
      }
      if (p[0] != 0xFF) return img_error(kJpgErrNoMarker);
      if (p[1] != 0xFF) break;
      if (++fill > kMaxFillBytes) return img_error(kJpgErrFill);
      ++s->rd_pos;
    }
    const unsigned marker = p[1];
    if (marker == 0xD9) return h->scan ? 0 : img_error(kJpgErrNoScan);
    const long length = long(p[2]) << 8 | p[3];
    s->rd_pos += 4;
    if (length < 2) return img_error(kJpgErrSegment);
    const long n = length - 2;
    const unsigned char* seg = refresh_buffer(s, n);
    if (!seg) {
      // A progressive file cut inside a segment after its scans: what was decoded stands.
      if (h->scan && s->at_eof) return 0;
      return img_error(kJpgErrSegment);
    }
    s->rd_pos += uint32_t(n);
    long r = 0;
    switch (marker) {
      case 0xC0:
      case 0xC2:
        r = read_frame(s, h, seg, n, marker == 0xC2);
        break;
      case 0xC1:
        std::fprintf(stderr, "Extended JPEG files not supported\n");
        r = img_error(kJpgErrExtended);
        break;
      case 0xC3:
        std::fprintf(stderr, "Lossless JPEG files not supported\n");
        r = img_error(kJpgErrLossless);
        break;
      case 0xC4:
        r = read_huffman(h, seg, n);
        break;
      case 0xDB:
        r = read_quant(h, seg, n);
        break;
      case 0xDD:
        if (n != 2)
          r = img_error(kJpgErrRestartLength);
        else
          h->restart_interval = uint32_t(seg[0] << 8 | seg[1]);
        break;
      case 0xDA:
        r = read_scan(s, h, seg, n);
        if (r == 0 && !h->par.progressive) return 0;
        break;
      case 0xE1: {
        const unsigned char* before = h->exif.orient_at;
        parse_exif_dir(&h->exif, seg - 2, length, 0, 0);
        if (h->exif.orient_at != before && h->exif.orient_at) {
          h->exif.orient_offset =
              int64_t(s->file_pos) - int64_t(s->rd_end) + (h->exif.orient_at - s->buffer);
          h->exif.orient_at = nullptr;
        }
        break;
      }
      default:
        if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) break;
        r = img_error(kJpgErrMarker);
        break;
    }
    if (r) return r;
  }
}

}  // namespace

unsigned char* refresh_buffer_sloppy(Simgfd* s, long n) {
  if (long(s->rd_end) - long(s->rd_pos) >= n) return s->buffer + s->rd_pos;
  if (s->at_eof) return s->buffer + s->rd_pos;
  if (s->rd_pos > kImgBufferFill / 2 || uint64_t(s->rd_pos) + uint64_t(n) > kImgBufferFill) {
    const uint32_t from = s->rd_pos > kSloppyKeepBehind ? s->rd_pos - kSloppyKeepBehind : 0;
    std::memmove(s->buffer, s->buffer + from, s->rd_end - from);
    s->rd_end -= from;
    s->rd_pos -= from;
  }
  refresh_buffer(s, n);
  return s->buffer + s->rd_pos;
}

void mapqt(int* mul, const unsigned char* q, double f) {
  double scale[8];
  scale[0] = 1.0 / (2.0 * std::sqrt(2.0));
  const double pi = 3.14159265358979323846;
  for (int k = 1; k < 8; ++k) scale[k] = 1.0 / (4.0 * std::cos(k * pi / 16.0));
  for (int i = 0; i < 64; ++i) {
    const int n = zz8n[i];
    double v = f * 65536.0 * q[i] / (scale[n >> 3] * scale[n & 7]);
    v = v < 0 ? -std::floor(-v + 0.5) : std::floor(v + 0.5);
    if (v > 2147483647.0) v = 2147483647.0;
    if (v < -2147483648.0) v = -2147483648.0;
    mul[i] = int(v);
  }
}

void set_yuv_factors(Simgfd* s, double f0, double f1, double f2) {
  if (!s->codec_state) return;
  Tjpar* t = jpg_par(s);
  const double f[3] = {f0, f1, f2};
  for (int i = 0; i < 3; ++i) mapqt(t->qmul[i], t->qtab[i], f[i]);
}

long cleanup_jpg(Simgfd* s) {
  if (s->codec_state) {
    jpg_bbuf_unload(s);
    const unsigned char* p = refresh_buffer(s, 2);
    if (p && p[0] == 0xFF && p[1] == 0xD9) s->rd_pos += 2;
    free_work(s);
  }
  return 0;
}

long read_jpg_hdr(Simgfd* s) {
  // The header record holds eight Huffman tables: keep it off the stack.
  std::unique_ptr<Header> h(new (std::nothrow) Header());
  if (!h) return img_error(kJpgErrMemory);
  load_defaults(&h->par);
  exif_clear(&h->exif);
  const long r = parse_markers(s, h.get());
  if (r) return fail(s, r);
  return 0;
}
