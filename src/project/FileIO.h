#pragma once

namespace uic {
class MetaCTracker;
}

// Saving and loading whole projects: the tracker's tracking manager inside the MKR object, then
// the scene's user 3-D objects as Obj3D chunks. Every failure is logged and gives false. Neither
// may run while the tracking thread does.
class FileIO {
 public:
  // Writes the project in text (ascii) or binary mode. The file is replaced only when it was
  // written completely; otherwise the previous file stays as it was.
  static bool SaveProject(const uic::MetaCTracker& tracker, const char* name, bool ascii);
  // Reads a project into the tracker's manager and scene; true when the whole file was read. A
  // file that fails before its tracking manager leaves the tracker unchanged; one that fails
  // while restoring it leaves the manager empty.
  static bool LoadProject(const char* name, uic::MetaCTracker* tracker);
};
