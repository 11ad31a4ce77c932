#pragma once

#include <map>
#include <utility>
#include <vector>

#include "sdk/GeData.h"
#include "sdk/SdkExport.h"

// A host message or settings record: an id and values under integer keys, kept in the order they
// were first inserted (a pop-up menu's entries are a container).
class HOST_API BaseContainer {
 public:
  explicit BaseContainer(long id = 0) : m_id(id) {}

  long GetId() const { return m_id; }
  void SetId(long id) { m_id = id; }

  // The value under `key` (the first one when InsData repeated the key), or an empty value.
  const GeData& GetData(long key) const;
  // Replaces the value under `key`, or appends it.
  void SetData(long key, const GeData& value);
  // Appends, also when the key is there already (the separators of a menu all have key 0).
  void InsData(long key, const GeData& value) { m_values.emplace_back(key, value); }
  bool Has(long key) const;
  // Every key once, with its first value, by key.
  std::map<long, GeData> Entries() const;
  // Every entry in insertion order, repeated keys included.
  const std::vector<std::pair<long, GeData>>& Sequence() const { return m_values; }

  // Typed access; a missing key gives the default.
  long GetLong(long key, long preset = 0) const;
  double GetReal(long key, double preset = 0.0) const;
  bool GetBool(long key, bool preset = false) const;
  String GetString(long key) const { return GetData(key).GetString(); }
  Filename GetFilename(long key) const { return GetData(key).GetFilename(); }
  void* GetVoid(long key) const { return GetData(key).GetVoid(); }

  void SetLong(long key, long value) { SetData(key, GeData(value)); }
  void SetReal(long key, double value) { SetData(key, GeData(value)); }
  void SetBool(long key, bool value) { SetData(key, GeData(value ? 1L : 0L)); }
  void SetString(long key, const String& value) { SetData(key, GeData(value)); }
  void SetFilename(long key, const Filename& value) { SetData(key, GeData(value)); }
  void SetVoid(long key, void* value) { SetData(key, GeData(value)); }

 private:
  const GeData* Find(long key) const;

  long m_id;
  std::vector<std::pair<long, GeData>> m_values;
};
