/*
 * Frames a whole project as one outer MKR object and takes the writer and the reader through the
 * same sequence: id, start separator, tracking manager, 3-D objects, end separator. A change to
 * that sequence in SaveProject needs its match in LoadProject. Saving gathers failures in the
 * DataBaseOut, which gives its verdict at Close; loading is broken off by thrown constant texts,
 * which one handler turns into a log entry and a reason for the caller.
 */
#include "project/FileIO.h"

#include <cstring>
#include <string>

#include "core/Logging.h"
#include "project/DataBaseIn.h"
#include "project/DataBaseOut.h"
#include "viewer/MetaCTracker.h"

namespace {

void set_error(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// A reader's thrown text without the "Class::Method: " in front that the log keeps.
std::string without_origin(const char* text) {
  const std::string s = text;
  const std::size_t colon = s.find(": ");
  if (colon == std::string::npos) return s;
  const std::string origin = s.substr(0, colon);
  // Only a prefix with "::" and no blank counts as an origin: "FileScanner::GetAInt: invalid
  // format" becomes "invalid format", while "open: could not open file" stays whole.
  if (origin.find("::") == std::string::npos || origin.find(' ') != std::string::npos) return s;
  return s.substr(colon + 2);
}

}  // namespace

bool FileIO::SaveProject(const uic::MetaCTracker& tracker, const char* name, bool ascii,
                         std::string* error) {
  set_error(error, "");
  if (name == nullptr) {
    logging::Message(logging::Warning, "FileIO::SaveProject: name is Null");
    set_error(error, "no file name");
    return false;
  }
  logging::Message(logging::Info, "FileIO::SaveProject: save %s project file \"%s\"!",
                   ascii ? "ascii" : "binary", name);
  DataBaseOut out;
  if (out.Open(name, ascii ? 'a' : 'b') == 0) {
    logging::Message(logging::Warning, "FileIO::SaveProject: open \"%s\" failed!", name);
    set_error(error, out.GetFailure());
    return false;
  }
  out.PutID(0x08, "MKR");
  out.PutStartSeparator();
  // The manager must precede the 3-D objects: LoadProject hands the restored manager to the scene
  // before it loads the first of them.
  const int result = out.Save(static_cast<const CameraTrackingManager&>(tracker));
  tracker.GetScene().Save3DObjects(out);
  out.PutEndSeparator();
  // The calls above are not checked one by one: the writer keeps the first failure, and Close then
  // refuses to replace the target.
  if (!out.Close()) {
    logging::Message(logging::Warning, "FileIO::SaveProject: writing \"%s\" failed!", name);
    set_error(error, out.GetFailure());
    return false;
  }
  // Told only once the file is complete: a refused string or a full disk shows only at the end.
  if (result != 0)
    logging::Message(logging::Debug, "FileIO::SaveProject: saving succeed (returns %d)", result);
  return true;
}

bool FileIO::LoadProject(const char* name, uic::MetaCTracker* tracker, std::string* skipped,
                         std::string* error) {
  if (skipped != nullptr) skipped->clear();
  set_error(error, "");
  if (name == nullptr) {
    logging::Message(logging::Warning, "FileIO::LoadProject: name is Null");
    set_error(error, "no file name");
    return false;
  }
  // Declared outside the try because the handler still asks it for the line or byte offset of the
  // failure.
  DataBaseIn in;
  try {
    in.Open(name);
    FileScanner& scanner = in.GetScanner();
    if (in.IsBinaryMode()) {
      // The byte that is not what it should be is named.
      if (scanner.GetByte() != 0x08) in.RefuseByte("MKR ID expected", scanner.GetOffset() - 1);
      // GetByte has already consumed the wrong byte, so the offset stands one past it; the 1 taken
      // off names the byte itself.
      if (scanner.GetByte() != 0x10)
        in.RefuseByte("start separator expected", scanner.GetOffset() - 1);
    } else {
      char token[16];
      scanner.GetAToken(token, sizeof(token));
      if (std::strcmp(token, "MKR") != 0) throw "MKR id expected";
      if (in.GetChar() != '{') throw "missing {";
    }
    in.Read(tracker);
    logging::Message(logging::Debug, "FileIO::LoadProject: Load Project: load %d images",
                     tracker->GetNumImages());
    if (tracker->UpdateImageCache() != 0) in.RefuseImages(*tracker);
    Scene& scene = tracker->GetSceneRef();
    scene.SetData(*tracker);
    while (!in.AtEndSeparator()) scene.Load3DObject(in);
    // The chunk list's end separator, then MKR's, then nothing: anything else means an object
    // closed early and the rest of the file was not read.
    in.GetChar();
    if (!in.AtEndSeparator()) throw "end of MKR expected";
    in.GetChar();
    // Text mode puts an LF after the last "}", so trailing bytes up to 32 are no data; in binary
    // mode any byte left over is. AtEnd is asked first because NextByte throws at the end of the
    // file.
    if (!in.IsBinaryMode())
      while (!scanner.AtEnd() && scanner.NextByte() <= 32) scanner.GetByte();
    if (!scanner.AtEnd()) throw "data after the end of the project";
  } catch (const char* text) {
    logging::Message(logging::Warning,
                     "FileIO::LoadProject: \"%s\"\nfailed with error: %s in line %ld", name, text,
                     in.GetLineNum());
    // A binary body counts no lines: its place is a byte offset.
    set_error(error, without_origin(text) +
                         (in.IsBinaryMode() ? " at byte " + std::to_string(in.GetErrorOffset())
                                            : " in line " + std::to_string(in.GetLineNum())));
    return false;
  }
  const std::string unread = in.GetSkippedFields();
  if (!unread.empty())
    logging::Message(logging::Warning,
                     "FileIO::LoadProject: \"%s\" was read without the fields it does not know: %s",
                     name, unread.c_str());
  if (skipped != nullptr) *skipped = unread;
  return true;
}
