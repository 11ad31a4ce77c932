#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "job/FileSystem.h"

namespace job {

// The main job's files in its output folder, replaced all at once or not at all. A run writes into
// a run folder of its own inside the output folder (on its file system); only a run that succeeded
// replaces the earlier outputs, by renames, under a journal that lets the next job finish a
// replacement cut off midway. The manifest names the files runs wrote there: only those are ever
// replaced, anything else in the folder is the user's.
class OutputTransaction {
 public:
  enum class Result {
    kReplaced,  // the outputs are this run's
    kKept,      // the earlier outputs are whole, this run's are in the run folder
    kHalfDone,  // neither finished nor undone: the journal stays and the next job finishes it
  };

  static constexpr const char* kManifest = ".main-job.manifest";
  static constexpr const char* kJournal = ".main-job.replacing";
  static constexpr const char* kRunPrefix = ".main-job.run.";
  static constexpr const char* kAsidePrefix = ".main-job.old.";
  static constexpr const char* kSample = "sample";
  // Inside every folder a job makes here (0700, its own): what tells it from a user's folder of
  // the same name, which is never removed.
  static constexpr const char* kMark = ".main-job.mark";
  // In a run folder, the earlier sample on its way: see SwapSample.
  static constexpr const char* kSampleSwap = "sample.swap";
  // In a run folder, while this run's sample is in the folder's place and the earlier one (if any)
  // in the run folder: a job killed then leaves it, and the next job swaps them back.
  static constexpr const char* kSamplePlaced = "sample.placed";
  // The most a manifest or journal may hold (a journal of a million frames takes about 40 MB).
  static constexpr std::size_t kListLimit = std::size_t{64} << 20;

  // The outputs of a run other than its frames: project.tpj, document.txt, ...
  static const std::vector<std::string>& FixedOutputs();
  // "undistorted/undistNNNNN.png", the undistorted frame of a file index.
  static std::string FrameName(int file_index);
  // A fixed output or an undistorted frame.
  static bool IsOutputName(const std::string& name);
  // "sample/NAME", a file of the rendered sample.
  static bool IsSampleName(const std::string& name);

  OutputTransaction(FileSystem& files, std::string folder);

  // Under the job's lock, before any work: finishes a replacement an interrupted job began, reads
  // the manifest (a folder without one where an earlier version of the job worked, `legacy`,
  // counts with all the outputs it holds as the job's) and clears what killed runs left. What it
  // did, and the run folders it leaves for the user to look at, go to *notes. False, with *error,
  // when the interrupted replacement cannot be finished or the manifest cannot be written; then
  // Refused() tells whether an entry of the user's is the cause (a manifest or journal no job
  // wrote, or of another kind). With `held` (the folder the job opened and locked), false before
  // any act when the folder at the name is another one.
  bool Open(bool legacy, std::vector<std::string>* notes, std::string* error,
            const FileSystem::Folder* held = nullptr);
  bool Refused() const { return m_refused; }
  // True when a run's outputs are there.
  bool HasEarlierOutputs() const;
  // The first of the names (relative to the folder) that is there while no run wrote it, or is of
  // another kind than a run writes there (a folder, a link, a FIFO where a file goes), or "".
  std::string InTheWay(const std::vector<std::string>& names) const;
  // What the entry is, for a message: "a folder", "a symbolic link", ...; "" for a file.
  std::string KindText(const std::string& name) const;
  // Records names the job writes straight into the folder (the rendered sample's files).
  bool Record(const std::vector<std::string>& names, std::string* error);
  // The first entry in sample/ that no run wrote there (not a file, or not recorded), as
  // "sample/NAME", or "".
  std::string UsersInSample() const;
  // Swaps the sample in the run folder (this transaction's, see MakeRunFolder) with the one in the
  // folder, or moves it in or back where one of them is not there. Back, it takes only the sample
  // it put in place. In one step where the file system can exchange two names;
  // else by three renames, which the next job finishes when they were cut off (kSampleSwap in the
  // run folder is their journal). Only folders move: 0, or the failure with what is where in
  // *failed.
  int SwapSample(const std::string& run, std::string* failed);
  // A new, empty run folder inside the folder, held open and locked (no other job takes it for a
  // killed run's) for as long as the transaction lives; its whole path in *run.
  bool MakeRunFolder(std::string* run, std::string* error);
  // The run folder MakeRunFolder made, held open; nullptr before.
  const FileSystem::Folder* RunFolder() const { return m_run.top.IsOpen() ? &*m_run.top : nullptr; }
  // Where the run folder is now: its whole path while it is at its name, else "" (moved or
  // replaced by others since).
  std::string RunFolderPath() const;
  // Replaces the recorded outputs by the job's files in the run folder (a whole path; only the one
  // MakeRunFolder made, while it is at that name). Signals must wait until it returns: it takes
  // renames only.
  Result Commit(const std::string& run, std::string* error);
  // After kHalfDone: the folder holding the earlier outputs set aside.
  const std::string& Aside() const { return m_aside; }
  // After kHalfDone: where each earlier output that is not in its place is now ("PATH is in
  // ASIDE/NAME").
  const std::vector<std::string>& Displaced() const { return m_displaced; }
  // The folder, held open since Open: every act in it goes through this.
  const FileSystem::Folder& Root() const { return *m_root.top; }
  // What others changed in the folder while the job worked, as the job found it after putting
  // back what it had moved ("PATH is now a symbolic link ..."); empty when nothing.
  const std::vector<std::string>& Changed() const { return m_changed; }
  // What the last Commit left for the user to look at (a run folder holding more than its files).
  const std::vector<std::string>& Notes() const { return m_notes; }
  // Once, when the folder's file system cannot keep the job's own folders private (it fixes their
  // owner or modes): the note that says so; "" otherwise, and after.
  std::string PrivacyNote();

