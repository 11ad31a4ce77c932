#include "feature/FeatureCorrelatorReadFT2DFile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "pipeline/CameraTrackingManager.h"

namespace {

using sequence_files::Folder;
using sequence_files::LogCapture;

// Frames 0 and 1 of two points each; the first point of each block is a base feature.
const std::string kFrame0 = "0 10.5 20 -1 0 -1 1\n1 30 40 -1 0 -1 0\n";
const std::string kFrame1 = "0 11 21 0 1 0 1\n1 31 41 1 1 0 0\n";

// Frames 0..3 of a manager and a correlator reading the file the test writes.
struct TrackFile {
  TrackFile() {
    for (long i = 0; i < 4; ++i) manager.AddFImage(make_frame(&manager, i));
  }
  void Use(const std::string& bytes) { correlator.SetFileName(folder.Write("t.txt", bytes).c_str()); }
  std::string Path() const { return folder.Path("t.txt"); }
  FeatureImage& Frame(int i) { return *manager.GetFeatureImageFromListIndex(i); }
  const ListFeaturePoint2D& Points(int i) { return Frame(i).GetFPointList(); }
  unsigned int Pair(int a, int b) {
    correlator.SetFeatureImages(Frame(a), Frame(b));
    return correlator.Compute();
  }
  // The point of frame a the i-th point of frame b is linked to, or null.
  const FeaturePoint2D* Predecessor(int b, size_t i) {
    const SharedPtr<FeatureCorrespondence>& c = Points(b)[i]->GetPreviousCorrespondence();
    return c.IsNull() ? nullptr : c->GetFirstFPoint().GetPtr();
  }

  Folder folder;
  CameraTrackingManager manager;
  FeatureCorrelatorReadFT2DFile correlator;
};

TEST(FeatureCorrelatorReadFT2DFile, ReadsTwoFramesAndLinksThem) {
  TrackFile t;
  t.Use(kFrame0 + kFrame1);
  LogCapture log;
  EXPECT_EQ(t.Pair(0, 1), 2u);
  ASSERT_EQ(t.Points(0).size(), 2u);
  ASSERT_EQ(t.Points(1).size(), 2u);
  const FeaturePoint2D& a = *t.Points(0)[0];
  EXPECT_EQ(a.GetX(), 10.5);
  EXPECT_EQ(a.GetY(), 20.0);
  EXPECT_TRUE(a.IsBaseFeature());
  EXPECT_TRUE(a.GetBitMaskValue(FeaturePoint2D::eDetected));
  EXPECT_FALSE(t.Points(0)[1]->IsBaseFeature());
  EXPECT_TRUE(t.Points(0)[1]->GetBitMaskValue(FeaturePoint2D::eDetected));
  EXPECT_EQ(t.Points(0)[1]->GetIndex(), 1);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(t.Predecessor(1, i), t.Points(0)[i].GetPtr()) << i;
    EXPECT_EQ(t.Points(0)[i]->GetNextCorrespondence()->GetSecondFPoint().GetPtr(),
              t.Points(1)[i].GetPtr())
        << i;
    EXPECT_FALSE(t.Points(1)[i]->GetBitMaskValue(FeaturePoint2D::eDetected)) << i;
  }
  EXPECT_EQ(t.Points(1)[0]->GetX(), 11.0);
  EXPECT_TRUE(t.Points(1)[0]->IsBaseFeature());
  EXPECT_EQ(t.correlator.GetTrackedCount(), 2u);
  EXPECT_EQ(t.correlator.GetLostCount(), 0u);
  EXPECT_EQ(t.correlator.GetReadCount(), 2u);
  EXPECT_EQ(t.correlator.GetFCorrList().size(), 2u);
  EXPECT_FALSE(t.correlator.IsOpen());  // the end of the file closes it
  EXPECT_TRUE(log.Contains("image indices 0 to 1: 2 features read from file \"" + t.Path() +
                           "\", 2 tracked, 0 lost"));
  // The interface's counters stay those of the base class.
  EXPECT_EQ(t.correlator.GetNumberOfTrackedFeatures(), 0u);

