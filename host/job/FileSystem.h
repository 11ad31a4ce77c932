#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace job {

// The file operations the main job makes in its output folder, so that a test can make any one of
// them fail, stop everything from one on as a kill would, or change a name between two of them as
// another user of the folder would. Every operation returns 0 or the errno value of its failure.
//
// Every operation works on a name in a folder the job holds open: a name swapped for a link or
// another folder after the job looked at it cannot redirect what the job does. Names are one
// component ("." for the folder itself); no operation follows a link, blocks on a special file or
// reads without bound.
class FileSystem {
 public:
  enum class Kind { kNone, kFile, kFolder, kLink, kOther };

  // An open folder: its descriptor, and its whole path for messages only.
  struct Folder {
    int fd = -1;
    std::string path;
    bool IsOpen() const { return fd >= 0; }
    std::string Name(const std::string& name) const { return path + "/" + name; }
  };

  virtual ~FileSystem() = default;

  // Opens a folder by its whole path (at == nullptr) or by its name in `at`; a link at the last
  // name is not followed (ELOOP, or ENOTDIR for another kind of entry).
  virtual int OpenFolder(const Folder* at, const std::string& name, Folder* folder) = 0;
  virtual void CloseFolder(Folder* folder) = 0;
  // True when `name` in `at` is the folder `held` (not one put in its place since).
  virtual bool IsAt(const Folder& at, const std::string& name, const Folder& held) const = 0;
  // True when the two open folders are one (device and inode).
  virtual bool Same(const Folder& a, const Folder& b) const = 0;
  // Who an entry belongs to, as its file system keeps it.
  struct Owner {
    unsigned uid = 0;
    unsigned mode = 0;  // the permission bits
    // This user's, and nobody else may read, write or enter it.
    bool mine_alone = false;
  };

  // True when the folder is this user's and nobody else may enter it (mode 0700): nothing in it was
  // put there by another user.
  virtual bool Private(const Folder& folder) const = 0;
  // The open folder's owner; false when it cannot be told, errno saying why.
  virtual bool OwnerOf(const Folder& folder, Owner* owner) const = 0;
  // Creates a new empty file (EEXIST when the name is taken) that only this user may read or write,
  // and gives the owner the file system gave it, looked at on the file itself: a file system that
  // fixes owners or modes (exFAT, FAT, SMB, NFS with root squashed) keeps the job's files no more
  // private than that.
  virtual int MakePrivateFile(const Folder& at, const std::string& name, Owner* made) = 0;
  // Locks the folder itself, without waiting, for as long as this handle is open: 0, EWOULDBLOCK
  // when another handle holds it, or why it cannot be locked.
  virtual int Lock(const Folder& folder) = 0;

  // What the name is, not following a link; kNone when there is nothing (or it cannot be told).
  virtual Kind KindOf(const Folder& at, const std::string& name) const = 0;
  // The folder's entries but "." and "..", in no particular order.
  virtual int List(const Folder& folder, std::vector<std::string>* names) const = 0;
  // A regular file's bytes, at most `limit` of them: EINVAL for any other kind of entry, EFBIG for
  // a longer file.
  virtual int Read(const Folder& at, const std::string& name, std::string* text,
                   std::size_t limit) const = 0;

  virtual int MakeFolder(const Folder& at, const std::string& name) = 0;
  // A new folder named prefix followed by six characters; its name in *made.
  virtual int MakeUniqueFolder(const Folder& at, const std::string& prefix, std::string* made) = 0;
  // Creates a new file (EEXIST when the name is taken) holding text; not yet on the disk (see
  // Sync).
  virtual int Write(const Folder& at, const std::string& name, const std::string& text) = 0;
  // Puts a file's data, or a folder's entries ("."), on the disk.
  virtual int Sync(const Folder& at, const std::string& name) = 0;
  // Replaces `to` (a file, or an empty folder by a folder) in one step.
  virtual int Rename(const Folder& from_at, const std::string& from, const Folder& to_at,
                     const std::string& to) = 0;
  // Moves an entry to a name that is free: EEXIST, and nothing moves, when it is taken.
  virtual int Move(const Folder& from_at, const std::string& from, const Folder& to_at,
                   const std::string& to) = 0;
  // Swaps two entries in one step; EINVAL (or ENOSYS, EOPNOTSUPP) where the file system cannot.
  virtual int Exchange(const Folder& a_at, const std::string& a, const Folder& b_at,
                       const std::string& b) = 0;
  // A file, a link, or an empty folder.
  virtual int Remove(const Folder& at, const std::string& name) = 0;
  // A folder with everything in it (links are removed, not followed), or a file. With `held`, only
  // when the name is still that folder (ESTALE otherwise).
  virtual int RemoveTree(const Folder& at, const std::string& name, const Folder* held) = 0;
};

// A folder held open for as long as it lives.
class FolderHandle {
 public:
  FolderHandle() = default;
  ~FolderHandle() { Close(); }
  FolderHandle(const FolderHandle&) = delete;
  FolderHandle& operator=(const FolderHandle&) = delete;
  FolderHandle(FolderHandle&& other) noexcept
      : m_files(other.m_files), m_folder(std::move(other.m_folder)) {
    other.m_folder.fd = -1;
  }
  FolderHandle& operator=(FolderHandle&& other) noexcept {
    if (this != &other) {
      Close();
      m_files = other.m_files;
      m_folder = std::move(other.m_folder);
      other.m_folder.fd = -1;
    }
    return *this;
  }

  int Open(FileSystem& files, const FileSystem::Folder* at, const std::string& name) {
    Close();
    m_files = &files;
    return files.OpenFolder(at, name, &m_folder);
  }
  void Close() {
    if (m_files != nullptr && m_folder.IsOpen()) m_files->CloseFolder(&m_folder);
    m_folder.fd = -1;
  }
  bool IsOpen() const { return m_folder.IsOpen(); }
  const FileSystem::Folder& operator*() const { return m_folder; }
  const FileSystem::Folder* operator->() const { return &m_folder; }

 private:
  FileSystem* m_files = nullptr;
  FileSystem::Folder m_folder;
};

}  // namespace job
