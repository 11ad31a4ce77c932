#include "job/JobLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace job {

namespace {

const char* kind(mode_t mode) {
  return S_ISDIR(mode)   ? "a folder"
         : S_ISLNK(mode) ? "a symbolic link"
                         : "a FIFO, socket or device";
}

// 0, or the errno of a lock that cannot be taken (EWOULDBLOCK: another holds it).
int lock(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  return 0;
}

}  // namespace

JobLock::~JobLock() { Release(); }

JobLock::State JobLock::Take(int folder, std::string* error) {
  Release();
  // A handle of its own on the folder the job holds: the lock is on the folder, not a name.
  m_folder = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_folder < 0) {
    *error = std::strerror(errno);
    return State::kFailed;
  }
  struct stat info;
  m_existed = ::fstatat(folder, kFileName, &info, AT_SYMLINK_NOFOLLOW) == 0;
  if (m_existed && !S_ISREG(info.st_mode)) {
    *error = kind(info.st_mode);
    Release();
    return State::kNotAFile;
  }
  const int on_folder = lock(m_folder);
  if (on_folder == EWOULDBLOCK) {
    Release();
    return State::kBusy;
  }
  m_fd = ::openat(folder, kFileName,
                  O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
  if (m_fd < 0) {
    const int e = errno;
    if (e == ELOOP || e == EISDIR || e == ENXIO) {
      *error = e == ELOOP ? "a symbolic link" : e == EISDIR ? "a folder" : "a FIFO, socket or device";
      Release();
      return State::kNotAFile;
    }
    // Not this user's to write, or a folder nobody may write in (which the run finds out as it
    // makes its folder): the folder's lock holds.
    return on_folder == 0 ? State::kLocked : State::kUnsupported;
  }
  // Put there since the look above.
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = kind(info.st_mode);
    Release();
    return State::kNotAFile;
  }
  // An earlier version of the job locks only the file.
  const int on_file = lock(m_fd);
  if (on_file == EWOULDBLOCK) {
    Release();
    return State::kBusy;
  }
  // Where folders cannot be locked (NFS emulates flock with locks on files), the file's lock is it.
  if (on_folder == 0 || on_file == 0) return State::kLocked;
  *error = std::strerror(on_folder);
  return State::kUnsupported;
}

void JobLock::Release() {
  if (m_fd >= 0) ::close(m_fd);
  if (m_folder >= 0) ::close(m_folder);
  m_fd = m_folder = -1;
}

}  // namespace job
