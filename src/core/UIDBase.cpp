#include "core/UIDBase.h"

#include "core/UIDManager.h"

// Type and flags are set before registering, so the object is never visible half set.
UIDBase::UIDBase(ObjectType type, ObjectFlags flags)
    : m_uid(0), m_object_type(type), m_flags(flags) {
  m_uid = UIDManager::GetGlobalUIDManager()->AllocUID(this, 0);
}

UIDBase::UIDBase(const UIDBase& other)
    : m_uid(0),
      m_object_type(other.m_object_type),
      m_flags(other.m_flags.load(std::memory_order_relaxed)) {
  m_uid = UIDManager::GetGlobalUIDManager()->AllocUID(this, other.m_uid);
}

UIDBase& UIDBase::operator=(const UIDBase& other) {
  m_flags.store(other.m_flags.load(std::memory_order_relaxed), std::memory_order_relaxed);
  return *this;
}

UIDBase::~UIDBase() { UIDManager::GetGlobalUIDManager()->FreeUID(m_uid); }
