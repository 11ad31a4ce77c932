#include "job/LogFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

namespace job {

namespace {

const char* entry_kind(mode_t mode) {
  return S_ISDIR(mode)   ? "a folder"
         : S_ISLNK(mode) ? "a symbolic link"
         : S_ISREG(mode) ? "a file with other names (hard links)"
                         : "a FIFO, socket or device";
}

bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder a path's last name is in, each part opened without following a link: a handle, or -1
// with errno.
int open_parent(const std::string& path, std::string* leaf) {
  const std::size_t slash = path.rfind('/');
  *leaf = slash == std::string::npos ? path : path.substr(slash + 1);
  int fd = ::open(!path.empty() && path[0] == '/' ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (slash == std::string::npos || fd < 0) return fd;
  std::size_t at = 0;
  while (at < slash) {
    std::size_t end = path.find('/', at);
    if (end == std::string::npos || end > slash) end = slash;
    const std::string part = path.substr(at, end - at);
    at = end + 1;
    if (part.empty() || part == ".") continue;
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int failure = errno;
    ::close(fd);
    if (next < 0) {
      errno = failure;
      return -1;
    }
    fd = next;
  }
  return fd;
}

}  // namespace

LogFile::Refuge::~Refuge() {
  if (fd >= 0) ::close(fd);
}

LogFile::LogFile(std::string path, std::shared_ptr<Refuge> refuge)
    : m_path(std::move(path)), m_refuge(std::move(refuge)) {}

LogFile::~LogFile() {
  Close();
  if (m_folder >= 0) ::close(m_folder);
}

int LogFile::OpenEntry(int folder, const std::string& name, const std::string& path) {
  // Opened without emptying it: a file found there is emptied only once it is known to be a log's
  // own. O_NONBLOCK keeps a FIFO without a reader (or a device) from holding the open for ever.
  const int fd = ::openat(folder, name.c_str(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  struct stat info;
  if (fd < 0) {
    const int failure = errno;
    // A link (ELOOP), a folder (EISDIR), a FIFO without a reader (ENXIO): the user's, not a failure
    // of room the refuge would answer.
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(info.st_mode)) {
      m_error = "cannot write " + path + ": " + entry_kind(info.st_mode) + " is in the way";
      return -1;
    }
    errno = failure;
    return -1;
  }
  // A FIFO with a reader opens; a file with other names would carry the log to them.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1) {
    m_error = "cannot write " + path + ": " + entry_kind(info.st_mode) + " is in the way";
    ::close(fd);
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 || ::ftruncate(fd, 0) != 0) {
    const int failure = errno;
    ::close(fd);
    errno = failure;
    return -1;
  }
  return fd;
}

bool LogFile::Open() {
  std::string leaf;
  const int folder = open_parent(m_path, &leaf);
  if (folder < 0) {
    // A link or another kind of entry on the way is the user's, not a lack of room.
    if (errno == ELOOP || errno == ENOTDIR) {
      m_error = "cannot write " + m_path + ": a symbolic link or a file is in the way";
      return false;
    }
    return MoveToRefuge(nullptr, 0, errno);
  }
  const bool opened = OpenAt(folder, leaf);
  ::close(folder);
  return opened;
}

bool LogFile::OpenAt(int folder_fd, const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
    m_error = "cannot write " + m_path + ": \"" + name + "\" is not a name in a folder";
    return false;
  }
  m_folder = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (m_folder < 0) {
    m_error = "cannot write " + m_path + ": " + std::strerror(errno);
    return false;
  }
  m_name = name;
  m_fd = OpenEntry(m_folder, m_name, m_path);
  if (m_fd >= 0) return true;
  if (!m_error.empty()) return false;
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
    m_written += n;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

bool LogFile::CopyWritten(int to, off_t size, int* error) {
  const int folder = m_folder;
  const int in = ::openat(folder, m_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat mine, there;
  if (in < 0 || ::fstat(m_fd, &mine) != 0 || ::fstat(in, &there) != 0 || !same_file(mine, there)) {
    // Its name holds another entry by now: what the log held cannot be read back.
    *error = in < 0 ? errno : ESTALE;
    if (in >= 0) ::close(in);
    return false;
  }
  std::vector<char> buffer(65536);
  bool ok = true;
  while (ok && size > 0) {
    const ssize_t n =
        ::read(in, buffer.data(),
               static_cast<size_t>(std::min<off_t>(size, static_cast<off_t>(buffer.size()))));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Shorter than written: the log is not whole.
      *error = n < 0 ? errno : EIO;
      ok = false;
      break;
    }
    ok = WriteAll(to, buffer.data(), static_cast<size_t>(n), error);
    size -= n;
  }
  ::close(in);
  return ok;
}

bool LogFile::MoveToRefuge(const char* data, size_t size, int failure) {
  const std::string failed = "cannot write " + m_path + ": " + std::strerror(failure);
  if (m_moved) {
    // Already in the refuge: it has no further place; its file there keeps what it holds.
    ::close(m_fd);
    m_fd = -1;
    m_error = failed;
    return false;
  }
  if (m_refuge->path.empty()) {
    const char* tmp = std::getenv("TMPDIR");
    std::string name =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/main-job.logs.XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
      if (m_fd >= 0) ::close(m_fd);
      m_fd = -1;
      m_error = failed;
      return false;
    }
    m_refuge->path = buffer.data();
    // Made private this instant: held from now on.
    m_refuge->fd = ::open(buffer.data(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  const std::size_t slash = m_path.rfind('/');
  const std::string leaf = slash == std::string::npos ? m_path : m_path.substr(slash + 1);
  const std::string moved = m_refuge->path + "/" + leaf;
  std::string refused;
  std::swap(refused, m_error);
  const int fd = m_refuge->fd < 0 ? -1 : OpenEntry(m_refuge->fd, leaf, moved);
  std::swap(refused, m_error);
  int error = 0;
  if (fd < 0 || (m_fd >= 0 && !CopyWritten(fd, m_written, &error)) ||
      !WriteAll(fd, data, size, &error)) {
    // Not whole there either: no part of it stays to be taken for the log.
    if (fd >= 0) {
      ::close(fd);
      ::unlinkat(m_refuge->fd, leaf.c_str(), 0);
    }
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_error = failed;
    return false;
  }
  // The partial copy goes: the folder has no room, and the whole log is elsewhere. Only the log's
  // own file goes, should its name hold another entry by now.
  if (m_fd >= 0) {
    const int folder = m_folder;
    struct stat mine, there;
    if (::fstat(m_fd, &mine) == 0 &&
        ::fstatat(folder, m_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
        same_file(mine, there))
      ::unlinkat(folder, m_name.c_str(), 0);
    ::close(m_fd);
  }
  m_written += static_cast<off_t>(size);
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
