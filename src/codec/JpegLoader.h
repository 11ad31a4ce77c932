#pragma once

// Line delivery of the JPEG reader: per sample layout, the loader that decodes (baseline) or
// dequantises (progressive) one MCU row at a time, transforms it into the line buffer with chroma
// doubled to full resolution, and hands out one line as a record of row pointers.

#include "codec/JpegDecoder.h"

// Geometry and functions of one sample layout.
struct JpegModeInfo {
  const char* format_name;
  unsigned mcu_w, mcu_h;        // pixels
  uint32_t line_buffer_column;  // line-buffer bytes per MCU column
  uint32_t row_column;          // bytes of one sample row per MCU column
  unsigned blocks;              // blocks of an MCU
  unsigned first_block[3];      // first block number of each component
  unsigned comp_blocks[3];      // blocks of each component
  unsigned unweight_mask;       // block -> component sequence of jpg_unweight_blocks
  int initial_count;            // loader_count at open
  img_load_fn load_line;
  img_convert_fn to_rgb32;
  img_convert_fn to_rgb64;
};

const JpegModeInfo& jpg_mode_info(JpegMode mode);

// Progressive only: dequantises the next MCU group of the coefficient store into t->blocks and
// moves coef_cursor on. False when the store is exhausted.
bool jpg_unweight_blocks(Tjpar* t, long mask);

unsigned char* load_jpg_gray(unsigned char* scratch, Simgfd* s, long nbytes);
unsigned char* load_jpg_444(unsigned char* scratch, Simgfd* s, long nbytes);
unsigned char* load_jpg_422(unsigned char* scratch, Simgfd* s, long nbytes);
unsigned char* load_jpg_440(unsigned char* scratch, Simgfd* s, long nbytes);
unsigned char* load_jpg_420(unsigned char* scratch, Simgfd* s, long nbytes);
unsigned char* load_jpg_411(unsigned char* scratch, Simgfd* s, long nbytes);
