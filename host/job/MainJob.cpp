#include "job/MainJob.h"

#include <poll.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>

#include "image/ImageList.h"
#include "job/HostTranscript.h"
#include "job/JobArguments.h"
#include "job/RemedyCommand.h"
#include "job/SequenceScan.h"

namespace job {

namespace {

namespace fs = std::filesystem;

constexpr const char* kLockName = JobLock::kFileName;
// The run folder as the programs the job starts reach it: the descriptor they are given.
const std::string kPassedRun = "/proc/self/fd/" + std::to_string(ChildProcess::kPassedFd);
constexpr int kNamesShown = 20;    // left-out entries named on the terminal
constexpr int kSampleFrames = 40;  // the rendered sample's, numbered from 1
// The most of a run's log the job rewrites: a longer one stays as written, naming the run folder.
constexpr std::size_t kLogLimit = std::size_t{1} << 30;

std::string signal_name(int signal) {
  const char* name = ::sigabbrev_np(signal);
  return name != nullptr ? std::string("SIG") + name : "signal " + std::to_string(signal);
}

std::string reason(int error) { return std::strerror(error); }

bool is_file(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// An absolute name for a folder or file that may not exist yet: links resolved as far as it exists.
std::string absolute(const std::string& name) {
  std::error_code error;
  const fs::path path = fs::weakly_canonical(fs::absolute(name, error), error);
  return error ? fs::absolute(name).lexically_normal().string() : path.string();
}

// Calls `line` for each whole line of a stream's output; the rest waits for more.
void split_lines(std::string* pending, const char* data, size_t size,
                 const std::function<void(const std::string&)>& line) {
  pending->append(data, size);
  std::size_t start = 0, end;
  while ((end = pending->find('\n', start)) != std::string::npos) {
    line(pending->substr(start, end - start));
    start = end + 1;
  }
  pending->erase(0, start);
}

// Writes the text, with every `from` replaced by `to` (none for an empty `from`), over the file in
// the job's own run folder, through a draft beside it: 0, or the failed step's errno.
int rewrite(FileSystem& files, const FileSystem::Folder& run, const std::string& name,
            std::string text, const std::string& from, const std::string& to) {
  if (!from.empty())
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
      text.replace(at, from.size(), to);
  const std::string draft = name + ".rewritten";
  files.Remove(run, draft);
  int failed = files.Write(run, draft, text);
  if (failed == 0) failed = files.Rename(run, draft, run, name);
  if (failed != 0) files.Remove(run, draft);
  return failed;
}

std::string quoted_list(const std::vector<std::string>& names, std::size_t shown) {
  std::string text;
  for (std::size_t i = 0; i < names.size() && i < shown; ++i)
    text += (i == 0 ? "\"" : ", \"") + names[i] + "\"";
  if (names.size() > shown) text += " and " + std::to_string(names.size() - shown) + " more";
  return text;
}

}  // namespace

OutputTransaction::Result ReplaceOutputs(FileSystem& files, OutputTransaction& transaction,
                                         const std::string& run, const std::string& out,
                                         std::string* error) {
  // The logs name the files where they will be, not the run folder they were written in, also
  // when the next job finishes the replacement; should it not go through, they are as written. A
  // log that cannot be rewritten would name a folder the replacement removes: then nothing is
  // replaced and the run stays in its folder, as its logs say.
  const FileSystem::Folder* held = transaction.RunFolder();
  if (held == nullptr || transaction.RunFolderPath() != run) {
    *error = "cannot move this run's outputs into " + out + ": " + run +
             " is not the run folder this job made";
    return OutputTransaction::Result::kKept;
  }
  const FileSystem::Folder& folder = *held;
  std::map<std::string, std::string> written;
  for (const char* log : {"transcript.txt", "console.log"}) {
    if (files.Read(folder, log, &written[log], kLogLimit) != 0) {
      written.erase(log);
      continue;
    }
    if (const int failed = rewrite(files, folder, log, written[log], run + "/", out + "/")) {
      written.erase(log);
      for (const auto& [done, text] : written) rewrite(files, folder, done, text, "", "");
      *error = "cannot write " + run + "/" + log + ": " + reason(failed);
      return OutputTransaction::Result::kKept;
    }
  }
  const auto result = transaction.Commit(run, error);
  if (result == OutputTransaction::Result::kKept)
    for (const auto& [log, text] : written) rewrite(files, folder, log, text, "", "");
  return result;
}

MainJob::MainJob(std::string project, std::string build, std::vector<std::string> args, Clock clock,
                 std::string command)
    : m_project(std::move(project)),
      m_build(std::move(build)),
      m_args(std::move(args)),
      m_command(std::move(command)),
      m_clock(clock ? std::move(clock) : [] { return std::chrono::steady_clock::now(); }),
      m_progress(stdout, ::isatty(1) == 1, [this] { return Now(); }) {}

void MainJob::Say(const std::string& text) {
  m_progress.Finish();
  m_progress.Drain();
  std::fflush(stdout);
  std::fprintf(stderr, "main-job: %s\n", text.c_str());
  std::fflush(stderr);
}

int MainJob::Refuse(const std::string& text) {
  Say(text);
  return 2;
}

std::string MainJob::Kept() const {
  if (m_run.empty()) return "nothing of this run was written";
  // Others moved or replaced the run folder: its name no longer leads to this run's files.
  if (m_transaction && m_transaction->RunFolderPath() != m_run) {
    std::string changed;
    for (const std::string& note : m_transaction->Changed()) changed += "; " + note;
    return "this run's files were in " + m_run +
           ", which others have moved or replaced since: " + "it is no longer this run's folder; " +
           (m_had_outputs ? "the earlier outputs in " + m_out + " were not replaced"
                          : m_out + " held no earlier outputs") +
           changed;
  }
  // What others changed while the job worked is said as the job found it.
  std::string changed;
  if (m_transaction)
    for (const std::string& note : m_transaction->Changed()) changed += "; " + note;
  if (!changed.empty())
    return "this run's files are in " + m_run + "; the job put back the earlier outputs it had " +
           "moved, but not everything in " + m_out + " is as it was" + changed;
  const std::string files = m_dropped_frames < 0
                                ? "this run's files are in " + m_run
                                : "this run's transcript, console log and other files are in " +
                                      m_run + " (its " + std::to_string(m_dropped_frames) +
                                      " undistorted frames were removed: a stopped run keeps none)";
  return files + "; " +
         (m_had_outputs ? "the earlier outputs in " + m_out + " are unchanged"
                        : m_out + " held no earlier outputs");
}

void MainJob::DropFrames() {
  const FileSystem::Folder* run = m_transaction ? m_transaction->RunFolder() : nullptr;
  if (run == nullptr || m_transaction->RunFolderPath() != m_run) return;
  FolderHandle frames;
  std::vector<std::string> names;
  if (frames.Open(m_files, run, "undistorted") != 0 || m_files.List(*frames, &names) != 0) return;
  long dropped = 0;
  for (const std::string& name : names)
    if (OutputTransaction::IsOutputName("undistorted/" + name) &&
        m_files.KindOf(*frames, name) == FileSystem::Kind::kFile &&
        m_files.Remove(*frames, name) == 0)
      ++dropped;
  if (dropped > 0) m_dropped_frames = dropped;
}

void MainJob::SayWhere(const std::string& where) {
  Say(where);
  // Only logs that are whole where it says, with the reason they are not in the run folder.
  std::vector<const LogFile*> moved;
  for (const LogFile* log : {m_transcript.get(), m_console.get()})
    if (log != nullptr && log->Moved() && log->Error().empty()) moved.push_back(log);
  if (moved.size() == 2) {
    Say("its transcript and console log are in " + m_refuge->path + ", as writing them in " +
        m_run + " failed: " + reason(moved[0]->MovedFor()));
  } else if (moved.size() == 1) {
    Say(std::string("its ") + (moved[0] == m_transcript.get() ? "transcript" : "console log") +
        " is at " + moved[0]->Where() + ", as writing it in " + m_run +
        " failed: " + reason(moved[0]->MovedFor()));
  }
}

int MainJob::Fail(int status, const std::string& why) {
  PutSampleBack();
  SayWhere(Kept());
  Say("FAILED, " + why);
  return status;
}

void MainJob::CheckStop() {
  if (m_signals.Caught() != 0) Stop();
}

void MainJob::Stop() {
  const int signal = m_signals.Caught();
  if (m_child != nullptr) m_child->Stop();
  if (m_transcript) m_transcript->Close();
  if (m_console) m_console->Close();
  PutSampleBack();
  DropFrames();
  SayWhere(Kept());
  Say("FAILED, stopped by " + signal_name(signal));
  m_lock.Release();
  SignalPipe::EndBy(signal);
}

bool MainJob::RunChild(const std::vector<std::string>& argv, const Chunk& out, const Chunk& err,
                       int* status, struct rusage* usage, std::string* error, int pass) {
  CheckStop();
  // Ctrl-Z pauses the program with the job: left running in its own group, it would fill the
  // pipes the job no longer reads and count the pause against its waits.
  m_signals.CatchPause(true);
  ChildProcess child;
  if (!child.Start(argv, error, pass)) {
    m_signals.CatchPause(false);
    return false;
  }
  m_child = &child;
  char buffer[65536];
  for (;;) {
    // The terminal is looked at only while lines wait for it: the job never waits on it.
    pollfd fds[4] = {{child.OutFd(), POLLIN, 0},
                     {child.ErrFd(), POLLIN, 0},
                     {m_signals.ReadFd(), POLLIN, 0},
                     {m_progress.Pending() ? m_progress.Fd() : -1, POLLOUT, 0}};
    const bool reading = child.OutFd() >= 0 || child.ErrFd() >= 0;
    if (!reading && child.Ended()) break;
    // With its output closed, the child is looked at now and then until it ends; a step's line on
    // a terminal is redrawn once a second.
    const int wait = !reading ? 20 : m_progress.Ticking() ? 1000 : -1;
    if (::poll(fds, 4, wait) < 0 && errno != EINTR) break;
    m_progress.Tick();
    if (m_signals.TakePause()) {
      const auto paused = m_clock();
      child.Pause();
      const bool stopped = SignalPipe::PauseSelf();
      child.Continue();
      m_paused += m_clock() - paused;
      // Nobody could continue a job stopped there: the system discards the stop.
      if (!stopped)
        m_progress.Say(
            "main-job: not paused: the job's process group is orphaned (no shell "
            "controls it), so the system discards its stop (SIGTSTP); the job goes on");
    }
    if (m_signals.Caught() != 0) {
      // The logs keep every line the program wrote up to its end.
      child.Stop();
      child.Drain(out, err);
      Stop();
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        i == 0 ? child.CloseOut() : child.CloseErr();
        continue;
      }
      (i == 0 ? out : err)(buffer, static_cast<size_t>(n));
    }
  }
  m_signals.CatchPause(false);
  child.Wait(status, usage);
  m_child = nullptr;
  return true;
}

int MainJob::Run() {
  m_options = JobArguments::Parse(m_args);
  const JobArguments& args = m_options;
  if (!args.error.empty()) {
    Say(args.error);
    std::fprintf(stderr,
                 "usage: scripts/main-job [--rotation] [--zoom] [--focal MM] [--k3 K] "
                 "[--key-frames A B] [--frames A-B] [FIRST-IMAGE [OUTPUT-FOLDER]]"
                 " (scripts/main-job --help tells more)\n");
    return 2;
  }
  // The user's names are taken from the folder the user is in.
  m_out = args.output.empty() ? m_project + "/build/main-job" : absolute(args.output);
  m_build = absolute(m_build);
  if (!args.image.empty()) {
    // The sequence is the folder as the user names it: the picked name stays as given (a link in
    // a folder of links is followed only to read its frame), and only its folder is made whole.
    const std::string& picked = args.image;
    const std::size_t slash = picked.rfind('/');
    const std::string folder = slash == std::string::npos ? "."
                               : slash == 0               ? "/"
                                                          : picked.substr(0, slash);
    std::string why;
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr) {
      why = "no such file";
      m_image = picked;
    } else {
      m_image =
          std::string(real) + (std::string(real) == "/" ? "" : "/") + picked.substr(slash + 1);
      ::free(real);
      struct stat info;
      if (::stat(m_image.c_str(), &info) != 0)
        why = "no such file";
      else if (!S_ISREG(info.st_mode))
        why = "not a file";
      else if (::access(m_image.c_str(), R_OK) != 0)
        why = "not readable";
      else if (info.st_size == 0)
        why = "empty (0 bytes)";
    }
    if (!why.empty())
      return Refuse("cannot read the image " + picked + " (" + m_image + ": " + why + ")");
    // The loader knows a clip's extension but decodes no frame of it: nothing would be tracked.
    if (match_ext(m_image.c_str(), image_list_ext::kVideoContainers))
      return Refuse("FIRST-IMAGE " + picked +
                    " is a video file, and video files are not read: export its frames as an "
                    "image sequence (PNG, TIFF, JPEG, ...) and pick the first of them");
  }
  // The host program's script takes a name to the end of its line; the project file in text form
  // holds no double quote, and names the sequence's and the frames' folders.
  for (const std::string* name : {&m_image, &m_out}) {
    if (name->find('"') != std::string::npos)
      return Refuse("the name " + *name +
                    " holds a double quote (\"), which a project file in text form cannot hold: "
                    "rename it");
    if (name->find('\n') == std::string::npos) continue;
    std::string shown;
    for (char c : *name) shown += c == '\n' ? std::string("\\n") : std::string(1, c);
    return Refuse("the name \"" + shown +
                  "\" holds a line break, which the host program's "
                  "script cannot carry (it takes a name to the end of its line): rename it");
  }
  // Frames named by the options are checked against the sequence before the output folder is
  // touched; the sample's frames are known before it is rendered.
  {
    std::vector<int> numbers;
    if (m_image.empty()) {
      for (int i = 1; i <= kSampleFrames; ++i) numbers.push_back(i);
    } else {
      SequenceScan scan;
      if (scan.Scan(m_image)) numbers = scan.Numbers();
    }
    std::string error;
    if (!args.ToIndices(numbers, &m_indices, &error)) return Refuse(error);
  }
  const std::string host = m_build + "/host/camsolv_host", module = m_build + "/src/Camsolv.so";
  for (const std::string& program : {host, module}) {
    if (!is_file(program))
      return Fail(1, m_build + " has no " + program.substr(m_build.size() + 1) +
                         ": build it (cmake --build " + m_build + ")");
  }

