#pragma once

// JPEG reader (format code 5): the header and marker parser, the decoder record shared by the
// entropy decoders and the line loaders, and the work area of an open JPEG stream. Baseline files
// are decoded one MCU row at a time as lines are pulled; progressive files are entropy-decoded
// whole at open into a coefficient store and reconstructed row by row.

#include <cstdint>

#include "codec/ExifSummary.h"
#include "codec/JpegHuffman.h"
#include "codec/Simgfd.h"

// Error numbers of the JPEG reader beyond those shared with the other formats.
constexpr long kJpgErrExtended = -30;        // SOF1
constexpr long kJpgErrLossless = -32;        // SOF3
constexpr long kJpgErrSampling = -33;        // sampling factors not supported
constexpr long kJpgErrMarker = -34;          // marker not supported (arithmetic, hierarchical, ...)
constexpr long kJpgErrNonInterleaved = -35;  // baseline first scan without every component
constexpr long kJpgErrScanHeader = -36;      // bad SOS header, SOS before the frame
constexpr long kJpgErrScanComponent = -37;   // bad or repeated scan component
constexpr long kJpgErrQuantLength = -38;
constexpr long kJpgErrQuantTable = -39;
constexpr long kJpgErrRestartLength = -40;
constexpr long kJpgErrHuffClass = -41;
constexpr long kJpgErrHuffLength = -42;
constexpr long kJpgErrQuantSelector = -43;
constexpr long kJpgErrRestart = -44;  // no restart marker before the end of the data
constexpr long kJpgErrNoMarker = -45;
constexpr long kJpgErrFill = -46;       // more than 32 fill bytes
constexpr long kJpgErrHuffTable = -47;  // Huffman code lengths over-fill the code space
constexpr long kJpgErrNoScan = -48;     // EOI or end of data before the first scan
constexpr long kJpgErrStart = -49;
constexpr long kJpgErrQuantSelector3 = -50;
constexpr long kJpgErrFrameAgain = -51;  // a frame header after the first scan
constexpr long kJpgErrPrecision = -52;   // precision or component count not supported
constexpr long kJpgErrMemory = -53;      // the work area or coefficient store cannot be had
constexpr long kJpgErrSpectral = -54;    // progressive scan with Ss > Se or Se > 63
constexpr long kJpgErrDcWithAc = -86;
constexpr long kJpgErrDcRestart = -87;
constexpr long kJpgErrDcData = -88;
constexpr long kJpgErrAcRestart = -89;
constexpr long kJpgErrAcData = -90;
constexpr long kJpgErrSegment = -97;

// Sample layouts.
enum JpegMode : uint8_t { kJpgGray, kJpgRgb, kJpg444, kJpg422, kJpg440, kJpg420, kJpg411 };

// Blocks of one coded MCU at most (the limit of an interleaved MCU).
constexpr unsigned kJpgMaxMcuBlocks = 10;

struct Tjcomp {
  const unsigned char* zz_table;  // zig-zag position -> place in the block buffer (zz8t or zz8n)
  int32_t dc_pred;
  uint8_t dc_table;  // index into htab: 2 * Td
  uint8_t ac_table;  // 2 * Ta + 1
  uint8_t qsel;      // quantisation table 0..2
};

