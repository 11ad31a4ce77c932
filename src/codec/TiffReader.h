#pragma once

struct Simgfd;

// TIFF reading through libtiff's RGBA interface (format code 15). libtiff opens the file by name
// and the whole image is decoded at open, top line first (orientation 1), as bytes R, G, B, A per
// pixel; a file whose Orientation tag (5 to 8) makes its lines the picture's columns is delivered
// as stored, with that orientation.

// Header reader: 0; -91 when libtiff cannot open the file or its first directory; -92 when the size
// tags are missing, the image memory cannot be had or any strip or tile fails to decode; the size
// limit's error (img_check_size) before anything is allocated. `path` is the file name without
// format prefix or suffix. Leaves nothing allocated on failure.
long read_tiff_hdr(Simgfd* s, const char* path);

// Line loader: a pointer to the next line of the decoded image; null past the last line.
unsigned char* load_tiff(unsigned char* scratch, Simgfd* s, long n);

// Frees the decoded image; always 0.
long cleanup_tiff_read(Simgfd* s);
