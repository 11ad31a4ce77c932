#include "job/OutputTransaction.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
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

// Permission bits as ls shows them in octal: 775.
std::string mode_text(unsigned mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%03o", mode & 0777);
  return text;
}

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

bool OutputTransaction::IsSampleName(const std::string& name) {
  const std::string prefix = std::string(kSample) + "/";
  if (name.size() <= prefix.size() || name.size() > prefix.size() + 200 ||
      !name.starts_with(prefix))
    return false;
  // One printable name, not hidden.
  const std::string rest = name.substr(prefix.size());
  return rest[0] != '.' && std::all_of(rest.begin(), rest.end(),
                                       [](char c) { return c > 0x20 && c < 0x7f && c != '/'; });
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

int OutputTransaction::OpenPlace(const std::string& name, Place* place) const {
  place->name = name;
  place->frames.Close();
  int e = name.empty() ? place->top.Open(m_files, nullptr, m_folder)
                       : place->top.Open(m_files, &*m_root.top, name);
  if (e != 0) return e;
  // undistorted/ is held when it is a folder; a link there is not followed, nor taken.
  if (m_files.KindOf(*place->top, kFrames) == Kind::kFolder)
    e = place->frames.Open(m_files, &*place->top, kFrames);
  return e;
}

const FileSystem::Folder* OutputTransaction::In(const Place& place, const std::string& name,
                                                std::string* leaf) const {
  const std::string frames = std::string(kFrames) + "/";
  if (name.starts_with(frames)) {
    *leaf = name.substr(frames.size());
    return place.frames.IsOpen() ? &*place.frames : nullptr;
  }
  *leaf = name;
  return place.top.IsOpen() && name.find('/') == std::string::npos ? &*place.top : nullptr;
}

FileSystem::Kind OutputTransaction::KindIn(const Place& place, const std::string& name) const {
  std::string leaf;
  const FileSystem::Folder* folder = In(place, name, &leaf);
  return folder == nullptr ? Kind::kNone : m_files.KindOf(*folder, leaf);
}

void OutputTransaction::NoteChanged(const std::string& name, Kind kind,
                                    const std::string& while_doing) {
  std::string what = kind == Kind::kNone     ? "gone"
                     : kind == Kind::kFolder ? "a folder"
                     : kind == Kind::kLink   ? "a symbolic link"
                     : kind == Kind::kFile   ? "a file no main job wrote"
                                             : "a FIFO, socket or device";
  m_changed.push_back(Path(name) + " is now " + what + ", put there " + while_doing);
}

int OutputTransaction::RemoveOwn(const std::string& name, const Place& into,
                                 const std::string* text) {
  const FileSystem::Folder& root = *m_root.top;
  const std::string done = name + ".done";
  int e = m_files.Move(root, name, *into.top, done);
  if (e != 0) return e;
  std::string held;
  const Kind kind = m_files.KindOf(*into.top, done);
  if (kind != Kind::kFile ||
      (text != nullptr &&
       (m_files.Read(*into.top, done, &held, text->size()) != 0 || held != *text))) {
    m_files.Move(*into.top, done, root, name);
    NoteChanged(name, kind, "while the job worked");
    return EEXIST;
  }
  m_files.Remove(*into.top, done);
  return 0;
}

int OutputTransaction::MakeOwnFolder(const std::string& prefix, std::string* made, Place* place,
                                     std::string* failed) {
  const FileSystem::Folder& root = *m_root.top;
  *place = Place();
  int e = m_files.MakeUniqueFolder(root, prefix, made);
  if (e != 0) {
    *failed = Path(prefix + "XXXXXX") + ": " + reason(e);
    return e;
  }
  e = OpenPlace(*made, place);
  if (e != 0) {
    // Only an empty folder goes: the one just made, or nobody's work; never what was put at its
    // name.
    if (m_files.KindOf(root, *made) == Kind::kFolder) m_files.Remove(root, *made);
    *place = Place();
    *failed = Path(*made) + ", the folder the job had just made: " + reason(e);
    return e;
  }
  // The mark is the job's file whatever folder it went into: its owner is the one the file system
  // gives the job's entries here.
  FileSystem::Owner mark, folder;
  e = m_files.MakePrivateFile(*place->top, kMark, &mark);
  if (e != 0) {
    *failed = place->top->Name(kMark) + ": " + reason(e);
  } else {
    const bool kept = m_files.Private(*place->top);
    if (!kept) {
      // Of another owner than the job's files: another user's, put in place of the one the job
      // made. It stays theirs, as does a folder whose owner cannot be told: only the mark goes.
      // Of the job's own user, it is the one the job made, on a file system that fixes the mode of
      // every folder (an exFAT drive mounted with a dmask keeps files private, folders open).
      const bool told = m_files.OwnerOf(*place->top, &folder);
      const int why = told ? 0 : errno;
      std::string refused;
      if (!told)
        refused = Path(*made) + ": its owner cannot be read (" + reason(why) +
                  "), so it cannot be told to be the folder the job had just made there";
      else if (folder.uid != mark.uid)
        refused = Path(*made) + " is not the folder the job had just made there: another user " +
                  "(uid " + std::to_string(folder.uid) + ") put theirs in its place";
      if (!refused.empty()) {
        m_files.Remove(*place->top, kMark);
        *place = Place();
        *failed = refused;
        return told ? EPERM : why;
      }
      // Made and held by the job, on a file system that fixes owners or modes.
      if (!m_unkept) m_unkept_owner = folder;
      m_unkept = true;
    }
    // What it keeps of the job's folders, learnt from one the job made: its files may be kept
    // private while its folders are not.
    if (!m_privacy.known) m_privacy = {true, kept, mark.uid};
  }
  if (e != 0) {
    m_files.RemoveTree(root, *made, &*place->top);
    *place = Place();
  }
  return e;
}

bool OutputTransaction::Mine(const FileSystem::Folder& folder) {
  if (m_files.Private(folder)) return true;
  FileSystem::Owner owner;
  if (!m_files.OwnerOf(folder, &owner)) return false;
  if (!m_privacy.known) {
    // Learnt from a folder of the job's, made for that.
    std::string name, failed;
    Place probe;
    if (MakeOwnFolder(kRunPrefix, &name, &probe, &failed) == 0)
      m_files.RemoveTree(*m_root.top, name, &*probe.top);
  }
  return m_privacy.known && !m_privacy.kept && owner.uid == m_privacy.uid;
}

bool OutputTransaction::IsOwnFolder(const Place& place) {
  return place.top.IsOpen() && Mine(*place.top) && m_files.KindOf(*place.top, kMark) == Kind::kFile;
}

std::string OutputTransaction::PrivacyNote() {
  if (!m_unkept || m_noted) return "";
  m_noted = true;
  return m_folder + " is on a file system that does not keep the job's folders private (it makes " +
         "them mode " + mode_text(m_unkept_owner.mode) + ", owner uid " +
         std::to_string(m_unkept_owner.uid) +
         ", whatever the job asks): other users who can write there could change a run's files " +
         "before they replace the outputs";
}

int OutputTransaction::WriteWhole(const std::string& name, const std::string& text,
                                  std::string* failed) {
  const FileSystem::Folder& root = *m_root.top;
  // The draft's folder is new and the job's: nobody can have put anything at the draft's name.
  std::string drafts, why;
  Place draft_place;
  int error = MakeOwnFolder(kRunPrefix, &drafts, &draft_place, &why);
  if (error != 0) {
    *failed = Path(name) + ": " + why;
    return error;
  }
  const FileSystem::Folder& draft = *draft_place.top;
  if (error == 0) error = m_files.Write(draft, name, text);
  if (error == 0) error = m_files.Sync(draft, name);
  if (error == 0) {
    // Swapped in one step, so that what was at the name is looked at where nobody else can change
    // it: anything but the job's file goes back. Where the file system cannot swap, a look just
    // before the rename.
    const Kind kind = m_files.KindOf(root, name);
    if (kind == Kind::kNone) {
      error = m_files.Move(draft, name, root, name);
    } else {
      error = m_files.Exchange(draft, name, root, name);
      if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP) {
        error = kind == Kind::kFile ? m_files.Rename(draft, name, root, name) : EEXIST;
      } else if (error == 0 && m_files.KindOf(draft, name) != Kind::kFile) {
        const Kind found = m_files.KindOf(draft, name);
        m_files.Exchange(draft, name, root, name);
        NoteChanged(name, found, "while the job rewrote it");
        error = EEXIST;
      }
    }
  }
  if (error == 0) error = m_files.Sync(root, ".");
  if (error != 0) *failed = Path(name) + ": " + reason(error);
  m_files.Remove(draft, name);
  m_files.Remove(draft, kMark);
  draft_place = Place();
  m_files.Remove(root, drafts);
  return error;
}

