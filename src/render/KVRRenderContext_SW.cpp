/*
 * Draws a frame in two parallel passes that share this object's state. In the first, scene jobs
 * walk the whole tree, share out its objects through one atomic counter and each fill the list
 * that carries their own number. In the second, row jobs only read those lists, combine them row
 * by row and write the target, each with its own set of row buffers. The buffer, camera matrix,
 * offset and sub-sampling have to be set before RenderScene, which derives the projection and all
 * buffer sizes from them.
 */
#include "render/KVRRenderContext_SW.h"

#include <cstdint>
#include <cstring>

#include "core/Logging.h"
#include "core/TaskServer.h"
#include "render/KVRDrawItem.h"
#include "render/KVRElementRender_SW.h"
#include "render/KVRObject.h"
#include "render/LMix.h"

namespace {

// Walks the tree like KVRElementRender::RenderObjects, drawing only the objects dealt to this
// job. Every job skips the same hidden objects, so object numbers agree between jobs.
void RenderObjectsMT(KVRElementRender_SW& renderer, const vm::Matrix34& m,
                     const KVRObject& object) {
  if (object.GetHiddenState()) return;
  // Asked before the leaf test below, so that this job also counts visible objects it does not
  // draw; skipping the call would shift its numbering against the other jobs.
  const bool mine = renderer.CheckAndProceed();
  // A leaf dealt to another job needs no matrix, but an inner node still has to pass its composed
  // matrix to its children.
  if (!mine && object.GetChildrenBegin() == object.GetChildrenEnd()) return;
  vm::Matrix34 composed;
  composed.MulEx(m, object.GetTransPosMat());
  if (mine) object.Render(renderer, composed);
  for (const KVRObject* c = object.GetChildrenBegin(); c != object.GetChildrenEnd();
       c = c->GetNext())
    RenderObjectsMT(renderer, composed, *c);
}

}  // namespace

KVRRenderContext_SW::KVRRenderContext_SW() : m_offset(0, 0) {
  m_camera.SetScaleTrans(1, 1, 1, 0, 0, 0);
  m_camera_space.SetScaleTrans(1, 1, 1, 0, 0, 0);
}

KVRRenderContext_SW::~KVRRenderContext_SW() = default;

void KVRRenderContext_SW::SetSWBuffer(const ArrayMap<unsigned int>& buffer,
                                      const RectangleArea& rect) {
  m_rect = rect & buffer.GetRegion();
  m_target = ArrayMap<unsigned int>(buffer, m_rect);
}

void KVRRenderContext_SW::SetPMat(const vm::Matrix4& p) {
  for (unsigned j = 0; j < 4; ++j) {
    m_camera(0, j) = p(0, j);
    m_camera(1, j) = p(1, j);
    // The third row of the projection is left out; its fourth, the divisor, serves as the depth
    // row.
    m_camera(2, j) = p(3, j);
  }
}

void KVRRenderContext_SW::RenderScene(const KVRObject& root) {
  const unsigned long w = m_target.GetWidth(), h = m_target.GetHeight();
  if (w == 0 || h == 0) return;
  // Rows and marker rows of the draw items are 16-bit.
  const unsigned long f = GetFSAA();
  // At 16 sub-samples a width of 2000 gives 32000 and passes, while 2048 gives 32768 and is
  // refused.
  if (w * f > KVRDrawItem::kMaxRows || h * f > KVRDrawItem::kMaxRows) {
    logging::Message(logging::Warning,
                     "KVRRenderContext_SW::RenderScene: sub-sampled size %lu x %lu exceeds %ld, "
                     "frame not rendered",
                     w * f, h * f, KVRDrawItem::kMaxRows);
    return;
  }
  long n = js::GlobalTaskServer.GetNumThreads();
  if (n < 1) n = 1;

  m_root = &root;
  // Has to precede the jobs: it fills m_camera_space, where their walk starts, and the sub-sampled
  // sizes used for the row index and the buffers below.
  SetRenderParameters(m_camera_space, m_camera, m_offset, m_rect);
  m_lists.resize(n);
  for (KVRDrawItemList& list : m_lists) list.Clear();
  __atomic_store_n(&m_object_counter, 0, __ATOMIC_SEQ_CST);
  js::GlobalTaskServer.DoJobs(this, nullptr, 1, n, &SceneRenderThread, true);

  __atomic_store_n(&m_object_counter, 0, __ATOMIC_SEQ_CST);
  // No more jobs than rows: 4 rows on 8 threads make 4 jobs.
  const long k = long(h) < n ? long(h) : n;
  m_dispatcher.Init(k, long(h));
  if (long(m_rows.size()) < k) m_rows.resize(k);
  const size_t sw = GetSWidth();
  for (long j = 0; j < k; ++j) {
    RowBuffers& b = m_rows[j];
    b.depth.resize(sw);
    b.acc.assign(sw, 0);
    if (f > 1) {
      b.colour.resize(sw);
      // The spare element leaves room for the shift by one that RenderRows may apply.
      b.sums.assign(w + 1, 0);
    }
  }
  js::GlobalTaskServer.DoJobs(this, nullptr, 1, k, &ImageRenderThread, true);
}

