#include "job/OutputTransaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

namespace job {

namespace {

using Kind = FileSystem::Kind;

constexpr const char* kFrames = "undistorted";
constexpr const char* kFramePrefix = "undistorted/undist";

// A name a killed job left in the folder: the prefix and letters or digits.
bool is_left_name(const std::string& name, const std::string& prefix) {
  return name.size() > prefix.size() && name.starts_with(prefix) &&
         std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

std::string reason(int error) { return std::strerror(error); }

// A line of a file for a message: printable, and short.
std::string shown_line(const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < line.size() && i < 60; ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x20 && c < 0x7f) {
      text += static_cast<char>(c);
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02x", c);
      text += code;
    }
  }
  return "\"" + text + (line.size() > 60 ? "...\"" : "\"");
}

constexpr const char* kManifestHeader =
    "# What main jobs wrote in this folder: a later run replaces these, no other.";

// A path as a shell command line takes it.
std::string shell_word(const std::string& path) {
  const bool plain = std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("/._-+:,@%=", c);
  });
  if (plain && !path.empty()) return path;
  std::string quoted = "'";
  for (char c : path) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

const std::vector<std::string>& OutputTransaction::FixedOutputs() {
  static const std::vector<std::string> names = {"project.tpj",    "document.txt", "job.txt",
                                                 "transcript.txt", "console.log",  "time.txt"};
  return names;
}

std::string OutputTransaction::FrameName(int file_index) {
  char name[64];
  std::snprintf(name, sizeof name, "%s%05d.png", kFramePrefix, file_index);
  return name;
}

bool OutputTransaction::IsOutputName(const std::string& name) {
  const auto& fixed = FixedOutputs();
  if (std::find(fixed.begin(), fixed.end(), name) != fixed.end()) return true;
  const std::string prefix = kFramePrefix, suffix = ".png";
  if (name.size() < prefix.size() + 5 + suffix.size() || !name.starts_with(prefix) ||
      !name.ends_with(suffix))
    return false;
  return std::all_of(name.begin() + static_cast<long>(prefix.size()),
                     name.end() - static_cast<long>(suffix.size()),
                     [](char c) { return c >= '0' && c <= '9'; });
}

OutputTransaction::OutputTransaction(FileSystem& files, std::string folder)
    : m_files(files), m_folder(std::move(folder)) {}

bool OutputTransaction::Present(const std::string& path) const {
  return m_files.KindOf(path) != Kind::kNone;
}

int OutputTransaction::WriteWhole(const std::string& path, const std::string& text,
                                  std::string* failed) {
  // The draft's folder is new and the job's: nobody can have put anything at the draft's name.
  std::string drafts;
  int error = m_files.MakeUniqueFolder(Path(kRunPrefix), &drafts);
  if (error != 0) {
    *failed = path;
    return error;
  }
  const std::string draft = drafts + path.substr(path.rfind('/'));
  const std::string folder = path.substr(0, path.rfind('/'));
  error = m_files.Write(draft, text);
  if (error == 0) error = m_files.Sync(draft);
  if (error == 0) error = m_files.Rename(draft, path);
  if (error == 0) error = m_files.Sync(folder);
  if (error != 0) {
    m_files.Remove(draft);
    *failed = path;
  }
  m_files.Remove(drafts);
  return error;
}

bool OutputTransaction::OnlyTheJobs(const std::string& path) const {
  std::vector<std::string> names;
  if (m_files.KindOf(path) != Kind::kFolder || m_files.List(path, &names) != 0) return false;
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    const std::string entry = path + "/" + name;
    const Kind kind = m_files.KindOf(entry);
    if (name == kFrames || name == kSample) {
      std::vector<std::string> inside;
      if (kind != Kind::kFolder || m_files.List(entry, &inside) != 0) return false;
      return std::all_of(inside.begin(), inside.end(), [&](const std::string& n) {
        return m_files.KindOf(entry + "/" + n) == Kind::kFile &&
               (name == kSample || IsOutputName(name + "/" + n));
      });
    }
    return kind == Kind::kFile && (IsOutputName(name) || name == kManifest);
  });
}

