#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "job/ChildProcess.h"
#include "job/JobArguments.h"
#include "job/JobLock.h"
#include "job/LogFile.h"
#include "job/OutputTransaction.h"
#include "job/PosixFileSystem.h"
#include "job/ProgressLine.h"
#include "job/SignalPipe.h"

namespace job {

// Replaces the outputs in the folder `out` by the run's (run: its whole path) through the
// transaction. The run's transcript.txt and console.log are first rewritten to name the files where
// they will be, so that they do also when the next job finishes a replacement cut off midway; when
// the earlier outputs are kept, they are put back as written.
OutputTransaction::Result ReplaceOutputs(FileSystem& files, OutputTransaction& transaction,
                                         const std::string& run, const std::string& out,
                                         std::string* error);

// The main job: from one picked image (or the rendered sample) to a solved project, undistorted
// frames and the host document, through the host program playing the bundled script. Takes the
// output folder's lock, runs the host program as a child whose output it keeps (transcript,
// console) and shows (steps, progress, the dialog's messages), and replaces the earlier outputs
// only when every step succeeded. INT, TERM and HUP stop it in any step: the child goes, the
// earlier outputs stay, and the job ends by the signal.
class MainJob {
 public:
  using Clock = ProgressLine::Clock;
  // project: the project's folder (the bundled script, the default output folder); build: the
  // folder of the built programs; args: the user's arguments; clock: the steady clock unless a
  // test moves its own; command: the command as the user typed it, which the words' commands to
  // run begin with.
  MainJob(std::string project, std::string build, std::vector<std::string> args,
          Clock clock = nullptr, std::string command = "scripts/main-job");

  // The exit status: 0 done, 1 a step failed, 2 wrong usage or a file in the way, 3 another main
  // job works on the output folder.
  int Run();

 private:
  using Chunk = std::function<void(const char*, size_t)>;

  // A line of the job's own on the standard error stream, "main-job: " first.
  void Say(const std::string& text);
  // The line on the user's names: what they are, and what they are not.
  int Refuse(const std::string& text);
  // Where this run's files are, for a run that did not replace the outputs.
  std::string Kept() const;
  // Says where (Kept, or the half-done replacement), and where the logs went when the run's
  // folder had no room for them.
  void SayWhere(const std::string& where);
  // Says where this run's files are and why it failed; returns the status.
  int Fail(int status, const std::string& why);
  // A stopped run's undistorted frames go from its folder: they are most of its size, and a run
  // stopped part-way has no use for them. Its logs stay, for the user to see where it stopped.
  void DropFrames();
  // Ends the job when a signal came: the child goes, the run's files but its frames stay.
  void CheckStop();
  [[noreturn]] void Stop();
  // Runs a program until it ends, its output to the two callbacks; a signal stops it and the job.
  // `pass`: a folder handle the program gets (see ChildProcess::Start).
  bool RunChild(const std::vector<std::string>& argv, const Chunk& out, const Chunk& err,
                int* status, struct rusage* usage, std::string* error, int pass = -1);
  int RenderSample();
  // The earlier sample back in place, this run's in the run folder.
  void PutSampleBack();
  // The message on an entry in the way of this run's `what`.
  std::string InTheWay(const std::string& name, const std::string& what) const;
  int CheckSequence();
  bool WriteJob(const std::string& path, std::string* error);
  int RunHost();
  void Summary(const std::string& dest, bool replaced);

  std::string m_project, m_build;
  std::vector<std::string> m_args;
  std::string m_command;
  JobArguments m_options;
  JobArguments::Indices m_indices;  // the stretch and key frames in the sequence
  std::string m_out, m_image;
  PosixFileSystem m_files;
  std::unique_ptr<OutputTransaction> m_transaction;
  SignalPipe m_signals;
  JobLock m_lock;
  ChildProcess* m_child = nullptr;  // the program that runs now
  Clock m_clock;
  // The time the job spent paused (Ctrl-Z): the seconds it shows count the work only.
  std::chrono::steady_clock::duration m_paused{};
  std::chrono::steady_clock::time_point Now() const { return m_clock() - m_paused; }
  ProgressLine m_progress;
  bool m_had_outputs = false;
  std::string m_run;  // this run's folder, once made
  // This run's rendered sample is in place (the earlier one, if any, in the run folder).
  bool m_sample_swapped = false;
  std::vector<int> m_numbers;  // the file indices of the frames
  std::shared_ptr<LogFile::Refuge> m_refuge = std::make_shared<LogFile::Refuge>();
  std::unique_ptr<LogFile> m_transcript, m_console;
  std::string m_final_error;
  double m_seconds = 0;
  long m_peak_kib = -1;
  long m_dropped_frames = -1;  // a stopped run's frames removed from its folder; -1 for none
};

}  // namespace job
