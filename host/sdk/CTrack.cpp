/*
 * Orders times, parameter addresses and keys, and handles ownership from track to curve to key. A
 * curve keeps its key vector sorted: InsertKey places a key by time, and SetTime on an inserted
 * key moves it through Resort. The key's back pointer tells whether a curve holds it, so Free
 * unlinks it first and the curve's destructor deletes the keys that remain.
 */
#include "sdk/CTrack.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "sdk/HostInternal.h"
#include "sdk/SiblingList.h"

long BaseTime::GetFrame(double fps) const { return std::lround(m_numerator * fps / m_denominator); }

bool BaseTime::operator<(const BaseTime& o) const {
  // Denominators may be negative: compare the signed fractions.
  const double l = m_numerator * o.m_denominator, r = o.m_numerator * m_denominator;
  // Cross-multiplying by a negative product flips the order: for 1/-2 < 1/4, l is 4 and r is -2,
  // so l > r gives true.
  return (m_denominator * o.m_denominator > 0) ? l < r : l > r;
}

bool DescID::operator<(const DescID& o) const {
  const std::size_t n = std::min(m_levels.size(), o.m_levels.size());
  for (std::size_t i = 0; i < n; ++i) {
    const DescLevel &a = m_levels[i], &b = o.m_levels[i];
    if (a.id != b.id) return a.id < b.id;
    if (a.dtype != b.dtype) return a.dtype < b.dtype;
    if (a.creator != b.creator) return a.creator < b.creator;
  }
  return m_levels.size() < o.m_levels.size();
}

CKey* CKey::Alloc() { return host::AllowAllocation() ? new (std::nothrow) CKey() : nullptr; }

void CKey::Free(CKey*& key) {
  if (key && key->m_curve) key->m_curve->Detach(key);
  delete key;
  key = nullptr;
}

void CKey::SetTime(CCurve* /*curve*/, const BaseTime& time) {
  m_time = time;
  if (m_curve) m_curve->Resort(this);
}

void CKey::SetValue(CCurve* /*curve*/, double value) { m_value = GeData(value); }

void CKey::SetGeData(CCurve* /*curve*/, const GeData& value) { m_value = value; }

CCurve::~CCurve() {
  for (CKey* k : m_keys) delete k;
}

CKey* CCurve::GetKey(long i) const {
  if (i < 0 || i >= GetKeyCount()) return nullptr;
  return m_keys[static_cast<std::size_t>(i)];
}

bool CCurve::InsertKey(CKey* key) {
  if (!key || key->m_curve) return false;
  // upper_bound puts a key behind those of equal time, so equal keys keep their insertion order.
  const auto at = std::upper_bound(
      m_keys.begin(), m_keys.end(), key,
      [](const CKey* a, const CKey* b) { return a->GetTime() < b->GetTime(); });
  m_keys.insert(at, key);
  key->m_curve = this;
  return true;
}

void CCurve::Detach(CKey* key) {
  host::erase_from(m_keys, key);
  key->m_curve = nullptr;
}

void CCurve::Resort(CKey* key) {
  // Detach comes first because InsertKey refuses a key that still has a curve.
  Detach(key);
  InsertKey(key);
}

CTrack* CTrack::Alloc(BaseList2D* host, const DescID& id) {
  if (!host || !host::AllowAllocation()) return nullptr;
  return new (std::nothrow) CTrack(id);
}

void CTrack::Free(CTrack*& track) {
  if (track && track->m_owner) {
    host::erase_from(track->m_owner->m_tracks, track);
    track->m_owner = nullptr;
  }
  delete track;
  track = nullptr;
}

CTrack::~CTrack() { delete m_curve; }

CCurve* CTrack::GetCurve(long kind, bool create) {
  if (kind != CC_CURVE) return nullptr;
  if (!m_curve && create) m_curve = new CCurve();
  return m_curve;
}