std::string OutputTransaction::KindText(const std::string& name) const {
  switch (m_files.KindOf(Path(name))) {
    case Kind::kFolder:
      return "a folder";
    case Kind::kLink:
      return "a symbolic link";
    case Kind::kOther:
      return "a FIFO, socket or device";
    default:
      return "";
  }
}

std::string OutputTransaction::ManifestText(const std::set<std::string>& names) const {
  std::string text = std::string(kManifestHeader) + "\n";
  for (const std::string& name : names) text += name + "\n";
  return text;
}

std::set<std::string> OutputTransaction::PresentOutputs() const {
  std::set<std::string> names;
  for (const std::string& name : FixedOutputs())
    if (m_files.KindOf(Path(name)) == Kind::kFile) names.insert(name);
  std::vector<std::string> frames;
  m_files.List(Path(kFrames), &frames);
  for (const std::string& frame : frames) {
    const std::string name = std::string(kFrames) + "/" + frame;
    if (IsOutputName(name) && m_files.KindOf(Path(name)) == Kind::kFile) names.insert(name);
  }
  return names;
}

bool OutputTransaction::Open(bool legacy, std::vector<std::string>* notes, std::string* error) {
  m_refused = false;
  // The job's own names hold its own files: anything else there is the user's.
  for (const char* name : {kManifest, kJournal}) {
    const std::string kind = KindText(name);
    if (!kind.empty()) {
      m_refused = true;
      *error = Path(name) + " is " + kind + ", not the " +
               (name == std::string(kManifest) ? "list of outputs" : "journal") +
               " main jobs keep under that name: move it away or choose another OUTPUT-FOLDER";
      return false;
    }
  }
  std::vector<std::string> recovered;  // outputs an earlier version's replacement moved in
  if (Present(Path(kJournal))) {
    if (!Recover(&recovered, notes, error)) return false;
    notes->push_back("finished the replacement of the outputs in " + m_folder +
                     " that an interrupted run had begun");
  }

  m_recorded.clear();
  std::string text;
  const int read = m_files.Read(Path(kManifest), &text, kListLimit);
  if (read == 0) {
    std::string why;
    if (!text.starts_with(std::string(kManifestHeader) + "\n")) {
      why = "its first line is not the one main jobs write";
    } else {
      std::istringstream lines(text.substr(std::strlen(kManifestHeader) + 1));
      int number = 1;
      for (std::string line; why.empty() && std::getline(lines, line);) {
        ++number;
        if (IsOutputName(line) || line == kSample)
          m_recorded.insert(line);
        else
          why = "line " + std::to_string(number) + " names no output: " + shown_line(line);
      }
    }
    if (!why.empty()) {
      m_refused = true;
      *error = Path(kManifest) + " is not a list of outputs a main job wrote (" + why +
               "): move it away or choose another OUTPUT-FOLDER";
      return false;
    }
  } else if (read != ENOENT) {
    m_refused = true;
    *error = Path(kManifest) + ", the list of the outputs main jobs wrote, cannot be read (" +
             (read == EFBIG ? "longer than a list a main job writes" : reason(read)) +
             "): move it away or choose another OUTPUT-FOLDER";
    return false;
  } else if (legacy) {
    // No manifest yet where an earlier version of the job worked: its outputs and sample there
    // are the job's. Any other folder holds none.
    m_recorded = PresentOutputs();
    if (m_files.KindOf(Path(kSample)) == Kind::kFolder) m_recorded.insert(kSample);
  }
  // Nothing is cleared in a folder the job refuses.
  ClearLeftovers(notes);
  bool changed = read != 0;
  for (const std::string& name : recovered)
    if (IsOutputName(name)) changed = m_recorded.insert(name).second || changed;
  std::string failed;
  if (changed) {
    if (const int e = WriteWhole(Path(kManifest), ManifestText(m_recorded), &failed)) {
      *error = "cannot write " + failed + ": " + reason(e);
      return false;
    }
  }
  return true;
}

