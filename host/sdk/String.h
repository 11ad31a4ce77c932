#pragma once

#include <string>

#include "sdk/SdkExport.h"

// The host's text type: UTF-8 characters, positions and lengths in bytes.
class HOST_API String {
 public:
  String() = default;
  String(const char* text) : m_text(text ? text : "") {}  // NOLINT: the SDK converts implicitly
  String(const std::string& text) : m_text(text) {}       // NOLINT

  long GetLength() const { return static_cast<long>(m_text.size()); }
  bool Content() const { return !m_text.empty(); }

  // Finds `pattern` at or after `start`; stores its position and returns true, else false.
  bool FindFirst(const String& pattern, long* position, long start = 0) const;
  // Removes `count` characters from `position` (clipped to the text).
  void Delete(long position, long count);
  // Inserts `text` before `position` (clipped to the end).
  void Insert(long position, const String& text);

  String& operator+=(const String& other) {
    m_text += other.m_text;
    return *this;
  }
  friend String operator+(const String& a, const String& b) { return String(a.m_text + b.m_text); }
  bool operator==(const String& other) const { return m_text == other.m_text; }

  // Copies at most max - 1 bytes and a terminating zero into buffer.
  void GetCString(char* buffer, long max) const;
  const std::string& GetStd() const { return m_text; }

 private:
  std::string m_text;
};
