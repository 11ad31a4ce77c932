// The undistorted-image writer: output names, questions, statuses from its worker, stop and join.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "image/ImageList.h"
#include "image/SequenceFiles.h"
#include "plugin/MainDialog.h"
#include "plugin/PluginFixture.h"
#include "plugin/PluginIds.h"
#include "program/HostScript.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"

namespace {

namespace fs = std::filesystem;

class UndistWriterConcurrency : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    m_dialog = std::make_unique<MainDialog>();
    ASSERT_TRUE(m_dialog->Open(DLG_TYPE_ASYNC, ID_CAMSOLV));
    m_tracker = uic::Controller::GetInstance()->GetCTracker();
    fs::create_directories(m_out.Path("out"));
    // What the worker reports, in order, read the moment it posts.
    host::SetEventObserver([this](long id, unsigned long long type, unsigned long long payload) {
      if (id != ID_CAMSOLV || type != eSaveUndistStatus) return;
      const std::int32_t status =
          SaveUndistImages::ReadStatus(reinterpret_cast<const void*>(payload));
      {
        std::lock_guard<std::mutex> guard(m_lock);
        m_statuses.push_back(status);
        if (m_stop_at_first) Writer().SetBreak();
      }
      if (status > 100) return;
      // A frame's report: its file is counted before it, and the worker may be held here.
      const int seen = m_reports.fetch_add(1) + 1;
      if (Writer().GetWrittenCount() != seen) m_miscounted.fetch_add(1);
      if (seen != m_hold_at.load()) return;
      m_held.store(true);
      while (!m_release.load() && !Writer().IsBreakRequested()) std::this_thread::yield();
    });
  }
  void TearDown() override {
    host::SetEventObserver(nullptr);
    m_dialog.reset();
    PluginTest::TearDown();
  }

  SaveUndistImages& Writer() { return m_dialog->GetUndistWriter(); }

  // Source files src001.ppm .. src<n>.ppm, file index = their number.
  void Sequence(int n) {
    SharedPtr<ImageList> list = alloc_shared<ImageList>();
    for (int i = 1; i <= n; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "src%03d.ppm", i);
      list->AddImage(m_in.WritePpm(name, 8, 6, sequence_files::coded_pixel, i).c_str(), i);
    }
    ASSERT_EQ(m_tracker->GetImageCache().SetImageList(list, -1, -1), 0);
    // The frames of the images (the writer needs a loaded sequence), with the range kept at 0..0.
    ASSERT_EQ(m_tracker->SetImageFileList(SharedPtr<ImageList>()), 0);
    m_tracker->SetStartFrame(0);
    m_tracker->SetEndFrame(0);
  }

  // Waits for the worker's last status (above 100), then joins it as the dialog does.
  std::vector<std::int32_t> Finish() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
      {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!m_statuses.empty() && m_statuses.back() > 100) break;
      }
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the writer reported no end";
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Writer().SavingFinished();
    std::lock_guard<std::mutex> guard(m_lock);
    return m_statuses;
  }

  // Holds the worker at its hold_at'th frame report (0: never).
  void HoldAt(int hold_at) {
    m_reports.store(0);
    m_miscounted.store(0);
    m_held.store(false);
    m_release.store(false);
    m_hold_at.store(hold_at);
  }
  // True once the worker holds; false when it ended first or did not come within a minute.
  bool WaitHeld() const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!m_held.load()) {
      const bool ended = m_dialog->GetUndistWriter().GetStatus() > 100;
      if (ended || std::chrono::steady_clock::now() > end) return m_held.load();
      std::this_thread::yield();
    }
    return true;
  }
  // The host's main loop until the dialog has joined the writer (at most a minute).
  void DeliverUntilJoined() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (Writer().HasThread()) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the writer was not joined";
        return;
      }
      if (host::Pump() == 0) std::this_thread::yield();
    }
    host::Pump();  // an event the worker posted as it ended
  }

  std::vector<std::string> Written() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(m_out.Path("out")))
      names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::unique_ptr<MainDialog> m_dialog;
  uic::MetaCTracker* m_tracker = nullptr;
  sequence_files::Folder m_in, m_out;
  std::mutex m_lock;
  std::vector<std::int32_t> m_statuses;
  bool m_stop_at_first = false;
  std::atomic<int> m_reports{0}, m_hold_at{0}, m_miscounted{0};
  std::atomic<bool> m_held{false}, m_release{false};
};

