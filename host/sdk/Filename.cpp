/*
 * Joins, splits and re-suffixes path names purely as text, with '/' as the separator. CheckSuffix
 * and SetSuffix both rely on suffix_dot, so they agree on where a suffix starts.
 */
#include "sdk/Filename.h"

#include <strings.h>

#include "sdk/HostControl.h"

Filename& Filename::operator+=(const Filename& part) {
  if (part.m_name.empty()) return *this;
  if (m_name.empty()) {
    m_name = part.m_name;
  } else {
    if (m_name.back() != '/') m_name += '/';
    // One leading slash of the part is dropped, so "a/" plus "/b" gives "a/b": an absolute part is
    // still appended, not taken as a new root.
    m_name += part.m_name[0] == '/' ? part.m_name.substr(1) : part.m_name;
  }
  return *this;
}

Filename Filename::GetDirectory() const {
  const auto slash = m_name.rfind('/');
  if (slash == std::string::npos) return Filename();
  // The root keeps its slash: "/a" gives "/", while "a/b" gives "a".
  return Filename(slash == 0 ? std::string("/") : m_name.substr(0, slash));
}

Filename Filename::GetFile() const {
  const auto slash = m_name.rfind('/');
  return Filename(slash == std::string::npos ? m_name : m_name.substr(slash + 1));
}

static std::string::size_type suffix_dot(const std::string& name) {
  const auto slash = name.rfind('/');
  const auto dot = name.rfind('.');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no suffix.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
    return std::string::npos;
  return dot;
}

bool Filename::CheckSuffix(const String& suffix) const {
  const auto dot = suffix_dot(m_name);
  if (dot == std::string::npos) return false;
  return strcasecmp(m_name.c_str() + dot + 1, suffix.GetStd().c_str()) == 0;
}

void Filename::SetSuffix(const String& suffix) {
  const auto dot = suffix_dot(m_name);
  if (dot != std::string::npos) m_name.erase(dot);
  // With an empty suffix the old one is only removed, dot included.
  if (suffix.Content()) m_name += "." + suffix.GetStd();
}

bool Filename::FileSelect(long type, long flags, const String* title) {
  std::string answer;
  if (!host::TakeFileAnswer(type, flags, title ? title->GetStd() : std::string(), &answer))
    return false;
  m_name = answer;
  return true;
}
