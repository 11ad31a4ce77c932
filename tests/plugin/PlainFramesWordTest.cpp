// Frames without features to track stop a run that tracks. The end of the run names them (first
// and last file, how many), says what to track instead, and gives no count of reconstructed
// frames beside "No camera was solved". Before, a shot opening on two black frames said "Only 2 of
// 12 frames were reconstructed. No camera was solved: the frames (240x180 pixels) keep at most 0
// tracks ...; the frames are too small or too plain", and so did black, grey and tiny sequences.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "plugin/ShotDialogFixture.h"
#include "synth/SyntheticSequence.h"

namespace {

class PlainFramesWord : public ShotDialogTest {
 protected:
  // A shot in folder `name`: the files of `plain` (file numbers) flat pictures of that grey, the
  // others rendered, all of one size.
  std::string Write(const std::string& name, int files, const std::vector<int>& plain,
                    unsigned grey = 0, unsigned width = 240, unsigned height = 180,
                    bool pan = false) {
    const std::string folder = m_folder.Path(name);
    std::filesystem::create_directories(folder);
    SyntheticSequence::Options options = SmallShot(files);
    options.width = width;
    options.height = height;
    options.rotate_only = pan;
    m_options = options;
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
  // motion: the motion list's entry (10030: 0 free move, 1 rotation), chosen once loaded.
  std::vector<std::string> Track(const std::string& picked, long frames, long motion = 0) {
    if (m_tracker->GetNumImages() > 0) host::QueueAnswer(true);
    host::QueueFile(picked);
    EXPECT_TRUE(host::ChooseMenu(Dialog(), 20002));
    EXPECT_EQ(Dialog().GetNumImages(), frames);
    Set(10030, motion);
    return RunSteps(3);
  }
  // File `file` of the last shot written, its light scaled by `light` (a fade).
  void Dim(const std::string& folder, int file, double light) {
    SyntheticSequence::Image image =
        SyntheticSequence(m_options).Render(static_cast<unsigned>(file - 1));
    for (uint32_t& pixel : image) {
      uint32_t dimmed = 0;
      for (unsigned shift : {0u, 8u, 16u})
        dimmed |= static_cast<uint32_t>(((pixel >> shift) & 0xffu) * light + 0.5) << shift;
      pixel = dimmed;
    }
    EXPECT_TRUE(
        SyntheticSequence::WritePng(folder + "/" + SyntheticSequence::FileName("frame", file),
                                    image, m_options.width, m_options.height));
  }
  // Follows a word's remedy: a folder of links to files `from` to `to` of the folder, tracked as
  // a sequence of its own. The messages its run showed.
  std::vector<std::string> TrackLinks(const std::string& folder, int from, int to,
                                      long motion = 0) {
    const std::string links = folder + " links";
    std::filesystem::create_directories(links);
    for (int file = from; file <= to; ++file)
      std::filesystem::create_symlink(
          folder + "/" + SyntheticSequence::FileName("frame", file),
          links + "/" + SyntheticSequence::FileName("take", file - from + 1));
    return Track(links + "/take0001.png", to - from + 1, motion);
  }
  // The remedy's run solved every frame it was given.
  void ExpectSolvedWhole(const std::vector<std::string>& said, long frames) {
    for (const std::string& m : said) {
      EXPECT_EQ(m.find("No camera was solved"), std::string::npos) << m;
      EXPECT_EQ(m.find("were reconstructed"), std::string::npos) << m;
    }
    ASSERT_TRUE(m_tracker->HasReconstructionInMemory());
    EXPECT_EQ(static_cast<long>(m_tracker->GetFeatureMap()->GetSolvedFImageList().size()), frames);
  }

  SyntheticSequence::Options m_options;
};

// The word said at the end of a run: after "No camera was solved: ", or after the count of the
// frames solved before the plain ones (a doubt about those may follow).
void expect_word(const std::vector<std::string>& said, const std::string& word, bool solved,
                 long solved_frames, long frames) {
  ASSERT_EQ(said.size(), 1u);
  if (!solved) {
    EXPECT_EQ(said[0], "No camera was solved: " + word);
    return;
  }
  std::string told = word;
  told[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(told[0])));
  const std::string start = "Only " + std::to_string(solved_frames) + " of " +
                            std::to_string(frames) + " frames were reconstructed. " + told;
  EXPECT_EQ(said[0].substr(0, start.size()), start);
}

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
       "features to track, and the tracking stopped at them; track the frames after them: set "
       "the start frame (field 10005) to 3, or track a folder of symbolic links to "
       "frame0004.png and the frames after it."},
      {"opens on one grey frame",
       12,
       {1},
       128,
       "No camera was solved: the first frame, frame0001.png, holds no features to track, and "
       "the tracking stopped at it; track the frames after it: set the start frame (field "
       "10005) to 1, or track a folder of symbolic links to frame0002.png and the frames after "
       "it."},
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
       "tracking stopped at them; track the frames after them: set the start frame (field "
       "10005) to 3, or track a folder of symbolic links to frame0004.png and the frames after "
       "it; or track the frames before them: set the end frame (field 10009) to 0."},
      {"black before the last frame",
       {10, 11},
       "frames 9 to 10 (frame0010.png to frame0011.png) hold no features to track, and the "
       "tracking stopped at them; track the frames after them: set the start frame (field "
       "10005) to 11, or track a folder of symbolic links to frame0012.png and the frames after "
       "it; or track the frames before them: set the end frame (field 10009) to 8."},
      {"fades out to black",
       {11, 12},
       "the last 2 frames, frame0011.png to frame0012.png, hold no features to track, and the "
       "tracking stopped at them; track the frames before them: set the end frame (field 10009) "
       "to 9, or track a folder of symbolic links to the frames up to frame0010.png."},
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
  EXPECT_EQ(
      std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()),
      std::vector<std::string>{
          "No camera was solved: the first 2 frames, frame0001.png to frame0002.png, hold "
          "at most " +
          std::to_string(most) +
          " features, fewer than the 7 a pair of frames must share, and the tracking "
          "stopped at them; track the frames after them: set the start frame (field 10005) to "
          "2, or track a folder of symbolic links to frame0003.png and the frames after "
          "it."});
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

