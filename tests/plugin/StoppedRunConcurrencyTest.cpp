// A stopped run and what comes after it. The run is stopped from the tracking thread as it reports
// a chosen frame or step (the host's event observer), so each moment is exact and no test waits
// on time.
//
// Before, a stopped run was told as "Only 4 of 16 frames were reconstructed." while nothing was
// solved; a camera run over a range a stopped run had tracked only in part started, solved no
// camera, threw the earlier solve away and dropped its own undo step for its size; a run stopped
// by loading a sequence left its percent in the progress field; and a final estimation the stop
// cut short looked like a finished one.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/Preferences.h"
#include "pipeline/FeatureMap.h"
#include "plugin/SampleDialogFixture.h"
#include "viewer/UndoMgr.h"

namespace {

class StoppedRunConcurrency : public SampleDialogTest {
 protected:
  void TearDown() override {
    uic::Preferences::GetGlobalParams()->m_undo_memory_limit =
        uic::UndoStack::GetDefaultMemoryLimit();
    SampleDialogTest::TearDown();
  }
  // Runs with the boxes given, stopped at frame stop_after (none for -1); the messages shown.
  std::vector<std::string> Run(unsigned boxes, long stop_after) {
    Boxes(boxes);
    const size_t seen = Messages().size();
    Track(stop_after);
    const std::vector<std::string> all = Messages();
    return std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end());
  }
  // Runs with the boxes given, stopped at the run's n-th progress report; the messages shown.
  std::vector<std::string> RunStoppedAtReport(unsigned boxes, int n) {
    Boxes(boxes);
    const size_t seen = Messages().size();
    std::atomic<int> reports{0};
    host::SetEventObserver([&](long id, unsigned long long type, unsigned long long) {
      if (id == ID_CAMSOLV && type == eTrackingProgress && ++reports == n)
        m_tracker->StopTracking();
    });
    EXPECT_TRUE(host::UserPress(Dialog(), 10023));
    WaitForRunEnd();
    host::SetEventObserver(nullptr);
    const std::vector<std::string> all = Messages();
    return std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end());
  }
  // The last frame the reconstruction lists (tracked, or walked by a camera run).
  long LastListed() const {
    long last = 0;
    for (const auto& f : m_tracker->GetFeatureMap()->GetFeatureImageList())
      last = std::max(last, f->GetIndex());
    return last;
  }
  size_t Solved() const {
    return m_tracker->HasReconstructionInMemory()
               ? m_tracker->GetFeatureMap()->GetSolvedFImageList().size()
               : 0;
  }
};

