/*
 * Drives the one controller instance through frame changes, range edits, sequence loads, clearing,
 * viewer handling and tracker replacement, checking both the resulting state and how many signals
 * went out. The controller outlives a single test, so a tracker registered in one test stays there
 * for later ones in the same process; most tests therefore begin by registering a fresh one. A
 * Signals object is created after the setup it should not count, and from then on its counters
 * show what the tested calls emitted. Viewers and trackers are compared by pointer, so identity
 * matters and not just equal contents.
 */
#include "viewer/Controller.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "core/HasSlots.h"
#include "model/LogCapture.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"
#include "viewer/ViewerBase.h"

namespace {

using sequence_files::Folder;
using uic::Controller;

Controller& controller() { return *Controller::GetInstance(); }

// Counts the controller's signals while it lives.
class Signals : public HasSlots {
 public:
  Signals() {
    Controller& c = controller();
    c.m_frameSignal.connect(this, &Signals::OnFrame);
    c.m_statusSignal.connect(this, &Signals::OnStatus);
    c.m_sequenceSignal.connect(this, &Signals::OnSequence);
    c.m_objectPoolSignal.connect(this, &Signals::OnObjectPool);
    c.m_needSaveSignal.connect(this, &Signals::OnNeedSave);
    c.m_infoSignal.connect(this, &Signals::OnInfo);
  }
  void OnFrame() { ++frames; }
  void OnStatus() { ++statuses; }
  void OnSequence() { ++sequences; }
  void OnObjectPool() { ++object_pools; }
  void OnNeedSave() { ++need_saves; }
  // Stored as int so that a label outside the enum can be compared with a plain number, as
  // InfoLabelsAndNeedSave does with 5.
  void OnInfo(Controller::InfoEnum label) { infos.push_back(label); }

