#pragma once

#include <cstdint>
#include <string>

#include "codec/Simgfd.h"

// Errors of the stream frame. Every codec operation returns 0 or a negative number; all but the
// three open failures (-1, -2, -3) are printed once as "Error %li\n" on stderr where found.
constexpr long kImgErrOpen = -1;         // the file could not be opened
constexpr long kImgErrUnknown = -2;      // format not recognised
constexpr long kImgErrShort = -3;        // fewer than 32 bytes for recognition
constexpr long kImgErrLine = -22;        // a line could not be delivered
constexpr long kImgErrNoFrames = -78;    // the stream cannot be positioned by frame
constexpr long kImgErrSeek = -79;        // positioning the file failed
constexpr long kImgErrImageSize = -120;  // header size outside the supported limit
constexpr long kImgErrNotFile = -140;    // the name is a folder, FIFO, device or socket

// Size limit that every reader applies to its header before allocating anything.
constexpr uint64_t kImgMaxSide = 65535;
constexpr uint64_t kImgMaxPixels = uint64_t(1) << 28;

// --- Public operations ---

// Opens `path` (see img_parse_name for prefixes and suffixes; "-" is standard input) and reads its
// header; 0 or a negative number. Only regular files are read (-140 for anything else, which is
// opened without blocking and never read). A failed open has released everything and closed the
// file.
// With `path` null, reads the next image from the stream already open in `s`.
long img_open_read(Simgfd* s, const char* path);
// Decodes the next stored line into `width` 32-bit pixels at `dst` (null: decode and drop).
// 0, or -22 when the loader fails or every line of the image was already delivered.
long img_read_rgb32_line(unsigned char* dst, Simgfd* s);
// Releases the format state (writing: the final flush) and closes the file unless it is standard
// input, output or error. 0, or a negative number when finishing or closing the file failed.
long img_close(Simgfd* s);
// Positions the stream at the pixel data of frame `frame`; 0, -78 (no frame size) or -79.
long seek_image(Simgfd* s, long frame);

// --- Shared by every format reader ---

// Makes at least n bytes available at `rd_pos` and returns a pointer to them, or null when they
// cannot be had (end of data, or n above 66,552). Never moves `rd_pos` forward.
unsigned char* refresh_buffer(Simgfd* s, long n);
// Prints "Error %li\n" with n on stderr and returns n.
long img_error(long n);
// Refuses (printing a message and -120) a size of zero or above 65535 a side or 2^28 pixels.
// Readers call it with the header's values, before any allocation.
long img_check_size(uint64_t width, uint64_t height);
// Clears the fields an open resets (`width` through `line_scratch_size`), not freeing anything.
void img_clear_stream(Simgfd* s);
// The stream's heap scratch line, at least `bytes` long (kept until img_close); null when the
// memory cannot be had.
unsigned char* img_line_scratch(Simgfd* s, uint64_t bytes);
void img_free_scratch(Simgfd* s);
// The format code for the first 32 bytes of a file, or -1.
long identify_image(const unsigned char* head);
// Plausibility of the text after "Pn" of a PNM header: two numbers, or the end reached cleanly.
long is_pnm_p2(const unsigned char* p, const unsigned char* end);
// Space, TAB, LF or CR.
long is_pnm_ws(long c);

// Name parsing: "prefix:name:suffix" where prefix forces a format and the suffix is a frame
// number (":digits") or a byte offset (":@digits").
struct ImgName {
  long format = 0;   // forced format code, 0 when none
  std::string file;  // the name to open; "-" is standard input
  enum Suffix { kNone, kFrame, kOffset } suffix = kNone;
  uint64_t number = 0;  // frame number or byte offset of the suffix
};
ImgName img_parse_name(const char* path);
