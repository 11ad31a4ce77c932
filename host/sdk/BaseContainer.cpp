#include "sdk/BaseContainer.h"

const GeData& BaseContainer::GetData(long key) const {
  static const GeData empty;
  const auto it = m_values.find(key);
  return it == m_values.end() ? empty : it->second;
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
