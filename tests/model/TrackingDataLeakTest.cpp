// Builds a long tracked sequence with 3-D links, takes it apart in random order through every
// removal path of the data model, and checks that no link is left one-sided and that every point,
// correspondence and 3-D point is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <unordered_set>

#include "LogCapture.h"
#include "TrackingFixture.h"
#include "core/Random.h"
#include "core/UIDManager.h"
#include "model/FeatureTrack.h"
#include "model/Solution.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using Points = std::vector<SharedPtr<FeaturePoint2D>>;
using Index = CameraTrackingManager::ActivFeaturePointListIndex;

constexpr int kFrames = 100;
constexpr int kPoints = 500;

// The lists a frame has, in order, with the anchors last.
std::vector<const ListFeaturePoint2D*> lists_of(CameraTrackingManager& manager,
                                                const FeatureImage& frame) {
  std::vector<const ListFeaturePoint2D*> lists;
  const Index saved = manager.GetActiveFeaturePointListIndex();
  for (unsigned i = 0; i < frame.GetNumberOfFPointLists(); ++i) {
    manager.SetActiveFeaturePointList(Index(i));
    lists.push_back(&frame.GetFPointList());
  }
  manager.SetActiveFeaturePointList(saved);
  lists.push_back(&frame.GetAnchor2DList());
  return lists;
}

bool is_live(unsigned int uid) {
  return UIDManager::GetGlobalUIDManager()->GetPointer(uid) != nullptr;
}

class TrackingDataLeakTest : public ::testing::Test {
 protected:
  void Build(CameraTrackingManager& manager, TestFeatureMap& map) {
    Points previous, previous_anchors;
    for (long f = 0; f < kFrames; ++f) {
      frames.push_back(make_frame(&manager, f));
      const SharedPtr<FeatureImage>& frame = frames.back();
      // Each earlier point continues at most once: a random matching of this frame's points.
      std::vector<unsigned> order(kPoints);
      for (unsigned i = 0; i < order.size(); ++i) order[i] = i;
      for (unsigned i = kPoints - 1; i > 0; --i) std::swap(order[i], order[random.randInt(i + 1)]);
      Points current;
      for (int i = 0; i < kPoints; ++i) {
        const SharedPtr<FeaturePoint2D> p =
            add_point(frame, random.randInt(720), random.randInt(576));
        point_uids.push_back(p->GetUID());
        p->SetManual(random.randInt(10) == 0);
        p->SetBitMaskValue(FeaturePoint2D::eBaseFeature, random.randInt(3) == 0);
        if (!previous.empty() && random.randInt(100) < 85) {
          const SharedPtr<FeaturePoint2D>& q = previous[order[i]];
          corrs.push_back(link(q, p));
          if (random.randInt(20) != 0) p->SetFeaturePoint3D(q->GetFeaturePoint3D());
        }
        if (p->GetFeaturePoint3D().IsNull() && random.randInt(10) < 7) {
          const SharedPtr<FeaturePoint3D> p3d = new_point3d(i, f, 1);
          point3d_uids.push_back(p3d->GetUID());
          map.AddFPoint3D(p3d);
          p->SetFeaturePoint3D(p3d);
        }
        current.push_back(p);
      }
      // A few anchors, tracked from frame to frame among themselves.
      Points anchors;
      for (int i = 0; i < 5; ++i) {
        const SharedPtr<FeaturePoint2D> a = new_point(frame, 10 * i, 10);
        a->SetBitMaskValue(FeaturePoint2D::eAnchor, true);
        point_uids.push_back(a->GetUID());
        frame->AddAnchor2D(a);
        if (!previous_anchors.empty()) corrs.push_back(link(previous_anchors[i], a));
        anchors.push_back(a);
      }
      Redistribute(manager, *frame);
      previous = current;
      previous_anchors = anchors;
    }
  }

