// The module's entry points, the only symbols it exports.

#include "plugin/Camsolv.h"
#include "sdk/GeResource.h"
#include "sdk/HostApi.h"

#define CAMSOLV_ENTRY extern "C" __attribute__((visibility("default")))

namespace {

GeResource g_resource;                 // serves GeLoadString and the dialog layouts
CrashHandler g_saved_crash = nullptr;  // the host's handler, chained behind ours

void SDKCrashHandler(char* report) {
  if (g_saved_crash) g_saved_crash(report);
}

}  // namespace

CAMSOLV_ENTRY bool PluginStart() {
  // Started again in the same process, the installed handler is already ours: saving it would make
  // it call itself for ever.
  if (GetCrashHandler() != SDKCrashHandler) g_saved_crash = GetCrashHandler();
  SetCrashHandler(SDKCrashHandler);
  if (GetC4DVersion() >= 10500) return RegisterCamsolv();
  MessageDialog(GeLoadString(10220));
  return true;
}

CAMSOLV_ENTRY void PluginEnd() {}

CAMSOLV_ENTRY bool PluginMessage(long id, void* /*data*/) {
  switch (id) {
    case 1:
      return g_resource.Init();
    case 0:
    case 1001:
      return true;
    default:
      return false;
  }
}
