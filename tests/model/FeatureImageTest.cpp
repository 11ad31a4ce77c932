/*
 * Exercises one video frame's bookkeeping: its 2-D point lists, its anchors, the correspondences
 * that chain points into tracks over neighbouring frames, its cameras, and its view of the cached
 * luminance image. The manager holds the index of the active list, and calls such as
 * GetFPointList, AddFeature and SetFPoints act on whichever list that index names, so the tests
 * switch it before a call and switch it back afterwards. A correspondence is shared by the two
 * points it joins, and a point keeps its links while some list of its frame still holds it.
 * Reference counts serve as the evidence that links and cached images are really let go.
 */
#include "model/FeatureImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "LogCapture.h"
#include "TrackingFixture.h"
#include "image/ImageList.h"
#include "image/SequenceFiles.h"

namespace {

using Points = std::vector<SharedPtr<FeaturePoint2D>>;

// Compares object identity, not coordinates: two points at the same position count as different
// entries.
bool holds(const ListFeaturePoint2D& list, const SharedPtr<FeaturePoint2D>& p) {
  return std::any_of(list.begin(), list.end(),
                     [&](const auto& q) { return q.GetPtr() == p.GetPtr(); });
}

// Both points must hold the very same correspondence object, so a one-sided link, where b has
// since been matched to another point, gives false. The null test comes first because the later
// terms dereference a's next correspondence.
bool linked(const SharedPtr<FeaturePoint2D>& a, const SharedPtr<FeaturePoint2D>& b) {
  return !a->GetNextCorrespondence().IsNull() &&
         a->GetNextCorrespondence()->GetSecondFPoint().GetPtr() == b.GetPtr() &&
         b->GetPreviousCorrespondence().GetPtr() == a->GetNextCorrespondence().GetPtr();
}

// Looks at the two ends held by p itself. A neighbour may still name p through its own end, which
// is why the tests check the neighbours separately.
bool unlinked(const SharedPtr<FeaturePoint2D>& p) {
  return p->GetNextCorrespondence().IsNull() && p->GetPreviousCorrespondence().IsNull();
}

TEST(FeatureImage, NewFrame) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> frame = make_frame(&manager, 0);
  FeatureImage plain(&manager);
  EXPECT_EQ(plain.GetBitMask(), 0u);
  EXPECT_EQ(plain.GetName(), nullptr);
  EXPECT_EQ(plain.GetFileNameStr(), nullptr);
  EXPECT_TRUE(plain.GetFileName().empty());
  EXPECT_EQ(plain.GetIndex(), -1);
  EXPECT_EQ(plain.GetFileIndex(), -1);
  // List 0 exists from construction, so a frame without points has one empty list rather than
  // none.
  EXPECT_EQ(plain.GetNumberOfFPointLists(), 1u);
  EXPECT_TRUE(plain.GetFPointList().empty());
  EXPECT_TRUE(plain.GetAnchor2DList().empty());
  EXPECT_EQ(plain.GetPresetCamera(), nullptr);
  // With no image attached, the size is that of a default-constructed camera.
  EXPECT_EQ(plain.GetNx(), PerspectiveCamera().Width());
  EXPECT_EQ(plain.GetCTrackMgr(), &manager);
  const FeatureImage::StatisticsData& s = plain.GetStatisticsData();
  // The statistics start at -1, so a count of zero can be told apart from an untouched record.
  EXPECT_EQ(s.m_inliers_fmatrix, -1);
  EXPECT_EQ(s.m_outliers_projection, -1);
  EXPECT_EQ(s.m_num_spherical_fpoint3d, -1);
  EXPECT_EQ(s.m_mse, -1.0);
  EXPECT_EQ(plain.GetFMap(), manager.GetFeatureMap().GetPtr());  // the manager's reconstruction
}

TEST(FeatureImage, FileName) {
  LogCapture log;
  FeatureImage frame(nullptr);
  frame.SetFileName("a/b0001.png");
  EXPECT_EQ(frame.GetFileName(), "a/b0001.png");
  EXPECT_STREQ(frame.GetFileNameStr(), "a/b0001.png");
  EXPECT_TRUE(log.Has("Info: \"a/b0001.png\" !"));
  // A null name is refused with a warning and the earlier name is kept, as the last check shows.
  frame.SetFileName(nullptr);
  EXPECT_TRUE(log.Has("Warning: str==NULL !"));
  EXPECT_EQ(frame.GetFileName(), "a/b0001.png");
}

