// The dialog's project files, backdrop sequence and image geometry.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "image/ImageList.h"
#include "image/SequenceFiles.h"
#include "model/FeatureImage.h"
#include "plugin/PluginFixture.h"

namespace {

namespace fs = std::filesystem;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class ProjectFiles : public DialogTest {
 protected:
  // n images img0000.ppm.. in the tracker, as a load leaves them.
  void Sequence(unsigned n) {
    ASSERT_EQ(m_tracker->SetImageFileList(m_folder.WriteSequence("img", n, 16, 12)), 0);
  }
  std::string ProjectFile() const { return Dialog().GetProjectFile().GetString().GetStd(); }
  bool Choose(long menu) { return host::ChooseMenu(*m_dialog, menu); }
  // Saves the tracker's project under the name, then opens it in a new session.
  void SaveAndReopen(const std::string& name) {
    host::QueueFile(m_folder.Path(name));
    ASSERT_TRUE(Dialog().SaveProject());
    NewSession();
    host::QueueFile(m_folder.Path(name));
    ASSERT_TRUE(Dialog().OpenProject());
  }

  sequence_files::Folder m_folder;
};

TEST_F(ProjectFiles, SaveAsksOnceForcesTheSuffixAndSaveAsAsksAgain) {
  Sequence(3);
  host::QueueFile(m_folder.Path("shot.prj"));
  ASSERT_TRUE(Choose(20004));
  EXPECT_EQ(ProjectFile(), m_folder.Path("shot.tpj"));
  EXPECT_TRUE(fs::exists(m_folder.Path("shot.tpj")));
  EXPECT_FALSE(fs::exists(m_folder.Path("shot.prj")));

  fs::remove(m_folder.Path("shot.tpj"));
  ASSERT_TRUE(Choose(20004));  // the same file, without a question
  EXPECT_TRUE(host::TakeUnanswered().empty());
  EXPECT_TRUE(fs::exists(m_folder.Path("shot.tpj")));

  ASSERT_TRUE(Choose(20005));  // save as asks again; cancelled, nothing is kept
  const auto asked = host::TakeUnanswered();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "file: " + GeLoadString(10243).GetStd());
  EXPECT_EQ(ProjectFile(), "");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ProjectFiles, AFailedSaveIsShownAndTheNextSaveAsksAgain) {
  Sequence(3);
  host::QueueFile(m_folder.Path("missing/shot.tpj"));
  EXPECT_FALSE(Dialog().SaveProject());
  EXPECT_EQ(Messages(), std::vector<std::string>{"MainDialog::SaveProject: save project failed!"});
  EXPECT_EQ(ProjectFile(), "");
  EXPECT_FALSE(Dialog().SaveProject());  // asks, nobody answers
  EXPECT_EQ(host::TakeUnanswered().size(), 1u);
}

TEST_F(ProjectFiles, ASavedProjectReopensToItsFramesAndRange) {
  Sequence(5);
  SaveAndReopen("shot.tpj");
  EXPECT_EQ(m_tracker->GetNumImages(), 5);
  EXPECT_EQ(Dialog().GetNumImages(), 5);
  EXPECT_EQ(Dialog().GetCurrentStart(), 0);
  EXPECT_EQ(Dialog().GetCurrentEnd(), 4);
  const host::Gadget* end = host::FindGadget(Dialog(), 10009);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(Show(10009), "4");
  EXPECT_EQ(end->min, 1.0);
  EXPECT_EQ(end->max, 4.0);
  EXPECT_TRUE(host::FindGadget(Dialog(), 10015)->enabled);  // menu state 1
  EXPECT_EQ(ProjectFile(), m_folder.Path("shot.tpj"));
  // The backdrop fields show the first image.
  EXPECT_EQ(Show(10124), "img0000.ppm");
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ProjectFiles, AStoredEndBeyondTheImagesBecomesTheLastImage) {
  Sequence(1);
  m_tracker->SetEndFrame(7);
  SaveAndReopen("one.tpj");
  EXPECT_EQ(m_tracker->GetEndFrame(), 7);
  EXPECT_EQ(Dialog().GetCurrentEnd(), 0);
  EXPECT_EQ(Show(10007), "0");
}

