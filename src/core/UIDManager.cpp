/*
 * Keeps a table that maps identifiers to live UIDBase objects, together with the selection set and
 * the names. An identifier is an index into m_objects; FreeUID nulls the slot and puts the index
 * on m_free_ids, from which AllocUID takes it again. A selection is held twice, as a flag in the
 * object and as an entry in m_selected, and SetSelectionState and SetSelectionStateForAll change
 * both under m_lock. Names sit in a map of UIDName records, which hold short text inline and
 * longer text on the heap.
 */
#include "core/UIDManager.h"

#include <cstring>
#include <string>

namespace {

// The number behind the prefix, or -1 when the rest is empty, holds a non-digit or would pass
// 2147483639.
long read_suffix_number(const char* rest) {
  long v = -1;
  for (; *rest != '\0'; ++rest) {
    const char c = *rest;
    if (c < '0' || c > '9' || v > 214748363) return -1;
    // The first digit replaces the -1 and leading zeros drop out: "042" goes 0, 4, 42.
    v = v <= 0 ? c - '0' : v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

void UIDManager::UIDName::Init() {
  m_data[0] = 0;
  m_data[kSize - 1] = 0;
}

void UIDManager::UIDName::Clear() {
  if (IsOnHeap()) delete[] const_cast<char*>(GetName());
  Init();
}

void UIDManager::UIDName::SetName(const char* text) {
  if (text == nullptr) {
    Clear();
    return;
  }
  // The old heap copy goes only after the new text is in place: `text` may be that copy.
  char* old = IsOnHeap() ? const_cast<char*>(GetName()) : nullptr;
  const size_t length = std::strlen(text);
  // 31 characters still fit: the terminator then lands in byte 31 and doubles as the inline mark
  // 0. With 32 characters the text moves to the heap.
  if (length < static_cast<size_t>(kSize)) {
    std::memmove(m_data, text, length);
    m_data[length] = 0;
    m_data[kSize - 1] = 0;
  } else {
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    // The pointer is copied bytewise because m_data is a plain char array without a pointer's
    // alignment.
    std::memcpy(m_data, &copy, sizeof(copy));
    m_data[kSize - 1] = 1;
  }
  delete[] old;
}

const char* UIDManager::UIDName::GetName() const {
  if (!IsOnHeap()) return m_data;
  const char* text;
  std::memcpy(&text, m_data, sizeof(text));
  return text;
}

UIDManager::UIDManager() {
  m_objects.reserve(4096);
  m_free_ids.reserve(4096);
  // Takes index 0, so the first object gets identifier 1 and AllocUID can read 0 as "no name to
  // copy".
  m_objects.push_back(nullptr);
}

UIDManager* UIDManager::GetGlobalUIDManager() {
  // Built on first use, so objects with static storage in other files can register safely.
  static UIDManager manager;
  return &manager;
}

// Bound while this file's static objects are initialised; code that may run earlier has to call
// GetGlobalUIDManager.
UIDManager& g_uid_data_base = *UIDManager::GetGlobalUIDManager();

unsigned int UIDManager::AllocUID(UIDBase* object, unsigned int copy_name_from) {
  js::SpinLock::Guard lock(m_lock);
  unsigned int id;
  if (m_free_ids.empty()) {
    id = static_cast<unsigned int>(m_objects.size());
    m_objects.push_back(object);
  } else {
    // Last released, first reused: after releases of 5 and then 9, the next objects get 9 and then
    // 5.
    id = m_free_ids.back();
    m_free_ids.pop_back();
    m_objects[id] = object;
  }
  if (copy_name_from != 0) {
    const auto source = m_names.find(copy_name_from);
    if (source != m_names.end()) m_names[id] = source->second;
  }
  return id;
}

void UIDManager::FreeUID(unsigned int id) {
  js::SpinLock::Guard lock(m_lock);
  // Pushing an identifier twice would later hand it to two objects.
  if (lookup(id) == nullptr) return;
  m_objects[id] = nullptr;
  m_free_ids.push_back(id);
  // Without these two erasures the next object under this identifier would inherit the name and
  // the selection entry.
  m_names.erase(id);
  m_selected.erase(id);
}

UIDBase* UIDManager::lookup(unsigned int id) const {
  return id < m_objects.size() ? m_objects[id] : nullptr;
}

// Locked, unlike a bare array read: another thread's registration may move the table.
UIDBase* UIDManager::GetPointer(unsigned int id) const {
  js::SpinLock::Guard lock(m_lock);
  return lookup(id);
}

void UIDManager::SetSelectionState(unsigned int id, bool selected) {
  js::SpinLock::Guard lock(m_lock);
  const UIDBase* object = lookup(id);
  if (object == nullptr) return;
  object->SetSelectionState(selected);
  SetSelectionStateDataBase(object, selected);
}

// Locked so the object cannot be released between the lookup and the flag read.
bool UIDManager::GetSelectionState(unsigned int id) const {
  js::SpinLock::Guard lock(m_lock);
  const UIDBase* object = lookup(id);
  return object != nullptr && object->GetSelectionState();
}

void UIDManager::SetSelectionStateDataBase(const UIDBase* object, bool selected) {
  if (selected)
    m_selected.insert(object->GetUID());
  else
    m_selected.erase(object->GetUID());
}

long UIDManager::SetSelectionStateForAll(bool selected, UIDBase::ObjectType from,
                                         UIDBase::ObjectType to) {
  js::SpinLock::Guard lock(m_lock);
  long count = 0;
  for (const UIDBase* object : m_objects) {
    if (object == nullptr || object->GetObjectType() < from || object->GetObjectType() > to)
      continue;
    if (object->GetFlag(UIDBase::eUnselectable)) continue;
    object->SetSelectionState(selected);
    SetSelectionStateDataBase(object, selected);
    ++count;
  }
  return count;
}

long UIDManager::GetSelectionList(std::vector<UIDBase*>& list, UIDBase::ObjectType from,
                                  UIDBase::ObjectType to) const {
  js::SpinLock::Guard lock(m_lock);
  const size_t before = list.size();
  for (const unsigned int id : m_selected) {
    UIDBase* object = lookup(id);
    if (object == nullptr || object->GetObjectType() < from || object->GetObjectType() > to)
      continue;
    if (object->GetFlag(UIDBase::eListed)) continue;
    object->SetFlag(UIDBase::eListed, true);
    list.push_back(object);
  }
  for (const UIDBase* object : list) {
    if (object != nullptr) object->SetFlag(UIDBase::eListed, false);
  }
  return static_cast<long>(list.size() - before);
}

bool UIDManager::IsAnythingSelected() const {
  js::SpinLock::Guard lock(m_lock);
  // The flags are scanned, not m_selected, and the two can differ: copying a UIDBase copies its
  // selected flag but adds no entry to the set.
  for (const UIDBase* object : m_objects) {
    if (object != nullptr && object->GetObjectType() != 0 && object->GetSelectionState())
      return true;
  }
  return false;
}

void UIDManager::SetName(unsigned int id, const char* name) {
  js::SpinLock::Guard lock(m_lock);
  if (name == nullptr)
    m_names.erase(id);
  else
    m_names[id].SetName(name);
}

const char* UIDManager::GetName(unsigned int id) const {
  js::SpinLock::Guard lock(m_lock);
  const auto entry = m_names.find(id);
  // Short text lies inside the map node, which std::map does not move, so the pointer survives
  // changes to other identifiers' names.
  return entry == m_names.end() ? nullptr : entry->second.GetName();
}

void UIDManager::SetPrefixName(unsigned int id, const char* prefix) {
  if (prefix == nullptr) prefix = "";
  const size_t length = std::strlen(prefix);
  js::SpinLock::Guard lock(m_lock);
  long n = -1;
  // With prefix "Cone" and the names "Cone0", "Cone2" and "ConeX", the suffixes give 0, 2 and -1,
  // so the new name is "Cone3". The lock spans scan and store; otherwise two threads could pick
  // the same number.
  for (const auto& [other, name] : m_names) {
    const char* text = name.GetName();
    if (std::strncmp(text, prefix, length) != 0) continue;
    const long v = read_suffix_number(text + length);
    if (v > n) n = v;
  }
  m_names[id].SetName((prefix + std::to_string(n + 1)).c_str());
}
