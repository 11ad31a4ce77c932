#pragma once

#include "core/SignalSlot.h"
#include "viewer/Global.h"

namespace uic {

// The one object through which the user interface reaches the shared state: the current tracker
// and the change signals. Used on the user-interface thread.
class Controller : public Global {
 public:
  // The process-wide controller, created on first use and never destroyed.
  static Controller* GetInstance();

  Global& GetGlobal() { return *this; }
  const Global& GetGlobal() const { return *this; }

  // Emit their signals.
  void NotifySettingsChange() { m_settingsSignal.Emit(); }
  void NotifyToolChange() { m_toolSignal.Emit(); }

  Signal0 m_frameSignal;     // current frame or frame range changed
  Signal0 m_settingsSignal;  // tracking settings changed
  Signal0 m_toolSignal;      // tool or viewing mode changed

 private:
  Controller() = default;
  virtual ~Controller() = default;
};

}  // namespace uic
