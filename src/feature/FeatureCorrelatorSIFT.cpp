#include "feature/FeatureCorrelatorSIFT.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "core/Logging.h"
#include "feature/SIFT.h"
#include "model/FeatureImage.h"

namespace {

constexpr float kNoDistance = 1e32f;  // never the best distance

long identity_of(const FeaturePoint2D* p) { return reinterpret_cast<long>(p); }

}  // namespace

FeatureCorrelatorSIFT::FeatureCorrelatorSIFT() = default;

FeatureCorrelatorSIFT::~FeatureCorrelatorSIFT() { ClearFCorrList(); }

void FeatureCorrelatorSIFT::Reset() {
  m_detection_count = 0;
  m_descriptor_table.clear();
}

unsigned int FeatureCorrelatorSIFT::Compute() {
  logging::Message(logging::Info, "FeatureCorrelatorSIFT::Compute: searching correspondences");
  DetectFeatures();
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
  return static_cast<unsigned int>(m_fcorr_list.size());
}

SharedPtr<FeatureCorrelator> FeatureCorrelatorSIFT::Clone() const {
  logging::Message(logging::Warning,
                   "FeatureCorrelatorSIFT::Clone: cloning has side effects, do not use it");
  std::fprintf(stderr, "simultaneous use of shared and non-shared pointer is not possible\n");
  return SharedPtr<FeatureCorrelator>();
}

void FeatureCorrelatorSIFT::DetectFeatures() {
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
    std::snprintf(name, sizeof(name), "sift_%04ld.txt", index);
    sift.printFeatures(sift.GetFeatureList(), name);
  }

  std::map<long, SharedPtr<SIFTFeatureInfo>>& infos = m_descriptor_table[index];
  infos.clear();  // the frame's previous points are replaced below
  ListFeaturePoint2D points;
  points.reserve(sift.GetFeatureList().size());
  for (const SharedPtr<SIFTFeature>& keypoint : sift.GetFeatureList()) {
    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(&frame, keypoint->GetPosition()[0], keypoint->GetPosition()[1]);
    infos[identity_of(p.GetPtr())] = keypoint->GetSiftFeatureInfo();
    points.push_back(p);
  }
  frame.SetFPoints(points);
  return true;
}

void FeatureCorrelatorSIFT::SearchCorrespondences(const ListFeaturePoint2D& first,
                                                  const ListFeaturePoint2D& second) {
  // A point of second holds one previous link: when several points of first match it, the
  // closest keeps it and the others are unlinked, so no link is left one-sided.
  struct Holder {
    std::size_t position;  // in m_fcorr_list
    float distance;
  };
  std::unordered_map<const FeaturePoint2D*, Holder> holders;
  const std::size_t begin = m_fcorr_list.size();
  for (const SharedPtr<FeaturePoint2D>& p : first) {
    float distance = kNoDistance;
    const SharedPtr<FeaturePoint2D> q = FindMatch(p, second, &distance);
    if (q.IsNull()) continue;
    const auto held = holders.find(q.GetPtr());
    if (held != holders.end()) {
      if (!(distance < held->second.distance)) continue;  // the earlier keeps q on a tie
      SharedPtr<FeatureCorrespondence>& loser = m_fcorr_list[held->second.position];
      const SharedPtr<FeaturePoint2D> loser_point = loser->GetFirstFPoint();
      if (loser_point->GetNextCorrespondence().GetPtr() == loser.GetPtr())
        loser_point->SetNextCorrespondence(SharedPtr<FeatureCorrespondence>());
      loser = SharedPtr<FeatureCorrespondence>();  // dropped below
    }
    SharedPtr<FeatureCorrespondence> c;
    c.AllocNew(p, q);
    c->SetMatch(1.0f);
    p->SetNextCorrespondence(c);
    q->SetPreviousCorrespondence(c);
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

SharedPtr<FeaturePoint2D> FeatureCorrelatorSIFT::FindMatch(const SharedPtr<FeaturePoint2D>& p,
                                                           const ListFeaturePoint2D& candidates,
                                                           float* distance) const {
  float best = kNoDistance, second = kNoDistance;
  SharedPtr<FeaturePoint2D> result;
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

SharedPtr<SIFTFeatureInfo> FeatureCorrelatorSIFT::GetFeatureInfo(const FeaturePoint2D& p) const {
  if (p.GetFeatureImage() == nullptr) return SharedPtr<SIFTFeatureInfo>();
  const auto frame = m_descriptor_table.find(p.GetFeatureImage()->GetIndex());
  if (frame == m_descriptor_table.end()) return SharedPtr<SIFTFeatureInfo>();
  const auto entry = frame->second.find(identity_of(&p));
  return entry == frame->second.end() ? SharedPtr<SIFTFeatureInfo>() : entry->second;
}

void FeatureCorrelatorSIFT::SetFeatureInfo(const FeaturePoint2D& p,
                                           const SharedPtr<SIFTFeatureInfo>& info) {
  if (p.GetFeatureImage() == nullptr) return;
  m_descriptor_table[p.GetFeatureImage()->GetIndex()][identity_of(&p)] = info;
}

float FeatureCorrelatorSIFT::CalculateFeatureDistance(const SharedPtr<FeaturePoint2D>& p,
                                                      const SharedPtr<FeaturePoint2D>& q) const {
  if (p->GetFeatureImage() == nullptr || q->GetFeatureImage() == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSIFT::CalculateFeatureDistance: feature point have no "
                     "feature image");
    return kNoDistance;
  }
  const long pi = p->GetFeatureImage()->GetIndex(), qi = q->GetFeatureImage()->GetIndex();
  if (pi == qi) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSIFT::CalculateFeatureDistance: feature points belong to "
                     "the same image with index %ld",
                     pi);
    return kNoDistance;
  }
  if (m_descriptor_table.count(pi) == 0 || m_descriptor_table.count(qi) == 0) {
    const long extent = m_descriptor_table.empty() ? 0 : m_descriptor_table.rbegin()->first + 1;
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSIFT::CalculateFeatureDistance: bad image index %ld or %ld, "
                     "(may be < %ld)",
                     pi, qi, extent);
    return kNoDistance;
  }
  // A keypoint whose descriptor could not be computed has nothing to compare: two of them would
  // otherwise match at distance 0.
  const SharedPtr<SIFTFeatureInfo> a = GetFeatureInfo(*p), b = GetFeatureInfo(*q);
  for (const bool first : {true, false}) {
    const SharedPtr<SIFTFeatureInfo>& info = first ? a : b;
    if (!info.IsNull() && !info->m_descriptor.empty()) continue;
    const FeaturePoint2D& point = first ? *p : *q;
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSIFT::CalculateFeatureDistance: can't get SIFT info of %s "
                     "feature with coordinates %g, %g",
                     first ? "first" : "second", point[0], point[1]);
    return kNoDistance;
  }
  const std::vector<float>& da = a->m_descriptor;
  const std::vector<float>& db = b->m_descriptor;
  if (da.size() != db.size()) {
    logging::Message(
        logging::Warning,
        "FeatureCorrelatorSIFT::CalculateFeatureDistance: descriptor ize mismatch %ld, "
        "%ld",
        static_cast<long>(da.size()), static_cast<long>(db.size()));
    return kNoDistance;
  }
  float sum = 0.0f;
  for (size_t i = 0; i < da.size(); ++i) {
    const float d = da[i] - db[i];
    sum += d * d;
  }
  return static_cast<float>(std::sqrt(static_cast<double>(sum)));
}
