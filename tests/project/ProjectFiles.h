#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "project/DataBaseIn.h"
#include "project/DataBaseOut.h"

// A file in memory-backed /dev/shm where there is one (the fuzz tests write thousands), else in the
// test's temporary directory; removed with the object.
class TempFile {
 public:
  TempFile() {
    static std::atomic<int> counter{0};
    static const std::string dir =
        ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/" : testing::TempDir();
    m_path =
        dir + "camsolv_project_" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
  }
  explicit TempFile(const std::string& bytes) : TempFile() { Write(bytes); }
  ~TempFile() { std::remove(m_path.c_str()); }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const char* Path() const { return m_path.c_str(); }
  void Write(const std::string& bytes) const {
    std::ofstream(m_path, std::ios::binary | std::ios::trunc) << bytes;
  }
  std::string Read() const {
    std::ifstream in(m_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  std::string m_path;
};

inline const char* header_of(char mode) {
  return mode == 'b' ? "MKRP\nVersion 1.0\nMode binary\nEndian big\n"
                     : "MKRP\nVersion 1.0\nMode ascii\n";
}

// The body `write` produces through a writer of the mode (the file without its header).
inline std::string write_body(char mode, const std::function<void(DataBaseOut&)>& write) {
  TempFile f;
  {
    DataBaseOut out;
    EXPECT_NE(out.Open(f.Path(), mode), 0);
    write(out);
    EXPECT_TRUE(out.Close());
  }
  const std::string all = f.Read();
  const std::string header = header_of(mode);
  EXPECT_EQ(all.substr(0, header.size()), header);
  return all.substr(header.size());
}

// The text a reader throws, or "" when `read` returns.
inline std::string thrown_text(const std::function<void()>& read) {
  try {
    read();
  } catch (const char* text) {
    return text;
  }
  return "";
}
