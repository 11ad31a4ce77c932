#pragma once

#include <fstream>
#include <string>

// Resident memory in kB ("VmRSS" or the peak "VmHWM"); writing 5 to clear_refs resets the peak.
inline long MemoryKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, std::char_traits<char>::length(field), field) == 0)
      return std::stol(line.substr(line.find(':') + 1));
  return 0;
}

// Resets the peak and returns the current resident memory (kB).
inline long ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return MemoryKb("VmRSS");
}
