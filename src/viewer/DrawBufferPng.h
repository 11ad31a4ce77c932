#pragma once

#include "core/ArrayMap.h"

namespace uic {

// Writes a viewer's draw buffer ((A << 24) | (R << 16) | (G << 8) | B, alpha dropped) as a 24-bit
// PNG file. 0; -1 when the buffer is empty or the file cannot be created or written (an incomplete
// file may then remain).
long write_draw_buffer_png(const ArrayMap<const unsigned int>& buffer, const char* path);

}  // namespace uic
