#pragma once

class Scene;

namespace uic {

class Controller;
class MetaCTracker;

// The controller's part that owns the current tracker and sets its frame range. GUI thread only.
class Global {
 public:
  Global(const Global&) = delete;
  Global& operator=(const Global&) = delete;
  // Deletes the tracker (its destructor joins its thread).
  ~Global();

  MetaCTracker* GetCTracker() { return m_tracker; }
  const MetaCTracker* GetCTracker() const { return m_tracker; }
  // Takes ownership of t, deletes the previous tracker and derives t's sequence settings; null or
  // the current tracker are refused with a warning.
  void SetCTracker(MetaCTracker* t);
  // The tracker's scene; null without a tracker.
  Scene* GetScene() const;
  // Sets the tracker's start (end) frame, kept at most at the end (at least at the start) frame,
  // and emits the controller's frame signal; nothing without a tracker.
  void SetRangeStartFrame(unsigned long frame);
  void SetRangeEndFrame(unsigned long frame);

 private:
  friend class Controller;  // exists only as the controller's base
  Global() = default;

  MetaCTracker* m_tracker = nullptr;  // owned
};

}  // namespace uic
