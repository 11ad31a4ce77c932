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
  m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (m_fd < 0) {
    *error = std::strerror(errno);
    return State::kFailed;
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
