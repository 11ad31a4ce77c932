/*
 * Gives each atom its serial and life count, and each list atom its settings and sorted tracks.
 * The counters are atomics shared by the whole process. AllowAllocation is asked by the Alloc
 * functions before they create anything, which lets a set limit make them return null.
 */
#include "sdk/BaseList2D.h"

#include <algorithm>
#include <atomic>

#include "sdk/CTrack.h"
#include "sdk/HostControl.h"
#include "sdk/HostInternal.h"

namespace {
std::atomic<long> live_atoms{0};
std::atomic<unsigned long> next_serial{1};
std::atomic<long> allocations_left{-1};  // -1: no limit
}  // namespace

namespace host {

long GetLiveAtomCount() { return live_atoms.load(); }
void FailAllocationsAfter(long count) { allocations_left.store(count); }

bool AllowAllocation() {
  long left = allocations_left.load();
  while (left >= 0) {
    if (left == 0) return false;
    // A failed exchange reloads left, so the loop tests the new value. A limit of 2 allows two
    // calls, and the third finds 0 and fails.
    if (allocations_left.compare_exchange_weak(left, left - 1)) return true;
  }
  return true;
}

}  // namespace host

C4DAtom::C4DAtom(long type) : m_type(type), m_serial(next_serial.fetch_add(1)) { ++live_atoms; }

C4DAtom::~C4DAtom() { --live_atoms; }

bool C4DAtom::Message(long type, void* /*data*/) {
  ++m_messages[type];
  return true;
}

long C4DAtom::GetMessageCount(long type) const {
  const auto it = m_messages.find(type);
  return it == m_messages.end() ? 0 : it->second;
}

BaseList2D::~BaseList2D() {
  // The list is emptied and each owner cleared before the delete, so a dying track has no link
  // back to this atom.
  auto tracks = std::move(m_tracks);
  for (CTrack* t : tracks) {
    t->m_owner = nullptr;
    delete t;
  }
}

void BaseList2D::SetData(const BaseContainer& data, bool merge) {
  if (!merge) m_data = BaseContainer(m_data.GetId());
  for (const auto& [key, value] : data.Entries()) m_data.SetData(key, value);
}

void BaseList2D::InsertTrackSorted(CTrack* track) {
  if (!track || track->m_owner) return;
  // upper_bound puts a track behind those with an equal id, so FindCTrack returns the one inserted
  // first.
  const auto at = std::upper_bound(
      m_tracks.begin(), m_tracks.end(), track,
      [](const CTrack* a, const CTrack* b) { return a->GetDescriptionID() < b->GetDescriptionID(); });
  m_tracks.insert(at, track);
  track->m_owner = this;
}

CTrack* BaseList2D::FindCTrack(const DescID& id) const {
  for (CTrack* t : m_tracks)
    if (t->GetDescriptionID() == id) return t;
  return nullptr;
}