void KVRRenderContext_SW::SceneRenderThread(void* context, void* job) {
  auto* self = static_cast<KVRRenderContext_SW*>(context);
  const long j = static_cast<long>(reinterpret_cast<intptr_t>(job));
  KVRDrawItemList& list = self->m_lists[j];
  KVRElementRender_SW renderer(&list, *self, &self->m_object_counter);
  RenderObjectsMT(renderer, self->m_camera_space, *self->m_root);
  list.BuildIndex(self->GetSHeight());
}

void KVRRenderContext_SW::ImageRenderThread(void* context, void* job) {
  static_cast<KVRRenderContext_SW*>(context)->RenderRows(
      static_cast<long>(reinterpret_cast<intptr_t>(job)));
}

template <class Fill>
bool KVRRenderContext_SW::RenderItemsOfRow(long y, float* depth, unsigned* rgb,
                                           unsigned long long* acc, long width, Fill fill) const {
  bool touched = false;
  // The pass over opaque items covers all lists before a transparent item is drawn, since an
  // opaque item in a later list may hide a transparent one in an earlier list.
  for (size_t t = 0; t < 2; ++t) {  // opaque, then transparent
    for (const KVRDrawItemList& list : m_lists) {
      if (y >= list.GetIndexedRows()) continue;
      // Four index entries a row: begin and end of the opaque items, then of the transparent ones.
      // For row 5 the transparent range is in entries 22 and 23.
      const uint32_t begin = list.GetItemIndex(4 * y + 2 * t);
      const uint32_t end = list.GetItemIndex(4 * y + 2 * t + 1);
      if (begin >= end) continue;
      if (!touched) {
        fill();
        touched = true;
      }
      for (uint32_t i = begin; i < end; ++i)
        list.GetItem(i)->RenderScanline(depth, rgb, acc, y, width);
    }
  }
  return touched;
}

void KVRRenderContext_SW::RenderRows(long j) {
  RowBuffers& b = m_rows[j];
  const long f = GetFSAA();
  const long w = m_target.GetWidth(), sw = GetSWidth();
  float* depth = b.depth.data();
  unsigned long long* acc = b.acc.data();
  if (f == 1) {
    for (long r; (r = m_dispatcher.GetJob(j)) >= 0;) {
      unsigned* row = m_target.GetLine(r);
      if (RenderItemsOfRow(r, depth, row, acc, w,
                           [&] { std::memset(depth, 0, w * sizeof(float)); }))
        GlobalLMixer.MixOverlay(row, acc, w);
    }
    return;
  }
  unsigned* colour = b.colour.data();
  for (long r; (r = m_dispatcher.GetJob(j)) >= 0;) {
    unsigned* out = m_target.GetLine(r);
    // Sums and pixels then reach 16-byte boundaries together.
    unsigned long long* sums = b.sums.data() + ((reinterpret_cast<uintptr_t>(out) & 7) == 4);
    long touched = 0;
    // Output row r owns sub-rows f * r to f * r + f - 1, so row 2 at f = 4 takes 8 to 11. The
    // target row stays unwritten until all are summed, so each starts from the same background.
    for (long s = f * r; s < f * r + f; ++s) {
      if (RenderItemsOfRow(s, depth, colour, acc, sw, [&] {
            std::memset(depth, 0, sw * sizeof(float));
            rep_32(colour, out, f, w);
          })) {
        GlobalLMixer.MixOverlayAkk(sums, colour, acc, f, w);
        ++touched;
      }
    }
    if (touched == 0) continue;
    // A sub-row no item reaches still covers its share of the pixel with what lies behind; left
    // out, a thin edge would show at full strength, and a partial redraw, which clips away other
    // items of the row, would differ from the full one.
    if (touched < f) add_32_64(sums, out, f * (f - touched), w);
    // The divisor is the same for any number of touched sub-rows: at f = 4 with three touched,
    // they give 12 samples and the background 4, together f * f = 16.
    scale_64_32(out, sums, f * f, w);
  }
}
