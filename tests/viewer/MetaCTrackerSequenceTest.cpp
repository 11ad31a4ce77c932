// The tracker facade's sequence: loading, the settings derived from the first frame, and applying
// changed sequence settings.

#include "viewer/MetaCTracker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "model/LogCapture.h"
#include "render/KVRObject_CameraTrack.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using sequence_files::Folder;
using Settings = uic::MetaCTracker::SequenceSettings;

// A command that does nothing when undone or redone. The tests only look at whether it is still on
// the undo stack, which tells if a sequence change cleared the stack.
class MarkerCmd : public uic::Command {
 public:
  void CreateCommand() override {}
  void Undo() override {}
  void Redo() override {}
};

// A tracker with a map and a sequence of n w x h frames loaded.
struct Loaded {
  // The map is set before the sequence is loaded. A failed load is reported by EXPECT, as the
  // ASSERT macros cannot be used in a constructor, so the test body still runs after it.
  Loaded(unsigned n, unsigned w, unsigned h) {
    map.AllocNew();
    tracker.SetFeatureMap(map);
    EXPECT_EQ(tracker.SetSequence(folder.WriteSequence("f", n, w, h)), 0);
  }
  // Tracking data the sequence change must keep or drop: a point in frame 0, a user object in the
  // scene and a command on the undo stack.
  void AddData() {
    add_point(tracker.GetFeatureImageList()[0]);
    tracker.GetSceneRef().Insert(new KVRObject(UIDBase::eCuboid));
    // The undo stack is reached through static calls and is not part of this tracker, so a test in
    // which the command survives has to clear the stack at its end.
    uic::UndoMgr::PushCommand(new MarkerCmd);
  }
  // True only if all three pieces are still there. This is not the opposite of DataGone: if only
  // some of them were dropped, both return false, so a half-done clean-up fails whichever one a
  // test expects. At least one frame must be loaded.
  bool HasData() const {
    return !tracker.GetFeatureImageList()[0]->GetFPointList().empty() && has_user_object(tracker) &&
           uic::UndoMgr::GetNextCommand(false) != nullptr;
  }
  // Looks through every frame, not just the first, because the list may have been rebuilt with
  // other frames since AddData.
  bool DataGone() const {
    for (const auto& frame : tracker.GetFeatureImageList())
      if (!frame->GetFPointList().empty()) return false;
    return !has_user_object(tracker) && uic::UndoMgr::GetNextCommand(false) == nullptr;
  }
  // Pixel width over height, read from the first frame's camera and not from the settings record,
  // so the tests can check one against the other.
  double CameraPixelAspect() const {
    const PerspectiveCamera& c = tracker.GetFeatureImageList()[0]->GetCamera();
    return c.PixelSizeX() / c.PixelSizeY();
  }

  // Members are destroyed in reverse order, so the folder object outlives the tracker that loaded
  // its files.
  Folder folder;
  uic::MetaCTracker tracker;
  SharedPtr<TestFeatureMap> map;
};

// A frame size and the settings expected from it. Sizes logged as "no name" are expected to have
// square pixels, an image aspect of width / height and 25 frames per second.
struct FormatCase {
  unsigned width, height;
  const char* name;
  double image_aspect;
  double pixel_aspect;
  double fps;
};