// The word names the frame the run was stopped at and what it left: no camera, the cameras it
// solved, or the frames it tracked; never a count of frames "reconstructed".
TEST_F(StoppedRunConcurrency, AStoppedRunSaysItWasStoppedAndWhatItLeft) {
  const struct {
    const char* name;
    unsigned boxes;
    long stop_after;
  } cases[] = {
      {"every step, stopped early", 7, 2},
      {"every step, stopped later", 7, 9},
      {"the 2-D tracks", 1, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> said = Run(c.boxes, c.stop_after);
    ASSERT_EQ(said.size(), 1u);
    const std::string head = "Tracking was stopped at frame " + std::to_string(LastListed()) + ": ";
    EXPECT_EQ(said[0].substr(0, head.size()), head) << said[0];
    EXPECT_EQ(said[0].find("reconstructed"), std::string::npos) << said[0];
    std::string what;
    if (c.boxes == 1)
      what = std::to_string(m_tracker->GetFeatureMap()->GetFeatureImageList().size()) +
             " of 16 frames were tracked.";
    else if (Solved() == 0)
      what = "no camera was solved.";
    else
      what = "the cameras of " + std::to_string(Solved()) + " of 16 frames were solved.";
    EXPECT_EQ(said[0].substr(head.size(), what.size()), what) << said[0];
    EXPECT_LT(LastListed(), 15) << "the run ended before the stop";
  }
}

// A stop while the cameras are adjusted at the end leaves them short of the solve's error; the
// word says so and how to finish.
TEST_F(StoppedRunConcurrency, AFinalEstimationCutShortSaysSo) {
  Boxes(7);
  // The last frame's camera is reported with a progress report of its own; the next one comes
  // from the final estimation's adjustment.
  std::atomic<bool> walked{false};
  std::atomic<int> after{0};
  host::SetEventObserver([&](long id, unsigned long long type, unsigned long long payload) {
    if (id != ID_CAMSOLV) return;
    if (type == eDesiredFrame &&
        uic::Tracker::ReadDesiredFrame(reinterpret_cast<const void*>(payload)) >= 15)
      walked.store(true);
    else if (type == eTrackingProgress && walked.load() && ++after == 2)
      m_tracker->StopTracking();
  });
  const size_t seen = Messages().size();
  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  WaitForRunEnd();
  host::SetEventObserver(nullptr);
  ASSERT_TRUE(walked.load());
  ASSERT_EQ(Solved(), 16u);
  ASSERT_EQ(Messages().size(), seen + 1);
  EXPECT_EQ(Messages().back(),
            "Tracking was stopped at frame 15: the cameras of 16 of 16 frames were solved. The "
            "final estimation was cut short: the cameras were not adjusted to the end; refine "
            "them (step box 10027) to finish it.");
}

// A camera run over frames a stopped run did not reach is refused before it starts, naming them
// and the range that has tracks; the solve stays, and the range the word gives solves.
TEST_F(StoppedRunConcurrency, ACameraRunPastTheTracksIsRefusedAndTheSolveStays) {
  Run(7, 7);
  const long last = LastListed();
  ASSERT_LT(last, 14);
  const size_t solved = Solved();
  ASSERT_GT(solved, 0u);
  const std::string points = Show(10131);
  for (unsigned boxes : {2u, 6u}) {
    SCOPED_TRACE(boxes);
    const std::vector<std::string> said = Run(boxes, -1);
    const std::string frames =
        last + 1 == 15 ? "frame 15 holds" : "frames " + std::to_string(last + 1) + " to 15 hold";
    EXPECT_EQ(said, std::vector<std::string>{
                        "Nothing was solved: " + frames +
                        " no 2-D tracks, so a camera run over frames 0 to 15 would solve no "
                        "camera; run the 2-D tracking over them first (step box 10025), or solve "
                        "frames 0 to " +
                        std::to_string(last) +
                        ", which have tracks: set the end frame (field 10009) to " +
                        std::to_string(last) + "."});
    EXPECT_EQ(Solved(), solved);
    EXPECT_EQ(Show(10131), points);
  }
  // As the word says: the end frame on the tracked range, and the cameras solve.
  Range(0, static_cast<double>(last));
  for (const std::string& m : Run(2, -1)) {
    EXPECT_EQ(m.find("No camera was solved"), std::string::npos) << m;
    EXPECT_EQ(m.find("Nothing was solved"), std::string::npos) << m;
  }
  EXPECT_EQ(Solved(), static_cast<size_t>(last + 1));
}

// A run that leaves fewer solved frames than the solve it started on keeps its undo step whatever
// its size: the undo limit bounds the history, not the one way back to that solve.
TEST_F(StoppedRunConcurrency, ARunThatLeavesLessKeepsItsUndoStep) {
  Run(7, -1);
  ASSERT_EQ(Solved(), 16u);
  const std::string points = Show(10131), error = Show(10133);
  uic::Preferences::GetGlobalParams()->m_undo_memory_limit = 1000;
  // The camera run again, stopped early: its step holds the whole solve before it.
  RunStoppedAtReport(2, 3);
  ASSERT_LT(Solved(), 16u);
  EXPECT_EQ(Show(10010).find("cannot be undone"), std::string::npos) << Show(10010);
  ASSERT_NE(uic::UndoMgr::GetNextCommand(false), nullptr);
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20007));
  EXPECT_EQ(Solved(), 16u);
  EXPECT_EQ(Show(10131), points);
  EXPECT_EQ(Show(10133), error);
}

// Loading a sequence or opening a project stops the run; the progress field then shows no
// progress, as for any project just opened, not the stopped run's.
TEST_F(StoppedRunConcurrency, TheProgressFieldShowsTheProjectOpenedInPlaceOfARun) {
  Run(7, -1);
  host::QueueFile(m_folder.Path("out/solved.tpj"));
  ASSERT_TRUE(Dialog().SaveProject());
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "load");
    // The run is held at its second progress report until it is stopped.
    std::atomic<int> reports{0};
    host::SetEventObserver([&](long id, unsigned long long type, unsigned long long) {
      if (id == ID_CAMSOLV && type == eTrackingProgress && ++reports == 2)
        while (m_tracker->IsTracking()) std::this_thread::yield();
    });
    Boxes(7);
    ASSERT_TRUE(host::UserPress(Dialog(), 10023));
    while (Show(10146).empty() || Show(10146) == "100%") host::Pump();
    host::QueueAnswer(true);
    if (open) {
      host::QueueFile(m_folder.Path("out/solved.tpj"));
      ASSERT_TRUE(host::ChooseMenu(Dialog(), 20003));
    } else {
      host::QueueFile(m_folder.Path("sample/") + SyntheticSequence::FileName("frame", 1));
      ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    }
    host::SetEventObserver(nullptr);
    for (int i = 0; i < 20; ++i) host::Pump();
    EXPECT_FALSE(m_tracker->HasTrackingThread());
    EXPECT_EQ(Show(10146), "");
  }
}

}  // namespace
