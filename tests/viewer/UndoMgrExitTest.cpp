#include "viewer/UndoMgr.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "render/KVRObject.h"
#include "viewer/SceneObjectCreateDeleteCmd.h"

namespace {

// At exit the global stack deletes what it still holds: here a detached object, which gives its
// identifier back to the identifier manager. The manager must still exist then (the sanitizer
// ends the process with a failure otherwise).
TEST(UndoMgrDeathTest, CommandsHoldingIdentifiedObjectsMayStayUntilExit) {
  EXPECT_EXIT(
      {
        KVRObject parent(UIDBase::eGroup);
        auto* object = new KVRObject(UIDBase::eCuboid);
        parent.Insert(object);
        uic::UndoMgr::PushCommand(new uic::SceneObjectCreateDeleteCmd(object, &parent));
        object->Unlink();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