// Plain frames are named wherever they lie, whichever motion the run solves: a pan (the rotation
// motion) used to run over them and say "the features were lost between frames 0 and 1 ... 0 of 0
// points were tracked", or nothing of frames later in the shot. The head's remedy solves.
TEST_F(PlainFramesWord, PlainFramesAreNamedInEitherMotion) {
  const struct {
    const char* where;
    std::vector<int> plain;
    std::string word;
  } cases[] = {
      {"head",
       {1, 2, 3},
       "the first 3 frames, frame0001.png to frame0003.png, hold no features to track, and the "
       "tracking stopped at them; track the frames after them: set the start frame (field "
       "10005) to 3, or track a folder of symbolic links to frame0004.png and the frames after "
       "it."},
      {"middle",
       {6, 7},
       "frames 5 to 6 (frame0006.png to frame0007.png) hold no features to track, and the "
       "tracking stopped at them; track the frames after them: set the start frame (field "
       "10005) to 7, or track a folder of symbolic links to frame0008.png and the frames after "
       "it; or track the frames before them: set the end frame (field 10009) to 4."},
      {"end",
       {11, 12},
       "the last 2 frames, frame0011.png to frame0012.png, hold no features to track, and the "
       "tracking stopped at them; track the frames before them: set the end frame (field 10009) "
       "to 9, or track a folder of symbolic links to the frames up to frame0010.png."},
  };
  for (const bool pan : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(pan ? "rotation, " : "free move, ") + c.where);
      const std::string folder =
          Write(std::string(pan ? "pan " : "move ") + c.where, 12, c.plain, 0, 240, 180, pan);
      const std::vector<std::string> said = Track(folder + "/frame0001.png", 12, pan ? 1 : 0);
      EXPECT_EQ(m_tracker->GetSettings().m_motionConstraint, pan ? 1 : 0);
      const bool solved = m_tracker->HasReconstructionInMemory();
      const long frames =
          solved ? static_cast<long>(m_tracker->GetFeatureMap()->GetSolvedFImageList().size()) : 0;
      // Nothing is solved before plain frames at the head; frames before later ones may be.
      EXPECT_TRUE(!solved || c.plain.front() > 1);
      EXPECT_LT(frames, 12);
      expect_word(said, c.word, solved, frames, 12);
      if (c.plain.front() == 1) ExpectSolvedWhole(TrackLinks(folder, 4, 12, pan ? 1 : 0), 9);
    }
  }
}