  // A sequence in the folder this run's undistorted frames replace would be read while it is
  // rewritten, and the project would name frames of this run.
  if (!m_image.empty()) {
    const std::string folder = m_image.substr(0, std::max<std::size_t>(m_image.rfind('/'), 1));
    struct stat sequence, frames;
    // A link at undistorted is refused below as such.
    if (::stat(folder.c_str(), &sequence) == 0 &&
        ::lstat((m_out + "/undistorted").c_str(), &frames) == 0 && S_ISDIR(frames.st_mode) &&
        sequence.st_dev == frames.st_dev && sequence.st_ino == frames.st_ino)
      return Refuse("FIRST-IMAGE " + args.image + " is in " + m_out +
                    "/undistorted, whose frames this run replaces: copy the sequence elsewhere or "
                    "choose another OUTPUT-FOLDER");
  }

  // The output folder before anything long: a folder this job can write in, and no other main job
  // working on it.
  struct stat info;
  if (::stat(m_out.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
    return Fail(1, "OUTPUT-FOLDER " + m_out + " is not a folder");
  std::error_code made;
  fs::create_directories(m_out, made);
  if (made)
    return Fail(1, "cannot create the output folder " + m_out + ": " + reason(made.value()));
  std::string error;
  // Held from here on: the lock is on this folder, and the job works in it only.
  FolderHandle out;
  if (const int e = out.Open(m_files, nullptr, m_out))
    return Fail(1, "cannot open the output folder " + m_out + ": " + reason(e));
  switch (m_lock.Take(out->fd, &error)) {
    case JobLock::State::kLocked:
      break;
    case JobLock::State::kFailed:
      CheckStop();
      return Fail(1, "cannot write in " + m_out + ": " + error);
    case JobLock::State::kNotAFile:
      return Fail(2, m_out + "/" + kLockName + " is " + error +
                         ", not the lock file main jobs keep under that name: move it away or "
                         "choose another OUTPUT-FOLDER");
    case JobLock::State::kBusy:
      Say("FAILED, another main job is running on " + m_out +
          ": wait for it to end or choose another OUTPUT-FOLDER");
      return 3;
    case JobLock::State::kUnsupported:
      Say("cannot lock " + m_out + ": make sure no other main job runs on it");
      break;
  }
  CheckStop();
  const std::string frames = m_out + "/undistorted";
  const auto kind = m_files.KindOf(*out, "undistorted");
  if (kind == FileSystem::Kind::kLink)
    return Fail(2, frames +
                       " is a link: the undistorted frames go into a folder of that name; move "
                       "the link away or choose another OUTPUT-FOLDER");
  if (kind != FileSystem::Kind::kNone && kind != FileSystem::Kind::kFolder)
    return Fail(2, frames +
                       " is not a folder: the undistorted frames go into a folder of that "
                       "name; move it away or choose another OUTPUT-FOLDER");
  m_transaction = std::make_unique<OutputTransaction>(m_files, m_out);
  {
    // Finishing a replacement is not cut off: it takes renames only.
    std::vector<std::string> notes;
    const bool opened = m_transaction->Open(m_lock.Existed(), &notes, &error, &*out);
    for (const std::string& note : notes) Say(note);
    if (!opened) return Fail(m_transaction->Refused() ? 2 : 1, error);
    if (const std::string note = m_transaction->PrivacyNote(); !note.empty()) Say(note);
  }
  m_had_outputs = m_transaction->HasEarlierOutputs();
  std::vector<std::string> names = OutputTransaction::FixedOutputs();
  if (m_image.empty()) names.push_back(OutputTransaction::kSample);
  const std::string blocking = m_transaction->InTheWay(names);
  if (!blocking.empty()) return Fail(2, InTheWay(blocking, "outputs"));
  CheckStop();

  // The sample is rendered into the run folder, whole before it takes the earlier one's place.
  if (m_image.empty()) {
    if (!m_transaction->MakeRunFolder(&m_run, &error)) return Fail(1, error);
    if (const std::string note = m_transaction->PrivacyNote(); !note.empty()) Say(note);
    if (const int status = RenderSample()) return status;
  }
  if (const int status = CheckSequence()) return status;

  if (m_run.empty() && !m_transaction->MakeRunFolder(&m_run, &error)) return Fail(1, error);
  if (const std::string note = m_transaction->PrivacyNote(); !note.empty()) Say(note);
  if (!WriteJob(m_run + "/job.txt", &error)) return Fail(1, error);
  return RunHost();
}

std::string MainJob::InTheWay(const std::string& name, const std::string& what) const {
  const std::string kind = m_transaction->KindText(name);
  const bool in_sample = name.starts_with(std::string(OutputTransaction::kSample) + "/");
  return m_out + "/" + name + " is in the way" + (kind.empty() ? "" : " (" + kind + ")") +
         ": no main job wrote it, and this run's " +
         (in_sample ? "sample takes the place of the folder it is in"
                    : what + " would replace it") +
         "; move it away or choose another OUTPUT-FOLDER";
}

int MainJob::RenderSample() {
  const std::string sample = m_out + "/" + OutputTransaction::kSample;
  const std::string rendered = m_run + "/" + OutputTransaction::kSample;
  std::printf("== sample sequence (%s)\n", sample.c_str());
  std::fflush(stdout);
  std::string error, said;
  const Chunk keep = [&said](const char* data, size_t size) { said.append(data, size); };
  int status = 0;
  struct rusage usage;
  if (!RunChild({m_build + "/tools/rendersequence", kPassedRun + "/" + OutputTransaction::kSample,
                 "--frames", std::to_string(kSampleFrames)},
                keep, keep, &status, &usage, &error, m_transaction->RunFolder()->fd))
    return Fail(1, "cannot start " + m_build + "/tools/rendersequence: " + error);
  if (status != 0) {
    std::fputs(said.c_str(), stderr);
    return Fail(1, "cannot render the sample into " + rendered);
  }
  // The rendered files are recorded as the job's, one by one: a file of the user's in sample/ is
  // never taken for one.
  std::vector<std::string> names = {OutputTransaction::kSample};
  {
    FolderHandle rendered_folder;
    std::vector<std::string> files;
    int e = rendered_folder.Open(m_files, m_transaction->RunFolder(), OutputTransaction::kSample);
    if (e == 0) e = m_files.List(*rendered_folder, &files);
    if (e != 0) return Fail(1, "cannot read the sample in " + rendered + ": " + reason(e));
    for (const std::string& file : files) {
      const std::string name = std::string(OutputTransaction::kSample) + "/" + file;
      if (!OutputTransaction::IsSampleName(name) ||
          m_files.KindOf(*rendered_folder, file) != FileSystem::Kind::kFile)
        return Fail(1,
                    "the sample in " + rendered + " holds " + file + ", which it does not write");
      names.push_back(name);
    }
  }
  // What came into sample/ since the first look is looked at again.
  if (const std::string blocking = m_transaction->UsersInSample(); !blocking.empty())
    return Fail(2, InTheWay(blocking, "sample"));
  if (!m_transaction->Record(names, &error)) return Fail(1, error);
  // One step each way: the earlier sample goes into the run folder, and comes back should the run
  // not replace the outputs.
  std::string failed;
  if (const int e = m_transaction->SwapSample(m_run, &failed))
    return Fail(1, "cannot move the sample into " + sample + ": " + failed);
  m_sample_swapped = true;
  m_image = sample + "/frame0001.png";
  CheckStop();
  return 0;
}

void MainJob::PutSampleBack() {
  std::string failed;
  if (m_sample_swapped && m_transaction->SwapSample(m_run, &failed) == 0) m_sample_swapped = false;
}

int MainJob::CheckSequence() {
  SequenceScan scan;
  const std::string picked = m_image.substr(m_image.rfind('/') + 1);
  if (!scan.Scan(m_image))
    return Fail(1, "cannot read the folder of " + m_image + ": " + reason(errno));
  m_numbers = scan.Numbers();
  // The sequence as the first look found it may have changed since.
  std::string error;
  if (!m_options.ToIndices(m_numbers, &m_indices, &error)) return Fail(2, error);
  // What was left out is said, with what was taken.
  std::vector<std::string> too_large;
  if (!scan.Left().empty()) {
    Say(std::to_string(m_numbers.size()) + " of the " + std::to_string(scan.Found()) +
        " entries named like frames of " + picked + " are tracked; left out:");
    int shown = 0;
    for (const SequenceScan::LeftOut& left : scan.Left()) {
      if (left.image) too_large.push_back(left.name);
      if (shown++ < kNamesShown) Say("  \"" + left.name + "\": " + left.why);
    }
    if (shown > kNamesShown) Say("  and " + std::to_string(shown - kNamesShown) + " more");
  }
  if (!too_large.empty())
    return Fail(1, "the shot cannot be tracked whole: the numbers of " + quoted_list(too_large, 5) +
                       " are too large for a frame index (above 2147483647); rename the frames "
                       "with smaller numbers");
  if (scan.StillImages() && m_numbers.size() < 2)
    return Fail(1, "the sequence of " + m_image + " holds one image file (frames are the files " +
                       "that differ from " + picked + " only in its last number): a camera is " +
                       "solved from two frames or more");
  if (scan.StillImages()) {
    std::vector<std::string> names;
    for (int number : m_numbers) names.push_back(OutputTransaction::FrameName(number));
    const std::string blocking = m_transaction->InTheWay(names);
    if (!blocking.empty()) return Fail(2, InTheWay(blocking, "frame"));
  }
  // Room for the undistorted frames: only a guess, so a warning.
  struct statvfs room;
  if (scan.UndistortedBytes() > 0 && ::statvfs(m_out.c_str(), &room) == 0) {
    const std::uint64_t free_bytes = static_cast<std::uint64_t>(room.f_bavail) * room.f_frsize;
    if (free_bytes < scan.UndistortedBytes())
      Say(m_out + " has " + std::to_string(free_bytes >> 20) +
          " MiB free; the undistorted frames " + "may take about " +
          std::to_string(scan.UndistortedBytes() >> 20) + " MiB");
  }
  CheckStop();
  return 0;
}

// The bundled script with the shot choices as the user makes them in the dialog: just before
// tracking starts (its first "press 10023"): after the sequence is loaded, which sets the range
// and key-frame fields to the whole of it. The frame slider 10007 is shown for the progress.
bool MainJob::WriteJob(const std::string& path, std::string* error) {
  const std::string bundled = m_project + "/host/scripts/main-job.txt";
  std::ifstream in(bundled);
  if (!in) {
    *error = "cannot read " + bundled;
    return false;
  }
  std::string text;
  bool placed = false;
  for (std::string line; std::getline(in, line);) {
    const bool tracking = line.rfind("press 10023", 0) == 0 &&
                          (line.size() == 11 || std::isspace(static_cast<unsigned char>(line[11])));
    if (tracking && !placed) {
      text += "# the frame being tracked, for the job's progress\nshow 10007\n";
      const std::string choices = m_options.ScriptLines(m_indices);
      if (!choices.empty()) text += "# the shot choices of scripts/main-job\n" + choices;
      placed = true;
    }
    text += line + "\n";
  }
  if (!placed) {
    *error = bundled + " starts no tracking (no \"press 10023\" line)";
    return false;
  }
  const int e = m_files.Write(*m_transaction->RunFolder(), path.substr(path.rfind('/') + 1), text);
  if (e != 0) {
    *error = "cannot write " + path + ": " + reason(e);
    return false;
  }
  return true;
}

int MainJob::RunHost() {
  std::string stretch;
  if (m_options.has_frames && !m_numbers.empty())
    stretch = ", of which frames " +
              std::to_string(m_numbers[static_cast<std::size_t>(m_indices.start)]) + " to " +
              std::to_string(m_numbers[static_cast<std::size_t>(m_indices.end)]) + " are tracked";
  std::printf("== main job on the sequence of %s: %zu frames%s\n", m_image.c_str(),
              m_numbers.size(), stretch.c_str());
  std::fflush(stdout);
  m_transcript = std::make_unique<LogFile>(m_run + "/transcript.txt", m_refuge);
  m_console = std::make_unique<LogFile>(m_run + "/console.log", m_refuge);
  // Through the run folder held open, as every act in the output folder: its name swapped for a
  // link or another folder cannot carry the logs elsewhere.
  const int run_fd = m_transaction->RunFolder()->fd;
  m_transcript->OpenAt(run_fd, "transcript.txt");
  m_console->OpenAt(run_fd, "console.log");
  HostTranscript transcript(m_numbers);
  std::string out_pending, err_pending;
  const auto take = [&](const std::string& said) {
    // The host program names the run folder by the handle it was given.
    std::string line = said;
    for (std::size_t at = 0; (at = line.find(kPassedRun, at)) != std::string::npos;
         at += m_run.size())
      line.replace(at, kPassedRun.size(), m_run);
    switch (transcript.Take(line)) {
      case HostTranscript::Event::kStep:
        m_progress.Start(transcript.Step());
        if (transcript.Past() > 0)
          m_progress.Update(transcript.Frame(), transcript.Frames(), transcript.Percent(),
                            transcript.Past());
        break;
      case HostTranscript::Event::kProgress:
        m_progress.Update(transcript.Frame(), transcript.Frames(), transcript.Percent(),
                          transcript.Past());
        break;
      case HostTranscript::Event::kMessage:
        m_progress.Say("   the dialog says: " + transcript.Messages().back());
        break;
      case HostTranscript::Event::kNone:
        break;
    }
  };
  const Chunk out = [&](const char* data, size_t size) {
    m_transcript->Write(data, size);
    split_lines(&out_pending, data, size, take);
  };
  const Chunk err = [&](const char* data, size_t size) {
    m_console->Write(data, size);
    split_lines(&err_pending, data, size,
                [&](const std::string& line) { transcript.TakeConsole(line); });
  };
  // Its console lines come on its standard error with its own (a sanitizer's report, say): the
  // job keeps both in console.log. It reaches the run folder only through the job's handle: no
  // name another user may swap leads there.
  const std::vector<std::string> argv = {m_build + "/host/camsolv_host",
                                         "--console",
                                         "/dev/stderr",
                                         "--define",
                                         "IMAGE=" + m_image,
                                         "--define",
                                         "OUT=" + kPassedRun,
                                         "--define",
                                         "UNDIST=" + kPassedRun + "/undistorted",
                                         m_build + "/src/Camsolv.so",
                                         kPassedRun + "/job.txt"};
  int status = 0;
  struct rusage usage = {};
  std::string error;
  const auto start = Now();
  if (!RunChild(argv, out, err, &status, &usage, &error, run_fd))
    return Fail(1, "cannot start " + argv[0] + ": " + error);
  m_seconds = std::chrono::duration<double>(Now() - start).count();
  m_peak_kib = usage.ru_maxrss;
  if (!out_pending.empty()) take(out_pending);
  m_progress.Finish();
  // The host program has ended: the summary may wait for the terminal, after the lines before it.
  m_progress.Drain();

  char timing[64];
  std::snprintf(timing, sizeof timing, "%.2f %ld\n", m_seconds, m_peak_kib);
  const FileSystem::Folder& run = *m_transaction->RunFolder();
  const int timed = m_files.Write(run, "time.txt", timing);
  m_transcript->Close();
  m_console->Close();
  m_final_error = transcript.FinalError();
  // The logs name the run folder as the user knows it, not by the handle the host program had.
  for (const LogFile* log : {m_transcript.get(), m_console.get()}) {
    const std::string name = log->Where().substr(log->Where().rfind('/') + 1);
    std::string text;
    if (!log->Moved() && m_files.Read(run, name, &text, kLogLimit) == 0 &&
        text.find(kPassedRun) != std::string::npos)
      rewrite(m_files, run, name, text, kPassedRun, m_run);
  }

  // The host program fails on a failed action, also when the dialog showed a message: the message
  // says why, so it comes first; then the host program's own reason, then how it ended. A missing
  // final error fails the job as well.
  std::string failure;
  if (!transcript.Messages().empty()) {
    std::string said;
    for (const std::string& message : transcript.Messages())
      said += (said.empty() ? "" : "; ") + message;
    failure = "the dialog said: " + said;
  } else if (!transcript.HostFailure().empty()) {
    failure = "the host program said: " + transcript.HostFailure();
  } else if (WIFSIGNALED(status)) {
    failure = "the host program ended by " + signal_name(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    failure = "the host program ended with status " + std::to_string(WEXITSTATUS(status));
  } else if (m_transaction->RunFolderPath() != m_run) {
    failure = m_run +
              " is no longer this run's folder: others moved or replaced it while the job "
              "worked";
  } else if (!m_transcript->Error().empty() || m_transcript->Moved()) {
    failure = m_transcript->Error().empty() ? "cannot write " + m_run + "/transcript.txt"
                                            : m_transcript->Error();
  } else if (!m_console->Error().empty() || m_console->Moved()) {
    failure =
        m_console->Error().empty() ? "cannot write " + m_run + "/console.log" : m_console->Error();
  } else if (timed != 0) {
    failure = "cannot write " + m_run + "/time.txt: " + reason(timed);
  } else if (m_final_error.empty() || m_final_error == "--") {
    failure = "no reconstruction";
  }

  // Only a run that succeeded replaces the earlier outputs; a failed one keeps its own folder.
  // What the last lines say is built once the replacement is over, from what it did.
  CheckStop();
  std::string where;
  bool replaced = false;
  if (failure.empty()) {
    const auto result = ReplaceOutputs(m_files, *m_transaction, m_run, m_out, &error);
    for (const std::string& note : m_transaction->Notes()) Say(note);
    if (result == OutputTransaction::Result::kKept) PutSampleBack();
    switch (result) {
      case OutputTransaction::Result::kReplaced:
        replaced = true;
        break;
      case OutputTransaction::Result::kKept:
        failure = error;
        break;
      case OutputTransaction::Result::kHalfDone:
        failure = error + ", nor put the earlier ones back";
        where = "the replacement is half done: this run's files are in " + m_run + " and " + m_out +
                ", the earlier outputs in " + m_transaction->Aside() + " and " + m_out + ", as " +
                m_out + "/" + OutputTransaction::kJournal + " lists; the next main job on " +
                m_out + " finishes it";
        // An earlier output that could not go back: where it is, and what took its name.
        for (const std::string& displaced : m_transaction->Displaced()) where += "; " + displaced;
        for (const std::string& note : m_transaction->Changed()) where += "; " + note;
        if (!m_transaction->Displaced().empty())
          where += "; move what others put at those names away first";
        break;
    }
  }
  if (where.empty()) where = Kept();
  Summary(replaced ? m_out : m_run, replaced);
  // A stop that came while the outputs were being replaced: the replacement went through first.
  if (m_signals.Caught() != 0) {
    if (!replaced) PutSampleBack();
    if (replaced)
      Say("stopped by " + signal_name(m_signals.Caught()) +
          " once this run's outputs had replaced "
          "the earlier ones in " +
          m_out);
    else {
      SayWhere(where);
      Say("FAILED, stopped by " + signal_name(m_signals.Caught()));
    }
    m_lock.Release();
    SignalPipe::EndBy(m_signals.Caught());
  }
  if (replaced) {
    std::printf("main-job: done (outputs in %s)\n", m_out.c_str());
    return 0;
  }
  PutSampleBack();
  SayWhere(where);
  if (!m_options.rotation && (m_final_error.empty() || m_final_error == "--") &&
      transcript.OnlyTurns())
    Say("the key-frame selection favoured homographies (a camera that only turns, or tracks "
        "mostly on one plane): try --rotation only if the camera only turned");
  Say("FAILED, " + failure);
  // A word that names a setting is said last as the command that sets it.
  for (const std::string& line :
       RemedyCommand::Lines(transcript.Messages(), m_numbers, m_command, m_options))
    Say(line);
  return 1;
}

// The summary names the files where they are now; a figure it cannot know is left out. What it
// names is looked at in the folder held, not through a name.
void MainJob::Summary(const std::string& dest, bool replaced) {
  const FileSystem::Folder* held = replaced ? &m_transaction->Root() : m_transaction->RunFolder();
  // A run folder others moved: its name no longer leads to this run's files.
  const bool there = replaced || m_transaction->RunFolderPath() == m_run;
  const std::string transcript = replaced ? dest + "/transcript.txt" : m_transcript->Where();
  const std::string console = replaced ? dest + "/console.log" : m_console->Where();
  // Only the frames that are files count: a link or a folder at a frame's name is not one.
  long written = 0;
  {
    FolderHandle undistorted;
    std::vector<std::string> frames;
    if (undistorted.Open(m_files, held, "undistorted") == 0) m_files.List(*undistorted, &frames);
    written = std::count_if(frames.begin(), frames.end(), [&](const std::string& name) {
      return OutputTransaction::IsOutputName("undistorted/" + name) &&
             m_files.KindOf(*undistorted, name) == FileSystem::Kind::kFile;
    });
  }
  const auto file = [&](const char* name) {
    return there && m_files.KindOf(*held, name) == FileSystem::Kind::kFile;
  };
  std::printf("== outputs of this run\n");
  const bool solved = !m_final_error.empty() && m_final_error != "--";
  std::printf("final error:           %s\n", solved ? m_final_error.c_str() : "none");
  if (const std::string options = m_options.ShotOptions(); !options.empty())
    std::printf("shot options:          %s\n", options.c_str());
  if (file("project.tpj")) std::printf("project:               %s/project.tpj\n", dest.c_str());
  if (there) std::printf("undistorted frames:    %ld in %s/undistorted\n", written, dest.c_str());
  if (file("document.txt")) std::printf("host document:         %s/document.txt\n", dest.c_str());
  if (there || m_transcript->Moved())
    std::printf("transcript, console:   %s, %s\n", transcript.c_str(), console.c_str());
  std::printf("wall time, peak memory: %.2f s, %ld MiB (the host program)\n", m_seconds,
              m_peak_kib / 1024);
  std::fflush(stdout);
}

}  // namespace job