// Left by jobs that ended without cleaning up (SIGKILL, the machine down). Under the lock nothing
// else works here: the earlier outputs set aside by a replacement that finished go, and so does a
// journal draft of an earlier version whose replacement never began; a run folder holding nothing
// the host program wrote goes; any other is named, as it may hold what its user wants to see.
// Only what a job writes is removed: a folder holding anything else stays, named.
void OutputTransaction::ClearLeftovers(std::vector<std::string>* notes) {
  const std::string draft = std::string(kJournal) + ".new";
  std::string text, why;
  Journal unused;
  if (m_files.Read(Path(draft), &text, kListLimit) == 0 && ParseJournal(text, &unused, &why) &&
      m_files.Remove(Path(draft)) == 0)
    notes->push_back("removed " + Path(draft) + ", the draft of a replacement that never began");
  std::vector<std::string> names;
  m_files.List(m_folder, &names);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (m_files.KindOf(Path(name)) != Kind::kFolder) continue;
    const std::string remove = "; remove them with: rm -rf -- " + shell_word(Path(name));
    if (is_left_name(name, kAsidePrefix)) {
      if (OnlyTheJobs(Path(name)))
        m_files.RemoveTree(Path(name));
      else
        notes->push_back(Path(name) + " holds files no main job set aside" + remove);
    } else if (is_left_name(name, kRunPrefix)) {
      std::vector<std::string> inside, frames;
      m_files.List(Path(name), &inside);
      const int listed = m_files.List(Path(name + "/" + kFrames), &frames);
      const bool unused =
          frames.empty() && std::all_of(inside.begin(), inside.end(), [&](const std::string& n) {
            const Kind kind = m_files.KindOf(Path(name + "/" + n));
            return n == kFrames ? kind == Kind::kFolder && listed == 0
                                : kind == Kind::kFile && (n == "job.txt" || n == kManifest);
          });
      if (unused)
        m_files.RemoveTree(Path(name));
      else
        notes->push_back("an earlier run that did not replace the outputs left its files in " +
                         Path(name) + remove);
    }
  }
}

bool OutputTransaction::HasEarlierOutputs() const {
  return std::any_of(m_recorded.begin(), m_recorded.end(), [this](const std::string& name) {
    return (IsOutputName(name) || name == kSample) && Present(Path(name));
  });
}

std::string OutputTransaction::InTheWay(const std::vector<std::string>& names) const {
  // The frames' folder, and what runs wrote (it moves aside), are of the kind a run writes there.
  const Kind frames = m_files.KindOf(Path(kFrames));
  if (frames != Kind::kNone && frames != Kind::kFolder) return kFrames;
  std::vector<std::string> all = names;
  all.insert(all.end(), m_recorded.begin(), m_recorded.end());
  for (const std::string& name : all) {
    const Kind kind = m_files.KindOf(Path(name));
    const Kind written = name == kSample ? Kind::kFolder : Kind::kFile;
    if (kind != Kind::kNone && (!m_recorded.count(name) || kind != written)) return name;
  }
  return "";
}

bool OutputTransaction::Record(const std::string& name, std::string* error) {
  std::set<std::string> names = m_recorded;
  names.insert(name);
  std::string failed;
  if (const int e = WriteWhole(Path(kManifest), ManifestText(names), &failed)) {
    *error = "cannot write " + failed + ": " + reason(e);
    return false;
  }
  m_recorded = std::move(names);
  return true;
}

bool OutputTransaction::MakeRunFolder(std::string* run, std::string* error) {
  int e = m_files.MakeUniqueFolder(Path(kRunPrefix), run);
  if (e == 0) e = m_files.MakeFolder(*run + "/" + kFrames);
  if (e != 0) {
    *error = "cannot write in " + m_folder + ": " + reason(e);
    if (!run->empty()) m_files.RemoveTree(*run);
    return false;
  }
  return true;
}

