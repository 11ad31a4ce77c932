/*
 * Compares the loader's list for a picked image with the folder it lies in. Scan first records the
 * index and name of each listed frame, then reads the folder and gives each entry that is named
 * like a frame but not listed a reason. Last it estimates the bytes of the undistorted frames. The
 * getters tell the result of the latest Scan, which clears the earlier one first.
 */
#include "job/SequenceScan.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <memory>

#include "codec/ImgIo.h"
#include "image/ImageList.h"

namespace job {

namespace {

// Without a slash rfind gives npos, and npos + 1 wraps to 0: the whole path is the name.
std::string base_name(const std::string& path) { return path.substr(path.rfind('/') + 1); }

}  // namespace

bool SequenceScan::Scan(const std::string& image) {
  *this = SequenceScan();
  const std::string folder = image.substr(0, image.rfind('/') + 1);
  const std::string picked = base_name(image);
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) return false;
  // The loader's own list: what the dialog tracks.
  std::map<int, std::string> kept;  // file index: name
  std::uint64_t file_bytes = 0;
  const SharedPtr<ImageList> list = GetImageListFromFile(image.c_str(), -1, -1);
  if (!list.IsNull()) {
    for (long i = 0; i < list->GetNumberOfImages(); ++i) {
      const auto at = static_cast<unsigned long>(i);
      m_numbers.push_back(list->GetFileIndex(at));
      // Kept by index, so that an entry with the same number but another name can be told which
      // file has it.
      kept[list->GetFileIndex(at)] = base_name(list->GetName(at));
      struct stat info;
      if (::stat(list->GetName(at), &info) == 0)
        file_bytes += static_cast<std::uint64_t>(info.st_size);
    }
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    const long number = StrNumMatch(picked.c_str(), static_cast<long>(picked.size()), name.c_str(),
                                    static_cast<long>(name.size()));
    // A negative number is no match, except -6, which is reported below as a number too large.
    if (number < 0 && number != -6) continue;
    ++m_found;
    const auto it = number >= 0 ? kept.find(static_cast<int>(number)) : kept.end();
    if (it != kept.end() && it->second == name) continue;
    LeftOut left{name, "", false};
    struct stat info;
    const bool readable = ::stat((folder + name).c_str(), &info) == 0;
    // The first reason that fits is kept. info is filled only when stat succeeded, so this test
    // comes before those of the file type.
    if (!readable)
      left.why = std::string("cannot be read (") + std::strerror(errno) + ")";
    else if (S_ISDIR(info.st_mode))
      left.why = "a folder, not a file";
    else if (S_ISFIFO(info.st_mode))
      left.why = "a FIFO, not a file";
    else if (!S_ISREG(info.st_mode))
      left.why = "not a file";
    else if (number == -6)
      left.why =
          "its number is too large for a frame index (above " + std::to_string(INT_MAX) + ")";
    else if (it != kept.end())
      left.why = "has the number " + std::to_string(number) + " of \"" + it->second + "\"";
    else
      left.why = "not in the sequence";
    left.image = readable && S_ISREG(info.st_mode) && number == -6;
    m_left.push_back(left);
  }
  ::closedir(dir);
  // readdir gives entries in no set order.
  std::sort(m_left.begin(), m_left.end(),
            [](const LeftOut& a, const LeftOut& b) { return a.name < b.name; });

  m_still = !m_numbers.empty() && match_ext(image.c_str(), image_list_ext::kStillImages);
  if (m_still) {
    const auto stream = std::make_unique<Simgfd>();  // its buffer is 65 KiB: not on the stack
    if (img_open_read(stream.get(), image.c_str()) == 0) {
      // The cast comes first so that the whole product is 64-bit: 100 frames of 1920 by 1080 give
      // 622080000.
      m_bytes = static_cast<std::uint64_t>(stream->width) * stream->height * 3 * m_numbers.size();
      img_close(stream.get());
    } else {
      m_bytes = file_bytes;
    }
  }
  return true;
}

}  // namespace job
