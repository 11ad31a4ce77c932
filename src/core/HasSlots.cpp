/*
 * Takes signal connections apart from either end. A signal's list holds connection records and a
 * receiver's list holds pointers back to signals, both as nodes of GlobalLinkedList. The side
 * being torn down walks its own list, has the other side drop its matching nodes, and then removes
 * its own.
 */
#include "core/HasSlots.h"

#include <cstring>

#include "core/LinkedList.h"

namespace {

_signal_base* back_link(unsigned long index) {
  _signal_base* signal;
  std::memcpy(&signal, GlobalLinkedList.GetDataPtr(index), sizeof(signal));
  return signal;
}

_connection_root* connection(unsigned long index) {
  return static_cast<_connection_root*>(GlobalLinkedList.GetDataPtr(index));
}

}  // namespace

// Walks below continue from a removed node's stored next link: removal keeps a node's own links and
// nothing is inserted during these walks.

void _signal_base::disconnect_list(unsigned int& head) {
  for (unsigned long i = head; i != 0;) {
    const unsigned long next = GlobalLinkedList.GetNext(i);
    // With two connections to one receiver, the first call drops both back-links and the second
    // finds none left.
    if (HasSlots* receiver = connection(i)->getdest()) receiver->signal_disconnect(this);
    GlobalLinkedList.Remove(head, i);
    i = next;
  }
}

void _signal_base::disconnect_receiver(unsigned int& head, HasSlots* receiver) {
  for (unsigned long i = head; i != 0;) {
    const unsigned long next = GlobalLinkedList.GetNext(i);
    if (connection(i)->getdest() == receiver) GlobalLinkedList.Remove(head, i);
    i = next;
  }
}

HasSlots::~HasSlots() { disconnect_all(); }

void HasSlots::signal_connect(_signal_base* signal) {
  void* payload = GlobalLinkedList.Insert(m_senders, sizeof(signal));
  // The node stores only the pointer, so the back-link must be dropped through signal_disconnect
  // before the signal goes away.
  std::memcpy(payload, &signal, sizeof(signal));
}

void HasSlots::signal_disconnect(_signal_base* signal) {
  for (unsigned long i = m_senders; i != 0;) {
    const unsigned long next = GlobalLinkedList.GetNext(i);
    if (back_link(i) == signal) GlobalLinkedList.Remove(m_senders, i);
    i = next;
  }
}

void HasSlots::disconnect_all() {
  for (unsigned long i = m_senders; i != 0;) {
    const unsigned long next = GlobalLinkedList.GetNext(i);
    back_link(i)->slot_disconnect(this);
    GlobalLinkedList.Remove(m_senders, i);
    i = next;
  }
}