// The seven features a pair of frames must share: a frame whose detection gives 6 is plain, one
// that gives 7 is not. The frames are dots on black, one feature to a dot, counted by the
// detection itself.
TEST_F(PlainFramesWord, SevenFeaturesMakeAFrameTrackable) {
  const std::string folder = Write("dots", 6, {});
  // A soft dot a feature window wide at each of the first `dots` places of a grid well inside
  // the margin.
  const auto dots = [&](int file, int count) {
    SyntheticSequence::Image image(240 * 180, 0);
    for (int d = 0; d < count; ++d) {
      const int cx = 50 + 35 * (d % 5), cy = 50 + 40 * (d / 5);
      for (int y = cy - 6; y <= cy + 6; ++y)
        for (int x = cx - 6; x <= cx + 6; ++x) {
          const double r2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
          const auto v = static_cast<uint32_t>(255.0 * std::exp(-r2 / 8.0) + 0.5);
          image[static_cast<std::size_t>(y) * 240 + x] = v * 0x010101u;
        }
    }
    ASSERT_TRUE(SyntheticSequence::WritePng(
        folder + "/" + SyntheticSequence::FileName("frame", file), image, 240, 180));
  };
  dots(1, 6);
  dots(2, 7);
  dots(3, 7);  // the seven-dot frame is tracked into the next
  host::QueueFile(folder + "/frame0001.png");
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  ASSERT_EQ(Dialog().GetNumImages(), 6);
  // What the detection finds on each frame alone: one feature a dot.
  FeatureCorrelatorOpticalFlow detector;
  detector.SetSettings(m_tracker->GetCameraTrackingPool().m_correlator_optical_flow->GetSettings());
  for (int i : {0, 1}) {
    FeatureImage frame(m_tracker);
    frame.SetIndex(i);
    frame.SetFileName(m_tracker->GetFeatureImageFromListIndex(i)->GetFileName().c_str());
    frame.SetCamera(m_tracker->GetCamera(i), false);
    ASSERT_EQ(detector.FeatureDetectTest(frame), 6u + static_cast<unsigned>(i)) << "frame " << i;
  }
  // The walk failed between the two: the six-dot frame alone is plain. (The walk of the dot frames
  // alone: next to the rendered frames, dots on black are as dim as the frames of a fade.)
  m_tracker->FindPlainFrames({0, 1, 2}, 1);
  EXPECT_EQ(m_tracker->GetPlainFrames().first, 0);
  EXPECT_EQ(m_tracker->GetPlainFrames().last, 0);
  EXPECT_EQ(m_tracker->GetPlainFrames().most, 6u);
}

