/*
 * Matches the points of two frames by their SIFT descriptors. Compute first detects keypoints,
 * which replaces a frame's points and files their descriptors in m_descriptor_table under frame
 * index and point address; MatchAll then finds the nearest two candidates for the points of the
 * first image and applies a ratio test, and SearchCorrespondences turns the matches into
 * one-to-one links. FindMatch does the same test pair by pair, and MatchAll is arranged to agree
 * with it. After the first Compute the first image is not detected again, so it is expected to
 * have been the second image of an earlier pair.
 */
#include "feature/FeatureCorrelatorSIFT.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <unordered_map>

#include "core/Logging.h"
#include "core/TaskServer.h"
#include "feature/SIFT.h"
#include "feature/SIFTDescriptorBlock.h"
#include "model/FeatureImage.h"

namespace {

// Stands for a failed pair and for a missing second neighbour. A lone candidate at distance 200
// gets a ratio near 0 and so passes any ordinary limit.
constexpr float kNoDistance = 1e32f;  // never the best distance

constexpr float kInfinity = std::numeric_limits<float>::infinity();
// Rows of first per job of the worker pool.
constexpr std::size_t kJobRows = 64;

// The address is the key of a point's descriptor, so an entry has meaning only while that point
// object lives.
long identity_of(const FeaturePoint2D* p) { return reinterpret_cast<long>(p); }

// The distance of a sum of squared descriptor differences: its root in double precision.
float descriptor_distance(float sum) {
  // FindMatch and MatchAll both take their roots here, so equal sums give equal distances in
  // either search.
  return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}

}  // namespace

FeatureCorrelatorSIFT::FeatureCorrelatorSIFT() = default;

FeatureCorrelatorSIFT::~FeatureCorrelatorSIFT() { ClearFCorrList(); }

// The two must be reset together: with an empty table but a nonzero count, the next Compute would
// skip the first image and find no descriptors for its points.
void FeatureCorrelatorSIFT::Reset() {
  m_detection_count = 0;
  m_descriptor_table.clear();
}

unsigned int FeatureCorrelatorSIFT::Compute() {
  logging::Message(logging::Info, "FeatureCorrelatorSIFT::Compute: searching correspondences");
  DetectFeatures();
  // Whichever image is present has been through detection by now, even though no pair can be
  // searched.
  if (m_first_image == nullptr || m_second_image == nullptr)
    return static_cast<unsigned>(m_fcorr_list.size());
  const ListFeaturePoint2D& first = m_first_image->GetFPointList();
  const ListFeaturePoint2D& second = m_second_image->GetFPointList();
  SearchCorrespondences(first, second);
  logging::Message(logging::Notice,
                   "FeatureCorrelatorSIFT::Compute: %lu correspondences, %lu points in image %ld, "
                   "%lu points in image %ld",
                   static_cast<unsigned long>(m_fcorr_list.size()),
                   static_cast<unsigned long>(first.size()), m_first_image->GetIndex(),
                   static_cast<unsigned long>(second.size()), m_second_image->GetIndex());
  // The size of the whole list: correspondences that were in it before this call are counted too.
  return static_cast<unsigned int>(m_fcorr_list.size());
}

SharedPtr<FeatureCorrelator> FeatureCorrelatorSIFT::Clone() const {
  logging::Message(logging::Warning,
                   "FeatureCorrelatorSIFT::Clone: cloning has side effects, do not use it");
  std::fprintf(stderr, "simultaneous use of shared and non-shared pointer is not possible\n");
  return SharedPtr<FeatureCorrelator>();
}

void FeatureCorrelatorSIFT::DetectFeatures() {
  // For the pairs (0, 1) and (1, 2), the first call detects frames 0 and 1 and the second only
  // frame 2. Detecting frame 1 again would replace the points that its links to frame 0 hang on.
  // The count rises even when detection fails.
  const int previous = m_detection_count++;
  if (previous == 0 && m_first_image != nullptr && !DetectFrame(*m_first_image)) return;
  if (m_second_image != nullptr) DetectFrame(*m_second_image);
}

