#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "core/SharedPtr.h"
#include "image/RadialDistortionParameters.h"

class ImageCache;
class ImageList;

// Writes undistorted (or distorted) image sequences: every frame of a range is resampled through
// its own distortion record and written as a 24-bit image file.
class SaveRadDist {
 public:
  // Receives the percentage of the range written after each frame (100 after the last), then 101
  // at the end or after a stop through the flag, or 102 after a failure.
  using ProgressCallback = void (*)(void* context, long value);

  // Writes frames first..last of `input` to output_names[0], [1], ... with the image writer
  // `writer_type` (2 TGA, 4 PNG; 1 PNM and 10 run-length TGA work as well), removing the distortion
  // of parameters[f] (or adding it when `distort`); frames beyond the vector use the identity
  // record. Frames come from `cache` when `input` is its own list, else from a private cache of 3
  // images with cache's de-interlacing method and field order. Field-mode caches are written field
  // by field with entries 2f and 2f + 1. `cancel` (may be null) is read before each frame is read
  // and before it is written. 0 when all frames were written or the flag stopped the work (files
  // written so far stay); -1 on failure, whose reason (the frame, its file and why: unreadable,
  // of another size, or the system's error text of a failed write) is logged and, when `failure`
  // is set, stored there before 102 is reported. `written` (may be null) holds the number of files
  // written so far, stored after each file and before its percentage is reported: past 100 frames
  // the percentages do not tell the frames apart. Blocks until done; throws nothing.
  static long RadMapImageSequence(const ImageCache& cache, const SharedPtr<ImageList>& output_names,
                                  const SharedPtr<ImageList>& input, long first, long last,
                                  std::vector<RadialDistortionParameters> parameters,
                                  long writer_type, bool distort, const std::atomic<bool>* cancel,
                                  ProgressCallback callback, void* context,
                                  std::string* failure = nullptr,
                                  std::atomic<long>* written = nullptr);
};
