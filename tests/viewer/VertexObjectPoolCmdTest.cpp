#include "viewer/VertexObjectPoolCmd.h"

#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/UIDManager.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoStack.h"

namespace {

using uic::VertexObjectPoolCmd;

// A pool with one square mask over frames 0 .. 10, the viewer counting repaints.
struct MaskPool {
  MaskPool() {
    PolygonMask mask;
    mask.SetImageIndexRange(0, 10);
    const double corners[][2] = {{0, 0}, {10, 0}, {10, 10}, {0, 10}};
    for (const auto& c : corners) mask.AddVertex(vm::Vector3(c[0], c[1], 0), 0);
    pool.AppendPolyMask(mask);
    uic::Controller::GetInstance()->AddViewer(&viewer);
  }
  Vertex& VertexAt(int i) {
    auto& vertices = const_cast<PolygonMask&>(pool.GetPolygonMaskList().front()).GetVertexList();
    return *std::next(vertices.begin(), i);
  }
  // The masks' vertex positions at frame 0.
  std::string Describe() const {
    std::ostringstream out;
    for (const auto& mask : pool.GetPolygonMaskList()) {
      std::vector<vm::Vector3> positions;
      mask.GetVertexPositions(&positions, 0);
      for (const auto& p : positions) out << p.GetX() << "," << p.GetY() << " ";
      out << "| ";
    }
    return out.str();
  }
  // Selected vertices of the pool, by the identifier manager's list or by their own flag.
  int Selected() const {
    std::vector<UIDBase*> listed;
    UIDManager::GetGlobalUIDManager()->GetSelectionList(listed, UIDBase::eVertex);
    int n = 0;
    for (const auto& mask : pool.GetPolygonMaskList())
      for (const Vertex& v : mask.GetVertexList()) {
        n += v.GetSelectionState();
        for (const UIDBase* o : listed) n += o == &v;
      }
    return n;
  }

  VertexObjectPool pool;
  TestViewer viewer;
  uic::UndoStack stack;
};

TEST(VertexObjectPoolCmd, UndoAndRedoAlternateBetweenTheTwoStates) {
  MaskPool s;
  UIDManager::GetGlobalUIDManager()->SetSelectionState(s.VertexAt(1).GetUID(), true);
  const std::string original = s.Describe();
  auto* cmd = new VertexObjectPoolCmd(&s.pool, VertexObjectPoolCmd::eDeleteVertices);
  EXPECT_EQ(cmd->GetType(), VertexObjectPoolCmd::eDeleteVertices);
  EXPECT_EQ(cmd->GetCommandSize(), 40u);
  ASSERT_TRUE(s.stack.Push(cmd));
  ASSERT_TRUE(s.pool.DeleteObjects({&s.VertexAt(1)}));
  const std::string edited = s.Describe();
  ASSERT_NE(edited, original);

  const std::string expected[] = {original, edited, original, edited};
  for (int i = 0; i < 4; ++i) {
    if (i % 2 == 0)
      s.stack.Undo();
    else
      s.stack.Redo();
    EXPECT_EQ(s.Describe(), expected[i]) << "step " << i;
    EXPECT_EQ(s.Selected(), 0) << "step " << i;  // the recorded copy is deselected
  }
  EXPECT_EQ(s.viewer.repaints, 4);
}

// Restoring keeps the identifiers of the live vertices: a vertex selected during the edit must not
// stay in the identifier manager's selection once its flag says deselected.
TEST(VertexObjectPoolCmd, UndoLeavesNoVertexHalfSelected) {
  MaskPool s;
  Vertex& moved = s.VertexAt(2);
  UIDManager::GetGlobalUIDManager()->SetSelectionState(moved.GetUID(), true);
  const std::string original = s.Describe();
  ASSERT_TRUE(s.stack.Push(new VertexObjectPoolCmd(&s.pool, VertexObjectPoolCmd::eMoveVertices)));
  s.pool.GetVertexObject(moved)->SetVertexPosition(&moved, vm::Vector3(12, 14, 0), 0);
  s.stack.Undo();
  EXPECT_EQ(s.Describe(), original);
  EXPECT_EQ(s.Selected(), 0);
  EXPECT_FALSE(UIDManager::GetGlobalUIDManager()->GetSelectionState(moved.GetUID()));
}

}  // namespace
