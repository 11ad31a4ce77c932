// The panels' script end to end on a rendered sequence: track, pick two 3-D points, type their
// distance, add a cone, edit it, insert it and save the document. The transcript and the saved
// document are checked against what the tracker and the 3-D view hold.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/UIDManager.h"
#include "image/SequenceFiles.h"
#include "model/Scene.h"
#include "pipeline/FeatureMap.h"
#include "plugin/MainJobSample.h"
#include "plugin/PluginFixture.h"
#include "program/HostScript.h"
#include "render/KVRObject_Cone.h"
#include "sdk/BaseDocument.h"
#include "sdk/BaseObject.h"
#include "synth/SyntheticSequence.h"

namespace {

namespace fs = std::filesystem;

class PanelsScriptConcurrency : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    ASSERT_TRUE(PluginStart());
    ASSERT_TRUE(write_main_job_sample(m_folder, m_runner));
    std::ifstream file(CAMSOLV_PANELS_JOB_SCRIPT);
    std::string part;
    for (std::string line; std::getline(file, line);) {
      if (line.rfind("# pick", 0) == 0) {
        m_parts.push_back(part);
        part.clear();
      }
      part += line + "\n";
    }
    // The closing clears the project: the test looks at it before.
    const std::size_t closing = part.find("answer yes\n");
    m_parts.push_back(part.substr(0, closing));
    m_parts.push_back(part.substr(closing));
  }
  bool Run(std::size_t part) {
    std::istringstream in(m_parts.at(part));
    return m_runner.Run(in);
  }
  std::string Transcript() const { return m_transcript.str(); }

  sequence_files::Folder m_folder;
  std::vector<std::string> m_parts;
  std::ostringstream m_transcript;
  host::HostScript m_runner{m_transcript};
};

TEST_F(PanelsScriptConcurrency, TrackScaleAddEditInsertSave) {
  ASSERT_EQ(m_parts.size(), 4u);
  ASSERT_TRUE(Run(0)) << Transcript();

  // Pick the two valid 3-D points farthest apart among the first ones.
  uic::Controller* controller = uic::Controller::GetInstance();
  uic::MetaCTracker* tracker = controller->GetCTracker();
  ASSERT_NE(tracker, nullptr);
  const SharedPtr<FeatureMap> map = tracker->GetFeatureMap();
  ASSERT_FALSE(map.IsNull());
  std::vector<const FeaturePoint3D*> valid;
  for (const auto& p : map->GetFPoint3DList())
    if (!p.IsNull() && !p->GetBitMaskValue(2) &&
        p->GetCoordSystemType() != FeaturePoint3D::eSpherical) {
      valid.push_back(p.GetPtr());
      if (valid.size() == 20) break;
    }
  ASSERT_GE(valid.size(), 2u) << Transcript();
  const FeaturePoint3D *a = valid[0], *b = valid[1];
  auto distance = [](const FeaturePoint3D* x, const FeaturePoint3D* y) {
    const vm::Vector3 d((*x)[0] - (*y)[0], (*x)[1] - (*y)[1], (*x)[2] - (*y)[2]);
    return std::sqrt(d * d);
  };
  for (const FeaturePoint3D* x : valid)
    for (const FeaturePoint3D* y : valid)
      if (distance(x, y) > distance(a, b)) a = x, b = y;
  UIDManager::GetGlobalUIDManager()->SetSelectionState(a->GetUID(), true);
  UIDManager::GetGlobalUIDManager()->SetSelectionState(b->GetUID(), true);
  controller->NotifySelectionChange();
  ASSERT_TRUE(Run(1)) << Transcript();

  // The camera of the frame under the slider, at the typed scale.
  const double scale = 10.0 / distance(a, b);
  GeDialog* dialog = host::GetOpenDialogs().back();
  long slider = 0;
  ASSERT_TRUE(dialog->GetLong(10007, slider));
  EXPECT_EQ(slider, 8);
  const vm::Vector3 c =
      tracker->GetFeatureImageFromListIndex(static_cast<int>(slider))->GetCamera().C();
  char line[160];
  std::snprintf(line, sizeof line, "10135 = %0.1f, %0.1f, %0.1f m", scale * c[0], scale * c[1],
                scale * c[2]);
  EXPECT_NE(Transcript().find(line), std::string::npos) << line << "\n" << Transcript();

  // Pick the cone the menu made on the two points.
  Scene& scene = tracker->GetSceneRef();
  KVRObject_Cone* cone = nullptr;
  for (KVRObject* o = scene.GetChildrenBegin(); o; o = o->GetNext())
    if (auto* found = dynamic_cast<KVRObject_Cone*>(o)) cone = found;
  ASSERT_NE(cone, nullptr) << Transcript();
  ASSERT_TRUE(scene.SetSelected(cone->GetUID()));
  controller->NotifySelectionChange();
  ASSERT_TRUE(Run(2)) << Transcript();
  EXPECT_NE(Transcript().find("10105 = 28.6479\u00b0"), std::string::npos) << Transcript();
  EXPECT_STREQ(cone->GetName(), "Tower");

  // The saved document holds the cone where the 3-D view has it, at the scene scale.
  std::ifstream saved(m_folder.Path("out/document.txt"));
  std::stringstream text;
  text << saved.rdbuf();
  EXPECT_NE(text.str().find("Tower"), std::string::npos);
  std::string error;
  BaseDocument* doc = host::ReadDocument(text, &error);
  ASSERT_NE(doc, nullptr) << error;
  const BaseObject* tower = doc->SearchObject(String("Tower"));
  ASSERT_NE(tower, nullptr);
  ASSERT_NE(tower->GetUp(), nullptr);
  EXPECT_EQ(tower->GetUp()->GetName(), GeLoadString(10239));
  const vm::Matrix3 r = cone->GetRotation();
  const vm::Vector3 q =
      cone->GetPosition() - r * vm::Vector3(0, static_cast<double>(cone->GetHeight()) / 2, 0);
  EXPECT_NEAR(tower->GetAbsPos().x, scale * q[0], 1e-9);
  EXPECT_NEAR(tower->GetAbsPos().y, -scale * q[1], 1e-9);
  EXPECT_NEAR(tower->GetAbsPos().z, scale * q[2], 1e-9);
  EXPECT_NEAR(tower->GetData().GetReal(PRIM_CONE_HEIGHT),
              scale * static_cast<double>(cone->GetHeight()), 1e-9);
  BaseDocument::Free(doc);
  ASSERT_TRUE(Run(3)) << Transcript();
  EXPECT_NE(Transcript().find("  closed"), std::string::npos);
}

}  // namespace