TEST(FeatureImage, WithoutManagerListZeroIsUsedAndEveryCallWarns) {
  LogCapture log;
  const SharedPtr<FeatureImage> frame = make_frame(nullptr, 0);
  const char* warning = "Warning: camera tracking manager not set, return first list";
  add_point(frame);
  add_point(frame);
  EXPECT_EQ(frame->GetFPointList().size(), 2u);
  EXPECT_EQ(frame->GetNumCorrespondences(true), 0u);
  EXPECT_EQ(frame->GetNumberOfFPointLists(), 1u);

  EXPECT_EQ(frame->GetCTrackMgr(), nullptr);
  EXPECT_TRUE(log.Has("Warning: camera tracking manager null"));
  // One warning per call; the log folds the repeats.
  EXPECT_EQ(std::count(log.lines.begin(), log.lines.end(), warning), 1);
  // One logged line plus three repeats make four warnings, so adding or removing a call above that
  // looks up the active list changes this number.
  EXPECT_TRUE(log.Has("Last message repeated 3 times"));
  EXPECT_EQ(frame->GetFMap(), nullptr);
  EXPECT_TRUE(frame->GetCachedImage().IsNull());
}

TEST(FeatureImage, ActiveListIndexGrowsTheLists) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> frame = make_frame(&manager, 0);
  const SharedPtr<FeaturePoint2D> p = add_point(frame);
  manager.SetActiveFeaturePointList(CameraTrackingManager::eMovingObjectFeaturePoints);
  const FeatureImage& read_only = *frame;
  EXPECT_TRUE(read_only.GetActiveFPointList().empty());
  // The active index is 3, so lists 0 to 3 must exist, although the frame began with one. The read
  // just above went through a const reference, so growing the lists must not depend on a non-const
  // call.
  EXPECT_EQ(frame->GetNumberOfFPointLists(), 4u);
  const ListFeaturePoint2D* list3 = &read_only.GetFPointList();
  EXPECT_EQ(&frame->GetActiveFPointList(), list3);
  add_point(frame);
  manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
  // The second point was added while list 3 was active, so list 0 still has just p.
  EXPECT_EQ(frame->GetFPointList().size(), 1u);
  EXPECT_EQ(frame->GetFPointList()[0].GetPtr(), p.GetPtr());
  EXPECT_EQ(list3->size(), 1u);  // references to the lists stay valid while they grow
}

TEST(FeatureImage, RemoveFeature) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0), f1 = make_frame(&manager, 1),
                                f2 = make_frame(&manager, 2);
  const Points track = make_track({f0, f1, f2});
  const SharedPtr<FeaturePoint3D> p3d = new_point3d();
  track[1]->SetFeaturePoint3D(p3d);

  // An anchor the active list does not hold.
  const SharedPtr<FeaturePoint2D> anchor = new_point(f1, 3, 4);
  anchor->SetBitMaskValue(FeaturePoint2D::eAnchor, true);
  const SharedPtr<FeaturePoint3D> anchor3d = new_point3d();
  anchor->SetFeaturePoint3D(anchor3d);
  f1->AddAnchor2D(anchor);
  EXPECT_TRUE(f1->RemoveFeature(anchor));
  EXPECT_TRUE(f1->GetAnchor2DList().empty());
  // Removing a 2-D point also marks its 3-D point, here through an anchor and further down through
  // a list entry.
  EXPECT_TRUE(anchor3d->GetBitMaskValue(2));
  // The anchor is already gone, so a second removal finds nothing and reports false.
  EXPECT_FALSE(f1->RemoveFeature(anchor));

  // A point of the sub-list leaves it together with list 0.
  manager.SetActiveFeaturePointList(CameraTrackingManager::eBaseFeaturePoints);
  ListFeaturePoint2D base;
  base.push_back(track[1]);
  // Fills the sub-list that is active at this moment. Without the switch before it, the call would
  // replace list 0 instead.
  f1->SetFPoints(base);
  manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);

  // A failed removal must leave the point untouched: the link to track[0] is checked right after,
  // and it would be lost if unlinking came before the search.
  EXPECT_FALSE(f0->RemoveFeature(track[1]));  // not in that frame
  EXPECT_TRUE(linked(track[0], track[1]));
  EXPECT_TRUE(f1->RemoveFeature(track[1]));
  EXPECT_FALSE(holds(f1->GetFPointList(), track[1]));
  // The removal ran with list 0 active, so the sub-list has to be made active to see that the
  // point left it too.
  manager.SetActiveFeaturePointList(CameraTrackingManager::eBaseFeaturePoints);
  EXPECT_TRUE(f1->GetFPointList().empty());
  manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
  EXPECT_TRUE(p3d->GetBitMaskValue(2));
  EXPECT_TRUE(unlinked(track[1]));
  EXPECT_TRUE(track[0]->GetNextCorrespondence().IsNull());
  EXPECT_TRUE(track[2]->GetPreviousCorrespondence().IsNull());
  EXPECT_EQ(track[1]->GetFeaturePoint3D().GetPtr(), p3d.GetPtr());  // the 3-D link stays

  // Removing a list's own entry, and appending a list to itself.
  add_point(f2);
  // Source and destination are the same container: the two entries, track[2] and the new point,
  // become four. A loop that ran to the current end of the source while appending would not stop.
  f2->AddFPoints(f2->GetFPointList());
  ASSERT_EQ(f2->GetFPointList().size(), 4u);
  // The argument comes from the list being changed, so the removal must not rely on that entry
  // after erasing it. One entry goes, 4 to 3, and the second entry of the same point stays.
  EXPECT_TRUE(f2->RemoveFeature(f2->GetFPointList()[0]));
  EXPECT_EQ(f2->GetFPointList().size(), 3u);
  EXPECT_TRUE(unlinked(track[2]));
}

