#pragma once

#include <cstddef>
#include <vector>

#include "codec/Simgfd.h"

// Output types of img_open_write.
constexpr long kImgWritePnm = 1;
constexpr long kImgWriteTga = 2;
constexpr long kImgWritePng = 4;
constexpr long kImgWriteTgaRle = 10;

// Opens `path` for writing (created or truncated, mode 0666 less the process's umask; "-" is
// standard output) and puts the header of `type` into the buffer. 0; -1 when the file cannot be
// created, the type does not support the depth or the size, or the header cannot be made; -2 for
// an unknown type; -63 when libpng fails on the PNG header. Nothing is created when the request is
// refused. With `path` null the stream open in `s` is reused: the previous image is finished and
// the next follows it.
long img_open_write(Simgfd* s, const char* path, long type, long width, long height, long bits);
// As img_open_write, but the file's bytes are appended to `*output` instead of going to a file
// (encoding in memory, to write the file later with img_write_file). -1 when `output` is null.
long img_open_write_memory(Simgfd* s, std::vector<unsigned char>* output, long type, long width,
                           long height, long bits);
// Writes `size` bytes as the whole file `path` ("-" is standard output). The bytes go to a new file
// beside it that replaces `path` only once complete, so a failure leaves `path` as it was and no
// partial file; a replaced file's access rights are kept, a new one gets 0666 less the umask. A
// link is followed; a device is written directly. 0; -1 when the file cannot be created (nothing
// printed), or when a write, the close or the rename fails (printed by img_error). errno tells
// why.
long img_write_file(const char* path, const unsigned char* data, size_t size);
// Writes the next line (top line first) from `width` 32-bit pixels. 0, or -1 when a write failed
// (every later write and img_close then fail too) or all `height` lines were already written.
long img_write_rgb32_line(const unsigned int* src, Simgfd* s);

// --- Writer internals, shared with the PNG writer ---

// Room for n bytes at `rd_end`, after sending out the first 65,536 waiting bytes when that many
// wait. Null when the room is not there or a write failed (`io_error` then set).
unsigned char* alloc_wbuf(Simgfd* s, long n);
// Writes every waiting byte; 0, or -1 (printed) when the write failed.
long flush_wbuf(Simgfd* s);
long write_pnm_hdr(Simgfd* s);
long write_tga_hdr(Simgfd* s, long tga_type);
long write_png_hdr(Simgfd* s);
// Final flush of PNM and TGA files; -1 also when fewer than `height` lines were written.
long cleanup_write(Simgfd* s);
long cleanup_png_write(Simgfd* s);
unsigned char* write_ctga24(unsigned char* line, Simgfd* s, long n);
unsigned char* write_ctga8(unsigned char* line, Simgfd* s, long n);
unsigned char* png_write_line(unsigned char* line, Simgfd* s, long n);

// Converters from 32-bit (or 64-bit) pixels to file layouts; the alpha byte is ignored.
void cv_bgrz32_rgb24(unsigned char* dst, const unsigned char* src, long n);  // R, G, B
void cv_bgrz64_rgb24(unsigned char* dst, const unsigned char* src, long n);
void cv_bgrz32_bgr24(unsigned char* dst, const unsigned char* src, long n);  // B, G, R
void cv_bgrz32_bgr24_align4(unsigned char* dst, const unsigned char* src, long n);
void cv_bgrz64_bgr24(unsigned char* dst, const unsigned char* src, long n);
void cv_bgrz32_rgb48be(unsigned char* dst, const unsigned char* src, long n);  // 16-bit R, G, B
void cv_bgrz64_rgb48be(unsigned char* dst, const unsigned char* src, long n);
void cv_bgrz32_bw8(unsigned char* dst, const unsigned char* src, long n);  // grey byte
void cv_bgrz64_bw8(unsigned char* dst, const unsigned char* src, long n);
void cv_bgrz32_bw16be(unsigned char* dst, const unsigned char* src, long n);  // 16-bit grey
void cv_bgrz64_bw16be(unsigned char* dst, const unsigned char* src, long n);
void cv_64_32(unsigned char* dst, const unsigned char* src, long n);  // 64 to 32-bit pixel
