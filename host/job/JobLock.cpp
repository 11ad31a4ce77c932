#include "job/JobLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace job {

JobLock::~JobLock() { Release(); }

JobLock::State JobLock::Take(const std::string& path, std::string* error) {
  Release();
  struct stat info;
  m_existed = ::lstat(path.c_str(), &info) == 0;
  const auto kind = [](mode_t mode) {
    return S_ISDIR(mode)   ? "a folder"
           : S_ISLNK(mode) ? "a symbolic link"
                           : "a FIFO, socket or device";
  };
  if (m_existed && !S_ISREG(info.st_mode)) {
    *error = kind(info.st_mode);
    return State::kNotAFile;
  }
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK,
                0666);
  if (m_fd < 0) {
    const int e = errno;
    *error = std::strerror(e);
    if (e == ELOOP || e == EISDIR || e == ENXIO) {
      *error = e == ELOOP ? "a symbolic link" : e == EISDIR ? "a folder" : "a FIFO, socket or device";
      return State::kNotAFile;
    }
    return State::kFailed;
  }
  // Put there since the look above.
  if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = kind(info.st_mode);
    Release();
    return State::kNotAFile;
  }
  while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int e = errno;
    if (e == EWOULDBLOCK) {
      Release();
      return State::kBusy;
    }
    *error = std::strerror(e);
    return State::kUnsupported;
  }
  return State::kLocked;
}

void JobLock::Release() {
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
}

}  // namespace job
