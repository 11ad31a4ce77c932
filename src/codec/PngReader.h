#pragma once

struct Simgfd;

// PNG reading through libpng (format code 4). Rows reach the caller one line request at a time;
// interlaced files are decoded whole at the first line request and then handed out row by row.

// Header reader: 0; -29 when libpng fails on the signature, the chunks before the image data or the
// header; the size limit's error (img_check_size) before any row memory exists. Leaves nothing
// allocated on failure.
long read_png_hdr(Simgfd* s);

// Line loader: decodes the next row into `scratch` and returns it; null when libpng fails (the
// stream then refuses every later row), when the rows are used up or when `n` cannot hold a row.
unsigned char* load_png(unsigned char* scratch, Simgfd* s, long n);

// Releases the libpng structures and any whole-image buffer; always 0.
long cleanup_png_read(Simgfd* s);
