/*
 * Streams a 32-bit pixel buffer row by row into a 24-bit PNG file through the codec's writer,
 * after refusing a missing path or an empty buffer.
 */
#include "viewer/DrawBufferPng.h"

#include <memory>
#include <new>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"

namespace uic {

long write_draw_buffer_png(const ArrayMap<const unsigned int>& buffer, const char* path) {
  if (path == nullptr || buffer.GetData() == nullptr || buffer.GetWidth() == 0 ||
      buffer.GetHeight() == 0)
    return -1;
  // The stream record is large; keep it off the stack.
  std::unique_ptr<Simgfd> s(new (std::nothrow) Simgfd());
  if (!s) return -1;
  if (img_open_write(s.get(), path, kImgWritePng, buffer.GetWidth(), buffer.GetHeight(), 24) != 0)
    return -1;
  // The first failing row ends the loop, but the stream is still closed.
  long status = 0;
  for (unsigned y = 0; y < buffer.GetHeight() && status == 0; ++y)
    status = img_write_rgb32_line(buffer.GetLine(static_cast<int>(y)), s.get());
  const long closed = img_close(s.get());
  return status == 0 && closed >= 0 ? 0 : -1;
}

}  // namespace uic
