#include "pipeline/FeatureMap.h"

#include "core/Logging.h"
#include "model/FeatureImage.h"

bool FeatureMap::MovingObject::GetRelativeTransformation(unsigned long frame,
                                                         vm::Matrix4* dest) const {
  if (dest == nullptr) {
    logging::Message(logging::Warning,
                     "FeatureMap::MovingObject::GetRelativeTransformation: destination 4x4 matrix "
                     "not set");
    return false;
  }
  const auto it = m_transformations.find(frame);
  if (it == m_transformations.end()) return false;
  *dest = it->second;
  for (unsigned i = 0; i < 3; ++i)
    for (unsigned j = 0; j < 4; ++j) (*dest)(i, j) *= m_scale;
  return true;
}

FeatureMap::FeatureMap() : m_final_rmse(-1.0), m_estimation_method(eFreeMove) {}

FeatureMap::~FeatureMap() = default;

void FeatureMap::AddFPoint3D(const SharedPtr<FeaturePoint3D>& p) {
  if (p.IsNull()) {
    logging::Message(logging::Warning, "FeatureMap::AddFPoint3D: 3D feature point is null");
    return;
  }
  // One writing thread at a time: the size read outside the lock is the new position.
  p->SetIdent(static_cast<long>(m_fpoint3d_list.size()));
  m_fpoint3d_list.m_lock.WriteLock();
  try {
    m_fpoint3d_list.push_back(p);
  } catch (...) {
    m_fpoint3d_list.m_lock.WriteUnlock();
    throw;
  }
  m_fpoint3d_list.m_lock.WriteUnlock();
}
