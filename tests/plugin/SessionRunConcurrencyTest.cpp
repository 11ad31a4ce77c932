// What the user does while a tracking run or the undistorted-image writer works: nothing either
// reads changes under it, every refused edit is said, a stopped writer says how far it came, and
// its end note survives a later refusal. Runs and writers are held at a chosen report of their
// thread (the host's event observer runs on it), so each moment is exact and no test waits on time.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/UIDManager.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"
#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "pipeline/SettingsFacade.h"
#include "plugin/SampleDialogFixture.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"

namespace {

namespace fs = std::filesystem;

constexpr long kDeleteKey = 61823;

// Every frame's lens: k3, k5 and the pixel sizes.
struct Lens {
  double k3, k5, psx, psy;
  bool operator==(const Lens&) const = default;
};

// A worker thread held at its at'th report until released (or until escape() is true, so that a
// stop that joins it cannot wait for ever). A GUI thread that a fault blocks (a repaint waiting
// out the frame step the run is held in) cannot release it: after a minute it goes on, and the
// hold counts as failed, so that the test ends.
struct Hold {
  std::atomic<int> at{0};
  std::atomic<int> seen{0};
  std::atomic<bool> held{false};
  std::atomic<bool> release{false};
  std::atomic<bool> escaped{false};

  void Arm(int report) {
    release.store(false);
    seen.store(0);
    at.store(report);
  }
  // On the worker thread.
  void Report(const std::function<bool()>& escape) {
    if (at.load() <= 0 || seen.fetch_add(1) + 1 != at.load()) return;
    held.store(true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!release.load() && !escape()) {
      if (std::chrono::steady_clock::now() > limit) {
        escaped.store(true);
        break;
      }
      std::this_thread::yield();
    }
    held.store(false);
  }
  // On the GUI thread: true once the worker holds, false when it ended first.
  bool WaitHeld(const std::function<bool()>& ended) const {
    while (!held.load())
      if (ended()) return held.load();
    return true;
  }
  void Release() {
    at.store(0);
    release.store(true);
  }
};

class SessionRunConcurrency : public SampleDialogTest {
 protected:
  void SetUp() override {
    SampleDialogTest::SetUp();
    fs::create_directories(m_folder.Path("out"));
    m_writer = &Dialog().GetUndistWriter();
    host::SetEventObserver([this](long id, unsigned long long type, unsigned long long payload) {
      if (id != ID_CAMSOLV) return;
      if (type == eTrackingProgress) m_run.Report([this] { return !m_tracker->GetTrackingFlag(); });
      if (type == eSaveUndistStatus) {
        const std::int32_t status =
            SaveUndistImages::ReadStatus(reinterpret_cast<const void*>(payload));
        if (status >= 1 && status <= 100)
          m_write.Report([this] { return m_writer->IsBreakRequested(); });
      }
    });
  }
  void TearDown() override {
    m_run.Release();
    m_write.Release();
    EXPECT_FALSE(m_run.escaped.load()) << "the GUI thread blocked while the run was held";
    EXPECT_FALSE(m_write.escaped.load()) << "the GUI thread blocked while the writer was held";
    host::SetEventObserver(nullptr);
    SampleDialogTest::TearDown();
  }

  std::vector<Lens> Lenses() const {
    std::vector<Lens> lenses;
    for (const auto& f : m_tracker->GetFeatureImageList()) {
      const PerspectiveCamera& c = f->GetCamera();
      lenses.push_back(
          {c.RadialDistortionK3(), c.RadialDistortionK5(), c.PixelSizeX(), c.PixelSizeY()});
    }
    return lenses;
  }