bool FeatureCorrelatorSIFT::DetectFrame(FeatureImage& frame) {
  const long index = frame.GetIndex();
  const CPicture<const unsigned char>* luminance = frame.GetLumPicture();
  if (luminance == nullptr) {
    logging::Message(logging::Info,
                     "FeatureCorrelatorSIFT::DetectFeatures: can get luminance of image %ld",
                     index);
    return false;
  }
  SIFT sift(*luminance);
  frame.UnlockLumData();
  sift.Compute();
  if (m_write_keypoint_files) {
    // The name depends on the frame index only, so it always stays in the current folder.
    char name[256];
    // Frame 7 gives "sift_0007.txt".
    std::snprintf(name, sizeof(name), "sift_%04ld.txt", index);
    sift.printFeatures(sift.GetFeatureList(), name);
  }

  // Creates the frame's entry even when no keypoint is found, so MakeOperand can tell a frame
  // without keypoints from one that was not detected.
  std::map<long, SharedPtr<SIFTFeatureInfo>>& infos = m_descriptor_table[index];
  infos.clear();  // the frame's previous points are replaced below
  ListFeaturePoint2D points;
  points.reserve(sift.GetFeatureList().size());
  for (const SharedPtr<SIFTFeature>& keypoint : sift.GetFeatureList()) {
    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(&frame, keypoint->GetPosition()[0], keypoint->GetPosition()[1]);
    // The list entry below shares this same point object, so the address used as key stays that of
    // the point the frame receives.
    infos[identity_of(p.GetPtr())] = keypoint->GetSiftFeatureInfo();
    points.push_back(p);
  }
  frame.SetFPoints(points);
  return true;
}

void FeatureCorrelatorSIFT::SearchCorrespondences(const ListFeaturePoint2D& first,
                                                  const ListFeaturePoint2D& second) {
  std::vector<long> match;
  std::vector<float> match_distance;
  MatchAll(first, second, &match, &match_distance);
  // A point of second holds one previous link: when several points of first match it, the
  // closest keeps it and the others are unlinked, so no link is left one-sided.
  struct Holder {
    // An index and not a pointer, because push_back may move the list's elements.
    std::size_t position;  // in m_fcorr_list
    float distance;
  };
  std::unordered_map<const FeaturePoint2D*, Holder> holders;
  // Entries before this position come from earlier calls and are left alone by the clean-up at the
  // end.
  const std::size_t begin = m_fcorr_list.size();
  for (std::size_t i = 0; i < first.size(); ++i) {
    // MatchAll leaves -1 for a point without an accepted match.
    if (match[i] < 0) continue;
    const SharedPtr<FeaturePoint2D>& p = first[i];
    const SharedPtr<FeaturePoint2D>& q = second[static_cast<std::size_t>(match[i])];
    const float distance = match_distance[i];
    const auto held = holders.find(q.GetPtr());
    // If point 0 matches q at distance 100 and point 3 matches it at 80, point 3 takes q over and
    // point 0 loses its link. A later point 4, also at 80, is passed over.
    if (held != holders.end()) {
      if (!(distance < held->second.distance)) continue;  // the earlier keeps q on a tie
      // A reference into the list, so its use has to end before the push_back below.
      SharedPtr<FeatureCorrespondence>& loser = m_fcorr_list[held->second.position];
      const SharedPtr<FeaturePoint2D> loser_point = loser->GetFirstFPoint();
      // The link is removed only if it still is the losing correspondence.
      if (loser_point->GetNextCorrespondence().GetPtr() == loser.GetPtr())
        loser_point->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());
      // Emptied in place and not erased, since erasing would shift the positions stored in
      // holders.
      loser = SharedPtr<FeatureCorrespondence>();  // dropped below
    }
    SharedPtr<FeatureCorrespondence> c;
    c.AllocNew(p, q);
    c->SetMatch(1.0f);
    p->SetNextCorrespondence(c);
    // Overwrites q's link to a displaced point, which is why only the other end was cleared above.
    q->SetPreviousCorrespondence(c);
    // The size before push_back is the position the new entry is about to take.
    holders[q.GetPtr()] = Holder{m_fcorr_list.size(), distance};
    m_fcorr_list.push_back(c);
  }
  m_fcorr_list.erase(
      std::remove_if(m_fcorr_list.begin() + static_cast<long>(begin), m_fcorr_list.end(),
                     [](const SharedPtr<FeatureCorrespondence>& c) { return c.IsNull(); }),
      m_fcorr_list.end());
}

SharedPtr<FeaturePoint2D> FeatureCorrelatorSIFT::FindMatch(
    const SharedPtr<FeaturePoint2D>& p, const ListFeaturePoint2D& candidates) const {
  float distance;
  return FindMatch(p, candidates, &distance);
}