TEST_F(UndistWriterConcurrency, NamesFollowFileIndicesNotFrames) {
  Sequence(100);
  Writer().StartSaving(*m_tracker, 10, 19, m_out.Path("out/prefix").c_str(), 0);
  const auto statuses = Finish();
  const auto written = Written();
  ASSERT_EQ(written.size(), 10u);
  EXPECT_EQ(written.front(), "prefix00011.tga");
  EXPECT_EQ(written.back(), "prefix00020.tga");
  EXPECT_EQ(statuses.back(), 101);
  EXPECT_EQ(Writer().GetStatus(), 103);
  EXPECT_FALSE(Writer().HasThread());
}

TEST_F(UndistWriterConcurrency, FormatOneIsPngEverythingElseTga) {
  Sequence(3);
  const struct {
    unsigned format;
    const char* extension;
    int type;
  } cases[] = {{1, "png", 4}, {0, "tga", 2}, {7, "tga", 2}};
  for (const auto& c : cases) {
    const std::string prefix = m_out.Path("out/f" + std::to_string(c.format) + "_");
    Writer().StartSaving(*m_tracker, 0, 0, prefix.c_str(), c.format);
    Finish();
    EXPECT_TRUE(fs::exists(prefix + "00001." + c.extension)) << c.format;
    EXPECT_EQ(Writer().GetImageType(), c.type);
  }
}

TEST_F(UndistWriterConcurrency, ThreeFramesReportThirdsThenTheEnd) {
  Sequence(3);
  Writer().StartSaving(*m_tracker, 0, 2, m_out.Path("out/p").c_str(), 0);
  EXPECT_EQ(Finish(), (std::vector<std::int32_t>{33, 66, 100, 101}));
  // After the last frame the name is the last file's.
  EXPECT_EQ(Writer().GetCurrentFilename(), std::string(m_out.Path("out/p00003.tga")));
}

TEST_F(UndistWriterConcurrency, ExistingFilesAreAskedAboutOnce) {
  Sequence(3);
  const std::string prefix = m_out.Path("out/p");
  Writer().StartSaving(*m_tracker, 0, 2, prefix.c_str(), 0);
  Finish();
  m_statuses.clear();
  fs::remove(prefix + "00002.tga");
  host::QueueAnswer(false);
  Writer().StartSaving(*m_tracker, 0, 2, prefix.c_str(), 0);
  EXPECT_FALSE(Writer().HasThread());
  EXPECT_FALSE(fs::exists(prefix + "00002.tga"));
  host::QueueAnswer(true);
  Writer().StartSaving(*m_tracker, 0, 2, prefix.c_str(), 0);
  Finish();
  EXPECT_TRUE(fs::exists(prefix + "00002.tga"));
  EXPECT_TRUE(host::TakeUnanswered().empty());
  const auto log = host::GetDialogLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "question: File already \"" + prefix + "00001.tga\" exists\nContinue? -> no");
}

TEST_F(UndistWriterConcurrency, AStopAfterTheFirstFrameWritesOneFile) {
  Sequence(10);
  m_stop_at_first = true;
  Writer().StartSaving(*m_tracker, 0, 9, m_out.Path("out/p").c_str(), 0);
  EXPECT_EQ(Finish(), (std::vector<std::int32_t>{10, 101}));
  EXPECT_EQ(Written(), (std::vector<std::string>{"p00001.tga"}));
  EXPECT_FALSE(Writer().HasThread());
}

