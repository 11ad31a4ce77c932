/*
 * Declares a file system that works on open folders: an entry is given as a folder and a name
 * looked up in it. A lookup relative to a descriptor stays in that folder even when the folder's
 * path is renamed meanwhile. A caller gets a folder from OpenFolder, hands it to the other calls
 * and ends with CloseFolder. The class adds no fields of its own.
 */
#pragma once

#include "job/FileSystem.h"

namespace job {

// The file system itself, through descriptors: openat, renameat2, unlinkat, mkdirat, fstatat.
class PosixFileSystem : public FileSystem {
 public:
  int OpenFolder(const Folder* at, const std::string& name, Folder* folder) override;
  // An open descriptor counts against the process's limit until it is closed, so folders opened in
  // a loop have to be closed there too.
  void CloseFolder(Folder* folder) override;
  bool IsAt(const Folder& at, const std::string& name, const Folder& held) const override;
  bool Same(const Folder& a, const Folder& b) const override;
  bool Private(const Folder& folder) const override;
  bool OwnerOf(const Folder& folder, Owner* owner) const override;
  int MakePrivateFile(const Folder& at, const std::string& name, Owner* made) override;
  int Lock(const Folder& folder) override;
  Kind KindOf(const Folder& at, const std::string& name) const override;
  int List(const Folder& folder, std::vector<std::string>* names) const override;
  int Read(const Folder& at, const std::string& name, std::string* text,
           std::size_t limit) const override;
  int MakeFolder(const Folder& at, const std::string& name) override;
  int MakeUniqueFolder(const Folder& at, const std::string& prefix, std::string* made) override;
  int Write(const Folder& at, const std::string& name, const std::string& text) override;
  int Sync(const Folder& at, const std::string& name) override;
  int Rename(const Folder& from_at, const std::string& from, const Folder& to_at,
             const std::string& to) override;
  int Move(const Folder& from_at, const std::string& from, const Folder& to_at,
           const std::string& to) override;
  // A swap by renameat2 is one step, with no moment at which either name is missing; both entries
  // have to exist.
  int Exchange(const Folder& a_at, const std::string& a, const Folder& b_at,
               const std::string& b) override;
  int Remove(const Folder& at, const std::string& name) override;
  int RemoveTree(const Folder& at, const std::string& name, const Folder* held) override;
};

}  // namespace job
