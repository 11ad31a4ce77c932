#pragma once

class Serializer;

// An element of an object's property list. Destroying a property unlinks it from its list.
class KVRProperty {
 public:
  enum Type : unsigned {
    eListHead = 0,
    eName = 1,
  };

  explicit KVRProperty(Type type) : m_type(type) {}
  KVRProperty(const KVRProperty&) = delete;
  KVRProperty& operator=(const KVRProperty&) = delete;
  virtual ~KVRProperty() { Unlink(); }

  // Writes the property's data (nothing here).
  virtual void DumpData(Serializer&) const {}
  // Reads it back (nothing here); throws a Serializer::Error on a malformed stream.
  virtual void RestoreData(const Serializer&) {}

  Type GetType() const { return m_type; }
  KVRProperty* GetNext() const { return m_next; }

  // Puts `p` right behind this property.
  void InsertBehind(KVRProperty* p) {
    p->m_prev = this;
    p->m_next = m_next;
    if (m_next != nullptr) m_next->m_prev = p;
    m_next = p;
  }
  void Unlink() {
    if (m_prev != nullptr) m_prev->m_next = m_next;
    if (m_next != nullptr) m_next->m_prev = m_prev;
    m_prev = m_next = nullptr;
  }

 private:
  Type m_type;
  KVRProperty* m_prev = nullptr;
  KVRProperty* m_next = nullptr;
};