  // The manager's split of list 0 into the three sub-lists.
  static void Redistribute(CameraTrackingManager& manager, FeatureImage& frame) {
    ListFeaturePoint2D sub[3];
    for (const auto& p : frame.GetFPointList()) {
      if (p->IsBaseFeature())
        sub[0].push_back(p);
      else if (!p->IsManual())
        sub[1].push_back(p);
      else
        sub[2].push_back(p);
    }
    for (unsigned i = 0; i < 3; ++i) {
      manager.SetActiveFeaturePointList(Index(i + 1));
      frame.SetFPoints(sub[i]);
    }
    manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
  }

  enum Op { ePoint, eAnchor, eTrack, eAuto, eManual, eSubList, eListZero, eFrame, eNumOps };

  void Apply(int op, CameraTrackingManager& manager, std::vector<FeatureTrack>& tracks) {
    SharedPtr<FeatureImage>& frame = RandomFrame();
    const ListFeaturePoint2D& list0 = frame->GetFPointList();
    switch (op) {
      case ePoint:
        if (!list0.empty()) {
          const SharedPtr<FeaturePoint2D> p = list0[random.randInt(list0.size())];
          EXPECT_TRUE(frame->RemoveFeature(p));
        }
        break;
      case eAnchor:
        if (const ListFeaturePoint2D& anchors = frame->GetAnchor2DList(); !anchors.empty()) {
          const SharedPtr<FeaturePoint2D> a = anchors[random.randInt(anchors.size())];
          EXPECT_TRUE(frame->RemoveFeature(a));
        }
        break;
      case eTrack:
        FeatureTrack::RemoveFeatureTrack(tracks[random.randInt(tracks.size())]);
        break;
      case eAuto:
        frame->ClearAllAutoFeaturePoints();
        break;
      case eManual:
        frame->ClearAllManualFeaturePoints();
        break;
      case eSubList: {
        // Replace one sub-list by a random part of list 0.
        ListFeaturePoint2D part;
        for (const auto& p : list0)
          if (random.randInt(4) == 0) part.push_back(p);
        manager.SetActiveFeaturePointList(Index(1 + random.randInt(3)));
        frame->SetFPoints(part);
        manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
        break;
      }
      case eListZero: {
        ListFeaturePoint2D part;
        for (const auto& p : list0)
          if (random.randInt(3) != 0) part.push_back(p);
        frame->SetFPoints(part);
        break;
      }
      case eFrame:
        // Frames die with whatever list happens to be active.
        manager.SetActiveFeaturePointList(Index(random.randInt(4)));
        frame.SetNull();
        manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
        break;
      default:
        break;
    }
  }

  SharedPtr<FeatureImage>& RandomFrame() {
    for (;;) {
      SharedPtr<FeatureImage>& f = frames[random.randInt(frames.size())];
      if (!f.IsNull()) return f;
    }
  }

  // Every link of a point held by a living frame is held from both sides, and its other point is
  // still held by its own living frame. Returns the number of links.
  long CheckLinks(CameraTrackingManager& manager) {
    std::unordered_set<const FeaturePoint2D*> held;
    std::unordered_set<const FeatureImage*> living;
    for (const auto& f : frames) {
      if (f.IsNull()) continue;
      living.insert(f.GetPtr());
      for (const ListFeaturePoint2D* l : lists_of(manager, *f))
        for (const auto& p : *l) held.insert(p.GetPtr());
    }
    long links = 0, one_sided = 0, to_removed = 0, orphans = 0;
    for (const FeaturePoint2D* p : held) {
      if (!living.count(p->GetFeatureImage())) ++orphans;
      if (const auto& n = p->GetNextCorrespondence(); !n.IsNull()) {
        ++links;
        const FeaturePoint2D* later = n->GetSecondFPoint().GetPtr();
        if (n->GetFirstFPoint().GetPtr() != p || later == nullptr ||
            later->GetPreviousCorrespondence().GetPtr() != n.GetPtr())
          ++one_sided;
        else if (!held.count(later))
          ++to_removed;
      }
      if (const auto& c = p->GetPreviousCorrespondence(); !c.IsNull()) {
        const FeaturePoint2D* earlier = c->GetFirstFPoint().GetPtr();
        if (c->GetSecondFPoint().GetPtr() != p || earlier == nullptr ||
            earlier->GetNextCorrespondence().GetPtr() != c.GetPtr())
          ++one_sided;
        else if (!held.count(earlier))
          ++to_removed;
      }
    }
    EXPECT_EQ(one_sided, 0);
    EXPECT_EQ(to_removed, 0) << "links to points that left their frame";
    EXPECT_EQ(orphans, 0) << "points of dead frames";
    live_points_expected = static_cast<long>(held.size());
    return links;
  }