// A stretch longer than the frames the search measures one by one is found to the frame, each
// way, whichever way the walk went: the word names the first frame that shows the scene and the
// start frame that skips the stretch, and either remedy, followed, solves. (The search stopped
// 6 frames from the failing pair and told "at least the first 8 frames".)
TEST_F(PlainFramesWord, ALongStretchIsFoundToTheFrame) {
  std::vector<int> black;
  for (int file = 1; file <= 16; ++file) black.push_back(file);
  const std::string folder = Write("long", 26, black);
  host::QueueFile(folder + "/frame0001.png");
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  // The walk of the first 24 frames.
  std::vector<long> walk(24);
  for (long i = 0; i < 24; ++i) walk[i] = i;
  const std::vector<long> back(walk.rbegin(), walk.rend());
  const struct {
    std::vector<long> walk;
    std::size_t failed;
  } cases[] = {{walk, 1}, {walk, 14}, {back, 9}, {back, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "failed " << c.failed << (c.walk == walk ? "" : ", back"));
    m_tracker->FindPlainFrames(c.walk, c.failed);
    const CameraTrackingManager::PlainFrames& plain = m_tracker->GetPlainFrames();
    EXPECT_EQ(plain.first, 0);
    EXPECT_EQ(plain.last, 15);
    EXPECT_EQ(plain.count, 16);
  }
  EXPECT_EQ(Track(folder + "/frame0001.png", 26),
            std::vector<std::string>{
                "No camera was solved: the first 16 frames, frame0001.png to frame0016.png, hold "
                "no features to track, and the tracking stopped at them; track the frames after "
                "them: set the start frame (field 10005) to 16, or track a folder of symbolic "
                "links to frame0017.png and the frames after it."});
  Set(10005, 16);
  ExpectSolvedWhole(RunSteps(3), 10);
  ExpectSolvedWhole(TrackLinks(folder, 17, 26), 10);
}

// A slate of 600 black frames is found to the frame in a few measures: the frames next to the
// failing pair, then probes twice as far each time, then a bisection.
TEST_F(PlainFramesWord, ASlateOfHundredsOfFramesCostsAFewMeasures) {
  const std::string folder = m_folder.Path("slate");
  std::filesystem::create_directories(folder);
  SyntheticSequence::Options options = SmallShot(610);
  options.cut_first = 0;
  options.cut_last = 599;
  std::string error;
  ASSERT_TRUE(SyntheticSequence(options).Write(folder, "frame", error)) << error;
  const SyntheticSequence::Image black(240 * 180, 0);
  for (int file = 1; file <= 600; ++file)
    ASSERT_TRUE(SyntheticSequence::WritePng(
        folder + "/" + SyntheticSequence::FileName("frame", file), black, 240, 180));
  host::QueueFile(folder + "/frame0001.png");
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  ASSERT_EQ(Dialog().GetNumImages(), 610);
  std::vector<long> walk(610);
  for (long i = 0; i < 610; ++i) walk[i] = i;
  long measured = 0;
  m_tracker->FindPlainFrames(walk, 1, [&](long) { return ++measured, true; });
  EXPECT_EQ(m_tracker->GetPlainFrames().first, 0);
  EXPECT_EQ(m_tracker->GetPlainFrames().last, 599);
  EXPECT_LE(measured, 30);
  // Every frame plain but the last: the stretch ends at the walk's last frame but one.
  std::vector<long> short_walk(walk.begin(), walk.begin() + 601);
  m_tracker->FindPlainFrames(short_walk, 1);
  EXPECT_EQ(m_tracker->GetPlainFrames().last, 599);
  short_walk.pop_back();
  m_tracker->FindPlainFrames(short_walk, 1);
  EXPECT_EQ(m_tracker->GetPlainFrames().last, 599);
}

// A stop while the search measures frame k ends it there: no frame after k is measured, and the
// run names nothing.
TEST_F(PlainFramesWord, AStopEndsTheSearchAtTheFrameItMeasures) {
  const std::string folder = Write("stopped", 12, {1, 2, 3, 4, 5, 6});
  host::QueueFile(folder + "/frame0001.png");
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  const std::vector<long> walk = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (long k : {1L, 0L, 4L}) {
    SCOPED_TRACE(k);
    std::vector<long> asked;
    m_tracker->FindPlainFrames(walk, 1, [&](long frame) {
      asked.push_back(frame);
      return frame != k;
    });
    ASSERT_FALSE(asked.empty());
    EXPECT_EQ(asked.back(), k);
    EXPECT_EQ(m_tracker->GetPlainFrames().first, -1);
  }
  // Unstopped, it asks once for each frame it measures.
  std::vector<long> asked;
  m_tracker->FindPlainFrames(walk, 1, [&](long frame) {
    asked.push_back(frame);
    return true;
  });
  // Frame 6 three times: its features, then with frame 9 the shot's light after the stretch, then
  // its own light and its tracks into frame 7.
  EXPECT_EQ(asked, (std::vector<long>{1, 0, 2, 3, 4, 5, 6, 6, 9, 6}));
  EXPECT_EQ(m_tracker->GetPlainFrames().last, 5);
}

