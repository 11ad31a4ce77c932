/*
 * Guards searching, editing and copying of the text against bad positions, ignoring or clipping
 * them before std::string sees them.
 */
#include "sdk/String.h"

#include <algorithm>
#include <cstring>

bool String::FindFirst(const String& pattern, long* position, long start) const {
  // A start equal to the length is allowed, so an empty pattern is found there; on failure
  // *position keeps its value.
  if (start < 0 || start > GetLength()) return false;
  const auto at = m_text.find(pattern.m_text, static_cast<std::size_t>(start));
  if (at == std::string::npos) return false;
  if (position) *position = static_cast<long>(at);
  return true;
}

void String::Delete(long position, long count) {
  if (position < 0 || position >= GetLength() || count <= 0) return;
  m_text.erase(static_cast<std::size_t>(position), static_cast<std::size_t>(count));
}

void String::Insert(long position, const String& text) {
  const long at = std::clamp(position, 0L, GetLength());
  m_text.insert(static_cast<std::size_t>(at), text.m_text);
}

void String::GetCString(char* buffer, long max) const {
  if (!buffer || max <= 0) return;
  // One byte of max stays free for the terminating zero: max 4 copies "abc" from "abcdef".
  const auto n = std::min<std::size_t>(m_text.size(), static_cast<std::size_t>(max - 1));
  std::memcpy(buffer, m_text.data(), n);
  buffer[n] = '\0';
}
