/*
 * Checks how a region of interest becomes inclusive pixel bounds in a 100 by 100 image, using a
 * table with a new region and log for each row, and that inequality looks at the enabled flag as
 * well as the numbers.
 */
#include "feature/ImageROI.h"

#include <gtest/gtest.h>

#include "image/CapturedLog.h"

namespace {

TEST(ImageROI, ClipsToTheImage) {
  struct Case {
    ImageROI roi;
    bool enabled;
    // Both ends are inclusive, and the upper one is start plus size before clipping: x = 10 with
    // sx = 30 gives 10 to 40.
    unsigned x1, x2, y1, y2;
    int warnings;
  };
  const Case cases[] = {
      {ImageROI(10, 20, 30, 40), false, 0, 99, 0, 99, 0},
      {ImageROI(10, 20, 30, 40), true, 10, 40, 20, 60, 0},
      {ImageROI(-5, 10, 200, 10), true, 0, 99, 10, 20, 0},
      {ImageROI(50, 0, -10, 5), true, 0, 99, 0, 99, 1},                // clips to nothing
      {ImageROI(), true, 0, 0, 0, 0, 0},                               // the default single pixel
      {ImageROI(2147483647, 0, 2147483647, 0), true, 0, 99, 0, 0, 0},  // x + sx beyond int
  };
  for (const Case& c : cases) {
    CapturedLog log;
    ImageROI roi = c.roi;
    roi.SetEnabled(c.enabled);
    // No row expects 7, so a bound that the call leaves unwritten fails the comparison.
    unsigned x1 = 7, x2 = 7, y1 = 7, y2 = 7;
    const unsigned size = 100;
    roi.CalcClippedRegion(size, size, &x1, &x2, &y1, &y2);
    const std::string what = "region " + std::to_string(roi.GetX()) + "," +
                             std::to_string(roi.GetY()) + "," + std::to_string(roi.GetSx()) + "," +
                             std::to_string(roi.GetSy());
    EXPECT_EQ(x1, c.x1) << what;
    EXPECT_EQ(x2, c.x2) << what;
    EXPECT_EQ(y1, c.y1) << what;
    EXPECT_EQ(y2, c.y2) << what;
    EXPECT_EQ(
        log.Count(
            "bad region: x1,y1: 50,0, sx,sy: -10,5, correct values to the whole image: x1,x2: "
            "0,99, y1,y2: 0,99"),
        c.warnings)
        << log.All();
  }
}

TEST(ImageROI, ComparesAllFields) {
  EXPECT_FALSE(ImageROI(1, 2, 3, 4) != ImageROI(1, 2, 3, 4));
  EXPECT_TRUE(ImageROI(1, 2, 3, 4) != ImageROI(1, 2, 5, 4));
  ImageROI off(1, 2, 3, 4);
  off.SetEnabled(false);
  EXPECT_TRUE(off != ImageROI(1, 2, 3, 4));
  EXPECT_TRUE(ImageROI().GetEnabled());
  // The copy starts enabled, so its equality with off shows that assignment carries the flag too.
  ImageROI copy;
  copy = off;
  EXPECT_FALSE(copy != off);
}

}  // namespace