  int frames = 0, statuses = 0, sequences = 0, object_pools = 0, need_saves = 0;
  std::vector<int> infos;
};

// A new tracker with n frames, registered with the controller (which owns it).
uic::MetaCTracker& register_tracker(int n) {
  // Created first because the frames are built with a pointer to it. The returned reference is
  // valid until the next tracker is registered, which deletes this one.
  auto* tracker = new uic::MetaCTracker();
  SharedPtr<TestFeatureMap> map;
  map.AllocNew();
  tracker->SetFeatureMap(map);
  for (int i = 0; i < n; ++i) tracker->AddFImage(make_frame(tracker, i));
  controller().SetCTracker(tracker);
  return *tracker;
}

// Does nothing when run. It just occupies the undo stack, so that a test can tell whether the
// stack was emptied.
class MarkerCmd : public uic::Command {
 public:
  void CreateCommand() override {}
  void Undo() override {}
  void Redo() override {}
};

// Frame 9 is already current: asking for it again sends nothing unless forced (count 1), while
// moving to 10 sends a signal without force (count 2).
TEST(Controller, SameFrameActsOnlyWhenForced) {
  register_tracker(12);
  controller().SetCurrentFrame(9, true);
  Signals s;
  controller().SetCurrentFrame(9, false);
  EXPECT_EQ(s.frames, 0);
  controller().SetCurrentFrame(9, true);
  EXPECT_EQ(s.frames, 1);
  controller().SetCurrentFrame(10, false);
  EXPECT_EQ(s.frames, 2);
  EXPECT_EQ(controller().GetCurrentFrame(), 10);
}

TEST(Controller, StatusShowsTheFrameFileNameFor2Seconds) {
  Folder folder;
  uic::MetaCTracker& tracker = register_tracker(0);
  ASSERT_EQ(controller().SetSequence(folder.WriteSequence("s", 3, 8, 6)), 0);
  Signals s;
  // Forced, so the status is set even if loading already made frame 1 the current one.
  controller().SetCurrentFrame(1, true);
  EXPECT_EQ(controller().GetMsg(), tracker.GetFeatureImageList()[1]->GetFileName());
  EXPECT_EQ(controller().GetTimeout(), 2000);
  EXPECT_EQ(s.statuses, 1);

  // A frame without a file name, and a frame outside the list, leave the status as it is.
  tracker.AddFImage(make_frame(&tracker, 3));
  // Index 3 is the frame just appended behind the three loaded ones; 7 lies past the end of the
  // four. The message and the count must still be those of frame 1.
  controller().SetCurrentFrame(3, true);
  controller().SetCurrentFrame(7, true);
  EXPECT_EQ(controller().GetMsg(), tracker.GetFeatureImageList()[1]->GetFileName());
  EXPECT_EQ(s.statuses, 1);
}

// The moved end of the range gives way, not the other one. From the range 2 to 6, a start of 8 is
// cut to 6 and an end of 1 is raised to 2, while an end of 9 is taken as given.
TEST(Controller, RangeStartStaysAtMostTheEndAndTheEndAtLeastTheStart) {
  struct Case {
    bool set_start;
    unsigned long value;
    long start, end;
  };
  const Case cases[] = {
      {true, 4, 4, 6},  {true, 8, 6, 6},  {true, 6, 6, 6},
      {false, 9, 2, 9}, {false, 1, 2, 2}, {false, 2, 2, 2},
  };
  uic::MetaCTracker& tracker = register_tracker(10);
  for (const Case& c : cases) {
    // Set on the tracker directly, before Signals exists, so every case starts from 2 to 6
    // whatever the last one left, and this reset is not counted.
    tracker.SetStartFrame(2);
    tracker.SetEndFrame(6);
    Signals s;
    if (c.set_start)
      controller().SetRangeStartFrame(c.value);
    else
      controller().SetRangeEndFrame(c.value);
    EXPECT_EQ(tracker.GetStartFrame(), c.start) << c.set_start << " " << c.value;
    EXPECT_EQ(tracker.GetEndFrame(), c.end) << c.set_start << " " << c.value;
    // One signal per call, whether or not the value was clamped.
    EXPECT_EQ(s.frames, 1);
  }
}

// The clearing comes before the list is checked, so a null list returns 1 but has already cost the
// undo stack, the viewers' frames and the need-save flag.
TEST(Controller, SetSequenceClearsUndoAndViewersEvenWhenRefused) {
  Folder folder;
  uic::MetaCTracker& tracker = register_tracker(3);
  TestViewer viewer;
  controller().AddViewer(&viewer);
  // The viewer gets a frame, the stack a command and the flag true, so that the checks below see a
  // change and not a state that was there from the start.
  viewer.SetFImage(tracker.GetFeatureImageList()[1]);
  uic::UndoMgr::PushCommand(new MarkerCmd);
  controller().SetNeedSave(true);
  {
    Signals s;
    LogCapture log;
    EXPECT_EQ(controller().SetSequence(SharedPtr<ImageList>()), 1);
    EXPECT_TRUE(log.Has("Warning: list with image names Null"));
    EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
    EXPECT_TRUE(viewer.GetFImage().IsNull());
    EXPECT_FALSE(controller().GetNeedSave());
    EXPECT_EQ(s.sequences, 1);  // from the clearing only
    EXPECT_EQ(s.object_pools, 1);
  }
  Signals s;
  viewer.repaints = 0;
  ASSERT_EQ(controller().SetSequence(folder.WriteSequence("s", 4, 8, 6)), 0);
  ASSERT_EQ(tracker.GetNumImages(), 4);
  EXPECT_EQ(viewer.GetFImage().GetPtr(), tracker.GetFeatureImageList()[0].GetPtr());
  // The sequence slot of the clearing; the reset: its zoom fit, the selection slot of its
  // deselection and its own repaint; the zoom fit of the first frame; the sequence slot at the end.
  EXPECT_EQ(viewer.repaints, 6);
  EXPECT_EQ(s.sequences, 2);
}

TEST(Controller, ClearAllEmptiesTheProject) {
  uic::MetaCTracker& tracker = register_tracker(3);
  add_point(tracker.GetFeatureImageList()[0]);
  uic::UndoMgr::PushCommand(new MarkerCmd);
  TestViewer viewer;
  controller().AddViewer(&viewer);
  viewer.SetFImage(tracker.GetFeatureImageList()[0]);
  // Makes sure the scene does hold a frame, otherwise the null check after ClearAll would prove
  // nothing.
  ASSERT_NE(tracker.GetScene().GetCurrentFrame(), nullptr);
  Signals s;
  controller().ClearAll();
  EXPECT_EQ(tracker.GetNumImages(), 0);
  // The frames are gone: the scene keeps no pointer to them.
  EXPECT_EQ(tracker.GetScene().GetCurrentFrame(), nullptr);
  EXPECT_EQ(uic::UndoMgr::GetNextCommand(false), nullptr);
  EXPECT_TRUE(viewer.GetFImage().IsNull());
  EXPECT_EQ(s.sequences, 1);
  EXPECT_EQ(s.object_pools, 1);
  EXPECT_EQ(s.need_saves, 1);
}

// The settings are compared with the current ones first; writing back what was just read is
// silent. The second half relies on the loaded sequence having a frame rate other than 30.
TEST(Controller, SequenceSettingsSignalOnlyAChange) {
  Folder folder;
  uic::MetaCTracker& tracker = register_tracker(0);
  ASSERT_EQ(controller().SetSequence(folder.WriteSequence("s", 2, 8, 6)), 0);
  Signals s;
  uic::MetaCTracker::SequenceSettings settings = controller().GetSequenceSettings();
  controller().SetSequenceSettings(settings);
  EXPECT_EQ(s.sequences, 0);
  settings.m_frameRate = 30.0;
  controller().SetSequenceSettings(settings);
  EXPECT_EQ(s.sequences, 1);
  EXPECT_EQ(tracker.GetSequenceSettings().m_frameRate, 30.0);
}

TEST(Controller, ViewerGroupKnowsItsViewersAndTheActiveOne) {
  register_tracker(8);
  // Held by pointer so that it can be destroyed in the middle of the test, while the other two
  // live to its end.
  auto first = std::make_unique<TestViewer>();
  TestViewer second;
  TestViewer stranger;
  controller().AddViewer(first.get());
  controller().AddViewer(&second);
  // The viewer added first is the active one, and adding a second does not change that.
  EXPECT_EQ(controller().GetActiveViewer(), first.get());

  // The frame signal shows frame 2 in every viewer; then one viewer is given another frame.
  controller().SetCurrentFrame(2, true);
  second.SetFImage(controller().GetCTracker()->GetFeatureImageList()[5]);
  // This viewer was not added to the group, so the call is ignored and the active viewer stays.
  controller().SetActiveViewer(stranger);
  EXPECT_EQ(controller().GetActiveViewer(), first.get());
  controller().SetActiveViewer(second);
  EXPECT_EQ(controller().GetActiveViewer(), &second);
  // Activating a viewer takes over the frame it shows: the current frame goes from 2 to 5.
  EXPECT_EQ(controller().GetCurrentFrame(), 5);

  // The earlier steps may have repainted the viewers, so the checks count from here.
  const int first_before = first->repaints, second_before = second.repaints,
            stranger_before = stranger.repaints;
  controller().RepaintAllViewer();
  EXPECT_EQ(first->repaints, first_before + 1);
  EXPECT_EQ(second.repaints, second_before + 1);
  EXPECT_EQ(stranger.repaints, stranger_before);

  // A destroyed viewer leaves the group.
  controller().SetActiveViewer(*first);
  first.reset();
  EXPECT_EQ(controller().GetActiveViewer(), &second);
  controller().RepaintAllViewer();
  EXPECT_EQ(second.repaints, second_before + 2);
}

TEST(Controller, InfoLabelsAndNeedSave) {
  Signals s;
  controller().UpdateInfoLabel(Controller::eInfoFirst, "first");
  controller().UpdateInfoLabel(Controller::eInfoSecond, "second");
  // An unknown label changes neither text, yet the signal is still sent with the value 5.
  controller().UpdateInfoLabel(static_cast<Controller::InfoEnum>(5), "neither");
  EXPECT_EQ(controller().GetInfo().m_first, "first");
  EXPECT_EQ(controller().GetInfo().m_second, "second");
  EXPECT_EQ(s.infos, (std::vector<int>{0, 1, 5}));
  controller().SetNeedSave(true);
  EXPECT_TRUE(controller().GetNeedSave());
  EXPECT_EQ(s.need_saves, 1);
}

// Runs alone in its process (as ctest runs every test): the controller has no tracker yet.
TEST(Controller, WithoutTrackerNothingHappens) {
  // Skips instead of resetting, because SetCTracker refuses null and so cannot take a registered
  // tracker away.
  if (controller().GetCTracker() != nullptr) GTEST_SKIP() << "needs a process of its own";
  Signals s;
  // -1 means there is no tracker; with one registered, the same null list gives 1.
  EXPECT_EQ(controller().SetSequence(SharedPtr<ImageList>()), -1);
  controller().ClearAll();
  controller().SetRangeStartFrame(3);
  controller().SetRangeEndFrame(3);
  controller().SetSequenceSettings(uic::MetaCTracker::SequenceSettings());
  EXPECT_EQ(controller().GetScene(), nullptr);
  EXPECT_EQ(controller().GetSequenceSettings(), uic::MetaCTracker::SequenceSettings());
  EXPECT_EQ(s.frames + s.sequences + s.object_pools + s.need_saves, 0);
}

TEST(ControllerConcurrency, ReplacingTheTrackerJoinsItsThread) {
  auto* tracker = new TestTracker();
  controller().SetCTracker(tracker);
  // Both flags are written by the tracking thread and read here, hence atomic. The callback holds
  // them by reference, so the run must end before this test returns.
  std::atomic<bool> entered{false};
  std::atomic<bool> stopped_seen{false};
  // The run waits until it is stopped: only a join of the replaced tracker lets it end.
  tracker->on_thread_start = [tracker, &entered, &stopped_seen] {
    entered = true;
    while (tracker->IsTracking()) std::this_thread::yield();
    stopped_seen = true;
  };
  // Started after the callback is set, since the thread runs it. The wait that follows makes sure
  // the run is inside the callback before the tracker is replaced.
  tracker->StartTracking();
  while (!entered) std::this_thread::yield();
  controller().SetCTracker(new uic::MetaCTracker());
  // Read right after the replacement without waiting: it is true because SetCTracker returned only
  // once the run had seen the stop and finished.
  EXPECT_TRUE(stopped_seen);
  EXPECT_NE(controller().GetCTracker(), tracker);
}

TEST(Controller, RegisteringRefusesNullAndTheSameTracker) {
  uic::MetaCTracker& tracker = register_tracker(1);
  LogCapture log;
  controller().SetCTracker(nullptr);
  controller().SetCTracker(&tracker);
  EXPECT_TRUE(log.Has("Warning: :SetCTracker: tracker is Null"));
  EXPECT_TRUE(log.Has("Warning: :SetCTracker: new tracker = old tracker"));
  // Registering the same tracker must leave it alive, since replacing normally deletes the old
  // one.
  EXPECT_EQ(controller().GetCTracker(), &tracker);
  EXPECT_EQ(controller().GetScene(), &tracker.GetSceneRef());
}

// The tracking manager's change reaches the controller's listeners as an object-pool change, from
// the registered tracker only, once per emission.
TEST(Controller, TrackerChangeSignalIsTheObjectPoolSignal) {
  uic::MetaCTracker& first = register_tracker(1);
  Signals signals;
  first.m_changeSignal.Emit();
  EXPECT_EQ(signals.object_pools, 1);
  // From here on the first reference is dangling. The listener stays connected, as it listens to
  // the controller and not to a tracker.
  uic::MetaCTracker& second = register_tracker(1);  // deletes the first
  second.m_changeSignal.Emit();
  // Exactly 2: the registration itself added nothing, and the second tracker's change arrived
  // once.
  EXPECT_EQ(signals.object_pools, 2);
}

}  // namespace
