#pragma once

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/SharedPtr.h"
#include "core/UIDBase.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureAttribute.h"
#include "model/FeaturePoint3D.h"

class FeatureImage;

// One observation of a scene point in one frame. The vm::Vector2 base is the position in pixels,
// the BitMask base the point flags (table below), UIDBase the selectable identity (type 1).
//
// Links: the point holds its correspondence to the previous and to the next frame, its 3-D point
// and its optional track attribute by shared pointer, and its frame by a raw pointer (the frame
// must outlive every use through it). A correspondence holds both its points, so a linked pair is
// a reference cycle: frames cut it when a point leaves them (unlink_fpoint2d); the point's
// destructor does not. Points carry no lock.
class FeaturePoint2D : public vm::Vector2, public BitMask, public UIDBase {
 public:
  // Point flags.
  enum Flags : unsigned int {
    eSyntheticOutlier = 1,
    eCoVarianceSet = 2,
    eDetected = 4,
    eManual = 8,
    eKeyPoint = 16,  // placed by the user in a manual track
    eTagged = 32,
    eAnchor = 64,
    eBaseFeature = 128,
    eInMovingObjectMask = 256,   // inside any moving-object mask (properties 3 to 7)
    eInMovingObjectMask3 = 512,  // 512 << (property - 3) for properties 3 to 7
    eInMovingObjectMask4 = 1024,
    eInMovingObjectMask5 = 2048,
    eInMovingObjectMask6 = 4096,
    eInMovingObjectMask7 = 8192,
  };

  // Position (0, 0) or (x, y); no flags, a new identity, identity covariance, no links.
  explicit FeaturePoint2D(const FeatureImage* image);
  FeaturePoint2D(const FeatureImage* image, double x, double y);
  // A new identity, then assignment from p. Copy only unlinked points: a copy shares p's
  // correspondence objects, which still name p.
  FeaturePoint2D(const FeaturePoint2D& p);
  // Copies everything but the identifier and object type (the object flags are copied).
  FeaturePoint2D& operator=(const FeaturePoint2D& p);
  // Releases the shared pointers; does not unlink.
  ~FeaturePoint2D() override;

  const FeatureImage* GetFeatureImage() const { return m_fimage; }

  const SharedPtr<FeaturePoint3D>& GetFeaturePoint3D() const { return m_fpoint3d; }
  SharedPtr<FeaturePoint3D>& GetFeaturePoint3D() { return m_fpoint3d; }
  // Stores p and, when p is set, a copy of its ident as the 3-D point index.
  void SetFeaturePoint3D(const SharedPtr<FeaturePoint3D>& p);
  // True when the 3-D point is set and neither invalid (2) nor user-defined (256).
  bool HasEstimatedFeaturePoint3D() const;

  const SharedPtr<FeatureCorrespondence>& GetNextCorrespondence() const { return m_next_fcorr; }
  const SharedPtr<FeatureCorrespondence>& GetPreviousCorrespondence() const { return m_prev_fcorr; }
  // Replace one side of a link; the other point is not touched (callers set both sides).
  void SetNextCorrespondence(const SharedPtr<FeatureCorrespondence>& c);
  void SetPreviousCorrespondence(const SharedPtr<FeatureCorrespondence>& c);
  // previous true: the link to the previous frame.
  const SharedPtr<FeatureCorrespondence>& GetCorrespondence(bool previous) const {
    return previous ? m_prev_fcorr : m_next_fcorr;
  }
  void SetCorrespondence(const SharedPtr<FeatureCorrespondence>& c, bool previous);

  bool IsSyntheticOutlier() const { return GetBitMaskValue(eSyntheticOutlier); }
  void SetSyntheticOutlier(bool on) { SetBitMaskValue(eSyntheticOutlier, on); }
  bool HasCoVariance() const { return GetBitMaskValue(eCoVarianceSet); }
  void SetCoVarianceFlag(bool on) { SetBitMaskValue(eCoVarianceSet, on); }
  void SetDetected(bool on) { SetBitMaskValue(eDetected, on); }
  bool IsManual() const { return GetBitMaskValue(eManual); }
  void SetManual(bool on) { SetBitMaskValue(eManual, on); }
  bool IsBaseFeature() const { return GetBitMaskValue(eBaseFeature); }

  // Position covariance, pixels squared, and its stored inverse.
  float GetCxx() const { return m_cxx; }
  float GetCxy() const { return m_cxy; }
  float GetCyx() const { return m_cxy; }
  float GetCyy() const { return m_cyy; }
  float GetInvCxx() const { return m_inv_cxx; }
  float GetInvCxy() const { return m_inv_cxy; }
  float GetInvCyx() const { return m_inv_cxy; }
  float GetInvCyy() const { return m_inv_cyy; }
  vm::Matrix2 GetInvCoVarianceMatrix() const;
  // Stores the covariance and its inverse (identity when singular) and sets flag 2.
  void SetCoVariance(float cxx, float cxy, float cyy);
  // The ellipse of one standard deviation: each column an eigenvector scaled by the square root of
  // its eigenvalue (larger first; a negative eigenvalue gives a zero axis).
  vm::Matrix2 GetCoVarianceEigenSys() const;

  // Project-file support: indices read from a file, kept until the loaded points are linked.
  // Both are held in 32 bits, so any 3-D point ident that fits a file index is kept exactly.
  void SetFeaturePoint3DIndex(int index) { m_fpoint3d_index = index; }
  int GetFPoint3DIndex() const { return m_fpoint3d_index; }
  void SetNextFeaturePoint2DIndex(int index) { m_next_fpoint2d_index = index; }
  int GetNextFPoint2DIndex() const { return m_next_fpoint2d_index; }
  void SetNextFCorrSupportMask(unsigned int mask) { m_next_fcorr_support_mask = mask; }
  unsigned int GetNextFCorrSupportMask() const { return m_next_fcorr_support_mask; }

  void SetIndex(int index) { m_index = index; }
  int GetIndex() const { return m_index; }

  const SharedPtr<FeatureAttribute>& GetAttribute() const { return m_attribute; }
  void SetAttribute(const SharedPtr<FeatureAttribute>& a) { m_attribute = a; }

  // True when the next or the previous correspondence exists and answers GetSupport(bits) (bits
  // taken as 32 bits; 0 asks for an empty support mask).
  bool IsSupported(long bits) const;

  // The point of p's track in the frame with index frame_index, walking backwards when that index
  // lies before p's frame and forwards otherwise; empty when p is empty or has no frame, or when
  // the track ends or skips that frame. p itself is never returned.
  static SharedPtr<FeaturePoint2D> GetCorrespondingFPoint2D(const SharedPtr<FeaturePoint2D>& p,
                                                            unsigned long frame_index);

 private:
  SharedPtr<FeatureAttribute> m_attribute;
  const FeatureImage* m_fimage;  // not owned
  SharedPtr<FeaturePoint3D> m_fpoint3d;
  SharedPtr<FeatureCorrespondence> m_next_fcorr;
  SharedPtr<FeatureCorrespondence> m_prev_fcorr;
  float m_cxx, m_cxy, m_cyy;
  float m_inv_cxx, m_inv_cxy, m_inv_cyy;
  unsigned int m_next_fcorr_support_mask;
  int m_fpoint3d_index;
  int m_next_fpoint2d_index;
  int m_index;
};
