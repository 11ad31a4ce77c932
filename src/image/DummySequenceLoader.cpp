/*
 * Neither method reads its name argument: Init only reports the size, and ReadFrame, which uses
 * nothing Init sets, sizes and refills the inherited image itself.
 */
#include "image/DummySequenceLoader.h"

#include <cstring>

DummySequenceLoader::DummySequenceLoader(unsigned char orientation_override, bool mirror)
    : SequenceLoader(orientation_override, mirror) {}

long DummySequenceLoader::Init(unsigned& width, unsigned& height, const char*) {
  width = kWidth;
  height = kHeight;
  return 1;
}

int DummySequenceLoader::ReadFrame(const char*) {
  // Frames must never expose uninitialised memory; one grey plane serves every frame.
  if (m_image.Resize(kWidth, kHeight, MultiFormatImage::Gray8, MultiFormatImage::PadStride16)) {
    const ArrayMap<unsigned char>& plane = m_image.GetMap(0);
    // Stride times height, not width times height, so any line padding is set too.
    std::memset(plane.GetData(), kGrey, plane.GetStride() * plane.GetHeight());
  }
  return 0;
}
