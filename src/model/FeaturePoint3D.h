#pragma once

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/Matrix.h"
#include "core/Meta.h"
#include "core/UIDBase.h"

// One reconstructed scene point. The vm::Vector3 base is its position, read by its coordinate
// system type; the BitMask base holds the point flags (2 invalid, 8 set by the track editor, 32 not
// selected for export, 64 observed in the current frame, 128 reconstruction's temporary mark, 256
// user-defined, 512 from a manual 2-D point, 1024 drawn in green); Meta holds the optional name.
//
// Points are shared (SharedPtr) by the feature map's list, the 2-D points observing them and the
// solutions, and carry no lock: the tracking thread changes them under the map's write lock, and
// readers on other threads (the 3-D view) read them under its read lock. The flags are the
// exception: the tracking thread and the 3-D view's scene both change them without that lock, so
// every read and change of the flag word here is a relaxed atomic operation (a bit changed on one
// thread is never lost to a change of another bit on the other).
class FeaturePoint3D : public vm::Vector3, public BitMask, public Meta, public UIDBase {
 public:
  enum CoordSystemType : int {
    eSpherical = 0,  // (azimuth, elevation, radius), radians, for a rotating camera
    eCartesian = 1,  // (x, y, z), scene units
  };

  // Update flags, set by the maximum-likelihood 3-D point update.
  enum UpdateFlags : unsigned int {
    eUpdateRejected = 1,
    eUpdateLinkedSecondKeyFrame = 4,
  };

  // At the origin (or (x, y, z)): no flags, no name, a new identity, ident -1, unit covariance.
  explicit FeaturePoint3D(CoordSystemType type = eCartesian);
  FeaturePoint3D(double x, double y, double z, CoordSystemType type);
  // A copy with a new identifier (type and object flags from p) and its own copy of the name.
  FeaturePoint3D(const FeaturePoint3D& p);
  // Copies everything but the identifier and object type.
  FeaturePoint3D& operator=(const FeaturePoint3D& p);
  ~FeaturePoint3D() override;

  // Point flags, read and changed atomically (relaxed): these hide BitMask's plain versions.
  unsigned int GetBitMask() const { return __atomic_load_n(&Word(), __ATOMIC_RELAXED); }
  void SetBitMask(unsigned int word) { __atomic_store_n(&Word(), word, __ATOMIC_RELAXED); }
  void SetBitMask(const BitMask& other) { SetBitMask(other.GetBitMask()); }
  bool GetBitMaskValue(unsigned int m) const { return (GetBitMask() & m) != 0; }
  void SetBitMaskValue(unsigned int m, bool on) {
    if (on)
      __atomic_fetch_or(&Word(), m, __ATOMIC_RELAXED);
    else
      __atomic_fetch_and(&Word(), ~m, __ATOMIC_RELAXED);
  }
  void Toggle(unsigned int m) { __atomic_fetch_xor(&Word(), m, __ATOMIC_RELAXED); }
  void IncrementToggle(unsigned int m);

  long GetIdent() const { return m_ident; }
  void SetIdent(long ident) { m_ident = ident; }
  CoordSystemType GetCoordSystemType() const { return m_coord_system_type; }
  void SetCoordSystemType(CoordSystemType type) { m_coord_system_type = type; }

  const vm::Matrix3& GetCoVarianceMatrix() const { return m_covariance; }
  // Covariance element (i, j), i and j below 3. Other indices are a programming error (fatal).
  double GetCoVariance(unsigned int i, unsigned int j) const;
  void SetCoVarianceMatrix(const vm::Matrix3& c) { m_covariance = c; }
  // Takes c when it is 3 x 3; any other size is logged and changes nothing.
  void SetCoVarianceMatrix(const vm::Matrix& c);

  // Written by the 3-D point update only.
  const BitMask& GetUpdateFlags() const { return m_update_flags; }
  BitMask& GetUpdateFlags() { return m_update_flags; }
  void SetFirstUpdateFrameNumber(unsigned long frame) { m_first_update_frame = frame; }
  unsigned long GetFirstUpdateFrameNumber() const { return m_first_update_frame; }
  void SetNumberOfTriangulationViews(unsigned long n) { m_num_triangulation_views = n; }
  unsigned long GetNumberOfTriangulationViews() const { return m_num_triangulation_views; }

 private:
  long m_ident;  // position in the feature map's 3-D list; -1 until the map adds the point
  vm::Matrix3 m_covariance;
  CoordSystemType m_coord_system_type;
  BitMask m_update_flags;
  unsigned long m_first_update_frame;
  unsigned long m_num_triangulation_views;
};
