// The dialog's project files, backdrop sequence and image geometry.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "image/ImageList.h"
#include "image/SequenceFiles.h"
#include "model/FeatureImage.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"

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

// A failed save says why, tells of no success in the log, keeps no name and leaves no file: a
// folder that is not there, a folder name the text form cannot hold, a disk that takes no more
// (a file size limit stands in for it).
TEST_F(ProjectFiles, AFailedSaveSaysWhyAndTheNextSaveAsksAgain) {
  const std::string quoted = "say \"hi\"";
  fs::create_directories(m_folder.Path(quoted));
  const struct {
    std::string sequence_prefix;
    std::string file;
    rlim_t size_limit;  // bytes a file may grow to; RLIM_INFINITY for no limit
    std::string reason;
  } cases[] = {
      {"img", "missing/shot.tpj", RLIM_INFINITY,
       "\"" + m_folder.Path("missing/shot.tpj") +
           "\" cannot be written: No such file or directory"},
      {quoted + "/img", "quote.tpj", RLIM_INFINITY,
       "the text \"" + m_folder.Path(quoted) +
           "\" holds a double quote, which a project file in "
           "text form cannot hold"},
      {"img", "full.tpj", 100,
       "writing \"" + m_folder.Path("full.tpj") + "\" failed: File too large"},
  };
  for (const auto& c : cases) {
    host::Reset();
    ASSERT_EQ(m_tracker->SetImageFileList(m_folder.WriteSequence(c.sequence_prefix, 3, 16, 12)), 0);
    host::QueueFile(m_folder.Path(c.file));
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);  // the write fails, not the process
    rlimit limit = before;
    limit.rlim_cur = c.size_limit;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const bool saved = Dialog().SaveProject();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, old_handler);
    EXPECT_FALSE(saved) << c.file;
    EXPECT_EQ(Messages(), std::vector<std::string>{
                              "MainDialog::SaveProject: save project failed! " + c.reason + "."});
    for (const std::string& line : host::GetConsole())
      EXPECT_EQ(line.find("saving succeed"), std::string::npos) << line;
    EXPECT_FALSE(fs::exists(m_folder.Path(c.file))) << c.file;
    EXPECT_EQ(ProjectFile(), "");
    EXPECT_FALSE(Dialog().SaveProject());  // asks, nobody answers
    EXPECT_EQ(host::TakeUnanswered().size(), 1u);
  }
}

