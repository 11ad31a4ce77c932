#pragma once

#include <cstdint>

// Planar YUV frame store shared by the raw YUV stream reader and the DV decoder, with the chroma
// line interpolators that turn its sub-sampled planes into full-width chroma lines.

// Chroma sub-sampling codes (Simgfd::chroma_mode).
enum YuvChromaMode : long {
  kYuvMono = 1,
  kYuv420 = 2,
  kYuv411 = 3,
  kYuv422 = 4,
  kYuv440 = 5,
  kYuv444 = 6,
  kYuv444Alpha = 7,
};

// Stream flag bits (Simgfd::stream_flags).
constexpr long kYuvBottomFirst = 0x01;  // field order; either field bit makes 4:2:0 field-aware
constexpr long kYuvTopFirst = 0x02;
constexpr long kYuvCentredH = 0x04;  // chroma samples centred between luma samples
constexpr long kYuvCentredV = 0x08;  // chroma lines centred between luma lines
constexpr long kYuvPalDv = 0x10;     // second chroma plane sits one luma line lower

struct YuvPlane {
  unsigned char* data;  // first byte of the plane; 16-byte aligned
  uint32_t stride;      // bytes from one line to the next, a multiple of 16
  uint32_t width;       // samples per line; 0 for a plane the mode does not use
  uint32_t height;      // lines
};

// Header of one heap block that also holds the two chroma work lines and the planes.
struct YuvImage {
  unsigned char* line_u;  // interpolated first chroma line: stride of plane 0 bytes
  unsigned char* line_v;  // interpolated second chroma line
  YuvPlane plane[4];      // Y, first chroma (U, Cb), second chroma (V, Cr), alpha
};

// Chroma plane size of `mode` for a width x height frame. Sub-sampled sizes round up, so every
// luma sample has a chroma sample; 0 x 0 for monochrome and unknown modes.
void yuv_chroma_size(long mode, uint32_t width, uint32_t height, uint32_t* cwidth,
                     uint32_t* cheight);
// Bytes of one frame's planes, alpha included.
uint64_t yuv_frame_bytes(long mode, uint32_t width, uint32_t height);

// The frame store for `mode`, one block released with free_yuvimage. Null when the size is outside
// 1..65535 a side or 2^28 pixels, or the memory cannot be had.
YuvImage* alloc_yuvimage(long mode, long width, long height);
void free_yuvimage(YuvImage* image);

// Chroma line for luma line y of a 4:2:0 plane of cwidth x cheight samples: 2 x cwidth samples,
// blended vertically and doubled horizontally as the flags say (kYuvCentredH/V, field bits).
// Lines outside the plane are clamped into it, whatever y is.
void interpolate_line_420(unsigned char* dst, long y, const unsigned char* plane, long stride,
                          long cwidth, long cheight, long flags);
// n chroma samples (n >= 1) doubled into 2n; kYuvCentredH selects centred siting.
void interpolate_line_422(unsigned char* dst, const unsigned char* src, long n, long flags);
// n chroma samples (n >= 1) quadrupled into 4n.
void interpolate_line_411(unsigned char* dst, const unsigned char* src, long n);
// Upper line q and lower line r (n >= 1 samples each) blended with `weight` eighths of r, then
// doubled into 2n samples; `phase` -2 for centred chroma, 0 for co-sited.
void upsample_420(unsigned char* dst, const unsigned char* q, const unsigned char* r, long phase,
                  unsigned weight, long n);
