#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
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

// Names the dump uses for objects (2-D and 3-D points) in place of their identifiers.
using DumpNames = std::map<const void*, std::string>;

// The link graph of every frame of the manager, then the current reconstruction's 3-D points, as
// text to compare: each point by name (or "#" and its identifier) with its list (F active, A
// anchors), its position bits, flags, both links (first>second/support) and its 3-D point with
// that point's flags; each 3-D point with its position bits, flags and ident. Lines of one list
// are sorted, so list order does not count.
inline std::string dump_link_graph(const CameraTrackingManager& manager,
                                   const DumpNames& names = {}) {
  const auto name = [&names](const void* object, unsigned uid) {
    const auto it = names.find(object);
    return it != names.end() ? it->second : std::string("#").append(std::to_string(uid));
  };
  const auto bits = [](double v) {
    char text[40];
    std::snprintf(text, sizeof(text), "%a", v);
    return std::string(text);
  };
  const auto link = [&name](const SharedPtr<FeatureCorrespondence>& c) -> std::string {
    if (c.IsNull()) return "-";
    const auto end = [&name](const SharedPtr<FeaturePoint2D>& p) {
      return p.IsNull() ? std::string("null") : name(p.GetPtr(), p->GetUID());
    };
    return end(c->GetFirstFPoint()) + ">" + end(c->GetSecondFPoint()) + "/" +
           std::to_string(c->GetSupportMask());
  };
  std::string out;
  for (const auto& frame : manager.GetFeatureImageList()) {
    if (frame.IsNull()) continue;
    out += "frame " + std::to_string(frame->GetIndex()) + "\n";
    std::vector<std::string> lines;
    const auto add = [&](const ListFeaturePoint2D& list, const char* tag) {
      for (const auto& p : list) {
        if (p.IsNull()) continue;
        const SharedPtr<FeaturePoint3D>& q = p->GetFeaturePoint3D();
        lines.push_back(
            std::string("  ") + tag + " " + name(p.GetPtr(), p->GetUID()) + " (" + bits(p->GetX()) +
            " " + bits(p->GetY()) + ") " + std::to_string(p->GetBitMask()) + " " +
            link(p->GetPreviousCorrespondence()) + " " + link(p->GetNextCorrespondence()) + " " +
            (q.IsNull() ? std::string("-")
                        : name(q.GetPtr(), q->GetUID()) + "/" + std::to_string(q->GetBitMask())));
      }
    };
    add(frame->GetFPointList(), "F");
    add(frame->GetAnchor2DList(), "A");
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) out += l + "\n";
  }
  out += "map\n";
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  if (map.IsNull()) return out;
  std::vector<std::string> lines;
  for (const auto& q : map->GetFPoint3DList()) {
    if (q.IsNull()) continue;
    lines.push_back("  " + name(q.GetPtr(), q->GetUID()) + " (" + bits(q->GetX()) + " " +
                    bits(q->GetY()) + " " + bits(q->GetZ()) + ") " +
                    std::to_string(q->GetBitMask()) + " i" + std::to_string(q->GetIdent()));
  }
  std::sort(lines.begin(), lines.end());
  for (const auto& l : lines) out += l + "\n";
  return out;
}
