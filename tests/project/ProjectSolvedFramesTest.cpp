// A project keeps which frames its reconstruction solved: reopened, a partial solve (a run stopped
// early, frames a free-move solve listed but never placed) holds the solved frames only, as it did
// before it was saved, and a refinement adjusts those alone. A solve of every frame is written as
// before, without a mark.

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "model/FeatureImage.h"
#include "pipeline/CameraTrackingPool.h"
#include "pipeline/FeatureMapMove.h"
#include "project/FileIO.h"
#include "project/ProjectFiles.h"
#include "project/ProjectFixture.h"

namespace {

using sequence_files::Folder;

// Frame index -> Flgs of the frames of a text project, in file order.
std::vector<unsigned long> frame_flags(const std::string& text) {
  std::vector<unsigned long> flags;
  static const std::regex frame(R"(\n\s*Index (\d+)\s*\n\s*Flgs (\d+))");
  for (std::sregex_iterator it(text.begin(), text.end(), frame), end; it != end; ++it)
    flags.push_back(std::stoul((*it)[2]));
  return flags;
}

std::vector<long> indices(const std::vector<SharedPtr<FeatureImage>>& frames) {
  std::vector<long> out;
  for (const auto& f : frames) out.push_back(f->GetIndex());
  return out;
}

struct SolvedCase {
  const char* what;
  int listed;  // frames in the reconstruction's frame list, from the first
  int placed;  // of these, frames it placed (its incremental list)
  bool points;
  std::vector<long> reopened;  // the reconstruction's frames after reopening
};

TEST(ProjectSolvedFrames, AReopenedProjectHoldsTheFramesItsReconstructionSolved) {
  const SolvedCase cases[] = {
      {"every frame solved", 6, 6, true, {0, 1, 2, 3, 4, 5}},
      {"run stopped after three frames", 3, 3, true, {0, 1, 2}},
      {"frames listed but not placed", 5, 2, true, {0, 1}},
      {"nothing solved", 0, 0, true, {}},
      // Without 3-D points there is no reconstruction to leave frames out of.
      {"tracks only", 0, 0, false, {}},
  };
  for (const SolvedCase& c : cases) {
    for (bool ascii : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (ascii ? " (text)" : " (binary)"));
      Folder folder;
      uic::MetaCTracker made;
      make_project(made, folder);
      const auto& frames = made.GetFeatureImageList();
      const SharedPtr<FeatureMapMove> move = made.GetCameraTrackingPoolRef().m_fmap_move;
      move->ClearAll();
      if (c.points)
        for (const auto& p : made.GetFeatureMap()->GetFPoint3DList()) move->AddFPoint3D(p);
      move->SetFImageList({frames.begin(), frames.begin() + c.listed});
      move->SetIncrementalFImageList({frames.begin(), frames.begin() + c.placed});
      made.SetFeatureMap(move);
      const std::string first = folder.Path("first.tpj"), second = folder.Path("second.tpj");
      ASSERT_TRUE(FileIO::SaveProject(made, first.c_str(), ascii));

      if (ascii) {
        const std::vector<unsigned long> flags = frame_flags(read_file(first));
        ASSERT_EQ(flags.size(), frames.size());
        for (size_t i = 0; i < flags.size(); ++i) {
          const bool marked = c.points && static_cast<int>(i) >= c.placed;
          EXPECT_EQ(flags[i], frames[i]->GetBitMask() | (marked ? FeatureImage::eUnsolved : 0u))
              << "frame " << i;
        }
      }

      uic::MetaCTracker opened;
      ASSERT_TRUE(FileIO::LoadProject(first.c_str(), &opened));
      const SharedPtr<FeatureMap> map = opened.GetFeatureMap();
      ASSERT_EQ(map.GetPtr(), opened.GetCameraTrackingPool().m_fmap_move.GetPtr());
      EXPECT_EQ(indices(map->GetFeatureImageList()), c.reopened);
      EXPECT_EQ(indices(opened.GetCameraTrackingPool().m_fmap_move->GetIncrementalFImageList()),
                c.reopened);
      // The mark is the file's: the frames come back with the flags they had.
      for (size_t i = 0; i < frames.size(); ++i)
        EXPECT_EQ(opened.GetFeatureImageList()[i]->GetBitMask(), frames[i]->GetBitMask()) << i;
      // The whole range is still the tracker's, and the reopened project saves to the same bytes.
      EXPECT_EQ(opened.GetStartFrame(), 0);
      EXPECT_EQ(opened.GetEndFrame(), 5);
      ASSERT_TRUE(FileIO::SaveProject(opened, second.c_str(), ascii));
      EXPECT_EQ(read_file(first), read_file(second));
    }
  }
}

// A file of the writers before the unsolved mark and the covariance lines opens as it did then: its
// reconstruction holds every frame, and its points keep the covariance flag with the unit matrix.
// The stored range is the tracker's. A save writes the unit covariances out.
TEST(ProjectSolvedFrames, AFileFromBeforeTheMarkAndTheCovarianceOpensAsBefore) {
  Folder folder;
  uic::MetaCTracker made;
  make_project(made, folder);
  const auto& frames = made.GetFeatureImageList();
  for (const auto& p : frames[1]->GetFPointList()) p->SetCoVariance(0.5f, 0.0f, 0.5f);
  made.SetStartFrame(1);
  made.SetEndFrame(4);
  const std::string name = folder.Path("old.tpj");
  ASSERT_TRUE(FileIO::SaveProject(made, name.c_str(), true));
  // The old writer's file: no Cov lines (every frame was solved, so none is marked).
  const std::string saved = read_file(name);
  std::string old;
  std::istringstream lines(saved);
  for (std::string line; std::getline(lines, line);)
    if (line.find("\tCov ") == std::string::npos) old += line + "\n";
  ASSERT_LT(old.size(), saved.size());
  folder.Write("old.tpj", old);

  uic::MetaCTracker opened;
  install_map(opened);
  ASSERT_TRUE(FileIO::LoadProject(name.c_str(), &opened));
  EXPECT_EQ(indices(opened.GetFeatureMap()->GetFeatureImageList()),
            (std::vector<long>{0, 1, 2, 3, 4, 5}));
  EXPECT_EQ(opened.GetStartFrame(), 1);
  EXPECT_EQ(opened.GetEndFrame(), 4);
  for (const auto& p : opened.GetFeatureImageList()[1]->GetFPointList()) {
    EXPECT_TRUE(p->HasCoVariance());
    EXPECT_EQ(p->GetCxx(), 1.0f);
    EXPECT_EQ(p->GetCxy(), 0.0f);
    EXPECT_EQ(p->GetCyy(), 1.0f);
  }
}

}  // namespace
