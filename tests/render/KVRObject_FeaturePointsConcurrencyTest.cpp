// The point cloud drawn while the tracking thread writes the reconstruction's points: run under
// ThreadSanitizer by scripts/test.

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "image/PoolThreads.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FreeMovePass.h"
#include "render/KVRObject_FeaturePoints.h"
#include "render/KVRObject_Scene.h"
#include "render/RecordingRender.h"
#include "render/RenderFrame.h"

namespace {

constexpr unsigned kShowAll = 0x4 | 0x8 | 0x10 | 0x40;  // every flag combination used here

vm::Matrix34 identity() {
  vm::Matrix34 m;
  m.SetScaleTrans(1, 1, 1, 0, 0, 0);
  return m;
}

PinholeCamera view() {
  return PinholeCamera::LookAt(vm::Vector3(0.5, 0.5, -3), vm::Vector3(0.5, 0.5, 0),
                               vm::Vector3(0, -1, 0), 200, vm::Vector2(80, 60));
}

// A writer appends under the write lock and, as the reconstruction does, marks and invalidates
// points without it, while the cloud is walked by a recording visitor and drawn through the
// rasteriser's workers. Each walk sees the list at one length: marker k is point k.
TEST(KVRObject_FeaturePointsConcurrency, WriterAppendsAndMarksWhileFramesRender) {
  constexpr unsigned kPoints = 3000;
  PoolThreads pool(2);
  ListFP3D list;
  auto* cloud = new KVRObject_FeaturePoints;
  cloud->SetViewFlags(kShowAll);
  cloud->SetFPoint3DList(&list);
  // The rendered cloud squeezes the point indices into the view.
  cloud->SetTransPosMat(vm::Matrix34(1.0 / kPoints, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0));
  KVRObject_Scene root;
  root.Insert(cloud);

  // The writer starts after the first walk and frame, so the two overlap even when the reader's
  // thread is scheduled late on a loaded machine.
  std::atomic<bool> reading{false}, done{false};
  std::thread tracking([&] {
    while (!reading.load()) std::this_thread::yield();
    std::vector<SharedPtr<FeaturePoint3D>> mine;
    for (unsigned i = 0; i < kPoints; ++i) {
      SharedPtr<FeaturePoint3D> p;
      p.AllocNew(double(i), 0.5 + 0.1 * (i % 5), 0.0, FeaturePoint3D::eCartesian);
      p->SetIdent(long(i));
      {
        const ListFP3D::WriteGuard guard(list);
        list.push_back(p);
      }
      mine.push_back(p);
      if (i % 64 == 63) {
        for (const auto& q : mine) q->SetBitMaskValue(0x80, true);
        for (const auto& q : mine) q->SetBitMaskValue(0x80, false);
        mine[i / 2]->SetBitMaskValue(0x2, true);
      }
    }
    done.store(true);
  });

  long walks = 0, frames = 0, bad = 0;
  size_t last = 0;
  for (;;) {
    const bool finished = done.load();
    RecordingRender r;
    cloud->Render(r, identity());
    const auto& e = r.GetElements();
    for (size_t k = 0; k < e.size(); ++k) bad += e[k].points[0][0] != double(k);
    bad += e.size() < last;
    last = e.size();
    if (walks++ % 8 == 0) {
      const Picture image = render_frame(root, view(), 160, 120, 1, 0);
      ++frames;
    }
    reading.store(true);
    if (finished) break;
  }
  tracking.join();
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(last, size_t(kPoints));
  EXPECT_GT(walks, 1);
  EXPECT_GT(frames, 0);
}

// A real free-move pass (per-frame steps, final estimation, refinement) on the tracking thread
// while the cloud of its point list is drawn again and again.
TEST(KVRObject_FeaturePointsConcurrency, RealPassDrawnMeanwhile) {
  PoolThreads pool(2);
  FreeMovePass pass(FreeMovePass::Short(12, 120));
  FeatureMapMove map;
  equip(map, 0.3);
  auto* cloud = new KVRObject_FeaturePoints;
  cloud->SetViewFlags(kShowAll);
  cloud->SetFPoint3DList(&map.GetFPoint3DList());
  cloud->SetCamera(pass.frames.front()->GetCamera());
  KVRObject_Scene root;
  root.Insert(cloud);

  std::atomic<bool> done{false};
  bool final_ok = false, refined_ok = false;
  std::thread tracking([&] {
    run_pass(map, pass.frames);
    final_ok = map.FinalEstimation();
    refined_ok = map.Refinement();
    done.store(true);
  });
  long walks = 0;
  size_t most = 0;
  const PinholeCamera camera =
      PinholeCamera::LookAt(vm::Vector3(0, 0, -5), vm::Vector3(0, 0, 15), vm::Vector3(0, -1, 0),
                            100, vm::Vector2(80, 60));
  while (!done.load()) {
    RecordingRender r;
    cloud->Render(r, identity());
    most = std::max(most, r.GetElements().size());
    if (++walks % 4 == 0) render_frame(root, camera, 160, 120, 1, 0);
  }
  tracking.join();
  EXPECT_TRUE(final_ok);
  EXPECT_TRUE(refined_ok);
  EXPECT_GT(walks, 1);
  EXPECT_GT(most, 0u);
}

}  // namespace
