#pragma once

#include <string>

namespace job {

// The lock of one main job on a folder: flock on a file in it, which the kernel releases with the
// job however it ends, so a lock whose holder is gone is free. The file is opened close-on-exec:
// no program the job starts holds it.
class JobLock {
 public:
  enum class State {
    kLocked,
    kBusy,         // another job holds it
    kUnsupported,  // the file system has no locks: the job goes on without
    kFailed,       // the file cannot be made or opened (*error says why)
    kNotAFile,     // another kind of entry has the lock's name (*error says which)
  };

  JobLock() = default;
  ~JobLock();
  JobLock(const JobLock&) = delete;
  JobLock& operator=(const JobLock&) = delete;

  // Opens (creates) the file and takes the lock without waiting; opens nothing but a regular file
  // (no link is followed, no FIFO waited for).
  State Take(const std::string& path, std::string* error);
  // The file was there before Take: a job worked in the folder before.
  bool Existed() const { return m_existed; }
  void Release();

 private:
  int m_fd = -1;
  bool m_existed = false;
};

}  // namespace job
