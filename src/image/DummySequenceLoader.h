#pragma once

#include "image/SequenceLoader.h"

// Stands in for a sequence without files: 640 x 480 frames of a constant mid grey.
class DummySequenceLoader : public SequenceLoader {
 public:
  DummySequenceLoader(unsigned char orientation_override, bool mirror);

  // Reports 640 x 480 and one frame.
  long Init(unsigned& width, unsigned& height, const char* name) override;
  // Provides the grey frame; never fails.
  int ReadFrame(const char* name) override;

  static constexpr unsigned kWidth = 640;
  static constexpr unsigned kHeight = 480;
  static constexpr unsigned char kGrey = 0x80;

 protected:
  // The grey frame is made by ReadFrame only.
  int LoadDirect(const ArrayMap<unsigned int>&, const char*) override { return 1; }
};