// Past 100 frames the first frames' percentages are 0: the writer counts the files it wrote, so a
// whole set is said as written at every length, and a stopped one with exactly the files there are.
// Stopped writes are held at the frame's report, stopped with the button, then let go.
TEST_F(UndistWriterConcurrency, TheCountIsTheFilesWrittenAtEveryLength) {
  struct Case {
    int frames;
    int stop_after;  // frame reports before the stop button; 0 none
  } const cases[] = {{1, 0},    {2, 0},   {99, 0},   {100, 0},  {101, 0},   {199, 0},
                     {200, 0},  {201, 0}, {1000, 0}, {2, 1},    {101, 1},   {101, 100},
                     {120, 20}, {201, 2}, {3, 3},    {1000, 9}, {1000, 999}};
  Sequence(1000);
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.frames) + " frames, stopped after " +
                 std::to_string(c.stop_after));
    const std::string folder = m_out.Path("out/" + std::to_string(row++));
    fs::create_directories(folder);
    m_tracker->SetEndFrame(c.frames - 1);
    HoldAt(c.stop_after);
    ASSERT_TRUE(host::UserSetGadget(*m_dialog, 10054, GeData(String(folder))));
    ASSERT_TRUE(host::UserSetGadget(*m_dialog, 10056, GeData(String("p"))));
    ASSERT_TRUE(host::UserPress(*m_dialog, 10058));
    ASSERT_TRUE(Writer().HasThread());
    const auto file = [&](int frame) {
      char name[32];
      std::snprintf(name, sizeof name, "/p%05d.tga", frame + 1);  // file index = frame + 1
      return folder + name;
    };
    if (c.stop_after > 0) {
      ASSERT_TRUE(WaitHeld());
      // The name shown is the frame being written: the one after those written. The held
      // report's own event is queued after it lets go: the earlier ones show it.
      for (int i = 0; i < 20; ++i) host::Pump();
      if (c.stop_after > 1) {
        EXPECT_EQ(host::ShowGadget(*m_dialog, 10010),
                  "Writing " + file(std::min(c.stop_after, c.frames - 1)));
      }
      ASSERT_TRUE(host::UserPress(*m_dialog, 10059));
      m_release.store(true);
    }
    DeliverUntilJoined();
    const int written = c.stop_after > 0 ? std::min(c.stop_after, c.frames) : c.frames;
    const long files = std::distance(fs::directory_iterator(folder), fs::directory_iterator());
    EXPECT_EQ(files, written);
    EXPECT_EQ(Writer().GetWrittenCount(), written);
    EXPECT_EQ(m_reports.load(), written);  // one report per file
    EXPECT_EQ(m_miscounted.load(), 0);
    const std::string bar = host::ShowGadget(*m_dialog, 10146);
    if (written == c.frames) {
      EXPECT_EQ(host::ShowGadget(*m_dialog, 10010), "Undistorted images written (p).");
      EXPECT_EQ(bar, "100%");
      continue;
    }
    EXPECT_EQ(host::ShowGadget(*m_dialog, 10010),
              "Writing the undistorted images was stopped. " + std::to_string(written) + " of " +
                  std::to_string(c.frames) + " frames were written.");
    // Rounded down: a stopped set never reads 100 %.
    EXPECT_EQ(bar, std::to_string(written * 100 / c.frames) + "%");
  }
}

TEST_F(UndistWriterConcurrency, AnUnwritableFolderFailsAndIsJoined) {
  Sequence(2);
  Writer().StartSaving(*m_tracker, 0, 1, m_out.Path("missing/p").c_str(), 0);
  EXPECT_EQ(Finish().back(), 102);
  EXPECT_FALSE(Writer().HasThread());
  EXPECT_EQ(Writer().GetFailure(), "frame 0: writing <" + m_out.Path("missing/p00001.tga") +
                                       "> failed: No such file or directory");
  // A frame that cannot be read is named with its file.
  m_statuses.clear();
  Sequence(2);  // a new list: nothing of the first run stays cached
  m_in.Write("src002.ppm", "not an image\n");
  Writer().StartSaving(*m_tracker, 0, 1, m_out.Path("out/p").c_str(), 0);
  EXPECT_EQ(Finish().back(), 102);
  EXPECT_EQ(Writer().GetFailure(), "frame 1: <" + m_in.Path("src002.ppm") + "> could not be read");
  EXPECT_EQ(Written(), (std::vector<std::string>{"p00001.tga"}));
}

TEST_F(UndistWriterConcurrency, ASecondStartWaitsForTheJoin) {
  Sequence(20);
  Writer().StartSaving(*m_tracker, 0, 19, m_out.Path("out/a").c_str(), 0);
  Writer().StartSaving(*m_tracker, 0, 19, m_out.Path("out/b").c_str(), 0);
  Finish();
  for (const auto& name : Written()) EXPECT_EQ(name[0], 'a') << name;
  // A range outside the sequence starts nothing.
  Writer().StartSaving(*m_tracker, 5, 20, m_out.Path("out/c").c_str(), 0);
  EXPECT_FALSE(Writer().HasThread());
}

TEST_F(UndistWriterConcurrency, TheDialogRefusesAnEmptyFolderAndJoinsOnClose) {
  Sequence(5);
  m_dialog->SetString(10054, String(""));
  m_dialog->UndistImageSequence(MainDialog::eUndistStart);
  EXPECT_FALSE(Writer().HasThread());
  const auto log = host::GetDialogLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "message: " + GeLoadString(10226).GetStd());
  // Without a prefix the files go into the folder (the tracker's range is frame 0).
  m_dialog->SetString(10054, String(m_out.Path("out")));
  m_dialog->SetString(10056, String(""));
  m_dialog->UndistImageSequence(MainDialog::eUndistStart);
  Finish();
  EXPECT_EQ(Written(), (std::vector<std::string>{"00001.tga"}));
  // A run that is still going when the window closes is stopped and joined.
  m_dialog->SetString(10056, String("late"));
  m_dialog->UndistImageSequence(MainDialog::eUndistStart);
  host::QueueAnswer(true);
  ASSERT_TRUE(host::CloseDialog(*m_dialog));
  EXPECT_FALSE(Writer().HasThread());
}

