#include "feature/GuidedMatching.h"

#include <gtest/gtest.h>

#include "model/FeatureImage.h"
#include "model/LogCapture.h"

namespace {

// The base takes nothing and estimates nothing: every operation warns once.
TEST(GuidedMatching, BaseOnlyWarns) {
  LogCapture log;
  GuidedMatching matcher;
  EXPECT_TRUE(matcher.GetHypothesis().IsNull());
  SharedPtr<FeatureImage> frame;
  frame.AllocNew(nullptr);
  // Interleaved: the log folds repeats of one line.
  matcher.SetCorrespondences(FeatureCorrespondenceIterator(*frame, 1, true));
  EXPECT_FALSE(matcher.ReEstimate());
  matcher.SetCorrespondences(std::vector<SharedPtr<FeatureCorrespondence>>());
  EXPECT_FALSE(
      matcher.IntoSearchRegion(SharedPtr<FeaturePoint2D>(), SharedPtr<FeaturePoint2D>(), 1.0));
  // The prefix of the last two texts runs into their first word, so the log drops both.
  const std::vector<std::string> expected{
      "Warning: parameter: FeatureCorrespondenceIterator, does nothing, method has to be "
      "reimplemented in the derived class !",
      "Warning: nothing, method has to be reimplemented in the derived class !",
      "Warning: parameter: t_ListFCorr, does nothing, method has to be reimplemented in the "
      "derived class !",
      "Warning: nothing, method has to be reimplemented in the derived class !",
  };
  EXPECT_EQ(log.lines, expected);
  EXPECT_TRUE(matcher.GetHypothesis().IsNull());
}

}  // namespace