// A fade through black: the dim frames after the black ones hold features, but a run that
// started at them would lose them into the next, brighter frame. They are named with the black
// ones, and the remedy starts after them and solves.
TEST_F(PlainFramesWord, TheFramesOfAFadeInGoWithThePlainOnes) {
  const std::string folder = Write("fade in", 14, {1, 2});
  Dim(folder, 3, 0.15);
  Dim(folder, 4, 0.4);
  EXPECT_EQ(Track(folder + "/frame0001.png", 14),
            std::vector<std::string>{
                "No camera was solved: the first 4 frames, frame0001.png to frame0004.png, hold "
                "no features to track, or are frames of a fade, dimmer than the shot or losing "
                "their features into the next frame (2 of them), and the tracking stopped at them; "
                "track the frames after them: set the "
                "start frame (field 10005) to 4, or track a folder of symbolic links to "
                "frame0005.png and the frames after it."});
  ExpectSolvedWhole(TrackLinks(folder, 5, 14), 10);
}

// The frames of a fade go with the black ones they lead to or come from, on either side: the word
// names the frames that track, with the range field to set, and that range solves whole. (A fade
// out was named by its black frames alone, and the solve lost its points in the dim ones; frames
// dimmed after black ones were named, dimmed before them were not.)
TEST_F(PlainFramesWord, TheFramesOfAFadeAreNamedWithTheRangeThatSolves) {
  const struct {
    const char* name;
    std::vector<int> black;
    std::vector<std::pair<int, double>> dim;
    std::string word;
    std::vector<std::pair<long, long>> remedies;  // start and end frame fields, solved whole
  } cases[] = {
      {"fades out",
       {30},
       {{27, 0.75}, {28, 0.5}, {29, 0.25}},
       "the last 4 frames, frame0027.png to frame0030.png, hold no features to track, or are "
       "frames of a fade, dimmer than the shot or losing their features into the next frame (3 "
       "of them), and the tracking stopped at them; track the frames before them: set the end "
       "frame (field 10009) to 25, or track a folder of symbolic links to the frames up to "
       "frame0026.png.",
       {{0, 25}}},
      {"fades through black",
       {25, 26},
       {{23, 0.5}, {24, 0.25}, {27, 0.25}, {28, 0.5}},
       "frames 22 to 27 (frame0023.png to frame0028.png) hold no features to track, or are "
       "frames of a fade, dimmer than the shot or losing their features into the next frame (4 "
       "of them), and the tracking stopped at them; track the frames after them: set the start "
       "frame (field 10005) to 28, or track a folder of symbolic links to frame0029.png and the "
       "frames after it; or track the frames before them: set the end frame (field 10009) to "
       "21.",
       {{28, 39}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int files = c.black.back() == 30 ? 30 : 40;
    const std::string folder = Write(c.name, files, c.black);
    for (const auto& [file, light] : c.dim) Dim(folder, file, light);
    const std::vector<std::string> said = Track(folder + "/frame0001.png", files);
    ASSERT_EQ(said.size(), 1u);
    std::string word = c.word;
    // Said after "No camera was solved: ", or capitalised after the count of the frames solved.
    if (said[0].find("No camera was solved") == std::string::npos)
      word[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[0])));
    EXPECT_NE(said[0].find(word), std::string::npos) << said[0];
    for (const auto& [start, end] : c.remedies) {
      SCOPED_TRACE(testing::Message() << "frames " << start << " to " << end);
      Set(10005, start);
      Set(10009, end);
      ExpectSolvedWhole(RunSteps(3), end - start + 1);
    }
  }
}

}  // namespace
