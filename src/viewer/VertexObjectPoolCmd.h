#pragma once

#include <cstdint>
#include <memory>

#include "model/VertexObjectPool.h"
#include "viewer/Command.h"

namespace uic {

// Undo of an edit of the vertex objects (masks, reference lines, focal gizmos): created and pushed
// before the pool changes, it keeps a deselected copy of the whole pool. Undo swaps the copy with
// the live pool, so Redo is the same operation.
class VertexObjectPoolCmd : public Command {
 public:
  enum VertexObjectPoolCmdType : std::int32_t {
    eNewObject = 0,  // a new polygon mask or reference line
    eMoveVertices = 1,
    eDeleteVertices = 2,  // vertices or whole vertex objects
  };

  // pool is not owned and must outlive the command; a null pool makes a command that does nothing.
  VertexObjectPoolCmd(VertexObjectPool* pool, VertexObjectPoolCmdType type);
  ~VertexObjectPoolCmd() override;

  void CreateCommand() override {}
  // Swaps the recorded pool with the live one, leaves every object deselected, repaints.
  void Undo() override;
  void Redo() override { Undo(); }
  // Bytes.
  unsigned long GetCommandSize() const override { return 40; }
  VertexObjectPoolCmdType GetType() const { return m_type; }

 private:
  VertexObjectPool* m_pool;                  // not owned
  std::unique_ptr<VertexObjectPool> m_copy;  // the other state
  VertexObjectPoolCmdType m_type;
};

}  // namespace uic
