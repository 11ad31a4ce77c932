#pragma once

#include "codec/Simgfd.h"

// BMP errors beyond the common codec numbers.
constexpr long kBmpErrHeaderSize = -122;  // information header below 40 bytes (OS/2 core headers)
constexpr long kBmpErrDataOffset = -123;  // pixel data offset inside the information header

// BMP header reader (format code 3, prefix "bmp:"): 1, 4, 8, 16, 24 and 32-bit files, RLE8, RLE4
// and 16/32-bit bit fields, with a 40-byte or longer (V4, V5) information header. 0 or a negative
// number; `rd_pos` ends on the first pixel byte.
long read_bmp_hdr(Simgfd* s);

// The unsigned 32-bit little-endian value at p.
long get_le32(const unsigned char* p);

// Line loaders (the `load_line` signature); null when the data ends first.
// The next n bytes of a line padded to 4 bytes; the pad bytes are consumed too.
unsigned char* load_raw_pad32(unsigned char* scratch, Simgfd* s, long n);
// n = 4 x width: packed 1-, 4- or 8-bit indices of a padded line, as 32-bit `palette` entries.
unsigned char* load_cmap1_pad32(unsigned char* scratch, Simgfd* s, long n);
unsigned char* load_cmap4_pad32(unsigned char* scratch, Simgfd* s, long n);
unsigned char* load_cmap8_pad32(unsigned char* scratch, Simgfd* s, long n);
// n = 4 x width: one line of RLE8 or RLE4 data as 32-bit `palette` entries. A delta past the line
// end leaves the rest of its skip in `loader_count`; an end-of-bitmap escape makes this and every
// later line entry 0 (`loader_value` 1).
unsigned char* load_cmap8_cbmp(unsigned char* scratch, Simgfd* s, long n);
unsigned char* load_cmap4_cbmp(unsigned char* scratch, Simgfd* s, long n);
