#pragma once

#include "plugin/MainDialog.h"
#include "sdk/CommandData.h"

// The one command of the plug-in. It owns the main dialog for the whole life of the module;
// running the command opens the dialog's window.
class Camsolv : public CommandData {
 public:
  Camsolv() = default;
  ~Camsolv() override = default;

  // Opens the dialog non-modal (type 20) at the host's default place and size; returns at once.
  bool Execute(BaseDocument* document) override;
  // Always enabled.
  long GetState(BaseDocument* document) override;
  // Reopens the dialog when the host restores a saved window layout.
  bool RestoreLayout(void* secret) override;

  MainDialog& GetDialog() { return m_dialog; }

 private:
  MainDialog m_dialog;
};

// Registers the command with its icon res/icon.tif. True also when the icon is missing (then
// nothing is registered); otherwise the host's registration result.
bool RegisterCamsolv();
