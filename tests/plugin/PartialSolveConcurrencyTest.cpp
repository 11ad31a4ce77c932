// A shot solved in part (a run stopped early, a range widened after tracking, such a project
// reopened) goes into the host document with the solved cameras only: the others hold their
// starting guess, which the host would take for a camera at the origin.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/FeatureImage.h"
#include "pipeline/FeatureMap.h"
#include "plugin/SampleDialogFixture.h"
#include "sdk/BaseDocument.h"
#include "sdk/BaseObject.h"
#include "sdk/CTrack.h"

namespace {

class PartialSolveConcurrency : public SampleDialogTest {
 protected:
  // Presses Insert into an empty document; the camera's position-x key frames and its focus.
  std::vector<long> Insert(double* focus) {
    host::Reset();  // an empty document and dialog log; the run's events were all delivered
    EXPECT_TRUE(host::UserPress(Dialog(), 10110));
    BaseDocument* doc = GetActiveDocument();
    const BaseObject* camera = doc->SearchObject(GeLoadString(10234));
    std::vector<long> keyed;
    if (!camera) return keyed;
    *focus = static_cast<const CameraObject*>(camera)->GetFocus();
    const long fps = doc->GetFps();
    for (int parameter : {ID_BASEOBJECT_POSITION, ID_BASEOBJECT_ROTATION}) {
      CTrack* track = camera->FindCTrack(
          DescID(DescLevel(parameter, DTYPE_VECTOR, 0), DescLevel(VECTOR_X, DTYPE_REAL, 0)));
      const CCurve* keys = track ? track->GetCurve(CC_CURVE, false) : nullptr;
      std::vector<long> frames;
      for (long i = 0; keys && i < keys->GetKeyCount(); ++i)
        frames.push_back(std::lround(keys->GetKey(i)->GetTime().Get() * fps));
      if (parameter == ID_BASEOBJECT_POSITION)
        keyed = frames;
      else
        EXPECT_EQ(frames, keyed);
    }
    return keyed;
  }
};

TEST_F(PartialSolveConcurrency, AWidenedRangeKeysTheTrackedFramesOnly) {
  Range(4, 11);
  Track(-1);
  ASSERT_TRUE(Messages().empty());
  double focal = 0, focus = 0;
  const std::vector<long> solved = Reconstructed(&focal);
  ASSERT_EQ(solved, (std::vector<long>{4, 5, 6, 7, 8, 9, 10, 11}));
  Range(0, 15);
  EXPECT_EQ(Insert(&focus), solved);
  EXPECT_NEAR(focus / focal, 1.0, 0.005);
  EXPECT_EQ(Messages(), std::vector<std::string>{"The camera was inserted without the frames "
                                                 "that have no solved camera: 0-3, 12-15."});
  // A range with no tracked frame inserts nothing, and says so.
  Range(12, 15);
  EXPECT_TRUE(Insert(&focus).empty());
  EXPECT_EQ(GetActiveDocument()->GetFirstObject(), nullptr);
  EXPECT_EQ(Messages(), std::vector<std::string>{"InsertObjects: no frame from 12 to 15 has a "
                                                 "solved camera, nothing was inserted"});
}

TEST_F(PartialSolveConcurrency, AStoppedRunKeysItsSolvedFramesAlsoAfterReopening) {
  Track(7);
  double focal = 0, focus = 0;
  const std::vector<long> solved = Reconstructed(&focal);
  ASSERT_GE(solved.size(), 3u);
  ASSERT_LT(solved.size(), 16u) << "the run ended before the stop";
  ASSERT_EQ(solved.front(), 0);
  const std::string told =
      "The camera was inserted without the frames that have no solved camera: " +
      std::to_string(solved.back() + 1) + (solved.back() + 1 < 15 ? "-15." : ".");
  EXPECT_EQ(Insert(&focus), solved);
  EXPECT_NEAR(focus / focal, 1.0, 0.005);
  EXPECT_EQ(Messages(), std::vector<std::string>{told});

  // The reopened project holds the solved frames only.
  SaveAndReopen("half.tpj");
  EXPECT_EQ(Reconstructed(&focal), solved);
  EXPECT_EQ(Insert(&focus), solved);
  EXPECT_NEAR(focus / focal, 1.0, 0.005);
  EXPECT_EQ(Messages(), std::vector<std::string>{told});
}

}  // namespace