// Writes the best distance even when the ratio test refuses the match; without a usable candidate
// that is kNoDistance.
SharedPtr<FeaturePoint2D> FeatureCorrelatorSIFT::FindMatch(const SharedPtr<FeaturePoint2D>& p,
                                                           const ListFeaturePoint2D& candidates,
                                                           float* distance) const {
  float best = kNoDistance, second = kNoDistance;
  SharedPtr<FeaturePoint2D> result;
  // Distances 120, 200, 90 end with best 90 and second 120, so the ratio is 0.75 and the match
  // holds if m_distance_ratio is at least that.
  for (const SharedPtr<FeaturePoint2D>& q : candidates) {
    const float d = CalculateFeatureDistance(p, q);
    if (d < best) {
      result = q;
      second = best;
      best = d;
    } else if (d < second) {
      second = d;  // a tie with the best makes the pair ambiguous
    }
  }
  // Written to refuse a NaN ratio too: two zero distances are a tie, not a match.
  if (!(best / second <= m_parameter.m_distance_ratio)) result = SharedPtr<FeaturePoint2D>();
  *distance = best;
  return result;
}

// Gives both outputs one entry per point of first: a position in second, or -1 with kNoDistance.
// The operands point into m_descriptor_table, which must not change during the call.
void FeatureCorrelatorSIFT::MatchAll(const ListFeaturePoint2D& first,
                                     const ListFeaturePoint2D& second, std::vector<long>* match,
                                     std::vector<float>* distance) const {
  const std::size_t m = first.size(), n = second.size();
  match->assign(m, -1);
  distance->assign(m, kNoDistance);
  // Gathered once per point, so the table is searched m + n times and not for each of the m * n
  // pairs.
  std::vector<DistanceOperand> rows, columns;
  rows.reserve(m);
  columns.reserve(n);
  for (const SharedPtr<FeaturePoint2D>& p : first) rows.push_back(MakeOperand(*p));
  for (const SharedPtr<FeaturePoint2D>& q : second) columns.push_back(MakeOperand(*q));

  // Usable candidates by descriptor length, in list order; only they can give a distance.
  std::map<std::size_t, std::vector<std::size_t>> by_length;
  std::vector<long> candidate_frames;
  bool all_usable = true;
  for (std::size_t j = 0; j < n; ++j) {
    if (!columns[j].Usable()) {
      all_usable = false;
      continue;
    }
    by_length[columns[j].descriptor->size()].push_back(j);
    candidate_frames.push_back(columns[j].index);
  }
  // Both unique and the binary search below need sorted input.
  std::sort(candidate_frames.begin(), candidate_frames.end());
  candidate_frames.erase(std::unique(candidate_frames.begin(), candidate_frames.end()),
                         candidate_frames.end());

  // The warnings of every pair whose distance fails, in the order of the pairwise scan. A usable
  // point against candidates that are all usable, of its length and of other frames has none.
  for (const DistanceOperand& a : rows) {
    if (a.Usable() && all_usable && by_length.size() == 1 &&
        by_length.begin()->first == a.descriptor->size() &&
        !std::binary_search(candidate_frames.begin(), candidate_frames.end(), a.index))
      continue;
    // Called for its warnings alone. The search below leaves out the failing pairs by itself,
    // through usability, length and frame label.
    for (const DistanceOperand& b : columns) ReportDistanceFault(a, b);
  }

  // Per length: the candidates' block, and the usable points of first of that length packed
  // row-major.
  struct Part {
    Part(std::size_t length, const std::vector<const float*>& descriptors,
         const std::vector<long>& labels)
        : block(length, descriptors, labels) {}
    SIFTDescriptorBlock block;
    // Points into by_length, which is not modified once the parts are being built.
    const std::vector<std::size_t>* candidates = nullptr;  // block slot -> position in second
    std::vector<std::size_t> row_of;                       // packed row -> position in first
    std::vector<float> rows;
    std::vector<long> labels;
    std::vector<SIFTDescriptorBlock::Nearest> nearest;
  };
  std::vector<Part> parts;
  parts.reserve(by_length.size());
  for (const auto& [length, positions] : by_length) {
    std::vector<const float*> descriptors;
    std::vector<long> labels;
    descriptors.reserve(positions.size());
    labels.reserve(positions.size());
    for (const std::size_t j : positions) {
      descriptors.push_back(columns[j].descriptor->data());
      labels.push_back(columns[j].index);
    }
    Part& part = parts.emplace_back(length, descriptors, labels);
    part.candidates = &positions;
    for (std::size_t i = 0; i < m; ++i) {
      // A point whose descriptor length no candidate has ends up in no part, and its match stays
      // -1.
      if (!rows[i].Usable() || rows[i].descriptor->size() != length) continue;
      part.row_of.push_back(i);
      part.rows.insert(part.rows.end(), rows[i].descriptor->begin(), rows[i].descriptor->end());
      part.labels.push_back(rows[i].index);
    }
    // Must have its final size before the jobs take pointers into it.
    part.nearest.resize(part.row_of.size());
  }

  // Rows are independent until the one-to-one step: tiles of them run on the worker pool, each
  // writing its own results.
  struct Job {
    const SIFTDescriptorBlock* block;
    const float* rows;
    const long* labels;
    std::size_t n;
    SIFTDescriptorBlock::Nearest* out;
  };
  std::vector<Job> jobs;
  // The jobs are made only after all parts exist, because they hold raw pointers into them. A part
  // with 150 rows yields tiles of 64, 64 and 22.
  for (Part& part : parts) {
    const std::size_t length = part.block.GetLength(), count = part.row_of.size();
    for (std::size_t r = 0; r < count; r += kJobRows)
      jobs.push_back(Job{&part.block, part.rows.data() + r * length, part.labels.data() + r,
                         std::min(kJobRows, count - r), part.nearest.data() + r});
  }
  // The results are read straight after this call, so the jobs must have finished when DoJobs
  // returns.
  if (!jobs.empty())
    js::GlobalTaskServer.DoJobs(
        nullptr, jobs.data(), sizeof(Job), static_cast<long>(jobs.size()),
        [](void*, void* data) {
          // The lambda captures nothing, so the Job has to carry all that the search needs.
          const Job& job = *static_cast<const Job*>(data);
          job.block->FindNearestTwo(job.rows, job.labels, job.n, job.out);
        },
        false);

  // The ratio test on the distances FindMatch would have formed: the root is monotonic, so the
  // nearest two sums give the nearest two distances.
  for (const Part& part : parts) {
    const std::size_t length = part.block.GetLength();
    for (std::size_t r = 0; r < part.row_of.size(); ++r) {
      const SIFTDescriptorBlock::Nearest& near = part.nearest[r];
      // A negative index means that no candidate was found for the row.
      if (near.index < 0) continue;
      const float best = descriptor_distance(near.best);
      // An infinite second sum means there was just one candidate; kNoDistance then takes its
      // place, as in FindMatch.
      const float second = near.second < kInfinity ? descriptor_distance(near.second) : kNoDistance;
      if (!(best / second <= m_parameter.m_distance_ratio)) continue;
      // A slot counts within the block of this length and is translated through candidates into a
      // position in second. If slots 0, 1, 2 stand for positions 1, 4, 6, slot 2 becomes 6.
      std::size_t slot = static_cast<std::size_t>(near.index);
      // Reached only with m_distance_ratio of at least 1, as equal nonzero distances have ratio 1
      // and two zeros were refused above.
      if (best == second) {
        // Unequal sums can share a root: FindMatch keeps the earliest candidate at that distance.
        const float* row = part.rows.data() + r * length;
        // Slots follow the order of second, so the first hit is the earliest candidate. Those with
        // the row's own label are skipped, as FindMatch gets no distance within one frame.
        for (std::size_t j = 0; j < part.block.GetCount(); ++j) {
          if (part.block.GetLabel(j) == part.labels[r] ||
              descriptor_distance(part.block.SquaredDistance(row, j)) != best)
            continue;
          slot = j;
          break;
        }
      }
      (*match)[part.row_of[r]] = static_cast<long>((*part.candidates)[slot]);
      (*distance)[part.row_of[r]] = best;
    }
  }
}

