#pragma once

#include "codec/Simgfd.h"

// YUV4MPEG2 streams (format code 9): one header line, then frames of "FRAME" + line feed and the
// planes Y, U, V (and alpha for 4:4:4 with alpha). Frames are reached by frame number through the
// fixed frame size the header reader records; frame headers after the first are taken to have the
// length of the first.

// Header errors, each printed once through img_error.
constexpr long kYuvErrNoMagic = -100;      // fewer than 9 bytes at the start
constexpr long kYuvErrMagic = -101;        // the start is not "YUV4MPEG2"
constexpr long kYuvErrShortHeader = -102;  // fewer than 256 bytes available at a header token
constexpr long kYuvErrAspect = -103;       // 'A' without ':'
constexpr long kYuvErrRate = -104;         // 'F' without ':'
constexpr long kYuvErrChroma = -105;       // unknown chroma value
constexpr long kYuvErrInterlace = -106;    // unknown interlacing value
constexpr long kYuvErrComment = -107;      // 'X' token longer than 255 bytes
constexpr long kYuvErrToken = -108;        // unknown token start (a number running on counts too)
constexpr long kYuvErrShortFrame = -109;   // fewer than 64 bytes at the first frame header
constexpr long kYuvErrNoFrame = -110;      // the first frame header does not begin with "FRAME"
constexpr long kYuvErrFrameLength =
    -111;                               // no byte of 0x20 or below in the frame header's 64 bytes
constexpr long kYuvErrFrameEnd = -112;  // frame header not ended by a line feed
constexpr long kYuvErrNoWidth = -113;
constexpr long kYuvErrNoHeight = -114;
constexpr long kYuvErrMode = -115;    // chroma mode outside 1..7
constexpr long kYuvErrMemory = -116;  // the frame store could not be allocated

// Header reader: 0, a number above, or the size limit's error (img_check_size) before anything is
// allocated. On success `rd_pos` is on frame 0's first sample; `first_frame_offset` counts from the
// header's first byte; `frame_size` = the frame's plane bytes + the first frame header's length.
long read_yuv_hdr(Simgfd* s);

// Line loader of the planar modes: reads the whole frame at its first line (after an open or a
// seek), then writes the three line pointers Y, U, V (each `width` samples) into `scratch` and
// returns it. Null when the frame's data ends early, for 4:4:0 and past the last line.
unsigned char* load_yuv(unsigned char* scratch, Simgfd* s, long nbytes);
// Converters of the three-pointer record: n pixels. They take the pointers before writing, so
// the record may sit at the tail of `dst`.
void cv_yuv8_32(unsigned char* dst, const unsigned char* lines, long n);
void cv_yuv8_64(unsigned char* dst, const unsigned char* lines, long n);
// Frees the frame store; always 0.
long cleanup_yuv(Simgfd* s);
