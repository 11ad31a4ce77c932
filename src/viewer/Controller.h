#pragma once

#include "core/SignalSlot.h"
#include "viewer/Global.h"
#include "viewer/Selection.h"

namespace uic {

// The one object through which the user interface reaches the shared state: the current tracker,
// the current frame, the selection and the change signals. Used on the user-interface thread.
class Controller : public Global, public Selection {
 public:
  // The process-wide controller, created on first use and never destroyed.
  static Controller* GetInstance();

  Global& GetGlobal() { return *this; }
  const Global& GetGlobal() const { return *this; }
  Selection& GetSelection() { return *this; }

  // Makes frame the current frame, carries the selected tracks over to it and emits the frame
  // signal; the same frame again acts only when forced.
  void SetCurrentFrame(unsigned long frame, bool force);
  // Index of the current frame in the frame list; -1 before the first SetCurrentFrame.
  long GetCurrentFrame() const { return m_currentFrame; }

  // Emit their signals.
  void NotifySettingsChange() { m_settingsSignal.Emit(); }
  void NotifyToolChange() { m_toolSignal.Emit(); }

  Signal0 m_frameSignal;     // current frame or frame range changed
  Signal0 m_settingsSignal;  // tracking settings changed
  Signal0 m_toolSignal;      // tool or viewing mode changed

 private:
  Controller() = default;
  ~Controller() override = default;

  long m_currentFrame = -1;
};

}  // namespace uic
