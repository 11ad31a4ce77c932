#pragma once

#include <cstdint>
#include <vector>

#include "optim/BundleAdjusterSparse.h"
#include "pipeline/ListFP3D.h"

// Keeps the joint sparse adjustment affordable on long sequences: adjusts a subset of the problem
// (every k-th frame, groups of consecutive frames, or the best-conditioned points), then
// resections every camera against the adjusted points and ends with three interleaved cycles over
// all frames. A user stop inside the sparse runs is logged and not passed on; a sparse run that
// failed makes the whole adjustment report failure, although the resections and cycles still run.
// A sparse run that only reached its iteration limit while lowering the error has not failed.
class BundleAdjusterSubset : public BundleAdjusterSparse {
 public:
  BundleAdjusterSubset() = default;

  // The whole list; n is not used. False for an empty list or a failed sparse run.
  bool Optimize(std::vector<SharedPtr<FeatureImage>>& frames, unsigned long n) override;
  using BundleAdjusterSparse::Optimize;

  bool OptimizeGroups(std::vector<SharedPtr<FeatureImage>>& frames);
  bool OptimizeFPoint3DSubset(std::vector<SharedPtr<FeatureImage>>& frames);
  bool CameraResection(const std::vector<SharedPtr<FeatureImage>>& frames) const;
  bool OptimizeInterleaved(std::vector<SharedPtr<FeatureImage>>& frames) const;

  // 0 every k-th frame (k grows with the length), 1 groups of consecutive frames, 2 every frame,
  // 3 the m_max_count best points; other values act as 0.
  int32_t m_mode = 0;
  uint64_t m_max_count = 500;
  ListFP3D* m_fpoint3d_source = nullptr;  // mode 3: the points to rank

 private:
  enum RunResult { kSucceeded, kIterationLimit, kFailed, kStopped };
  // One sparse adjustment of all the given frames; a user stop is logged with stop_format (the
  // iteration as %d) and not passed on.
  int RunSparse(std::vector<SharedPtr<FeatureImage>>& frames, const char* stop_format);
};

// 1 / det of the point's covariance; 0 when that is not positive.
double get_fp3d_quality(const FeaturePoint3D* point);
// True when a's quality is greater than b's.
bool compare_fp3d_quality(const FeaturePoint3D* a, const FeaturePoint3D* b);
