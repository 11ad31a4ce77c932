#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace job {

// The sequence of a picked image as the dialog loads it (the loader's own list), and every entry of
// its folder named like one of its frames that the list leaves out, with why: a user is told what
// was not tracked.
class SequenceScan {
 public:
  struct LeftOut {
    std::string name;    // the entry's name in the folder
    std::string why;     // "its number is too large for a frame index (above 2147483647)", ...
    bool image = false;  // an image file of the sequence: the shot is not tracked whole
  };

  // Reads the folder of `image` (a whole path). False when the folder cannot be read.
  bool Scan(const std::string& image);
  // Entries of the folder named like frames of the sequence (the tracked ones among them).
  long Found() const { return m_found; }
  // The file indices of the frames tracked, in tracking order.
  const std::vector<int>& Numbers() const { return m_numbers; }
  const std::vector<LeftOut>& Left() const { return m_left; }
  // Still images one a file, whose frames the job can foresee (not a list file nor a clip).
  bool StillImages() const { return m_still; }
  // About the bytes the undistorted frames take (8-bit RGB PNG, three bytes a pixel at most, of the
  // picked image's size; else the frames' own size); 0 when unknown.
  std::uint64_t UndistortedBytes() const { return m_bytes; }

 private:
  long m_found = 0;
  std::vector<int> m_numbers;
  std::vector<LeftOut> m_left;
  bool m_still = false;
  std::uint64_t m_bytes = 0;
};

}  // namespace job