  // Starts a run of the boxes held at its report-th progress report; false when it ended before.
  // A frame's step reports under the tracking lock, which the display's repaint waits out: held
  // there, only edits that do not repaint can be tried. A refinement reports under a long write,
  // which the repaint does not wait for.
  bool StartHeldRun(unsigned boxes, int report) {
    Boxes(boxes);
    m_run.Arm(report);
    if (!host::UserPress(Dialog(), 10023)) return false;
    return m_run.WaitHeld([this] { return !m_tracker->GetTrackingFlag(); });
  }
  void EndRun() {
    m_run.Release();
    WaitForRunEnd();
  }
  // Starts writing the range (prefix `prefix` in out/) held after its report-th frame; false when
  // it ended before.
  bool StartHeldWrite(const std::string& prefix, int report) {
    Dialog().SetString(10054, String(m_folder.Path("out").c_str()));
    Dialog().SetString(10056, String(prefix.c_str()));
    m_write.Arm(report);
    if (!host::UserPress(Dialog(), 10058) || !m_writer->HasThread()) return false;
    return m_write.WaitHeld([this] { return m_writer->GetStatus() > 100; });
  }
  // Delivers events until the writer's end is handled.
  void EndWrite() {
    m_write.Release();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(600);
    while (m_writer->HasThread()) {
      ASSERT_LT(std::chrono::steady_clock::now(), end);
      host::Pump();
    }
    for (int i = 0; i < 20; ++i) host::Pump();
  }
  long Written(const std::string& prefix) const {
    long n = 0;
    for (const auto& e : fs::directory_iterator(m_folder.Path("out")))
      n += e.path().filename().string().rfind(prefix, 0) == 0;
    return n;
  }
  bool Says(const std::string& text) const { return Show(10010).find(text) != std::string::npos; }
  // The fields a run or the writer reads opened for typing: the custom aspect, the override.
  void OpenLensFields() {
    Set(10018, 5);
    Set(10020, 1);
    Dialog().UpdatePixelAspectWidgets();
  }

  // A change of each field a run or the writer reads, with the word a list or button is refused
  // with (typed values are refused in a message).
  struct FieldEdit {
    const char* name;
    long id;
    GeData value;  // pressed when empty
    const char* word;
    long shows;  // the field that shows the project's value again
  };
  static std::vector<FieldEdit> FieldEdits() {
    return {{"radial distortion", 10051, GeData(0.05), nullptr, 10051},
            {"image aspect", 10017, GeData(1.9), nullptr, 10017},
            {"pixel aspect", 10019, GeData(1.2), nullptr, 10019},
            {"aspect preset", 10018, GeData(2L), "cannot change the image aspect.", 10017},
            {"distortion reset", 10052, GeData(), "cannot change the radial distortion.", 10051},
            {"interlacing", 10016, GeData(1L), "cannot change the interlacing.", 10016}};
  }
  // The user's change of a gadget (pressed when value is empty). One on a page a run closes
  // reaches the dialog as a click queued before the closing, or a script's command, does.
  void Reach(long id, const GeData& value = GeData()) {
    if (host::IsUsable(Dialog(), id)) {
      if (value.IsEmpty()) {
        EXPECT_TRUE(host::UserPress(Dialog(), id));
      } else {
        EXPECT_TRUE(host::UserSetGadget(Dialog(), id, value));
      }
      return;
    }
    if (value.GetType() == GeData::kLong) Dialog().SetLong(id, value.GetLong());
    if (value.GetType() == GeData::kReal) Dialog().SetReal(id, value.GetReal());
    Dialog().Command(id, BaseContainer(id));
  }
  // Makes the edit as the user does; the field shows the project's value again and the refusal
  // is said: in a message for a typed value, else on the status line. False when the field is
  // closed (a refused preset shows the project's aspect, whose preset closes the custom field).
  bool RefusedFieldEdit(const FieldEdit& e, const std::string& word_start) {
    SCOPED_TRACE(e.name);
    if (!host::FindGadget(Dialog(), e.id)->enabled) return false;
    const std::string before = Show(e.shows);
    const size_t shown = Messages().size();
    Reach(e.id, e.value);
    EXPECT_EQ(Show(e.shows), before);
    // A list does not keep the choice it refused.
    if (e.value.GetType() == GeData::kLong) {
      EXPECT_NE(Show(e.id), std::to_string(e.value.GetLong()));
    }
    if (e.word) {
      EXPECT_TRUE(Says(word_start + e.word)) << Show(10010);
      return true;
    }
    const std::vector<std::string> messages = Messages();
    EXPECT_EQ(messages.size(), shown + 1);
    if (messages.size() > shown) {
      EXPECT_NE(messages.back().find("was not taken"), std::string::npos) << messages.back();
    }
    return true;
  }

