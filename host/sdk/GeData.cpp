/*
 * Reads a variant value as the type the caller asks for. Numbers convert into each other, and so
 * do texts and file names; a mismatch gives zero, empty or null instead of an error.
 */
#include "sdk/GeData.h"

#include <cmath>
#include <limits>

long GeData::GetLong() const {
  if (auto* l = std::get_if<long>(&m_value)) return *l;
  if (auto* r = std::get_if<double>(&m_value)) {
    // The negated test also catches NaN, which gives 0. Larger values saturate, since lround has
    // no defined result for them.
    if (!(std::fabs(*r) < 9.2e18))
      return *r < 0 ? std::numeric_limits<long>::min()
                    : (*r > 0 ? std::numeric_limits<long>::max() : 0);
    // Halves round away from zero: 2.5 gives 3, -2.5 gives -3.
    return std::lround(*r);
  }
  return 0;
}

double GeData::GetReal() const {
  if (auto* r = std::get_if<double>(&m_value)) return *r;
  if (auto* l = std::get_if<long>(&m_value)) return static_cast<double>(*l);
  return 0.0;
}

String GeData::GetString() const {
  if (auto* s = std::get_if<String>(&m_value)) return *s;
  if (auto* f = std::get_if<Filename>(&m_value)) return f->GetString();
  return String();
}

Filename GeData::GetFilename() const {
  if (auto* f = std::get_if<Filename>(&m_value)) return *f;
  if (auto* s = std::get_if<String>(&m_value)) return Filename(*s);
  return Filename();
}

Vector GeData::GetVector() const {
  if (auto* v = std::get_if<Vector>(&m_value)) return *v;
  return Vector();
}

void* GeData::GetVoid() const {
  if (auto* p = std::get_if<void*>(&m_value)) return *p;
  return nullptr;
}
