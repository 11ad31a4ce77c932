#pragma once

namespace uic {

class MetaCTracker;

// The controller's part that owns the current tracker.
class Global {
 public:
  Global() = default;
  Global(const Global&) = delete;
  Global& operator=(const Global&) = delete;
  // Deletes the tracker (its destructor joins its thread).
  ~Global();

  MetaCTracker* GetCTracker() { return m_tracker; }
  const MetaCTracker* GetCTracker() const { return m_tracker; }
  // Takes ownership of t and deletes the previous tracker; null or the current tracker are refused
  // with a warning.
  void SetCTracker(MetaCTracker* t);

 private:
  MetaCTracker* m_tracker = nullptr;  // owned
};

}  // namespace uic
