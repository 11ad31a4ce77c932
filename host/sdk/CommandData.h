#pragma once

#include "sdk/BaseContainer.h"
#include "sdk/SdkExport.h"
#include "sdk/String.h"

class BaseDocument;

// Command states of GetState.
constexpr long CMD_ENABLED = 0x40000000;

// A command plug-in: the host runs Execute when the user chooses the command.
class HOST_API CommandData {
 public:
  virtual ~CommandData();
  virtual bool Execute(BaseDocument* document);
  virtual bool ExecuteSubID(BaseDocument* document, long sub_id);
  virtual bool ExecuteOptionID(BaseDocument* document, long plugin_id, long sub_id);
  virtual long GetState(BaseDocument* document);
  virtual bool GetSubContainer(BaseDocument* document, BaseContainer& submenu);
  // Reopens the command's window when the host restores a saved layout.
  virtual bool RestoreLayout(void* secret);
  virtual String GetScriptName();
  virtual bool Message(long type, void* data);
};
