#include "project/FileIO.h"

#include <cstring>
#include <string>

#include "core/Logging.h"
#include "project/DataBaseIn.h"
#include "project/DataBaseOut.h"
#include "viewer/MetaCTracker.h"

bool FileIO::SaveProject(const uic::MetaCTracker& tracker, const char* name, bool ascii) {
  if (name == nullptr) {
    logging::Message(logging::Warning, "FileIO::SaveProject: name is Null");
    return false;
  }
  logging::Message(logging::Info, "FileIO::SaveProject: save %s project file \"%s\"!",
                   ascii ? "ascii" : "binary", name);
  DataBaseOut out;
  if (out.Open(name, ascii ? 'a' : 'b') == 0) {
    logging::Message(logging::Warning, "FileIO::SaveProject: open \"%s\" failed!", name);
    return false;
  }
  out.PutID(0x08, "MKR");
  out.PutStartSeparator();
  const int result = out.Save(static_cast<const CameraTrackingManager&>(tracker));
  if (result != 0)
    logging::Message(logging::Debug, "FileIO::SaveProject: saving succeed (returns %d)", result);
  tracker.GetScene().Save3DObjects(out);
  out.PutEndSeparator();
  if (!out.Close()) {
    logging::Message(logging::Warning, "FileIO::SaveProject: writing \"%s\" failed!", name);
    return false;
  }
  return true;
}

bool FileIO::LoadProject(const char* name, uic::MetaCTracker* tracker, std::string* skipped) {
  if (skipped != nullptr) skipped->clear();
  if (name == nullptr) {
    logging::Message(logging::Warning, "FileIO::LoadProject: name is Null");
    return false;
  }
  DataBaseIn in;
  try {
    in.Open(name);
    FileScanner& scanner = in.GetScanner();
    if (in.IsBinaryMode()) {
      if (scanner.GetByte() != 0x08) throw "MKR ID expected";
      if (scanner.GetByte() != 0x10) throw "start separator expected";
    } else {
      char token[16];
      scanner.GetAToken(token, sizeof(token));
      if (std::strcmp(token, "MKR") != 0) throw "MKR id expected";
      if (in.GetChar() != '{') throw "missing {";
    }
    in.Read(tracker);
    logging::Message(logging::Debug, "FileIO::LoadProject: Load Project: load %d images",
                     tracker->GetNumImages());
    if (tracker->UpdateImageCache() != 0) throw "unable to load image(s)";
    Scene& scene = tracker->GetSceneRef();
    scene.SetData(*tracker);
    while (!in.AtEndSeparator()) scene.Load3DObject(in);
    // The chunk list's end separator, then MKR's, then nothing: anything else means an object
    // closed early and the rest of the file was not read.
    in.GetChar();
    if (!in.AtEndSeparator()) throw "end of MKR expected";
    in.GetChar();
    if (!in.IsBinaryMode())
      while (!scanner.AtEnd() && scanner.NextByte() <= 32) scanner.GetByte();
    if (!scanner.AtEnd()) throw "data after the end of the project";
  } catch (const char* text) {
    logging::Message(logging::Warning,
                     "FileIO::LoadProject: \"%s\"\nfailed with error: %s in line %ld", name, text,
                     in.GetLineNum());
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