TEST(FeatureImage, UnlinkingTheMiddleOfATrackFreesBothCorrespondences) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0), f1 = make_frame(&manager, 1),
                                f2 = make_frame(&manager, 2);
  const Points track = make_track({f0, f1, f2});
  const SharedPtr<FeatureCorrespondence> c01 = track[0]->GetNextCorrespondence();
  const SharedPtr<FeatureCorrespondence> c12 = track[1]->GetNextCorrespondence();
  // The three holders are c01 in this test, the next link of track[0] and the previous link of
  // track[1].
  EXPECT_EQ(ref_count(c01.GetPtr()), 3);

  // Unlinking a middle point has to clear four ends: its own two, the next link of track[0] and
  // the previous link of track[2]. An end left behind would keep a correspondence alive and show
  // up in the counts below.
  EXPECT_TRUE(unlink_fpoint2d(track[1]));
  // A null point is accepted and reported as nothing done.
  EXPECT_FALSE(unlink_fpoint2d(SharedPtr<FeaturePoint2D>()));
  EXPECT_TRUE(track[0]->GetNextCorrespondence().IsNull());
  EXPECT_TRUE(unlinked(track[1]));
  EXPECT_TRUE(track[2]->GetPreviousCorrespondence().IsNull());
  EXPECT_EQ(ref_count(c01.GetPtr()), 1);  // held by this test only
  EXPECT_EQ(ref_count(c12.GetPtr()), 1);
  EXPECT_TRUE(holds(f1->GetFPointList(), track[1]));  // lists are not touched
}

TEST(FeatureImage, UnlinkLeavesOtherPointsLinksAlone) {
  // Two points of one frame matched to the same point of the next: only the later link is held by
  // that point, the earlier one is one-sided.
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0), f1 = make_frame(&manager, 1);
  const SharedPtr<FeaturePoint2D> a = add_point(f0), b = add_point(f0), q = add_point(f1);
  const SharedPtr<FeatureCorrespondence> ca = link(a, q);
  // q has room for one previous correspondence, so this link takes the place of the one from a,
  // while a still names q through ca.
  link(b, q);
  // Here q's previous link belongs to b. Cutting it merely because a points at q would break b's
  // track, so the far end may be cleared only if it holds the same correspondence.
  EXPECT_TRUE(f0->RemoveFeature(a));
  EXPECT_TRUE(linked(b, q));
  EXPECT_EQ(ref_count(ca.GetPtr()), 1);

  const SharedPtr<FeaturePoint2D> r = add_point(f1);
  link(b, r);  // b's next link moves on; q still names the old one
  // Frees b and r, but q holds the older correspondence, which b no longer names, so q's end stays
  // until q itself is unlinked.
  unlink_fpoint2d(b);
  EXPECT_FALSE(q->GetPreviousCorrespondence().IsNull());
  unlink_fpoint2d(q);
  EXPECT_TRUE(unlinked(q));
}

