#pragma once

#include <cstdint>

#include "codec/Simgfd.h"

// Raw DV streams of the consumer format: 625-line frames (format code 13, 720 x 576, 4:2:0, 12
// DIF sequences of 12000 bytes) and 525-line frames (code 14, 720 x 480, 4:1:1, 10 sequences).
// A frame is decoded whole at its first line into the YuvImage store, then delivered line by line
// through the YUV converters. Frames are reached by frame number through the fixed frame size.

// Errors of this reader, each printed once with a message through img_error.
constexpr long kDvErrMemory = -130;     // the frame store could not be allocated
constexpr long kDvErrShortData = -131;  // fewer than 12000 bytes for a DIF sequence (line: -22)
constexpr long kDvErrPastEnd = -132;    // a line past the frame's last one was asked for

constexpr long kDvSequenceBytes = 12000;
constexpr long kDvSegmentBytes = 400;  // one video segment: five DIF blocks of 80 bytes

// Header readers: record settings of the two line systems; they read nothing from the file.
// 0, or kDvErrMemory.
long read_paldv_hdr(Simgfd* s);
long read_ntscdv_hdr(Simgfd* s);
// Line loaders: at line 0 (after an open or a seek) decode the whole frame, then write the three
// line pointers Y, first chroma, second chroma into `scratch`. Null when the data end early or
// past the last line.
unsigned char* load_paldv(unsigned char* scratch, Simgfd* s, long nbytes);
unsigned char* load_ntscdv(unsigned char* scratch, Simgfd* s, long nbytes);

namespace dv {

// One DCT block being decoded. Bit positions count from the most significant bit of the
// segment's first byte.
struct Tblk {
  int16_t coef[64];
  const uint8_t* scan_pos;  // last coefficient placed; null once the end-of-block code was read
  const uint8_t* scan_end;  // one past the scan table; null when the block has no bits to lend
  const uint32_t* weights;
  uint16_t bit_pos, bit_end;  // the bits still to read lie in [bit_pos, bit_end)
  uint8_t mode;               // 0: 8-8 DCT, 1: 2-4-8 DCT
};

// One compressed macroblock: blocks Y0, Y1, Y2, Y3, Cr, Cb.
struct Tmb {
  Tblk blk[6];
  uint32_t done;  // all six blocks finished within the macroblock's own bits, without error
};

// Block results, ORed together: 1 unfinished, 2 complete, 4 a code ran past coefficient 63.
enum { kUnfinished = 1, kComplete = 2, kOverrun = 4 };

// Decodes the video segment at `seg` (kDvSegmentBytes, rewritten in place by the spare-bit
// passes; never read or written outside them) into mb. 0, or -1 when a block overran.
long decode_5mcb(Tmb mb[5], unsigned char* seg, long sequence);
long parse_blk(Tblk* b, const unsigned char* seg);
long decode_pass_2(Tblk* first, unsigned char* seg);
long decode_pass_3(Tmb mb[5], unsigned char* seg);
// Copies the 16 bits that end at bit e (a multiple of 8, e >= 16) so that they end at bit p
// (p >= 16); no other bit changes.
void prepend(unsigned char* seg, unsigned p, unsigned e);

// One DIF sequence (kDvSequenceBytes) into the planes (strides: luma 720; chroma 368 for 4:2:0,
// 192 for 4:1:1). 0, or -1 when a segment failed: it and the rest of the sequence are not drawn.
long decode_dvs_420(unsigned char* y, unsigned char* u, unsigned char* v, const unsigned char* dif,
                    long sequence);
long decode_dvs_411(unsigned char* y, unsigned char* u, unsigned char* v, const unsigned char* dif,
                    long sequence);

void mb_render_420(unsigned char* y, unsigned char* u, unsigned char* v, Tmb* mb);
void mb_render_411(unsigned char* y, unsigned char* u, unsigned char* v, Tmb* mb);
void mb_render_411_rborder(unsigned char* y, unsigned char* u, unsigned char* v, Tmb* mb);

// Inverse transforms of one block into 8 lines of 8 pixels; both clear the coefficients.
void sidct_88(unsigned char* dst, long stride, int16_t* coef);
void sidct_248(unsigned char* dst, long stride, int16_t* coef);

}  // namespace dv