  long LivePoints() const { return std::count_if(point_uids.begin(), point_uids.end(), is_live); }
  long LiveCorrespondences() const {
    // The test holds one reference of its own to each.
    return std::count_if(corrs.begin(), corrs.end(),
                         [](const auto& c) { return ref_count(c.GetPtr()) > 1; });
  }

  Random random{20240611};
  std::vector<SharedPtr<FeatureImage>> frames;
  std::vector<unsigned int> point_uids;
  std::vector<unsigned int> point3d_uids;
  std::vector<SharedPtr<FeatureCorrespondence>> corrs;
  long live_points_expected = 0;
};

TEST_F(TrackingDataLeakTest, RandomRemovalFreesEveryPointAndLink) {
  LogCapture log;  // keeps the debug lines of the removals off the console
  {
    CameraTrackingManager manager;
    TestFeatureMap map;
    Build(manager, map);
    EXPECT_EQ(LivePoints(), kFrames * (kPoints + 5));
    EXPECT_GT(point3d_uids.size(), 5000u);
    EXPECT_EQ(CheckLinks(manager), LiveCorrespondences());

    std::vector<FeatureTrack> tracks;
    FeatureTrack::GetFeatureTracksByTrackLength(frames, 0, 1000, &tracks);
    EXPECT_GT(tracks.size(), 1000u);

    // Points keep a raw pointer to their frame, which must outlive every use through it: the
    // collected tracks are used up before the first frame goes.
    const unsigned weights[2][eNumOps] = {{2500, 100, 300, 5, 5, 10, 5, 0},
                                          {1500, 50, 0, 3, 3, 10, 3, 15}};
    for (const auto& weight : weights) {
      std::vector<Op> ops;
      for (unsigned op = 0; op < eNumOps; ++op) ops.insert(ops.end(), weight[op], Op(op));
      for (size_t i = ops.size() - 1; i > 0; --i) std::swap(ops[i], ops[random.randInt(i + 1)]);
      for (Op op : ops) Apply(op, manager, tracks);
      tracks.clear();
    }

    // Only the points the living frames hold are alive, and only their links.
    const long links = CheckLinks(manager);
    EXPECT_EQ(LiveCorrespondences(), links);
    // The test's own references keep the unlinked correspondences, and so their points, alive.
    corrs.clear();
    EXPECT_EQ(LivePoints(), live_points_expected);
    EXPECT_LT(live_points_expected, kFrames * (kPoints + 5) * 9 / 10);

    // A solution of what is left shares frames and points; dropping it frees nothing early.
    for (const auto& f : frames)
      if (!f.IsNull()) map.AppendFrame(f);
    auto solution = std::make_unique<Solution>();
    EXPECT_TRUE(Solution::ConvertFeatureMapToSolution(map, solution.get()));
    map.ClearAll();
    frames.clear();
    EXPECT_GT(LivePoints(), 0);
    solution.reset();
  }
  // No point is alive, so no correspondence holds one.
  EXPECT_EQ(LivePoints(), 0);
  EXPECT_EQ(std::count_if(point3d_uids.begin(), point3d_uids.end(), is_live), 0);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
#endif
}

}  // namespace