bool OutputTransaction::IsSampleFile(const std::string& name) const {
  const std::string full = std::string(kSample) + "/" + name;
  if (m_recorded.count(full)) return true;
  // An earlier version recorded the folder alone, and put only its files in it.
  const bool listed = std::any_of(m_recorded.begin(), m_recorded.end(),
                                  [](const std::string& n) { return IsSampleName(n); });
  return !listed && m_recorded.count(kSample) != 0;
}

bool OutputTransaction::OnlyTheJobs(const Place& place) const {
  std::vector<std::string> names;
  if (!place.top.IsOpen() || m_files.List(*place.top, &names) != 0) return false;
  return std::all_of(names.begin(), names.end(), [&](const std::string& name) {
    const Kind kind = m_files.KindOf(*place.top, name);
    if (name == kFrames || name == kSample) {
      FolderHandle folder;
      std::vector<std::string> inside;
      if (kind != Kind::kFolder || folder.Open(m_files, &*place.top, name) != 0 ||
          m_files.List(*folder, &inside) != 0)
        return false;
      return std::all_of(inside.begin(), inside.end(), [&](const std::string& n) {
        return m_files.KindOf(*folder, n) == Kind::kFile &&
               (name == kSample ? IsSampleFile(n) : IsOutputName(name + "/" + n));
      });
    }
    return kind == Kind::kFile && (IsOutputName(name) || name == kManifest || name == kMark);
  });
}

void OutputTransaction::RemoveIfTheJobs(const Place& place, const std::string& why,
                                        std::vector<std::string>* notes) {
  if (m_files.IsAt(*m_root.top, place.name, *place.top) && OnlyTheJobs(place) &&
      m_files.RemoveTree(*m_root.top, place.name, &*place.top) == 0)
    return;
  // Its name holds another entry by now: that one is never named as removable.
  if (!m_files.IsAt(*m_root.top, place.name, *place.top)) {
    notes->push_back(Path(place.name) + " is no longer the folder the job left there: others " +
                     "moved or replaced it");
    return;
  }
  notes->push_back(Path(place.name) + " " + why + "; remove them with: rm -rf -- " +
                   shell_word(Path(place.name)));
}

