/*
 * Draws polygon masks and reference lines through a viewer and checks what reaches the tracker's
 * vertex object pool, the undo stack, the viewer's state flags and its cursor and message
 * notifications. The fixture gives the controller a new tracker for each test, while the
 * controller and the undo stack are global and outlive it, so the stack is emptied on both sides
 * of a test. Pool contents are compared as text, which lets a whole state be matched before and
 * after an undo. The last test needs a controller without a tracker and skips itself once another
 * test has set one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/Preferences.h"
#include "model/LogCapture.h"
#include "model/VertexObject.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"
#include "viewer/VertexObjectPoolCmd.h"

namespace {

using uic::Controller;
using uic::ViewerBase;

Controller& controller() { return *Controller::GetInstance(); }

// The colour role's RGB with the given alpha, as text.
std::string role_rgba(int role, double alpha) {
  // A role is looked up in two steps, role to palette index to colour, so the expected text
  // follows whatever palette the preferences hold.
  const uic::Preferences::Parameter& p = *uic::Preferences::GetGlobalParams();
  const unsigned argb = p.m_palette[p.m_color_index[role]];
  std::ostringstream out;
  // Red, green and blue come from bits 16, 8 and 0 and are scaled to 0..1; the palette entry's own
  // top byte is ignored in favour of the argument. For example 0xFF8000 with alpha 0.5 gives "1
  // 0.501961 0 0.5".
  out << ((argb >> 16) & 255) / 255.0 << " " << ((argb >> 8) & 255) / 255.0 << " "
      << (argb & 255) / 255.0 << " " << alpha;
  return out.str();
}

// Must keep the layout of role_rgba, since the two strings are compared directly. The stream's
// default six significant digits hide small rounding differences.
std::string rgba(const vm::Vector4& c) {
  std::ostringstream out;
  out << c[0] << " " << c[1] << " " << c[2] << " " << c[3];
  return out.str();
}

// A viewer whose editing state the tests read and whose cursor changes they record (-1 a reset).
class EditViewer : public TestViewer {
 public:
  using ViewerBase::m_maskCount;
  using ViewerBase::m_pendingLine;
  using ViewerBase::m_pendingMask;

  void ChangeCursor(CursorType type) override { cursors.push_back(type); }
  void ResetCursor() override { cursors.push_back(-1); }

  std::vector<int> cursors;
};

// The viewer's message signal, recorded.
class Messages : public HasSlots {
 public:
  // Recording starts here, so messages sent before construction are not in the list.
  explicit Messages(ViewerBase& v) { v.m_messageSignal.connect(this, &Messages::On); }
  void On(const ViewerBase&, ViewerBase::MessageType type) { types.push_back(type); }
  std::vector<int> types;
};

// The vertex objects of a pool as text: name, flags, range and the vertex positions at frame.
std::string describe(const VertexObjectPool& pool, unsigned long frame) {
  // Masks come before lines, each in list order, so a changed order also changes the text. The z
  // coordinate is left out.
  std::ostringstream out;
  const auto add = [&](const VertexObject& o, const char* kind) {
    out << kind << " " << o.GetName() << " " << o.GetBitMask() << " " << o.GetStartIndex() << ".."
        << o.GetEndIndex() << ":";
    std::vector<vm::Vector3> positions;
    o.GetVertexPositions(&positions, frame);
    for (const auto& p : positions) out << " " << p.GetX() << "," << p.GetY();
    out << "\n";
  };
  for (const auto& m : pool.GetPolygonMaskList()) add(m, "mask");
  for (const auto& l : pool.GetLineStripList()) add(l, "line");
  return out.str();
}

// Commands on the undo side of the global stack, undone and then redone again to count them.
int undo_depth() {
  // The count is taken by really running the commands backwards and then forwards, so the pool
  // changes in between. The tests finish with their references to pool objects before they call
  // this.
  uic::UndoStack& stack = uic::UndoMgr::GetStack();
  int n = 0;
  for (; stack.GetNextUndoCommand() != nullptr; ++n) stack.Undo();
  for (int i = 0; i < n; ++i) stack.Redo();
  return n;
}

// A new tracker for the controller with frames 0..4 of w x h pixels; the viewer shows frame 2,
// the undo stack starts empty.
class MaskAndLineEdit : public ::testing::Test {
 protected:
  // The image size is a parameter because the default reference line is placed from it.
  explicit MaskAndLineEdit(unsigned w = 720, unsigned h = 576) {
    uic::UndoMgr::ClearStack();  // its commands point into the tracker about to go
    tracker = new uic::MetaCTracker();
    SharedPtr<TestFeatureMap> map;
    map.AllocNew();
    tracker->SetFeatureMap(map);
    for (int i = 0; i < 5; ++i) {
      SharedPtr<FeatureImage> f = make_frame(tracker, i);
      f->GetCameraRef().SetImageSize(w, h);
      tracker->AddFImage(f);
    }
    controller().SetCTracker(tracker);
    controller().AddViewer(&viewer);
    // The shown frame lies inside the range 0..4, so a key at frame 2 can be told from an object's
    // start or end index.
    viewer.SetFImage(tracker->GetFeatureImageFromListIndex(2));
    pool = &tracker->GetVertexObjectPoolRef();
  }
  // This body runs before the viewer member is destroyed, so no command of this test stays on the
  // global stack after the viewer is gone.
  ~MaskAndLineEdit() override { uic::UndoMgr::ClearStack(); }

  void AppendMask(const std::vector<vm::Vector3>& points) {
    for (const auto& p : points) viewer.AppendMaskPoint(p);
  }

  uic::MetaCTracker* tracker = nullptr;
  VertexObjectPool* pool = nullptr;
  EditViewer viewer;
};

class ReferenceLineHD : public MaskAndLineEdit {
 protected:
  ReferenceLineHD() : MaskAndLineEdit(1920, 1080) {}
};

TEST_F(MaskAndLineEdit, ClosingAMaskIsOneUndoStep) {
  // A mask already in the pool shows that undo takes away just the new one. It does not advance
  // the name counter either: the drawn mask is still Mask_0.
  PolygonMask existing;
  existing.SetName("Kept");
  existing.SetImageIndexRange(0, 4);
  for (double x : {1.0, 5.0, 3.0}) existing.AddVertex(vm::Vector3(x, 2 * x, 0), 2);
  pool->AppendPolyMask(existing);
  const std::string before = describe(*pool, 2);

  viewer.NewPolygonMask();
  EXPECT_TRUE(viewer.GetStateFlags(ViewerBase::eStatePolygonMask));
  AppendMask({{10, 20, 0}, {30, 20, 0}, {20, 40, 0}});
  EXPECT_TRUE(controller().GetNeedSave());
  viewer.ClosePolygonMask();

  ASSERT_EQ(pool->GetNumPolygonMasks(), 2u);
  const PolygonMask& mask = pool->GetPolygonMaskList().back();
  // Keyed at the shown frame 2, counting over all five frames.
  EXPECT_EQ(describe(*pool, 2), before + "mask Mask_0 1 0..4: 10,20 30,20 20,40\n");
  for (const Vertex& v : mask.GetVertexList())
    EXPECT_EQ(v.GetNumTimeDataValues(), 1ul) << "one key per vertex";
  EXPECT_EQ(rgba(mask.GetFaceColor()), role_rgba(9, 0.5));
  EXPECT_TRUE(viewer.m_pendingMask.empty());
  EXPECT_FALSE(viewer.GetStateFlags(ViewerBase::eStatePolygonMask));
  EXPECT_EQ(viewer.cursors.back(), -1);

  ASSERT_EQ(undo_depth(), 1);
  // undo_depth has put the command back on the undo side, so this is the one that closing the mask
  // pushed.
  const auto* cmd = dynamic_cast<uic::VertexObjectPoolCmd*>(uic::UndoMgr::GetNextCommand(false));
  ASSERT_NE(cmd, nullptr);
  EXPECT_EQ(cmd->GetType(), uic::VertexObjectPoolCmd::eNewObject);
  // Taken after undo_depth has undone and redone the command once; the exact text was checked
  // before that.
  const std::string after = describe(*pool, 2);
  uic::UndoMgr::GetStack().Undo();
  EXPECT_EQ(describe(*pool, 2), before);
  uic::UndoMgr::GetStack().Redo();
  EXPECT_EQ(describe(*pool, 2), after);
}

TEST_F(MaskAndLineEdit, AMaskNeedsThreePoints) {
  struct Case {
    int points;
    unsigned long masks;
    int undo_steps;
  };
  // Two points fall just short and three are just enough; six still give a single mask and a
  // single undo step.
  const Case cases[] = {{0, 0, 0}, {2, 0, 0}, {3, 1, 1}, {6, 1, 1}};
  for (const Case& c : cases) {
    // Each case counts from zero. The stack goes first, so that no command is left referring to
    // objects the pool then deletes.
    uic::UndoMgr::ClearStack();
    pool->DeleteAllVertexObjects();
    viewer.NewPolygonMask();
    // The points zigzag, (0,100), (10,49), (20,98), (30,47) and so on, so no two coincide and no
    // three in a row are collinear.
    for (int i = 0; i < c.points; ++i)
      viewer.AppendMaskPoint(vm::Vector3(10.0 * i, 100.0 - (i % 2) * 50.0 - i, 0));
    EXPECT_EQ(viewer.m_pendingMask.size(), static_cast<size_t>(c.points));
    viewer.ClosePolygonMask();
    EXPECT_EQ(pool->GetNumPolygonMasks(), c.masks) << c.points << " points";
    EXPECT_EQ(undo_depth(), c.undo_steps) << c.points << " points";
    // Drawing ends either way.
    EXPECT_TRUE(viewer.m_pendingMask.empty()) << c.points << " points";
    EXPECT_FALSE(viewer.GetStateFlags(ViewerBase::eStatePolygonMask)) << c.points << " points";
  }
}

TEST_F(MaskAndLineEdit, NewMaskClosesThePendingOne) {
  viewer.NewPolygonMask();
  AppendMask({{10, 20, 0}, {30, 20, 0}, {20, 40, 0}});
  // Read after the points are added, so the later increase can come only from the second
  // NewPolygonMask.
  const int repaints = viewer.repaints;
  viewer.NewPolygonMask();
  EXPECT_EQ(pool->GetNumPolygonMasks(), 1u);
  EXPECT_GT(viewer.repaints, repaints);
  EXPECT_TRUE(viewer.m_pendingMask.empty());
  // Closing a mask clears this flag, so NewPolygonMask has to leave it set after it has closed the
  // pending one.
  EXPECT_TRUE(viewer.GetStateFlags(ViewerBase::eStatePolygonMask));
}

TEST_F(MaskAndLineEdit, MaskNamesCountUpAcrossDeletions) {
  // Points are added and closed here without NewPolygonMask, so neither step depends on it.
  AppendMask({{10, 20, 0}, {30, 20, 0}, {20, 40, 0}});
  viewer.ClosePolygonMask();
  ASSERT_EQ(pool->GetPolygonMaskList().back().GetName(), "Mask_0");
  ASSERT_TRUE(pool->DeleteVertexObject(pool->GetPolygonMaskList().back()));
  AppendMask({{10, 20, 0}, {30, 20, 0}, {20, 40, 0}});
  viewer.ClosePolygonMask();
  ASSERT_EQ(pool->GetNumPolygonMasks(), 1u);
  EXPECT_EQ(pool->GetPolygonMaskList().back().GetName(), "Mask_1");

  // A counter of any size is named in full.
  viewer.m_maskCount = 1234567890123456789;
  AppendMask({{10, 20, 0}, {30, 20, 0}, {20, 40, 0}});
  viewer.ClosePolygonMask();
  EXPECT_EQ(pool->GetPolygonMaskList().back().GetName(), "Mask_1234567890123456789");
  // The value needs 64 bits and exceeds what a double holds exactly, so a narrower type on the way
  // would change the digits or the increment.
  EXPECT_EQ(viewer.m_maskCount, 1234567890123456790);
}

TEST_F(MaskAndLineEdit, ALineIsBuiltFromPairs) {
  Messages messages(viewer);
  viewer.NewReferenceLine();
  EXPECT_TRUE(viewer.GetViewOptionsParameter().m_drawFlags.GetBitMaskValue(0x8000));
  EXPECT_EQ(messages.types, std::vector<int>{ViewerBase::eMsgDrawFlags});
  EXPECT_TRUE(viewer.GetStateFlags(ViewerBase::eStateReferenceLine));
  EXPECT_EQ(viewer.cursors, std::vector<int>{10});

  // The first two points form a pair; the third has no partner and is dropped on closing, leaving
  // 100,50 and 200,100.
  for (double x : {100.0, 200.0, 300.0}) viewer.AppendReferenceLinePoint(vm::Vector3(x, x / 2, 0));
  viewer.CloseReferenceLine();
  ASSERT_EQ(pool->GetNumLineStrips(), 1u);
  const LineStrip& line = pool->GetLineStripList().front();
  EXPECT_EQ(describe(*pool, 2), "line Line_0 1 0..4: 100,50 200,100\n");
  EXPECT_EQ(rgba(line.GetLineColor()), role_rgba(13, 1.0));
  EXPECT_EQ(undo_depth(), 1);
  EXPECT_TRUE(viewer.m_pendingLine.empty());
  EXPECT_FALSE(viewer.GetStateFlags(ViewerBase::eStateReferenceLine));
  // Still the one message from switching the draw flag on: adding points and closing send none.
  EXPECT_EQ(messages.types.size(), 1u);

  // A single point makes no line and no undo step.
  uic::UndoMgr::ClearStack();
  viewer.NewReferenceLine();
  viewer.AppendReferenceLinePoint(vm::Vector3(1, 1, 0));
  viewer.CloseReferenceLine();
  EXPECT_EQ(pool->GetNumLineStrips(), 1u);
  EXPECT_EQ(undo_depth(), 0);
  EXPECT_TRUE(viewer.m_pendingLine.empty());
}

TEST_F(MaskAndLineEdit, LinesAreNamedByTheirListPosition) {
  for (int i = 0; i < 3; ++i) viewer.AddReferenceLine();
  ASSERT_EQ(pool->GetNumLineStrips(), 3u);
  // Two lines remain, so the next one takes number 2 although a Line_2 exists. Line names are
  // therefore not unique, unlike the counted mask names.
  ASSERT_TRUE(pool->DeleteVertexObject(pool->GetLineStripList().front()));
  viewer.AddReferenceLine();
  std::vector<std::string> names;
  for (const LineStrip& l : pool->GetLineStripList()) names.push_back(l.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"Line_1", "Line_2", "Line_2"}));
}

TEST_F(ReferenceLineHD, DefaultLinesTurnFiveDegreesEach) {
  viewer.AddReferenceLine();
  ASSERT_EQ(pool->GetNumLineStrips(), 1u);
  // The line is vertical through the image centre (960, 540) and reaches 378 pixels each way: 540
  // - 378 = 162 and 540 + 378 = 918.
  EXPECT_EQ(describe(*pool, 2), "line Line_0 1 0..4: 960,162 960,918\n");
  EXPECT_FALSE(viewer.GetStateFlags(ViewerBase::eStateReferenceLine));

  viewer.AddReferenceLine();
  viewer.AddReferenceLine();
  const int repaints = viewer.repaints;
  viewer.AddReferenceLine();
  EXPECT_GT(viewer.repaints, repaints);
  ASSERT_EQ(pool->GetNumLineStrips(), 4u);
  const LineStrip& fourth = pool->GetLineStripList().back();
  EXPECT_EQ(fourth.GetName(), "Line_3");
  std::vector<vm::Vector3> ends;
  fourth.GetVertexPositions(&ends, 2);
  ASSERT_EQ(ends.size(), 2u);
  // 378 pixels from the centre to either end, 15 degrees clockwise from straight up.
  const double a = 15.0 * M_PI / 180.0;
  // Image y grows downwards, so subtracting the cosine puts the first end at the top, near
  // (1057.8, 174.9); the second end is its mirror image through the centre.
  EXPECT_NEAR(ends[0].GetX(), 960 + 378 * std::sin(a), 1e-9);
  EXPECT_NEAR(ends[0].GetY(), 540 - 378 * std::cos(a), 1e-9);
  EXPECT_NEAR(ends[1].GetX(), 960 - 378 * std::sin(a), 1e-9);
  EXPECT_NEAR(ends[1].GetY(), 540 + 378 * std::cos(a), 1e-9);
  EXPECT_EQ(undo_depth(), 4);
}

// Identical consecutive log lines are folded: a line of its own between two checks keeps them
// apart.
void log_separator() { logging::Message(logging::Warning, "Test: separator"); }

TEST(MaskAndLineEditWithoutTracker, KeepsWhatCannotBeClosed) {
  // The controller is shared by the whole process and the fixture leaves its tracker set, so this
  // test can run only where no fixture test came before.
  if (controller().GetCTracker() != nullptr) GTEST_SKIP() << "needs a process of its own";
  LogCapture log;
  SharedPtr<FeatureImage> frame = make_frame(nullptr, 3);
  frame->GetCameraRef().SetImageSize(1920, 1080);
  EditViewer viewer;
  viewer.SetFImage(frame);
  const std::string warning = "Warning: tracking manager not set!";

  viewer.NewPolygonMask();
  for (double x : {1.0, 2.0, 3.0}) viewer.AppendMaskPoint(vm::Vector3(x, 10 - x * x, 0));
  log_separator();
  // Cleared after the separator, so the list holds only what the close call logs.
  log.lines.clear();
  viewer.ClosePolygonMask();
  EXPECT_EQ(log.lines, std::vector<std::string>{warning});
  // Without a pool to receive it the mask stays pending and drawing stays on, so the points are
  // not lost.
  EXPECT_EQ(viewer.m_pendingMask.size(), 3u);
  EXPECT_TRUE(viewer.GetStateFlags(ViewerBase::eStatePolygonMask));

  viewer.NewReferenceLine();
  for (double x : {1.0, 2.0, 3.0}) viewer.AppendReferenceLinePoint(vm::Vector3(x, x, 0));
  log_separator();
  log.lines.clear();
  viewer.CloseReferenceLine();
  EXPECT_EQ(log.lines, std::vector<std::string>{warning});
  EXPECT_EQ(viewer.m_pendingLine.size(), 2u);  // the unpaired last point is gone
  // Unlike the mask, the line leaves its drawing state even though its paired points are kept.
  EXPECT_FALSE(viewer.GetStateFlags(ViewerBase::eStateReferenceLine));

  // The default line needs the tracker's pool: a warning, nothing else.
  log_separator();
  log.lines.clear();
  viewer.AddReferenceLine();
  EXPECT_EQ(log.lines, std::vector<std::string>{warning});
  // These are the two points kept from before; the default line adds nothing to them.
  EXPECT_EQ(viewer.m_pendingLine.size(), 2u);
  EXPECT_FALSE(viewer.GetStateFlags(ViewerBase::eStateReferenceLine));
}

}  // namespace
