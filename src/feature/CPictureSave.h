#pragma once

#include "image/CPicture.h"

// Debug writer of pictures. Defined for unsigned char.
template <class T>
class CPictureSave {
 public:
  // Prints the value range of the picture's central half on the standard output, then writes it
  // as a binary PGM file; false (reported on the standard error stream) when the file cannot be
  // created.
  static bool SavePGM(const CPicture<const T>& picture, const char* path);
};