// A sequence whose chosen image gives no frame is refused with the file named and why, and the
// dialog is left as a fresh start.
TEST_F(ProjectFiles, ASequenceThatCannotBeReadNamesTheFileAndWhy) {
  // A baseline JPEG whose frame has four components (CMYK): JFIF header, frame header, end.
  const unsigned char cmyk[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xC0,
                                0x00, 0x14, 0x08, 0x00, 0x10, 0x00, 0x10, 0x04, 0x01, 0x11, 0x00,
                                0x02, 0x11, 0x00, 0x03, 0x11, 0x00, 0x04, 0x11, 0x00, 0xFF, 0xD9};
  // A baseline JPEG whose components are sampled 4x1, 1x2 and 1x1: no layout a decoder upsamples.
  const unsigned char sampled[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                                   0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xC0,
                                   0x00, 0x11, 0x08, 0x00, 0x10, 0x00, 0x10, 0x03, 0x01, 0x41, 0x00,
                                   0x02, 0x12, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
  const struct {
    std::string file;
    std::string bytes;
    std::string why;
  } cases[] = {
      {"empty0001.ppm", "", "is empty (0 bytes)"},
      {"cmyk0001.jpg", std::string(reinterpret_cast<const char*>(cmyk), sizeof cmyk),
       "is a JPEG of a colour model or precision that is not read (such as CMYK)"},
      {"sampled0001.jpg", std::string(reinterpret_cast<const char*>(sampled), sizeof sampled),
       "cannot be decoded: sampling factors 4x1, 1x2, 1x1 are not read"},
  };
  for (const auto& c : cases) {
    host::Reset();
    Sequence(2);
    host::QueueAnswer(true);
    m_folder.Write(c.file, c.bytes);
    host::QueueFile(m_folder.Path(c.file));
    ASSERT_TRUE(Choose(20002));
    EXPECT_EQ(Messages(), std::vector<std::string>{GeLoadString(10224).GetStd() + " \"" +
                                                   m_folder.Path(c.file) + "\" " + c.why + "."});
    EXPECT_EQ(m_tracker->GetNumImages(), 0) << c.file;
    EXPECT_EQ(Dialog().GetNumImages(), 0) << c.file;
    EXPECT_FALSE(host::FindGadget(Dialog(), 10015)->enabled) << c.file;
  }
}

// A script goes no further than a save that failed: the undistorted images it would write next
// are not written.
TEST_F(ProjectFiles, AFailedSaveStopsTheScriptAtOnce) {
  m_folder.WriteSequence("img", 3, 16, 12);
  fs::create_directories(m_folder.Path("undist"));
  std::ostringstream transcript;
  host::HostScript runner(transcript);
  runner.Define("DIR", m_folder.Path(""));
  std::istringstream script(
      "answer file ${DIR}img0000.ppm\n"
      "press 20002\n"
      "answer file ${DIR}missing/shot.tpj\n"
      "press 20004\n"
      "set 10054 ${DIR}undist\n"
      "press 10058\n");
  EXPECT_FALSE(runner.Run(script));
  const std::string text = transcript.str();
  EXPECT_NE(text.find("> press 20004\nFAILED: the dialog said: MainDialog::SaveProject: save "
                      "project failed! \"" +
                      m_folder.Path("missing/shot.tpj") +
                      "\" cannot be written: No such file or directory.\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("> set 10054"), std::string::npos) << text;
  EXPECT_TRUE(fs::is_empty(m_folder.Path("undist")));
}

// Loading another sequence replaces the tracking data: the next save must not write the new,
// untracked sequence over the project saved before.
TEST_F(ProjectFiles, LoadingASequenceForgetsTheProjectFile) {
  m_folder.WriteSequence("first", 4, 16, 12);
  host::QueueFile(m_folder.Path("first0000.ppm"));
  ASSERT_TRUE(Choose(20002));
  host::QueueFile(m_folder.Path("half.tpj"));
  ASSERT_TRUE(Choose(20004));
  const std::string saved = read_text(m_folder.Path("half.tpj"));
  ASSERT_FALSE(saved.empty());
  ASSERT_TRUE(Choose(20004));  // the same project again: no question
  EXPECT_TRUE(host::TakeUnanswered().empty());

  m_folder.WriteSequence("second", 2, 16, 12);
  host::QueueAnswer(true);  // delete the current tracking data
  host::QueueFile(m_folder.Path("second0000.ppm"));
  ASSERT_TRUE(Choose(20002));
  ASSERT_EQ(m_tracker->GetNumImages(), 2);
  EXPECT_EQ(ProjectFile(), "");
  ASSERT_TRUE(Choose(20004));
  const auto asked = host::TakeUnanswered();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], "file: " + GeLoadString(10243).GetStd());
  EXPECT_EQ(read_text(m_folder.Path("half.tpj")), saved);
  EXPECT_TRUE(Messages().empty());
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
  EXPECT_EQ(Messages(), std::vector<std::string>{
                            "MainDialog::OpenProject: open project failed! \"" +
                            m_folder.Path("broken.tpj") + "\": wrong magic number in line 1."});
  EXPECT_EQ(ProjectFile(), "");
}

// The user agreed to lose the open project, and the damaged one could not be read: the dialog
// starts afresh instead of showing the project that went, and the message gives the console's
// reason with its line.
TEST_F(ProjectFiles, AFailedOpenLeavesTheDialogAsAFreshStart) {
  Sequence(3);
  SaveAndReopen("good.tpj");
  // What a tracked project shows in its reconstruction panel.
  Dialog().SetString(10131, String("1535"));
  Dialog().SetString(10133, String("0.2100 pel"));
  std::string text = read_text(m_folder.Path("good.tpj"));
  m_folder.Write("cut.tpj", text.substr(0, text.size() / 2));
  host::QueueAnswer(true);
  host::QueueFile(m_folder.Path("cut.tpj"));
  ASSERT_TRUE(Choose(20003));

  ASSERT_EQ(Messages().size(), 1u);
  const std::string shown = Messages()[0];
  const std::string start =
      "MainDialog::OpenProject: open project failed! \"" + m_folder.Path("cut.tpj") + "\": ";
  EXPECT_EQ(shown.rfind(start, 0), 0u) << shown;
  // The line the console names.
  std::string line;
  for (const std::string& c : host::GetConsole())
    if (const size_t at = c.find(" in line ");
        at != std::string::npos && c.find("failed with error") != std::string::npos)
      line = c.substr(at);
  ASSERT_FALSE(line.empty());
  EXPECT_NE(shown.find(line + "."), std::string::npos) << shown << " / " << line;

  EXPECT_EQ(m_tracker->GetNumImages(), 0);
  EXPECT_EQ(Dialog().GetNumImages(), 0);
  EXPECT_EQ(Dialog().GetCurrentEnd(), 0);
  EXPECT_EQ(ProjectFile(), "");
  EXPECT_EQ(Show(10131), "");
  EXPECT_EQ(Show(10133), "");
  EXPECT_EQ(Show(10009), "0");
  EXPECT_EQ(Show(10124), "");
  EXPECT_EQ(Show(10126), "");  // as in a fresh dialog, not a 0 that reads as a backdrop number
  EXPECT_EQ(Show(10147), "");
  EXPECT_FALSE(host::FindGadget(Dialog(), 10015)->enabled);  // menu state: no sequence
  // Save and insert ask for a sequence. The host closes the insert page without one; a script's
  // command reaches the dialog all the same.
  ASSERT_TRUE(Choose(20004));
  EXPECT_FALSE(host::IsUsable(Dialog(), 10110));
  Dialog().Command(10110, BaseContainer(10110));
  EXPECT_EQ(Messages(), (std::vector<std::string>{shown, GeLoadString(10212).GetStd(),
                                                  GeLoadString(10212).GetStd()}));
  EXPECT_TRUE(host::TakeUnanswered().empty());
}

// A file that is not there: the message gives the system's reason, not a line of a file.
TEST_F(ProjectFiles, AMissingProjectNamesTheSystemsReason) {
  host::QueueFile(m_folder.Path("gone.tpj"));
  ASSERT_TRUE(Choose(20003));
  EXPECT_EQ(Messages(), std::vector<std::string>{"MainDialog::OpenProject: open project failed! \"" +
                                                 m_folder.Path("gone.tpj") +
                                                 "\": cannot be opened: No such file or directory."});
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
  const size_t at = text.find("\tFilename ", text.find("\tFilename ") + 1);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 9, "\tFilenamz");
  m_folder.Write("flipped.tpj", text);
  NewSession();
  host::QueueFile(m_folder.Path("flipped.tpj"));
  ASSERT_TRUE(Dialog().OpenProject());
  EXPECT_EQ(m_tracker->GetNumImages(), 3);
  EXPECT_EQ(ProjectFile(), "");
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("(Filenamz)"), std::string::npos) << Messages()[0];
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
