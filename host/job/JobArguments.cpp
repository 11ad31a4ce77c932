#include "job/JobArguments.h"

namespace job {

JobArguments JobArguments::Parse(const std::vector<std::string>& args) {
  JobArguments parsed;
  std::vector<std::string> names;
  bool options = true;
  for (const std::string& arg : args) {
    if (arg.empty()) {
      parsed.error = "an empty name among the arguments";
      return parsed;
    }
    if (options && arg == "--") {
      options = false;
    } else if (options && arg == "--rotation") {
      parsed.rotation = true;
    } else if (options && arg == "--zoom") {
      parsed.zoom = true;
    } else if (options && arg[0] == '-') {
      parsed.error = "unknown option " + arg;
      return parsed;
    } else {
      names.push_back(arg);
    }
  }
  if (names.size() > 2) {
    std::string all;
    for (const std::string& name : names) all += (all.empty() ? "" : " ") + name;
    parsed.error = std::to_string(names.size()) +
                   " names, at most two are taken (FIRST-IMAGE, OUTPUT-FOLDER): " + all;
    return parsed;
  }
  if (!names.empty()) parsed.image = names[0];
  if (names.size() > 1) parsed.output = names[1];
  return parsed;
}

}  // namespace job