SharedPtr<SIFTFeatureInfo> FeatureCorrelatorSIFT::GetFeatureInfo(const FeaturePoint2D& p) const {
  if (p.GetFeatureImage() == nullptr) return SharedPtr<SIFTFeatureInfo>();
  const auto frame = m_descriptor_table.find(p.GetFeatureImage()->GetIndex());
  if (frame == m_descriptor_table.end()) return SharedPtr<SIFTFeatureInfo>();
  const auto entry = frame->second.find(identity_of(&p));
  return entry == frame->second.end() ? SharedPtr<SIFTFeatureInfo>() : entry->second;
}

// Unlike a lookup, this creates the frame's entry when it is absent, after which MakeOperand
// treats the frame as indexed.
void FeatureCorrelatorSIFT::SetFeatureInfo(const FeaturePoint2D& p,
                                           const SharedPtr<SIFTFeatureInfo>& info) {
  if (p.GetFeatureImage() == nullptr) return;
  m_descriptor_table[p.GetFeatureImage()->GetIndex()][identity_of(&p)] = info;
}

// Fills the operand in stages and returns at the first one missing, so ReportDistanceFault can
// name the reason. The descriptor is borrowed from the table and not copied.
FeatureCorrelatorSIFT::DistanceOperand FeatureCorrelatorSIFT::MakeOperand(
    const FeaturePoint2D& p) const {
  DistanceOperand o{&p, false, 0, false, nullptr};
  if (p.GetFeatureImage() == nullptr) return o;
  o.framed = true;
  o.index = p.GetFeatureImage()->GetIndex();
  const auto frame = m_descriptor_table.find(o.index);
  if (frame == m_descriptor_table.end()) return o;
  o.indexed = true;
  // A keypoint whose descriptor could not be computed has nothing to compare: two of them would
  // otherwise match at distance 0.
  const auto entry = frame->second.find(identity_of(&p));
  if (entry != frame->second.end() && !entry->second.IsNull() &&
      !entry->second->m_descriptor.empty())
    o.descriptor = &entry->second->m_descriptor;
  return o;
}

