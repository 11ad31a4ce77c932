#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/SharedPtr.h"
#include "model/FeaturePoint3D.h"

namespace {

// The tracking thread marks and invalidates points without the list's lock while the 3-D view's
// scene sets and clears "observed in the current frame" and the cloud reads the flags: no bit
// changed on one thread is lost to a change of another bit on the other, and copies read a whole
// word.
TEST(FeaturePoint3DConcurrency, FlagChangesOnTwoThreadsAreNotLost) {
  constexpr int kRounds = 2000;
  std::vector<SharedPtr<FeaturePoint3D>> points(64);
  for (auto& p : points) p.AllocNew(1.0, 2.0, 3.0, FeaturePoint3D::eCartesian);
  std::atomic<bool> go{false};
  std::thread scene([&] {
    while (!go.load()) std::this_thread::yield();
    for (int r = 0; r < kRounds; ++r)
      for (auto& p : points) p->SetBitMaskValue(0x40, r % 2 == 0);
  });
  long seen = 0;
  std::thread viewer([&] {
    while (!go.load()) std::this_thread::yield();
    for (int r = 0; r < kRounds / 4; ++r)
      for (auto& p : points) {
        seen += p->GetBitMaskValue(0x2);
        const FeaturePoint3D copy(*p);
        seen += copy.GetBitMask() & 1;
      }
  });
  go.store(true);
  for (int r = 0; r < kRounds; ++r) {
    for (auto& p : points) {
      p->SetBitMaskValue(0x80, true);  // the reconstruction's temporary mark
      p->Toggle(0x1000);
      p->SetBitMaskValue(0x80, false);
      p->IncrementToggle(0x30000);
    }
  }
  for (auto& p : points) p->SetBitMaskValue(0x2, true);
  scene.join();
  viewer.join();
  // The scene's last round cleared 0x40; 0x1000 toggled an even number of times; the two-bit
  // counter counted kRounds modulo 4 = 0; only 0x2 remains.
  for (const auto& p : points) EXPECT_EQ(p->GetBitMask(), 0x2u);
  EXPECT_GE(seen, 0);
}

}  // namespace
