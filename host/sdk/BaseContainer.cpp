/*
 * Finds values by a linear search in insertion order, so reading and replacing both act on the
 * first entry of a repeated key. The typed getters go through GetData and turn its empty value
 * into the preset.
 */
#include "sdk/BaseContainer.h"

const GeData* BaseContainer::Find(long key) const {
  for (const auto& entry : m_values)
    if (entry.first == key) return &entry.second;
  return nullptr;
}

const GeData& BaseContainer::GetData(long key) const {
  // Static, because the caller gets a reference that must outlive this call.
  static const GeData empty;
  const GeData* d = Find(key);
  return d ? *d : empty;
}

void BaseContainer::SetData(long key, const GeData& value) {
  for (auto& entry : m_values)
    if (entry.first == key) {
      entry.second = value;
      return;
    }
  m_values.emplace_back(key, value);
}

bool BaseContainer::Has(long key) const { return Find(key) != nullptr; }

std::map<long, GeData> BaseContainer::Entries() const {
  std::map<long, GeData> by_key;
  // emplace leaves a key that is present alone, so keys 0, 5, 0 keep the first 0's value.
  for (const auto& entry : m_values) by_key.emplace(entry.first, entry.second);
  return by_key;
}

long BaseContainer::GetLong(long key, long preset) const {
  const GeData& d = GetData(key);
  return d.IsEmpty() ? preset : d.GetLong();
}

double BaseContainer::GetReal(long key, double preset) const {
  const GeData& d = GetData(key);
  return d.IsEmpty() ? preset : d.GetReal();
}

bool BaseContainer::GetBool(long key, bool preset) const {
  const GeData& d = GetData(key);
  return d.IsEmpty() ? preset : d.GetBool();
}
