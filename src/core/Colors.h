#pragma once

namespace uic {

// Number of filled entries of the default colour table (of 128).
constexpr int kNumDefaultColors = 126;

// Builds the default colour table and its sorted copy once; later calls change nothing. Safe to
// call from several threads.
void InitColors();

// The default colour table: 128 opaque ARGB words ((A << 24) | (R << 16) | (G << 8) | B), entries
// 0 to 125 filled, the rest 0. Builds it first when needed.
const unsigned int* GetColors();

// The default colours as (index << 24) | RGB, in ascending order of green. Builds it first when
// needed.
const unsigned int* GetSortedColors();

}  // namespace uic
