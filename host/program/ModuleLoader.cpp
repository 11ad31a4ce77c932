#include "program/ModuleLoader.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

#include "sdk/HostApi.h"
#include "sdk/HostControl.h"

namespace host {

ModuleLoader::~ModuleLoader() { End(); }

bool ModuleLoader::Load(const std::string& module) {
  End();
  char full[PATH_MAX];
  if (!realpath(module.c_str(), full)) {
    m_error = "cannot find module " + module;
    return false;
  }
  m_handle = dlopen(full, RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    m_error = dlerror();
    return false;
  }
  m_start = reinterpret_cast<bool (*)()>(dlsym(m_handle, "PluginStart"));
  m_message = reinterpret_cast<bool (*)(long, void*)>(dlsym(m_handle, "PluginMessage"));
  m_end = reinterpret_cast<void (*)()>(dlsym(m_handle, "PluginEnd"));
  if (!m_start || !m_message || !m_end) {
    m_error = "module lacks PluginStart, PluginMessage or PluginEnd";
    m_handle = nullptr;
    return false;
  }
  const std::string path = full;
  m_folder = path.substr(0, path.rfind('/'));
  SetPluginPath(m_folder);
  return true;
}

bool ModuleLoader::Start() {
  if (!m_handle) return false;
  SetPluginPath(m_folder);
  // The host sends the system-init message first: what PluginStart builds may load strings.
  m_init_result = m_message(C4DPL_INIT_SYS, nullptr);
  m_started = true;
  return m_start();
}

bool ModuleLoader::Message(long id) { return m_handle && m_message(id, nullptr); }

void ModuleLoader::End() {
  if (!m_handle) return;
  if (m_started) m_end();
  m_started = false;
  // The commands' code lives in the module: delete them while it is mapped. The module itself stays
  // mapped until the process ends, as with the host, so objects it keeps for the whole process
  // (the controller) stay reachable.
  DeleteCommands();
  m_handle = nullptr;
}

}  // namespace host
