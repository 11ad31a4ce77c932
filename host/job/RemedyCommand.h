#pragma once

#include <string>
#include <vector>

#include "job/JobArguments.h"

namespace job {

// The dialog's word that names a setting, said in the main job's own terms: the user's command
// with the options that set what the word asks for. The first setting the words name is taken
// (the dialog names the likelier cause first); the next run tells the next, if any.
class RemedyCommand {
 public:
  struct Remedy {
    std::vector<JobArguments::Given> add;  // options put in, replacing any given under that name
    std::vector<std::string> drop;         // options taken out
    // A value the tracks cannot give, which the user fills in ("MM"), and what it is.
    std::string placeholder, fill;
  };

  // The first remedy the dialog's messages name, false when none names a setting the command
  // sets. numbers: the file numbers of the loaded sequence, by the 0-based index the dialog's
  // fields take; given: the command line as parsed.
  static bool Find(const std::vector<std::string>& messages, const std::vector<int>& numbers,
                   const JobArguments& given, Remedy* remedy);
  // The command to run, quoted for the shell: `command` as typed, the options given with the
  // remedy's changes, then "--" and the names as given.
  static std::string Command(const std::string& command, const JobArguments& given,
                             const Remedy& remedy);
  // The job's last lines for the messages ("run: ..." and what to fill in), without "main-job: ";
  // none when no message names a setting.
  static std::vector<std::string> Lines(const std::vector<std::string>& messages,
                                        const std::vector<int>& numbers, const std::string& command,
                                        const JobArguments& given);
  // A word as the shell reads it back: as is when it holds nothing the shell takes apart.
  static std::string Quoted(const std::string& word);
};

}  // namespace job
