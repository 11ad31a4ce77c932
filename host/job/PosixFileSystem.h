#pragma once

#include "job/FileSystem.h"

namespace job {

// The file system itself.
class PosixFileSystem : public FileSystem {
 public:
  Kind KindOf(const std::string& path) const override;
  int List(const std::string& folder, std::vector<std::string>* names) const override;
  int Read(const std::string& path, std::string* text, std::size_t limit) const override;
  int MakeFolder(const std::string& path) override;
  int MakeUniqueFolder(const std::string& prefix, std::string* made) override;
  int Write(const std::string& path, const std::string& text) override;
  int Sync(const std::string& path) override;
  int Rename(const std::string& from, const std::string& to) override;
  int Exchange(const std::string& a, const std::string& b) override;
  int Remove(const std::string& path) override;
  int RemoveTree(const std::string& path) override;
};

}  // namespace job
