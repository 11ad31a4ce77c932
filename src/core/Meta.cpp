/*
 * Gives each object its own heap copy of its name, so copies never share a buffer and each
 * destructor frees only its own.
 */
#include "core/Meta.h"

#include <cstring>

namespace {

char* copy_name(const char* name) {
  if (!name) return nullptr;
  const std::size_t size = std::strlen(name) + 1;
  char* copy = new char[size];
  std::memcpy(copy, name, size);
  return copy;
}

}  // namespace

Meta::Meta(const char* name) : m_name(copy_name(name)) {}

Meta::Meta(const Meta& other) : m_name(copy_name(other.m_name)) {}

// Self-assignment is harmless because SetName copies before it frees.
Meta& Meta::operator=(const Meta& other) {
  SetName(other.m_name);
  return *this;
}

// An unnamed object holds null, which delete[] ignores.
Meta::~Meta() { delete[] m_name; }

void Meta::SetName(const char* name) {
  // Copy first: name may point into the text about to be freed.
  char* copy = copy_name(name);
  delete[] m_name;
  m_name = copy;
}

const char* Meta::GetClassName() const { return "Meta"; }
