// The dialog's commands on a loaded sequence: the frame range rules, the tracker's range, the
// motion and focal-length lists, the frame rate.

#include <gtest/gtest.h>

#include <string>

#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "pipeline/SettingsFacade.h"
#include "plugin/PluginFixture.h"

namespace {

class DialogCommand : public SequenceDialogTest {
 protected:
  // Value and limits of a frame field, as "value min..max".
  std::string Field(long gadget) const {
    const host::Gadget* g = host::FindGadget(Dialog(), gadget);
    return Show(gadget) + " " + std::to_string(static_cast<long>(g->min)) + ".." +
           std::to_string(static_cast<long>(g->max));
  }
  // Start field, end field and slider.
  std::string RangeFields() const {
    return Field(10005) + ", " + Field(10009) + ", " + Field(10007);
  }
};

TEST_F(DialogCommand, LoadingShowsTheWholeSequence) {
  Load(100);
  EXPECT_EQ(Field(10005), "0 0..98");
  EXPECT_EQ(Field(10009), "99 1..99");
  EXPECT_EQ(Field(10007), "0 0..99");
  EXPECT_EQ(Field(10037), "0 0..99");
  EXPECT_EQ(Field(10038), "0 0..99");
  EXPECT_EQ(Show(10054) + "/", m_folder.Path(""));
  EXPECT_EQ(Show(10124), "img0000.ppm");
  EXPECT_TRUE(host::FindGadget(Dialog(), 10015)->enabled);  // menu state 1
  EXPECT_EQ(uic::Controller::GetInstance()->GetCurrentFrame(), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(DialogCommand, RangeRulesKeepStartBeforeEndAndTheSliderBetween) {
  Load(100);
  Set(10007, 5);
  Set(10037, 3);
  Set(10005, 10);  // R1: slider and first key frame follow the start
  EXPECT_EQ(Dialog().GetCurrentStart(), 10);
  EXPECT_EQ(Field(10009) + ", " + Field(10037), "99 11..99, 10 10..99");
  EXPECT_EQ(Field(10007), "10 10..99");

  Set(10038, 80);
  Set(10009, 50);  // R4: slider and second key frame follow the end
  EXPECT_EQ(Dialog().GetCurrentEnd(), 50);
  EXPECT_EQ(Field(10005) + ", " + Field(10038), "10 0..49, 50 10..50");
  EXPECT_EQ(Field(10007), "10 10..50");

  Set(10007, 20);
  Press(10006);  // R2: start at the current frame
  EXPECT_EQ(Dialog().GetCurrentStart(), 20);
  EXPECT_EQ(RangeFields(), "20 0..49, 50 21..99, 20 20..50");

  Set(10007, 30);
  Press(10008);  // R3: end at the current frame
  EXPECT_EQ(Dialog().GetCurrentEnd(), 30);
  EXPECT_EQ(RangeFields(), "20 0..29, 30 21..99, 30 20..30");

  // On the end frame "start here" changes nothing, on the start frame "end here" neither.
  Press(10006);
  EXPECT_EQ(Dialog().GetCurrentStart(), 20);
  Set(10007, 20);
  Press(10008);
  EXPECT_EQ(Dialog().GetCurrentEnd(), 30);
  EXPECT_EQ(Field(10009), "30 21..99");
}

TEST_F(DialogCommand, TheTrackersRangeMovesWhollyInEitherDirection) {
  Load(40);
  const struct { int start, end; } ranges[] = {{0, 10}, {20, 30}, {0, 10}, {5, 39}, {38, 39}};
  for (const auto& r : ranges) {
    Dialog().SetSequenceRange(r.start, r.end);
    EXPECT_EQ(m_tracker->GetStartFrame(), r.start);
    EXPECT_EQ(m_tracker->GetEndFrame(), r.end);
  }
}

TEST_F(DialogCommand, MotionAndFocalListsWriteTheTrackerSettings) {
  Set(10030, 1);
  EXPECT_EQ(uic::GetMetaCTrackerSettings().m_motionConstraint, 1);
  Set(10030, 7);  // not in the list: logged, kept
  EXPECT_EQ(uic::GetMetaCTrackerSettings().m_motionConstraint, 1);

  const struct {
    long entry;
    int constraint;
    bool prior;
  } cases[] = {{0, 1, false}, {1, 0, false}, {2, 2, true},
               {3, 3, true},  {4, 4, true},  {9, 4, false}};
  for (const auto& c : cases) {
    Set(10031, static_cast<double>(c.entry));
    EXPECT_EQ(uic::GetMetaCTrackerSettings().m_focalConstraint, c.constraint) << c.entry;
    EXPECT_EQ(host::FindGadget(Dialog(), 10032)->enabled, c.prior) << c.entry;
  }
  bool logged = false;
  for (const std::string& line : host::GetConsole())
    logged |= line.find("bad focal length constraint 9") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST_F(DialogCommand, FrameRateGoesToTheReconstruction) {
  SharedPtr<TestFeatureMap> map;
  map.AllocNew();
  m_tracker->SetFeatureMap(map);
  Set(10021, 30);
  EXPECT_EQ(map->GetFrameRate(), 30.0f);
}

TEST_F(DialogCommand, ALoadThatFindsNoImagesLeavesNothingToTrack) {
  Load(3);
  host::QueueAnswer(true);
  host::QueueFile(m_folder.Path("other0001.ppm"));  // the folder holds no such sequence
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            GeLoadString(10224).GetStd() + " \"" + m_folder.Path("other0001.ppm") +
                            "\" cannot be opened: No such file or directory."});
  EXPECT_EQ(Dialog().GetNumImages(), 0);
  EXPECT_FALSE(host::FindGadget(Dialog(), 10015)->enabled);  // menu state 0

  if (m_tracker->GetNumImages() > 0) host::QueueAnswer(true);
  host::QueueFile(m_folder.Path("missing/img0000.ppm"));
  ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
  EXPECT_EQ(Messages().back(), "GetImageList: failed");
}

TEST_F(DialogCommand, ASequenceKeepsTheShapeOfItsImages) {
  const struct {
    unsigned w, h;
    long preset;
    bool open;  // the custom value field
  } cases[] = {{16, 12, 0, false}, {32, 18, 1, false}, {30, 12, 5, true}};
  for (const auto& c : cases) {
    NewSession();
    sequence_files::Folder folder;
    folder.WriteSequence("img", 2, c.w, c.h);
    host::QueueFile(folder.Path("img0000.ppm"));
    ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    const PerspectiveCamera* camera = m_tracker->GetInitCamera();
    ASSERT_NE(camera, nullptr);
    EXPECT_DOUBLE_EQ(camera->PixelSizeX(), camera->PixelSizeY()) << c.w << "x" << c.h;
    long preset = -1;
    ASSERT_TRUE(Dialog().GetLong(10018, preset));
    EXPECT_EQ(preset, c.preset) << c.w << "x" << c.h;
    EXPECT_EQ(host::FindGadget(Dialog(), 10017)->enabled, c.open);
  }
}

}  // namespace
