#include "plugin/Camsolv.h"

#include <atomic>

#include "core/Preferences.h"
#include "plugin/PluginIds.h"
#include "sdk/HostApi.h"

bool Camsolv::Execute(BaseDocument*) {
  // The host's preference page can turn off the frames shown while tracking: a host without a
  // window (a batch run) would only decode them for nobody. A run of an open dialog may read it.
  if (long show = 0; GetPluginPreference(ID_CAMSOLV, PREF_SHOW_PROCESSED_FRAMES, &show))
    std::atomic_ref(uic::Preferences::GetGlobalParams()->m_live_update)
        .store(show != 0 ? 1 : 0, std::memory_order_relaxed);
  return m_dialog.Open(DLG_TYPE_ASYNC, ID_CAMSOLV, -1, -1, 0, 0, 0);
}

long Camsolv::GetState(BaseDocument*) { return CMD_ENABLED; }

bool Camsolv::RestoreLayout(void* secret) { return m_dialog.RestoreLayout(ID_CAMSOLV, 0, secret); }

bool RegisterCamsolv() {
  Filename icon_file = GeGetPluginPath();
  icon_file += Filename("res");
  icon_file += Filename("icon.tif");
  BaseBitmap* icon = BaseBitmap::Alloc();
  if (!icon) return true;
  if (icon->Init(icon_file, -1, nullptr) != IMAGE_OK) {
    BaseBitmap::Free(icon);  // nobody else would
    return true;
  }
  return RegisterCommandPlugin(ID_CAMSOLV, String("Camsolv"), 0, icon, String(), new Camsolv());
}
