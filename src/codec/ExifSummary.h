#pragma once

#include <cstdint>

// One-line summary of the camera settings in a JPEG file's EXIF data (APP1 segment), with the place
// of the orientation value. Each JPEG stream has its own record; see JpegDecoder.
struct Texpar {
  int64_t orient_offset;           // absolute file offset of the orientation byte; 0 if none
  const unsigned char* orient_at;  // while a segment is parsed: the orientation byte in it
  char maker_name[32];             // tag 0x010F, NUL-terminated
  char text[256];                  // the summary line at fixed columns, blank elsewhere
  uint8_t text_len;                // one past the highest column written
  int dirs_left;                   // directory budget of the segment being parsed
};

// Column of the orientation digit in `text`.
constexpr int kExifOrientColumn = 50;

// Clears the record: no offset, empty maker, 256 blanks, length 0.
void exif_clear(Texpar* ep);

// Parses an EXIF block: `seg` points two bytes before the 6-byte signature ("Exif\0\0", or the tail
// "n\0\2\0\0\0" / "n\0\2\x10\0\0" of a Nikon maker-note header), `len` bytes from `seg` on. Data
// that is too short, malformed or nested deeper than 8 directories is ignored from that point on.
void parse_exif_dir(Texpar* ep, const unsigned char* seg, long len, long depth, long tagbase);

// Parses the directory at `ifd`; offsets are relative to `base`, the data ends at base + len;
// order 1 little-endian, 0 big-endian; tagbase 0 (EXIF), 0x10000 (Nikon), 0x20000 (Canon).
void parse_exif(Texpar* ep, const unsigned char* base, const unsigned char* ifd, long len,
                long order, long depth, long tagbase);

// Formatting helpers of the summary (exposed for tests).
long print_int(char* dst, const char* prefix, long long v);
long print_frac1(char* dst, const char* prefix, long long a, long long b);
long strncpynn(char* dst, const char* src, long n);
long long ggt(long long a, long long b);
unsigned get16(const unsigned char* p, long order);
int32_t get32(const unsigned char* p, long order);
// Reads one value of TIFF field type `type` as the fraction out[0] / out[1]; false when not
// numeric.
bool getnum_any(long long* out, const unsigned char* p, long type, long order);
