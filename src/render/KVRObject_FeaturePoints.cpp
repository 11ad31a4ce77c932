#include "render/KVRObject_FeaturePoints.h"

#include "core/Logging.h"
#include "core/Preferences.h"
#include "model/FeatureMapper.h"
#include "render/KVRElementRender.h"

namespace {

// Read once: the record's address never changes; its roles are read at every call.
const uic::Preferences::Parameter* const g_preferences = uic::Preferences::GetGlobalParams();

enum ViewFlags : unsigned {
  eViewCurrentFrame = 0x4,
  eViewOrdinary = 0x8,
  eViewDeleted = 0x10,
  eViewSingleColour = 0x20,
  eViewManual = 0x40,
};

enum PointFlags : unsigned {
  eDeleted = 0x2,
  eNotSingleColour = 0x20,
  eCurrentFrame = 0x40,
  eManual = 0x100,
  eGreen = 0x400,
};

enum ColourRoles : int {
  eRoleSelectedPoint = 11,
  eRoleCurrentFramePoint = 16,
  eRolePoint = 17,
  eRoleDeletedPoint = 18,
};

unsigned role_colour(int role) {
  const int index = g_preferences->m_color_index[role];
  if (index < 0 || index >= uic::Preferences::kPaletteSize) return 0;
  return g_preferences->m_palette[index];
}

// The colour of a point of flags f under view flags v; 0 when it is not drawn. The first row that
// matches the point decides.
unsigned colour_of(unsigned v, unsigned f, bool selected) {
  unsigned c;
  if (v & eViewSingleColour)
    c = (f & (eDeleted | eNotSingleColour)) == 0 ? role_colour(eRolePoint) : 0;
  else if (f & eDeleted)
    c = (v & eViewDeleted) ? role_colour(eRoleDeletedPoint) : 0;
  else if (f & eManual)
    c = (v & eViewManual) ? role_colour(eRolePoint) : 0;
  else if (f & eGreen)
    c = (v & eViewOrdinary) ? 0xFF00FF00u : 0;
  else if (f & eCurrentFrame)
    c = (v & eViewCurrentFrame) ? role_colour(eRoleCurrentFramePoint) : 0;
  else
    c = (v & eViewOrdinary) ? role_colour(eRolePoint) : 0;
  if (c != 0 && selected) c = role_colour(eRoleSelectedPoint);
  return c;
}

// Holds a list's read lock for its lifetime.
class ReadGuard {
 public:
  explicit ReadGuard(const ListFP3D& list) : m_list(list) { m_list.m_lock.ReadLock(); }
  ~ReadGuard() { m_list.m_lock.ReadUnlock(); }
  ReadGuard(const ReadGuard&) = delete;
  ReadGuard& operator=(const ReadGuard&) = delete;

 private:
  const ListFP3D& m_list;
};

}  // namespace

KVRObject_FeaturePoints::KVRObject_FeaturePoints() : KVRObject(ePointCloud) { Clear(); }

KVRObject_FeaturePoints::~KVRObject_FeaturePoints() = default;

void KVRObject_FeaturePoints::Clear() {
  m_list = &m_own_list;
  m_points = &m_own_points;
}

void KVRObject_FeaturePoints::SetFPoint3DList(const ListFP3D* list) {
  m_list = list != nullptr ? list : &m_own_list;
}

void KVRObject_FeaturePoints::SedLinkedPoint3DList(const LinkedPoints* points) {
  m_points = points != nullptr ? points : &m_own_points;
}

unsigned KVRObject_FeaturePoints::GetFP3DColor(const BitMask& view_flags,
                                               const FeaturePoint3D* point) {
  if (point == nullptr) return 0;
  return colour_of(view_flags.GetBitMask(), point->GetBitMask(), point->GetSelectionState());
}

void KVRObject_FeaturePoints::RenderPoint(KVRElementRender& r, const vm::Matrix34& m,
                                          const FeatureMapper& mapper,
                                          const FeaturePoint3D& p) const {
  // One reading of the flags, which the tracking thread may change meanwhile, decides colour and
  // size alike.
  const unsigned f = p.GetBitMask();
  const unsigned c = colour_of(m_view_flags.GetBitMask(), f, p.GetSelectionState());
  if (c == 0) return;
  double size = g_preferences->m_point_size * 0.5;
  if ((f & eDeleted) == 0 && (f & eManual) != 0) size *= 2;
  if ((f & eCurrentFrame) == 0) size *= 0.75;
  vm::Vector3 q;
  if (p.GetCoordSystemType() == FeaturePoint3D::eCartesian)
    q.MulEx(m, p);
  else
    q.MulEx(m, mapper.CartesianPosition(p));
  // The marker item takes the 0x01000000 off again.
  r.RenderMarker(q, KVRElementRender::eCircle, size, c + 0x01000000u, p.GetUID());
}

void KVRObject_FeaturePoints::Render(KVRElementRender& r, const vm::Matrix34& m) const {
  if (!m_points->empty()) {
    RenderSolution(r, m);
    return;
  }
  const FeatureMapper mapper(m_camera);
  // Held for the whole walk: the tracking thread appends under the write lock.
  const ReadGuard guard(*m_list);
  for (const SharedPtr<FeaturePoint3D>& p : *m_list)
    if (!p.IsNull()) RenderPoint(r, m, mapper, *p);
}

void KVRObject_FeaturePoints::RenderSolution(KVRElementRender& r, const vm::Matrix34& m) const {
  logging::Message(logging::Debug, "KVRObject_FeaturePoints::RenderSolution");
  const FeatureMapper mapper(m_camera);
  for (const Solution::LinkedPoint3D& linked : *m_points)
    if (!linked.m_fpoint3d.IsNull()) RenderPoint(r, m, mapper, *linked.m_fpoint3d);
}
