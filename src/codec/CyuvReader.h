#pragma once

#include <cstdint>

#include "codec/Simgfd.h"

// Compressed YUV images (format code 12): the system's own predictive still format. One image of
// 32-bit words in one byte order ("lcmp" first: little-endian words; "pmcl": big-endian), a header
// of six words (magic "lcmp", "yuv\n", chroma "420\n", "422\n" or "444\n", width, height, unused),
// then the planes in chunks of two lines: 4:4:4 and 4:2:2 one chunk each of Y, Cb and Cr per line
// pair; 4:2:0 groups of two Y chunks, one Cb and one Cr chunk per four lines. Luma lines are L =
// width rounded up to 32 bytes, sub-sampled chroma lines L / 2.
//
// A chunk: word 0 = n | count << 16 (run descriptors, words of the chunk including word 0); from
// bit 32 (bits numbered from the most significant bit of word 0) n descriptors of 13 bits, repeat
// (upper 7) and table index (lower 6); then the block codes, repeat blocks per descriptor, each
// block two columns of both lines, left to right. Classes 2 to 6 use the tables of
// CyuvCodeTables.h.

// Errors of this reader, each printed once through img_error. -84 and -85 are the header's; -1 to
// -4 are a chunk's (the line then fails with -22).
constexpr long kCyuvErrShort = -84;    // fewer than 24 bytes for the header
constexpr long kCyuvErrMagic = -85;    // magic or chroma type found in neither byte order
constexpr long kCyuvErrNoChunk = -1;   // no chunk header where one was due
constexpr long kCyuvErrCounts = -2;    // chunk counts out of range, or blocks past the line
constexpr long kCyuvErrNoData = -3;    // the chunk's words are not all there
constexpr long kCyuvErrBits = -4;      // the codes run past the chunk or end before its last word
constexpr long kCyuvErrMemory = -135;  // the decoder state could not be allocated
constexpr long kCyuvErrFailedBefore = -136;  // a line after a chunk failed: the stream is lost

// Line loader: at the lines that start a pair (4:2:0: lines 0, 2, 6, 10, ...) decodes the chunks
// due, then writes the pointers to the line's Y, Cb and Cr rows of 16-bit samples (units of 1/64,
// Y level-shifted, chroma centred) into `scratch` and returns it. Null past the last line or once
// a chunk failed.
unsigned char* load_cyuv(unsigned char* scratch, Simgfd* s, long nbytes);
// Frees the decoder state; always 0.
long cleanup_cyuv(Simgfd* s);

namespace cyuv {

// Block kind of a 6-bit table index: raw blocks have predictor 0 and class 0.
struct Coding {
  int predictor;  // 0 (raw) or 1..10
  int cls;        // 0 (raw) or 1..6
};
Coding pctab(unsigned index);

// The n bits (0..32) at bit `position` of a chunk of `nwords` words, most significant first. Bits
// past the chunk read as 0, so a read never leaves it.
uint32_t readbits(const uint32_t* words, long nwords, long position, long n);

// Decodes one block with the bits at `position` and returns the position after its code;
// predictor 0..10 and class 0..6 (as pctab gives them). `block` is TL in the third of four
// consecutive lines of L bytes (the previous pair, then the current one); the neighbours are read
// at fixed offsets from it, so TL's column must lie in 0..L-2.
long cyuv_decode(unsigned char* block, long L, const uint32_t* words, long nwords, long position,
                 int predictor, int cls);

// Upper and lower chroma lines for chroma line `cur` (n samples): (prev + 3 cur + 2) >> 2 and
// (3 cur + next + 2) >> 2.
void v_interpol_2_pmq(unsigned char* upper, unsigned char* lower, const unsigned char* prev,
                      const unsigned char* cur, const unsigned char* next, long n);
// Luma samples to 16-bit rows: in x 64.
void cv_u8_u14(int16_t* out, const unsigned char* in, long n);
// n chroma samples doubled into 2n centred 16-bit samples (a = in - 128): out(2i) = (3a(i) +
// a(i-1)) x 16 with a(-1) = a(0), out(2i+1) = (3a(i) + a(i+1)) x 16, and the last a(n-1) x 64.
void upsample2_u8_s15(int16_t* out, const unsigned char* in, long n);

}  // namespace cyuv
