#pragma once

#include "codec/Simgfd.h"

// GIF errors beyond the common codec numbers.
constexpr long kGifErrCodeSize = -124;  // LZW minimum code size of 12 or more
constexpr long kGifErrMemory = -125;    // the decoder state could not be allocated

// GIF header reader (format code 6, prefix "gif:"): the first image of the file, plain or
// interlaced, through its colour table. 0 or a negative number; consumes everything up to the
// first data sub-block and allocates the decoder state (released by `cleanup_gif`).
long read_gif_hdr(Simgfd* s);

// Consumes sub-blocks up to and including the zero length byte; 0, or -1 when the data ends first.
long skip_gif_blocks(Simgfd* s);

// The line loader: the next row as n / 4 32-bit pixels in `scratch`; null on failure.
unsigned char* load_gif(unsigned char* scratch, Simgfd* s, long n);

// Decodes the next n indices of the LZW stream into `row`, one byte each: 0 (also after an end
// code or block terminator, from which on every index is 0), or -1 when the data ends or the codes
// are invalid (a code above the next free one, a first code after a clear that is no root index).
long load_gif_line(unsigned char* row, Simgfd* s, long n);

// out[i] = the 32-bit `palette` entry of indices[i], for n pixels. In place when the indices sit at
// the tail of `out` (index i is read before pixel i is written).
void cv_pal_32(unsigned char* out, const unsigned char* indices, const unsigned int* palette,
               long n);

// Skips the rest of the image data and releases the decoder state (run by `img_close`).
long cleanup_gif(Simgfd* s);
