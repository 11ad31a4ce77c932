// The headless host: loads a plug-in module as the host application does, runs its command and
// drives the open dialog from a script. Usage:
//   camsolv_host [--version N] [--console FILE] [--define NAME=VALUE]... MODULE SCRIPT
// Transcript on stdout, each line as it is written; console lines (GePrint) to FILE (default:
// stderr is not used, lines are kept only in memory); every ${NAME} in the script reads VALUE. Exit
// status 0 when every action succeeded.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "program/HostScript.h"
#include "program/ModuleLoader.h"
#include "program/StoppedTime.h"
#include "sdk/HostControl.h"

int main(int argc, char** argv) {
  // The transcript is read as the script runs (the main job shows its progress from it): each line
  // leaves when it is written, also into a pipe, and a program stopped by a signal has lost none.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  long version = 10500;
  std::string console;
  std::vector<std::pair<std::string, std::string>> defines;
  int arg = 1;
  for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
    const std::string option = argv[arg], value = argv[arg + 1];
    if (option == "--version")
      version = std::strtol(value.c_str(), nullptr, 10);
    else if (option == "--console")
      console = value;
    else if (option == "--define" && value.find('=') != std::string::npos)
      defines.emplace_back(value.substr(0, value.find('=')), value.substr(value.find('=') + 1));
    else
      break;
  }
  if (argc - arg != 2) {
    std::cerr << "usage: camsolv_host [--version N] [--console FILE] [--define NAME=VALUE]... "
                 "MODULE SCRIPT\n";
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
  // A paused main job stops this program too: the time stopped is no stall of a wait.
  host::StoppedTime::Install();
  runner.SetClock(&host::StoppedTime::Now);
  for (const auto& [name, value] : defines) runner.Define(name, value);
  const bool ok = started && runner.Run(script);
  module.End();
  std::cout << (ok ? "done" : "stopped") << '\n';
  return ok ? 0 : 1;
}
