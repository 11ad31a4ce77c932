/*
 * Drives the per-frame tracking run of CameraTrackingManager with a scripted reconstruction and a
 * correlator that finds no links, so that control flow is tested apart from the numerics. Compute
 * takes a list index and a mask: bit 2 asks for correspondences, bits 8 and 16 for outlier
 * elimination and camera estimation. Tests process frame 0 first, which only initialises the map,
 * and then look at the recorded steps, the thrown texts, the log and the active point list. Final
 * estimation and the numbering of solutions are checked on the same fixture.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/SequenceFiles.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"
#include "pipeline/CameraTrackingManager.h"

namespace {

// A reconstruction whose steps record the active list they ran on and fail when told to.
class ScriptedFeatureMap : public TestFeatureMap {
 public:
  bool OutlierElimination() override { return Step("outliers", fail_outliers); }
  bool CameraEstimation() override { return Step("camera", fail_camera); }
  bool FinalEstimation() override {
    Step("final", false);
    // Throws a plain string literal, caught as const char*, after the step has been recorded, so a
    // test sees the call even when it fails.
    if (throw_final) throw "no metric upgrade";
    return true;
  }

  bool fail_outliers = false, fail_camera = false, throw_final = false;
  std::vector<std::string> steps;

 private:
  // The entry joins the step name and the active list index, such as "camera@1". It is written
  // before the result is returned, so failing steps are recorded too. The map must already belong
  // to a manager, which supplies the index.
  bool Step(const char* name, bool fail) {
    steps.push_back(std::string(name) + "@" +
                    std::to_string(GetCTrackMgr()->GetActiveFeaturePointListIndex()));
    return !fail;
  }
};

// A correlator that links nothing and reports a set fraction of lost features.
class LossyCorrelator : public FeatureCorrelator {
 public:
  unsigned int Compute() override { return 0; }
  SharedPtr<FeatureCorrelator> Clone() const override { return SharedPtr<FeatureCorrelator>(); }
  unsigned int GetNumberOfLostFeatures() const override { return 91; }
  unsigned int GetNumberOfTrackedFeatures() const override { return 9; }
  double GetFractionOfLostFeatures() const override { return lost; }
  double lost = 0.0;
};

// Three frames with default cameras, a scripted reconstruction with the pool's outlier detector
// and camera estimator, and the lossy correlator as template.
class Compute : public ::testing::Test {
 protected:
  // The detector and estimator come from the manager's own pool, so the map depends on the
  // manager. Frames are added before InitCameras, which gives them default cameras; without that
  // call Compute refuses to run.
  Compute() {
    map.AllocNew();
    correlator.AllocNew();
    CameraTrackingPool& pool = manager.GetCameraTrackingPoolRef();
    pool.m_rand_sampling->SetCalculatorObject(pool.m_sample_calculator);
    map->SetOutlierDetector(pool.m_rand_sampling);
    map->SetEstimator(pool.m_camera_estimator_ptrz);
    map->SetCorrelatorTemplate(correlator);
    manager.SetFeatureMap(map);
    for (long i = 0; i < 3; ++i) manager.AddFImage(make_frame(&manager, i));
    manager.InitCameras(nullptr);
  }
  // The destructor body runs before the members are destroyed, so the map is emptied while the
  // manager and its pool still exist. The manager is declared first and so goes last.
  ~Compute() override { map->ClearAll(); }

  const SharedPtr<FeatureImage>& Frame(int i) const {
    return manager.GetFeatureImageFromListIndex(i);
  }

  CameraTrackingManager manager;
  SharedPtr<ScriptedFeatureMap> map;
  SharedPtr<LossyCorrelator> correlator;
};

// Returns the thrown text, or an empty string if Compute came back normally, whatever its result.
// Exceptions of other types pass through and fail the test.
std::string thrown_by(CameraTrackingManager& manager, long index, unsigned mask) {
  try {
    manager.Compute(index, BitMask(mask));
  } catch (const char* text) {
    return text;
  }
  return "";
}

TEST_F(Compute, BadIndicesThrowAfterTheWarning) {
  // Index 3 is the first one past three frames. The warning prints the index as unsigned, so -1
  // appears as the largest unsigned value and one comparison covers both cases.
  for (const long index : {-1L, 3L}) {
    LogCapture log;
    EXPECT_EQ(thrown_by(manager, index, 2), "bad index") << index;
    const std::string warning = "Warning: bad index, index (" +
                                std::to_string(static_cast<unsigned>(index)) +
                                ") >= frame sequence length (3) !";
    EXPECT_TRUE(log.Has(warning)) << index;
  }
}

TEST_F(Compute, MissingPrerequisitesThrowTheirTexts) {
  CameraTrackingManager bare;
  // Each step below supplies just the prerequisite reported before, so the next missing one shows.
  // This also fixes the order of the checks: map, number of images, cameras.
  bare.SetFeatureMap(SharedPtr<FeatureMap>());
  bare.AddFImage(make_frame(&bare, 0));
  EXPECT_EQ(thrown_by(bare, 0, 2), "FMap not set");
  SharedPtr<ScriptedFeatureMap> other;
  other.AllocNew();
  bare.SetFeatureMap(other);
  EXPECT_EQ(thrown_by(bare, 0, 2), "no. of images < 2");
  bare.AddFImage(make_frame(&bare, 1));
  EXPECT_EQ(thrown_by(bare, 0, 2), "init camera not set");
}

// A frame whose file cannot be read, or is not of the sequence's size, is not tracked: the run
// stops at it with the file (and both sizes) named, and the reconstruction never sees it.
TEST_F(Compute, FrameWithoutAUsableImageStopsTheRun) {
  sequence_files::Folder folder;
  const auto grey = [](unsigned, unsigned, unsigned) { return 0x808080u; };
  const std::string names[3] = {folder.WritePpm("f0.ppm", 16, 8, grey),
                                folder.WritePpm("f1.ppm", 8, 4, grey),
                                folder.Write("f2.ppm", "not an image\n")};
  for (int i = 0; i < 3; ++i) Frame(i)->SetFileName(names[i].c_str());
  // The first file sets the sequence size of 16x8; the second is a valid image of another size and
  // the third no image at all. A usable frame has an empty problem text.
  ASSERT_EQ(manager.UpdateImageCache(), 0);
  const std::string problems[3] = {"", "\"" + names[1] + "\" is 8x4 pixels, the sequence 16x8",
                                   "\"" + names[2] + "\" could not be read"};
  for (unsigned long i = 0; i < 3; ++i) EXPECT_EQ(manager.GetImageProblem(i), problems[i]) << i;

  EXPECT_TRUE(manager.Compute(0, BitMask(2 | 8 | 16)));
  for (long i : {1L, 2L}) {
    LogCapture log;
    EXPECT_EQ(thrown_by(manager, i, 2 | 8 | 16), "image not readable") << i;
    EXPECT_TRUE(log.Has("Warning: " + problems[i] + ": not tracked")) << i;
  }
  EXPECT_EQ(map->GetFeatureImageList().size(), 1u);
  EXPECT_TRUE(map->steps.empty());
}

TEST_F(Compute, FirstFrameOnlyInitialises) {
  EXPECT_TRUE(manager.Compute(0, BitMask(2 | 8 | 16)));
  EXPECT_TRUE(map->IsInit());
  EXPECT_EQ(map->GetFeatureImageList().size(), 1u);
  EXPECT_TRUE(map->steps.empty());
}

TEST_F(Compute, WithoutCorrespondenceBitsTheFrameIsAppendedUnmatched) {
  manager.Compute(0, BitMask(8 | 16));
  add_point(Frame(1));
  EXPECT_TRUE(manager.Compute(1, BitMask(8 | 16)));
  EXPECT_EQ(map->GetFeatureImageList().size(), 2u);
  // Both steps ran on list 1, although the manager's active list is the full one again afterwards:
  // Compute switches the list for the steps and puts it back.
  EXPECT_EQ(map->steps, (std::vector<std::string>{"outliers@1", "camera@1"}));
  EXPECT_EQ(Frame(1)->GetNumberOfFPointLists(), 1u);  // never split
  EXPECT_EQ(manager.GetActiveFeaturePointListIndex(), CameraTrackingManager::eAllFeaturePoints);
}

TEST_F(Compute, MoreThanNinetyPercentLostEndsTheFrame) {
  struct Case {
    double lost;
    size_t steps;
  };
  // The limit is exclusive: 0.91 ends the frame before any step, while exactly 0.9 lets both steps
  // run. Ending the frame this way still returns true, so it does not count as a failure.
  for (const Case c : {Case{0.91, 0}, Case{0.9, 2}}) {
    map->steps.clear();
    correlator->lost = c.lost;
    manager.Compute(0, BitMask(2));
    LogCapture log;
    EXPECT_TRUE(manager.Compute(1, BitMask(2 | 8 | 16))) << c.lost;
    EXPECT_EQ(map->steps.size(), c.steps) << c.lost;
    const bool logged = log.Has(
        "Info: frame 1, switch to init state, tracked 9, lost 91, lost features 0.910000 %");
    EXPECT_EQ(logged, c.steps == 0) << c.lost;
  }
}

TEST_F(Compute, MatchedFramesAreSplitIntoThreeLists) {
  // flags: base feature, other, moving-object mask of the first property, of another property
  const unsigned flags[] = {128, 0, 256 | 512, 256 | 128};
  std::vector<SharedPtr<FeaturePoint2D>> points[2];
  for (int f = 0; f < 2; ++f) {
    for (const unsigned bits : flags) {
      points[f].push_back(add_point(Frame(f)));
      points[f].back()->SetBitMask(bits);
    }
  }
  manager.Compute(0, BitMask(2));
  EXPECT_TRUE(manager.Compute(1, BitMask(2)));
  for (int f = 0; f < 2; ++f) {
    ASSERT_EQ(Frame(f)->GetNumberOfFPointLists(), 4u) << f;
    for (unsigned list = 1; list <= 3; ++list) {
      manager.SetActiveFeaturePointList(
          static_cast<CameraTrackingManager::ActivFeaturePointListIndex>(list));
      const ListFeaturePoint2D& l = Frame(f)->GetFPointList();
      ASSERT_EQ(l.size(), 1u) << f << " " << list;
      EXPECT_EQ(l[0].GetPtr(), points[f][list - 1].GetPtr()) << f << " " << list;
    }
    manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
    EXPECT_EQ(Frame(f)->GetFPointList().size(), 4u);
    // The frames must not stay locked once the lists have been split.
    EXPECT_FALSE(Frame(f)->GetBitMaskValue(FeatureImage::eLocked));
  }
}

TEST_F(Compute, FailingStepsThrowAndRestoreTheActiveList) {
  manager.Compute(0, BitMask(2));
  manager.SetActiveFeaturePointList(CameraTrackingManager::eOtherFeaturePoints);
  map->fail_camera = true;
  LogCapture log;
  EXPECT_EQ(thrown_by(manager, 1, 2 | 8 | 16), "camera estimation failed");
  EXPECT_TRUE(log.Has("Warning: camera estimation failed for \"\" !"));
  // The list chosen by the caller, not the full list, has to be active again even when Compute
  // leaves by an exception.
  EXPECT_EQ(manager.GetActiveFeaturePointListIndex(), CameraTrackingManager::eOtherFeaturePoints);
  // The camera failure is still switched on, so getting the outlier text shows that outlier
  // elimination runs first and that its failure ends the frame.
  map->fail_outliers = true;
  EXPECT_EQ(thrown_by(manager, 2, 2 | 8 | 16), "outlier estimation failed");
  EXPECT_EQ(manager.GetActiveFeaturePointListIndex(), CameraTrackingManager::eOtherFeaturePoints);
}

// Frames queued by a shifted window are still addressed by list index; a frame that is missing
// is a failure, not a success.
TEST_F(Compute, ShiftedWindowKeepsListIndices) {
  manager.ShiftFeatureImageList(2);
  ASSERT_EQ(manager.GetFeatureImageOffset(), 2);
  manager.Compute(0, BitMask(2));
  EXPECT_EQ(map->GetFeatureImageList().front().GetPtr(), Frame(0).GetPtr());
  // Frame 2 directly follows frame 0 here; Compute does not require consecutive indices.
  EXPECT_TRUE(manager.Compute(2, BitMask(2)));
  EXPECT_EQ(map->GetFeatureImageList().back().GetPtr(), Frame(2).GetPtr());
  CameraTrackingManager other;
  other.SetFeatureMap(SharedPtr<FeatureMap>(map));
  other.AddFImage(make_frame(&other, 0));
  other.AddFImage(SharedPtr<FeatureImage>());
  other.InitCameras(nullptr);
  // Index 1 lies within the list, but its entry is a null pointer, which is treated like an index
  // out of range.
  EXPECT_EQ(thrown_by(other, 1, 2), "bad index");
  // The map was handed to the local manager, which is destroyed when the test ends. Giving it back
  // keeps the map from referring to a dead manager when the fixture clears it.
  manager.SetFeatureMap(SharedPtr<FeatureMap>(map));
}

TEST_F(Compute, FinalEstimationTriangulatesExceptForAPanMap) {
  manager.Compute(0, BitMask(2));
  manager.Compute(1, BitMask(2));
  const std::string triangulated =
      "Warning: correspondence list empty";  // the additional update found no links
  struct Case {
    FeatureMap::EstimationMethod method;
    bool throws;
    bool result;
    bool triangulates;
  };
  for (const Case c :
       {Case{FeatureMap::ePan, false, true, false}, Case{FeatureMap::eFreeMove, true, false, true},
        Case{FeatureMap::eFreeMove, false, true, true}}) {
    map->SetEstimationMethod(c.method);
    map->throw_final = c.throws;
    map->steps.clear();
    LogCapture log;
    EXPECT_EQ(manager.ComputeFinalCameraEstimation(), c.result) << c.method;
    EXPECT_EQ(map->steps, std::vector<std::string>{"final@1"});
    EXPECT_EQ(log.Has(triangulated), c.triangulates) << c.method;
    EXPECT_EQ(log.Has("Warning: failed with message \"no metric upgrade\""), c.throws);
    EXPECT_EQ(manager.GetActiveFeaturePointListIndex(), CameraTrackingManager::eAllFeaturePoints);
  }
}

TEST_F(Compute, SolutionsAreNumberedWithoutGaps) {
  manager.Compute(0, BitMask(2));
  manager.AddSolution(*map);  // no 3-D points: a 2-D pass stores nothing
  EXPECT_TRUE(manager.GetSolutions().empty());
  map->AddFPoint3D(new_point3d());
  manager.AddSolution(*map);
  // A pass without 3-D points uses up no number, so the next free-move solution is 02. The count
  // runs across methods, which is why the pan solution becomes 03 and not 01.
  map->ClearFPoint3D();
  manager.AddSolution(*map);
  map->AddFPoint3D(new_point3d());
  manager.AddSolution(*map);
  map->SetEstimationMethod(FeatureMap::ePan);
  manager.AddSolution(*map);
  std::vector<std::string> names;
  for (const Solution& s : manager.GetSolutions()) names.emplace_back(s.GetName());
  EXPECT_EQ(names, (std::vector<std::string>{"FreeMove_01", "FreeMove_02", "Pan_03"}));
  LogCapture log;
  // Nothing is active until a solution is chosen: the index starts at -1, which yields a null
  // pointer and a warning naming the valid range.
  EXPECT_EQ(manager.GetActiveSolution(), nullptr);
  EXPECT_TRUE(log.Has("Warning: active solution -1 out of range [0...2]"));
  manager.SetActiveSolution(1);
  EXPECT_EQ(manager.GetActiveSolution(), &manager.GetSolutions()[1]);
}

}  // namespace
