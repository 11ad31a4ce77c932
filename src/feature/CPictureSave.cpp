/*
 * Dumps an 8-bit picture to disk as binary PGM and prints the value range of its middle part as a
 * quick check.
 */
#include "feature/CPictureSave.h"

#include <cstdio>

template <>
bool CPictureSave<unsigned char>::SavePGM(const CPicture<const unsigned char>& picture,
                                          const char* path) {
  const unsigned w = picture.GetNx(), h = picture.GetNy();
  double lo = 1e16, hi = -1e16;
  // A quarter is cut from each side by integer division: h = 10 scans rows 2 to 7. An empty
  // picture leaves lo and hi at their start values.
  for (unsigned y = h / 4; y < h - h / 4; ++y)
    for (unsigned x = w / 4; x < w - w / 4; ++x) {
      const double v = picture.GetElementQ(x, y);
      if (v < lo) lo = v;
      if (v > hi) hi = v;
    }
  std::printf("#### CPictureSave::SavePGM: file: \"%s\", min. %.2f, max %.2f\n", path, lo, hi);
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::fprintf(stderr, "(CPictureSave::SavePGM) Can't open file named '%s' for writing\n", path);
    return false;
  }
  std::fprintf(file, "P5\n%d %d\n255\n", static_cast<int>(w), static_cast<int>(h));
  for (unsigned y = 0; y < h; ++y) std::fwrite(picture.DataLine(y), 1, w, file);
  // Closing flushes buffered bytes, so a failure here also returns false.
  return std::fclose(file) == 0;
}
