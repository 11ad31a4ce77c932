// Development program: renders the synthetic sample sequence (textured ground and boxes along a
// smooth camera path) as numbered PNG files with its true cameras in cameras.txt (format in
// synth/SyntheticSequence.h).
//
// Usage: rendersequence OUT-FOLDER [--frames N] [--size WxH] [--first K] [--seed S] [--rotate]
//                       [--k3 V] [--focal F35] [--zoom F35] [--stride K] [--cut A-B]
//                       [--noise SIGMA] [--prefix P] [--ss N] [--threads T]
// Defaults: 40 frames, 640x360, first file 1, seed 1, free camera path, no distortion, 35 mm
// equivalent focal length 35, prefix "frame", 4 x 4 rays per pixel (--ss), one thread per
// processor. --k3 is the normalised k3 (the value for the image corner radius). The shots real
// footage differs by: --zoom the 35 mm equivalent focal length at the path's last frame, reached
// linearly from --focal (a zoom over the shot); --stride writes every K-th of the path's N frames
// (frames dropped); --cut leaves out the path's frames A to B (numbered from 0); the written files
// keep the numbers of their path frames (first + position), so a cut or a stride leaves gaps in
// them. --noise adds Gaussian noise of that standard deviation (8-bit levels) to every channel,
// seeded by the seed and the file number. Exit status: 0 on success, 1 when a file cannot be
// written, 2 for wrong usage. Errors go to the standard error stream.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "synth/ParseNumber.h"
#include "synth/SyntheticSequence.h"

namespace {

int Usage(const char* message, const char* value) {
  if (message)
    std::fprintf(stderr, "rendersequence: %s%s%s\n", message, value ? " " : "", value ? value : "");
  std::fprintf(stderr,
               "usage: rendersequence OUT-FOLDER [--frames N] [--size WxH] [--first K] [--seed S]"
               " [--rotate] [--k3 V] [--focal F35] [--zoom F35] [--stride K] [--cut A-B]"
               " [--noise SIGMA] [--prefix P] [--ss N] [--threads T]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage(argc < 2 ? nullptr : "no output folder", nullptr);
  const std::string folder = argv[1];
  SyntheticSequence::Options options;
  options.threads = std::max(1u, std::thread::hardware_concurrency());
  std::string prefix = "frame";
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rotate") {
      options.rotate_only = true;
      continue;
    }
    if (i + 1 >= argc) return Usage("missing value after", argv[i]);
    const char* value = argv[++i];
    long n = 0;
    if (arg == "--frames") {
      if (!ParseLong(value, 1, 100000, n)) return Usage("bad frame count", value);
      options.frames = static_cast<unsigned>(n);
    } else if (arg == "--size") {
      long w = 0, h = 0;
      const char* x = std::strchr(value, 'x');
      if (!x || !ParseLong(std::string(value, x).c_str(), 8, 16384, w) ||
          !ParseLong(x + 1, 8, 16384, h))
        return Usage("bad size (WxH, 8 to 16384)", value);
      options.width = static_cast<unsigned>(w);
      options.height = static_cast<unsigned>(h);
    } else if (arg == "--first") {
      if (!ParseLong(value, 0, 99999999, n)) return Usage("bad first file number", value);
      options.first_file_index = static_cast<int>(n);
    } else if (arg == "--seed") {
      if (!ParseLong(value, 0, 4294967295L, n)) return Usage("bad seed", value);
      options.seed = static_cast<uint32_t>(n);
    } else if (arg == "--k3") {
      if (!ParseDouble(value, -0.5, 0.5, options.normalized_k3))
        return Usage("bad k3 (-0.5 to 0.5)", value);
    } else if (arg == "--focal") {
      if (!ParseDouble(value, 5, 1000, options.focal_35mm))
        return Usage("bad focal length (5 to 1000 mm)", value);
    } else if (arg == "--zoom") {
      if (!ParseDouble(value, 5, 1000, options.zoom_focal_35mm))
        return Usage("bad zoom focal length (5 to 1000 mm)", value);
    } else if (arg == "--stride") {
      if (!ParseLong(value, 1, 1000, n)) return Usage("bad stride (1 to 1000)", value);
      options.stride = static_cast<unsigned>(n);
    } else if (arg == "--cut") {
      long a = 0, b = 0;
      const char* dash = std::strchr(value, '-');
      if (!dash || !ParseLong(std::string(value, dash).c_str(), 0, 99999, a) ||
          !ParseLong(dash + 1, a, 99999, b))
        return Usage("bad cut (A-B, frames numbered from 0, A <= B)", value);
      options.cut_first = a;
      options.cut_last = b;
    } else if (arg == "--noise") {
      if (!ParseDouble(value, 0, 255, options.noise_sigma))
        return Usage("bad noise (0 to 255 levels)", value);
    } else if (arg == "--ss") {
      if (!ParseLong(value, 1, 16, n)) return Usage("bad supersampling (1 to 16)", value);
      options.supersampling = static_cast<unsigned>(n);
    } else if (arg == "--threads") {
      if (!ParseLong(value, 1, 256, n)) return Usage("bad thread count", value);
      options.threads = static_cast<unsigned>(n);
    } else if (arg == "--prefix") {
      if (*value == '\0' || std::strchr(value, '/')) return Usage("bad prefix", value);
      prefix = value;
    } else {
      return Usage("unknown option", argv[i - 1]);
    }
  }
  if (options.first_file_index + static_cast<long>(options.frames) - 1 > 99999999)
    return Usage("file numbers beyond 99999999", nullptr);

  const SyntheticSequence sequence(options);
  if (sequence.Frames().empty()) return Usage("the cut leaves no frame", nullptr);
  std::string error;
  if (!sequence.Write(folder, prefix, error)) {
    std::fprintf(stderr, "rendersequence: %s\n", error.c_str());
    return 1;
  }
  std::printf("rendersequence: %u frames %ux%u written to %s\n",
              static_cast<unsigned>(sequence.Frames().size()), options.width,
              options.height, folder.c_str());
  return 0;
}