// The format table gives each format's pixel aspect as image aspect x height / width, so the
// sensor aspect (width / height x pixel aspect) equals the image aspect up to rounding and snaps
// to it; no format of the table is anamorphic in the sense of the info line.
TEST(MetaCTrackerSequence, SettingsFollowTheFirstFrameAndItsFormat) {
  // For 720 x 576 the pixel aspect is 4/3 x 576 / 720 = 1.0667, and 720 / 576 x 1.0667 gives 4/3
  // again as the sensor aspect. For 720 x 486 the pixel aspect is 0.9.
  const FormatCase cases[] = {
      {32, 24, "no name", 32.0 / 24.0, 1.0, 25.0},
      {40, 24, "no name", 40.0 / 24.0, 1.0, 25.0},
      {720, 576, "PAL 4:3 (DV)", 4.0 / 3.0, 4.0 / 3.0 * 576 / 720, 25.0},
      {720, 486, "NTSC 4:3 (DV)", 4.0 / 3.0, 4.0 / 3.0 * 486 / 720, 30.0},
  };
  for (const FormatCase& c : cases) {
    // Capturing starts before the load, since the notice is logged while the sequence is being
    // set.
    LogCapture log;
    Loaded l(2, c.width, c.height);
    const Settings& s = l.tracker.GetSequenceSettings();
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height);
    EXPECT_EQ(s.m_width, c.width) << what;
    EXPECT_EQ(s.m_height, c.height) << what;
    EXPECT_EQ(s.m_numImages, 2) << what;
    EXPECT_EQ(s.m_interlacing, 0) << what;
    EXPECT_FALSE(s.m_anamorphic) << what;
    EXPECT_DOUBLE_EQ(s.m_imageAspect, c.image_aspect) << what;
    // Compared exactly, without a tolerance: a sensor aspect left with its rounding error would
    // fail here.
    EXPECT_EQ(s.m_sensorAspect, s.m_imageAspect) << what;
    EXPECT_NEAR(s.m_pixelAspect, c.pixel_aspect, 1e-12) << what;
    EXPECT_NEAR(l.CameraPixelAspect(), c.pixel_aspect, 1e-12) << what;
    EXPECT_EQ(s.m_frameRate, c.fps) << what;
    // Every camera spans a 16 mm diagonal in the sensor aspect.
    EXPECT_NEAR(s.m_sensorDiagonal, 16.0, 1e-9) << what;
    // At 4:3 a diagonal of 16 mm means a sensor of 12.8 x 9.6 mm.
    EXPECT_NEAR(std::hypot(s.m_sensorWidth, s.m_sensorHeight), 16.0, 1e-9) << what;
    EXPECT_NEAR(s.m_sensorWidth / s.m_sensorHeight, s.m_sensorAspect, 1e-12) << what;
    char notice[200];
    std::snprintf(notice, sizeof notice,
                  "Notice: \"%s\", resolution %u x %u, image aspect %g, pixel aspect %g, frame "
                  "rate %g Hz",
                  c.name, c.width, c.height, c.image_aspect, c.pixel_aspect, c.fps);
    EXPECT_TRUE(log.Has(notice)) << what;
    for (const std::string& line : log.lines)
      EXPECT_EQ(line.find("anamorph not supported"), std::string::npos) << what;
  }
}

TEST(MetaCTrackerSequence, NullOrEmptyListChangesNothing) {
  Loaded l(3, 8, 6);
  l.AddData();
  LogCapture log;
  EXPECT_EQ(l.tracker.SetSequence(SharedPtr<ImageList>()), 1);
  EXPECT_EQ(l.tracker.SetSequence(alloc_shared<ImageList>()), 1);
  EXPECT_TRUE(log.Has("Warning: list with image names Null"));
  EXPECT_TRUE(log.Has("Debug: MetaCTracker::SetSequence: list with image names empty"));
  EXPECT_EQ(l.tracker.GetNumImages(), 3);
  EXPECT_TRUE(l.HasData());
  // The refused lists left the marker command on the stack, so it is removed here for the tests
  // that follow.
  uic::UndoMgr::ClearStack();
}

TEST(MetaCTrackerSequence, NewSequenceDropsTheTrackingDataUnlessRefused) {
  Loaded l(3, 8, 6);
  l.AddData();
  const long refused = l.tracker.SetSequence(sequence_files::list_of({"x.unknown-extension"}));
  EXPECT_NE(refused, 0);
  EXPECT_TRUE(l.HasData());

  // Holding the old frame keeps its memory in use, so a new frame cannot get the same address and
  // the pointer comparison below is reliable.
  const SharedPtr<FeatureImage> old_first = l.tracker.GetFeatureImageList()[0];
  EXPECT_EQ(l.tracker.SetSequence(l.folder.WriteSequence("g", 5, 10, 6)), 0);
  EXPECT_EQ(l.tracker.GetNumImages(), 5);
  EXPECT_NE(l.tracker.GetFeatureImageList()[0].GetPtr(), old_first.GetPtr());
  EXPECT_TRUE(l.DataGone());
  // The scene shows the new frames: their camera path, the first of them in the camera object.
  EXPECT_EQ(l.tracker.GetScene().GetCameraTrack()->GetPoints().size(), 5u);
  EXPECT_EQ(l.tracker.GetScene().GetCurrentFrame(), l.tracker.GetFeatureImageList()[0].GetPtr());
  EXPECT_EQ(l.tracker.GetSequenceSettings().m_width, 10u);
  EXPECT_EQ(l.tracker.GetSequenceSettings().m_numImages, 5);
}