  // The commands refused during a run, with what their word says. The keys go to the dialog
  // (gadget 0): one released over the display area repaints it, which waits out the frame step the
  // run is held in.
  struct CommandEdit {
    const char* name;
    std::function<void()> act;
    const char* word;
  };
  std::vector<CommandEdit> CommandEdits() {
    auto menu = [this](long id) { return [this, id] { host::ChooseMenu(Dialog(), id); }; };
    auto press = [this](long id) { return [this, id] { Reach(id); }; };
    return {
        {"undo", menu(20007), "cannot undo."},
        {"delete", menu(20009), "cannot delete."},
        {"add a mesh", menu(20011), "cannot add a scene object."},
        {"add a plane", menu(20012), "cannot add a scene object."},
        {"add a cone", menu(20013), "cannot add a scene object."},
        {"Delete key", [this] { host::UserKey(Dialog(), 0, kDeleteKey); }, "cannot delete."},
        {"Ctrl+Z", [this] { host::UserKey(Dialog(), 0, 'Z', QCTRL); }, "cannot undo."},
        {"Ctrl+Y", [this] { host::UserKey(Dialog(), 0, 'Y', QCTRL); }, "cannot redo."},
        {"delete short tracks", press(10048), "cannot delete the short tracks."},
        {"turn the ground grid", press(10091), "cannot turn the ground grid."},
        {"align the ground grid", press(10089), "cannot align the ground grid."},
        {"preview the detection", press(10045), "cannot preview the detection."},
        {"motion", [this] { Set(10030, 1); }, "cannot change the settings."},
        {"detector", [this] { Set(10040, 500); }, "cannot change the settings."},
    };
  }