  // Past the end: nothing more, every point of frame 1 lost.
  EXPECT_EQ(t.Pair(1, 2), 0u);
  EXPECT_TRUE(t.Points(2).empty());
  EXPECT_EQ(t.correlator.GetLostCount(), 2u);
}

// The file stays open between pairs; a pair that skips frames reads the first frame's block first.
TEST(FeatureCorrelatorReadFT2DFile, BlocksFollowThePairs) {
  const std::string file = "0 1 1 -1 0 -1 1\n1 2 2 -1 0 -1 1\n"      // frame 0
                           "0 1 1 1 1 0 1\n1 2 2 0 1 0 1\n2 3 3 -1 1 0 1\n"  // frame 1, crossed
                           "0 1 1 2 2 1 1\n"                         // frame 2
                           "0 1 1 0 3 2 1\n";                        // frame 3
  {
    TrackFile t;
    t.Use(file);
    EXPECT_EQ(t.Pair(0, 1), 2u);
    EXPECT_TRUE(t.correlator.IsOpen());
    EXPECT_EQ(t.correlator.GetReadCount(), 3u);
    EXPECT_EQ(t.Predecessor(1, 0), t.Points(0)[1].GetPtr());
    EXPECT_EQ(t.Predecessor(1, 1), t.Points(0)[0].GetPtr());
    EXPECT_EQ(t.Predecessor(1, 2), nullptr);
    EXPECT_EQ(t.Pair(1, 2), 1u);
    EXPECT_EQ(t.correlator.GetLostCount(), 2u);
    EXPECT_EQ(t.Predecessor(2, 0), t.Points(1)[2].GetPtr());
    EXPECT_EQ(t.Pair(2, 3), 1u);
    EXPECT_EQ(t.correlator.GetLastFrameRead(), 3);
    EXPECT_FALSE(t.correlator.IsOpen());
    EXPECT_EQ(t.correlator.GetFCorrList().size(), 4u);  // every pair since the last Reset
  }
  TrackFile t;
  t.Use(file);
  t.Pair(0, 1);
  EXPECT_EQ(t.Pair(2, 3), 1u);
  ASSERT_EQ(t.Points(2).size(), 1u);
  EXPECT_TRUE(t.Points(2)[0]->GetBitMaskValue(FeaturePoint2D::eDetected));
  EXPECT_EQ(t.Predecessor(3, 0), t.Points(2)[0].GetPtr());
}

// Pair (0, 1) starts again at the top of the file.
TEST(FeatureCorrelatorReadFT2DFile, PairZeroOneReopens) {
  TrackFile t;
  t.Use(kFrame0 + kFrame1);
  t.Pair(0, 1);
  const SharedPtr<FeatureImage> first = make_frame(&t.manager, 0);
  const SharedPtr<FeatureImage> second = make_frame(&t.manager, 1);
  t.correlator.SetFeatureImages(*first, *second);
  EXPECT_EQ(t.correlator.Compute(), 2u);
  EXPECT_EQ(first->GetFPointList().size(), 2u);
  EXPECT_EQ(second->GetFPointList().size(), 2u);
}

struct PredecessorCase {
  const char* name;
  std::string frame1;
  std::vector<int> predecessors;  // per point of frame 1: position in frame 0, -1 none
  unsigned int tracked, lost;
  const char* warning;  // part of a warning, or empty
};

