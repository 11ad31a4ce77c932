// The search for plain frames after a run stopped at them, on the tracking thread: it tells each
// frame it measures as the walk does, and a stop there ends it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "synth/SyntheticSequence.h"
#include "viewer/TrackerFixture.h"

namespace {

// A tracker that stops its run when the search tells frame stop_at.
class StoppingTracker : public TestTracker {
 public:
  void SendTrackedFrameMsg(long frame) override {
    TestTracker::SendTrackedFrameMsg(frame);
    if (frame == stop_at) StopTracking();
  }
  long stop_at = -1;
};

// A rendered frame, then black ones: the walk loses every track at its second frame.
struct BlackAfterFirst {
  BlackAfterFirst() {
    SyntheticSequence::Options options = RenderedSequence::Small(10);
    const SyntheticSequence sequence(options);
    const std::string dir = folder.Path("sequence");
    std::string error;
    EXPECT_TRUE(sequence.Write(dir, "frame", error)) << error;
    const SyntheticSequence::Image black(options.width * options.height, 0);
    list = alloc_shared<ImageList>();
    for (int file = 1; file <= 10; ++file) {
      const std::string name = dir + "/" + SyntheticSequence::FileName("frame", file);
      if (file > 1) {
        EXPECT_TRUE(SyntheticSequence::WritePng(name, black, options.width, options.height));
      }
      list->AddImage(name.c_str(), file);
    }
    map.AllocNew();
    tracker.SetFeatureMap(map);
    EXPECT_EQ(tracker.SetSequence(list), 0);
    MetaCTracker::Settings settings;
    settings.m_motionConstraint = 2;  // keeps the test reconstruction
    tracker.SetSettings(settings);
  }
  using MetaCTracker = uic::MetaCTracker;

  sequence_files::Folder folder;
  SharedPtr<ImageList> list;
  StoppingTracker tracker;
  SharedPtr<TestFeatureMap> map;
};

TEST(PlainFrameSearchConcurrency, AStopEndsTheSearchAtTheFrameItMeasures) {
  {
    BlackAfterFirst shot;
    shot.tracker.TrackAll();
    shot.tracker.WaitForEnd();
    // The pair that lost its tracks, then the frames each way from it: six one by one, then a
    // probe twice as far, which is the last frame; then frame 0 for the shot's light before the
    // stretch and its own.
    EXPECT_EQ(shot.tracker.tracked, (std::vector<long>{1, 0, 2, 3, 4, 5, 6, 7, 9, 0, 0}));
    EXPECT_EQ(shot.tracker.GetPlainFrames().first, 1);
    EXPECT_EQ(shot.tracker.GetPlainFrames().last, 9);
  }
  for (long k : {1L, 3L}) {
    SCOPED_TRACE(k);
    BlackAfterFirst shot;
    shot.tracker.stop_at = k;
    shot.tracker.TrackAll();
    shot.tracker.WaitForEnd();
    ASSERT_FALSE(shot.tracker.tracked.empty());
    EXPECT_EQ(shot.tracker.tracked.back(), k);
    EXPECT_EQ(shot.tracker.GetPlainFrames().first, -1);
    EXPECT_FALSE(shot.tracker.IsTracking());
  }
}

}  // namespace
