/*
 * Holds one image observation: its position, its covariance with a stored inverse, and its links
 * along a track and to a 3-D point. A new point has unit covariance and no links; the setters then
 * change one link on this point alone. The support test and the track walk only read those links,
 * so they see what callers have joined on both sides.
 */
#include "model/FeaturePoint2D.h"

#include <cmath>

#include "model/FeatureImage.h"

FeaturePoint2D::FeaturePoint2D(const FeatureImage* image) : FeaturePoint2D(image, 0.0, 0.0) {}

FeaturePoint2D::FeaturePoint2D(const FeatureImage* image, double x, double y)
    : vm::Vector2(x, y),
      BitMask(0),
      UIDBase(UIDBase::eFeaturePoint2D),
      m_fimage(image),
      m_cxx(1.0f),
      m_cxy(0.0f),
      m_cyy(1.0f),
      m_inv_cxx(1.0f),
      m_inv_cxy(0.0f),
      m_inv_cyy(1.0f),
      m_next_fcorr_support_mask(0),
      m_fpoint3d_index(-1),
      m_next_fpoint2d_index(-1),
      m_index(0) {}

FeaturePoint2D::FeaturePoint2D(const FeaturePoint2D& p)
    : vm::Vector2(p), BitMask(p), UIDBase(UIDBase::eFeaturePoint2D) {
  *this = p;
}

FeaturePoint2D& FeaturePoint2D::operator=(const FeaturePoint2D& p) {
  vm::Vector2::operator=(p);
  BitMask::operator=(p);
  UIDBase::operator=(p);
  m_attribute = p.m_attribute;
  m_fimage = p.m_fimage;
  m_fpoint3d = p.m_fpoint3d;
  m_next_fcorr = p.m_next_fcorr;
  m_prev_fcorr = p.m_prev_fcorr;
  m_cxx = p.m_cxx;
  m_cxy = p.m_cxy;
  m_cyy = p.m_cyy;
  m_inv_cxx = p.m_inv_cxx;
  m_inv_cxy = p.m_inv_cxy;
  m_inv_cyy = p.m_inv_cyy;
  m_next_fcorr_support_mask = p.m_next_fcorr_support_mask;
  m_fpoint3d_index = p.m_fpoint3d_index;
  m_next_fpoint2d_index = p.m_next_fpoint2d_index;
  m_index = p.m_index;
  return *this;
}

FeaturePoint2D::~FeaturePoint2D() = default;

void FeaturePoint2D::SetFeaturePoint3D(const SharedPtr<FeaturePoint3D>& p) {
  m_fpoint3d = p;
  // The index is a snapshot of the ident, so a later SetIdent on the 3-D point does not reach it.
  // An empty p keeps the former index.
  if (!p.IsNull()) m_fpoint3d_index = static_cast<int>(p->GetIdent());
}

bool FeaturePoint2D::HasEstimatedFeaturePoint3D() const {
  // Either bit alone is enough to answer false: flags 256 give false, flags 8 give true.
  return !m_fpoint3d.IsNull() && !m_fpoint3d->GetBitMaskValue(2 | 256);
}

void FeaturePoint2D::SetNextCorrespondence(const SharedPtr<FeatureCorrespondence>& c) {
  m_next_fcorr = c;
}

void FeaturePoint2D::SetPreviousCorrespondence(const SharedPtr<FeatureCorrespondence>& c) {
  m_prev_fcorr = c;
}

void FeaturePoint2D::SetCorrespondence(const SharedPtr<FeatureCorrespondence>& c, bool previous) {
  if (previous)
    m_prev_fcorr = c;
  else
    m_next_fcorr = c;
}

vm::Matrix2 FeaturePoint2D::GetInvCoVarianceMatrix() const {
  return vm::Matrix2(m_inv_cxx, m_inv_cxy, m_inv_cxy, m_inv_cyy);
}

void FeaturePoint2D::SetCoVariance(float cxx, float cxy, float cyy) {
  SetCoVarianceFlag(true);
  m_cxx = cxx;
  m_cxy = cxy;
  m_cyy = cyy;
  const float det = cxx * cyy - cxy * cxy;
  // A singular matrix such as (1, 1, 1) has no inverse; the covariance stays stored as given and
  // only the inverse falls back to identity. For (2, 1, 1) the determinant is 1 and the inverse is
  // (1, -1, 2).
  if (det == 0.0f) {
    m_inv_cxx = 1.0f;
    m_inv_cxy = 0.0f;
    m_inv_cyy = 1.0f;
    return;
  }
  const float s = static_cast<float>(1.0 / det);
  m_inv_cxx = s * cyy;
  m_inv_cxy = -s * cxy;
  m_inv_cyy = s * cxx;
}

vm::Matrix2 FeaturePoint2D::GetCoVarianceEigenSys() const {
  const vm::Matrix2 m(m_cxx, m_cxy, m_cxy, m_cyy);
  vm::Vector2 ev;
  vm::Matrix2 e;
  e.EigensystemSymmetric(ev, m);
  vm::Matrix2 r;
  for (unsigned j = 0; j < 2; ++j) {
    // A covariance has no negative eigenvalue; rounding may still give a tiny one.
    const double s = ev[j] > 0.0 ? std::sqrt(ev[j]) : 0.0;
    // Scaled this way, r times its transpose gives the covariance back: (4, 0, 1) has eigenvalues
    // 4 and 1, so the axes are 2 and 1 pixels long.
    for (unsigned i = 0; i < 2; ++i) r(i, j) = e(i, j) * s;
  }
  return r;
}

bool FeaturePoint2D::IsSupported(long bits) const {
  const unsigned int b = static_cast<unsigned int>(bits);
  return (!m_next_fcorr.IsNull() && m_next_fcorr->GetSupport(b)) ||
         (!m_prev_fcorr.IsNull() && m_prev_fcorr->GetSupport(b));
}

SharedPtr<FeaturePoint2D> FeaturePoint2D::GetCorrespondingFPoint2D(
    const SharedPtr<FeaturePoint2D>& p, unsigned long frame_index) {
  if (p.IsNull() || p->m_fimage == nullptr) return SharedPtr<FeaturePoint2D>();
  const bool backward = frame_index < static_cast<unsigned long>(p->m_fimage->GetIndex());
  // A raw pointer is enough: p keeps its own point alive, and each point reached is held by the
  // correspondence of the one before.
  const FeaturePoint2D* q = p.GetPtr();
  for (;;) {
    const SharedPtr<FeatureCorrespondence>& c = q->GetCorrespondence(backward);
    if (c.IsNull()) return SharedPtr<FeaturePoint2D>();
    const SharedPtr<FeaturePoint2D>& r = c->GetFPoint(backward);
    if (r.IsNull()) return SharedPtr<FeaturePoint2D>();
    // The walk passes over other frames, and points without a frame, until the links end: with
    // points in frames 3, 4 and 6, asking from 3 for frame 5 visits 4 and 6 and returns empty.
    if (r->m_fimage != nullptr &&
        static_cast<unsigned long>(r->m_fimage->GetIndex()) == frame_index)
      return r;
    q = r.GetPtr();
  }
}