TEST_F(ProjectFiles, AFailedOpenKeepsNoNameForALaterSave) {
  m_folder.Write("broken.tpj", "not a project");
  host::QueueFile(m_folder.Path("broken.tpj"));
  EXPECT_FALSE(Dialog().OpenProject());
  EXPECT_EQ(Messages(), std::vector<std::string>{"MainDialog::OpenProject: open project failed!"});
  EXPECT_EQ(ProjectFile(), "");
}

// With nothing loaded, Track and Save are refused with the dialog's hint and write nothing.
TEST_F(ProjectFiles, TrackAndSaveWithoutASequenceAreRefused) {
  host::QueueFile(m_folder.Path("empty.tpj"));
  EXPECT_FALSE(Dialog().SaveProject());
  EXPECT_FALSE(fs::exists(m_folder.Path("empty.tpj")));
  ASSERT_TRUE(host::UserPress(*m_dialog, 10023));
  EXPECT_FALSE(m_tracker->GetTrackingFlag());
  EXPECT_EQ(Messages(), std::vector<std::string>(2, GeLoadString(10212).GetStd()));
}

// A project read without some of its fields is never saved over its file unasked: the next save
// asks for a name, and the user is told what was left out. A failed open after a good one drops
// the good one's name as well, since the data is no longer that project's.
TEST_F(ProjectFiles, AProjectNotReadWholeIsNeverTheSilentSaveTarget) {
  Sequence(3);
  SaveAndReopen("good.tpj");
  EXPECT_EQ(ProjectFile(), m_folder.Path("good.tpj"));
  std::string text = read_text(m_folder.Path("good.tpj"));
  const size_t at = text.find("FileIndex");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "FileIndez");
  m_folder.Write("flipped.tpj", text);
  NewSession();
  host::QueueFile(m_folder.Path("flipped.tpj"));
  ASSERT_TRUE(Dialog().OpenProject());
  EXPECT_EQ(m_tracker->GetNumImages(), 3);
  EXPECT_EQ(ProjectFile(), "");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("(FileIndez)"), std::string::npos) << Messages()[0];
  EXPECT_FALSE(Dialog().SaveProject());  // asks, nobody answers
  EXPECT_EQ(host::TakeUnanswered().size(), 1u);
  EXPECT_EQ(read_text(m_folder.Path("flipped.tpj")), text);

  NewSession();
  host::QueueFile(m_folder.Path("good.tpj"));
  ASSERT_TRUE(Dialog().OpenProject());
  m_folder.Write("broken.tpj", "MKRP\nVersion 1.0\nMode ascii\nMKR {\nCTrackMgr {\nFImage {\n");
  host::QueueFile(m_folder.Path("broken.tpj"));
  host::QueueAnswer(true);  // replace the current data
  EXPECT_FALSE(Dialog().OpenProject());
  EXPECT_EQ(ProjectFile(), "");
}

TEST_F(ProjectFiles, OpenRefusesOtherSuffixesAndAsksBeforeReplacingData) {
  host::QueueFile(m_folder.Path("shot.txt"));
  EXPECT_FALSE(Dialog().OpenProject());
  char expected[128];
  std::snprintf(expected, sizeof expected, GeLoadString(10250).GetStd().c_str(), "tpj");
  EXPECT_EQ(Messages(), std::vector<std::string>{expected});

  Sequence(2);
  host::QueueAnswer(false);
  EXPECT_FALSE(Dialog().OpenProject());
  EXPECT_TRUE(host::TakeUnanswered().empty());  // no file was asked for
  EXPECT_EQ(host::GetDialogLog().back(),
            "question: This will delete your current tracking data. Continue? -> no");
  EXPECT_EQ(m_tracker->GetNumImages(), 2);
}

TEST_F(ProjectFiles, BackdropSequenceFillsTheBackdropFields) {
  m_folder.WriteSequence("back", 4, 8, 6);
  host::QueueFile(m_folder.Path("back0002.ppm"));
  ASSERT_TRUE(Dialog().LoadBackdropSequence());
  EXPECT_EQ(Show(10123) + "/", m_folder.Path(""));
  EXPECT_EQ(Show(10124), "back0000.ppm");
  EXPECT_EQ(Show(10126), "0");
  EXPECT_EQ(host::FindGadget(Dialog(), 10126)->max, 3.0);

  // A name no image matches and a missing folder both fail; the fields stay.
  for (const char* name : {"nothing0001.ppm", "missing/back0001.ppm"}) {
    host::QueueFile(m_folder.Path(name));
    EXPECT_FALSE(Dialog().LoadBackdropSequence()) << name;
  }
  EXPECT_EQ(Messages(), std::vector<std::string>(2, "GetImageList: failed"));
  EXPECT_EQ(Show(10124), "back0000.ppm");
}

