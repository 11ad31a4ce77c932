#pragma once

// Scratch image sequences for the loader and cache tests: binary PPM files in a private folder that
// is removed with its contents at the end, and a log capture.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/Logging.h"
#include "core/LoggingOutputFunction.h"
#include "core/SharedPtr.h"
#include "image/ImageList.h"

namespace sequence_files {

// Pixel (x, y) of frame f as 0x00RRGGBB.
using PixelFunction = std::function<unsigned(unsigned f, unsigned x, unsigned y)>;

// Distinct, easily told apart pixels: frame in the red byte, x in green, y in blue.
inline unsigned coded_pixel(unsigned f, unsigned x, unsigned y) {
  return ((f & 0xFFu) << 16) | ((x & 0xFFu) << 8) | (y & 0xFFu);
}

class Folder {
 public:
  Folder() {
    char templ[] = "/tmp/camsolv_seq_XXXXXX";
    if (mkdtemp(templ) != nullptr) m_dir = templ;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;

  std::string Path(const std::string& name) const { return m_dir + "/" + name; }

  std::string Write(const std::string& name, const std::string& bytes) const {
    const std::string path = Path(name);
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

  // A w x h binary PPM of frame f of `pixel`; `keep` bytes of it only when not negative (a file cut
  // short).
  std::string WritePpm(const std::string& name, unsigned w, unsigned h, const PixelFunction& pixel,
                       unsigned f = 0, long keep = -1) const {
    std::string bytes = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        const unsigned p = pixel(f, x, y);
        bytes += static_cast<char>((p >> 16) & 0xFF);
        bytes += static_cast<char>((p >> 8) & 0xFF);
        bytes += static_cast<char>(p & 0xFF);
      }
    }
    if (keep >= 0 && static_cast<size_t>(keep) < bytes.size())
      bytes.resize(static_cast<size_t>(keep));
    return Write(name, bytes);
  }

  // Frames prefix0000.ppm ... of `pixel`, as a list with file indices 0.. (first entry selected).
  SharedPtr<ImageList> WriteSequence(const std::string& prefix, unsigned frames, unsigned w,
                                     unsigned h, const PixelFunction& pixel = coded_pixel) const {
    SharedPtr<ImageList> list = alloc_shared<ImageList>();
    for (unsigned f = 0; f < frames; ++f) {
      char name[64];
      std::snprintf(name, sizeof(name), "%s%04u.ppm", prefix.c_str(), f);
      list->AddImage(WritePpm(name, w, h, pixel, f).c_str(), static_cast<int>(f));
    }
    return list;
  }

 private:
  std::string m_dir;
};

// A list naming the given files, first entry selected.
inline SharedPtr<ImageList> list_of(const std::vector<std::string>& names) {
  SharedPtr<ImageList> list = alloc_shared<ImageList>();
  for (size_t i = 0; i < names.size(); ++i) list->AddImage(names[i].c_str(), static_cast<int>(i));
  return list;
}

// Collects the log's lines while it lives.
class LogCapture : public LoggingOutputFunction {
 public:
  LogCapture() { logging::SetOutputFunction(this); }
  ~LogCapture() override { logging::RemoveOutputFunction(this); }
  void PrintMessage(SharedPtr<LoggingMessage>& message) override {
    lines.push_back(message->GetMessage());
  }
  bool Contains(const std::string& text) const {
    for (const std::string& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  int Count(const std::string& text) const {
    int n = 0;
    for (const std::string& l : lines) n += l.find(text) != std::string::npos;
    return n;
  }
  std::vector<std::string> lines;
};

}  // namespace sequence_files