TEST(FeatureCorrelatorReadFT2DFile, PredecessorsAreCheckedBeforeLinking) {
  const PredecessorCase cases[] = {
      {"beyond the list", "0 11 21 5 1 0 1\n1 31 41 1 1 0 0\n", {-1, 1}, 1, 1, ""},
      {"negative: none", "0 11 21 -7 1 0 1\n", {-1}, 0, 2, ""},
      {"named twice", "0 11 21 0 1 0 1\n1 31 41 0 1 0 0\n", {0, -1}, 1, 1,
       "1 features of file"},
      {"frames not the pair", "0 11 21 0 7 3 1\n", {0}, 1, 1,
       "image indices of feature 0 are 7 3 (expect 1 0)"},
      {"no predecessor, any frame", "0 11 21 -1 1 9 1\n", {-1}, 0, 2, ""},
  };
  for (const PredecessorCase& c : cases) {
    TrackFile t;
    t.Use(kFrame0 + c.frame1);
    LogCapture log;
    EXPECT_EQ(t.Pair(0, 1), c.tracked) << c.name;
    EXPECT_EQ(t.correlator.GetLostCount(), c.lost) << c.name;
    ASSERT_EQ(t.Points(1).size(), c.predecessors.size()) << c.name;
    for (size_t i = 0; i < c.predecessors.size(); ++i) {
      const int p = c.predecessors[i];
      EXPECT_EQ(t.Predecessor(1, i), p < 0 ? nullptr : t.Points(0)[p].GetPtr()) << c.name << i;
      EXPECT_EQ(t.Points(1)[i]->GetBitMaskValue(FeaturePoint2D::eDetected), p < 0)
          << c.name << i;
    }
    if (*c.warning != '\0') {
      EXPECT_TRUE(log.Contains(c.warning)) << c.name;
    } else {
      EXPECT_FALSE(log.Contains("Warning")) << c.name;
    }
  }
}

struct OpeningCase {
  const char* name;
  const char* bytes;  // null: no file
  const char* warning;
};

// A file that does not begin with a block creates nothing, now or later.
TEST(FeatureCorrelatorReadFT2DFile, BadBeginningCreatesNothing) {
  const OpeningCase cases[] = {
      {"missing", nullptr, "could not open correspondences file \"%s\" for reading"},
      {"empty", "", "error reading correspondences from file \"%s\""},
      {"first point index 3", "3 10 20 -1 0 -1 1\n0 1 1 -1 0 -1 1\n",
       "error reading correspondences from file \"%s\""},
      {"not a record", "tracks\n0 1 1 -1 0 -1 1\n", "error reading correspondences from file \"%s\""},
  };
  for (const OpeningCase& c : cases) {
    TrackFile t;
    if (c.bytes != nullptr)
      t.Use(c.bytes);
    else
      t.correlator.SetFileName(t.Path().c_str());
    LogCapture log;
    EXPECT_EQ(t.Pair(0, 1), 0u) << c.name;
    EXPECT_EQ(t.Pair(1, 2), 0u) << c.name;
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(t.Points(i).empty()) << c.name << i;
    EXPECT_FALSE(t.correlator.IsOpen()) << c.name;
    char expected[512];
    std::snprintf(expected, sizeof(expected), c.warning, t.Path().c_str());
    EXPECT_TRUE(log.Contains(expected)) << c.name;
  }
}

// Reopening a file that is gone must not leave the record read ahead from the old one.
TEST(FeatureCorrelatorReadFT2DFile, FailedReopeningForgetsTheOldFile) {
  TrackFile t;
  t.Use(kFrame0 + kFrame1 + "0 1 1 0 2 1 1\n");
  t.Pair(0, 1);
  ASSERT_TRUE(t.correlator.IsOpen());
  t.correlator.SetFileName(t.folder.Path("gone.txt").c_str());
  const SharedPtr<FeatureImage> first = make_frame(&t.manager, 0);
  const SharedPtr<FeatureImage> second = make_frame(&t.manager, 1);
  t.correlator.SetFeatureImages(*first, *second);
  EXPECT_EQ(t.correlator.Compute(), 0u);
  EXPECT_EQ(t.Pair(1, 2), 0u);
  EXPECT_TRUE(first->GetFPointList().empty());
  EXPECT_TRUE(t.Points(2).empty());
}

