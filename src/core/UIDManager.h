#pragma once

#include <map>
#include <set>
#include <vector>

#include "core/SpinLock.h"
#include "core/UIDBase.h"

// Hands out the identifiers of UIDBase objects, maps them back to the objects, and keeps the set of
// selected identifiers and the objects' names. Objects register and unregister themselves; the
// manager owns none of them. Every table access takes the lock, so objects may come and go on any
// thread while another selects, names and looks up.
class UIDManager {
 public:
  // One name: up to 31 characters inside the record, longer ones in a heap copy.
  class UIDName {
   public:
    UIDName() { Init(); }
    UIDName(const UIDName& other) {
      Init();
      SetName(other.GetName());
    }
    UIDName& operator=(const UIDName& other) {
      SetName(other.GetName());
      return *this;
    }
    ~UIDName() { Clear(); }

    // The empty name (does not free a heap copy).
    void Init();
    // Frees a heap copy, then the empty name.
    void Clear();
    // Stores a copy of `text`; null gives the empty name. `text` may be this record's own text.
    void SetName(const char* text);
    // The text, valid until the name changes.
    const char* GetName() const;
    // True when the text lives in a heap copy.
    bool IsOnHeap() const { return m_data[kSize - 1] == 1; }

   private:
    static constexpr int kSize = 32;
    char m_data[kSize];  // text and terminator, or the heap pointer; last byte 0 inside, 1 on the
                         // heap
  };

  // Room for 4096 identifiers; entry 0 is null for ever.
  UIDManager();
  UIDManager(const UIDManager&) = delete;
  UIDManager& operator=(const UIDManager&) = delete;

  // The process-wide manager every UIDBase registers with.
  static UIDManager* GetGlobalUIDManager();

  // Registers `object` under the most recently released identifier, or a new one; copies the name
  // of `copy_name_from` when that is not 0 and has one. Returns the identifier.
  unsigned int AllocUID(UIDBase* object, unsigned int copy_name_from);
  // Unregisters the identifier and drops its name and selection; 0, unknown and already released
  // identifiers are ignored.
  void FreeUID(unsigned int id);

  // The object of the identifier, or null. Only as durable as the object.
  UIDBase* GetPointer(unsigned int id) const;
  const UIDBase* GetConstPointer(unsigned int id) const { return GetPointer(id); }

  // Sets the object's selected flag and its entry in the selection set; unknown identifiers are
  // ignored. The unselectable flag is not consulted.
  void SetSelectionState(unsigned int id, bool selected);
  // The object's selected flag; false when there is no object.
  bool GetSelectionState(unsigned int id) const;
  // Changes the selection set only; the caller holds the lock.
  void SetSelectionStateDataBase(const UIDBase* object, bool selected);
  // Selects or deselects every object of type from..to that is not unselectable; returns their
  // number.
  long SetSelectionStateForAll(bool selected, UIDBase::ObjectType from, UIDBase::ObjectType to);
  // Appends the selected objects of type from..to in ascending identifier order; returns how many.
  long GetSelectionList(std::vector<UIDBase*>& list, UIDBase::ObjectType from,
                        UIDBase::ObjectType to) const;
  long GetSelectionList(std::vector<UIDBase*>& list, UIDBase::ObjectType type) const {
    return GetSelectionList(list, type, type);
  }
  // True when a registered object with a non-zero type is selected.
  bool IsAnythingSelected() const;

  // Stores a copy of `name` for the identifier; null removes the name.
  void SetName(unsigned int id, const char* name);
  // The name, or null when the identifier has none; valid until the name changes.
  const char* GetName(unsigned int id) const;
  // Names the identifier `prefix` followed by one more than the highest number behind `prefix`
  // among all names (0 when there is none); gaps are not filled. A null prefix counts as empty.
  void SetPrefixName(unsigned int id, const char* prefix);

 private:
  UIDBase* lookup(unsigned int id) const;  // caller holds the lock

  std::vector<UIDBase*> m_objects;
  std::vector<unsigned int> m_free_ids;
  std::set<unsigned int> m_selected;
  std::map<unsigned int, UIDName> m_names;
  js::SpinLock m_lock;
};

// The process-wide manager (the object GetGlobalUIDManager returns).
extern UIDManager& g_uid_data_base;
