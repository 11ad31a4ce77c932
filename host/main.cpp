// The headless host: loads a plug-in module as the host application does, runs its command and
// drives the open dialog from a script. Usage:
//   camsolv_host [--version N] [--console FILE] MODULE SCRIPT
// Transcript on stdout; console lines (GePrint) to FILE (default: stderr is not used, lines are
// kept only in memory). Exit status 0 when every action succeeded.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>

#include "program/HostScript.h"
#include "program/ModuleLoader.h"
#include "sdk/HostControl.h"

int main(int argc, char** argv) {
  long version = 10500;
  std::string console;
  int arg = 1;
  for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
    if (std::strcmp(argv[arg], "--version") == 0)
      version = std::strtol(argv[arg + 1], nullptr, 10);
    else if (std::strcmp(argv[arg], "--console") == 0)
      console = argv[arg + 1];
    else
      break;
  }
  if (argc - arg != 2) {
    std::cerr << "usage: camsolv_host [--version N] [--console FILE] MODULE SCRIPT\n";
    return 2;
  }
  std::ifstream script(argv[arg + 1]);
  if (!script) {
    std::cerr << "camsolv_host: cannot read " << argv[arg + 1] << '\n';
    return 2;
  }
  host::SetVersion(version);
  if (!console.empty() && !host::SetConsoleFile(console)) {
    std::cerr << "camsolv_host: cannot write " << console << '\n';
    return 2;
  }
  host::SetTranscript([](const std::string& line) { std::cout << "  " << line << '\n'; });

  host::ModuleLoader module;
  if (!module.Load(argv[arg])) {
    std::cout << "FAILED: " << module.Error() << '\n';
    return 1;
  }
  const bool started = module.Start();
  std::cout << "resources: " << (module.InitResult() ? "true" : "false") << '\n'
            << "start: " << (started ? "true" : "false") << '\n';
  for (const auto& c : host::GetCommands())
    std::cout << "command " << c.id << ": " << c.name << '\n';

  host::HostScript runner(std::cout);
  const bool ok = started && runner.Run(script);
  module.End();
  std::cout << (ok ? "done" : "stopped") << '\n';
  return ok ? 0 : 1;
}
