#pragma once

#include <vector>

#include "sdk/SdkExport.h"

// Data types of a description level.
constexpr long DTYPE_REAL = 19;
constexpr long DTYPE_VECTOR = 23;
constexpr long DTYPE_FILENAME = 131;

// Components of a vector parameter.
constexpr long VECTOR_X = 1000;
constexpr long VECTOR_Y = 1001;
constexpr long VECTOR_Z = 1002;

// One level of a parameter address: the parameter id, its data type and its creator.
struct HOST_API DescLevel {
  DescLevel(long id_, long dtype_ = 0, long creator_ = 0) : id(id_), dtype(dtype_), creator(creator_) {}  // NOLINT
  long id, dtype, creator;
  bool operator==(const DescLevel& o) const {
    return id == o.id && dtype == o.dtype && creator == o.creator;
  }
};

// The address of an animatable parameter: one or more levels, for example (position, x).
class HOST_API DescID {
 public:
  DescID() = default;
  DescID(const DescLevel& a) : m_levels{a} {}  // NOLINT: the SDK converts implicitly
  DescID(const DescLevel& a, const DescLevel& b) : m_levels{a, b} {}

  long GetDepth() const { return static_cast<long>(m_levels.size()); }
  const DescLevel& operator[](long i) const { return m_levels[static_cast<std::size_t>(i)]; }
  void PushId(const DescLevel& level) { m_levels.push_back(level); }

  bool operator==(const DescID& o) const { return m_levels == o.m_levels; }
  // Level by level on the ids (then data type, creator); a shorter prefix first.
  bool operator<(const DescID& o) const;

 private:
  std::vector<DescLevel> m_levels;
};
