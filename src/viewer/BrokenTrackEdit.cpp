#include "viewer/BrokenTrackEdit.h"

#include "core/Logging.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"

namespace uic {

namespace {

long frame_index(const SharedPtr<FeaturePoint2D>& p) { return p->GetFeatureImage()->GetIndex(); }

// Image distance between a piece's end points; 0 when the piece has no 3-D point to give.
double displacement(const SharedPtr<FeaturePoint2D>& first, const SharedPtr<FeaturePoint2D>& last) {
  if (last->GetFeaturePoint3D().IsNull()) return 0.0;
  vm::Vector2 d;
  d.Sub(*last, *first);
  return d.Length();
}

}  // namespace

void BrokenTrackEdit::MergeBrokenFeatureTracks() {
  BrokenTrackCandidate* c = m_currentCandidate;
  if (c == nullptr || c->m_firstA.IsNull() || c->m_lastA.IsNull() || c->m_firstB.IsNull() ||
      c->m_lastB.IsNull())
    return;
  for (const auto* p : {&c->m_firstA, &c->m_lastA, &c->m_firstB, &c->m_lastB})
    if ((*p)->GetFeatureImage() == nullptr) return;

  // B must begin after A ends: a B that lies before A, or inside it, would get a link backwards in
  // time.
  if (frame_index(c->m_firstB) <= frame_index(c->m_lastA)) {
    logging::Message(logging::Notice,
                     "BrokenTrackEdit::MergeBrokenFeatureTracks: Merge failed, Tracks can not be "
                     "merged because they are overlapping");
    return;
  }

  SharedPtr<FeatureCorrespondence> bridge;
  bridge.AllocNew(c->m_lastA, c->m_firstB);
  bridge->SetSupport(FCORR_SUPPORT_TRUE, true);
  c->m_lastA->SetNextCorrespondence(bridge);
  c->m_firstB->SetPreviousCorrespondence(bridge);
  set_fpoint2d_track_support(c->m_lastA, c->m_firstB, FCORR_SUPPORT_TRUE);

  const SharedPtr<FeaturePoint3D>& endA = c->m_lastA->GetFeaturePoint3D();
  const SharedPtr<FeaturePoint3D>& startB = c->m_firstB->GetFeaturePoint3D();
  if (endA.IsNull() && startB.IsNull()) return;
  if (!endA.IsNull() && !startB.IsNull() && endA->GetIdent() == startB->GetIdent()) {
    logging::Message(logging::Notice,
                     "BrokenTrackEdit::MergeBrokenFeatureTracks: Merge failed, Tracks are already "
                     "merged");
    return;
  }

  // The piece that moved further in the image gives its 3-D point; a piece without one cannot
  // give, whatever it moved.
  bool donorA = displacement(c->m_firstA, c->m_lastA) > displacement(c->m_firstB, c->m_lastB);
  if (donorA && c->m_firstA->GetFeaturePoint3D().IsNull()) donorA = false;
  if (!donorA && c->m_firstB->GetFeaturePoint3D().IsNull()) donorA = true;
  const SharedPtr<FeaturePoint3D> donor =
      donorA ? c->m_firstA->GetFeaturePoint3D() : c->m_firstB->GetFeaturePoint3D();
  if (donor.IsNull()) return;
  const SharedPtr<FeaturePoint2D>& firstTarget = donorA ? c->m_firstB : c->m_firstA;
  const SharedPtr<FeaturePoint2D>& lastTarget = donorA ? c->m_lastB : c->m_lastA;

  const SharedPtr<FeaturePoint3D> old = firstTarget->GetFeaturePoint3D();
  if (!old.IsNull() && old.GetPtr() != donor.GetPtr()) old->SetBitMaskValue(2, true);
  firstTarget->SetFeaturePoint3D(donor);
  set_point3d(firstTarget, lastTarget, donor);
  set_point3d(c->m_lastA, c->m_firstB, donor);
  c->m_merged = true;
}

void BrokenTrackEdit::MergeAllBrokenFeatureTracks() {
  for (auto& [score, candidate] : m_candidates) {
    if (candidate == nullptr) continue;
    m_currentCandidate = candidate;
    MergeBrokenFeatureTracks();
  }
}

}  // namespace uic

namespace {

// Calls visit on every point from `from` along the next links, `to` and the track's end excluded.
template <class Visit>
void walk_until(const SharedPtr<FeaturePoint2D>& from, const SharedPtr<FeaturePoint2D>& to,
                const Visit& visit) {
  SharedPtr<FeaturePoint2D> p = from;
  while (!p.IsNull() && p.GetPtr() != to.GetPtr()) {
    const SharedPtr<FeatureCorrespondence>& next = p->GetNextCorrespondence();
    if (next.IsNull()) return;
    visit(p);
    p = next->GetSecondFPoint();
  }
}

}  // namespace

void set_fpoint2d_track_support(const SharedPtr<FeaturePoint2D>& from,
                                const SharedPtr<FeaturePoint2D>& to, long mask) {
  walk_until(from, to, [mask](const SharedPtr<FeaturePoint2D>& p) {
    p->GetNextCorrespondence()->SetSupport(static_cast<unsigned int>(mask), true);
  });
}

void set_point3d(const SharedPtr<FeaturePoint2D>& from, const SharedPtr<FeaturePoint2D>& to,
                 const SharedPtr<FeaturePoint3D>& p3d) {
  if (p3d.IsNull()) return;
  walk_until(from, to, [&p3d](const SharedPtr<FeaturePoint2D>& p) { p->SetFeaturePoint3D(p3d); });
}
