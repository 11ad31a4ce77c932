#pragma once

#include "render/KVRProperty.h"

// A name property: at most 63 characters.
class KVRProperty_Name : public KVRProperty {
 public:
  static constexpr int kSize = 64;

  explicit KVRProperty_Name(const char* name = nullptr) : KVRProperty(eName) { SetName(name); }

  // Copies up to 63 characters; null gives the empty text.
  void SetName(const char* name);
  const char* GetName() const { return m_name; }

  // One string chunk.
  void DumpData(Serializer& s) const override;
  void RestoreData(const Serializer& s) override;

 private:
  char m_name[kSize];
};
