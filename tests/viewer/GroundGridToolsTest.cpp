#include <gtest/gtest.h>

#include "core/HasSlots.h"
#include "core/UIDManager.h"
#include "model/Scene.h"
#include "render/KVRObject_Grid.h"
#include "render/KVRObject_Handle.h"
#include "viewer/Controller.h"
#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using uic::Controller;

Controller& controller() { return *Controller::GetInstance(); }

// Counts the selection signal while it lives.
class SelectionSignals : public HasSlots {
 public:
  SelectionSignals() {
    controller().GetSelection().m_selectionSignal.connect(this, &SelectionSignals::On);
  }
  void On() { ++count; }
  int count = 0;
};

TEST(GroundGridSelection, FlagsReachTheHandleInRotateScaleMoveOrder) {
  controller().SetCTracker(new uic::MetaCTracker());
  Scene& scene = *controller().GetScene();
  struct Case {
    bool rotate, scale, move;
    unsigned presence;  // rings 0xE, boxes 0x2380, arrows 0x1C000
  };
  const Case cases[] = {{true, false, false, 0xE},
                        {false, true, false, 0x2380},
                        {false, false, true, 0x1C000},
                        {true, false, true, 0x1C00E}};
  for (const Case& c : cases) {
    controller().GetSelection().Deselect(true);
    SelectionSignals signals;
    controller().SelectGroundGrid(c.rotate, c.scale, c.move);
    EXPECT_EQ(signals.count, 1);
    EXPECT_EQ(scene.GetSelected(), scene.GetGroundGrid()->GetUID());
    EXPECT_TRUE(scene.GetGroundGrid()->GetSelectionState());
    ASSERT_NE(scene.GetHandle(), nullptr);
    EXPECT_EQ(scene.GetHandle()->GetPresence(), c.presence)
        << c.rotate << " " << c.scale << " " << c.move;
  }
}

}  // namespace
