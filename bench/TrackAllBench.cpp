// Wall time of a whole tracking run (TrackAll: 2-D tracks, outlier elimination, camera estimation,
// final estimation and refinement) through the tracker facade and its thread, on the sample
// renderer's sequences: the tests' fixture (8 frames of 160 x 120) and the sample's size (40 frames
// of 640 x 360). Each iteration loads the sequence into a fresh tracker, so decoding is included.
// Arguments: frames, width, height, motion (0 free move, 1 rotation only), worker threads.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <tuple>

#include "core/Logging.h"
#include "core/TaskServer.h"
#include "synth/SyntheticSequence.h"
#include "viewer/MetaCTracker.h"

namespace {

// The rendered sequences, each written once per process into a private folder.
class Sequences {
 public:
  ~Sequences() {
    std::error_code ignored;
    if (!m_root.empty()) std::filesystem::remove_all(m_root, ignored);
  }
  SharedPtr<ImageList> Get(unsigned frames, unsigned width, unsigned height, bool rotate) {
    const auto key = std::make_tuple(frames, width * 100000 + height, rotate);
    auto it = m_folders.find(key);
    if (it == m_folders.end()) {
      if (m_root.empty()) {
        char templ[] = "/tmp/camsolv_trackall_XXXXXX";
        m_root = mkdtemp(templ) ? templ : "/tmp";
      }
      SyntheticSequence::Options o;
      o.frames = frames;
      o.width = width;
      o.height = height;
      o.rotate_only = rotate;
      o.supersampling = 2;
      o.threads = std::max(1u, std::thread::hardware_concurrency());
      const SyntheticSequence sequence(o);
      const std::string dir = m_root + "/" + std::to_string(frames) + "_" + std::to_string(width) +
                              "x" + std::to_string(height) + (rotate ? "r" : "m");
      std::string error;
      if (!sequence.Write(dir, "frame", error)) std::fprintf(stderr, "%s\n", error.c_str());
      it = m_folders.emplace(key, std::make_pair(dir, sequence.Frames().size())).first;
    }
    SharedPtr<ImageList> list = alloc_shared<ImageList>();
    for (unsigned i = 0; i < it->second.second; ++i)
      list->AddImage(
          (it->second.first + "/" + SyntheticSequence::FileName("frame", int(i) + 1)).c_str(),
          int(i) + 1);
    return list;
  }

 private:
  std::string m_root;
  std::map<std::tuple<unsigned, unsigned, bool>, std::pair<std::string, size_t>> m_folders;
};

Sequences& sequences() {
  static Sequences s;
  return s;
}

// Ends when the run's thread delivers its messages.
class BenchTracker : public uic::MetaCTracker {
 public:
  ~BenchTracker() override { JoinTrackingThread(); }
  void SendTrackingMsgItems() override { m_done = true; }
  void WaitForEnd() {
    while (!m_done) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    JoinTrackingThread();
  }

 private:
  std::atomic<bool> m_done{false};
};

void BM_TrackAll(benchmark::State& state) {
  const unsigned frames = static_cast<unsigned>(state.range(0));
  const unsigned width = static_cast<unsigned>(state.range(1));
  const unsigned height = static_cast<unsigned>(state.range(2));
  const int motion = static_cast<int>(state.range(3));
  js::SetupGlobalTaskServer(state.range(4));
  logging::SetLoggingLevel(getenv("TRACKALL_LOG") ? logging::Info : logging::Fatal);
  sequences().Get(frames, width, height, motion == 1);  // rendered before the timing
  size_t solutions = 0;
  for (auto _ : state) {
    BenchTracker tracker;
    // The pool's free-move slot may still be empty; the run needs a current map to configure.
    CameraTrackingPool& pool = tracker.GetCameraTrackingPoolRef();
    if (pool.m_fmap_move.IsNull()) pool.m_fmap_move.AllocNew();
    tracker.SetFeatureMap(pool.m_fmap_move);
    uic::MetaCTracker::Settings settings;
    settings.m_motionConstraint = motion;
    tracker.SetSettings(settings);
    if (tracker.SetSequence(sequences().Get(frames, width, height, motion == 1)) != 0)
      state.SkipWithError("sequence not loaded");
    tracker.TrackAll();
    tracker.WaitForEnd();
    solutions = tracker.GetSolutions().size();
    if (const SharedPtr<FeatureMap> map = tracker.GetFeatureMap(); !map.IsNull())
      state.counters["rmse_px"] = map->GetFinalRMSE();
  }
  state.counters["solutions"] = static_cast<double>(solutions);
  logging::SetLoggingLevel(logging::Info);
  js::CleanupGlobalTaskServer();
}

}  // namespace

BENCHMARK(BM_TrackAll)
    ->ArgNames({"frames", "width", "height", "rotation", "threads"})
    ->Args({8, 160, 120, 0, 1})
    ->Args({8, 160, 120, 1, 1})
    ->Args({40, 640, 360, 0, 1})
    ->Args({40, 640, 360, 0, 4})
    ->Args({40, 640, 360, 1, 1})
    ->Args({40, 640, 360, 1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

BENCHMARK_MAIN();
