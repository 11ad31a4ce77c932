// The main job's program: what scripts/main-job hands over to once the programs are built.
//   camsolv_main_job PROJECT-FOLDER BUILD-FOLDER [--command=COMMAND] [ARGUMENTS OF
//   scripts/main-job]
// COMMAND: scripts/main-job as the user typed it, which the commands the job tells begin with.
// The user's arguments and exit status are those of scripts/main-job (README.md).

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/Logging.h"
#include "job/MainJob.h"

int main(int argc, char** argv) {
  // A closed standard stream (a job started with >&-): its lines go nowhere, and no file the job
  // opens takes its number.
  for (int fd = 0; fd < 3; ++fd)
    if (::fcntl(fd, F_GETFD) < 0) ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  // A terminal or reader that went away does not end the job; its writes just fail.
  ::signal(SIGPIPE, SIG_IGN);
  // The sequence loader's warnings: the job says them in its own words.
  logging::SetOutputFunction(nullptr);
  if (argc < 3) {
    std::fprintf(
        stderr,
        "usage: camsolv_main_job PROJECT-FOLDER BUILD-FOLDER [--command=COMMAND] [ARGUMENTS OF "
        "scripts/main-job]\n");
    return 2;
  }
  const std::string kCommand = "--command=";
  int first = 3;
  std::string command = "scripts/main-job";
  if (argc > 3 && std::string(argv[3]).starts_with(kCommand)) {
    command = argv[3] + kCommand.size();
    ++first;
  }
  job::MainJob job(argv[1], argv[2], std::vector<std::string>(argv + first, argv + argc), nullptr,
                   command);
  return job.Run();
}
