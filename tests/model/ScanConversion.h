#pragma once

#include <vector>

#include "model/FeatureImage.h"
#include "model/FeatureTrack.h"
#include "model/Solution.h"
#include "pipeline/FeatureMap.h"

// The solution conversion's point step as first written: one scan over all 2-D points, from the
// first frame, per 3-D point. The reference the indexed conversion must equal (tests) and beat
// (benchmark).
inline std::vector<Solution::LinkedPoint3D> convert_by_scanning(const FeatureMap& map) {
  std::vector<Solution::LinkedPoint3D> result;
  for (const auto& p3d : map.GetFPoint3DList()) {
    SharedPtr<FeaturePoint2D> start;
    for (const auto& frame : map.GetFeatureImageList()) {
      for (const auto& p : frame->GetFPointList()) {
        if (!p.IsNull() && p->GetFeaturePoint3D().GetPtr() == p3d.GetPtr()) {
          start = p;
          break;
        }
      }
      if (!start.IsNull()) break;
    }
    if (start.IsNull()) continue;
    SharedPtr<FeaturePoint2D> last = start;
    for (FeatureTrackIterator it(start); !it.m_fpoint.IsNull(); it.Next()) {
      if (it.m_fpoint->GetFeaturePoint3D().GetPtr() != p3d.GetPtr()) break;
      last = it.m_fpoint;
    }
    result.push_back({p3d, start, last});
  }
  return result;
}
