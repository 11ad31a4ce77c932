#pragma once

// Entropy decoding of JPEG scans (T.81 Annex F sequential, Annex G progressive) with one bit
// reader: 64-bit buffer, byte stuffing removed as bytes are loaded, markers not recognised
// (restarts are found by counting MCUs), every read bounded by the end of the buffered data with
// zero bits fed beyond it.

#include "codec/JpegDecoder.h"

// Bytes past the end of the file a decoder may have consumed (as zeros) before the file counts as
// cut short and decoding fails: the padding of a scan's last byte and a missing EOI marker stay
// inside it, while zeros decoded in place of lost data pass it within a block or two.
constexpr uint32_t kJpgMaxOverrun = 7;

// Bytes past the end of the data that the bit reader of t has consumed; 0 inside the data.
uint32_t jpg_overrun(const Tjpar* t);

// Decodes one coded MCU (scan_blocks blocks) of a baseline scan from the bytes at p (valid up to
// end), dequantised into dst + block_offset[b], and returns the new byte position (never past end).
// Sets ac_mask bit b for each scan block b with coefficients beyond the DC.
const unsigned char* decode_blocks(Tjpar* t, short* dst, const unsigned char* p,
                                   const unsigned char* end);

// The blocks a progressive scan codes, in coding order, and where they go in the coefficient
// store (one group of `step` coefficients per layout MCU, in raster order).
struct JpegScanShape {
  long step;
  // Several components: coded MCUs of scan_blocks blocks, each placed by block_unit_x/y and
  // block_number; blocks of layout MCUs past the image are decoded and dropped.
  bool interleaved;
  // One component: its block grid in raster order, unit_w x unit_h blocks per layout MCU from
  // block number first_block.
  unsigned first_block;
  unsigned unit_w, unit_h;
  uint32_t cols, rows;
};

// Progressive DC scan (first when refine is 0, else refinement); 0 or an error number.
long jpg_decode_scan_dc(Simgfd* s, const JpegScanShape& shape, long refine, long restart_blocks);

// Progressive AC scan (first or refinement) over the band Ss..Se; 0 or an error number.
long jpg_decode_scan_ac(Simgfd* s, const JpegScanShape& shape, long Ss, long Se, long Ah, long Al,
                        long restart_blocks);

// Skips to the byte after the next restart marker (any of RST0..RST7) with empty bit buffer and
// zero DC predictors; 0, or -44 when the data ends first.
long jpg_rst(Simgfd* s);

// Empties the bit buffer and moves rd_pos back over the whole bytes it held.
void jpg_bbuf_unload(Simgfd* s);

// The stream's decoder record.
inline Tjpar* jpg_par(Simgfd* s) { return &static_cast<JpegWork*>(s->codec_state)->par; }
