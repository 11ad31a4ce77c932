#pragma once

#include <string>

namespace job {

// The lock of one main job on a folder: flock on the folder itself, through a handle of the folder
// the job holds, which the kernel releases with the job however it ends, so a lock whose holder is
// gone is free. Removing or replacing the lock file changes nothing. The file .main-job.lock is
// still made and locked too, as earlier versions of the job lock only it, and it tells that a job
// worked in the folder. Handles are close-on-exec: no program the job starts holds the lock.
class JobLock {
 public:
  enum class State {
    kLocked,
    kBusy,         // another job holds it
    kUnsupported,  // the file system has no locks: the job goes on without
    kFailed,       // the folder cannot be opened (*error says why)
    kNotAFile,     // another kind of entry has the lock file's name (*error says which)
  };

  static constexpr const char* kFileName = ".main-job.lock";

  JobLock() = default;
  ~JobLock();
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;

  // Locks the folder open as `folder` without waiting, then the lock file in it (created; nothing
  // but a regular file is opened: no link followed, no FIFO waited for). A lock file this user may
  // not write (another user's) is left alone: the folder's lock is the one that counts.
  State Take(int folder, std::string* error);
  // The lock file was there before Take: a job worked in the folder before.
  bool Existed() const { return m_existed; }
  void Release();

 private:
  int m_folder = -1, m_fd = -1;
  bool m_existed = false;
};

}  // namespace job
