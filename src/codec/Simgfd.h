#pragma once

#include <cstdint>
#include <vector>

struct Simgfd;
struct Texpar;  // JPEG EXIF summary, defined by the JPEG reader

// Reading: delivers the raw bytes of the next stored line, either in `scratch` or inside the
// stream's buffer; null on failure. Writing: the line writer, taking a converted line and the
// pixel count; null on failure.
using img_load_fn = unsigned char* (*)(unsigned char* scratch, Simgfd* s, long nbytes);
// Releases format state (reading) or finishes the file (writing); 0 or a negative number.
using img_cleanup_fn = long (*)(Simgfd* s);
// Converts n pixels of one line; works in place when the source sits at the tail of `dst`.
using img_convert_fn = void (*)(unsigned char* dst, const unsigned char* src, long n);

// Reading fills at most this many bytes of `buffer`; the 8 bytes after them are never filled.
constexpr uint32_t kImgBufferFill = 66560;
constexpr uint32_t kImgBufferSize = kImgBufferFill + 8;
// Bytes kept in front of `rd_pos` on a refill, so readers may step back.
constexpr uint32_t kImgKeepBehind = 8;
// The largest request `refresh_buffer` can ever serve.
constexpr long kImgMaxRequest = kImgBufferFill - kImgKeepBehind;

// One open image stream (reading or writing). Caller-owned plain data: no constructor, no
// destructor, one stream at a time. Opening clears every field from `width` through
// `line_scratch_size`; `comment` and `buffer` keep what they held.
struct Simgfd {
  uint32_t width;          // pixels per line
  uint32_t height;         // lines per image
  uint8_t bits_per_pixel;  // file depth as the header reader reports it; when writing, output depth
  uint8_t channels;        // 1 grey, 3 colour, 4 colour plus a fourth channel (informational)
  uint8_t orientation;     // stored line order as an EXIF orientation code; 0 counts as 1
  uint8_t chroma_mode;     // YUV chroma sub-sampling code
  uint8_t stream_flags;    // YUV/DV field order and chroma siting bits
  char format_name[19];    // short format and depth description, NUL-terminated
  char error_text[64];     // why an open failed, in words beyond its number (or empty); NUL-ended
  Texpar* exif;            // JPEG EXIF summary or null; not owned
  uint32_t rd_pos;         // read position in `buffer`
  uint32_t rd_end;         // end of valid bytes in `buffer`; when writing, bytes waiting
  uint32_t at_eof;         // 1 once a read of the file gave no byte
  uint32_t line_bytes;     // raw bytes of one line
  int32_t loader_count;    // line loader state, meaning owned by the format
  uint32_t loader_value;   // second word of line loader state
  uint32_t format;         // format code (ImgFormat)
  int32_t fd;              // file descriptor; -1 once closed
  int64_t first_frame_offset;  // bytes from the header start to frame 0's pixel data
  uint64_t frame_size;         // bytes between consecutive frames; 0: not positionable by frame
  uint64_t file_pos;           // file offset just past the last byte read into `buffer`
  uint64_t read_limit;         // file offset at which reading stops; 0: no limit
  void* codec_state;           // format-private state, released by `cleanup`
  void* codec_aux;             // second format-private pointer
  img_load_fn load_line;
  img_cleanup_fn cleanup;       // may be null
  img_convert_fn to_rgb32;      // raw line to 32-bit pixels
  img_convert_fn to_rgb64;      // raw line to 64-bit pixels
  uint32_t line_index;          // lines delivered (or written) since the open or the last seek
  uint32_t io_error;            // writing: 1 once a write failed; every later write fails
  // Writing: when set, the file's bytes are appended here instead of going to `fd`; not owned.
  std::vector<unsigned char>* memory_output;
  unsigned char* line_scratch;  // heap line used when a raw line cannot sit in the caller's line
  uint64_t line_scratch_size;
  char comment[256];          // free text stored in the file (TGA identification field)
  unsigned int palette[256];  // colour map as 32-bit pixels; cleared by every open
  unsigned char buffer[kImgBufferSize];
};