// Each of these lines ends the data: frame 0 is read, the block of frame 1 after it never is.
TEST(FeatureCorrelatorReadFT2DFile, MalformedLineEndsTheData) {
  const std::string record = "0 11 21 0 1 0 1";
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"six numbers", "0 11 21 0 1 0\n"},
      {"a word", "0 11 abc 0 1 0 1\n"},
      {"not a number", "0 nan 21 0 1 0 1\n"},
      {"infinite", "0 11 1e999 0 1 0 1\n"},
      {"integer beyond 32 bits", "0 11 21 0 4294967297 0 1\n"},
      {"negative point index", "-1 11 21 0 1 0 1\n"},
      {"empty line", "\n"},
      {"NUL inside", std::string("0 11\0 21 0 1 0 1\n", 17)},
      {"2047 bytes", record + std::string(2047 - record.size(), ' ') + "\n"},
  };
  for (const auto& c : cases) {
    TrackFile t;
    t.Use(kFrame0 + c.line + kFrame1);
    EXPECT_EQ(t.Pair(0, 1), 0u) << c.name;
    EXPECT_EQ(t.Points(0).size(), 2u) << c.name;
    EXPECT_TRUE(t.Points(1).empty()) << c.name;
    EXPECT_FALSE(t.correlator.IsOpen()) << c.name;
  }
}

// What "%d %lf %lf %d %d %d %d" accepts is a record; the line buffer holds 2046 bytes of text.
TEST(FeatureCorrelatorReadFT2DFile, RecordSpellings) {
  const std::string record = "0 11 21 0 1 0 1";
  const struct {
    const char* name;
    std::string line;
    double x;
  } cases[] = {
      {"CR LF", "0 11 21 0 1 0 1\r\n", 11.0},
      {"tabs and signs", "\t+0\t1.1e1 21\t0 1 0 +1\n", 11.0},
      {"text after the fields", "0 11 21 0 1 0 1 comment\n", 11.0},
      {"no separator after a real", "0 11.5-3 0 1 0 1\n", 11.5},
      {"no newline at the end", "0 11 21 0 1 0 1", 11.0},
      {"2046 bytes", record + std::string(2046 - record.size(), ' ') + "\n", 11.0},
  };
  for (const auto& c : cases) {
    TrackFile t;
    t.Use(kFrame0 + c.line);
    EXPECT_EQ(t.Pair(0, 1), 1u) << c.name;
    ASSERT_EQ(t.Points(1).size(), 1u) << c.name;
    EXPECT_EQ(t.Points(1)[0]->GetX(), c.x) << c.name;
    EXPECT_TRUE(t.Points(1)[0]->IsBaseFeature()) << c.name;
  }
}

TEST(FeatureCorrelatorReadFT2DFile, Refusals) {
  TrackFile t;
  t.Use(kFrame0 + kFrame1);
  LogCapture log;
  EXPECT_TRUE(t.correlator.Clone().IsNull());
  EXPECT_TRUE(log.Contains("this method has side effects: dont use"));
  // A frame paired with itself could link a track into a loop.
  EXPECT_EQ(t.Pair(1, 1), 0u);
  EXPECT_TRUE(t.Points(1).empty());
  // Without frames there is nothing to fill.
  FeatureCorrelatorReadFT2DFile fresh;
  EXPECT_EQ(fresh.Compute(), 0u);
  EXPECT_EQ(fresh.GetLastFrameRead(), -1);
  EXPECT_TRUE(fresh.GetFileName().empty());

  FeatureCorrelatorReadFT2DFile::IOFeature record;
  EXPECT_EQ(record.GetPointIndex(), -2);
  EXPECT_EQ(record.GetPreviousPointIndex(), -1);
  EXPECT_EQ(record.GetFeatureImageIndex(), -1);
  EXPECT_EQ(record.GetPreviousFeatureImageIndex(), -1);
  EXPECT_FALSE(record.GetBaseFeatureFlag());
  EXPECT_EQ(record.GetPosition().GetX(), 0.0);
}

}  // namespace