TEST(FeatureImage, ClearingAutomaticOrManualPoints) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0), f1 = make_frame(&manager, 1);
  // f1: auto a1, manual m1, auto b1, manual n1. m1 continues a manual track, a1 an automatic one,
  // and the manual point n0 of f0 is linked to the automatic b1.
  const SharedPtr<FeaturePoint2D> a0 = add_point(f0), m0 = add_point(f0), n0 = add_point(f0);
  const SharedPtr<FeaturePoint2D> a1 = add_point(f1), m1 = add_point(f1), b1 = add_point(f1),
                                  n1 = add_point(f1);
  m0->SetManual(true);
  n0->SetManual(true);
  m1->SetManual(true);
  n1->SetManual(true);
  link(a0, a1);
  link(m0, m1);
  link(n0, b1);
  manager.SetActiveFeaturePointList(CameraTrackingManager::eOtherFeaturePoints);
  ListFeaturePoint2D sub;
  sub.push_back(b1);
  sub.push_back(m1);
  // The sub-list mixes one automatic and one manual point, in another order than list 0, so that
  // clearing by kind can be checked in both lists.
  f1->SetFPoints(sub);
  manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);

  // List 0 goes from a1, m1, b1, n1 to m1, n1: the survivors keep their order. What decides is the
  // kind of the point in this frame, so b1 goes although its predecessor n0 is manual.
  f1->ClearAllAutoFeaturePoints();
  EXPECT_EQ(f1->GetFPointList().size(), 2u);
  EXPECT_EQ(f1->GetFPointList()[0].GetPtr(), m1.GetPtr());
  EXPECT_EQ(f1->GetFPointList()[1].GetPtr(), n1.GetPtr());
  EXPECT_TRUE(linked(m0, m1));
  EXPECT_TRUE(n0->GetNextCorrespondence().IsNull());  // its later point was removed
  EXPECT_TRUE(a0->GetNextCorrespondence().IsNull());
  manager.SetActiveFeaturePointList(CameraTrackingManager::eOtherFeaturePoints);
  ASSERT_EQ(f1->GetFPointList().size(), 1u);  // every list is cleared
  EXPECT_EQ(f1->GetFPointList()[0].GetPtr(), m1.GetPtr());
  manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);

  f1->ClearAllManualFeaturePoints();
  EXPECT_TRUE(f1->GetFPointList().empty());
  EXPECT_TRUE(m0->GetNextCorrespondence().IsNull());
  // Of a0, m0 and n0 the two manual points go, leaving a0.
  f0->ClearAllManualFeaturePoints();
  ASSERT_EQ(f0->GetFPointList().size(), 1u);
  EXPECT_EQ(f0->GetFPointList()[0].GetPtr(), a0.GetPtr());

  // m0 is in no list by now, so it is held here as an anchor alone. Clearing the automatic and
  // manual points leaves anchors in place; they need their own call.
  f0->AddAnchor2D(m0);
  f0->ClearAllAutoAndManualFeaturePoints();
  EXPECT_TRUE(f0->GetFPointList().empty());
  EXPECT_EQ(f0->GetAnchor2DList().size(), 1u);
  f0->ClearAllAnchor2D();
  EXPECT_TRUE(f0->GetAnchor2DList().empty());
}

TEST(FeatureImage, CountsOverTheActiveList) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0), f1 = make_frame(&manager, 1);
  // The flag is set for i = 0, 3, 6 and 9, which gives the four base points expected below.
  for (int i = 0; i < 10; ++i)
    add_point(f1)->SetBitMaskValue(FeaturePoint2D::eBaseFeature, i % 3 == 0);
  EXPECT_EQ(f1->GetNumberOfBaseFeaturePoints(), 4u);
  // The rows cover one link too few, exactly enough and one more than needed, so the limit is
  // inclusive. The last row shows that a minimum of 0 is met without links.
  const struct {
    int links;
    unsigned int n;
    bool enough;
  } cases[] = {{6, 7, false}, {7, 7, true}, {8, 7, true}, {0, 1, false}, {0, 0, true}};
  for (const auto& c : cases) {
    // Removing f0's points also cuts their links to f1. Without this, links from the previous row
    // would remain and the counts would no longer equal c.links.
    f0->ClearAllAutoAndManualFeaturePoints();
    for (int i = 0; i < c.links; ++i) link(add_point(f0), f1->GetFPointList()[i]);
    // True counts links to the earlier frame and false links to the later one. The same links are
    // therefore seen from f1 with true and from f0 with false, and f1 has none going forward.
    EXPECT_EQ(f1->GetNumCorrespondences(true), static_cast<unsigned long>(c.links));
    EXPECT_EQ(f0->GetNumCorrespondences(false), static_cast<unsigned long>(c.links));
    EXPECT_EQ(f1->GetNumCorrespondences(false), 0u);
    EXPECT_EQ(f1->HasMinNumCorrespondences(true, c.n), c.enough) << c.links << " links, n " << c.n;
    EXPECT_FALSE(f1->HasMinNumCorrespondences(false, 1));
  }
}

