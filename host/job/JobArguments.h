#pragma once

#include <string>
#include <vector>

namespace job {

// The main job's command line: [--rotation] [--zoom] [FIRST-IMAGE [OUTPUT-FOLDER]], the options
// anywhere among the names until "--".
struct JobArguments {
  bool rotation = false;
  bool zoom = false;
  std::string image;   // as given; empty: the sample
  std::string output;  // as given; empty: the default folder
  std::string error;   // what is wrong with the command line, or empty

  static JobArguments Parse(const std::vector<std::string>& args);
};

}  // namespace job