bool OutputTransaction::ParseJournal(const std::string& text, Journal* journal,
                                     std::string* error) {
  bool stale_listed = false;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string key, name;
    words >> key;
    // A name a line of the journal may hold: a folder of its own, or one a run writes.
    auto movable = [](const std::string& n) {
      return OutputTransaction::IsOutputName(n) || n == kManifest;
    };
    while (words >> name) {
      if (key == "run" && is_left_name(name, kRunPrefix)) {
        journal->run = name;
      } else if (key == "old" && is_left_name(name, kAsidePrefix)) {
        journal->aside = name;
      } else if (key == "new" && movable(name)) {
        journal->fresh.push_back(name);
      } else if (key == "stale" && movable(name)) {
        journal->stale.push_back(name);
        stale_listed = true;
      } else {
        *error = "a line this job does not take: " + shown_line(line);
        return false;
      }
    }
  }
  if (journal->run.empty()) {
    *error = "it names no run folder";
    return false;
  }
  journal->old_format = !stale_listed;
  return true;
}

bool OutputTransaction::ReadJournal(Journal* journal, std::string* error) const {
  std::string text;
  if (const int e = m_files.Read(Path(kJournal), &text, kListLimit)) {
    *error = "cannot read it: " + (e == EFBIG ? std::string("longer than a journal a job writes")
                                              : reason(e));
    return false;
  }
  if (!ParseJournal(text, journal, error)) return false;
  // Its folders and undistorted/ in each are folders, not links that lead elsewhere.
  const auto folder = [this](const std::string& path) {
    return m_files.KindOf(path) == Kind::kFolder &&
           (m_files.KindOf(path + "/" + kFrames) == Kind::kFolder ||
            m_files.KindOf(path + "/" + kFrames) == Kind::kNone);
  };
  if (journal->aside.empty() || !folder(Path(journal->run)) || !folder(Path(journal->aside)) ||
      !folder(m_folder)) {
    *error = "it names no run folder and folder of the earlier outputs that are there";
    return false;
  }
  // An earlier version's journal lists only the names moved in: every other output of the job in
  // the folder was to go aside.
  if (journal->old_format) {
    const std::set<std::string> fresh(journal->fresh.begin(), journal->fresh.end());
    for (const std::string& name : PresentOutputs())
      if (fresh.count(name) == 0) journal->stale.push_back(name);
  }
  return true;
}

int OutputTransaction::MoveIn(const Journal& journal, std::string* failed) {
  const std::string run = Path(journal.run), aside = Path(journal.aside);
  std::vector<std::string> names = journal.fresh;
  names.insert(names.end(), journal.stale.begin(), journal.stale.end());
  const std::set<std::string> fresh_names(journal.fresh.begin(), journal.fresh.end());
  const bool frames = std::any_of(names.begin(), names.end(), [](auto& n) {
    return n.starts_with(std::string(kFrames) + "/");
  });
  if (frames) {
    for (const std::string& folder : {Path(kFrames), aside + "/" + kFrames}) {
      if (Present(folder)) continue;
      if (const int e = m_files.MakeFolder(folder)) {
        *failed = folder;
        return e;
      }
    }
  }
  for (const std::string& name : names) {
    const bool fresh = fresh_names.count(name) != 0;
    // A fresh name still in the run folder has not moved yet: what the folder holds under it is
    // the earlier output.
    const bool waiting = fresh && Present(run + "/" + name);
    // Only files move: anything else under an output's name is not a job's.
    for (const std::string& path : {run + "/" + name, Path(name), aside + "/" + name}) {
      const Kind kind = m_files.KindOf(path);
      if (kind != Kind::kNone && kind != Kind::kFile) {
        *failed = path;
        return EEXIST;
      }
    }
    if (Present(Path(name)) && (waiting || !fresh)) {
      if (const int e = m_files.Rename(Path(name), aside + "/" + name)) {
        *failed = Path(name);
        return e;
      }
    }
    if (waiting) {
      if (const int e = m_files.Rename(run + "/" + name, Path(name))) {
        *failed = run + "/" + name;
        return e;
      }
    }
  }
  return 0;
}

