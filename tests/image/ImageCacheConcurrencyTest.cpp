/*
 * Runs ImageCache under several threads and checks that a frame is decoded once, arrives complete
 * and survives list changes and destruction. Each frame is one constant colour, so complete_in can
 * tell a torn or unfinished frame from a few pixels. run_together releases the fetching threads at
 * the same moment, while PreloadMap brings in the cache's own thread. Results go into one vector
 * element per thread and are judged in the main thread after the join.
 */
#include "image/ImageCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "SequenceFiles.h"
#include "image/ImageList.h"

namespace {

using sequence_files::Folder;
using sequence_files::LogCapture;

// Frame f of list `which` is one constant colour, different for every (list, frame).
unsigned colour_of(unsigned which, unsigned f) { return 0x010101u * (16 * which + 8 * f + 7); }

// The list number is part of the file prefix, so two lists can share a folder without overwriting
// each other's files.
SharedPtr<ImageList> flat_sequence(const Folder& folder, unsigned which, unsigned frames) {
  std::string prefix = "l";
  prefix += std::to_string(which);
  prefix += '_';
  return folder.WriteSequence(
      prefix, frames, 24, 12,
      [which](unsigned f, unsigned, unsigned) { return colour_of(which, f); });
}

// The frame is whole and of one of the given colours (its last plane is written last).
bool complete_in(const SharedPtr<const ImageCache::CachedImage>& frame,
                 std::vector<unsigned> colours) {
  if (frame.IsNull() || frame->HasError()) return false;
  const ArrayMap<const unsigned int> full = frame->GetMap_BGRA();
  const ArrayMap<const unsigned char> quarter = frame->GetMap_Lum4();
  // The last pixel is the reference, because it is missing longest in a frame still being filled.
  // Comparing it with the first pixel and with the last one of the quarter-size luminance covers
  // both ends of the work.
  const unsigned c = full.GetElementQ(full.GetWidth() - 1, full.GetHeight() - 1);
  bool known = false;
  for (unsigned k : colours) known |= k == c;
  return known && full.GetElementQ(0, 0) == c &&
         quarter.GetElementQ(quarter.GetWidth() - 1, quarter.GetHeight() - 1) == (c & 0xFF);
}

// Runs fn(i) on n threads that start together.
template <class F>
void run_together(int n, F fn) {
  // No thread passes the latch before all n have arrived, which makes their calls overlap as far
  // as possible.
  std::latch start(n);
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      fn(i);
    });
  // The threads use fn and start by reference, so they must have ended before this function
  // returns.
  for (std::thread& t : threads) t.join();
}

TEST(ImageCacheConcurrency, OneDecodeForManyThreads) {
  Folder folder;
  ImageCache cache;
  ASSERT_EQ(cache.SetImageList(flat_sequence(folder, 0, 3), -1, -1), 0);
  for (unsigned frame = 0; frame < 3; ++frame) {
    constexpr int kThreads = 6;
    std::vector<const ImageCache::CachedImage*> got(kThreads);
    // An int per thread, not vector<bool>, whose packed bits would make writes to neighbouring
    // elements a data race.
    std::vector<int> ok(kThreads);
    run_together(kThreads, [&](int i) {
      SharedPtr<const ImageCache::CachedImage> f = cache.GetCachedImage(frame);
      // The address is only compared later, to show that the threads shared one record.
      got[i] = f.GetPtr();
      ok[i] = complete_in(f, {colour_of(0, frame)});
    });
    // The counter runs on over the loop: a second decode of any frame would put it above frame +
    // 1.
    EXPECT_EQ(cache.GetNumberOfDecodes(), frame + 1);
    for (int i = 0; i < kThreads; ++i) {
      EXPECT_TRUE(ok[i]) << "thread " << i;
      EXPECT_EQ(got[i], got[0]);
    }
  }
}

TEST(ImageCacheConcurrency, BothFieldsOfOneEntryDecodeOnce) {
  Folder folder;
  ImageCache cache;
  cache.SetDeInterlacingMethod(ImageCache::eBothFieldsInterpolated);
  ASSERT_EQ(cache.SetImageList(flat_sequence(folder, 0, 3), -1, -1), 0);
  for (unsigned entry = 0; entry < 3; ++entry) {
    std::vector<int> ok(4);
    run_together(4, [&](int i) {
      // Images 2 * entry and 2 * entry + 1 are the two fields of one file. Even threads ask for
      // the first and odd ones for the second, so both are wanted while the decode runs.
      ok[i] = complete_in(cache.GetCachedImage(2 * entry + i % 2), {colour_of(0, entry)});
    });
    EXPECT_EQ(cache.GetNumberOfDecodes(), entry + 1);
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ok[i]) << "entry " << entry << " thread " << i;
  }
}

