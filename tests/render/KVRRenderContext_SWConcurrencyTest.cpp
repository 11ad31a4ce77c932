/*
 * Checks that software rendering gives the same pixels however its work is divided among threads.
 * The image tests draw inside the scope of a PoolThreads, which sets how many threads the renderer
 * finds, and compare whole pixel buffers. The last test leaves rendering out and drives a
 * JobDispatcher from concurrent jobs, counting how often each row comes back.
 */
#include "render/KVRRenderContext_SW.h"

#include <atomic>
#include <vector>

#include <gtest/gtest.h>

#include "core/TaskServer.h"
#include "image/PoolThreads.h"
#include "render/BenchScene.h"
#include "render/RenderFrame.h"

namespace {

// The benchmark scene (its sheet textured or not) with 60 small cubes added, so that objects are
// dealt out between jobs.
std::unique_ptr<KVRObject_Scene> crowded_scene(bool textured) {
  const BenchScene bench = BenchScene::Make();
  const std::vector<unsigned> image = BenchScene::TextureImage();
  auto root =
      textured
          ? bench.TexturedTree(CreateTexture(image.data(), BenchScene::kTextureWidth,
                                             BenchScene::kTextureWidth, BenchScene::kTextureHeight))
          : bench.Tree();
  for (int i = 0; i < 60; ++i) {
    auto* o = new ElementObject;
    // Adding i makes each cube's colours its own while the top byte stays put; the sum may carry
    // into the next channel, as 0x8000FFFF + 1 = 0x80010000.
    const unsigned colours[6] = {0x00FF0000u + i, 0xFF00FF00u + i, 0x8000FFFFu + i,
                                 0x40FFFF00u + i, 0xFFFF00FFu + i, 0x00808080u + i};
    add_cube(*o, vm::Vector3(-6 + 0.2 * i, 0.5 + 0.05 * (i % 7), -4 + 0.13 * i), 0.3, colours,
             i % 2);
    root->Insert(o);
  }
  return root;
}

TEST(KVRRenderContext_SWConcurrency, OneAndFourThreadsGiveTheSameImage) {
  for (long fsaa : {1L, 2L}) {
    // Textured items are drawn by several row jobs at once, all reading the one texture.
    const auto root = crowded_scene(fsaa == 2);
    const PinholeCamera camera = BenchScene::Camera(320, 180);
    Picture one, four;
    {
      // Each pool lives in its own block, so the first is gone before the next one starts.
      PoolThreads pool(1);
      one = render_frame(*root, camera, 320, 180, fsaa, BenchScene::kBackground);
    }
    {
      PoolThreads pool(4);
      four = render_frame(*root, camera, 320, 180, fsaa, BenchScene::kBackground);
    }
    if (fsaa == 2) write_comparison("threads-1-and-4-textured", four, one);
    long changed = 0;
    for (unsigned p : one.pixels) changed += p != BenchScene::kBackground;
    // Two blank pictures would also be equal, so at least a quarter of the frame, over 14400
    // pixels, must differ from the background.
    EXPECT_GT(changed, 320 * 180 / 4) << "FSAA " << fsaa;
    EXPECT_EQ(one.pixels, four.pixels) << "FSAA " << fsaa;
  }
}

TEST(KVRRenderContext_SWConcurrency, RowJobsNoMoreThanRows) {
  PoolThreads pool(4);
  KVRObject_Scene root;
  auto* o = new ElementObject;
  // At depth 5 and focal length 10, 90 units project to 180 pixels, so the square covers even the
  // 40-row target.
  o->AddPolygon({{-90, -90, 5}, {-90, 90, 5}, {90, 90, 5}, {90, -90, 5}}, 0x00FF0000, false);
  root.Insert(o);
  const PinholeCamera camera = PinholeCamera::LookAt(
      vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(0, -1, 0), 10, vm::Vector2(4, 1.5));
  struct Case {
    unsigned height;
    long row_jobs;
  };
  // Row jobs are the smaller of the height and the four threads, while the lists stay at one per
  // thread.
  for (const Case& c : {Case{3, 3}, Case{1, 1}, Case{40, 4}}) {
    std::vector<unsigned> buffer(8 * c.height, 0);
    KVRRenderContext_SW context;
    context.SetSWBuffer(ArrayMap<unsigned>(buffer.data(), 8, 8, c.height),
                        RectangleArea(0, 0, 8, c.height));
    context.Set2DOffset(camera.principal);
    context.SetPMat(camera.Projection());
    context.RenderScene(root);
    EXPECT_EQ(context.GetLists().size(), 4u);
    EXPECT_EQ(context.GetDispatcher().GetNumSegments(), c.row_jobs) << c.height;
    EXPECT_EQ(buffer, std::vector<unsigned>(8 * c.height, 0xFFFF0000)) << c.height;
  }
}

// Jobs asking for rows at once each get rows no other job gets, until every row is handed out.
struct DispatchRun {
  JobDispatcher dispatcher;
  // Atomic, so that a row given to two jobs at once counts as 2 instead of losing an increment.
  std::vector<std::atomic<int>> seen;
  explicit DispatchRun(long rows) : seen(rows) {}

  static void Job(void* context, void* job) {
    auto* run = static_cast<DispatchRun*>(context);
    const unsigned long j = reinterpret_cast<uintptr_t>(job);
    // The job pointer carries a plain index, not an address; a negative row ends the loop.
    for (long r; (r = run->dispatcher.GetJob(j)) >= 0;) run->seen[r].fetch_add(1);
  }
};

TEST(KVRRenderContext_SWConcurrency, EveryRowIsHandedOutOnce) {
  PoolThreads pool(4);
  for (long rows : {1L, 7L, 1000L}) {
    DispatchRun run(rows);
    const long k = std::min(rows, 4L);
    run.dispatcher.Init(k, rows);
    // The counts are read right after this call, so all jobs must have finished when it returns.
    js::GlobalTaskServer.DoJobs(&run, nullptr, 1, k, &DispatchRun::Job, true);
    for (long r = 0; r < rows; ++r) EXPECT_EQ(run.seen[r].load(), 1) << rows << " rows, row " << r;
  }
}

}  // namespace