TEST_F(UndistWriterConcurrency, TheDialogShowsProgressAndNameAndJoinsAtTheEnd) {
  Sequence(3);
  m_tracker->SetEndFrame(2);
  // Delivers the worker's events on this, the host's main thread, until the dialog joined it.
  const auto deliver_until_joined = [this] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (Writer().GetStatus() != SaveUndistImages::eJoined &&
           std::chrono::steady_clock::now() < end) {
      if (host::Pump() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(Writer().HasThread());
    // An event the worker posted as it ended may still wait: it belongs to this run.
    host::Pump();
  };
  ASSERT_TRUE(host::UserSetGadget(*m_dialog, 10054, GeData(String(m_out.Path("out")))));
  ASSERT_TRUE(host::UserSetGadget(*m_dialog, 10057, GeData(1L)));
  ASSERT_TRUE(host::UserPress(*m_dialog, 10058));
  deliver_until_joined();
  EXPECT_EQ(host::ShowGadget(*m_dialog, 10146), "100%");
  // The status line named the files while they were written; the joined writer says it is done.
  EXPECT_EQ(host::ShowGadget(*m_dialog, 10010), "Undistorted images written (undist).");
  EXPECT_EQ(Written(),
            (std::vector<std::string>{"undist00001.png", "undist00002.png", "undist00003.png"}));

  // A failed run is joined too; the progress stays where it was.
  m_dialog->SetString(10146, String("12%"));
  m_dialog->SetString(10054, String(m_out.Path("missing")));
  ASSERT_TRUE(host::UserPress(*m_dialog, 10058));
  deliver_until_joined();
  EXPECT_EQ(m_statuses.back(), 102);
  EXPECT_EQ(host::ShowGadget(*m_dialog, 10146), "12%");
  // ... and the user is told which file and why.
  const auto shown = host::GetDialogLog();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back(), "message: Writing the undistorted images failed: frame 0: writing <" +
                              m_out.Path("missing/undist00001.png") +
                              "> failed: No such file or directory.");
}

// A start before the last run is joined does nothing, and the status line says so; a script that
// waits for the status of a joined writer can start the next run at once.
TEST_F(UndistWriterConcurrency, ASecondStartIsToldAndTheDocumentedWaitAllowsIt) {
  Sequence(3);
  m_tracker->SetEndFrame(2);
  ASSERT_TRUE(host::UserSetGadget(*m_dialog, 10054, GeData(String(m_out.Path("out")))));
  ASSERT_TRUE(host::UserSetGadget(*m_dialog, 10056, GeData(String("a"))));
  ASSERT_TRUE(host::UserPress(*m_dialog, 10058));
  ASSERT_TRUE(host::UserSetGadget(*m_dialog, 10056, GeData(String("b"))));
  ASSERT_TRUE(host::UserPress(*m_dialog, 10058));  // no event was delivered: not joined yet
  EXPECT_EQ(host::ShowGadget(*m_dialog, 10010),
            "The undistorted images of the last start are still being written: nothing was "
            "started.");

  std::ostringstream transcript;
  host::HostScript runner(transcript);
  std::istringstream script(
      "wait-new 10010 \"Undistorted images written (a).\" 20000\n"
      "set 10056 c\n"
      "press 10058\n"
      "wait-new 10010 \"Undistorted images written (c).\" 20000\n");
  ASSERT_TRUE(runner.Run(script)) << transcript.str();
  EXPECT_EQ(Written(), (std::vector<std::string>{"a00001.tga", "a00002.tga", "a00003.tga",
                                                 "c00001.tga", "c00002.tga", "c00003.tga"}));
}

TEST_F(UndistWriterConcurrency, ChoosingTheFolder) {
  host::QueueFile("");
  m_dialog->SetString(10054, String("/old"));
  m_dialog->UndistImageSequence(MainDialog::eUndistChooseFolder);
  host::QueueFile("/new/folder");
  String shown;
  m_dialog->GetString(10054, shown);
  EXPECT_EQ(shown.GetStd(), "/old");
  m_dialog->UndistImageSequence(MainDialog::eUndistChooseFolder);
  m_dialog->GetString(10054, shown);
  EXPECT_EQ(shown.GetStd(), "/new/folder");
}

}  // namespace
