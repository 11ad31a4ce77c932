// A run's thread reads the polygon masks at every frame: a mask closed mid-run would hold for the
// frames after it only. The viewer keeps the open mask until the run's thread is joined, whoever
// asks it to close.

#include <gtest/gtest.h>

#include <thread>

#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

// A tracker whose run holds on its thread until it is stopped (the thread asks for the range
// first); the stopped thread then ends on the checks of its empty pass list.
class MaskRunTracker : public uic::MetaCTracker {
 public:
  ~MaskRunTracker() override { JoinTrackingThread(); }
  void GetCurrentFrameRange(long* start, long* end, long* step) const override {
    while (IsTracking()) std::this_thread::yield();
    uic::MetaCTracker::GetCurrentFrameRange(start, end, step);
  }
};

class MaskRunViewer : public TestViewer {
 public:
  using ViewerBase::m_pendingMask;
};

class MaskRunConcurrency : public ::testing::Test {
 protected:
  MaskRunConcurrency() {
    uic::UndoMgr::ClearStack();  // its commands point into the tracker about to go
    m_tracker = new MaskRunTracker();
    SharedPtr<TestFeatureMap> map;
    map.AllocNew();
    m_tracker->SetFeatureMap(map);
    for (int i = 0; i < 5; ++i) m_tracker->AddFImage(make_frame(m_tracker, i));
    uic::Controller::GetInstance()->SetCTracker(m_tracker);
    uic::Controller::GetInstance()->AddViewer(&m_viewer);
    m_viewer.SetFImage(m_tracker->GetFeatureImageFromListIndex(2));
  }
  ~MaskRunConcurrency() override {
    m_tracker->JoinTrackingThread();
    uic::UndoMgr::ClearStack();
  }
  std::size_t Masks() const { return m_tracker->GetVertexObjectPool().GetPolygonMaskList().size(); }
  // Both ways to close the open mask are refused: it stays open, and no mask is added.
  void ExpectKept(const char* when) {
    EXPECT_FALSE(m_viewer.ClosePolygonMask()) << when;
    m_viewer.NewPolygonMask();
    EXPECT_EQ(Masks(), 0u) << when;
    EXPECT_EQ(m_viewer.m_pendingMask.size(), 3u) << when;
    EXPECT_TRUE(m_viewer.GetStateFlags(uic::ViewerBase::eStatePolygonMask)) << when;
  }

  MaskRunTracker* m_tracker = nullptr;  // owned by the controller
  MaskRunViewer m_viewer;
};

TEST_F(MaskRunConcurrency, TheOpenMaskIsClosedOnlyOnceTheRunsThreadIsJoined) {
  m_viewer.NewPolygonMask();
  for (double x : {10.0, 30.0, 20.0}) m_viewer.AppendMaskPoint(vm::Vector3(x, x * x / 10, 0));
  m_tracker->StartTracking();
  ExpectKept("during the run");
  // Stopped, the thread goes on to its end: it is joined only when the user interface asks.
  m_tracker->StopTracking();
  ASSERT_TRUE(m_tracker->HasTrackingThread());
  ExpectKept("after the stop");
  m_tracker->JoinTrackingThread();
  EXPECT_TRUE(m_viewer.ClosePolygonMask());
  EXPECT_EQ(Masks(), 1u);
  EXPECT_TRUE(m_viewer.m_pendingMask.empty());
  EXPECT_FALSE(m_viewer.GetStateFlags(uic::ViewerBase::eStatePolygonMask));
}

}  // namespace
