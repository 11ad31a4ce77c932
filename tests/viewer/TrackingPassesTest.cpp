// The pass lists the four run operations build and the tracking data each resets before its run.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "viewer/TrackerFixture.h"
#include "viewer/UndoMgr.h"

namespace {

using uic::MetaCTracker;
using Pass = MetaCTracker::TrackPass;

// An undo command that does nothing: shows whether the stack was cleared.
class MarkerCmd : public uic::Command {
 public:
  void CreateCommand() override {}
  void Undo() override {}
  void Redo() override {}
};

// What is left of two tracks over frames 0 and 1, an automatic and a manual one, each observing a
// 3-D point of the map with a supported link, when the run starts.
struct Leftover {
  size_t automatic_points;  // in frame 0
  bool automatic_linked;
  bool manual_has_3d;
  bool manual_supported;
  size_t map_points;

  bool operator==(const Leftover&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Leftover& l) {
  return os << "{auto " << l.automatic_points << ", linked " << l.automatic_linked << ", 3d "
            << l.manual_has_3d << ", support " << l.manual_supported << ", map " << l.map_points
            << "}";
}

std::string describe(const std::vector<Pass>& passes) {
  std::string s;
  for (const Pass& p : passes) {
    s += '[';
    s += std::to_string(p.m_steps.GetBitMask());
    s += p.m_reverse ? " rev" : " fwd";
    if (p.m_preFunction == uic::pre_manual_fp_track_reverse) s += " pre-reverse";
    if (p.m_preFunction == uic::pre_track_camera) s += " pre-camera";
    if (p.m_postFunction == uic::post_manual_fp_track_reset) s += " post-reset";
    if (p.m_preFunction && p.m_preFunction != uic::pre_manual_fp_track_reverse &&
        p.m_preFunction != uic::pre_track_camera)
      s += " pre-other";
    if (p.m_postFunction && p.m_postFunction != uic::post_manual_fp_track_reset) s += " post-other";
    s += " show ";
    s += std::to_string(p.m_displayImageType);
    s += ']';
  }
  return s;
}

struct RunCase {
  const char* name;
  void (MetaCTracker::*run)();
  int direction;
  bool outliers_and_refinement;
  const char* passes;
  Leftover left;     // after the reset
  const char* undo;  // the undo stack at the start: "run" (the run's step alone) or "run, marker"
};

TEST(TrackingPasses, EachRunBuildsItsPassesAndResetsWhatTheyRebuild) {
  const Leftover kept{1, true, true, true, 2};
  const Leftover reset_2d{0, false, false, true, 0};       // mask 0x16
  const Leftover reset_camera{1, true, false, true, 0};    // mask 2
  const Leftover reset_support{1, true, false, false, 0};  // mask 2 + 64
  const Leftover reset_all{0, false, false, true, 0};      // mask 0x17
  const RunCase cases[] = {
      {"2-D forward", &MetaCTracker::TrackFPoints2D, 0, true, "[3 fwd show 1]", reset_2d, "run"},
      {"2-D reverse", &MetaCTracker::TrackFPoints2D, 1, true, "[3 rev show 1]", reset_2d, "run"},
      {"2-D both ways", &MetaCTracker::TrackFPoints2D, 2, true,
       "[3 fwd show 1][7 rev pre-reverse post-reset show 1]", reset_2d, "run"},
      {"2-D unknown direction", &MetaCTracker::TrackFPoints2D, 3, true, "", reset_2d, "run"},
      {"camera", &MetaCTracker::TrackCamera, 2, true, "[120 fwd show 0]", reset_support, "run"},
      {"camera without O and R", &MetaCTracker::TrackCamera, 0, false, "[48 fwd show 0]",
       reset_camera, "run"},
      {"refinement", &MetaCTracker::Refinement, 1, true, "[64 fwd show 0]", kept, "run, marker"},
      {"all forward", &MetaCTracker::TrackAll, 0, true, "[123 fwd show 2]", reset_all, "run"},
      {"all reverse", &MetaCTracker::TrackAll, 1, true, "[123 rev show 2]", reset_all, "run"},
      {"all without O and R", &MetaCTracker::TrackAll, 0, false, "[51 fwd show 2]", reset_all,
       "run"},
      {"all both ways", &MetaCTracker::TrackAll, 2, true,
       "[3 fwd show 1][4 rev pre-reverse post-reset show 1][120 fwd pre-camera show 1]", reset_all,
       "run"},
      {"all unknown direction", &MetaCTracker::TrackAll, -1, true, "", reset_all, "run"},
  };
  for (const RunCase& c : cases) {
    // Range 0..0: the thread ends at once, so the data is as the reset left it.
    TrackerWithFramesOf<TestTracker> data(2);
    MetaCTracker::Settings settings;
    settings.m_motionConstraint = 2;  // keeps the test's map current
    settings.m_trackingDirection = c.direction;
    settings.m_outlierElimination = settings.m_refinement = c.outliers_and_refinement;
    data.tracker.SetSettings(settings);
    const auto automatic = make_track(data.Frames(0, 1));
    const auto manual = make_track(data.Frames(0, 1));
    for (const auto& p : manual) p->SetManual(true);
    for (const auto* track : {&automatic, &manual}) {
      data.map->AddFPoint3D(new_point3d());
      (*track)[0]->GetNextCorrespondence()->SetSupport(1, true);
      for (const auto& p : *track) p->SetFeaturePoint3D(data.map->GetFPoint3DList().back());
    }
    auto* marker = new MarkerCmd;
    uic::UndoMgr::PushCommand(marker);
    Leftover left{};
    std::string undo;
    data.tracker.on_start = [&] {
      const SharedPtr<FeaturePoint2D>& m = manual[0];
      left = {0, !automatic[0]->GetNextCorrespondence().IsNull(), !m->GetFeaturePoint3D().IsNull(),
              !m->GetNextCorrespondence().IsNull() && m->GetNextCorrespondence()->GetSupport(1),
              data.map->GetFPoint3DList().size()};
      for (const auto& p : data.Frame(0)->GetFPointList()) left.automatic_points += !p->IsManual();
      const uic::Command* next = uic::UndoMgr::GetNextCommand(false);
      undo = next == nullptr ? "none" : next == marker ? "marker" : "run";
    };

    (data.tracker.*c.run)();
    data.tracker.WaitForEnd();
    // What lies below the run's step.
    if (undo == "run") {
      uic::UndoMgr::GetStack().Undo();
      if (uic::UndoMgr::GetNextCommand(false) == marker) undo += ", marker";
    }
    EXPECT_EQ(describe(data.tracker.started_passes), c.passes) << c.name;
    EXPECT_EQ(left, c.left) << c.name;
    EXPECT_EQ(undo, c.undo) << c.name;
    EXPECT_EQ(data.tracker.Drain(), std::vector<int>{MetaCTracker::eTrackingFinished}) << c.name;
    uic::UndoMgr::ClearStack();
  }
}

}  // namespace
