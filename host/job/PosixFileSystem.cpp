#include "job/PosixFileSystem.h"

#include <dirent.h>
#include <stdio.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace job {

namespace {

int failed() { return errno != 0 ? errno : EIO; }

}  // namespace

FileSystem::Kind PosixFileSystem::KindOf(const std::string& path) const {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return Kind::kNone;
  if (S_ISLNK(info.st_mode)) return Kind::kLink;
  if (S_ISDIR(info.st_mode)) return Kind::kFolder;
  if (S_ISREG(info.st_mode)) return Kind::kFile;
  return Kind::kOther;
}

int PosixFileSystem::List(const std::string& folder, std::vector<std::string>* names) const {
  names->clear();
  // A link at the folder's name is not listed through.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return failed();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int error = failed();
    ::close(fd);
    return error;
  }
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names->emplace_back(entry->d_name);
    errno = 0;
  }
  const int error = errno;
  ::closedir(dir);
  return error;
}

int PosixFileSystem::Read(const std::string& path, std::string* text, std::size_t limit) const {
  text->clear();
  // Without blocking: a FIFO has no writer to wait for.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ELOOP ? EINVAL : failed();
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = failed();
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    if (text->size() + static_cast<size_t>(n) > limit) {
      ::close(fd);
      text->clear();
      return EFBIG;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

int PosixFileSystem::MakeFolder(const std::string& path) {
  return ::mkdir(path.c_str(), 0777) == 0 ? 0 : failed();
}

int PosixFileSystem::MakeUniqueFolder(const std::string& prefix, std::string* made) {
  std::vector<char> name(prefix.begin(), prefix.end());
  for (char c : std::string("XXXXXX")) name.push_back(c);
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) return failed();
  *made = name.data();
  return 0;
}

int PosixFileSystem::Write(const std::string& path, const std::string& text) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return failed();
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = failed();
      ::close(fd);
      return error;
    }
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : failed();
}

int PosixFileSystem::Sync(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return failed();
  const int error = ::fsync(fd) == 0 ? 0 : failed();
  ::close(fd);
  return error;
}

int PosixFileSystem::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : failed();
}

int PosixFileSystem::Exchange(const std::string& a, const std::string& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : failed();
}

int PosixFileSystem::Remove(const std::string& path) {
  if (::unlink(path.c_str()) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return failed();
  return ::rmdir(path.c_str()) == 0 ? 0 : failed();
}

int PosixFileSystem::RemoveTree(const std::string& path) {
  if (KindOf(path) != Kind::kFolder) return Remove(path);
  std::vector<std::string> names;
  int error = List(path, &names);
  for (const std::string& name : names) {
    const int e = RemoveTree(path + "/" + name);
    if (error == 0) error = e;
  }
  if (error != 0) return error;
  return ::rmdir(path.c_str()) == 0 ? 0 : failed();
}

}  // namespace job
