#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "model/TrackingFixture.h"
#include "pipeline/FeatureMap.h"

namespace {

// The 3-D view reads the point list under the read lock while the tracking thread appends: every
// snapshot the reader sees is a prefix of the final list, numbered by position.
TEST(FeatureMapConcurrency, ReaderIteratesWhileWriterAppends) {
  constexpr long kPoints = 100000;
  TestFeatureMap map;
  std::atomic<bool> done{false};
  long snapshots = 0;
  long bad = 0;
  std::thread reader([&] {
    std::size_t last = 0;
    for (;;) {
      const bool finished = done.load(std::memory_order_acquire);
      const ListFP3D& list = map.GetFPoint3DList();
      list.m_lock.ReadLock();
      const std::size_t n = list.size();
      for (std::size_t i = 0; i < n; ++i)
        if (list[i].IsNull() || list[i]->GetIdent() != static_cast<long>(i)) ++bad;
      list.m_lock.ReadUnlock();
      if (n < last) ++bad;
      last = n;
      ++snapshots;
      if (finished) break;
      // Pauses keep the whole-list checks from dominating the writer's run time.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (last != static_cast<std::size_t>(kPoints)) ++bad;
  });
  for (long i = 0; i < kPoints; ++i) map.AddFPoint3D(new_point3d(static_cast<double>(i)));
  done.store(true, std::memory_order_release);
  reader.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(snapshots, 0);
  EXPECT_EQ(map.GetFPoint3DList().size(), static_cast<std::size_t>(kPoints));
}

}  // namespace
