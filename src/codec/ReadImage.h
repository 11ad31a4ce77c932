#pragma once

#include <cstdint>

#include "codec/Simgfd.h"

class MultiFormatImage;

// Opens one image file, or one frame of a multi-frame file, and reads it into a MultiFormatImage as
// 32-bit pixels. A name may end in ":<digits>" (frame number) or ":@<digits>" (byte offset of the
// image's header). Failures go to the log; nothing throws.
class ReadImage {
 public:
  // Opens the image; on failure logs a Warning and leaves size, orientation and frame count 0.
  explicit ReadImage(const char* name);
  ~ReadImage();
  ReadImage(const ReadImage&) = delete;
  ReadImage& operator=(const ReadImage&) = delete;

  unsigned GetImageWidth() const { return m_image_width; }
  unsigned GetImageHeight() const { return m_image_height; }
  // Stored line order as an EXIF orientation code (1: top line first; 4: bottom line first; 5 to
  // 8: the lines are the picture's columns); 0 counts as 1.
  unsigned GetOrientation() const { return m_orientation; }
  // 0 after a failed open, else 1, or the frame count of a YUV4MPEG2 or DV stream.
  unsigned GetNumberOfFrames() const {
    return m_image_width == 0 || m_image_height == 0 ? 0 : m_number_of_frames;
  }

  // Reads the lines in stored order into `image`, laid out as Bgrx32 with lines padded to 16 bytes:
  // 0, or -1 when the image could not be laid out (logged) or a line could not be decoded (the
  // lines read so far stay). A second call goes on where the first stopped.
  int ReadImageIntoMultiFormatImage(MultiFormatImage& image);
  // Reads the next line in stored order as GetImageWidth() pixels laid out as Bgrx32 into `dst`,
  // which must hold them (null skips the line): 0, or -1 when it could not be decoded. Checks no
  // size limit: the caller's buffer is the layout.
  int ReadNextLine(unsigned char* dst);

 private:
  Simgfd m_stream;
  unsigned m_orientation = 0;
  unsigned m_image_width = 0;
  unsigned m_image_height = 0;
  unsigned m_number_of_frames = 0;
};

// Whole frames of a YUV4MPEG2 or DV stream of `file_size` bytes whose header reader filled `s`:
// at least 2, else 1. The start of frame 0 is its own frame header.
unsigned count_stream_frames(const Simgfd& s, uint64_t file_size);
