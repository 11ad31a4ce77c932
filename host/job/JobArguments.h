#pragma once

#include <string>
#include <vector>

namespace job {

// The main job's command line: [--rotation] [--zoom] [--focal MM] [--k3 K] [--key-frames A B]
// [--frames A-B] [FIRST-IMAGE [OUTPUT-FOLDER]], the options anywhere among the names until "--".
// Frame numbers are those of the file names (frame0004.png is 4).
struct JobArguments {
  // An option as given, with its values: the words' commands copy it.
  struct Given {
    std::string option;
    std::vector<std::string> values;
  };

  bool rotation = false;
  bool zoom = false;
  double focal_mm = 0;  // 35 mm equivalent, held fixed; 0: not given
  bool has_k3 = false;
  double k3 = 0;  // normalised radial distortion
  // Key frames by file number; -1: not given.
  long key_frames[2] = {-1, -1};
  // The stretch to track by file number; -1: that end left out.
  long first = -1, last = -1;
  bool has_frames = false;
  std::string image;           // as given; empty: the sample
  std::string output;          // as given; empty: the default folder
  std::vector<Given> options;  // in the order given
  std::string error;           // what is wrong with the command line, or empty

  static JobArguments Parse(const std::vector<std::string>& args);

  // The options that set the dialog's fields before tracking, the stretch and key frames as the
  // 0-based indices of the sequence whose file numbers are `numbers` (in order); false with
  // `error` naming the allowed range when a frame is not in it.
  struct Indices {
    long start = 0, end = 0;  // the stretch tracked
    long keys[2] = {-1, -1};  // -1: the search chooses
  };
  bool ToIndices(const std::vector<int>& numbers, Indices* indices, std::string* error) const;
  // The host-script lines that set them as the dialog would be set: the motion, focal length,
  // lens, range and key frames, in that order (a key frame must lie within the range).
  std::string ScriptLines(const Indices& indices) const;
  // The shot options given, as the command's own words ("--rotation --k3 0.05"), empty for none.
  std::string ShotOptions() const;
};

}  // namespace job
