#pragma once

#include "codec/Simgfd.h"

// PNM (P1 to P6) header reader: 0 or a negative number; on entry `rd_pos` is on the "P".
// Samples are delivered as stored; the maximum value only chooses 8- or 16-bit samples.
long read_pnm_hdr(Simgfd* s);

// The byte at `rd_pos` (0 to 255) without consuming it; -3 (printed) at end of data.
long img_getchar(Simgfd* s);
// Consumes whitespace and "#" comments; 0 with `rd_pos` on the next byte, -4 (printed) at end.
long skip_ws(Simgfd* s);
// Consumes a run of decimal digits and returns its value; -1 when there is no digit (nothing
// consumed), -5 (printed) when the number would exceed 2,147,483,639.
long get_number(Simgfd* s);

// Line loaders (the `load_line` signature). Null when the data ends first.
// n bytes of 255 ("0") or 0 ("1"); every other byte is skipped.
unsigned char* load_1bpp_ascii(unsigned char* scratch, Simgfd* s, long n);
// n decimal samples, each stored modulo 256.
unsigned char* load_8bpp_ascii(unsigned char* scratch, Simgfd* s, long n);
// n / 2 decimal samples, each stored modulo 65,536 as a big-endian word.
unsigned char* load_16bpp_ascii(unsigned char* scratch, Simgfd* s, long n);
// The next n raw bytes: a pointer into `buffer` up to 66,552 bytes, else copied into `scratch`.
unsigned char* load_raw(unsigned char* scratch, Simgfd* s, long n);
