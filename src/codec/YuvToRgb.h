#pragma once

// 8-bit Y, U, V samples to 32-bit pixels (B | G << 8 | R << 16, alpha 0), n pixels. Whole groups
// of 8 pixels from the start use the 16-bit lane arithmetic, the rest the full-precision form; the
// two differ by one in places and both results are part of the output. `dst` needs no alignment.
void cv_yuv8_rgb32(unsigned char* dst, const unsigned char* y, const unsigned char* u,
                   const unsigned char* v, long n);