TEST(MetaCTrackerSequence, EqualRecordChangesNothingButStillSignals) {
  Loaded l(2, 32, 24);
  TrackerListener listener(l.tracker);
  // A copy, so the check after the call compares with the earlier values and not with the record
  // itself.
  const Settings before = l.tracker.GetSequenceSettings();
  EXPECT_FALSE(l.tracker.SetSequenceSettings(before));
  EXPECT_EQ(l.tracker.GetSequenceSettings(), before);
  EXPECT_EQ(listener.messages, std::vector<int>{uic::MetaCTracker::eDataChanged});
}

TEST(MetaCTrackerSequence, ImageAspectMovesTheSensorUnlessAnamorphic) {
  struct Case {
    bool anamorphic;
    double sensor_aspect;  // after the image aspect became 16:9
  };
  // At 32 x 24, a sensor that follows to 16:9 gives pixels of 16/9 x 24 / 32 = 1.333. An
  // anamorphic one stays at 4:3, and its pixels stay square.
  const Case cases[] = {{false, 16.0 / 9.0}, {true, 32.0 / 24.0}};
  for (const Case& c : cases) {
    Loaded l(2, 32, 24);
    Settings s = l.tracker.GetSequenceSettings();
    s.m_anamorphic = c.anamorphic;
    s.m_imageAspect = 16.0 / 9.0;
    EXPECT_TRUE(l.tracker.SetSequenceSettings(s)) << c.anamorphic;
    const Settings& now = l.tracker.GetSequenceSettings();
    EXPECT_EQ(now.m_anamorphic, c.anamorphic);
    EXPECT_EQ(now.m_imageAspect, 16.0 / 9.0) << c.anamorphic;
    EXPECT_EQ(now.m_sensorAspect, c.sensor_aspect) << c.anamorphic;
    // Pixel width over height = sensor aspect x height / width.
    EXPECT_NEAR(l.CameraPixelAspect(), c.sensor_aspect * 24 / 32, 1e-12) << c.anamorphic;
    EXPECT_NEAR(now.m_pixelAspect, c.sensor_aspect * 24 / 32, 1e-12) << c.anamorphic;
  }
}

// Pixel aspect, diagonal and sensor width are read back from the cameras, so the requested 2.0, 30
// and 1 are replaced by 1, 16 and 12.8. The frame rate is taken as requested and passed on to the
// map.
TEST(MetaCTrackerSequence, RequestedPixelAspectAndDiagonalFollowTheCameras) {
  Loaded l(2, 32, 24);
  Settings s = l.tracker.GetSequenceSettings();
  s.m_pixelAspect = 2.0;
  s.m_sensorDiagonal = 30.0;
  s.m_sensorWidth = 1.0;
  s.m_frameRate = 24.0;
  EXPECT_TRUE(l.tracker.SetSequenceSettings(s));
  const Settings& now = l.tracker.GetSequenceSettings();
  EXPECT_NEAR(now.m_pixelAspect, 1.0, 1e-12);
  EXPECT_NEAR(now.m_sensorDiagonal, 16.0, 1e-9);
  EXPECT_NEAR(now.m_sensorWidth, 12.8, 1e-9);
  EXPECT_EQ(now.m_frameRate, 24.0);
  EXPECT_EQ(l.map->GetFrameRate(), 24.0f);
}

