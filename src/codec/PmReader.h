#pragma once

#include "codec/Simgfd.h"

// PM pixmap header reader (format code 11; magic "VIEW" big-endian, "WEIV" little-endian): 8 and
// 16-bit grey, and colour as one 32-bit integer a pixel. 0 or a negative number; the pixels start
// right after the 28-byte header.
long read_pm_hdr(Simgfd* s);

// The unsigned 32-bit big-endian value at p.
long get_be32(const unsigned char* p);