  SaveUndistImages* m_writer = nullptr;
  Hold m_run, m_write;
};

// Item 1: a lens or aspect value typed during a run reached every frame's camera the run was
// solving. Each field a run reads, changed at a held moment of a refinement of the solve: refused,
// said, and every frame keeps its lens, through to the run's end.
TEST_F(SessionRunConcurrency, ALensTypedDuringARunNeverReachesItsCameras) {
  Boxes(7);
  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  WaitForRunEnd();
  OpenLensFields();
  for (const FieldEdit& e : FieldEdits()) {
    SCOPED_TRACE(e.name);
    const std::vector<Lens> start = Lenses();
    ASSERT_TRUE(StartHeldRun(4, 2));
    EXPECT_TRUE(RefusedFieldEdit(e, "Tracking is in progress: "));
    EXPECT_EQ(Lenses(), start);
    EndRun();
    EXPECT_EQ(Lenses(), start);
  }
}

// The same fields while the writer works: the files it writes must be of the lens the project
// keeps, from images of one interlacing.
TEST_F(SessionRunConcurrency, ALensTypedWhileTheWriterWorksIsRefused) {
  OpenLensFields();
  int n = 0;
  for (const FieldEdit& e : FieldEdits()) {
    SCOPED_TRACE(e.name);
    const std::vector<Lens> start = Lenses();
    const std::string prefix = "w" + std::to_string(n++) + "_";
    ASSERT_TRUE(StartHeldWrite(prefix, 2));
    EXPECT_TRUE(RefusedFieldEdit(e, "The undistorted images are being written: "));
    EXPECT_EQ(Lenses(), start);
    EndWrite();
    EXPECT_EQ(Written(prefix), 16);
    EXPECT_TRUE(Says("Undistorted images written (" + prefix + ").")) << Show(10010);
  }
}

// Under the ThreadSanitizer: each field typed while the run's thread goes on (not held), with
// events delivered in between. Nothing is written for the thread to read.
TEST_F(SessionRunConcurrency, FieldsTypedWhileTheRunGoesOnLeaveItsData) {
  OpenLensFields();
  const std::vector<Lens> start = Lenses();
  Boxes(7);
  ASSERT_TRUE(host::UserPress(Dialog(), 10023));
  int typed = 0;
  for (int round = 0; round < 3; ++round) {
    for (const FieldEdit& e : FieldEdits()) {
      // The thread, joined only by the handling of the run's end, keeps the fields refused.
      if (!m_tracker->HasTrackingThread()) break;
      Reach(e.id, e.value);
      ++typed;
      host::Pump();
    }
  }
  EXPECT_GT(typed, 0);
  WaitForRunEnd();
  EXPECT_EQ(Lenses(), start);
}

// Item 2: the edits refused during a run were said only in the console. Each is said on the
// status line, and held there until the user's next action. The edits of a selected polygon mask
// the run reads (its face mode, its keys) among them.
TEST_F(SessionRunConcurrency, EveryEditRefusedDuringARunIsSaid) {
  PolygonMask mask;
  mask.SetImageIndexRange(0, 15);
  mask.SetFaceProperty(PolygonMask::eProtected);
  for (const auto& v : {vm::Vector3(10, 10, 0), vm::Vector3(90, 10, 0), vm::Vector3(50, 80, 0)})
    mask.AddVertex(v, 0);
  m_tracker->GetVertexObjectPoolRef().AppendPolyMask(mask);
  const auto& masks = m_tracker->GetVertexObjectPool().GetPolygonMaskList();
  UIDManager::GetGlobalUIDManager()->SetSelectionState(masks.back().GetUID(), true);
  uic::Controller::GetInstance()->NotifySelectionChange();
  Dialog().UpdatePolygonMaskWidgets();
  ASSERT_EQ(Show(10081), "1");
  std::vector<CommandEdit> edits = CommandEdits();
  edits.push_back({"mask face mode", [this] { Reach(10081, GeData(0L)); },
                   "cannot change the mask's face mode."});
  edits.push_back({"mask keys", [this] { Reach(10087); }, "cannot remove the mask's keys."});
  ASSERT_TRUE(StartHeldRun(1, 2));
  for (const CommandEdit& c : edits) {
    SCOPED_TRACE(c.name);
    c.act();
    EXPECT_EQ(Show(10010).rfind(std::string("Tracking is in progress: ") + c.word, 0), 0u)
        << Show(10010);
  }
  EXPECT_EQ(Show(10081), "1");
  EndRun();
  EXPECT_EQ(masks.back().GetFaceProperty(), PolygonMask::eProtected);
}

// A run started while the writer worked shared the progress bar with it, which then showed
// either job's share in turn. One job at a time: each refuses the other, and says so.
TEST_F(SessionRunConcurrency, ARunAndTheWriterRefuseEachOther) {
  Boxes(1);
  ASSERT_TRUE(StartHeldWrite("j", 2));
  const std::string bar = Show(10146);
  EXPECT_TRUE(host::UserPress(Dialog(), 10023));
  EXPECT_EQ(
      Show(10010).rfind("The undistorted images are being written: cannot start tracking.", 0), 0u)
      << Show(10010);
  EXPECT_FALSE(m_tracker->HasTrackingThread());
  EXPECT_EQ(Show(10146), bar);
  EndWrite();
  ASSERT_TRUE(StartHeldRun(1, 2));
  // The host closes the writer's page during a run: a click queued before reaches the dialog.
  Dialog().Command(10058, BaseContainer(10058));
  EXPECT_EQ(Show(10010).rfind("Tracking is in progress: cannot write the undistorted images.", 0),
            0u)
      << Show(10010);
  EXPECT_FALSE(m_writer->HasThread());
  EndRun();
}

// Stopped, a run's thread still reads the settings until it is joined: the settings code itself
// refuses them until then, whoever calls it.
TEST_F(SessionRunConcurrency, TheSettingsWaitForTheStoppedRunsThread) {
  ASSERT_TRUE(StartHeldRun(1, 2));
  ASSERT_TRUE(host::UserPress(Dialog(), 10024));
  ASSERT_FALSE(m_tracker->GetTrackingFlag());
  uic::MetaCTracker::Settings changed = uic::GetMetaCTrackerSettings();
  const std::int32_t before = changed.m_focalConstraint;
  changed.m_focalConstraint = before == 4 ? 0 : 4;
  uic::SetMetaCTrackerSettings(changed);
  EXPECT_EQ(uic::GetMetaCTrackerSettings().m_focalConstraint, before);
  EndRun();
}

// A key-frame field typed during a run is refused and shows again what the run read at its start,
// not the dialog's defaults.
TEST_F(SessionRunConcurrency, ARefusedKeyFrameFieldShowsWhatTheRunRead) {
  Dialog().SetLong(10037, 3);
  Dialog().SetLong(10038, 9);
  const std::string first = Show(10037), last = Show(10038);
  ASSERT_TRUE(StartHeldRun(1, 2));
  Reach(10037, GeData(5L));
  Reach(10038, GeData(7L));
  EXPECT_EQ(Show(10037), first);
  EXPECT_EQ(Show(10038), last);
  EndRun();
}

// The host closes the insert page during a run; a click queued before it closed still reaches the
// dialog, which refuses it: a partial camera inserted mid-run, or none at all early on.
TEST_F(SessionRunConcurrency, AnInsertClickThatReachesTheDialogDuringARunIsRefused) {
  ASSERT_TRUE(StartHeldRun(1, 2));
  Dialog().Command(10110, BaseContainer(10110));
  EXPECT_EQ(Show(10010).rfind("Tracking is in progress: cannot insert into the document.", 0), 0u)
      << Show(10010);
  EndRun();
}

// Item 3: Open, Load (menu or button) or closing the window stopped the writer part-way and the
// status line kept "Writing .../s00006.png". It says the writing was stopped and how far it came.
TEST_F(SessionRunConcurrency, AWriterStoppedByOpenLoadOrClosingSaysHowFarItCame) {
  host::QueueFile(m_folder.Path("out/p.tpj"));
  ASSERT_TRUE(Dialog().SaveProject());
  const std::string frame = m_folder.Path("sample/") + SyntheticSequence::FileName("frame", 1);
  const struct {
    const char* name;
    std::function<void()> stop;
  } stops[] = {{"open",
                [&] {
                  host::QueueAnswer(true);
                  host::QueueFile(m_folder.Path("out/p.tpj"));
                  host::ChooseMenu(Dialog(), 20003);
                }},
               {"load",
                [&] {
                  host::QueueAnswer(true);
                  host::QueueFile(frame);
                  host::ChooseMenu(Dialog(), 20002);
                }},
               {"new sequence",
                [&] {
                  host::QueueAnswer(true);
                  host::QueueFile(frame);
                  host::UserPress(Dialog(), 10014);
                }},
               {"stop button", [&] { host::UserPress(Dialog(), 10059); }},
               {"close", [&] {
                  host::QueueAnswer(true);
                  host::CloseDialog(Dialog());
                }}};
  int k = 1;
  for (const auto& s : stops) {
    SCOPED_TRACE(s.name);
    if (!Dialog().IsOpen()) {
      NewSession();
      m_writer = &Dialog().GetUndistWriter();
      host::QueueFile(frame);
      ASSERT_TRUE(host::ChooseMenu(Dialog(), 20002));
    }
    const std::string prefix = std::string("s") + std::to_string(k) + "_";
    ASSERT_TRUE(StartHeldWrite(prefix, k));
    s.stop();
    EndWrite();
    char said[128];
    std::snprintf(said, sizeof said,
                  "Writing the undistorted images was stopped. %d of 16 frames were written.", k);
    EXPECT_EQ(Written(prefix), k);
    bool logged = false;
    for (const std::string& line : host::GetConsole())
      logged |= line.find(said) != std::string::npos;
    if (std::string(s.name) != "stop button") {
      EXPECT_TRUE(logged) << said;
    }
    if (Dialog().IsOpen()) {
      EXPECT_EQ(Show(10010), said);
      EXPECT_FALSE(Says("Writing ."));
    }
    k += 2;
  }
}

// Item 4: the writer's end note was wiped by a later refusal, and a script waiting for it stalled.
// Written, then an edit refused during a run: the line holds the refusal and then the note.
TEST_F(SessionRunConcurrency, TheWritersEndNoteOutlivesALaterRefusal) {
  StartHeldWrite("u", 0);  // not held
  EndWrite();
  ASSERT_EQ(Show(10010), "Undistorted images written (u).");
  ASSERT_TRUE(StartHeldRun(1, 2));
  ASSERT_TRUE(host::UserKey(Dialog(), 0, kDeleteKey));
  EXPECT_EQ(Show(10010), "Tracking is in progress: cannot delete. Undistorted images written (u).");
  EndRun();
  EXPECT_TRUE(Says("Undistorted images written (u).")) << Show(10010);
}

// Item 6: the writer's failure goes to the status line as a note, beside the word held there.
TEST_F(SessionRunConcurrency, TheWritersFailureStaysBesideAHeldWord) {
  // The third frame's name is taken by a folder: that file cannot be written.
  fs::create_directories(m_folder.Path("out/f00003.tga"));
  host::QueueAnswer(true);  // to go on over the existing name
  ASSERT_TRUE(StartHeldWrite("f", 2));
  ASSERT_TRUE(host::UserSetGadget(Dialog(), 10018, GeData(2L)));
  const std::string word =
      "The undistorted images are being written: cannot change the image aspect.";
  ASSERT_EQ(Show(10010).rfind(word, 0), 0u) << Show(10010);
  const size_t shown = Messages().size();
  EndWrite();
  EXPECT_EQ(Show(10010), word + " Writing the undistorted images failed.");
  EXPECT_EQ(Messages().size(), shown + 1);
}

// Generated sessions: at random moments of runs and writes (a random report of their thread),
// a random field a run reads is typed or a random refused command pressed; a write may also be
// stopped by Open, Load or the stop button. Every camera keeps the lens of the run's start, every
// refusal is said, every stopped write is said with its count. Seeded: the same every time.
TEST_F(SessionRunConcurrency, GeneratedSessionsKeepTheLensAndSayEveryRefusal) {
  std::mt19937 random(115);
  OpenLensFields();
  host::QueueFile(m_folder.Path("out/g.tpj"));
  ASSERT_TRUE(Dialog().SaveProject());
  const std::string frame = m_folder.Path("sample/") + SyntheticSequence::FileName("frame", 1);
  const std::vector<FieldEdit> fields = FieldEdits();
  const std::vector<CommandEdit> commands = CommandEdits();
  int runs = 0, writes = 0, refusals = 0, stopped = 0;
  for (int episode = 0; episode < 32; ++episode) {
    SCOPED_TRACE("episode " + std::to_string(episode));
    // Opened again: an opened or loaded project, or a refused preset, closed them.
    OpenLensFields();
    const bool run = random() % 2 == 0;
    const int report = 1 + static_cast<int>(random() % 12);
    const int acts = 1 + static_cast<int>(random() % 3);
    if (run) {
      const unsigned boxes = random() % 3 == 0 ? 7 : 1;
      const std::vector<Lens> start = Lenses();
      ASSERT_TRUE(StartHeldRun(boxes, report));
      ++runs;
      for (int a = 0; a < acts; ++a) {
        const size_t pick = random() % (fields.size() + commands.size());
        if (pick < fields.size()) {
          if (!RefusedFieldEdit(fields[pick], "Tracking is in progress: ")) continue;
        } else {
          const CommandEdit& c = commands[pick - fields.size()];
          SCOPED_TRACE(c.name);
          c.act();
          EXPECT_EQ(Show(10010).rfind(std::string("Tracking is in progress: ") + c.word, 0), 0u)
              << Show(10010);
        }
        ++refusals;
        EXPECT_EQ(Lenses(), start);
      }
      EndRun();
      EXPECT_EQ(Lenses(), start);
      continue;
    }
    const std::string prefix = "g" + std::to_string(episode) + "_";
    const std::vector<Lens> start = Lenses();
    ASSERT_TRUE(StartHeldWrite(prefix, report));
    ++writes;
    const int way = static_cast<int>(random() % 4);  // 0 edits, 1 open, 2 load, 3 stop
    if (way == 0) {
      for (int a = 0; a < acts; ++a) {
        if (!RefusedFieldEdit(fields[random() % fields.size()],
                              "The undistorted images are being written: "))
          continue;
        ++refusals;
        EXPECT_EQ(Lenses(), start);
      }
      EndWrite();
      EXPECT_EQ(Written(prefix), 16);
      EXPECT_TRUE(Says("Undistorted images written (" + prefix + ").")) << Show(10010);
      continue;
    }
    if (way == 3) {
      host::UserPress(Dialog(), 10059);
    } else {
      host::QueueAnswer(true);
      host::QueueFile(way == 1 ? m_folder.Path("out/g.tpj") : frame);
      host::ChooseMenu(Dialog(), way == 1 ? 20003 : 20002);
    }
    EndWrite();
    ++stopped;
    char said[128];
    std::snprintf(said, sizeof said,
                  "Writing the undistorted images was stopped. %d of 16 frames were written.",
                  report);
    EXPECT_EQ(Written(prefix), report);
    EXPECT_EQ(Show(10010), said);
  }
  std::printf("[ cases    ] %d runs, %d writes, %d refusals, %d stopped writes\n", runs, writes,
              refusals, stopped);
  EXPECT_GT(runs, 0);
  EXPECT_GT(stopped, 0);
}

}  // namespace
