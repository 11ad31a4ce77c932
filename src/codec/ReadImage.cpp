/*
 * Opens an image stream by name, keeps its size, orientation and frame count, and hands out its
 * lines as 32-bit pixels, either into a whole image or one at a time. Both ways of reading advance
 * the same stream, so lines taken by one are gone for the other. A frame count of 0 marks a failed
 * open, and the reading methods and the destructor test it before they touch the stream.
 */
#include "codec/ReadImage.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "codec/ImgFormats.h"
#include "codec/ImgIo.h"
#include "codec/MultiFormatImage.h"
#include "codec/YuvImage.h"
#include "core/Logging.h"

namespace {

// Length of `name` without a ":<digits>" or ":@<digits>" suffix.
size_t name_without_suffix(const char* name) {
  const size_t len = std::strlen(name);
  // Scans back over trailing digits: "a:12" stops at d = 2 and gives length 1, as does "a:@12"
  // from d = 3. The lower bounds on d keep at least one character of name, so ":12" stays whole.
  size_t d = len;
  while (d > 0 && std::isdigit(static_cast<unsigned char>(name[d - 1]))) --d;
  if (d == len) return len;
  if (d >= 2 && name[d - 1] == ':') return d - 1;
  if (d >= 3 && name[d - 1] == '@' && name[d - 2] == ':') return d - 2;
  return len;
}

}  // namespace

unsigned count_stream_frames(const Simgfd& s, uint64_t file_size) {
  if (s.frame_size == 0) return 1;
  int64_t start = s.first_frame_offset;
  // Here the offset points past frame 0's own header, so that header's length is taken off again.
  // With offset 66, payload 100 and frame size 106, start is 60, and a file of 272 bytes holds 212
  // / 106 = 2 frames.
  if (s.format == kImgYuv4mpeg2) {
    const uint64_t payload = yuv_frame_bytes(s.chroma_mode, s.width, s.height);
    if (payload > s.frame_size) return 1;
    start -= static_cast<int64_t>(s.frame_size - payload);
  }
  if (start < 0 || static_cast<uint64_t>(start) >= file_size) return 1;
  const uint64_t frames = (file_size - static_cast<uint64_t>(start)) / s.frame_size;
  // The division has already dropped a cut last frame.
  return frames >= 2 ? static_cast<unsigned>(std::min<uint64_t>(frames, UINT32_MAX)) : 1;
}

ReadImage::ReadImage(const char* name) {
  if (name == nullptr || img_open_read(&m_stream, name) != 0) {
    const std::string base =
        name != nullptr ? std::string(name, name_without_suffix(name)) : std::string();
    logging::Message(logging::Warning, "ReadImage: Could not open image file \"%s\"", base.c_str());
    return;
  }
  m_orientation = m_stream.orientation;
  m_image_width = m_stream.width;
  m_image_height = m_stream.height;
  // Set before the size query, so the stream still counts as open if that fails.
  m_number_of_frames = 1;
  const uint32_t f = m_stream.format;
  if (m_stream.frame_size != 0 && (f == kImgYuv4mpeg2 || f == kImgDvPal || f == kImgDvNtsc)) {
    struct stat st;
    if (fstat(m_stream.fd, &st) == 0 && st.st_size > 0) {
      m_number_of_frames = count_stream_frames(m_stream, static_cast<uint64_t>(st.st_size));
    }
  }
}

ReadImage::~ReadImage() {
  if (m_number_of_frames != 0) img_close(&m_stream);
}

int ReadImage::ReadImageIntoMultiFormatImage(MultiFormatImage& image) {
  if (m_number_of_frames == 0) return -1;
  try {
    image.Resize(m_image_width, m_image_height, MultiFormatImage::Bgrx32,
                 MultiFormatImage::PadStride16);
  } catch (const char* text) {
    logging::Message(logging::Warning, "ReadImage::ReadImageIntoMultiFormatImage: %s (%ux%u)", text,
                     m_image_width, m_image_height);
    return -1;
  } catch (const std::bad_alloc&) {
    logging::Message(logging::Warning, "ReadImage::ReadImageIntoMultiFormatImage: %s (%ux%u)",
                     "memory allocation failed", m_image_width, m_image_height);
    return -1;
  }
  // Fetched only after the resize, which sets the layout the lines are written to.
  const ArrayMap<unsigned char>& map = image.GetMap(0);
  for (unsigned y = 0; y < m_image_height; ++y) {
    if (img_read_rgb32_line(map.GetLine(static_cast<int>(y)), &m_stream) != 0) return -1;
  }
  return 0;
}

int ReadImage::ReadNextLine(unsigned char* dst) {
  if (m_number_of_frames == 0) return -1;
  return img_read_rgb32_line(dst, &m_stream) == 0 ? 0 : -1;
}
