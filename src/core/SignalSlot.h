#pragma once

#include <new>

#include "core/HasSlots.h"
#include "core/LinkedList.h"

// Signals with zero, one, two or four arguments. A receiver derives from HasSlots and connects
// member functions; emitting calls the connected functions, the most recently connected first.
// Destroying either side disconnects both, so no call reaches a destroyed receiver. GUI thread
// only.
//
// Emission is safe against slots that connect, disconnect, destroy receivers (their own included)
// or destroy the signal: nodes removed meanwhile are skipped and not reused before the emission
// ends.

// Connection record with the call side of one argument list; lives in a pool node, never destroyed.
template <class... A>
class _connection_base : public _connection_root {
 public:
  virtual void Emit(A... arguments) = 0;
};

template <class T, class... A>
class _connection : public _connection_base<A...> {
 public:
  _connection(T* object, void (T::*method)(A...)) : m_object(object), m_method(method) {}
  HasSlots* getdest() const override { return m_object; }
  void Emit(A... arguments) override { (m_object->*m_method)(arguments...); }

 private:
  T* m_object;
  void (T::*m_method)(A...);
};

using _connection_base0 = _connection_base<>;
template <class A1>
using _connection_base1 = _connection_base<A1>;
template <class A1, class A2>
using _connection_base2 = _connection_base<A1, A2>;
template <class A1, class A2, class A3, class A4>
using _connection_base4 = _connection_base<A1, A2, A3, A4>;
template <class T>
using _connection0 = _connection<T>;
template <class T, class A1>
using _connection1 = _connection<T, A1>;
template <class T, class A1, class A2>
using _connection2 = _connection<T, A1, A2>;
template <class T, class A1, class A2, class A3, class A4>
using _connection4 = _connection<T, A1, A2, A3, A4>;

// The signal of one argument list; use it through Signal0, Signal1, Signal2 and Signal4.
template <class... A>
class _signal : public _signal_base {
 public:
  _signal() = default;
  // A copy starts unconnected: the connections belong to the original.
  _signal(const _signal&) : _signal_base() {}
  _signal& operator=(const _signal&) { return *this; }
  ~_signal() override { disconnect_all(); }

  // Connects `method` of `object` (a HasSlots); connecting twice gives two calls per emission. A
  // null object is not connected.
  template <class T>
  void connect(T* object, void (T::*method)(A...)) {
    static_assert(sizeof(_connection<T, A...>) <= LinkedList::kPayloadSize,
                  "connection record too large");
    if (object == nullptr) return;
    void* payload = GlobalLinkedList.Insert(m_connections, sizeof(_connection<T, A...>));
    new (payload) _connection<T, A...>(object, method);
    static_cast<HasSlots*>(object)->signal_connect(this);
  }

  // Calls every connection, the most recently connected first. Connections made during the call are
  // not called by it.
  void Emit(A... arguments) {
    // Touches no member after the first call: a slot may destroy this signal.
    LinkedList::WalkScope walk(GlobalLinkedList);
    for (unsigned long i = m_connections; i != 0;) {
      const unsigned long next = GlobalLinkedList.GetNext(i);
      if (!GlobalLinkedList.IsRemoved(i)) {
        static_cast<_connection_base<A...>*>(
            static_cast<_connection_root*>(GlobalLinkedList.GetDataPtr(i)))
            ->Emit(arguments...);
      }
      i = next;
    }
  }

  // Removes every connection and the receivers' back-links to this signal.
  void disconnect_all() { disconnect_list(m_connections); }
  // Removes every connection to `receiver` (its back-links are the receiver's business).
  void slot_disconnect(HasSlots* receiver) override {
    disconnect_receiver(m_connections, receiver);
  }

 private:
  unsigned int m_connections = 0;  // newest connection node in the global pool
};

class Signal0 : public _signal<> {};
template <class A1>
class Signal1 : public _signal<A1> {};
template <class A1, class A2>
class Signal2 : public _signal<A1, A2> {};
template <class A1, class A2, class A3, class A4>
class Signal4 : public _signal<A1, A2, A3, A4> {};
