#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "model/Scene.h"
#include "project/DataBaseIn.h"
#include "project/DataBaseOut.h"

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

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
  std::string Read() const { return read_file(m_path); }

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

// Reads the Obj3D records of the file after its header into the scene, like the project loader:
// up to the end separator. "" or the thrown text.
inline std::string load_records(Scene& scene, const char* path) {
  DataBaseIn in;
  return thrown_text([&] {
    in.Open(path);
    while (!in.AtEndSeparator()) scene.Load3DObject(in);
  });
}

// The bytes as upper-case hexadecimal pairs separated by blanks.
inline std::string hex(const std::string& bytes) {
  std::string s;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof(b), "%02X ", c);
    s += b;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

// Seeded damage for the fuzz tests: 1 to 3 single-bit flips per copy, at positions from `from` on
// (mostly) or anywhere.
class ByteFlipper {
 public:
  explicit ByteFlipper(uint64_t seed) : m_state(seed) {}
  uint32_t Next() {
    m_state = m_state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(m_state >> 33);
  }
  std::string Damage(const std::string& file, size_t from = 0) {
    std::string damaged = file;
    const int flips = 1 + Next() % 3;
    for (int k = 0; k < flips; ++k) {
      const size_t at = from == 0 || Next() % 8 == 0 ? Next() % damaged.size()
                                                     : from + Next() % (damaged.size() - from);
      damaged[at] = static_cast<char>(damaged[at] ^ (1u << (Next() % 8)));
    }
    return damaged;
  }

 private:
  uint64_t m_state;
};
