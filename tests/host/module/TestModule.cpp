// A minimal module for the host's own tests: built and loaded like the plug-in, it registers one
// command whose window posts a special event from inside the module and prints what it receives.

#include <cstdio>

#include "sdk/CommandData.h"
#include "sdk/GeDialog.h"
#include "sdk/HostApi.h"

namespace {

constexpr long kTestId = 4242;

class EchoDialog : public GeDialog {
 public:
  bool CoreMessage(long id, const BaseContainer& msg) override {
    char line[128];
    std::snprintf(line, sizeof line, "core %ld %p %p", id, msg.GetVoid(BFM_CORE_PAR1),
                  msg.GetVoid(BFM_CORE_PAR2));
    GePrint(String(line));
    return true;
  }
};

class EchoCommand : public CommandData {
 public:
  bool Execute(BaseDocument*) override {
    const bool open = m_dialog.Open(DLG_TYPE_ASYNC, kTestId);
    SpecialEventAdd(kTestId, 7, 8);
    return open;
  }

 private:
  EchoDialog m_dialog;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) bool PluginStart() {
  return RegisterCommandPlugin(kTestId, String("Echo"), 0, nullptr, String(), new EchoCommand());
}
extern "C" __attribute__((visibility("default"))) void PluginEnd() {}
extern "C" __attribute__((visibility("default"))) bool PluginMessage(long, void*) { return true; }
