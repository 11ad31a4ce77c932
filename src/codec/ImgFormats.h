#pragma once

#include "codec/Simgfd.h"

// Format codes stored in Simgfd::format.
enum ImgFormatCode : long {
  kImgPnm = 1,
  kImgTga = 2,
  kImgBmp = 3,
  kImgPng = 4,
  kImgJpeg = 5,
  kImgGif = 6,
  kImgDpx = 7,
  kImgCineon = 8,
  kImgYuv4mpeg2 = 9,
  kImgPm = 11,
  kImgCyuv = 12,
  kImgDvPal = 13,
  kImgDvNtsc = 14,
  kImgTiff = 15,
};

// One entry of the reader table. A header reader is called once after the record was cleared and
// `format` set, with `rd_pos` on the first byte of the image; it returns 0 or a negative number
// (through img_error), and on failure has released what it allocated or left `cleanup` set.
struct ImgFormat {
  long code;
  const char* name;                                    // for messages
  long (*read_hdr)(Simgfd* s);                         // reads from the stream, or null
  long (*read_hdr_path)(Simgfd* s, const char* path);  // opens the file by name, or null
};

// The table entry of a format code, or null when the code names no format.
const ImgFormat* img_find_format(long code);
// The format code forced by a name prefix (the text before the first colon), or 0.
long img_prefix_format(const char* text, unsigned long length);

// Header readers, one per format. Each lives with its format's loaders and converters.
long read_pnm_hdr(Simgfd* s);
long read_tga_hdr(Simgfd* s);
long read_bmp_hdr(Simgfd* s);
long read_png_hdr(Simgfd* s);
long read_jpg_hdr(Simgfd* s);
long read_gif_hdr(Simgfd* s);
long read_dpx_hdr(Simgfd* s);
long read_cin_hdr(Simgfd* s);
long read_yuv_hdr(Simgfd* s);
long read_pm_hdr(Simgfd* s);
long read_cyuv_hdr(Simgfd* s);
long read_paldv_hdr(Simgfd* s);
long read_ntscdv_hdr(Simgfd* s);
long read_tiff_hdr(Simgfd* s, const char* path);  // path: the bare file name (no prefix/suffix)
