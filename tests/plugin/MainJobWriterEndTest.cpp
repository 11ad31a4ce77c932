// The bundled main job script's wait for the undistorted-image writer, on a writer that ended
// otherwise than with all its frames: the wait fails at once, quoting the dialog's words, instead
// of waiting out its stall limit. The script's clock moves a second a look: a wait that missed
// the words would fail only after 600 looks without a change, as stalled.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "plugin/SampleDialogFixture.h"
#include "plugin/SaveUndistImages.h"

namespace {

class MainJobWriterEnd : public SampleDialogTest {
 protected:
  void TearDown() override {
    host::SetEventObserver(nullptr);
    SampleDialogTest::TearDown();
  }
};

// The bundled script's lines from the writer's settings to its wait for the writer's end.
std::string writer_lines() {
  std::ifstream file(CAMSOLV_MAIN_JOB_SCRIPT);
  std::string lines;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with("set 10054") || !lines.empty()) lines += line + "\n";
    if (!lines.empty() && line.starts_with("wait-new 10010")) return lines;
  }
  return "";
}

TEST_F(MainJobWriterEnd, TheScriptsWaitFailsAtOnceWhenTheWriterEndedOtherwise) {
  const std::string script = writer_lines();
  ASSERT_FALSE(script.empty());
  SaveUndistImages& writer = Dialog().GetUndistWriter();
  const struct {
    const char* name;
    bool stop;               // stopped at its first frame (as by its stop button)
    const char* in_the_way;  // a folder where a frame goes: that frame fails
    const char* failure;
  } cases[] = {
      {"stopped", true, nullptr,
       "FAILED: 10010 shows \"Writing the undistorted images was stopped. "},
      {"failed", false, "undist00003.png",
       "FAILED: the dialog said: Writing the undistorted images failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string undist = m_folder.Path(std::string("undistorted-") + c.name);
    std::filesystem::create_directories(undist);
    if (c.in_the_way) std::filesystem::create_directories(undist + "/" + c.in_the_way);
    m_runner.Define("UNDIST", undist);
    // The writer asks before writing over an entry at a frame's name.
    if (c.in_the_way) host::QueueAnswer(true);
    host::SetEventObserver([&](long id, unsigned long long type, unsigned long long payload) {
      if (!c.stop || id != ID_CAMSOLV || type != eSaveUndistStatus) return;
      const std::int32_t status =
          SaveUndistImages::ReadStatus(reinterpret_cast<const void*>(payload));
      if (status >= 1 && status <= 100) writer.SetBreak();
    });
    auto now = std::chrono::steady_clock::time_point();
    m_runner.SetClock([&] { return now += std::chrono::seconds(1); });
    m_transcript.str("");
    std::istringstream in(script);
    EXPECT_FALSE(m_runner.Run(in));
    host::SetEventObserver(nullptr);
    EXPECT_NE(m_transcript.str().find(c.failure), std::string::npos) << m_transcript.str();
    if (c.stop)
      EXPECT_NE(m_transcript.str().find(" instead of \"Undistorted images written (undist).\"\n"),
                std::string::npos)
          << m_transcript.str();
  }
}

}  // namespace
