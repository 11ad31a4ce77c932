/*
 * Turns links between image points of different frames into 3-D points: each link's track is
 * triangulated, and the result either moves the 3-D point the track already has or becomes a new
 * one attached along the track. By default worker threads draw link indices from one shared
 * counter and keep their counts and new points in records of their own, which the calling thread
 * merges once the jobs are done. With m_use_zantik set, a serial path does the work instead with a
 * Levenberg-Marquardt optimizer and appends each new point at once. Both paths read and replace
 * the 3-D links of the 2-D points, and both change the point list and its positions under the
 * list's write lock. Rejected links are counted by reason and reported at the end of the run.
 */
#include "calib/UpdateFPoint3D.h"

#include <algorithm>
#include <atomic>
#include <set>

#include "core/Logging.h"
#include "core/TaskServer.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "optim/OptimizerLM_FPoint3DKnownRTK.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/KeyFrameSelect.h"

namespace {

constexpr unsigned kInvalid3D = 2;       // 3-D point flag: rejected
constexpr unsigned kFromManual3D = 512;  // 3-D point flag: created from a manual 2-D point

// Error slots of the multi-threaded update (numbered from 1, as reported).
enum Slot : unsigned {
  // These numbers are 1-based, so a slot's counter sits at index slot - 1: eMeanErrorNoPoint (2)
  // is counted in element 1.
  eMeanErrorNoPoint = 2,
  eTriangulationFailed = 3,
  eEndMissing = 4,
  eDisplacement = 5,
  eWalkPointMissing = 6,
  eLinkMissing = 7,
  eNotSupported = 8,
  eStartPointMissing = 9,
  eRemoved = 10,
  eTooFewViews = 11,
  eNotFreeMove = 12,
  eStrictError = 13,
  eStrictErrorManual = 14,
  eRemovalRefusedManual = 15,
  eFoundOldPoint = 17,
  eUpdatedRemoved = 18,
};

// What a report text takes before its count (and total); eNoCount texts take nothing.
enum class Lead { eNone, eNoCount, eMapError, eMinDisplacement, eMinViews };

// The text is a printf format. Its conversions must match, in order, the value chosen by lead and
// then the counts passed by the caller: two unsigned values for kSlotTexts, one int for
// kReasonTexts.
struct SlotText {
  unsigned slot;
  Lead lead;
  const char* text;
};

// In report order; slot 17 is reported on its own.
const SlotText kSlotTexts[] = {
    {eMeanErrorNoPoint, Lead::eMapError,
     "err2: mean maperror > m_parameter.m_max_map_error (%f) pel (%u/%u times)"},
    {eTriangulationFailed, Lead::eNone, "err3: Triangulation failed (%u/%u times)"},
    {eEndMissing, Lead::eNone, "err4: FP1 or FP2 = NULL (%u/%u times)"},
    {eDisplacement, Lead::eMinDisplacement,
     "err5: displacement <  m_parameter.m_min_displacement = %f pel (%u/%u times))"},
    {eWalkPointMissing, Lead::eNone, "err6: first feature point == NULL (%u/%u times)"},
    {eLinkMissing, Lead::eNone, "err7: first correspondence == NULL (%u/%u times)"},
    {eNotSupported, Lead::eNone, "err8: GetSupport != FCORR_SUPPORT_TRUE (%u/%u times)"},
    {eStartPointMissing, Lead::eNone, "err9: second feature point == NULL (%u/%u times)"},
    {eRemoved, Lead::eMapError,
     "err10: removed FP3D because mean maperror > m_parameter.m_max_map_error= %f pel (%u/%u "
     "times)"},
    {eTooFewViews, Lead::eMinViews, "err11: NumOfMeasurePoints < %d (%u/%u times)"},
    {eNotFreeMove, Lead::eNone,
     "err12: has FP3D but GetSupport != FCORR_SUPPORT_FREEMOVE (%u/%u times)"},
    {eStrictError, Lead::eMapError,
     "err13: strict maperror > m_parameter.m_max_map_error = %f pel (%u/%u times)"},
    {eStrictErrorManual, Lead::eMapError,
     "err14: MANUAL FP: didn't apply strict maperror > m_parameter.m_max_map_error = %f pel "
     "because feature point is manual feature (%u/%u times)"},
    {eRemovalRefusedManual, Lead::eMapError,
     "err15: MANUAL FP: tried to removed FP3D because mean maperror > "
     "m_parameter.m_max_map_error= %f pel but feature point is manual feature (%u/%u times)"},
    {eUpdatedRemoved, Lead::eNone, "err18: triangulate removed 3D points (%u/%u times)"},
};

// A null pointer counts as not Cartesian, so callers can pass the 3-D link of a point that has
// none. A point in another coordinate system gives false too and therefore never serves as a start
// value or gets moved.
bool is_cartesian(const SharedPtr<FeaturePoint3D>& p) {
  return !p.IsNull() && p->GetCoordSystemType() == FeaturePoint3D::eCartesian;
}

// Null gives false, which lets the track walks use this one test both for the end of a chain and
// for a link that lost its support.
bool is_supported(const FeatureCorrespondence* c) {
  return c != nullptr && c->GetSupport(FCORR_SUPPORT_TRUE);
}

long frame_index(const FeaturePoint2D& p) {
  return p.GetFeatureImage() != nullptr ? p.GetFeatureImage()->GetIndex() : -1;
}

// A point without a frame counts as outside the list.
bool in_frames(const FeaturePoint2D& p, const std::set<long>& indices) {
  return p.GetFeatureImage() != nullptr && indices.count(p.GetFeatureImage()->GetIndex()) != 0;
}

// Appends p to the list with its list position as ident, under the write lock: a reader must not
// iterate storage that push_back frees.
void append_point(ListFP3D& points, const SharedPtr<FeaturePoint3D>& p) {
  // The guard spans both the size read and the push_back, so the ident matches the position: with
  // 10 points in the list, the new one gets ident 10.
  const ListFP3D::WriteGuard guard(points);
  p->SetIdent(static_cast<long>(points.size()));
  points.push_back(p);
}

// Appends the points to the list in the order of their links, each with its list position as
// ident. The write lock keeps a reader from iterating storage that push_back frees.
void append_points(ListFP3D& points,
                   std::vector<std::pair<long, SharedPtr<FeaturePoint3D>>>& created) {
  // The records arrive grouped by thread, and which thread drew which link varies between runs.
  // Sorting by link index makes the idents independent of that: points from links 7, 2 and 5 added
  // to a list of 100 become 102, 100 and 101. Each index is drawn once, so there are no ties to
  // order.
  std::sort(created.begin(), created.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Taken after the sort, so readers are held up only for the append itself.
  const ListFP3D::WriteGuard guard(points);
  for (const auto& [link, p] : created) {
    p->SetIdent(static_cast<long>(points.size()));
    points.push_back(p);
  }
}

// Moves a point of the list, which the 3-D view may be drawing meanwhile: under the list's write
// lock.
void move_point(const ListFP3D& points, FeaturePoint3D& p, const vm::Vector3& X) {
  // Workers move points while others do the same, so the lock also orders two moves of one point:
  // its three coordinates then come from a single result and not from a mixture.
  const ListFP3D::WriteGuard guard(points);
  p.Set(X[0], X[1], X[2]);
}

// The covariance from an information matrix; false when that is singular, for then the point's
// position is not determined in every direction and no covariance describes it.
bool covariance_of(const vm::Matrix3& information, vm::Matrix3& covariance) {
  return covariance.Invert(information);
}

// The partner of the track end in the second key frame: the second point of the last supported
// link of the selector's first pair that starts at end; null when there is none.
const SharedPtr<FeaturePoint2D>* key_frame_partner(const KeyFrameSelect* selector,
                                                   const FeaturePoint2D* end) {
  if (selector == nullptr || end == nullptr || selector->GetKeyFrameList().empty()) return nullptr;
  // The returned address lies inside a link held by the selector's list, so it can be used only as
  // long as that list and its links stay unchanged.
  const SharedPtr<FeaturePoint2D>* partner = nullptr;
  // There is no break on a match, so a later link that starts at the same point replaces an
  // earlier one.
  for (const auto& c : selector->GetKeyFrameList().front().m_correspondences)
    if (is_supported(c.GetPtr()) && c->GetFirstFPoint().GetPtr() == end)
      partner = &c->GetSecondFPoint();
  return partner;
}

// Logs a report text with the values its lead asks for, then the counts.
template <class... Counts>
void emit_count(logging::MessageType level, const SlotText& t,
                const UpdateFPoint3D::Parameter& parameter, unsigned min_views, Counts... counts) {
  // The format is picked at run time from a table, so the compiler can't check it against the
  // arguments. A new Lead value needs a case here that passes its value ahead of the counts.
  switch (t.lead) {
    case Lead::eNone:
      logging::Message(level, t.text, counts...);
      break;
    case Lead::eNoCount:
      // Printed through "%s" because this text takes no values and must not be read as a format.
      logging::Message(level, "%s", t.text);
      break;
    case Lead::eMapError:
      logging::Message(level, t.text, parameter.m_max_map_error, counts...);
      break;
    case Lead::eMinDisplacement:
      logging::Message(level, t.text, parameter.m_min_displacement, counts...);
      break;
    case Lead::eMinViews:
      logging::Message(level, t.text, static_cast<int>(min_views), counts...);
      break;
  }
}

}  // namespace

// One instance is shared by all workers and lives on the caller's stack, so it must outlast the
// jobs. The fields are filled before the jobs start, and after that only m_next changes.
struct UpdateFPoint3D::Update3DFPMaximumLikelihoodParameters {
  const UpdateFPoint3D* m_owner;
  // Index of the next link to hand out. It ends beyond the number of links, since each worker
  // draws one index too many before it stops.
  std::atomic<long> m_next{0};
  const std::vector<SharedPtr<FeatureCorrespondence>>* m_links;
  const std::vector<SharedPtr<FeatureImage>>* m_frames;
  ListFP3D* m_points;
  unsigned long m_min_views;
  const KeyFrameSelect* m_selector;
  // In the threaded path this only switches on the parallax test for links without a Cartesian 3-D
  // point; the error limits apply either way.
  bool m_strict;
  // Lets a new point be attached along the entire supported chain instead of over at most as many
  // points as there are frames.
  bool m_whole_chain;
  bool m_reverse;
  // Indices of the non-null frames. Workers only look things up here, so no lock is needed.
  std::set<long> m_frame_indices;
};

// Counters add up over a run, so each record has to be cleared before the next one starts.
// Resetting the triangulation keeps its observation array, which saves allocating it again.
void UpdateFPoint3D::PerThreadData::Clear() {
  m_num_evaluated = 0;
  m_num_new = 0;
  m_num_updated = 0;
  m_errors.fill(0);
  m_longest_updated_chain = 0;
  m_longest_new_chain = 0;
  m_triangulation.Reset();
  m_new_points.clear();
}

// The number of records is fixed here, with at least one even if the task server reports no
// threads. Members are initialised in the order of their declaration, so m_num_threads has to be
// declared before m_per_thread_data, whose size it gives.
UpdateFPoint3D::UpdateFPoint3D()
    : m_num_threads(static_cast<unsigned>(std::max(1L, js::GlobalTaskServer.GetNumThreads()))),
      m_per_thread_data(new PerThreadData[m_num_threads]),
      m_longest_updated_chain(0),
      m_longest_new_chain(0),
      m_max_std_dev(0.0) {}

UpdateFPoint3D::~UpdateFPoint3D() = default;

// Workers address links by index, so the iterator is first flattened into a vector; the first null
// it returns ends the collection. The vector also holds a reference to each link for the whole
// run.
bool UpdateFPoint3D::Update3DFPMaximumLikelihood(FeatureCorrespondenceIterator iterator,
                                                 std::vector<SharedPtr<FeatureImage>>& frames,
                                                 ListFP3D& points, const KeyFrameSelect* selector,
                                                 unsigned int min_views, bool strict,
                                                 bool whole_chain, bool reverse) {
  std::vector<SharedPtr<FeatureCorrespondence>> links;
  iterator.Init();
  for (SharedPtr<FeatureCorrespondence> c = iterator.Next(); !c.IsNull(); c = iterator.Next())
    links.push_back(c);
  return Update3DFPMaximumLikelihood(links, frames, points, selector, min_views, strict,
                                     whole_chain, reverse);
}

// In the threaded path, false means fewer than two frames or no links. True says only that the run
// took place, even if each link was rejected; the counts in the report tell the difference.
bool UpdateFPoint3D::Update3DFPMaximumLikelihood(
    const std::vector<SharedPtr<FeatureCorrespondence>>& links,
    std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points, const KeyFrameSelect* selector,
    unsigned int min_views, bool strict, bool whole_chain, bool reverse) {
  // Decided before the checks below, because the serial path makes its own and treats an empty
  // link list differently.
  if (m_parameter.m_use_zantik)
    return Update3DFPMaximumLikelihood_zantik_1_1_0(links, frames, points, selector, min_views,
                                                    strict, whole_chain, reverse);

  std::vector<unsigned long> counts(kNumErrorSlots, 0);
  // The RMSE is an argument of the message and would be computed even if the message were then
  // dropped, so the level is tested first.
  const bool debug = logging::GetNotifyLevel() > logging::Info;
  if (debug)
    logging::Message(logging::Debug,
                     "UpdateFPoint3D::Update3DFPMaximumLikelihood: before optimization RMSE %f "
                     "[pel] over %d views",
                     FeatureMapMove::GetRMSE(frames, true, true), static_cast<int>(frames.size()));
  if (frames.size() < 2) {
    logging::Message(logging::Warning,
                     "UpdateFPoint3D::Update3DFPMaximumLikelihood: image list less than 2 !");
    return false;
  }
  if (links.empty()) {
    logging::Message(logging::Warning,
                     "UpdateFPoint3D::Update3DFPMaximumLikelihood: correspondence list empty");
    return false;
  }

  Update3DFPMaximumLikelihoodParameters context;
  context.m_owner = this;
  context.m_links = &links;
  context.m_frames = &frames;
  context.m_points = &points;
  context.m_min_views = min_views;
  context.m_selector = selector;
  context.m_strict = strict;
  context.m_whole_chain = whole_chain;
  context.m_reverse = reverse;
  // Null frames add no index but still count in frames.size(), which limits how far a new point is
  // attached along its track.
  for (const auto& frame : frames)
    if (!frame.IsNull()) context.m_frame_indices.insert(frame->GetIndex());
  for (unsigned i = 0; i < m_num_threads; ++i) m_per_thread_data[i].Clear();

  // Each job receives the shared context and one PerThreadData record, the record size giving the
  // step through the array. The merge below reads the records without a lock and so relies on all
  // jobs having finished when this call returns.
  js::GlobalTaskServer.DoJobs(&context, m_per_thread_data.get(), sizeof(PerThreadData),
                              m_num_threads, &Update3DFPMaximumLikelihood_mt_job_V2, false);

  // Workers never append to the list themselves. Their points are gathered here with their link
  // indices, so that the idents can be given in link order.
  std::vector<std::pair<long, SharedPtr<FeaturePoint3D>>> new_points;
  for (unsigned i = 0; i < m_num_threads; ++i) {
    std::vector<std::pair<long, SharedPtr<FeaturePoint3D>>>& made =
        m_per_thread_data[i].m_new_points;
    new_points.insert(new_points.end(), made.begin(), made.end());
    // Drops the records' references, which would otherwise keep the points alive until the next
    // run.
    made.clear();
  }
  append_points(points, new_points);

  // Counts are summed over the threads, while the chain lengths are maxima: threads with longest
  // chains of 4 and 7 give 7.
  unsigned long evaluated = 0, created = 0, updated = 0;
  m_longest_updated_chain = 0;
  m_longest_new_chain = 0;
  for (unsigned i = 0; i < m_num_threads; ++i) {
    const PerThreadData& d = m_per_thread_data[i];
    m_longest_updated_chain =
        std::max<unsigned long>(m_longest_updated_chain, d.m_longest_updated_chain);
    m_longest_new_chain = std::max<unsigned long>(m_longest_new_chain, d.m_longest_new_chain);
    evaluated += d.m_num_evaluated;
    created += d.m_num_new;
    updated += d.m_num_updated;
    for (unsigned s = 0; s < kNumErrorSlots; ++s) counts[s] += d.m_errors[s];
  }

  logging::Message(logging::Debug,
                   "UpdateFPoint3D::Update3DFPMaximumLikelihood: num threads %ld, finished:",
                   static_cast<long>(m_num_threads));
  if (selector != nullptr)
    logging::Message(logging::Info,
                     "UpdateFPoint3D::Update3DFPMaximumLikelihood: keyframe_flag set!");
  ReportUpdate3DFPMaximumLikelihoodErrors(counts, static_cast<unsigned>(links.size()), min_views);
  logging::Message(logging::Debug,
                   "UpdateFPoint3D::Update3DFPMaximumLikelihood: 3DFP updated: %d   new: %d   "
                   "total corresp. (current): %d   total 3DFP(global): %d",
                   static_cast<int>(updated), static_cast<int>(created),
                   static_cast<int>(evaluated), static_cast<int>(points.size()));
  logging::Message(logging::Debug,
                   "UpdateFPoint3D::Update3DFPMaximumLikelihood: longest updated 3DFP chain: %d   "
                   "longest new 3DFP chain: %d",
                   static_cast<int>(m_longest_updated_chain),
                   static_cast<int>(m_longest_new_chain));
  if (debug)
    logging::Message(logging::Debug,
                     "UpdateFPoint3D::Update3DFPMaximumLikelihood: after optimization RMSE %f "
                     "[pel] over %d views",
                     FeatureMapMove::GetRMSE(frames, true, true), static_cast<int>(frames.size()));
  return true;
}

// Runs in each worker until the links are used up. A link passes cheap checks, then gathers its
// observations, gets a start value or the tests for a new point, is triangulated and checked
// against the error limits. Only after that are points moved, created or attached, so a link given
// up on the way leaves the 3-D links of its points as they were; the one trace it can leave is the
// rejection flags on S3.
void UpdateFPoint3D::Update3DFPMaximumLikelihood_mt_job_V2(void* context_pointer, void* record) {
  Update3DFPMaximumLikelihoodParameters& context =
      *static_cast<Update3DFPMaximumLikelihoodParameters*>(context_pointer);
  PerThreadData& data = *static_cast<PerThreadData*>(record);
  const Parameter& parameter = context.m_owner->m_parameter;
  // The triangulation reports squared errors, so the limit is squared once here: 2 pixels become 4
  // pixels squared.
  const double max_sq_error = parameter.m_max_map_error * parameter.m_max_map_error;
  const std::vector<SharedPtr<FeatureCorrespondence>>& links = *context.m_links;
  // With r false the start point lies in the later frame and the walk goes back in time.
  const bool r = context.m_reverse;
  const auto count = [&data](unsigned slot) { ++data.m_errors[slot - 1]; };
  TriangulationMultiView& triangulation = data.m_triangulation;

  for (;;) {
    // The atomic add gives each index to exactly one worker. Relaxed order is enough because the
    // counter publishes no other data. With 3 links and 2 workers, indices 0 to 2 are worked on,
    // and the draws of 3 and 4 end the loops.
    const long k = context.m_next.fetch_add(1, std::memory_order_relaxed);
    if (k >= static_cast<long>(links.size())) break;
    const FeatureCorrespondence* L = links[static_cast<std::size_t>(k)].GetPtr();
    if (L == nullptr) {
      count(eLinkMissing);
      continue;
    }
    const SharedPtr<FeaturePoint2D>& S = L->GetFPoint(r);
    const SharedPtr<FeaturePoint2D>& W = L->GetFPoint(!r);
    // W is tested before S, so a link that lacks both points is counted under eWalkPointMissing
    // alone.
    if (W.IsNull()) {
      count(eWalkPointMissing);
      continue;
    }
    if (S.IsNull()) {
      count(eStartPointMissing);
      continue;
    }
    if (!L->GetSupport(FCORR_SUPPORT_TRUE)) {
      count(eNotSupported);
      continue;
    }
    // Copies: linking below replaces what W and S hold.
    const SharedPtr<FeaturePoint3D> W3 = W->GetFeaturePoint3D();
    const SharedPtr<FeaturePoint3D> S3 = S->GetFeaturePoint3D();
    // W's 3-D point takes precedence over S's; S3 is looked at only when W has none.
    const SharedPtr<FeaturePoint3D>& found = !W3.IsNull() ? W3 : S3;
    // A track that already has a Cartesian point is computed again only if its link also carries
    // the free-move support.
    if (!found.IsNull() && !L->GetSupport(FCORR_SUPPORT_FREEMOVE) && is_cartesian(found)) {
      count(eNotFreeMove);
      continue;
    }

    // Observations: the start point in its own frame, then the supported track's points that lie
    // in frames of the list.
    triangulation.Reset();
    // S is added without the test against the frame list that the points of the walk have to pass.
    triangulation.AddFeatureAndCamera(S.GetPtr());
    const FeaturePoint2D* P = W.GetPtr();
    const FeatureCorrespondence* U = L;
    // Adds W first, then follows the chain away from S. P moves on only over a supported link, so
    // at the end it rests on the last point of the track, which is what the key frame lookup
    // needs. For a track S, W, A, B with nothing behind B, P stays at B. A supported link without
    // a far point leaves P null, and then there is no partner either.
    while (P != nullptr && is_supported(U)) {
      if (in_frames(*P, context.m_frame_indices)) triangulation.AddFeatureAndCamera(P);
      U = P->GetCorrespondence(!r).GetPtr();
      if (is_supported(U)) P = U->GetFPoint(!r).GetPtr();
    }
    const SharedPtr<FeaturePoint2D>* partner = key_frame_partner(context.m_selector, P);
    if (partner != nullptr) triangulation.AddFeatureAndCamera(partner->GetPtr());
    // Counts the links that got as far as collecting observations, including those rejected
    // further down.
    ++data.m_num_evaluated;

    // An existing Cartesian point becomes the start value, W's before S's, and such a link skips
    // the tests for view count and parallax. It still needs two observations, or Compute3DPoint
    // fails.
    if (is_cartesian(W3)) {
      triangulation.SetInitial3DPoint(*W3);
    } else if (is_cartesian(S3)) {
      triangulation.SetInitial3DPoint(*S3);
    } else {
      // S and the key frame partner count as views. With a minimum of 3, S and W alone are
      // rejected, but S, W and a partner pass.
      if (triangulation.GetNumOfMeasurePoints() < context.m_min_views) {
        count(eTooFewViews);
        continue;
      }
      if (context.m_strict && !triangulation.CheckMinDisplacement(parameter.m_min_displacement)) {
        count(eDisplacement);
        continue;
      }
    }

    if (!triangulation.Compute3DPoint()) {
      count(eTriangulationFailed);
      continue;
    }
    // A reference to the result held by the triangulation, valid until the Reset for the next
    // link.
    const vm::Vector3& X = triangulation.Get3DPoint();
    const unsigned n = static_cast<unsigned>(triangulation.GetNumOfMeasurePoints());

    // Here a mean equal to the limit is already rejected, whereas the test of the largest error
    // further down lets equality pass. A manual S spares its point the rejection flags, but the
    // link is given up all the same.
    if (triangulation.Get3DReproMSE() >= max_sq_error) {
      if (W3.IsNull() && S3.IsNull()) {
        count(eMeanErrorNoPoint);
      } else if (S->IsManual()) {
        count(eRemovalRefusedManual);
      } else {
        count(eRemoved);
        if (!S3.IsNull()) {
          logging::Message(logging::Info,
                           "UpdateFPoint3D::Update3DFPMaximumLikelihood_mt_job: REMOVED FP x:%f, "
                           "y:%f, No:%d",
                           S->GetX(), S->GetY(), static_cast<int>(S3->GetIdent()));
          // The point stays in the list and attached to its 2-D points; these flags alone mark it
          // as rejected.
          S3->SetBitMaskValue(kInvalid3D, true);
          S3->GetUpdateFlags().SetBitMaskValue(FeaturePoint3D::eUpdateRejected, true);
        }
      }
      continue;
    }

    vm::Matrix3 information, covariance;
    // Comes before any change, so a point never gets a new position without a covariance to match.
    // A failure is not counted; the link is passed over.
    if (!triangulation.Compute3DInvCovar(information) || !covariance_of(information, covariance))
      continue;

    bool is_new = true;
    // If W has a Cartesian point, it is moved and S is attached to it, replacing whatever S held.
    // If W has a point of another type, is_new stays true and a new Cartesian point is made below.
    if (!W3.IsNull()) {
      if (is_cartesian(W3)) {
        move_point(*context.m_points, *W3, X);
        W3->SetCoVarianceMatrix(covariance);
        S->SetFeaturePoint3D(W3);
        is_new = false;
      }
    } else if (!S3.IsNull()) {
      if (is_cartesian(S3)) {
        move_point(*context.m_points, *S3, X);
        S3->SetCoVarianceMatrix(covariance);
        // S's point is extended to W here, and its first update frame becomes W's frame. The
        // branch above changes neither that number nor the view count.
        W->SetFeaturePoint3D(S3);
        S3->SetFirstUpdateFrameNumber(static_cast<unsigned long>(frame_index(*W)));
        S3->SetNumberOfTriangulationViews(n);
        is_new = false;
      }
    }
    // W's link is read again instead of using W3, because the S3 branch may have attached W a
    // moment ago. The flag is only counted here, not cleared.
    if (!found.IsNull() && !W->GetFeaturePoint3D().IsNull() &&
        W->GetFeaturePoint3D()->GetBitMaskValue(kInvalid3D))
      count(eUpdatedRemoved);
    if (!is_new) {
      ++data.m_num_updated;
      data.m_longest_updated_chain = std::max(data.m_longest_updated_chain, n);
      continue;
    }

    // Only new points have to keep each single view within the limit; moved ones needed just the
    // mean. With a limit of 2 pixels, squared errors of 1, 1, 1 and 9 have a mean of 3, below 4,
    // but the largest, 9, fails. A manual S gets its point regardless and is counted in both
    // slots.
    if (triangulation.Get3DReproMaxSqError() > max_sq_error) {
      count(eStrictError);
      if (!S->IsManual()) continue;
      count(eStrictErrorManual);
    }
    SharedPtr<FeaturePoint3D> point;
    point.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
    point->SetFirstUpdateFrameNumber(static_cast<unsigned long>(frame_index(*S)));
    point->SetNumberOfTriangulationViews(n);
    point->SetCoVarianceMatrix(covariance);
    if (S->IsManual()) point->SetBitMaskValue(kFromManual3D, true);
    S->SetFeaturePoint3D(point);
    // Without the whole-chain flag the new point reaches back over as many points as there are
    // frames, the start point included.
    unsigned long remaining = context.m_frames->size() - 1;
    FeaturePoint2D* w = W.GetPtr();
    // Starts from S's own link in the walking direction, not from L. If that link is missing or
    // unsupported, only S and a key frame partner receive the point.
    U = S->GetCorrespondence(!r).GetPtr();
    // Unlike the walk that collected observations, this one doesn't ask whether a point's frame is
    // in the list. With 3 frames and no whole-chain flag, remaining starts at 2, so W and one
    // point behind it join S.
    while (w != nullptr && is_supported(U) && remaining > 0) {
      // The old link is counted and then overwritten. This counts points and not links, so one
      // link can add several.
      if (!w->GetFeaturePoint3D().IsNull()) count(eFoundOldPoint);
      w->SetFeaturePoint3D(point);
      if (!context.m_whole_chain) --remaining;
      U = w->GetCorrespondence(!r).GetPtr();
      if (U != nullptr) w = U->GetFPoint(!r).GetPtr();
    }
    if (partner != nullptr) {
      (*partner)->SetFeaturePoint3D(point);
      point->GetUpdateFlags().SetBitMaskValue(FeaturePoint3D::eUpdateLinkedSecondKeyFrame, true);
    }
    // The index k goes along so that the merge can restore link order.
    data.m_new_points.emplace_back(k, point);
    ++data.m_num_new;
    data.m_longest_new_chain = std::max(data.m_longest_new_chain, n);
  }
}

// Writes one line per slot with a nonzero count. The level depends on the share of links
// concerned, so frequent rejections stand out from occasional ones.
void UpdateFPoint3D::ReportUpdate3DFPMaximumLikelihoodErrors(
    const std::vector<unsigned long>& counts, unsigned int total, unsigned int min_views) const {
  const auto count_of = [&counts](unsigned slot) -> unsigned {
    // Slots are 1-based; one beyond the end of the vector reads as zero.
    return slot <= counts.size() ? static_cast<unsigned>(counts[slot - 1]) : 0u;
  };
  if (logging::GetNotifyLevel() >= logging::Warning) {
    // Integer division: of 10 links, 2 rejections already make a warning, while 1 is a debug
    // message. With fewer than 4 links the quarter is 0, so a single rejection is a warning.
    const unsigned quarter = total / 4;
    for (const SlotText& t : kSlotTexts) {
      const unsigned c = count_of(t.slot);
      if (c == 0) continue;
      const logging::MessageType level = c >= quarter ? logging::Warning : logging::Debug;
      emit_count(level, t, m_parameter, min_views, c, total);
    }
  }
  if (count_of(eFoundOldPoint) != 0)
    logging::Message(logging::Warning,
                     "UpdateFPoint3D::Update3DFPMaximumLikelihood: err17: CREATE A NEW BUT FOUND "
                     "AN OLD 3DFP (%u/%u times)",
                     count_of(eFoundOldPoint), total);
}

namespace {

// Reasons of the one-point variant, in report order.
enum Reason : unsigned {
  // Unlike the slots above, these start at 0 and index the counters directly. kNumReasons has to
  // stay last, as it sizes both the counters and the text table.
  rInitialFailed,
  rMeanErrorNoPoint,
  rOptimizeFailed,
  rEndMissing,
  rDisplacement,
  rFirstPointMissing,
  rLinkMissing,
  rNotSupported,
  rSecondPointMissing,
  rRemoved,
  rTooFewViews,
  rNotFreeMove,
  rStrictError,
  rStrictIgnoredManual,
  rRemovalRefusedManual,
  rMeanIgnoredManual,
  rDisplacementIgnored,
  rMeanIgnored,
  rStrictIgnored,
  kNumReasons
};

// The size is fixed by the enum, so a new reason needs a row here: a missing one would be filled
// with slot 0 and a null text.
const SlotText kReasonTexts[kNumReasons] = {
    {rInitialFailed, Lead::eNone, "ERROR: CalculateInitialParams failed (%d times)"},
    {rMeanErrorNoPoint, Lead::eMapError,
     "ERROR: mean maperror > m_parameter.m_max_map_error = %f pel (%d times)"},
    {rOptimizeFailed, Lead::eNone,
     "ERROR: o_FMapFreeMove::m_Optimizer_3DFP.Optimize failed (%d times)"},
    {rEndMissing, Lead::eNoCount, "ERROR: FP1 or FP2 = NULL"},
    {rDisplacement, Lead::eMinDisplacement,
     "ERROR: disp <  m_parameter.mindisp = %f pel (%d times))"},
    {rFirstPointMissing, Lead::eNone, "ERROR: first feature point == NULL (%d times)"},
    {rLinkMissing, Lead::eNoCount, "ERROR: first correspondence == NULL"},
    {rNotSupported, Lead::eNone, "ERROR: GetSupport != FCORR_SUPPORT_TRUE (%d times)"},
    {rSecondPointMissing, Lead::eNone, "ERROR: second feature point == NULL (%d times)"},
    {rRemoved, Lead::eMapError,
     "ERROR: removed FP3D because mean maperror > m_parameter.m_max_map_error= %f pel (%d "
     "times)"},
    {rTooFewViews, Lead::eMinViews, "ERROR: NumOfMeasurePoints < %d (%d times)"},
    {rNotFreeMove, Lead::eNone,
     "ERROR: has FP3D but GetSupport != FCORR_SUPPORT_FREEMOVE (%d times)"},
    {rStrictError, Lead::eMapError,
     "ERROR: strict maperror > m_parameter.m_max_map_error = %f pel (%d times)"},
    {rStrictIgnoredManual, Lead::eMapError,
     "MANUAL FP: didn't apply strict maperror > m_parameter.m_max_map_error = %f pel because "
     "feature point is manual feature (%d times)"},
    {rRemovalRefusedManual, Lead::eMapError,
     "MANUAL FP: tried to removed FP3D because mean maperror > m_parameter.m_max_map_error= %f "
     "pel but feature point is manual feature (%d times)"},
    {rMeanIgnoredManual, Lead::eMapError,
     "MANUAL FP: mean maperror > m_parameter.m_max_map_error = %f pel but feature point is "
     "manual feature (%d times)"},
    {rDisplacementIgnored, Lead::eMinDisplacement,
     "NO_EVAL_STRICT: ignored disp <  m_parameter.mindisp = %f pel (%d times))"},
    {rMeanIgnored, Lead::eMapError,
     "NO_EVAL_STRICT: ignored mean maperror > m_parameter.m_max_map_error = %f pel (%d times)"},
    {rStrictIgnored, Lead::eMapError,
     "NO_EVAL_STRICT: ignored strict maperror > m_parameter.m_max_map_error = %f pel (%d "
     "times)"},
};

// Adds p as seen by the camera of its own frame; a point without a frame has no camera to pair.
void add_view(ModelFPoint3DKnownRTKData& data, const SharedPtr<FeaturePoint2D>& p, bool use_dlt) {
  if (p.IsNull() || p->GetFeatureImage() == nullptr) return;
  data.AddFeatureAndCamera(p, p->GetFeatureImage()->GetCamera(), use_dlt);
  // A view may carry a spherical point; the track is estimated as a Cartesian one.
  data.SetCoordSystemType(FeaturePoint3D::eCartesian);
}

// Unlinks p and the points of the supported chain behind it from their 3-D points.
void unlink_chain(FeaturePoint2D* p) {
  // The first point is unlinked in any case, the ones behind it only as long as the links are
  // supported. The number of frames sets no limit here.
  while (p != nullptr) {
    p->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    const FeatureCorrespondence* U = p->GetPreviousCorrespondence().GetPtr();
    p = is_supported(U) ? U->GetFirstFPoint().GetPtr() : nullptr;
  }
}

}  // namespace

// Works on the links one after the other in a fixed direction, from the second point back through
// the first, whatever the caller asked for in the last argument. Since points are attached and
// appended at once, a later link already sees the results of earlier ones. Only fewer than two
// frames give false; an empty link list runs through and gives true.
bool UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik_1_1_0(
    const std::vector<SharedPtr<FeatureCorrespondence>>& links,
    std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points, const KeyFrameSelect* selector,
    unsigned int min_views, bool strict, bool whole_chain, bool /*reverse*/) {
  const double rmse_before = FeatureMapMove::GetRMSE(frames, true, true);
  logging::Message(logging::Debug,
                   "UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik: before optimization RMSE "
                   "%f [pel] over %d views",
                   rmse_before, static_cast<int>(frames.size()));
  if (frames.size() < 2) {
    logging::Message(
        logging::Warning,
        "UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik: image list less than 2 !");
    return false;
  }
  // The value is not used further; the run goes on.
  if (m_max_std_dev == 0.0)
    logging::Message(logging::Notice,
                     "UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik: max. std. deviation not "
                     "set");

  long counts[kNumReasons] = {};
  long evaluated = 0, created = 0, updated = 0;
  m_longest_updated_chain = 0;
  m_longest_new_chain = 0;
  std::set<long> indices;
  for (const auto& frame : frames)
    if (!frame.IsNull()) indices.insert(frame->GetIndex());

  OptimizerLM_FPoint3DKnownRTK optimizer;
  // A reference into the optimizer: filling data is what sets up the next Optimize, so it has to
  // be reset for each link.
  ModelFPoint3DKnownRTKData& data = optimizer.GetModelData();
  const bool use_dlt = m_parameter.m_focal_mode != 0 || m_parameter.m_principal_mode != 0;
  const double max_error = m_parameter.m_max_map_error;
  std::vector<double> result;

  for (const auto& link : links) {
    const FeatureCorrespondence* L = link.GetPtr();
    if (L == nullptr) {
      ++counts[rLinkMissing];
      continue;
    }
    const SharedPtr<FeaturePoint2D>& W = L->GetFirstFPoint();
    const SharedPtr<FeaturePoint2D>& S = L->GetSecondFPoint();
    if (W.IsNull()) {
      ++counts[rFirstPointMissing];
      continue;
    }
    if (S.IsNull()) {
      ++counts[rSecondPointMissing];
      continue;
    }
    if (!L->GetSupport(FCORR_SUPPORT_TRUE)) {
      ++counts[rNotSupported];
      continue;
    }
    // Copies, because the links of W and S are replaced or cleared below; they also keep the 3-D
    // points alive until this link is done.
    const SharedPtr<FeaturePoint3D> W3 = W->GetFeaturePoint3D();
    const SharedPtr<FeaturePoint3D> S3 = S->GetFeaturePoint3D();
    const SharedPtr<FeaturePoint3D>& found = !W3.IsNull() ? W3 : S3;
    if (!found.IsNull() && !L->GetSupport(FCORR_SUPPORT_FREEMOVE) && is_cartesian(found)) {
      ++counts[rNotFreeMove];
      continue;
    }

    // Each view with the camera of its own frame; track points in frames outside the list are
    // passed over.
    data.Reset();
    add_view(data, S, use_dlt);
    // Points at the shared pointer and not at the 2-D point, since add_view takes the shared
    // pointer. It follows the same walk as the threaded path and also ends on the last point of
    // the track.
    const SharedPtr<FeaturePoint2D>* P = &W;
    const FeatureCorrespondence* U = L;
    while (!P->IsNull() && is_supported(U)) {
      if (in_frames(**P, indices)) add_view(data, *P, use_dlt);
      U = (*P)->GetPreviousCorrespondence().GetPtr();
      if (is_supported(U)) P = &U->GetFirstFPoint();
    }
    const SharedPtr<FeaturePoint2D>* partner = key_frame_partner(selector, P->GetPtr());
    if (partner != nullptr) add_view(data, *partner, use_dlt);
    ++evaluated;

    // S3 is used only if W has no 3-D point at all. The choice of the point to move further down
    // uses the same conditions, so the point that gave the start value is also the one updated.
    if (is_cartesian(W3)) {
      data.SetInitialParameters(*W3);
    } else if (W3.IsNull() && is_cartesian(S3)) {
      data.SetInitialParameters(*S3);
    } else {
      if (data.GetNumberOfMeasurePoints() < min_views) {
        ++counts[rTooFewViews];
        continue;
      }
      // Tested in both modes, but only strict mode rejects the link; otherwise the shortfall is
      // counted and the computation goes on.
      if (!data.CheckMinDisp(m_parameter.m_min_displacement)) {
        if (strict) {
          ++counts[rDisplacement];
          continue;
        }
        ++counts[rDisplacementIgnored];
      }
      if (!data.CalculateInitialParams()) {
        ++counts[rInitialFailed];
        continue;
      }
    }

    bool optimized;
    // The optimizer can also signal failure by throwing a text. Caught here, it costs one link
    // instead of the whole run; exceptions of other types still pass through.
    try {
      optimized = optimizer.Optimize();
    } catch (const char*) {
      optimized = false;
    }
    if (!optimized) {
      ++counts[rOptimizeFailed];
      continue;
    }
    double chisq;
    unsigned n;
    optimizer.GetResult(&result, &chisq, &n);
    const vm::Vector3 X(result[0], result[1], result[2]);
    // A singular curvature leaves the point undetermined in some direction: no covariance.
    const bool has_covariance = optimizer.IsCoVarianceValid();

    // A mean error above the limit is forgiven for a manual S first, then for any link outside
    // strict mode, each with its own counter. So accepted stays false only in strict mode with an
    // S that isn't manual.
    bool accepted = data.CheckMeanResult(X, max_error);
    if (!accepted) {
      if (S->IsManual()) {
        accepted = true;
        ++counts[rMeanIgnoredManual];
      } else if (!strict) {
        accepted = true;
        ++counts[rMeanIgnored];
      }
    }

    if (!accepted) {
      if (W3.IsNull() && S3.IsNull()) {
        ++counts[rMeanErrorNoPoint];
      } else if (S->IsManual()) {
        ++counts[rRemovalRefusedManual];
      } else {
        ++counts[rRemoved];
        if (!S3.IsNull()) {
          logging::Message(logging::Info,
                           "UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik: REMOVED FP x:%f, "
                           "y:%f, No:%d",
                           S->GetX(), S->GetY(), static_cast<int>(S3->GetIdent()));
          S3->SetBitMaskValue(kInvalid3D, true);
        }
        // Goes further than the threaded path: S, the chain from W and the key frame partner all
        // lose their 3-D links. The point itself, flagged if it was S's, is not taken out of the
        // list.
        S->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
        unlink_chain(W.GetPtr());
        if (partner != nullptr) (*partner)->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
      }
      continue;
    }

    // Picks the point to move and the end that may not be attached to it yet. If both stay null,
    // the track has no usable point and a new one is created below.
    const SharedPtr<FeaturePoint3D>* existing = nullptr;
    const SharedPtr<FeaturePoint2D>* other_end = nullptr;
    if (is_cartesian(W3)) {
      existing = &W3;
      other_end = &S;
    } else if (W3.IsNull() && is_cartesian(S3)) {
      existing = &S3;
      other_end = &W;
    }
    if (existing != nullptr) {
      // Without a covariance the existing point keeps its old position, and the link is not
      // counted as updated.
      if (!has_covariance) continue;
      move_point(points, **existing, X);
      (*existing)->SetCoVarianceMatrix(optimizer.GetCoVarianceMatrix());
      (*other_end)->SetFeaturePoint3D(*existing);
      ++updated;
      m_longest_updated_chain = std::max<unsigned long>(m_longest_updated_chain, n);
      continue;
    }

    // Applies to new points only. rStrictError counts each failure, and a second counter shows
    // when it was overlooked; only a link that isn't manual is dropped, and only in strict mode.
    if (!data.CheckResultStrict(X, max_error)) {
      ++counts[rStrictError];
      if (S->IsManual()) {
        ++counts[rStrictIgnoredManual];
      } else if (!strict) {
        ++counts[rStrictIgnored];
      } else {
        continue;
      }
    }
    // Has to come before the first SetFeaturePoint3D, so that a point given up here is not
    // attached anywhere.
    if (!has_covariance) continue;
    SharedPtr<FeaturePoint3D> point;
    point.AllocNew(X[0], X[1], X[2], FeaturePoint3D::eCartesian);
    point->SetCoVarianceMatrix(optimizer.GetCoVarianceMatrix());
    S->SetFeaturePoint3D(point);
    unsigned long remaining = frames.size() - 1;
    FeaturePoint2D* w = W.GetPtr();
    U = S->GetPreviousCorrespondence().GetPtr();
    // Attaches the point as the threaded path does, with frames.size() limiting the reach unless
    // whole_chain is set. An old point found on the way is logged one by one, with its ident,
    // before it is replaced.
    while (w != nullptr && is_supported(U) && remaining != 0) {
      if (!w->GetFeaturePoint3D().IsNull())
        logging::Message(logging::Warning,
                         "UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik: CREATE A NEW BUT "
                         "FOUND AN OLD 3FPF with Ident=%d",
                         static_cast<int>(w->GetFeaturePoint3D()->GetIdent()));
      w->SetFeaturePoint3D(point);
      if (!whole_chain) --remaining;
      U = w->GetPreviousCorrespondence().GetPtr();
      if (U != nullptr) w = U->GetFirstFPoint().GetPtr();
    }
    if (partner != nullptr) (*partner)->SetFeaturePoint3D(point);
    // Appended right away, which gives idents in link order without a sort.
    append_point(points, point);
    ++created;
    m_longest_new_chain = std::max<unsigned long>(m_longest_new_chain, n);
  }

  logging::Message(logging::Notice, "UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik");
  if (selector != nullptr)
    logging::Message(logging::Info,
                     "UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik: keyframe_flag set!");
  // These texts expect a single %d, hence the cast to int and no total, unlike the threaded
  // report.
  for (const SlotText& t : kReasonTexts)
    if (counts[t.slot] > 0)
      emit_count(logging::Debug, t, m_parameter, min_views, static_cast<int>(counts[t.slot]));
  logging::Message(
      logging::Notice,
      "3DFP updated: %d   new: %d   total corresp. (current): %d   total 3DFP(global): "
      "%d",
      static_cast<int>(updated), static_cast<int>(created), static_cast<int>(evaluated),
      static_cast<int>(points.size()));
  logging::Message(logging::Notice, "longest updated 3DFP chain: %d   longest new 3DFP chain: %d",
                   static_cast<int>(m_longest_updated_chain),
                   static_cast<int>(m_longest_new_chain));
  logging::Message(logging::Notice,
                   "UpdateFPoint3D::Update3DFPMaximumLikelihood_zantik: after optimization RMSE %f "
                   "[pel] over %d views",
                   FeatureMapMove::GetRMSE(frames, true, true), static_cast<int>(frames.size()));
  return true;
}
