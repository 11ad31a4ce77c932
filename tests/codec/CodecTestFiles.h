#pragma once

// Scratch files for codec tests: a private directory removed with its contents at the end.

#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "codec/Simgfd.h"

class CodecTestFiles {
 public:
  CodecTestFiles() {
    char templ[] = "/tmp/camsolv_codec_XXXXXX";
    if (mkdtemp(templ)) m_dir = templ;
  }
  ~CodecTestFiles() {
    for (const std::string& f : m_files) unlink(f.c_str());
    rmdir(m_dir.c_str());
  }
  CodecTestFiles(const CodecTestFiles&) = delete;
  CodecTestFiles& operator=(const CodecTestFiles&) = delete;

  // Path of a file in the directory (removed at the end whether or not it was written).
  std::string Path(const std::string& name) {
    m_files.push_back(m_dir + "/" + name);
    return m_files.back();
  }

  // Writes `bytes` to a file of the directory and returns its path.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = Path(name);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) {
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
    return path;
  }

  static std::string Read(const std::string& path) {
    std::string bytes;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return bytes;
    char chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), f)) > 0) bytes.append(chunk, got);
    std::fclose(f);
    return bytes;
  }

 private:
  std::string m_dir;
  std::vector<std::string> m_files;
};

// Number of descriptors this process holds open: a failed open must not change it.
inline int open_descriptor_count() {
  int count = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++count;
    closedir(d);
  }
  return count;
}

// Stream records are large (the buffer): keep them off the test's stack.
inline std::unique_ptr<Simgfd> new_stream() { return std::make_unique<Simgfd>(); }