TEST(ImageCacheConcurrency, PreloadAndFetchOfTheSameFrame) {
  Folder folder;
  ImageCache cache;
  constexpr unsigned kFrames = 8;
  ASSERT_EQ(cache.SetImageList(flat_sequence(folder, 0, kFrames), -1, -1), 0);
  for (unsigned f = 0; f < kFrames; ++f) {
    // The fetch follows at once, so it may find the frame waiting, in work or finished. In each
    // case the total must stay at one decode per frame.
    cache.PreloadMap(f);
    EXPECT_TRUE(complete_in(cache.GetCachedImage(f), {colour_of(0, f)})) << "frame " << f;
  }
  EXPECT_EQ(cache.GetNumberOfDecodes(), kFrames);
}

TEST(ImageCacheConcurrency, WaitersOfAPreloadedFrameShareItsCompletion) {
  // The preload thread leaves the reduced planes of a frame that fetchers wait for to one of them.
  Folder folder;
  ImageCache cache;
  constexpr unsigned kFrames = 6;
  ASSERT_EQ(cache.SetImageList(flat_sequence(folder, 0, kFrames), -1, -1), 0);
  for (unsigned f = 0; f < kFrames; ++f) {
    std::vector<int> ok(4);
    cache.PreloadMap(f);
    run_together(4,
                 [&](int i) { ok[i] = complete_in(cache.GetCachedImage(f), {colour_of(0, f)}); });
    for (int i = 0; i < 4; ++i) EXPECT_TRUE(ok[i]) << "frame " << f << " thread " << i;
  }
  EXPECT_EQ(cache.GetNumberOfDecodes(), kFrames);
}

TEST(ImageCacheConcurrency, EveryFetchedFrameIsComplete) {
  // With room for one frame, records of one image are dropped and made again while others still
  // wait for the first: each waiter must get a finished frame.
  Folder folder;
  ImageCache cache;
  cache.SetNumberOfCachedImages(1);
  ASSERT_EQ(cache.SetImageList(flat_sequence(folder, 0, 3), -1, -1), 0);
  std::vector<int> bad(4, 0);
  run_together(4, [&](int i) {
    // Seeds start at 1 because minstd_rand turns seed 0 into 1, which would give threads 0 and 1
    // the same sequence.
    std::minstd_rand random(i + 1);
    for (int k = 0; k < 80; ++k) {
      const unsigned f = random() % 3;
      // Now and then another frame than the one fetched next is preloaded, which competes for the
      // single place in the cache.
      if (k % 7 == 0) cache.PreloadMap((f + 1) % 3);
      bad[i] += !complete_in(cache.GetCachedImage(f), {colour_of(0, f)});
    }
  });
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bad[i], 0) << "thread " << i;
}

TEST(ImageCacheConcurrency, SwappingTheListWhileFramesDecode) {
  Folder folder;
  const SharedPtr<ImageList> lists[2] = {flat_sequence(folder, 0, 4), flat_sequence(folder, 1, 4)};
  LogCapture quiet;
  ImageCache cache;
  ASSERT_EQ(cache.SetImageList(lists[0], -1, -1), 0);
  std::atomic<bool> done{false};
  std::vector<int> wrong(2, 0);
  std::vector<std::thread> fetchers;
  for (int t = 0; t < 2; ++t) {
    fetchers.emplace_back([&, t] {
      for (unsigned k = 0; !done.load(); ++k) {
        const unsigned f = k % 4;
        cache.PreloadMap((f + 1) % 4);
        // The shared pointer keeps the frame alive while it is examined, even if a swap empties
        // the cache meanwhile.
        const SharedPtr<const ImageCache::CachedImage> frame = cache.GetCachedImage(f);
        // A frame asked for just before a swap may come back failed, never mixed up or torn.
        if (!frame.IsNull() && !frame->HasError())
          wrong[t] += !complete_in(frame, {colour_of(0, f), colour_of(1, f)});
      }
    });
  }
  // EXPECT rather than ASSERT, since returning here would destroy threads that are still joinable
  // and end the program. The last of the twelve swaps is number 11, which leaves lists[1] in
  // place.
  for (int swap = 0; swap < 12; ++swap) EXPECT_EQ(cache.SetImageList(lists[swap % 2], -1, -1), 0);
  // Has to come before the joins, or the fetchers would loop forever.
  done = true;
  for (std::thread& t : fetchers) t.join();
  EXPECT_EQ(wrong[0] + wrong[1], 0);
  // Grey 39 belongs to list 1, while the same frame of list 0 is 23, so a frame left over from the
  // old list would show.
  EXPECT_TRUE(complete_in(cache.GetCachedImage(2), {colour_of(1, 2)}));
}

TEST(ImageCacheConcurrency, DestroyingTheCacheWhilePreloadingJoins) {
  Folder folder;
  const SharedPtr<ImageList> list = flat_sequence(folder, 0, 4);
  for (int round = 0; round < 4; ++round) {
    auto cache = std::make_unique<ImageCache>();
    ASSERT_EQ(cache->SetImageList(list, -1, -1), 0);
    for (unsigned f = 0; f < 4; ++f) cache->PreloadMap(f);
    // Odd rounds wait until frame 3 is there, even rounds destroy the cache right after the
    // requests, so that the thread is met in different states.
    if (round % 2) cache->GetCachedImage(3);
    cache.reset();  // must stop and join the preload thread, whatever it is doing
  }
}

}  // namespace
