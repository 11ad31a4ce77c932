#pragma once

#include <string>

#include "sdk/SdkExport.h"
#include "sdk/String.h"

// A file or folder name of the host's file system.
class HOST_API Filename {
 public:
  Filename() = default;
  Filename(const char* name) : m_name(name ? name : "") {}  // NOLINT: the SDK converts implicitly
  Filename(const String& name) : m_name(name.GetStd()) {}   // NOLINT

  // Appends a path component with one separator between.
  Filename& operator+=(const Filename& part);
  friend Filename operator+(Filename a, const Filename& b) { return a += b; }

  bool Content() const { return !m_name.empty(); }
  String GetString() const { return String(m_name); }
  // The name as 8-bit text (the stand-in keeps UTF-8 bytes as they are).
  const char* GetCString8() const { return m_name.c_str(); }

  // The folder part (empty without a separator) and the last component.
  Filename GetDirectory() const;
  Filename GetFile() const;
  // True when the last component ends in "." + suffix (letter case ignored).
  bool CheckSuffix(const String& suffix) const;
  // Replaces the suffix of the last component, or appends one.
  void SetSuffix(const String& suffix);

  // Asks the user for a file: type and flags are the host's, title is shown. False when the user
  // cancelled; otherwise this name holds the chosen file. The stand-in takes the answer from the
  // host's answer queue.
  bool FileSelect(long type, long flags, const String* title = nullptr);

  bool operator==(const Filename& other) const { return m_name == other.m_name; }

 private:
  std::string m_name;
};
