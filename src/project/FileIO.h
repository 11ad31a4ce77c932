#pragma once

#include <string>

namespace uic {
class MetaCTracker;
}

// Saving and loading whole projects: the tracker's tracking manager inside the MKR object, then
// the scene's user 3-D objects as Obj3D chunks. Every failure is logged and gives false, and its
// reason, for the user, goes to `error` when that is given (empty after a success). Neither may
// run while the tracking thread does.
class FileIO {
 public:
  // Writes the project in text (ascii) or binary mode. The file is replaced only when it was
  // written completely; otherwise the previous file stays as it was.
  static bool SaveProject(const uic::MetaCTracker& tracker, const char* name, bool ascii,
                          std::string* error = nullptr);
  // Reads a project into the tracker's manager and scene; true when the file was read to its end.
  // A file that fails before its tracking manager leaves the tracker unchanged; one that fails
  // while restoring it leaves the manager empty. Fields the reader does not know are passed over
  // whole and named in one warning and in `skipped` (empty when everything was read): saving
  // such a project over its file would lose them. A read error's reason names the line.
  static bool LoadProject(const char* name, uic::MetaCTracker* tracker,
                          std::string* skipped = nullptr, std::string* error = nullptr);
};