// Reports the first fault of the pair and no more. The order matters: index means something only
// for a framed point, and the sizes may be read only once both descriptors are known to exist.
bool FeatureCorrelatorSIFT::ReportDistanceFault(const DistanceOperand& a,
                                                const DistanceOperand& b) const {
  if (!a.framed || !b.framed) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSIFT::CalculateFeatureDistance: feature point have no "
                     "feature image");
    return true;
  }
  if (a.index == b.index) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSIFT::CalculateFeatureDistance: feature points belong to "
                     "the same image with index %ld",
                     a.index);
    return true;
  }
  if (!a.indexed || !b.indexed) {
    // One past the highest frame index in the table, whose keys are sorted: frames 0, 1 and 4 give
    // 5. An empty map has no last element, hence the test.
    const long extent = m_descriptor_table.empty() ? 0 : m_descriptor_table.rbegin()->first + 1;
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSIFT::CalculateFeatureDistance: bad image index %ld or %ld, "
                     "(may be < %ld)",
                     a.index, b.index, extent);
    return true;
  }
  for (const bool first : {true, false}) {
    const DistanceOperand& o = first ? a : b;
    if (o.descriptor != nullptr) continue;
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSIFT::CalculateFeatureDistance: can't get SIFT info of %s "
                     "feature with coordinates %g, %g",
                     first ? "first" : "second", (*o.point)[0], (*o.point)[1]);
    return true;
  }
  if (a.descriptor->size() != b.descriptor->size()) {
    logging::Message(
        logging::Warning,
        "FeatureCorrelatorSIFT::CalculateFeatureDistance: descriptor ize mismatch %ld, "
        "%ld",
        static_cast<long>(a.descriptor->size()), static_cast<long>(b.descriptor->size()));
    return true;
  }
  return false;
}

// The Euclidean distance of the two descriptors, or kNoDistance after a warning. Differences of 3
// and 4 sum to 25 and give 5. Neither pointer may be null.
float FeatureCorrelatorSIFT::CalculateFeatureDistance(const SharedPtr<FeaturePoint2D>& p,
                                                      const SharedPtr<FeaturePoint2D>& q) const {
  const DistanceOperand a = MakeOperand(*p), b = MakeOperand(*q);
  if (ReportDistanceFault(a, b)) return kNoDistance;
  const std::vector<float>& da = *a.descriptor;
  const std::vector<float>& db = *b.descriptor;
  float sum = 0.0f;
  for (size_t i = 0; i < da.size(); ++i) {
    const float d = da[i] - db[i];
    sum += d * d;
  }
  return descriptor_distance(sum);
}
