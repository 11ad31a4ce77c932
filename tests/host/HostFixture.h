#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "sdk/HostControl.h"

// A temporary plug-in folder with a "res" of its own; removed with the object.
class TempPluginFolder {
 public:
  TempPluginFolder() {
    char name[] = "/tmp/camsolv_hostXXXXXX";
    m_path = mkdtemp(name);
  }
  ~TempPluginFolder() { std::filesystem::remove_all(m_path); }

  void Write(const std::string& relative, const std::string& text) const {
    const auto file = std::filesystem::path(m_path) / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

// Every test starts from a fresh host.
class HostTest : public ::testing::Test {
 protected:
  void SetUp() override { host::Reset(); }
  void TearDown() override { host::Reset(); }
};