TEST_F(ProjectFiles, DistortionFieldAndResetReachEveryFrame) {
  Sequence(3);
  for (const auto& frame : m_tracker->GetFeatureImageList()) frame->SetBitMaskValue(0x10000, true);
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10051, GeData(0.05)));
  for (const auto& frame : m_tracker->GetFeatureImageList()) {
    PerspectiveCamera expected = frame->GetCamera();
    expected.SetNormalizedK3(0.05);
    EXPECT_NE(frame->GetCamera().RadialDistortionK3(), 0.0);
    EXPECT_EQ(frame->GetCamera().RadialDistortionK3(), expected.RadialDistortionK3());
    EXPECT_FALSE(frame->GetBitMaskValue(0x10000));
  }
  ASSERT_TRUE(host::UserPress(Dialog(), 10052));
  EXPECT_EQ(Show(10051), "0");
  for (const auto& frame : m_tracker->GetFeatureImageList())
    EXPECT_EQ(frame->GetCamera().RadialDistortionK3(), 0.0);
}

TEST_F(ProjectFiles, PixelAspectOverrideSetsSquarePixelsOnA22mmSensor) {
  Sequence(2);
  Dialog().SetBool(10020, true);
  Dialog().SetReal(10019, 1.0);
  Dialog().SetImageAspects(16.0 / 9.0);
  const PerspectiveCamera* camera = m_tracker->GetInitCamera();
  ASSERT_NE(camera, nullptr);
  EXPECT_NEAR(camera->PixelSizeX(), 22.0 / 16.0, 1e-12);
  EXPECT_NEAR(camera->PixelSizeY(), camera->PixelSizeX(), 1e-12);

  Dialog().SetBool(10020, false);  // the image aspect over the sensor diagonal instead
  Dialog().SetImageAspects(2.0);
  EXPECT_NEAR(camera->PixelSizeX() * 16 / (camera->PixelSizeY() * 12), 2.0, 1e-9);
  Dialog().UpdatePixelAspectWidgets();
  double shown = 0;
  ASSERT_TRUE(Dialog().GetReal(10019, shown));
  EXPECT_NEAR(shown, camera->PixelSizeX() / camera->PixelSizeY(), 1e-12);
}

}  // namespace

namespace {

// After a run that stopped short, the dialog names the first frame of the range the
// reconstruction lacks when its file is the reason: unreadable, or of another size.
TEST_F(ProjectFiles, TheFirstUntrackedFrameNamesItsFile) {
  Sequence(4);
  const std::string smaller = m_folder.WritePpm("img0002.ppm", 8, 6, sequence_files::coded_pixel);
  const std::string text = m_folder.Write("img0003.ppm", "not an image\n");
  m_tracker->SetStartFrame(0);
  m_tracker->SetEndFrame(3);
  m_tracker->SetFrameStep(1);
  const auto& frames = m_tracker->GetFeatureImageList();
  ASSERT_EQ(frames.size(), 4u);
  const SharedPtr<FeatureMap> map = m_tracker->GetFeatureMap();
  ASSERT_FALSE(map.IsNull());
  const struct {
    size_t tracked;
    std::string problem;
  } cases[] = {
      {1, ""},  // frame 1 is fine: the run stopped for another reason
      {2, "\"" + smaller + "\" is 8x6 pixels, the sequence 16x12"},
      {3, "\"" + text + "\" could not be read"},
      {4, ""},
  };
  for (const auto& c : cases) {
    map->SetFImageList(
        std::vector<SharedPtr<FeatureImage>>(frames.begin(), frames.begin() + c.tracked));
    EXPECT_EQ(MainDialog::FirstUntrackedImageProblem(*m_tracker, *map), c.problem) << c.tracked;
  }
  map->ClearFImages();
}

}  // namespace
