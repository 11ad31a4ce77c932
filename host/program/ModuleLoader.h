#pragma once

#include <string>

namespace host {

// Loads a plug-in module as the host does at its start and unloads it at its end.
class ModuleLoader {
 public:
  ModuleLoader() = default;
  ~ModuleLoader();
  ModuleLoader(const ModuleLoader&) = delete;
  ModuleLoader& operator=(const ModuleLoader&) = delete;

  // Opens the module and resolves PluginStart, PluginMessage and PluginEnd; the plug-in path
  // becomes the module's folder. False with Error() set when the file or an entry is missing.
  bool Load(const std::string& module);
  // PluginMessage(C4DPL_INIT_SYS) (resources), then PluginStart. Returns PluginStart's result;
  // the resource result is InitResult().
  bool Start();
  // PluginMessage with any id (null data).
  bool Message(long id);
  // PluginEnd, then the registered commands are deleted; the module stays mapped.
  void End();

  bool InitResult() const { return m_init_result; }
  const std::string& Error() const { return m_error; }
  const std::string& Folder() const { return m_folder; }

 private:
  void* m_handle = nullptr;
  bool (*m_start)() = nullptr;
  bool (*m_message)(long, void*) = nullptr;
  void (*m_end)() = nullptr;
  bool m_init_result = false;
  bool m_started = false;
  std::string m_folder;
  std::string m_error;
};

}  // namespace host