int OutputTransaction::MoveBack(const Journal& journal) {
  const std::string run = Path(journal.run), aside = Path(journal.aside);
  std::vector<std::string> names = journal.fresh;
  names.insert(names.end(), journal.stale.begin(), journal.stale.end());
  const std::set<std::string> fresh_names(journal.fresh.begin(), journal.fresh.end());
  int error = 0;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string& name = *it;
    const bool fresh = fresh_names.count(name) != 0;
    // Every fresh name was in the run folder: one that is not has moved in.
    if (fresh && !Present(run + "/" + name) && Present(Path(name))) {
      if (const int e = m_files.Rename(Path(name), run + "/" + name)) {
        error = error != 0 ? error : e;
        continue;
      }
    }
    if (Present(aside + "/" + name) && !Present(Path(name))) {
      if (const int e = m_files.Rename(aside + "/" + name, Path(name)))
        error = error != 0 ? error : e;
    }
  }
  return error;
}

bool OutputTransaction::Recover(std::vector<std::string>* recovered,
                                std::vector<std::string>* notes, std::string* error) {
  const std::string cannot = "an interrupted replacement of the outputs in " + m_folder +
                             " cannot be finished: " + Path(kJournal) +
                             " names the folders holding the earlier and the newer outputs; "
                             "remove it once you have kept what you need";
  Journal journal;
  std::string why, failed;
  if (!ReadJournal(&journal, &why)) {
    m_refused = true;
    *error = Path(kJournal) + " is not the journal of a replacement a main job began (" + why +
             "); a main job's names the folders holding the earlier and the newer outputs: move "
             "it away once you have kept what you need";
    return false;
  }
  int e = MoveIn(journal, &failed);
  if (e == 0) e = m_files.Sync(m_folder);
  if (e == 0 && Present(Path(kFrames))) e = m_files.Sync(Path(kFrames));
  if (e == 0) e = m_files.Remove(Path(kJournal));
  if (e != 0) {
    *error = cannot + " (" + (failed.empty() ? m_folder : failed) + ": " + reason(e) + ")";
    return false;
  }
  m_files.Sync(m_folder);
  // The journal's folders go when they hold only what a run put there.
  for (const std::string& name : {journal.aside, journal.run}) {
    if (OnlyTheJobs(Path(name)))
      m_files.RemoveTree(Path(name));
    else
      notes->push_back(Path(name) + " holds files no main job moved there; remove them with: " +
                       "rm -rf -- " + shell_word(Path(name)));
  }
  if (journal.old_format) *recovered = journal.fresh;
  return true;
}

