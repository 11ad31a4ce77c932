// With the frames shown while tracking turned off (the main job's setting), the frame a run is at
// still reaches the frame field for the progress, as a number only: the view keeps its frame and
// loads no picture. The run is held at the report of a chosen frame (the host's event observer
// runs on the tracking thread), so the moment is exact and nothing waits on time.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "core/Preferences.h"
#include "model/FeatureImage.h"
#include "plugin/SampleDialogFixture.h"

namespace {

class TrackedFrameConcurrency : public SampleDialogTest {
 protected:
  void SetUp() override {
    SampleDialogTest::SetUp();
    uic::Preferences::GetGlobalParams()->m_live_update = 0;
    host::SetEventObserver([this](long id, unsigned long long type, unsigned long long payload) {
      if (id != ID_CAMSOLV) return;
      if (type == eDesiredFrame) ++m_desired;
      if (type != eTrackedFrame) return;
      const long frame = static_cast<long>(
          uic::Tracker::ReadTrackedFrame(reinterpret_cast<const void*>(payload)));
      {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_posted.push_back(frame);
      }
      if (frame != kHoldAt || m_held.exchange(true)) return;
      // Posted before this event is queued: the events queued before it read this frame.
      m_holding.store(true);
      while (!m_release.load() && m_tracker->GetTrackingFlag()) std::this_thread::yield();
      m_holding.store(false);
    });
  }
  void TearDown() override {
    m_release.store(true);
    host::SetEventObserver(nullptr);
    SampleDialogTest::TearDown();
  }

  static constexpr long kHoldAt = 5;
  std::atomic<int> m_desired{0};
  std::atomic<bool> m_held{false}, m_holding{false}, m_release{false};
  std::mutex m_lock;
  std::vector<long> m_posted;
};

TEST_F(TrackedFrameConcurrency, TheFieldFollowsTheRunWhileTheViewKeepsItsFrame) {
  const long current = uic::Controller::GetInstance()->GetCurrentFrame();
  const FeatureImage* viewed = Dialog().GetDisplayArea().GetFImage().GetPtr();
  ASSERT_NE(viewed, nullptr);
  ASSERT_EQ(Show(10007), "0");

  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  while (!m_holding.load())
    ASSERT_TRUE(m_tracker->GetTrackingFlag()) << "the run ended before frame " << kHoldAt;
  while (host::Pump() > 0) {
  }
  EXPECT_EQ(Show(10007), "5");
  const host::Gadget* field = host::FindGadget(Dialog(), 10007);
  EXPECT_EQ(field->min, Dialog().GetCurrentStart());
  EXPECT_EQ(field->max, Dialog().GetCurrentEnd());
  EXPECT_EQ(uic::Controller::GetInstance()->GetCurrentFrame(), current);
  EXPECT_EQ(Dialog().GetDisplayArea().GetFImage().GetPtr(), viewed);

  m_release.store(true);
  WaitForRunEnd();
  EXPECT_EQ(Show(10146), "100%");
  EXPECT_EQ(Show(10007), "0");  // the end shows the range's start again
  EXPECT_EQ(m_desired.load(), 0);
  // A forward run tells each frame it reaches after the first, never going back.
  const std::lock_guard<std::mutex> guard(m_lock);
  EXPECT_TRUE(std::is_sorted(m_posted.begin(), m_posted.end()));
  for (long f = 1; f < 16; ++f)
    EXPECT_NE(std::find(m_posted.begin(), m_posted.end(), f), m_posted.end()) << f;
}

}  // namespace
