/*
 * Stores a scene point's position, flags, name, identity, covariance and update record, and copies
 * them between points. The flag word may change on another thread without a lock, so copying and
 * toggling it go through atomic operations. The other fields are copied plainly and rely on the
 * map's lock.
 */
#include "model/FeaturePoint3D.h"

#include "core/Logging.h"

FeaturePoint3D::FeaturePoint3D(CoordSystemType type) : FeaturePoint3D(0.0, 0.0, 0.0, type) {}

FeaturePoint3D::FeaturePoint3D(double x, double y, double z, CoordSystemType type)
    : vm::Vector3(x, y, z),
      BitMask(0),
      Meta(nullptr),
      UIDBase(UIDBase::eFeaturePoint3D, UIDBase::eNoFlags),
      m_ident(-1),
      m_coord_system_type(type),
      m_update_flags(0),
      m_first_update_frame(0),
      m_num_triangulation_views(0) {
  m_covariance.Identity();
}

// The flags are read atomically: another thread may be changing p's.
FeaturePoint3D::FeaturePoint3D(const FeaturePoint3D& p)
    : vm::Vector3(p),
      BitMask(p.GetBitMask()),
      Meta(p),
      UIDBase(p),
      m_ident(p.m_ident),
      m_covariance(p.m_covariance),
      m_coord_system_type(p.m_coord_system_type),
      m_update_flags(p.m_update_flags),
      m_first_update_frame(p.m_first_update_frame),
      m_num_triangulation_views(p.m_num_triangulation_views) {}

FeaturePoint3D& FeaturePoint3D::operator=(const FeaturePoint3D& p) {
  vm::Vector3::operator=(p);
  // The atomic store is needed because another thread may be changing this point's flags;
  // BitMask's own assignment would bypass it.
  SetBitMask(p.GetBitMask());
  Meta::operator=(p);
  UIDBase::operator=(p);
  m_ident = p.m_ident;
  m_covariance = p.m_covariance;
  m_coord_system_type = p.m_coord_system_type;
  m_update_flags = p.m_update_flags;
  m_first_update_frame = p.m_first_update_frame;
  m_num_triangulation_views = p.m_num_triangulation_views;
  return *this;
}

FeaturePoint3D::~FeaturePoint3D() = default;

void FeaturePoint3D::IncrementToggle(unsigned int m) {
  unsigned int word = GetBitMask();
  for (;;) {
    BitMask next(word);
    next.IncrementToggle(m);
    // The new word is worked out on a private copy and stored only if the flags still hold the
    // value it came from. Otherwise word is reloaded with the current flags and the step repeated,
    // so a bit changed meanwhile is kept. The weak form may also fail without a change, which the
    // loop absorbs.
    if (__atomic_compare_exchange_n(&Word(), &word, next.GetBitMask(), true, __ATOMIC_RELAXED,
                                    __ATOMIC_RELAXED))
      return;
  }
}

double FeaturePoint3D::GetCoVariance(unsigned int i, unsigned int j) const {
  // The indices are unsigned, so a negative argument wraps to a large value and is caught here
  // too.
  if (i >= 3 || j >= 3) {
    logging::Message(logging::Fatal, "FeaturePoint3D::GetCoVariance: bad indices %d, %d",
                     static_cast<int>(i), static_cast<int>(j));
    return 1.0;  // only reached when the log level hides fatal messages
  }
  return m_covariance(i, j);
}

void FeaturePoint3D::SetCoVarianceMatrix(const vm::Matrix& c) {
  if (c.Dim1() != 3 || c.Dim2() != 3) {
    logging::Message(logging::Warning,
                     "FeaturePoint3D::SetCoVarianceMatrix: bad matrix dimension (%dx%d)",
                     static_cast<int>(c.Dim1()), static_cast<int>(c.Dim2()));
    return;
  }
  for (unsigned int i = 0; i < 3; ++i)
    for (unsigned int j = 0; j < 3; ++j) m_covariance(i, j) = c(i, j);
}