OutputTransaction::Result OutputTransaction::Commit(const std::string& run, std::string* error) {
  const std::string cannot = "cannot move this run's outputs into " + m_folder + ": ";
  m_aside.clear();
  Journal journal;
  journal.run = run.substr(run.rfind('/') + 1);
  for (const std::string& name : FixedOutputs())
    if (m_files.KindOf(run + "/" + name) == Kind::kFile) journal.fresh.push_back(name);
  std::vector<std::string> frames;
  m_files.List(run + "/" + kFrames, &frames);
  std::sort(frames.begin(), frames.end());
  for (const std::string& frame : frames) {
    const std::string name = std::string(kFrames) + "/" + frame;
    if (IsOutputName(name) && m_files.KindOf(run + "/" + name) == Kind::kFile)
      journal.fresh.push_back(name);
  }
  // Never a file no run wrote, whatever its name (a frame number nobody foresaw).
  const std::string blocking = InTheWay(journal.fresh);
  if (!blocking.empty()) {
    const std::string kind = KindText(blocking);
    *error = cannot + Path(blocking) + " is in the way" + (kind.empty() ? "" : " (" + kind + ")") +
             ": no main job wrote it";
    return Result::kKept;
  }
  if (const Kind kind = m_files.KindOf(Path(kFrames)); kind != Kind::kNone && kind != Kind::kFolder) {
    *error = cannot + Path(kFrames) + " is not a folder";
    return Result::kKept;
  }
  const std::set<std::string> fresh_names(journal.fresh.begin(), journal.fresh.end());
  std::set<std::string> recorded;
  for (const std::string& name : m_recorded) {
    const bool fresh = fresh_names.count(name) != 0;
    if (!IsOutputName(name))
      recorded.insert(name);
    else if (!fresh && Present(Path(name)))
      journal.stale.push_back(name);
  }
  recorded.insert(journal.fresh.begin(), journal.fresh.end());
  std::string text = "run " + journal.run + "\n";
  journal.fresh.push_back(kManifest);

  // This run's files, its manifest and the journal on the disk before the first rename.
  int e = 0;
  std::string failed;
  auto step = [&e, &failed](const std::string& path, int result) {
    if (e == 0 && result != 0) {
      e = result;
      failed = path;
    }
    return e == 0;
  };
  const std::string manifest = run + "/" + kManifest, draft = run + "/" + kJournal;
  bool made_frames = false, placed = false;
  step(manifest, m_files.Write(manifest, ManifestText(recorded)));
  for (const std::string& name : journal.fresh)
    if (e == 0) step(run + "/" + name, m_files.Sync(run + "/" + name));
  if (e == 0) step(run + "/" + kFrames, m_files.Sync(run + "/" + kFrames));
  if (e == 0) step(run, m_files.Sync(run));
  if (e == 0 && step(Path(kAsidePrefix), m_files.MakeUniqueFolder(Path(kAsidePrefix), &m_aside)))
    journal.aside = m_aside.substr(m_aside.rfind('/') + 1);
  if (e == 0 && !Present(Path(kFrames)))
    made_frames = step(Path(kFrames), m_files.MakeFolder(Path(kFrames)));
  if (e == 0) {
    text += "old " + journal.aside + "\n";
    for (const std::string& name : journal.fresh) text += "new " + name + "\n";
    for (const std::string& name : journal.stale) text += "stale " + name + "\n";
    step(draft, m_files.Write(draft, text));
    if (e == 0) step(draft, m_files.Sync(draft));
    if (e == 0) placed = step(draft, m_files.Rename(draft, Path(kJournal)));
    if (e == 0) step(m_folder, m_files.Sync(m_folder));
  }
  if (e != 0) {
    // Nothing has moved.
    *error = cannot + failed + ": " + reason(e);
    m_files.Remove(draft);
    // A journal that cannot go promises the replacement: the next job finishes it.
    if (placed && m_files.Remove(Path(kJournal)) != 0) return Result::kHalfDone;
    if (!m_aside.empty()) m_files.RemoveTree(m_aside);
    if (made_frames) m_files.Remove(Path(kFrames));
    m_files.Remove(manifest);
    return Result::kKept;
  }

  std::string moving;
  const int moved = MoveIn(journal, &moving);
  step(moving, moved);
  if (e == 0) step(m_folder, m_files.Sync(m_folder));
  if (e == 0) step(Path(kFrames), m_files.Sync(Path(kFrames)));
  if (e != 0) {
    *error = cannot + failed + ": " + reason(e);
    int undone = MoveBack(journal);
    if (undone == 0 && made_frames) undone = m_files.Remove(Path(kFrames));
    if (undone == 0) undone = m_files.Sync(m_folder);
    if (undone == 0) undone = m_files.Remove(Path(kJournal));
    if (undone != 0) return Result::kHalfDone;
    m_files.Sync(m_folder);
    m_files.RemoveTree(m_aside);
    m_files.Remove(manifest);
    return Result::kKept;
  }
  // Replaced. What is left only tidies up: should it fail, the next job does it.
  if (m_files.Remove(Path(kJournal)) == 0) {
    m_files.Sync(m_folder);
    m_files.RemoveTree(m_aside);
    m_files.RemoveTree(run);
  }
  m_recorded = std::move(recorded);
  return Result::kReplaced;
}

}  // namespace job
