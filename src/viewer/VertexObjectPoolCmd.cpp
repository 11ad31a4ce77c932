#include "viewer/VertexObjectPoolCmd.h"

#include "viewer/Controller.h"

namespace uic {

VertexObjectPoolCmd::VertexObjectPoolCmd(VertexObjectPool* pool, VertexObjectPoolCmdType type)
    : m_pool(pool), m_type(type) {
  if (m_pool == nullptr) return;
  m_copy = std::make_unique<VertexObjectPool>(*m_pool);
  m_copy->SetDeselect();
}

VertexObjectPoolCmd::~VertexObjectPoolCmd() = default;

void VertexObjectPoolCmd::Undo() {
  if (m_pool == nullptr || m_copy == nullptr) return;
  auto present = std::make_unique<VertexObjectPool>(*m_pool);
  *m_pool = *m_copy;
  m_copy = std::move(present);
  // Assignment copies the objects' flags but keeps their identifiers, so the identifier manager
  // would still list objects whose flags now say deselected: both are cleared together.
  m_pool->SetDeselect();
  Controller::GetInstance()->RepaintAllViewer();
}

}  // namespace uic
