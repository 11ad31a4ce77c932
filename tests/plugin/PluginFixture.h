#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "host/HostFixture.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"

// The module's entry points, linked into the tests.
extern "C" bool PluginStart();
extern "C" void PluginEnd();
extern "C" bool PluginMessage(long id, void* data);

// A fresh host whose plug-in folder is the build's module folder (with the copied res/), and
// whose resources are initialised as the host does before PluginStart.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host::Reset();
    host::SetPluginPath(CAMSOLV_MODULE_DIR);
    ASSERT_TRUE(PluginMessage(1, nullptr));
  }
  void TearDown() override {
    for (GeDialog* d : host::GetOpenDialogs()) d->Close();
    host::Reset();
  }
};

// A copy of the build's res/ folder in a temporary plug-in folder.
class TempResCopy : public TempPluginFolder {
 public:
  TempResCopy() {
    std::filesystem::copy(std::string(CAMSOLV_MODULE_DIR) + "/res", Path() + "/res",
                          std::filesystem::copy_options::recursive);
  }
};