TEST(FeatureImage, PresetCameraIsCreatedOnce) {
  FeatureImage frame(nullptr);
  PerspectiveCamera a, b;
  a.SetFocalLength(35.0);
  a.SetRadialDistortion(0.01, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
  b.SetFocalLength(50.0);
  frame.SetPresetCamera(a);
  const PerspectiveCamera* preset = frame.GetPresetCamera();
  ASSERT_NE(preset, nullptr);
  EXPECT_NEAR(preset->FocalLength(), 35.0, 1e-9);
  EXPECT_EQ(preset->RadialDistortionK3(), 0.01);
  // The second call overwrites the existing camera instead of allocating another, so a pointer
  // obtained earlier stays valid and sees the new values. The distortion returns to 0 because b
  // has none: the whole camera is replaced, not merged.
  frame.SetPresetCamera(b);
  EXPECT_EQ(frame.GetPresetCamera(), preset);
  EXPECT_NEAR(preset->FocalLength(), 50.0, 1e-9);
  EXPECT_EQ(preset->RadialDistortionK3(), 0.0);

  frame.SetCamera(a, false);
  EXPECT_NEAR(frame.GetCamera().FocalLength(), 35.0, 1e-9);
  // The frame reports the size stored in its camera, so a change made through the reference shows
  // at once in GetNx and GetNy.
  frame.GetCameraRef().SetImageSize(640, 480);
  EXPECT_EQ(frame.GetNx(), 640u);
  EXPECT_EQ(frame.GetNy(), 480u);
}

TEST(FeatureImage, MissingImageGivesNoLuminance) {
  LogCapture log;
  CameraTrackingManager manager;  // its cache has no image list
  FeatureImage frame(&manager);
  frame.SetIndex(0);
  // A frame without a file name is reported as "not set" in the warning.
  EXPECT_EQ(frame.GetLumPicture(), nullptr);
  EXPECT_TRUE(log.Has("Warning: can't get image \"not set\""));
  frame.SetFileName("missing.png");
  EXPECT_EQ(frame.GetLumPicture(), nullptr);
  EXPECT_TRUE(log.Has("Warning: can't get image \"missing.png\""));
  // Unlocking is allowed even though no picture was handed out.
  frame.UnlockLumData();
  // Without a manager there is no cache to ask, and the result is again a null picture.
  FeatureImage orphan(nullptr);
  EXPECT_EQ(orphan.GetLumPicture(), nullptr);
}

// A frame whose file is missing or cut short is in the cache as a failed record with empty maps:
// it gives no picture and the warning, as a frame without image does, and is not held.
TEST(FeatureImage, UnreadableFrameGivesNoLuminance) {
  sequence_files::Folder folder;
  SharedPtr<ImageList> list = folder.WriteSequence("frame", 3, 16, 12);
  // Replaces the second of the three frames with a shortened file; the third is deleted next.
  // Frame 0 stays readable for the check at the end.
  const std::string cut =
      folder.WritePpm("frame0001.ppm", 16, 12, sequence_files::coded_pixel, 1, 40);
  const std::string missing = folder.Path("frame0002.ppm");
  ASSERT_EQ(std::remove(missing.c_str()), 0);
  CameraTrackingManager manager;
  ASSERT_EQ(manager.GetImageCache().SetImageList(list, -1, -1), 0);
  // Capturing starts after the list is set, so messages from the set-up cannot disturb the count
  // of one warning per frame.
  LogCapture log;
  for (const auto& [index, name] : {std::pair<long, std::string>{1, cut}, {2, missing}}) {
    FeatureImage frame(&manager);
    frame.SetIndex(index);
    frame.SetFileName(name.c_str());
    EXPECT_EQ(frame.GetLumPicture(), nullptr) << name;
    EXPECT_EQ(log.Count("Warning: can't get image \"" + name + "\""), 1) << name;
    const SharedPtr<const ImageCache::CachedImage> cached = frame.GetCachedImage();
    ASSERT_FALSE(cached.IsNull());
    EXPECT_TRUE(cached->HasError());
    EXPECT_EQ(ref_count(cached.GetPtr()), 2) << name;  // this test and the cache, not the frame
  }
  // The same manager still serves an intact frame after two failures.
  FeatureImage readable(&manager);
  readable.SetIndex(0);
  const CPicture<const unsigned char>* lum = readable.GetLumPicture();
  ASSERT_NE(lum, nullptr);
  EXPECT_EQ(lum->GetNx(), 16u);
  readable.UnlockLumData();
}

TEST(FeatureImage, LuminanceOfTheCachedImage) {
  CameraTrackingManager manager;
  SharedPtr<ImageList> list;
  list.AllocNew();
  list->AddImage("sequence.dummy", 0);  // synthetic grey frames of 640 x 480
  ASSERT_EQ(manager.GetImageCache().SetImageList(list, -1, -1), 0);
  FeatureImage frame(&manager);
  frame.SetIndex(3);
  const CPicture<const unsigned char>* lum = frame.GetLumPicture();
  ASSERT_NE(lum, nullptr);
  const SharedPtr<const ImageCache::CachedImage> cached = frame.GetCachedImage();
  const ArrayMap<const unsigned char> map = cached->GetMap_Lum();
  EXPECT_EQ(lum->GetNx(), 640u);
  EXPECT_EQ(lum->GetNy(), 480u);
  EXPECT_EQ(lum->GetNoOfBands(), 1u);
  EXPECT_EQ(lum->DataLine(0), map.GetData());  // a view of the cached map, not a copy
  EXPECT_EQ(lum->DataLine(479), map.GetLine(479));
  // A repeated call returns the same picture object and takes no further hold, which is why the
  // count below is 3 and not 4.
  EXPECT_EQ(frame.GetLumPicture(), lum);
  // The frame holds the image until it lets go: this test, the cache and the frame.
  EXPECT_EQ(ref_count(cached.GetPtr()), 3);
  // One unlock is enough although the picture was requested twice: the hold is not counted per
  // request.
  frame.UnlockLumData();
  EXPECT_EQ(ref_count(cached.GetPtr()), 2);
}

TEST(FeatureImage, ReplacingASubListKeepsTheTracksOfListZero) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0), f1 = make_frame(&manager, 1),
                                f2 = make_frame(&manager, 2);
  std::vector<Points> tracks;
  // List 0 of f1 now has the middle points of four tracks, linked on both sides.
  for (int i = 0; i < 4; ++i) tracks.push_back(make_track({f0, f1, f2}));
  tracks[0][1]->SetBitMaskValue(FeaturePoint2D::eBaseFeature, true);
  tracks[1][1]->SetBitMaskValue(FeaturePoint2D::eBaseFeature, true);

  // The manager's redistribution, run twice: the second run replaces non-empty sub-lists.
  for (int run = 0; run < 2; ++run) {
    ListFeaturePoint2D base, other;
    // Splits list 0 into two base points and two others, as new handles to the same points. Both
    // sub-lists therefore share their points with list 0.
    for (const auto& p : f1->GetFPointList()) (p->IsBaseFeature() ? base : other).push_back(p);
    manager.SetActiveFeaturePointList(CameraTrackingManager::eBaseFeaturePoints);
    // On the second run this drops the old entries of the sub-list. Their links must survive
    // because list 0 still holds the points.
    f1->SetFPoints(base);
    EXPECT_EQ(f1->GetFPointList().size(), 2u);
    manager.SetActiveFeaturePointList(CameraTrackingManager::eOtherFeaturePoints);
    f1->SetFPoints(other);
    EXPECT_EQ(f1->GetFPointList().size(), 2u);
    manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
  }
  EXPECT_TRUE(f1->GetBitMaskValue(FeatureImage::eFPointsReplaced));
  for (const auto& t : tracks) {
    EXPECT_TRUE(linked(t[0], t[1]));
    EXPECT_TRUE(linked(t[1], t[2]));
  }

  // A point that only the replaced sub-list held leaves the frame and is unlinked.
  const SharedPtr<FeaturePoint2D> stray = new_point(f1);
  const SharedPtr<FeaturePoint2D> before = add_point(f0);
  link(before, stray);
  manager.SetActiveFeaturePointList(CameraTrackingManager::eBaseFeaturePoints);
  f1->AddFeature(stray);
  ListFeaturePoint2D base;
  base.push_back(tracks[0][1]);
  base.push_back(tracks[1][1]);
  // The new content leaves out stray, and no other list holds it, so its link to the earlier frame
  // must be cut at both ends.
  f1->SetFPoints(base);
  EXPECT_EQ(f1->GetFPointList().size(), 2u);
  manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
  EXPECT_TRUE(unlinked(stray));
  EXPECT_TRUE(before->GetNextCorrespondence().IsNull());

  // Replacing list 0: points that stay keep their links, the others are cut.
  ListFeaturePoint2D keep;
  keep.push_back(tracks[2][1]);
  keep.push_back(tracks[3][1]);
  f1->SetFPoints(keep);
  EXPECT_EQ(f1->GetFPointList().size(), 2u);
  EXPECT_TRUE(linked(tracks[2][0], tracks[2][1]));
  EXPECT_TRUE(linked(tracks[3][1], tracks[3][2]));
  // tracks 0 and 1 are still in list 1, so they only lose list 0's reference.
  EXPECT_TRUE(linked(tracks[0][0], tracks[0][1]));
  manager.SetActiveFeaturePointList(CameraTrackingManager::eBaseFeaturePoints);
  // Emptying the sub-list takes away the last list entry of tracks[0][1], which list 0 had already
  // dropped, so now its links are cut.
  f1->SetFPoints(ListFeaturePoint2D());
  manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
  EXPECT_TRUE(unlinked(tracks[0][1]));
  EXPECT_TRUE(tracks[0][0]->GetNextCorrespondence().IsNull());

  // A list replaced by itself keeps everything.
  f1->SetFPoints(f1->GetFPointList());
  EXPECT_EQ(f1->GetFPointList().size(), 2u);
  EXPECT_TRUE(linked(tracks[2][0], tracks[2][1]));
}

