#include "job/LogFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace job {

LogFile::LogFile(std::string path, std::shared_ptr<Refuge> refuge)
    : m_path(std::move(path)), m_refuge(std::move(refuge)) {}

LogFile::~LogFile() { Close(); }

bool LogFile::Open() {
  m_fd = ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (m_fd >= 0) return true;
  return MoveToRefuge(nullptr, 0, errno);
}

bool LogFile::WriteAll(int fd, const char* data, size_t size, int* error) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void LogFile::Write(const char* data, size_t size) {
  while (m_fd >= 0 && size > 0) {
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    // The bytes written before a failure are in the file, which the refuge takes over.
    if (n < 0) {
      MoveToRefuge(data, size, errno);
      return;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
}

bool LogFile::MoveToRefuge(const char* data, size_t size, int failure) {
  const std::string failed = "cannot write " + m_path + ": " + std::strerror(failure);
  std::string before;  // what the file holds of the log
  if (m_fd >= 0) {
    const int in = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[65536];
    ssize_t n;
    while (in >= 0 && (n = ::read(in, buffer, sizeof buffer)) > 0) before.append(buffer, n);
    if (in >= 0) ::close(in);
    ::close(m_fd);
    m_fd = -1;
  }
  if (m_refuge->path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/main-job.logs.XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      m_error = failed;
      return false;
    }
    m_refuge->path = buffer.data();
  }
  const std::string moved = m_refuge->path + m_path.substr(m_path.rfind('/'));
  const int fd = ::open(moved.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  int error = 0;
  if (fd < 0 || !WriteAll(fd, before.data(), before.size(), &error) ||
      !WriteAll(fd, data, size, &error)) {
    // Not whole there either: no part of it stays to be taken for the log.
    if (fd >= 0) {
      ::close(fd);
      ::unlink(moved.c_str());
    }
    m_error = failed;
    return false;
  }
  // The partial copy goes: the folder has no room, and the whole log is elsewhere.
  ::unlink(m_path.c_str());
  m_path = moved;
  m_fd = fd;
  m_moved = true;
  m_moved_for = failure;
  return true;
}

bool LogFile::Close() {
  if (m_fd >= 0) {
    if (::close(m_fd) != 0 && m_error.empty())
      m_error = "cannot write " + m_path + ": " + std::strerror(errno);
    m_fd = -1;
  }
  return m_error.empty();
}

}  // namespace job
