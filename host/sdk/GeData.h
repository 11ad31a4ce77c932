#pragma once

#include <variant>

#include "sdk/Filename.h"
#include "sdk/SdkExport.h"
#include "sdk/String.h"

// An RGB colour or a 3-D vector of the host.
struct HOST_API Vector {
  double x = 0, y = 0, z = 0;
  bool operator==(const Vector& o) const { return x == o.x && y == o.y && z == o.z; }
};

// One value of the host: none, an integer, a real, a text, a file name, a vector or a pointer.
class HOST_API GeData {
 public:
  enum Type { kNone, kLong, kReal, kString, kFilename, kVector, kVoid };

  GeData() = default;
  GeData(long v) : m_value(v) {}                    // NOLINT: the SDK converts implicitly
  GeData(int v) : m_value(static_cast<long>(v)) {}  // NOLINT
  GeData(double v) : m_value(v) {}                  // NOLINT
  GeData(const String& v) : m_value(v) {}           // NOLINT
  GeData(const Filename& v) : m_value(v) {}         // NOLINT
  GeData(const Vector& v) : m_value(v) {}           // NOLINT
  GeData(void* v) : m_value(v) {}                   // NOLINT

  Type GetType() const { return static_cast<Type>(m_value.index()); }
  bool IsEmpty() const { return GetType() == kNone; }

  // Numbers convert into each other (reals round to the nearest integer); other types give 0.
  long GetLong() const;
  double GetReal() const;
  bool GetBool() const { return GetLong() != 0; }
  // Empty for other types.
  String GetString() const;
  Filename GetFilename() const;
  Vector GetVector() const;
  void* GetVoid() const;

 private:
  std::variant<std::monostate, long, double, String, Filename, Vector, void*> m_value;
};