std::string OutputTransaction::KindText(const std::string& name) const {
  Kind kind = Kind::kNone;
  if (name.starts_with(std::string(kSample) + "/")) {
    FolderHandle sample;
    if (m_root.top.IsOpen() && sample.Open(m_files, &*m_root.top, kSample) == 0)
      kind = m_files.KindOf(*sample, name.substr(std::strlen(kSample) + 1));
  } else {
    kind = KindIn(m_root, name);
  }
  switch (kind) {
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
    if (KindIn(m_root, name) == Kind::kFile) names.insert(name);
  std::vector<std::string> frames;
  if (m_root.frames.IsOpen()) m_files.List(*m_root.frames, &frames);
  for (const std::string& frame : frames) {
    const std::string name = std::string(kFrames) + "/" + frame;
    if (IsOutputName(name) && KindIn(m_root, name) == Kind::kFile) names.insert(name);
  }
  return names;
}

bool OutputTransaction::Open(bool legacy, std::vector<std::string>* notes, std::string* error,
                             const FileSystem::Folder* held) {
  m_refused = false;
  m_changed.clear();
  if (const int e = OpenPlace("", &m_root)) {
    *error = "cannot open the output folder " + m_folder + ": " + reason(e);
    return false;
  }
  // Only the folder the job locked: a replacement finished in another would race its own job.
  if (held != nullptr && !m_files.Same(*m_root.top, *held)) {
    m_root = Place();
    *error = m_folder + " was replaced by another folder while the job opened it";
    return false;
  }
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
  if (Present(kJournal)) {
    if (!Recover(&recovered, notes, error)) return false;
    notes->push_back("finished the replacement of the outputs in " + m_folder +
                     " that an interrupted run had begun");
  }

  m_recorded.clear();
  std::string text;
  const int read = m_files.Read(*m_root.top, kManifest, &text, kListLimit);
  if (read == 0) {
    std::string why;
    if (!text.starts_with(std::string(kManifestHeader) + "\n")) {
      why = "its first line is not the one main jobs write";
    } else {
      std::istringstream lines(text.substr(std::strlen(kManifestHeader) + 1));
      int number = 1;
      for (std::string line; why.empty() && std::getline(lines, line);) {
        ++number;
        if (IsOutputName(line) || line == kSample || IsSampleName(line))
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
    if (KindIn(m_root, kSample) == Kind::kFolder) m_recorded.insert(kSample);
  }
  // Nothing is cleared in a folder the job refuses.
  ClearLeftovers(notes);
  bool changed = read != 0;
  for (const std::string& name : recovered)
    if (IsOutputName(name)) changed = m_recorded.insert(name).second || changed;
  std::string failed;
  if (changed) {
    if (WriteWhole(kManifest, ManifestText(m_recorded), &failed) != 0) {
      *error = "cannot write " + failed;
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
  const FileSystem::Folder& root = *m_root.top;
  const std::string draft = std::string(kJournal) + ".new";
  std::string text, why;
  Journal unused;
  if (m_files.Read(root, draft, &text, kListLimit) == 0 && ParseJournal(text, &unused, &why) &&
      m_files.Remove(root, draft) == 0)
    notes->push_back("removed " + Path(draft) + ", the draft of a replacement that never began");
  std::vector<std::string> names;
  m_files.List(root, &names);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    if (m_files.KindOf(root, name) != Kind::kFolder) continue;
    const bool aside = is_left_name(name, kAsidePrefix), run = is_left_name(name, kRunPrefix);
    if (!aside && !run) continue;
    Place place;
    if (OpenPlace(name, &place) != 0) continue;
    // A job that is alive holds its run folder locked: not a killed run's.
    if (m_files.Lock(*place.top) == EWOULDBLOCK) continue;
    // Only a folder a job made goes, or is changed: one of the user's under such a name stays.
    if (!IsOwnFolder(place)) {
      // Empty and this user's alone: a job's, cut off before its mark went in.
      std::vector<std::string> inside;
      if (Mine(*place.top) && m_files.List(*place.top, &inside) == 0 && inside.empty() &&
          m_files.RemoveTree(root, name, &*place.top) == 0)
        continue;
      notes->push_back(Path(name) +
                       " is named like a folder main jobs leave, but no main job made "
                       "it: it is left as it is");
      continue;
    }
    if (run) SettleSample(place);
    if (aside) {
      // Earlier outputs that no journal names any more: gone with a word, as they may be the only
      // copy once a journal was removed by hand.
      std::vector<std::string> inside, frames;
      m_files.List(*place.top, &inside);
      if (place.frames.IsOpen()) m_files.List(*place.frames, &frames);
      const long held = std::count_if(inside.begin(), inside.end(), IsOutputName) +
                        static_cast<long>(frames.size());
      RemoveIfTheJobs(place, "holds files no main job set aside", notes);
      if (held > 0 && m_files.KindOf(root, name) == Kind::kNone)
        notes->push_back("removed " + Path(name) + ", which held " + std::to_string(held) +
                         " earlier outputs a replacement had set aside and no journal names");
      continue;
    }
    std::vector<std::string> inside, frames;
    m_files.List(*place.top, &inside);
    const int listed = place.frames.IsOpen() ? m_files.List(*place.frames, &frames) : ENOENT;
    const bool unused =
        frames.empty() && std::all_of(inside.begin(), inside.end(), [&](const std::string& n) {
          const Kind kind = m_files.KindOf(*place.top, n);
          return n == kFrames
                     ? kind == Kind::kFolder && listed == 0
                     : kind == Kind::kFile && (n == "job.txt" || n == kManifest || n == kMark ||
                                               n == std::string(kJournal) + ".done");
        });
    const std::string remove = "; remove them with: rm -rf -- " + shell_word(Path(name));
    if (unused && m_files.RemoveTree(root, name, &*place.top) == 0) continue;
    if (!m_files.IsAt(root, name, *place.top)) continue;
    notes->push_back("an earlier run that did not replace the outputs left its files in " +
                     Path(name) + remove);
  }
}

bool OutputTransaction::HasEarlierOutputs() const {
  return std::any_of(m_recorded.begin(), m_recorded.end(), [this](const std::string& name) {
    return (IsOutputName(name) || name == kSample) && Present(name);
  });
}

std::string OutputTransaction::UsersInSample() const {
  FolderHandle sample;
  std::vector<std::string> inside;
  if (!m_root.top.IsOpen() || m_files.KindOf(*m_root.top, kSample) != Kind::kFolder) return "";
  if (sample.Open(m_files, &*m_root.top, kSample) != 0 || m_files.List(*sample, &inside) != 0)
    return kSample;
  std::sort(inside.begin(), inside.end());
  for (const std::string& name : inside)
    if (m_files.KindOf(*sample, name) != Kind::kFile || !IsSampleFile(name))
      return std::string(kSample) + "/" + name;
  return "";
}

std::string OutputTransaction::InTheWay(const std::vector<std::string>& names) const {
  // The frames' folder, and what runs wrote (it moves aside), are of the kind a run writes there.
  const Kind frames = KindIn(m_root, kFrames);
  if (frames != Kind::kNone && frames != Kind::kFolder) return kFrames;
  const bool sample = std::find(names.begin(), names.end(), kSample) != names.end();
  std::vector<std::string> all = names;
  // The recorded sample matters only to a run that renders one: its files are looked at below.
  for (const std::string& name : m_recorded)
    if (IsOutputName(name) || (name == kSample && sample)) all.push_back(name);
  for (const std::string& name : all) {
    const Kind kind = KindIn(m_root, name);
    const Kind written = name == kSample ? Kind::kFolder : Kind::kFile;
    if (kind != Kind::kNone && (!m_recorded.count(name) || kind != written)) return name;
  }
  return sample ? UsersInSample() : "";
}

bool OutputTransaction::Record(const std::vector<std::string>& names, std::string* error) {
  // The earlier sample's files stay listed: a run that does not replace the outputs puts it back.
  std::set<std::string> recorded = m_recorded;
  recorded.insert(names.begin(), names.end());
  std::string failed;
  if (WriteWhole(kManifest, ManifestText(recorded), &failed) != 0) {
    *error = "cannot write " + failed;
    return false;
  }
  m_recorded = std::move(recorded);
  return true;
}

int OutputTransaction::SwapSample(const std::string& run_path, std::string* failed) {
  const FileSystem::Folder& root = *m_root.top;
  if (!m_run.top.IsOpen()) {
    *failed = run_path + ": " + reason(EBADF);
    return EBADF;
  }
  const FileSystem::Folder& mine = *m_run.top;
  for (const FileSystem::Folder* folder : {&root, &mine}) {
    const Kind kind = m_files.KindOf(*folder, kSample);
    if (kind != Kind::kNone && kind != Kind::kFolder) {
      *failed = folder->Name(kSample) + " is not a folder";
      return EEXIST;
    }
  }
  const bool here = m_files.KindOf(root, kSample) != Kind::kNone;
  const bool there = m_files.KindOf(mine, kSample) != Kind::kNone;
  // Back, only the sample this run put in place comes into the run folder.
  const bool back = m_placed_sample.IsOpen();
  if (!here && !there) return 0;
  // Should the job be killed with this run's sample in place, the next job puts it back.
  if (!back && there) {
    int e = m_files.Write(mine, kSamplePlaced, "");
    if (e == 0) e = m_files.Sync(mine, kSamplePlaced);
    if (e == 0) e = m_files.Sync(mine, ".");
    if (e != 0) {
      *failed = mine.Name(kSamplePlaced) + ": " + reason(e);
      m_files.Remove(mine, kSamplePlaced);
      return e;
    }
  }
  if (back && here && !m_files.IsAt(root, kSample, *m_placed_sample)) {
    NoteChanged(kSample, m_files.KindOf(root, kSample), "in place of this run's sample");
    *failed = Path(kSample) + " is not the sample this run put there";
    return EEXIST;
  }
  FolderHandle rendered;
  if (!back && there) rendered.Open(m_files, &mine, kSample);
  // What came from the folder is looked at in the run folder, where nobody else can change it:
  // anything but a folder (back: anything but this run's sample) was put there since the look
  // above, and goes back.
  const auto came = [&](const std::string& name, const std::function<void()>& undo) {
    const Kind kind = m_files.KindOf(mine, name);
    if (kind == Kind::kFolder && (!back || m_files.IsAt(mine, name, *m_placed_sample))) return 0;
    undo();
    NoteChanged(kSample, kind, "while the job swapped the samples");
    *failed = Path(kSample) + " is not the folder it was";
    return EEXIST;
  };
  // This run's sample is in place, or back in the run folder.
  const auto done = [&] {
    if (back) {
      m_placed_sample.Close();
      m_files.Remove(mine, kSamplePlaced);
    } else if (rendered.IsOpen()) {
      m_placed_sample = std::move(rendered);
    }
    return 0;
  };
  // Not in place: nothing to put back.
  const auto failed_in = [&](int e) {
    if (!back && !m_placed_sample.IsOpen()) m_files.Remove(mine, kSamplePlaced);
    return e;
  };
  int e = 0;
  if (!here) {
    e = m_files.Move(mine, kSample, root, kSample);
  } else if (!there) {
    e = m_files.Move(root, kSample, mine, kSample);
    if (e == 0) {
      if ((e = came(kSample, [&] { m_files.Move(mine, kSample, root, kSample); })) != 0)
        return failed_in(e);
      return done();
    }
  } else {
    e = m_files.Exchange(mine, kSample, root, kSample);
    if (e == 0) {
      if ((e = came(kSample, [&] { m_files.Exchange(mine, kSample, root, kSample); })) != 0)
        return failed_in(e);
      return done();
    }
    if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP && e != ENOTSUP) {
      *failed = Path(kSample) + ": " + reason(e);
      return failed_in(e);
    }
    // No exchange on this file system: the one in the folder goes to the run folder under the
    // journal's name, the other takes its place, and the first takes the other's.
    e = m_files.Move(root, kSample, mine, kSampleSwap);
    if (e == 0 &&
        (e = came(kSampleSwap, [&] { m_files.Move(mine, kSampleSwap, root, kSample); })) != 0)
      return failed_in(e);
    if (e == 0 && (e = m_files.Move(mine, kSample, root, kSample)) != 0) {
      if (m_files.Move(mine, kSampleSwap, root, kSample) != 0)
        *failed = Path(kSample) + " is in " + mine.Name(kSampleSwap) + ": " + reason(e);
      else
        *failed = Path(kSample) + ": " + reason(e);
      return failed_in(e);
    }
    if (e == 0) e = m_files.Move(mine, kSampleSwap, mine, kSample);
    // The next job finishes it.
    if (e != 0) *failed = mine.Name(kSampleSwap) + ": " + reason(e);
    return e == 0 ? done() : e;
  }
  if (e != 0) *failed = Path(kSample) + ": " + reason(e);
  return e == 0 ? done() : failed_in(e);
}

void OutputTransaction::SettleSample(const Place& run) {
  const FileSystem::Folder& root = *m_root.top;
  const FileSystem::Folder& mine = *run.top;
  if (m_files.KindOf(mine, kSampleSwap) == Kind::kFolder) {
    if (m_files.KindOf(root, kSample) == Kind::kNone &&
        m_files.KindOf(mine, kSample) == Kind::kFolder)
      m_files.Move(mine, kSample, root, kSample);
    if (m_files.KindOf(mine, kSample) == Kind::kNone)
      m_files.Move(mine, kSampleSwap, mine, kSample);
  }
  if (m_files.KindOf(mine, kSamplePlaced) != Kind::kFile) return;
  // The killed run's sample is in place: it goes back, and the earlier one (if any) with the
  // earlier outputs again. Only a sample the job rendered moves: anything else there stays.
  const Kind here = m_files.KindOf(root, kSample), there = m_files.KindOf(mine, kSample);
  if ((here != Kind::kNone && here != Kind::kFolder) ||
      (here == Kind::kFolder && !UsersInSample().empty()) ||
      (there != Kind::kNone && there != Kind::kFolder))
    return;
  int e = 0;
  if (here == Kind::kFolder && there == Kind::kFolder) {
    e = m_files.Exchange(mine, kSample, root, kSample);
    if (e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == ENOTSUP) {
      e = m_files.Move(root, kSample, mine, kSampleSwap);
      if (e == 0 && (e = m_files.Move(mine, kSample, root, kSample)) != 0)
        m_files.Move(mine, kSampleSwap, root, kSample);
      else if (e == 0)
        e = m_files.Move(mine, kSampleSwap, mine, kSample);
    }
  } else if (here == Kind::kFolder) {
    e = m_files.Move(root, kSample, mine, kSample);
  } else if (there == Kind::kFolder) {
    e = m_files.Move(mine, kSample, root, kSample);
  }
  if (e == 0) m_files.Remove(mine, kSamplePlaced);
}

bool OutputTransaction::MakeRunFolder(std::string* run, std::string* error) {
  std::string name;
  run->clear();
  m_run = Place();
  m_placed_sample.Close();
  Place made;
  std::string failed;
  int e = MakeOwnFolder(kRunPrefix, &name, &made, &failed);
  if (e == 0) {
    e = m_files.MakeFolder(*made.top, kFrames);
    if (e == 0) e = made.frames.Open(m_files, &*made.top, kFrames);
    // Held from now on, and locked: the name is only for messages and the journal.
    if (e == 0) m_files.Lock(*made.top);
    if (e != 0) {
      failed = made.top->Name(kFrames) + ": " + reason(e);
      m_files.RemoveTree(*m_root.top, name, &*made.top);
    }
  }
  if (e != 0) {
    *error = "cannot write in " + m_folder + ": " + failed;
    return false;
  }
  m_run = std::move(made);
  *run = Path(name);
  return true;
}

std::string OutputTransaction::RunFolderPath() const {
  if (!m_run.top.IsOpen() || !m_files.IsAt(*m_root.top, m_run.name, *m_run.top)) return "";
  return Path(m_run.name);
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

bool OutputTransaction::ReadJournal(Journal* journal, std::string* error,
                                    std::string* text_read) const {
  std::string& text = *text_read;
  if (const int e = m_files.Read(*m_root.top, kJournal, &text, kListLimit)) {
    *error = "cannot read it: " +
             (e == EFBIG ? std::string("longer than a journal a job writes") : reason(e));
    return false;
  }
  if (!ParseJournal(text, journal, error)) return false;
  if (journal->aside.empty()) {
    *error = "it names no folder of the earlier outputs";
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

int OutputTransaction::MoveIn(const Journal& journal, Place& run, Place& aside,
                              const std::set<std::string>* replaceable, std::string* failed) {
  std::vector<std::string> names = journal.fresh;
  names.insert(names.end(), journal.stale.begin(), journal.stale.end());
  const std::set<std::string> fresh_names(journal.fresh.begin(), journal.fresh.end());
  const bool frames = std::any_of(names.begin(), names.end(), [](auto& n) {
    return n.starts_with(std::string(kFrames) + "/");
  });
  if (frames) {
    for (Place* place : {&m_root, &aside}) {
      if (place->frames.IsOpen()) continue;
      const std::string name = place->name.empty() ? kFrames : place->name + "/" + kFrames;
      int e = 0;
      if (m_files.KindOf(*place->top, kFrames) == Kind::kNone)
        e = m_files.MakeFolder(*place->top, kFrames);
      if (e == 0) e = place->frames.Open(m_files, &*place->top, kFrames);
      if (e != 0) {
        *failed = Path(name) + ": " + reason(e);
        return e;
      }
    }
  }
  for (const std::string& name : names) {
    const bool fresh = fresh_names.count(name) != 0;
    std::string leaf;
    const FileSystem::Folder* from = In(run, name, &leaf);
    const FileSystem::Folder* here = In(m_root, name, &leaf);
    const FileSystem::Folder* away = In(aside, name, &leaf);
    if (here == nullptr || away == nullptr) {
      *failed = Path(name) + ": " + reason(ENOENT);
      return ENOENT;
    }
    // The frames go into the folder the job holds only while it is at its name.
    if (name.starts_with(std::string(kFrames) + "/") &&
        !m_files.IsAt(*m_root.top, kFrames, *m_root.frames)) {
      const Kind kind = m_files.KindOf(*m_root.top, kFrames);
      NoteChanged(kFrames, kind, "while the job replaced the frames in it");
      *failed = Path(kFrames) + " is no longer the folder of the frames";
      return ESTALE;
    }
    // A fresh name still in the run folder has not moved yet: what the folder holds under it is
    // the earlier output.
    const bool waiting = fresh && from != nullptr && m_files.KindOf(*from, leaf) != Kind::kNone;
    // Only files move: anything else under an output's name is not a job's. What is in the folder
    // is looked at again once moved aside, where nobody else can change it.
    for (const FileSystem::Folder* folder : {from, here, away}) {
      if (folder == nullptr) continue;
      const Kind kind = m_files.KindOf(*folder, leaf);
      if (kind != Kind::kNone && kind != Kind::kFile) {
        if (folder == here) NoteChanged(name, kind, "since the job looked");
        *failed = folder->Name(leaf) + ": " + reason(EEXIST);
        return EEXIST;
      }
    }
    if (m_files.KindOf(*here, leaf) != Kind::kNone && (waiting || !fresh)) {
      if (replaceable != nullptr && replaceable->count(name) == 0) {
        NoteChanged(name, m_files.KindOf(*here, leaf), "while the job replaced the outputs");
        *failed = Path(name) + " is in the way: no main job wrote it";
        return EEXIST;
      }
      if (const int e = m_files.Move(*here, leaf, *away, leaf)) {
        *failed = Path(name) + ": " + reason(e);
        return e;
      }
      // Looked at where nobody else can change it: put in place of the output since the look
      // above, it goes back.
      if (const Kind moved = m_files.KindOf(*away, leaf); moved != Kind::kFile) {
        m_files.Move(*away, leaf, *here, leaf);
        NoteChanged(name, moved, "while the job replaced it");
        *failed = Path(name) + " is not a file a main job wrote";
        return EEXIST;
      }
    }
    if (waiting) {
      // Never over an entry put at the name since: the move is refused.
      if (const int e = m_files.Move(*from, leaf, *here, leaf)) {
        if (e == EEXIST)
          NoteChanged(name, m_files.KindOf(*here, leaf), "while the job replaced it");
        *failed = (e == EEXIST ? Path(name) : from->Name(leaf)) + ": " + reason(e);
        return e;
      }
    }
  }
  return 0;
}

int OutputTransaction::MoveBack(const Journal& journal, Place& run, Place& aside) {
  std::vector<std::string> names = journal.fresh;
  names.insert(names.end(), journal.stale.begin(), journal.stale.end());
  const std::set<std::string> fresh_names(journal.fresh.begin(), journal.fresh.end());
  int error = 0;
  for (auto it = names.rbegin(); it != names.rend(); ++it) {
    const std::string& name = *it;
    const bool fresh = fresh_names.count(name) != 0;
    std::string leaf;
    const FileSystem::Folder* from = In(run, name, &leaf);
    const FileSystem::Folder* here = In(m_root, name, &leaf);
    const FileSystem::Folder* away = In(aside, name, &leaf);
    if (here == nullptr) continue;
    // Every fresh name was in the run folder: one that is not has moved in. Only a file goes
    // back: anything else there since is not the job's.
    if (fresh && from != nullptr && m_files.KindOf(*from, leaf) == Kind::kNone &&
        m_files.KindOf(*here, leaf) != Kind::kNone) {
      int e = m_files.Move(*here, leaf, *from, leaf);
      if (e == 0 && m_files.KindOf(*from, leaf) != Kind::kFile) {
        const Kind moved = m_files.KindOf(*from, leaf);
        m_files.Move(*from, leaf, *here, leaf);
        NoteChanged(name, moved, "while the job put the earlier outputs back");
        e = EEXIST;
      }
      if (e != 0) {
        error = error != 0 ? error : e;
        continue;
      }
    }
    // An earlier output whose name is taken cannot go back: it stays where it is, and that is
    // a failure, so that its folder is kept.
    if (away != nullptr && m_files.KindOf(*away, leaf) != Kind::kNone) {
      const int e = m_files.KindOf(*here, leaf) != Kind::kNone
                        ? EEXIST
                        : m_files.Move(*away, leaf, *here, leaf);
      if (e != 0) error = error != 0 ? error : e;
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
  std::string why, failed, text;
  if (!ReadJournal(&journal, &why, &text)) {
    m_refused = true;
    *error = Path(kJournal) + " is not the journal of a replacement a main job began (" + why +
             "); a main job's names the folders holding the earlier and the newer outputs: move "
             "it away once you have kept what you need";
    return false;
  }
  // Its folders and undistorted/ in each are folders, not links that lead elsewhere, and the job's
  // own: another user's folder put at such a name holds nothing that moves in. One removed or
  // replaced by hand leaves the replacement to the user, told where each output is.
  for (const std::string& name : {journal.run, journal.aside}) {
    const std::string how = NotTheJobs(name);
    if (how.empty()) continue;
    *error = "an interrupted replacement of the outputs in " + m_folder +
             " cannot be finished: " + Path(name) + ", the folder of the " +
             (name == journal.run ? "new" : "earlier") + " outputs it names, " + how + "; " +
             WhereOutputsAre(journal) + ": keep what you need, then remove " + Path(kJournal);
    return false;
  }
  const FileSystem::Folder& root = *m_root.top;
  Place run, aside;
  int e = OpenPlace(journal.run, &run);
  if (e == 0) e = OpenPlace(journal.aside, &aside);
  if (e != 0) failed = m_folder + ": " + reason(e);
  if (e == 0) e = MoveIn(journal, run, aside, nullptr, &failed);
  // The replaced outputs go with the sample in place: it stays.
  if (e == 0) m_files.Remove(*run.top, kSamplePlaced);
  if (e == 0) StepSync(root, ".", &e, &failed);
  if (e == 0 && m_root.frames.IsOpen()) StepSync(*m_root.frames, ".", &e, &failed);
  if (e == 0 && (e = RemoveOwn(kJournal, run, &text)) != 0)
    failed = Path(kJournal) + ": " + reason(e);
  if (e != 0) {
    *error = cannot + " (" + failed + ")";
    return false;
  }
  m_files.Sync(root, ".");
  // The journal's folders go when they hold only what a run put there.
  for (Place* place : {&aside, &run})
    RemoveIfTheJobs(*place, "holds files no main job moved there", notes);
  if (journal.old_format) *recovered = journal.fresh;
  return true;
}

std::string OutputTransaction::NotTheJobs(const std::string& name) {
  const Kind kind = m_files.KindOf(*m_root.top, name);
  if (kind == Kind::kNone) return "is gone (removed or moved since the replacement was cut off)";
  if (kind != Kind::kFolder)
    return std::string("is now ") + (kind == Kind::kLink ? "a symbolic link" : "not a folder");
  Place place;
  if (const int e = OpenPlace(name, &place)) return "cannot be opened (" + reason(e) + ")";
  if (!Mine(*place.top)) {
    FileSystem::Owner owner;
    if (!m_files.OwnerOf(*place.top, &owner))
      return "cannot be told to be a main job's folder: its owner cannot be read (" +
             reason(errno) + ")";
    if (m_privacy.known && owner.uid != m_privacy.uid)
      return "is now another user's folder (uid " + std::to_string(owner.uid) + ")";
    return "is now a folder no main job made (mode " + mode_text(owner.mode) +
           ", not private to this user)";
  }
  if (!place.frames.IsOpen() && m_files.KindOf(*place.top, kFrames) != Kind::kNone)
    return "now holds another entry than a folder at " + std::string(kFrames);
  return "";
}

std::string OutputTransaction::WhereOutputsAre(const Journal& journal) {
  const auto listed = [](const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size() && i < 5; ++i) text += (i == 0 ? "" : ", ") + names[i];
    if (names.size() > 5) text += " and " + std::to_string(names.size() - 5) + " more";
    return text;
  };
  Place run, aside;
  const bool has_run = NotTheJobs(journal.run).empty() && OpenPlace(journal.run, &run) == 0;
  const bool has_aside = NotTheJobs(journal.aside).empty() && OpenPlace(journal.aside, &aside) == 0;
  const auto in = [this](const Place& place, const std::string& name) {
    return KindIn(place, name) == Kind::kFile;
  };
  // The names move in the journal's order, the manifest last of the new ones: once the earlier
  // manifest is aside, every new output has moved in. Before, an output in the folder is new when
  // its earlier one is aside, when the run folder no longer holds it, or when no run wrote it
  // before (the earlier manifest does not list it).
  const bool all_in = has_aside && in(aside, kManifest);
  std::set<std::string> before;
  std::string manifest;
  if (!all_in && m_files.Read(*m_root.top, kManifest, &manifest, kListLimit) == 0) {
    std::istringstream lines(manifest);
    for (std::string line; std::getline(lines, line);) before.insert(line);
  }
  std::vector<std::string> fresh, earlier, set_aside;
  for (const std::string& name : journal.fresh) {
    if (name == kManifest || !Present(name)) continue;
    const bool moved = all_in || (has_aside && in(aside, name)) || (has_run && !in(run, name)) ||
                       before.count(name) == 0;
    (moved ? fresh : earlier).push_back(name);
  }
  for (const std::string& name : journal.stale)
    if (Present(name)) earlier.push_back(name);
  std::vector<std::string> names = journal.fresh;
  names.insert(names.end(), journal.stale.begin(), journal.stale.end());
  for (const std::string& name : names)
    if (name != kManifest && has_aside && in(aside, name)) set_aside.push_back(name);
  std::string text = "in " + m_folder + ", ";
  if (!fresh.empty()) text += listed(fresh) + " are the new outputs";
  if (!fresh.empty() && !earlier.empty()) text += " and ";
  if (!earlier.empty()) text += listed(earlier) + " the earlier ones";
  if (fresh.empty() && earlier.empty()) text += "no output is there";
  if (!set_aside.empty())
    text += "; the earlier " + listed(set_aside) + " are in " + Path(journal.aside);
  return text;
}

void OutputTransaction::StepSync(const FileSystem::Folder& folder, const std::string& name,
                                 int* error, std::string* failed) {
  if (*error != 0) return;
  if ((*error = m_files.Sync(folder, name)) != 0)
    *failed = (name == "." ? folder.path : folder.Name(name)) + ": " + reason(*error);
}

OutputTransaction::Result OutputTransaction::Commit(const std::string& run_path,
                                                    std::string* error) {
  const std::string cannot = "cannot move this run's outputs into " + m_folder + ": ";
  const FileSystem::Folder& root = *m_root.top;
  m_aside.clear();
  m_notes.clear();
  m_displaced.clear();
  Journal journal;
  journal.run = run_path.substr(run_path.rfind('/') + 1);
  // Only the run folder this job made, and only while it is at its name: the journal names it.
  // What moves in moves from the folder held, whatever its name holds by then.
  Place& run = m_run;
  Place aside;
  if (!run.top.IsOpen() || journal.run != run.name || !m_files.IsAt(root, journal.run, *run.top)) {
    if (run.top.IsOpen() && journal.run == run.name)
      NoteChanged(journal.run, m_files.KindOf(root, journal.run),
                  "in place of this run's folder while the job worked");
    *error = cannot + run_path + " is not the run folder this job made";
    return Result::kKept;
  }
  run.frames.Close();
  if (m_files.KindOf(*run.top, kFrames) == Kind::kFolder)
    run.frames.Open(m_files, &*run.top, kFrames);
  for (const std::string& name : FixedOutputs())
    if (m_files.KindOf(*run.top, name) == Kind::kFile) journal.fresh.push_back(name);
  std::vector<std::string> frames;
  if (run.frames.IsOpen()) m_files.List(*run.frames, &frames);
  std::sort(frames.begin(), frames.end());
  for (const std::string& frame : frames) {
    const std::string name = std::string(kFrames) + "/" + frame;
    if (IsOutputName(name) && m_files.KindOf(*run.frames, frame) == Kind::kFile)
      journal.fresh.push_back(name);
  }
  // Never a file no run wrote, whatever its name (a frame number nobody foresaw).
  const std::string blocking = InTheWay(journal.fresh);
  if (!blocking.empty()) {
    const std::string kind = KindText(blocking);
    *error = cannot + Path(blocking) + " is in the way" + (kind.empty() ? "" : " (" + kind + ")") +
             ": no main job wrote it";
    // The frames' folder, or an output a run wrote, of another kind now: others changed the
    // earlier outputs since the job first looked.
    if (blocking == kFrames || m_recorded.count(blocking) != 0)
      NoteChanged(blocking, KindIn(m_root, blocking), "since the job looked");
    return Result::kKept;
  }
  const std::set<std::string> fresh_names(journal.fresh.begin(), journal.fresh.end());
  std::set<std::string> recorded;
  for (const std::string& name : m_recorded) {
    const bool fresh = fresh_names.count(name) != 0;
    if (!IsOutputName(name))
      recorded.insert(name);
    else if (!fresh && Present(name))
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
      failed = path + ": " + reason(result);
    }
    return e == 0;
  };
  const std::string draft = kJournal;
  bool made_frames = false, placed = false;
  step(run.top->Name(kManifest), m_files.Write(*run.top, kManifest, ManifestText(recorded)));
  for (const std::string& name : journal.fresh) {
    std::string leaf;
    const FileSystem::Folder* folder = In(run, name, &leaf);
    if (e == 0 && folder != nullptr) step(folder->Name(leaf), m_files.Sync(*folder, leaf));
  }
  if (e == 0 && run.frames.IsOpen()) step(run.frames->path, m_files.Sync(*run.frames, "."));
  if (e == 0) step(run_path, m_files.Sync(*run.top, "."));
  std::string aside_name, aside_failed;
  if (e == 0 && (e = MakeOwnFolder(kAsidePrefix, &aside_name, &aside, &aside_failed)) != 0)
    failed = aside_failed;
  if (e == 0) {
    m_aside = Path(aside_name);
    journal.aside = aside_name;
  }
  if (e == 0 && !m_root.frames.IsOpen()) {
    made_frames = step(Path(kFrames), m_files.MakeFolder(root, kFrames));
    if (made_frames) step(Path(kFrames), m_root.frames.Open(m_files, &root, kFrames));
  }
  if (e == 0) {
    text += "old " + journal.aside + "\n";
    for (const std::string& name : journal.fresh) text += "new " + name + "\n";
    for (const std::string& name : journal.stale) text += "stale " + name + "\n";
    step(run.top->Name(draft), m_files.Write(*run.top, draft, text));
    if (e == 0) step(run.top->Name(draft), m_files.Sync(*run.top, draft));
    if (e == 0) placed = step(Path(kJournal), m_files.Move(*run.top, draft, root, kJournal));
    if (e == 0) step(m_folder, m_files.Sync(root, "."));
  }
  const auto remove_frames = [&] {
    // Only the empty folder this job made, and only while it is at its name.
    if (!made_frames || !m_files.IsAt(root, kFrames, *m_root.frames)) return 0;
    const int removed = m_files.Remove(root, kFrames);
    if (removed == 0) m_root.frames.Close();
    return removed;
  };
  if (e != 0) {
    // Nothing has moved.
    *error = cannot + failed;
    m_files.Remove(*run.top, draft);
    // A journal that cannot go promises the replacement: the next job finishes it.
    if (placed && RemoveOwn(kJournal, run, &text) != 0) return Result::kHalfDone;
    if (aside.top.IsOpen()) m_files.RemoveTree(root, aside_name, &*aside.top);
    remove_frames();
    m_files.Remove(*run.top, kManifest);
    return Result::kKept;
  }

  std::string moving;
  // The outputs runs wrote, and the manifest, are what may go aside.
  std::set<std::string> replaceable = m_recorded;
  replaceable.insert(kManifest);
  if (const int moved = MoveIn(journal, run, aside, &replaceable, &moving)) {
    e = moved;
    failed = moving;
  }
  if (e == 0) step(m_folder, m_files.Sync(root, "."));
  if (e == 0) step(Path(kFrames), m_files.Sync(*m_root.frames, "."));
  if (e != 0) {
    *error = cannot + failed;
    int undone = MoveBack(journal, run, aside);
    if (undone == 0) undone = remove_frames();
    if (undone == 0) undone = m_files.Sync(root, ".");
    if (undone == 0) undone = RemoveOwn(kJournal, run, &text);
    if (undone != 0) {
      // The folder set aside stays with the journal: it may hold the only copy of an earlier
      // output.
      std::vector<std::string> names = journal.fresh;
      names.insert(names.end(), journal.stale.begin(), journal.stale.end());
      for (const std::string& name : names) {
        std::string leaf;
        const FileSystem::Folder* away = In(aside, name, &leaf);
        if (away != nullptr && m_files.KindOf(*away, leaf) != Kind::kNone)
          m_displaced.push_back("the earlier " + Path(name) + " is in " + away->Name(leaf));
      }
      return Result::kHalfDone;
    }
    m_files.Sync(root, ".");
    m_files.RemoveTree(root, aside_name, &*aside.top);
    m_files.Remove(*run.top, kManifest);
    return Result::kKept;
  }
  // Replaced. What is left only tidies up: should it fail, the next job does it.
  // This run's sample, in place, stays there now.
  m_files.Remove(*run.top, kSamplePlaced);
  m_placed_sample.Close();
  if (RemoveOwn(kJournal, run, &text) == 0) {
    m_files.Sync(root, ".");
    RemoveIfTheJobs(aside, "holds files no main job set aside", &m_notes);
    RemoveIfTheJobs(run, "holds files no main job wrote", &m_notes);
  }
  m_recorded = std::move(recorded);
  return Result::kReplaced;
}

}  // namespace job
