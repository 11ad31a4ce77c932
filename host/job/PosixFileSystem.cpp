/*
 * Carries out folder and file operations relative to folders held open as descriptors, so a held
 * folder stays the one acted on even when its path is renamed or replaced. Names are checked to be
 * single path components before they reach the kernel; only OpenFolder without a parent takes a
 * whole path. Identity is judged by device and inode, which lets a caller compare what is at a
 * name now with what it holds. Operations that return int give 0 or an errno value, while the
 * yes-or-no queries fold a failed look into their negative answer.
 */
#include "job/PosixFileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace job {

namespace {

// Call it before any cleanup such as close, which may overwrite errno. EIO stands in for an errno
// of 0, since a returned 0 would read as success.
int failed() { return errno != 0 ? errno : EIO; }

// One name in a folder: never a path, never "..", so no act leaves the folder held.
bool one_name(const std::string& name) {
  // "." passes, because List reopens the held folder by that name; Remove and RemoveTree refuse it
  // themselves. A name with a NUL inside would be cut short by c_str() and act on another entry.
  return !name.empty() && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Opens a name in a folder without following a link or waiting on a special file.
int open_in(int at, const std::string& name, int flags) {
  if (!one_name(name)) {
    errno = EINVAL;
    return -1;
  }
  int fd;
  do {
    fd = ::openat(at, name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// What renameat2 answers where the call or its flag is not supported. EINVAL also comes from
// moving a folder into itself; the plain rename Move then tries fails on that too.
bool refused_flags(int error) { return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP; }

// The kind of the entry itself; -1 when it cannot be told.
int mode_of(int at, const std::string& name) {
  struct stat info;
  // A failed fstatat leaves its errno for Move and RemoveTree to read. A bad name does not set
  // errno, so those two check names first.
  if (!one_name(name) || ::fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return -1;
  return static_cast<int>(info.st_mode);
}

// Everything inside the open folder `fd`, through descriptors only.
int clear_folder(int fd) {
  // closedir closes the descriptor given to fdopendir, so a duplicate is handed over and fd stays
  // usable for the removals. Duplicates share one read position, hence the rewind.
  const int listing = ::dup(fd);
  if (listing < 0) return failed();
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    const int error = failed();
    ::close(listing);
    return error;
  }
  ::rewinddir(dir);
  // Names are gathered before anything is removed, since what readdir returns for entries removed
  // during a listing is unspecified.
  std::vector<std::string> names;
  // readdir returns null both at the end and on failure; only an errno cleared before each call
  // tells them apart.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      names.emplace_back(entry->d_name);
    errno = 0;
  }
  int error = errno;
  ::closedir(dir);
  // One failure does not stop the rest, and the first error is kept: if b of a, b, c cannot go, a
  // and c are removed and b's error is returned.
  for (const std::string& name : names) {
    if (::unlinkat(fd, name.c_str(), 0) == 0) continue;
    // These two errors are how unlinking a folder is refused (EISDIR on Linux, EPERM in POSIX). A
    // symbolic link was already unlinked itself, its target untouched.
    if (errno != EISDIR && errno != EPERM) {
      if (error == 0) error = failed();
      continue;
    }
    const int inner = open_in(fd, name, O_RDONLY | O_DIRECTORY);
    int e = inner < 0 ? failed() : clear_folder(inner);
    if (inner >= 0) ::close(inner);
    if (e == 0 && ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) e = failed();
    if (error == 0) error = e;
  }
  return error;
}

}  // namespace

// Overwrites folder->fd without closing it, so pass a folder that is not open. On failure fd is
// -1, though path is already set. For a whole path, O_NOFOLLOW covers only the last component.
int PosixFileSystem::OpenFolder(const Folder* at, const std::string& name, Folder* folder) {
  folder->fd = -1;
  folder->path = at == nullptr ? name : at->Name(name);
  int fd;
  if (at == nullptr) {
    do {
      fd = ::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
  } else {
    fd = open_in(at->fd, name, O_RDONLY | O_DIRECTORY);
  }
  if (fd < 0) return failed();
  folder->fd = fd;
  return 0;
}

void PosixFileSystem::CloseFolder(Folder* folder) {
  if (folder->fd >= 0) ::close(folder->fd);
  folder->fd = -1;
}

// The held descriptor keeps its inode from being reused, so equal device and inode mean the same
// folder. A link pointing to the held folder does not count.
bool PosixFileSystem::IsAt(const Folder& at, const std::string& name, const Folder& held) const {
  struct stat there, mine;
  return held.IsOpen() && one_name(name) &&
         ::fstatat(at.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 &&
         ::fstat(held.fd, &mine) == 0 && there.st_dev == mine.st_dev && there.st_ino == mine.st_ino;
}

bool PosixFileSystem::Same(const Folder& a, const Folder& b) const {
  struct stat one, two;
  return a.IsOpen() && b.IsOpen() && ::fstat(a.fd, &one) == 0 && ::fstat(b.fd, &two) == 0 &&
         one.st_dev == two.st_dev && one.st_ino == two.st_ino;
}

// With the 0777 mask, mode 02700 passes as 0700, while 0750 does not.
bool PosixFileSystem::Private(const Folder& folder) const {
  struct stat info;
  // The setgid bit a shared folder hands down to new folders opens nothing.
  return folder.IsOpen() && ::fstat(folder.fd, &info) == 0 && S_ISDIR(info.st_mode) &&
         info.st_uid == ::geteuid() && (info.st_mode & 0777) == 0700;
}

namespace {

// mine_alone looks only at group and other bits, so it suits files and folders: 0600 and 0700
// pass, 0640 leaves 0040 and fails.
FileSystem::Owner owner_of(const struct stat& info) {
  FileSystem::Owner owner;
  owner.uid = info.st_uid;
  owner.mode = info.st_mode & 0777;
  owner.mine_alone = info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
  return owner;
}

}  // namespace

bool PosixFileSystem::OwnerOf(const Folder& folder, Owner* owner) const {
  struct stat info;
  if (!folder.IsOpen()) {
    errno = EBADF;
    return false;
  }
  if (::fstat(folder.fd, &info) != 0) return false;
  *owner = owner_of(info);
  return true;
}

// The owner and mode are read back from the new file, as a file system may not honour the 0600
// asked for. An existing name gives EEXIST; a later failure leaves the empty file there.
int PosixFileSystem::MakePrivateFile(const Folder& at, const std::string& name, Owner* made) {
  int fd;
  if (!one_name(name)) return EINVAL;
  do {
    fd = ::openat(at.fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return failed();
  struct stat info;
  int error = ::fstat(fd, &info) == 0 ? 0 : failed();
  if (error == 0) *made = owner_of(info);
  if (::close(fd) != 0 && error == 0) error = failed();
  return error;
}

// The lock belongs to the open descriptor, so it lasts until the folder is closed. When another
// holder has it, EWOULDBLOCK comes back at once.
int PosixFileSystem::Lock(const Folder& folder) {
  if (!folder.IsOpen()) return EBADF;
  while (::flock(folder.fd, LOCK_EX | LOCK_NB) != 0)
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : failed();
  return 0;
}

FileSystem::Kind PosixFileSystem::KindOf(const Folder& at, const std::string& name) const {
  if (!at.IsOpen()) return Kind::kNone;
  const int mode = mode_of(at.fd, name);
  if (mode < 0) return Kind::kNone;
  if (S_ISLNK(mode)) return Kind::kLink;
  if (S_ISDIR(mode)) return Kind::kFolder;
  if (S_ISREG(mode)) return Kind::kFile;
  return Kind::kOther;
}

int PosixFileSystem::List(const Folder& folder, std::vector<std::string>* names) const {
  names->clear();
  if (!folder.IsOpen()) return EBADF;
  // A descriptor of its own: the listing's position is not the held folder's.
  const int fd = open_in(folder.fd, ".", O_RDONLY | O_DIRECTORY);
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

int PosixFileSystem::Read(const Folder& at, const std::string& name, std::string* text,
                          std::size_t limit) const {
  text->clear();
  // Without blocking: a FIFO has no writer to wait for.
  const int fd = open_in(at.fd, name, O_RDONLY);
  // A link is reported with the same EINVAL as any other entry that is not a regular file.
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
    // Checked before appending: with a limit of 10 and 8 bytes held, 3 more give EFBIG and an
    // empty text, while 2 more fit.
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

int PosixFileSystem::MakeFolder(const Folder& at, const std::string& name) {
  if (!one_name(name)) return EINVAL;
  return ::mkdirat(at.fd, name.c_str(), 0777) == 0 ? 0 : failed();
}

int PosixFileSystem::MakeUniqueFolder(const Folder& at, const std::string& prefix,
                                      std::string* made) {
  // As mkdtemp, in the held folder: a new name, private to the job.
  static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device seed;
  std::mt19937_64 pick(seed());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string name = prefix;
    // The -1 leaves out the string's closing NUL, so the pick is among 62 characters.
    for (int i = 0; i < 6; ++i) name += letters[pick() % (sizeof letters - 1)];
    if (!one_name(name)) return EINVAL;
    if (::mkdirat(at.fd, name.c_str(), 0700) == 0) {
      *made = name;
      return 0;
    }
    // mkdirat is itself the test for a free name, leaving no gap between look and creation. Only a
    // taken name is worth another try.
    if (errno != EEXIST) return failed();
  }
  return EEXIST;
}

// O_EXCL means an existing entry is never overwritten. A failure midway leaves the partial file,
// and nothing is synced here: that is Sync's part.
int PosixFileSystem::Write(const Folder& at, const std::string& name, const std::string& text) {
  const int fd = open_in(at.fd, name, O_WRONLY | O_CREAT | O_EXCL);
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
    // write may take less than asked: of 100 bytes, if 60 go first, the next round offers the 40
    // from offset 60.
    done += static_cast<size_t>(n);
  }
  return ::close(fd) == 0 ? 0 : failed();
}

int PosixFileSystem::Sync(const Folder& at, const std::string& name) {
  const int fd = open_in(at.fd, name, O_RDONLY);
  if (fd < 0) return failed();
  const int error = ::fsync(fd) == 0 ? 0 : failed();
  ::close(fd);
  return error;
}

// Replaces a file already at the target name, where Move refuses with EEXIST.
int PosixFileSystem::Rename(const Folder& from_at, const std::string& from, const Folder& to_at,
                            const std::string& to) {
  if (!one_name(from) || !one_name(to)) return EINVAL;
  return ::renameat(from_at.fd, from.c_str(), to_at.fd, to.c_str()) == 0 ? 0 : failed();
}

int PosixFileSystem::Move(const Folder& from_at, const std::string& from, const Folder& to_at,
                          const std::string& to) {
  if (!one_name(from) || !one_name(to)) return EINVAL;
  if (::renameat2(from_at.fd, from.c_str(), to_at.fd, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  // Only a missing flag leads to the fallback, which renames solely when the look says ENOENT; a
  // look that fails otherwise also counts as taken.
  if (!refused_flags(errno)) return failed();
  // A file system without the flag: a look just before the rename.
  if (mode_of(to_at.fd, to) >= 0 || errno != ENOENT) return EEXIST;
  return ::renameat(from_at.fd, from.c_str(), to_at.fd, to.c_str()) == 0 ? 0 : failed();
}

// Both names must exist. There is no fallback here, so the caller gets the error where the file
// system cannot exchange.
int PosixFileSystem::Exchange(const Folder& a_at, const std::string& a, const Folder& b_at,
                              const std::string& b) {
  if (!one_name(a) || !one_name(b)) return EINVAL;
  return ::renameat2(a_at.fd, a.c_str(), b_at.fd, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : failed();
}

// A folder goes only when empty; RemoveTree clears one first.
int PosixFileSystem::Remove(const Folder& at, const std::string& name) {
  if (!one_name(name) || name == ".") return EINVAL;
  if (::unlinkat(at.fd, name.c_str(), 0) == 0) return 0;
  if (errno != EISDIR && errno != EPERM) return failed();
  return ::unlinkat(at.fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : failed();
}

int PosixFileSystem::RemoveTree(const Folder& at, const std::string& name, const Folder* held) {
  if (!one_name(name) || name == ".") return EINVAL;
  const int mode = mode_of(at.fd, name);
  // Comes before the test of mode, so with a held folder a vanished name gives ESTALE; without one
  // it gives ENOENT.
  if (held != nullptr && !IsAt(at, name, *held)) return ESTALE;
  if (mode < 0) return failed();
  if (!S_ISDIR(mode)) return Remove(at, name);
  Folder opened;
  if (const int e = OpenFolder(&at, name, &opened)) return e;
  // Put in its place since the look: not what was to go.
  if (held != nullptr && !Same(opened, *held)) {
    CloseFolder(&opened);
    return ESTALE;
  }
  // Clearing works through the descriptor, so renaming the folder meanwhile does not redirect it.
  // The last step goes by name but takes only an empty folder.
  const int error = clear_folder(opened.fd);
  CloseFolder(&opened);
  if (error != 0) return error;
  return ::unlinkat(at.fd, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : failed();
}

}  // namespace job
