#pragma once

#include <vector>

#include "core/ArrayMap.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/RectangleArea.h"
#include "render/JobDispatcher.h"
#include "render/KVRDrawItemList.h"
#include "render/KVRRenderParameters.h"

class KVRObject;
class KVRElementRender_SW;

// Renders a scene tree into a rectangle of a 32-bit pixel buffer on the global worker pool, the
// calling thread taking part. Phase 1: every job walks the tree, draws the objects dealt to it into
// its own draw item list and indexes the list by row. Phase 2: the rows are shared out in
// segments (an idle job steals half of the largest remaining one) and each row is drawn with a
// one-row depth buffer, opaque items first, then transparent ones blended in one step, with
// optional anti-aliasing. Rows without items keep what the caller put there; transparent items
// blend over it. One frame at a time; the tree must not change during RenderScene.
class KVRRenderContext_SW : public KVRRenderParameters {
 public:
  KVRRenderContext_SW();
  KVRRenderContext_SW(const KVRRenderContext_SW&) = delete;
  KVRRenderContext_SW& operator=(const KVRRenderContext_SW&) = delete;
  ~KVRRenderContext_SW();

  // Target = `rect` clipped to the buffer. The buffer is not owned.
  void SetSWBuffer(const ArrayMap<unsigned int>& buffer, const RectangleArea& rect);
  // The principal point, in buffer pixels.
  void Set2DOffset(const vm::Vector2& offset) { m_offset = offset; }
  // Camera matrix = rows 0, 1 and 3 of the 4 x 4 projection.
  void SetPMat(const vm::Matrix4& p);
  const vm::Matrix34& GetPMat() const { return m_camera; }

  // Draws the tree into the target and returns when the frame is complete. Nothing happens for an
  // empty target; a target whose sub-sampled width or height exceeds 32767 is refused with a
  // warning and left unchanged.
  void RenderScene(const KVRObject& root);

  // The job functions of the two phases; `job` carries the job index.
  static void SceneRenderThread(void* context, void* job);
  static void ImageRenderThread(void* context, void* job);

  // The row segments of the last frame.
  const JobDispatcher& GetDispatcher() const { return m_dispatcher; }
  // The draw item lists of the last frame, one a scene job.
  const std::vector<KVRDrawItemList>& GetLists() const { return m_lists; }

 private:
  // One row job's buffers, kept from frame to frame.
  struct RowBuffers {
    std::vector<float> depth;              // sub-sampled width
    std::vector<unsigned long long> acc;   // sub-sampled width, zero between rows
    std::vector<unsigned> colour;          // sub-sampled width (anti-aliasing only)
    std::vector<unsigned long long> sums;  // width + 1, zero between rows
  };

  void RenderRows(long job);
  // Draws the items of sub-row `y` into the buffers; false when the row has none. `fill` is called
  // before the first item.
  template <class Fill>
  bool RenderItemsOfRow(long y, float* depth, unsigned* rgb, unsigned long long* acc, long width,
                        Fill fill) const;

  std::vector<KVRDrawItemList> m_lists;
  JobDispatcher m_dispatcher;
  ArrayMap<unsigned int> m_target;
  RectangleArea m_rect;
  vm::Matrix34 m_camera;
  vm::Matrix34 m_camera_space;
  vm::Vector2 m_offset;
  const KVRObject* m_root = nullptr;
  long volatile m_object_counter = 0;
  std::vector<RowBuffers> m_rows;
};
