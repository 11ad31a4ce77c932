// Development program: decodes one image, or one frame of a multi-frame file ("clip.yuv:000012"),
// through ReadImage and writes it as a PAM file (P7, TUPLTYPE RGB_ALPHA). Lines are written in the
// order the file stores them, and alpha is the decoder's own (0 where the format has none), so the
// output shows exactly what the codec delivered; a file whose orientation is not 1 (top line
// first) is named on the standard error stream with its orientation.
//
// Usage: imgdecode <image> <output.pam | ->
// Exit status: 0 on success, 1 when the image cannot be read or the output cannot be written, 2 for
// wrong usage. Errors go to the standard error stream.

#include <cstdio>
#include <cstring>
#include <vector>

#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: imgdecode <image> <output.pam | ->\n");
    return 2;
  }
  const char* name = argv[1];
  ReadImage reader(name);
  if (reader.GetNumberOfFrames() == 0) {
    std::fprintf(stderr, "imgdecode: cannot open \"%s\"\n", name);
    return 1;
  }
  MultiFormatImage image;
  if (reader.ReadImageIntoMultiFormatImage(image) != 0) {
    std::fprintf(stderr, "imgdecode: cannot decode \"%s\"\n", name);
    return 1;
  }

  // The output is the stored picture: a file whose orientation turns it would otherwise look
  // like what the tracker shows when it is not.
  if (reader.GetOrientation() > 1)
    std::fprintf(stderr,
                 "imgdecode: \"%s\" has orientation %u; written as stored, not as shown\n", name,
                 reader.GetOrientation());

  const bool to_stdout = std::strcmp(argv[2], "-") == 0;
  std::FILE* out = to_stdout ? stdout : std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::fprintf(stderr, "imgdecode: cannot create \"%s\"\n", argv[2]);
    return 1;
  }
  const unsigned width = image.GetWidth();
  const unsigned height = image.GetHeight();
  std::fprintf(out, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n",
               width, height);
  std::vector<unsigned char> row(static_cast<size_t>(width) * 4);
  for (unsigned y = 0; y < height; ++y) {
    const unsigned char* bgra = image.GetMap(0).GetLine(static_cast<int>(y));
    for (unsigned x = 0; x < width; ++x) {
      row[4 * x] = bgra[4 * x + 2];
      row[4 * x + 1] = bgra[4 * x + 1];
      row[4 * x + 2] = bgra[4 * x];
      row[4 * x + 3] = bgra[4 * x + 3];
    }
    std::fwrite(row.data(), 1, row.size(), out);
  }
  const bool failed = std::ferror(out) != 0;
  if ((to_stdout ? std::fflush(out) : std::fclose(out)) != 0 || failed) {
    std::fprintf(stderr, "imgdecode: cannot write \"%s\"\n", argv[2]);
    return 1;
  }
  return 0;
}
