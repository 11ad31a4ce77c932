#pragma once

// Constant tables of the JPEG decoder: zig-zag orders and the default (Annex K) tables that a file
// without DHT or DQT segments is decoded with.

// For each zig-zag position k, the natural (row-major) index row * 8 + column.
extern const unsigned char zz8n[64];
// For each zig-zag position k, the transposed index column * 8 + row.
extern const unsigned char zz8t[64];

// Default quantisation tables in zig-zag order: luminance (table 0), chrominance (tables 1, 2).
extern const unsigned char def_quant_0[64];
extern const unsigned char def_quant_1[64];

// Default Huffman tables: 16 code-length counts and the symbols in code order.
extern const unsigned char def_huff0_dc_bits[16];
extern const unsigned char def_huff0_dc_idx[12];
extern const unsigned char def_huff0_ac_bits[16];
extern const unsigned char def_huff0_ac_idx[162];
extern const unsigned char def_huff1_dc_bits[16];
extern const unsigned char def_huff1_dc_idx[12];
extern const unsigned char def_huff1_ac_bits[16];
extern const unsigned char def_huff1_ac_idx[162];