TEST(FeatureImage, DestroyingAFrameUnlinksEveryList) {
  CameraTrackingManager manager;
  const SharedPtr<FeatureImage> f0 = make_frame(&manager, 0), f2 = make_frame(&manager, 2);
  SharedPtr<FeatureImage> f1 = make_frame(&manager, 1);
  std::vector<SharedPtr<FeatureCorrespondence>> corrs;
  std::vector<SharedPtr<FeaturePoint2D>> neighbours;
  // A point in list 0, one only in list 2, and an anchor, each linked on both sides.
  for (unsigned list : {0u, 2u, 99u}) {
    const SharedPtr<FeaturePoint2D> p = new_point(f1);
    if (list == 99u) {
      f1->AddAnchor2D(p);
    } else {
      manager.SetActiveFeaturePointList(CameraTrackingManager::ActivFeaturePointListIndex(list));
      f1->AddFeature(p);
    }
    manager.SetActiveFeaturePointList(CameraTrackingManager::eAllFeaturePoints);
    neighbours.push_back(add_point(f0));
    neighbours.push_back(add_point(f2));
    // The last two neighbours are the points just added to f0 and f2, so p becomes the middle of a
    // three-frame track.
    corrs.push_back(link(neighbours[neighbours.size() - 2], p));
    corrs.push_back(link(p, neighbours.back()));
  }
  manager.SetActiveFeaturePointList(CameraTrackingManager::eBaseFeaturePoints);  // not list 0 or 2
  f1.SetNull();
  // A count of 1 means that just corrs still holds the correspondence. The neighbours outlive the
  // frame, so their ends must be cleared by its destruction, also for anchors and for lists that
  // are not active.
  for (const auto& c : corrs) EXPECT_EQ(ref_count(c.GetPtr()), 1);
  for (const auto& p : neighbours) EXPECT_TRUE(unlinked(p));
}

TEST(FeatureImage, FrameMayOutliveItsManager) {
  SharedPtr<FeatureImage> frame;
  {
    // The inner scope ends the manager's life before that of frame. Locals are destroyed in
    // reverse order, so next goes first, while the manager still exists.
    CameraTrackingManager manager;
    frame = make_frame(&manager, 0);
    const SharedPtr<FeatureImage> next = make_frame(&manager, 1);
    link(add_point(frame), add_point(next));
  }
  frame.SetNull();  // the destructor must not ask the manager for its list
}

}  // namespace
