#pragma once

#include "codec/Simgfd.h"

// TGA header reader (format code 2, prefix "tga:"): colour-mapped, grey and true-colour images,
// uncompressed or run-length encoded. 0 or a negative number; `rd_pos` ends on the first pixel.
long read_tga_hdr(Simgfd* s);

// Line loaders (the `load_line` signature), n = 4 x width; null when the data ends first.
// Width index bytes through `load_raw`, written as their 32-bit `palette` entries. Also serves
// the 8-bit BMP reader.
unsigned char* load_cmap8(unsigned char* scratch, Simgfd* s, long n);
// Run-length lines to 32-bit pixels; packets run on across line ends (`loader_count`,
// `loader_value` hold a pending packet).
unsigned char* load_gray8_rle(unsigned char* scratch, Simgfd* s, long n);
unsigned char* load_cmap8_rle(unsigned char* scratch, Simgfd* s, long n);
unsigned char* load_bgr24_rle(unsigned char* scratch, Simgfd* s, long n);
unsigned char* load_bgra32_rle(unsigned char* scratch, Simgfd* s, long n);
