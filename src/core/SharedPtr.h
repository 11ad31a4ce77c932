#pragma once

#include <cstddef>
#include <limits>
#include <new>
#include <type_traits>
#include <utility>

#include "core/Atomic.h"

// The reference count helpers are also used as shared work counters by parallel jobs.
using js::atomic_decrement;
using js::atomic_increment;

namespace shared_ptr_detail {

// Every shared object lies 16 bytes behind the start of its heap block, which holds the object's
// size (of the type that created it, tail not counted) and its reference count.
struct BlockHeader {
  unsigned long size;
  long count;
};
static_assert(sizeof(BlockHeader) == 16, "the shared block header is 16 bytes");

inline BlockHeader* header_of(const volatile void* object) {
  return reinterpret_cast<BlockHeader*>(
             const_cast<char*>(static_cast<const volatile char*>(object))) -
         1;
}

}  // namespace shared_ptr_detail

// Shared-ownership pointer with an intrusive count that needs no base class: the pointer creates
// the object itself in one heap block behind a 16-byte header. A plain pointer to such an object
// can be turned back into a shared pointer, and an up-cast keeps the address (single inheritance,
// first base, virtual destructor in the base). One pointer object must not be changed on one thread
// while another thread uses that same pointer object; distinct pointers to one object may be used
// freely.
template <class T>
class SharedPtr {
 public:
  SharedPtr() = default;

  SharedPtr(const SharedPtr& other) : m_ptr(other.GetCopy()) {}

  SharedPtr(SharedPtr&& other) noexcept : m_ptr(std::exchange(other.m_ptr, nullptr)) {}

  // Up-cast copy: shares the object, address unchanged.
  template <class U>
  requires std::is_convertible_v<U*, T*> SharedPtr(const SharedPtr<U>& other)
      : m_ptr(Upcast(other.GetCopy())) {}

  // Recovers shared ownership of an object created by a SharedPtr<T> (count + 1). Null, or an
  // object whose block was created for another type, gives an empty pointer. Only addresses of
  // shared objects may be passed: the header in front of p is read.
  explicit SharedPtr(T* p) {
    if (p != nullptr && shared_ptr_detail::header_of(p)->size == sizeof(T)) {
      atomic_increment(&shared_ptr_detail::header_of(p)->count);
      m_ptr = p;
    }
  }

  ~SharedPtr() { SetNull(); }

  // The new reference is counted before the old one is released, so self-assignment is safe.
  SharedPtr& operator=(const SharedPtr& other) {
    SetNull(other.GetCopy());
    return *this;
  }

  SharedPtr& operator=(SharedPtr&& other) noexcept {
    if (this != &other) SetNull(std::exchange(other.m_ptr, nullptr));
    return *this;
  }

  template <class U>
  requires std::is_convertible_v<U*, T*> SharedPtr& operator=(const SharedPtr<U>& other) {
    SetNull(Upcast(other.GetCopy()));
    return *this;
  }

  // Replaces the held object by a new value-initialised T with an uninitialised tail of `extra`
  // bytes behind it. The old object is released after the new block exists and before T is
  // constructed. Throws std::bad_alloc (pointer unchanged) when the block cannot be obtained; if
  // T's constructor throws, the block is freed and the pointer is left empty.
  void AllocNew(unsigned long extra = 0) { Construct(AllocData(extra)); }

  // Replaces the held object by a new T constructed from the arguments, no tail.
  template <class... A>
  requires(sizeof...(A) > 0 && std::is_constructible_v<T, A&&...>) void AllocNew(A&&... args) {
    Construct(AllocData(0), std::forward<A>(args)...);
  }

  // Replaces the held object by a fresh counted block whose object memory is not initialised; the
  // caller must construct a T there before the pointer is released.
  T* AllocData(unsigned long extra) {
    static_assert(alignof(T) <= sizeof(shared_ptr_detail::BlockHeader),
                  "shared objects are aligned to 16 bytes");
    constexpr unsigned long kFixed = sizeof(shared_ptr_detail::BlockHeader) + sizeof(T);
    if (extra > std::numeric_limits<unsigned long>::max() - kFixed) throw std::bad_alloc();
    auto* header = static_cast<shared_ptr_detail::BlockHeader*>(::operator new(kFixed + extra));
    SetNull();
    header->size = sizeof(T);
    header->count = 1;
    m_ptr = reinterpret_cast<T*>(header + 1);
    return m_ptr;
  }

  // Releases the held object, then holds p, taking over one reference the caller already counted.
  void SetNull(T* p = nullptr) {
    T* old = m_ptr;
    m_ptr = p;
    if (old != nullptr && atomic_decrement(&shared_ptr_detail::header_of(old)->count) == 1) {
      old->~T();
      ::operator delete(shared_ptr_detail::header_of(old));
    }
  }

  // The held address with one more reference that belongs to the caller; null when empty.
  T* GetCopy() const {
    if (m_ptr != nullptr) atomic_increment(&shared_ptr_detail::header_of(m_ptr)->count);
    return m_ptr;
  }

  T* GetPtr() const { return m_ptr; }
  bool IsNull() const { return m_ptr == nullptr; }
  // True when this pointer is the only holder of its object (false when empty). Only meaningful
  // where no other thread can make a new reference meanwhile.
  bool IsUnique() const {
    return m_ptr != nullptr &&
           __atomic_load_n(&shared_ptr_detail::header_of(m_ptr)->count, __ATOMIC_ACQUIRE) == 1;
  }
  // Neither tests for an empty pointer.
  T* operator->() const { return m_ptr; }
  T& operator*() const { return *m_ptr; }

  // Exists so that an up-cast from a type that does not convert to T fails to compile.
  template <class U>
  static T* CheckTypeCompatibility(U* p) {
    return p;
  }

 private:
  template <class U>
  static T* Upcast(U* p) {
    T* t = CheckTypeCompatibility(p);
    // The header is found in front of the held address, so the base must start where the object
    // does.
    if (static_cast<const volatile void*>(t) != static_cast<const volatile void*>(p)) {
      __builtin_trap();
    }
    return t;
  }

  template <class... A>
  void Construct(T* raw, A&&... args) {
    using Object = std::remove_cv_t<T>;
    try {
      ::new (const_cast<Object*>(raw)) Object(std::forward<A>(args)...);
    } catch (...) {
      ::operator delete(shared_ptr_detail::header_of(raw));
      m_ptr = nullptr;
      throw;
    }
  }

  T* m_ptr = nullptr;
};

// A new pointer holding a new value-initialised T.
template <class T>
SharedPtr<T> alloc_shared() {
  SharedPtr<T> p;
  p.AllocNew();
  return p;
}
