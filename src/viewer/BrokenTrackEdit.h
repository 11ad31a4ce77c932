#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "core/HasSlots.h"
#include "core/SharedPtr.h"
#include "core/SignalSlot.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "viewer/BrokenTrackCandidate.h"

namespace uic {

// Joins a track that the tracker lost and picked up again: links the last point of the earlier
// piece to the first point of the later one and gives both pieces one 3-D point. The pairs come
// from a candidate map ordered greatest score first, which this class does not fill. GUI thread
// only.
class BrokenTrackEdit : public HasSlots {
 public:
  // Settings of a candidate search; merging reads none of them.
  struct BrokenTrackParameter {
    int m_mode = 1;
    double m_weight0 = 0.75;
    double m_weight1 = 0.8;
    long m_count0 = 1;
    long m_count1 = 1;
    long m_count2 = 5;
    bool m_enabled = true;
  };
  // Score to candidate, greatest score first; the candidates are not owned.
  using CandidateMap = std::multimap<std::uint32_t, BrokenTrackCandidate*, std::greater<>>;

  BrokenTrackEdit() = default;
  ~BrokenTrackEdit() override = default;

  // Merges the current candidate. Refused with a notice when B does not begin after A ends, or when
  // both pieces already observe one 3-D point (the new link then stays). Pieces without a 3-D point
  // are only linked.
  virtual void MergeBrokenFeatureTracks();
  // Makes every candidate of the map current in map order and merges it; the last one stays
  // current.
  virtual void MergeAllBrokenFeatureTracks();

  const BrokenTrackParameter& GetParameter() const { return m_parameter; }
  void SetParameter(const BrokenTrackParameter& p) { m_parameter = p; }
  CandidateMap& GetCandidateMap() { return m_candidates; }
  BrokenTrackCandidate* GetCurrentCandidate() const { return m_currentCandidate; }
  void SetCurrentCandidate(BrokenTrackCandidate* candidate) { m_currentCandidate = candidate; }

  Signal0 m_changeSignal;  // for the merger's receivers; nothing here emits it

 private:
  BrokenTrackParameter m_parameter;
  CandidateMap m_candidates;
  BrokenTrackCandidate* m_currentCandidate = nullptr;  // not owned
};

}  // namespace uic

// Sets the support bits of mask on the next link of every point from `from` along the track, up to
// but not including `to` (or the track's end).
void set_fpoint2d_track_support(const SharedPtr<FeaturePoint2D>& from,
                                const SharedPtr<FeaturePoint2D>& to, long mask);
// Links every point from `from` along the track, up to but not including `to`, to p; a null p
// changes nothing.
void set_point3d(const SharedPtr<FeaturePoint2D>& from, const SharedPtr<FeaturePoint2D>& to,
                 const SharedPtr<FeaturePoint3D>& p);
