#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace job {

// The file operations the output folder's transaction makes, so that a test can make any one of
// them fail, or stop everything from one on as a kill would. Every operation returns 0 or the errno
// value of its failure; names are whole paths. Others may write in the folder: no operation follows
// a link at its last name, blocks on a special file or reads without bound.
class FileSystem {
 public:
  enum class Kind { kNone, kFile, kFolder, kLink, kOther };

  virtual ~FileSystem() = default;

  // What the name is, not following a link; kNone when there is nothing (or it cannot be told).
  virtual Kind KindOf(const std::string& path) const = 0;
  // The folder's entries but "." and "..", in no particular order.
  virtual int List(const std::string& folder, std::vector<std::string>* names) const = 0;
  // A regular file's bytes, at most `limit` of them: EINVAL for any other kind of entry, EFBIG for
  // a longer file.
  virtual int Read(const std::string& path, std::string* text, std::size_t limit) const = 0;

  virtual int MakeFolder(const std::string& path) = 0;
  // A new folder named prefix followed by six characters; its name in *made.
  virtual int MakeUniqueFolder(const std::string& prefix, std::string* made) = 0;
  // Creates a new file (EEXIST when the name is taken) holding text; not yet on the disk (see Sync).
  virtual int Write(const std::string& path, const std::string& text) = 0;
  // Puts a file's data, or a folder's entries, on the disk.
  virtual int Sync(const std::string& path) = 0;
  // Replaces `to` (a file, or an empty folder by a folder) in one step.
  virtual int Rename(const std::string& from, const std::string& to) = 0;
  // Swaps two entries in one step.
  virtual int Exchange(const std::string& a, const std::string& b) = 0;
  // A file, a link, or an empty folder.
  virtual int Remove(const std::string& path) = 0;
  // A folder with everything in it (links are removed, not followed), or a file.
  virtual int RemoveTree(const std::string& path) = 0;
};

}  // namespace job
