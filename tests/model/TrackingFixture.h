#pragma once

#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"

// References held on a shared object (its header's count).
inline long ref_count(const void* object) { return shared_ptr_detail::header_of(object)->count; }

inline SharedPtr<FeatureImage> make_frame(CameraTrackingManager* manager, long index) {
  SharedPtr<FeatureImage> frame;
  frame.AllocNew(manager);
  frame->SetIndex(index);
  return frame;
}

inline SharedPtr<FeaturePoint2D> new_point(const SharedPtr<FeatureImage>& frame, double x = 0.0,
                                           double y = 0.0) {
  SharedPtr<FeaturePoint2D> p;
  p.AllocNew(frame.GetPtr(), x, y);
  return p;
}

// A new point appended to the frame's active list.
inline SharedPtr<FeaturePoint2D> add_point(const SharedPtr<FeatureImage>& frame, double x = 0.0,
                                           double y = 0.0) {
  SharedPtr<FeaturePoint2D> p = new_point(frame, x, y);
  frame->AddFeature(p);
  return p;
}

// Links a (earlier frame) to b (later frame) as a correlator does.
inline SharedPtr<FeatureCorrespondence> link(const SharedPtr<FeaturePoint2D>& a,
                                             const SharedPtr<FeaturePoint2D>& b) {
  SharedPtr<FeatureCorrespondence> c;
  c.AllocNew(a, b);
  c->SetMatch(1.0f);
  a->SetNextCorrespondence(c);
  b->SetPreviousCorrespondence(c);
  return c;
}

// One new point in each of the frames, each linked to the one before.
inline std::vector<SharedPtr<FeaturePoint2D>> make_track(
    const std::vector<SharedPtr<FeatureImage>>& frames) {
  std::vector<SharedPtr<FeaturePoint2D>> points;
  for (const auto& frame : frames) {
    points.push_back(add_point(frame, 10.0 * points.size(), 5.0));
    if (points.size() > 1) link(points[points.size() - 2], points.back());
  }
  return points;
}

inline SharedPtr<FeaturePoint3D> new_point3d(double x = 0.0, double y = 0.0, double z = 1.0) {
  SharedPtr<FeaturePoint3D> p;
  p.AllocNew(x, y, z, FeaturePoint3D::eCartesian);
  return p;
}

// A reconstruction whose frames and error the test sets, as a reconstruction subclass would. Its
// estimation steps do nothing.
class TestFeatureMap : public FeatureMap {
 public:
  void AppendFrame(const SharedPtr<FeatureImage>& frame) { m_fimage_list.push_back(frame); }
  void SetFinalRMSE(double rmse) { m_final_rmse = rmse; }
  ListFP3D& GetFPoint3DListRef() { return m_fpoint3d_list; }
  std::vector<MovingObject>& GetMovingObjectsRef() { return m_moving_objects; }

  bool OutlierElimination() override { return true; }
  bool CameraEstimation() override { return true; }
  bool FinalEstimation() override { return true; }
  bool Refinement() override { return true; }
  void CalcFinalRMSE() override {}
};