 private:
  using Kind = FileSystem::Kind;

  struct Journal {
    std::string run, aside;                 // names in the folder
    std::vector<std::string> fresh, stale;  // names moved in; names only moved aside
    bool old_format = false;  // an earlier version's journal, which lists no stale names
  };

  // A folder of the job's and the undistorted/ in it, each held open (frames only when there).
  struct Place {
    FolderHandle top, frames;
    std::string name;  // in the folder; "" for the folder itself
  };

  std::string Path(const std::string& name) const { return m_folder + "/" + name; }
  // Opens a folder of the job's by its name in the folder; 0 or the failure.
  int OpenPlace(const std::string& name, Place* place) const;
  // The held folder where a name ("undistorted/NAME" or NAME) is, and its last part; nullptr when
  // that folder is not there.
  const FileSystem::Folder* In(const Place& place, const std::string& name,
                               std::string* leaf) const;
  FileSystem::Kind KindIn(const Place& place, const std::string& name) const;
  bool Present(const std::string& name) const { return KindIn(m_root, name) != Kind::kNone; }
  // Holds only what a run writes or moves there: outputs, its manifest, undistorted/ with frames,
  // sample/ with the sample's files; nothing else, no link, no special file.
  bool OnlyTheJobs(const Place& place) const;
  // Removes a folder of the job's in the folder when it holds only what a run put there; else names
  // it in *notes with the command that removes it (`why` says what it holds).
  void RemoveIfTheJobs(const Place& place, const std::string& why, std::vector<std::string>* notes);
  // A new folder of the job's in the folder (prefix and six characters), made 0700 with its mark
  // inside, held open in *place; 0, or the failure with its cause in *failed. A folder the job made
  // and has held since is its own also where the file system cannot keep it private.
  int MakeOwnFolder(const std::string& prefix, std::string* made, Place* place,
                    std::string* failed);
  // This user's as far as the file system can tell: private, or, where it cannot keep the job's
  // folders private, of the owner it gives the job's files.
  bool Mine(const FileSystem::Folder& folder);
  // A folder the job made: Mine, its mark inside.
  bool IsOwnFolder(const Place& place);
  // Writes a file in the folder through a draft in a folder of its own: whole or not at all, and on
  // the disk.
  int WriteWhole(const std::string& name, const std::string& text, std::string* failed);
  // A file in sample/ (its name there) that a run wrote: listed in the manifest; where an earlier
  // version recorded only "sample", any file there.
  bool IsSampleFile(const std::string& name) const;
  // Removes a file of the job's from the folder by moving it into a folder of the job's first: what
  // is at the name is looked at where nobody else can change it, and anything but a file goes
  // back, and so does a file that does not hold `text` (when given). 0, or the failure.
  int RemoveOwn(const std::string& name, const Place& into, const std::string* text);
  // Notes what others put at a name of the folder, for Changed().
  void NoteChanged(const std::string& name, Kind kind, const std::string& while_doing);
  std::string ManifestText(const std::set<std::string>& names) const;
  std::set<std::string> PresentOutputs() const;
  // Reads the journal; false with *error when it is not one a job wrote.
  bool ReadJournal(Journal* journal, std::string* error, std::string* text) const;
  // A folder the journal names that is not the job's folder any more: how, or "" when it is.
  std::string NotTheJobs(const std::string& name);
  // Where the earlier and the new outputs of the journal's replacement are, for a user who finishes
  // it by hand.
  std::string WhereOutputsAre(const Journal& journal);
  static bool ParseJournal(const std::string& text, Journal* journal, std::string* error);
  // Finishes the journal's replacement; an earlier version's journal gives the names it moved in.
  bool Recover(std::vector<std::string>* recovered, std::vector<std::string>* notes,
               std::string* error);
  // Moves the earlier outputs aside and this run's in, name by name; repeated, it goes on where it
  // stopped. 0, or the failure with the path in *failed.
  // Only names in `replaceable` (when given) are moved aside: anything at another name was put
  // there since the job looked, and stops it.
  int MoveIn(const Journal& journal, Place& run, Place& aside,
             const std::set<std::string>* replaceable, std::string* failed);
  // Puts back what MoveIn moved; 0 or the first failure.
  int MoveBack(const Journal& journal, Place& run, Place& aside);
  void ClearLeftovers(std::vector<std::string>* notes);
  // Finishes a swap of the samples cut off in the run folder, and puts the earlier sample back
  // where a killed run left its own in place.
  void SettleSample(const Place& run);
  // Syncs a name in a folder unless *error is set; the failure in *error and *failed.
  void StepSync(const FileSystem::Folder& folder, const std::string& name, int* error,
                std::string* failed);

  FileSystem& m_files;
  std::string m_folder;
  Place m_root;
  std::set<std::string> m_recorded;  // what the manifest names
  Place m_run;                       // the run folder this transaction made
  FolderHandle m_placed_sample;      // this run's sample while it is in the folder's place
  std::string m_aside;
  bool m_refused = false;
  // What the file system keeps of the job's privacy, learnt from a mark the job made.
  struct Privacy {
    bool known = false, kept = true;
    unsigned uid = 0;
  } m_privacy;
  // A folder of the job's that the file system does not keep private: its owner, for the note.
  bool m_unkept = false, m_noted = false;
  FileSystem::Owner m_unkept_owner;
  std::vector<std::string> m_changed, m_notes, m_displaced;
};

}  // namespace job