TEST(MetaCTrackerSequence, NewInterlacingRebuildsTheFramesFromTheCache) {
  struct Case {
    int interlacing;
    int images;  // per two files
    unsigned method;
    bool top_first;
  };
  // Modes 1 and 2 give one frame per file, 3 and 4 give two, so two files become four frames.
  // Within each pair the cache method is the same and only the field order differs.
  const Case cases[] = {{1, 2, 4, true}, {2, 2, 4, false}, {3, 4, 5, true}, {4, 4, 5, false}};
  for (const Case& c : cases) {
    Loaded l(2, 32, 24);
    l.AddData();
    const SharedPtr<FeatureImage> old_first = l.tracker.GetFeatureImageList()[0];
    TrackerListener listener(l.tracker);
    Settings s = l.tracker.GetSequenceSettings();
    s.m_interlacing = c.interlacing;
    EXPECT_TRUE(l.tracker.SetSequenceSettings(s)) << c.interlacing;
    const ImageCache& cache = l.tracker.GetImageCache();
    EXPECT_EQ(cache.GetDeInterlacingMethod(), c.method) << c.interlacing;
    EXPECT_EQ(cache.GetTopFieldFirst(), c.top_first) << c.interlacing;
    EXPECT_EQ(l.tracker.GetSequenceSettings().m_interlacing, c.interlacing);
    EXPECT_EQ(l.tracker.GetSequenceSettings().m_numImages, c.images) << c.interlacing;
    ASSERT_EQ(l.tracker.GetNumImages(), c.images) << c.interlacing;
    EXPECT_NE(l.tracker.GetFeatureImageList()[0].GetPtr(), old_first.GetPtr()) << c.interlacing;
    EXPECT_TRUE(l.DataGone()) << c.interlacing;
    // One message is expected, even though the frames were rebuilt and the tracking data dropped.
    EXPECT_EQ(listener.messages, std::vector<int>{uic::MetaCTracker::eDataChanged});
  }
}

// An unknown mode leaves the record, the cache, the frames and the tracking data as they were and
// returns false, yet listeners still get their message.
TEST(MetaCTrackerSequence, UnknownInterlacingIsRefused) {
  Loaded l(2, 32, 24);
  l.AddData();
  const SharedPtr<FeatureImage> first = l.tracker.GetFeatureImageList()[0];
  TrackerListener listener(l.tracker);
  LogCapture log;
  Settings s = l.tracker.GetSequenceSettings();
  s.m_interlacing = 7;
  EXPECT_FALSE(l.tracker.SetSequenceSettings(s));
  EXPECT_TRUE(log.Has("Warning: unkown deinterlacing method: 7"));
  EXPECT_EQ(l.tracker.GetSequenceSettings().m_interlacing, 0);
  EXPECT_EQ(l.tracker.GetImageCache().GetDeInterlacingMethod(), 0u);
  EXPECT_EQ(l.tracker.GetFeatureImageList()[0].GetPtr(), first.GetPtr());
  EXPECT_TRUE(l.HasData());
  EXPECT_EQ(listener.messages, std::vector<int>{uic::MetaCTracker::eDataChanged});
  uic::UndoMgr::ClearStack();
}

TEST(MetaCTrackerSequence, ClearAllKeepsFramesAndSettings) {
  Loaded l(2, 32, 24);
  Settings s = l.tracker.GetSequenceSettings();
  s.m_interlacing = 1;
  l.tracker.SetSequenceSettings(s);
  // Added after the interlacing change, because that change rebuilds the frames and would drop the
  // data before ClearAll is tested.
  l.AddData();
  // Makes sure a current frame is set, so that the null expected below is the work of ClearAll.
  ASSERT_NE(l.tracker.GetScene().GetCurrentFrame(), nullptr);
  l.tracker.ClearAll();
  EXPECT_TRUE(l.DataGone());
  EXPECT_EQ(l.tracker.GetScene().GetCurrentFrame(), nullptr);
  EXPECT_EQ(l.tracker.GetNumImages(), 2);
  // The interlacing set to 1 above is back at 0 after ClearAll, while the two frames stay in the
  // list.
  EXPECT_EQ(l.tracker.GetSequenceSettings().m_interlacing, 0);
  EXPECT_EQ(l.tracker.GetSequenceSettings().m_frameRate, 25.0);
}

}  // namespace
