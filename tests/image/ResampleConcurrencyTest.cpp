// The resamplers on the worker pool, and stopping the sequence writer from another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/Array.h"
#include "core/TaskServer.h"
#include "image/ArrayMapDataAccess.h"
#include "image/ImageCache.h"
#include "image/ImageScale.h"
#include "image/ImageTransform.h"
#include "image/PoolThreads.h"
#include "image/RadialDistortionMapper.h"
#include "image/RandomImage.h"
#include "image/SaveRadDist.h"
#include "image/SequenceFiles.h"

namespace {

// Records the threads that fill lines.
class ThreadRecorder : public MetaImageAccess {
 public:
  explicit ThreadRecorder(RectangleArea region) : m_region(region) {}
  // Both overloads only note the calling thread and write no pixels, so it does not matter which
  // of them a resampler picks.
  void InterpolateLine(int, int, const SamplePosition*, int) override { Record(); }
  void InterpolateLine(int, int, double, double, double, int) override { Record(); }
  RectangleArea GetDstRegion() const override { return m_region; }
  int GetFilterOrder() const override { return 1; }
  // Read without the mutex, so only after Execute has returned.
  std::set<std::thread::id> threads;

 private:
  void Record() {
    // Lines may be filled by several pool threads at once, and std::set does not allow concurrent
    // inserts.
    std::lock_guard<std::mutex> lock(m_mutex);
    threads.insert(std::this_thread::get_id());
  }
  RectangleArea m_region;
  std::mutex m_mutex;
};

}  // namespace

TEST(ResampleConcurrency, ThreadCountDoesNotChangeThePixels) {
  const Array<unsigned int, 1u> src = random_image(700, 500, 1);
  RadialDistortionMapper mapper;
  RadialDistortionParameters p;
  p.centre_x = 340.0;
  p.centre_y = 260.0;
  p.coefficients = RadialDistortionCoefficients(1e-6, 0, 0, 0);
  mapper.SetParameters(p);
  for (FilterOrder order : {eFilterNearest, eFilterBilinear, eFilterFourthOrder}) {
    Array<unsigned int, 1u> one(650, 480), four(650, 480), scaled1(333, 222), scaled4(333, 222);
    {
      // The inner block ends this pool before the next one is set up with a different size.
      PoolThreads pool(1);
      ASSERT_EQ(TransformImage32(one.GetMap(0), 0, 0, src.GetMap(0), &mapper, order, 5), 0);
      ASSERT_EQ(ScaleImageRect32(scaled1.GetMap(0), src.GetMap(0), 2.1, 2.25, 0.3, 0.0, order, 5),
                0);
    }
    {
      PoolThreads pool(4);
      ASSERT_EQ(TransformImage32(four.GetMap(0), 0, 0, src.GetMap(0), &mapper, order, 5), 0);
      ASSERT_EQ(ScaleImageRect32(scaled4.GetMap(0), src.GetMap(0), 2.1, 2.25, 0.3, 0.0, order, 5),
                0);
    }
    // Compared exactly: how lines are shared out among threads must not affect even the rounding
    // of a pixel.
    for (unsigned y = 0; y < 480; ++y)
      for (unsigned x = 0; x < 650; ++x)
        ASSERT_EQ(one.GetElementQ(x, y, 0), four.GetElementQ(x, y, 0)) << x << "," << y;
    for (unsigned y = 0; y < 222; ++y)
      for (unsigned x = 0; x < 333; ++x)
        ASSERT_EQ(scaled1.GetElementQ(x, y, 0), scaled4.GetElementQ(x, y, 0)) << x << "," << y;
  }
}

TEST(ResampleConcurrency, SmallWorkStaysOnTheCaller) {
  PoolThreads pool(4);
  {
    // At 50 x 1000 = 50000 pixels this is above the transform's limit used below, yet the scaler
    // is still expected to keep such a narrow region on the caller.
    ThreadRecorder narrow(RectangleArea(0, 0, 50, 1000));
    ImageScale scale(&narrow, 0, 0, 1, 1);
    scale.Execute();
    // Comparing whole sets also fails when no line was filled at all, as the set would be empty.
    EXPECT_EQ(narrow.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  }
  {
    // 192 x 192 = 36864 pixels: the transform's limit for the caller alone.
    class Identity : public MetaMapper {
     public:
      void Map(double& sx, double& sy, double x, double y) const override {
        sx = x;
        sy = y;
      }
    } identity;
    ThreadRecorder small(RectangleArea(0, 0, 192, 192));
    ImageTransform transform;
    transform.AddJob(&small, &identity, 0, 0, 0, 0);
    transform.Execute();
    EXPECT_EQ(small.threads, std::set<std::thread::id>{std::this_thread::get_id()});
  }
}

TEST(SaveRadDistConcurrency, CancelFromAnotherThreadStopsBetweenFrames) {
  sequence_files::Folder folder;
  const SharedPtr<ImageList> input = folder.WriteSequence("in", 6, 64, 48);
  std::vector<std::string> names;
  for (int k = 0; k < 6; ++k) names.push_back(folder.Path("out" + std::to_string(k) + ".pnm"));
  const SharedPtr<ImageList> outputs = sequence_files::list_of(names);
  ImageCache cache;
  ASSERT_EQ(cache.SetImageList(input, -1, -1), 0);

  // After the second frame the writer's callback waits until the other thread has set the flag.
  struct Shared {
    // Atomic because the writer is handed its address and reads it without taking the mutex.
    std::atomic<bool> cancel{false};
    std::mutex mutex;
    std::condition_variable changed;
    bool second_written = false;
    std::vector<long> values;  // writer thread only
  } shared;
  const SaveRadDist::ProgressCallback callback = [](void* context, long value) {
    Shared& s = *static_cast<Shared*>(context);
    s.values.push_back(value);
    // Only the second report takes part in the handshake; the closing 101 must pass straight
    // through.
    if (s.values.size() != 2) return;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.second_written = true;
    s.changed.notify_all();
    // Waiting releases the mutex, which lets the canceller wake and set the flag. The writer is
    // held here meanwhile, so the flag is certain to be set before this callback returns.
    s.changed.wait(lock, [&] { return s.cancel.load(); });
  };
  std::thread canceller([&] {
    std::unique_lock<std::mutex> lock(shared.mutex);
    // The predicate covers the case where the second frame is reported before this thread starts
    // waiting; the missed notification then does no harm.
    shared.changed.wait(lock, [&] { return shared.second_written; });
    // Set under the mutex so that it cannot fall between the writer's check of the flag and its
    // going to sleep, which would lose the wake-up and leave the writer blocked.
    shared.cancel.store(true);
    shared.changed.notify_all();
  });
  PoolThreads pool(4);
  // Starts at a value that is neither the 0 of success nor the -1 of failure, so an assignment
  // that never happened would show.
  long result = -2;
  std::thread writer([&] {
    result = SaveRadDist::RadMapImageSequence(cache, outputs, input, 0, 5, {}, 1, false,
                                              &shared.cancel, callback, &shared);
  });
  // Both joins come before result and values are read, as neither is protected by a lock.
  writer.join();
  canceller.join();
  EXPECT_EQ(result, 0);
  // Progress is (k + 1) * 100 / 6 rounded down: 16 after frame 0 and 33 after frame 1. A cancelled
  // run still closes with 101 and returns 0, like a complete one.
  EXPECT_EQ(shared.values, (std::vector<long>{16, 33, 101}));
  // Only the two frames reported before the stop have files; later ones leave none, even if work
  // on them had begun.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(std::filesystem::exists(names[k]), k < 2) << k;
}
