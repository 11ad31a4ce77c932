/*
 * Picks out the 2-D points that have an estimated 3-D point, either as a list or as mapped
 * measurement elements; both ways apply the same test and keep the input order.
 */
#include "calib/KnownPointFit.h"

ListFeaturePoint2D KnownPointFit::SelectEstimated(const ListFeaturePoint2D& points) {
  ListFeaturePoint2D selected;
  for (const auto& p : points)
    if (p->HasEstimatedFeaturePoint3D()) selected.push_back(p);
  return selected;
}

void KnownPointFit::AppendEstimated(const ListFeaturePoint2D& points,
                                    const CorrElFromCorrespondenceSimple& mapper,
                                    std::vector<FP2DElement>* elements) {
  // Elements already in the vector stay, so a caller that wants a fresh set clears it first.
  elements->reserve(elements->size() + points.size());
  for (const auto& p : points) {
    if (!p->HasEstimatedFeaturePoint3D()) continue;
    CorrElement e;
    mapper.MapFeaturePoint2D(p, &e);
    elements->push_back({e.x1, e.y1, p->GetFeaturePoint3D()});
  }
}
