/*
 * Keeps the name in a fixed buffer inside the property; reading back goes through SetName, so a
 * longer stored string is cut as well.
 */
#include "render/KVRProperty_Name.h"

#include "render/Serializer.h"

void KVRProperty_Name::SetName(const char* name) {
  int n = 0;
  if (name != nullptr)
    for (; n < kSize - 1 && name[n] != '\0'; ++n) m_name[n] = name[n];
  m_name[n] = '\0';
}

void KVRProperty_Name::DumpData(Serializer& s) const { s.PutString(m_name); }

void KVRProperty_Name::RestoreData(const Serializer& s) { SetName(s.GetString()); }
