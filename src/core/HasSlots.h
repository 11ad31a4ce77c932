#pragma once

class HasSlots;

// What a receiver knows of a signal it is connected to.
class _signal_base {
 public:
  virtual ~_signal_base() = default;
  // Removes every connection of this signal to the receiver.
  virtual void slot_disconnect(HasSlots* receiver) = 0;

 protected:
  // Shared by every arity: the list of connection nodes whose first node is `head`.
  void disconnect_list(unsigned int& head);
  void disconnect_receiver(unsigned int& head, HasSlots* receiver);
};

// Common base of the connection records: the receiver side, whatever the arguments.
class _connection_root {
 public:
  virtual ~_connection_root() = default;
  // The receiver, or null.
  virtual HasSlots* getdest() const = 0;
};

// Base of every receiver: keeps back-links to the signals it is connected to, and disconnects from
// all of them when destroyed, so no signal can call a destroyed receiver.
class HasSlots {
 public:
  HasSlots() = default;
  // A copy starts unconnected: the connections belong to the original.
  HasSlots(const HasSlots&) {}
  HasSlots& operator=(const HasSlots&) { return *this; }
  virtual ~HasSlots();

  // Records a back-link to `signal` (one per connection).
  void signal_connect(_signal_base* signal);
  // Drops every back-link to `signal`.
  void signal_disconnect(_signal_base* signal);
  // Disconnects from every signal.
  void disconnect_all();

 private:
  unsigned int m_senders = 0;  // first back-link node in the global pool
};
