#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/Preferences.h"
#include "host/HostFixture.h"
#include "image/SequenceFiles.h"
#include "plugin/MainDialog.h"
#include "plugin/PluginIds.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"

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
    // A script's preference (the main job's turns the frames shown while tracking off) is the
    // process's: the next test starts from the default.
    uic::Preferences::GetGlobalParams()->m_live_update = 1;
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

// The main dialog, open, on a fresh host; m_tracker is the tracker it registered.
class DialogTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    NewSession();
  }
  // A new dialog (and with it a new, empty tracker) in place of the old one, open.
  void NewSession() {
    m_dialog.reset();
    m_dialog = std::make_unique<MainDialog>();
    ASSERT_TRUE(m_dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
    m_tracker = uic::Controller::GetInstance()->GetCTracker();
  }
  void TearDown() override {
    m_dialog.reset();
    PluginTest::TearDown();
  }

  MainDialog& Dialog() const { return *m_dialog; }
  // Delivers events until the tracker's run is over and its end handled (at once when none runs);
  // a run of more than ten minutes fails.
  void WaitForRunEnd() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (m_tracker->GetTrackingFlag() || m_tracker->HasTrackingThread()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      if (host::Pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (int i = 0; i < 20; ++i) host::Pump();
  }
  std::string Show(long gadget) const { return host::ShowGadget(*m_dialog, gadget); }
  void Set(long gadget, double value) {
    ASSERT_TRUE(host::UserSetGadget(Dialog(), gadget, GeData(value))) << gadget;
  }
  // The messages shown so far, without the "message: " of the host's log.
  static std::vector<std::string> Messages() {
    std::vector<std::string> shown;
    for (const std::string& line : host::GetDialogLog())
      if (line.rfind("message: ", 0) == 0) shown.push_back(line.substr(9));
    return shown;
  }

  std::unique_ptr<MainDialog> m_dialog;
  uic::MetaCTracker* m_tracker = nullptr;
};

// The main dialog with a sequence of small pictures in m_folder, and the user's own edits.
class SequenceDialogTest : public DialogTest {
 protected:
  // Loads n images through the dialog, as the user picks the first one.
  void Load(unsigned n) {
    m_folder.WriteSequence("img", n, 16, 12);
    host::QueueFile(m_folder.Path("img0000.ppm"));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    ASSERT_EQ(Dialog().GetNumImages(), n);
  }
  void Press(long gadget) { ASSERT_TRUE(host::UserPress(Dialog(), gadget)) << gadget; }

  sequence_files::Folder m_folder;
};