// Decoder record: frame, current scan and tables. The header reader builds it and copies it into
// the work area at every SOS.
struct Tjpar {
  Tjcomp comp[3];
  uint64_t bit_buf;       // next bit in bit 63; bits below the valid ones are zero
  uint32_t mcu_count;     // MCUs since the last restart
  uint32_t restart_mcus;  // restart interval in MCUs (all MCUs when the file has none)
  uint32_t mcus_x;   // MCUs of the sample layout (units); an interleaved scan codes them in groups
  uint32_t mcus_y;   // MCU rows; the 4:4:0 and 4:2:0 loaders count it down
  uint32_t coded_x;  // MCUs of an interleaved scan across and down: groups of group_w x group_h
  uint32_t coded_y;  // layout MCUs, those past the image's dropped
  uint8_t group_w;   // the frame's sampling factors divided by the layout's: 1 unless they share
  uint8_t group_h;   // a common divisor (every component 1x2: groups of two 4:4:4 MCUs down)
  uint8_t bit_count;
  uint8_t progressive;
  uint8_t scan_blocks;                    // blocks of one coded MCU the current scan covers
  uint8_t mode;                           // JpegMode
  unsigned block_comp[kJpgMaxMcuBlocks];  // component of each scan block, in MCU order
  // Where each scan block goes from the coded MCU's destination: block number * 64 inside its
  // layout MCU, plus (baseline with groups) that MCU's place in the group store.
  unsigned block_offset[kJpgMaxMcuBlocks];
  uint8_t block_unit_x[kJpgMaxMcuBlocks];  // layout MCU of each scan block inside its group
  uint8_t block_unit_y[kJpgMaxMcuBlocks];
  uint8_t block_number[kJpgMaxMcuBlocks];  // block number inside its layout MCU
  unsigned char qtab[3][64];               // zig-zag order
  int qmul[3][64];                         // dequantisation multipliers, zig-zag order
  Thuff htab[8];                           // 2 * id: DC table of id, 2 * id + 1: AC table
  short* coef_cursor;                      // progressive: next MCU group of the coefficient store
  short* coef_end;                         // progressive: end of the coefficient store
  uint32_t bit_fake;   // zero bytes fed past the end of the data (held in bit_buf)
  uint32_t rows_done;  // MCU rows decoded by the line loaders
  uint32_t blocks_per_mcu;
  uint32_t ac_mask;  // blocks of the current MCU with coefficients beyond the DC
  // The current MCU's dequantised blocks, block b at 64 * b: one flat store, so that the scan's
  // block offsets address it directly.
  alignas(16) short blocks[6 * 64];
};

inline short* jpg_block(Tjpar* t, unsigned b) { return t->blocks + 64 * b; }

// Work area of an open JPEG stream (`codec_state`): the record, the stream's EXIF summary, the
// chroma blocks of the horizontal doubling, then the line buffer and (progressive) the store.
struct JpegWork {
  Tjpar par;
  Texpar exif;
  alignas(16) short slots[2][3][64];  // per chroma component: previous, current, next MCU
  unsigned slot_cur;                  // rotating index of the current slot
  unsigned char* lines;               // line buffer
  // Baseline with groups: one coded MCU row, dequantised, as group_h rows of coded_x * group_w
  // layout MCUs (blocks in layout order; only groups one MCU high reach past the image), the AC
  // flags of each, and the next layout MCU to hand out.
  short* group_store;
  uint32_t* group_ac;
  uint32_t group_next;
  uint32_t group_ready;  // layout MCUs of the decoded row that the loaders take
};

// Header reader of format code 5; 0 or a negative number (printed through img_error).
long read_jpg_hdr(Simgfd* s);

// Releases the work area; hands unread bytes back and consumes a directly following EOI.
long cleanup_jpg(Simgfd* s);

// Rescales the reconstructed signal of the components using quantisation table t by f_t (about
// mid-grey for component 0, about neutral for chroma) for the MCUs decoded afterwards.
void set_yuv_factors(Simgfd* s, double f0, double f1, double f2);

// 64 dequantisation multipliers from a zig-zag quantisation table: the AAN scale factors and a gain
// of 64 folded in, 16 fraction bits; rounded half away from zero.
void mapqt(int* mul, const unsigned char* q, double f);

// As refresh_buffer, but lenient at the end of the data: returns the read position once the file
// has ended, however few bytes remain. The entropy decoders bound their reads and feed zeros past
// the end; they fail once they have consumed more than kJpgMaxOverrun of them. Keeps 16 bytes in
// front of the read position when it moves the buffer.
unsigned char* refresh_buffer_sloppy(Simgfd* s, long n);
