// Frames without features to track stop a run that tracks. The end of the run names them (first
// and last file, how many), says what to track instead, and gives no count of reconstructed
// frames beside "No camera was solved". Before, a shot opening on two black frames said "Only 2 of
// 12 frames were reconstructed. No camera was solved: the frames (240x180 pixels) keep at most 0
// tracks ...; the frames are too small or too plain", and so did black, grey and tiny sequences.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "plugin/ShotDialogFixture.h"
#include "synth/SyntheticSequence.h"

namespace {

class PlainFramesWord : public ShotDialogTest {
 protected:
  // A shot in folder `name`: the files of `plain` (file numbers) flat pictures of that grey, the
  // others rendered, all of one size.
  std::string Write(const std::string& name, int files, const std::vector<int>& plain,
                    unsigned grey = 0, unsigned width = 240, unsigned height = 180) {
    const std::string folder = m_folder.Path(name);
    std::filesystem::create_directories(folder);
    SyntheticSequence::Options options = SmallShot(files);
    options.width = width;
    options.height = height;
    std::string error;
    EXPECT_TRUE(SyntheticSequence(options).Write(folder, "frame", error)) << error;
    const SyntheticSequence::Image flat(static_cast<std::size_t>(width) * height, grey * 0x010101u);
    for (int file : plain)
      EXPECT_TRUE(SyntheticSequence::WritePng(
          folder + "/" + SyntheticSequence::FileName("frame", file), flat, width, height));
    return folder;
  }
  // Loads the sequence of the picked file, tracks and solves it as the main job does, and returns
  // the messages the run's end showed.
  std::vector<std::string> Track(const std::string& picked, long frames) {
    if (m_tracker->GetNumImages() > 0) host::QueueAnswer(true);
    host::QueueFile(picked);
    EXPECT_TRUE(host::ChooseMenu(Dialog(), 20002));
    EXPECT_EQ(Dialog().GetNumImages(), frames);
    return RunSteps(3);
  }
};

TEST_F(PlainFramesWord, NamesThePlainFramesAndWhatToTrackInstead) {
  const struct {
    const char* name;
    int files;
    std::vector<int> plain;
    unsigned grey;
    std::string said;
  } cases[] = {
      {"opens on three black frames",
       12,
       {1, 2, 3},
       0,
       "No camera was solved: the first 3 frames, frame0001.png to frame0003.png, hold no "
       "features to track, and the tracking stopped at them; track a sequence that starts after "
       "them, such as a folder of symbolic links to frame0004.png and the frames after it."},
      {"opens on one grey frame",
       12,
       {1},
       128,
       "No camera was solved: the first frame, frame0001.png, holds no features to track, and "
       "the tracking stopped at it; track a sequence that starts after it, such as a folder of "
       "symbolic links to frame0002.png and the frames after it."},
      {"every frame black",
       6,
       {1, 2, 3, 4, 5, 6},
       0,
       "No camera was solved: every frame is plain: the 6 frames, frame0001.png to "
       "frame0006.png, hold no features to track (a picture without texture, such as black or an "
       "even grey); check that these files are the shot."},
      {"every frame grey",
       5,
       {1, 2, 3, 4, 5},
       128,
       "No camera was solved: every frame is plain: the 5 frames, frame0001.png to "
       "frame0005.png, hold no features to track (a picture without texture, such as black or an "
       "even grey); check that these files are the shot."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Write(c.name, c.files, c.plain, c.grey);
    EXPECT_EQ(Track(folder + "/frame0001.png", c.files), std::vector<std::string>{c.said});
    EXPECT_FALSE(m_tracker->HasReconstructionInMemory());
  }

  // The remedy: the links to the frames after the black ones are a sequence that solves.
  const std::string links = m_folder.Path("links");
  std::filesystem::create_directories(links);
  for (int file = 4; file <= 12; ++file)
    std::filesystem::create_symlink(
        m_folder.Path("opens on three black frames/") + SyntheticSequence::FileName("frame", file),
        links + "/" + SyntheticSequence::FileName("take", file - 3));
  // (A shot this short may still be told that it moves too little for its focal length.)
  for (const std::string& m : Track(links + "/take0001.png", 9))
    EXPECT_EQ(m.find("No camera was solved"), std::string::npos) << m;
  ASSERT_TRUE(m_tracker->HasReconstructionInMemory());
  EXPECT_EQ(m_tracker->GetFeatureMap()->GetSolvedFImageList().size(), 9u);
}

// Frames too small for the detector's margin hold no feature whatever they show: they are told as
// small, with their size, not as plain.
TEST_F(PlainFramesWord, TinyFramesAreTooSmallToTrack) {
  const std::string folder = Write("tiny", 6, {}, 0, 64, 36);
  EXPECT_EQ(Track(folder + "/frame0001.png", 6),
            std::vector<std::string>{
                "No camera was solved: the frames (64x36 pixels) are too small to track: features "
                "are looked for at least 24 pixels from every edge, which leaves no room in a "
                "frame 36 pixels high."});
  // Wide enough, too narrow.
  const std::string narrow = Write("narrow", 6, {}, 0, 40, 180);
  EXPECT_EQ(Track(narrow + "/frame0001.png", 6),
            std::vector<std::string>{
                "No camera was solved: the frames (40x180 pixels) are too small to track: features "
                "are looked for at least 24 pixels from every edge, which leaves no room in a "
                "frame 40 pixels wide."});
}

// Black frames later in the shot stop the run there: the frames before them are solved and
// counted, and the plain ones are named where they lie, with the sequence to track instead.
TEST_F(PlainFramesWord, PlainFramesAfterTheStartAreNamedWhereTheyLie) {
  const struct {
    const char* name;
    std::vector<int> plain;
    std::string word;
  } cases[] = {
      // One frame before them, one after them: neither the first nor the last frames.
      {"black after the first frame",
       {2, 3},
       "frames 1 to 2 (frame0002.png to frame0003.png) hold no features to track, and the "
       "tracking stopped at them; track the frames after them as a sequence of their own, such "
       "as a folder of symbolic links to frame0004.png and the frames after it."},
      {"black before the last frame",
       {10, 11},
       "frames 9 to 10 (frame0010.png to frame0011.png) hold no features to track, and the "
       "tracking stopped at them; track the frames after them as a sequence of their own, such "
       "as a folder of symbolic links to frame0012.png and the frames after it."},
      {"fades out to black",
       {11, 12},
       "the last 2 frames, frame0011.png to frame0012.png, hold no features to track, and the "
       "tracking stopped at them; track a sequence that ends before them, such as a folder of "
       "symbolic links to the frames up to frame0010.png."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Write(c.name, 12, c.plain);
    const std::vector<std::string> said = Track(folder + "/frame0001.png", 12);
    ASSERT_EQ(said.size(), 1u);
    if (m_tracker->HasReconstructionInMemory()) {
      const long solved =
          static_cast<long>(m_tracker->GetFeatureMap()->GetSolvedFImageList().size());
      EXPECT_LT(solved, 12);
      std::string word = c.word;
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
      // A doubt about the solve of the frames before may follow.
      const std::string start =
          "Only " + std::to_string(solved) + " of 12 frames were reconstructed. " + word;
      EXPECT_EQ(said[0].substr(0, start.size()), start);
    } else {
      EXPECT_EQ(said[0], "No camera was solved: " + c.word);
    }
  }
  // A later run that does not measure them (a camera run on the tracks there are) says nothing
  // of the plain frames the run before it met.
  for (const std::string& m : RunSteps(2))
    EXPECT_EQ(m.find("features to track"), std::string::npos) << m;
}

// The stretch is measured on the frames themselves, whatever the run left on them: a frame with a
// few features (one white square on black) is plain as a black one is, a textured one is not, and
// a failure between textured frames names none.
TEST_F(PlainFramesWord, TheStretchIsThePlainFramesAroundTheFailingPair) {
  const std::string folder = Write("square", 6, {2});
  SyntheticSequence::Image square(240 * 180, 0);
  for (unsigned y = 80; y < 100; ++y)
    for (unsigned x = 110; x < 130; ++x) square[y * 240 + x] = 0xffffff;
  ASSERT_TRUE(SyntheticSequence::WritePng(folder + "/frame0001.png", square, 240, 180));
  host::QueueFile(folder + "/frame0001.png");
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  ASSERT_EQ(Dialog().GetNumImages(), 6);
  const std::vector<long> walk = {0, 1, 2, 3, 4, 5};
  for (std::size_t failed : {1u, 2u}) {
    SCOPED_TRACE(failed);
    m_tracker->FindPlainFrames(walk, failed);
    const CameraTrackingManager::PlainFrames& plain = m_tracker->GetPlainFrames();
    EXPECT_EQ(plain.first, 0);
    EXPECT_EQ(plain.last, 1);
    EXPECT_EQ(plain.count, 2);
    // The square's corners, fewer than any pair needs.
    EXPECT_GE(plain.most, 1u);
    EXPECT_LT(plain.most, 7u);
    EXPECT_EQ(plain.width, 240u);
    EXPECT_EQ(plain.height, 180u);
  }
  m_tracker->FindPlainFrames(walk, 3);
  EXPECT_EQ(m_tracker->GetPlainFrames().first, -1);
  // Walked backwards, the same frames.
  m_tracker->FindPlainFrames({5, 4, 3, 2, 1, 0}, 5);
  EXPECT_EQ(m_tracker->GetPlainFrames().first, 0);
  EXPECT_EQ(m_tracker->GetPlainFrames().last, 1);
  EXPECT_EQ(m_tracker->GetPlainFrames().count, 2);
  // The run stops at the textured frame after the black one and names both plain frames with
  // the features the square has.
  Set(10025, 1);
  Set(10026, 1);
  Set(10027, 0);
  const std::size_t seen = Messages().size();
  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  WaitForRunEnd();
  const unsigned long most = m_tracker->GetPlainFrames().most;
  const std::vector<std::string> all = Messages();
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()),
            std::vector<std::string>{
                "No camera was solved: the first 2 frames, frame0001.png to frame0002.png, hold "
                "at most " +
                std::to_string(most) +
                " features, fewer than the 7 a pair of frames must share, and the tracking "
                "stopped at them; track a sequence that starts after them, such as a folder of "
                "symbolic links to frame0003.png and the frames after it."});
}

// The detection that measures the frames leaves them as they were.
TEST_F(PlainFramesWord, TheMeasureLeavesTheFramesAsTheyWere) {
  const std::string folder = Write("untouched", 6, {1, 2});
  host::QueueFile(folder + "/frame0001.png");
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  m_tracker->FindPlainFrames({0, 1, 2, 3, 4, 5}, 1);
  EXPECT_EQ(m_tracker->GetPlainFrames().last, 1);
  for (long i = 0; i < 6; ++i)
    EXPECT_TRUE(
        m_tracker->GetFeatureImageFromListIndex(static_cast<int>(i))->GetFPointList().empty());
}

}  // namespace
