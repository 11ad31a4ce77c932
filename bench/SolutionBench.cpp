// Storing a reconstruction as a solution: 2000 tracked points per frame, every point linked to the
// 3-D point of its track. Ours finds each 3-D point's first observation through an index built in
// one pass; the reference is the conversion as first written, which scans all 2-D points from the
// first frame for every 3-D point. The reference only runs on short sequences (its cost grows with
// the square of the length); both run on the same maps in the same run.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

#include "model/ScanConversion.h"
#include "RatioReporter.h"
#include "core/Random.h"
#include "model/FeatureImage.h"
#include "model/FeatureTrack.h"
#include "model/Solution.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"

namespace {

constexpr int kPointsPerFrame = 2000;

class BenchFeatureMap : public FeatureMap {
 public:
  void AppendFrame(const SharedPtr<FeatureImage>& frame) { m_fimage_list.push_back(frame); }

  // Only the frame list is used: the reconstruction steps never run.
  bool OutlierElimination() override { return true; }
  bool CameraEstimation() override { return true; }
  bool FinalEstimation() override { return true; }
  bool Refinement() override { return true; }
  void CalcFinalRMSE() override {}
};

struct Sequence {
  CameraTrackingManager manager;
  BenchFeatureMap map;
  long observations = 0;
};

// Tracks last 25 frames on average; lost points are replaced by new tracks with new 3-D points.
std::unique_ptr<Sequence> make_sequence(int num_frames) {
  auto s = std::make_unique<Sequence>();
  Random random(7);
  std::vector<SharedPtr<FeaturePoint2D>> previous;
  for (long f = 0; f < num_frames; ++f) {
    SharedPtr<FeatureImage> frame;
    frame.AllocNew(&s->manager);
    frame->SetIndex(f);
    s->map.AppendFrame(frame);
    std::vector<SharedPtr<FeaturePoint2D>> current;
    current.reserve(kPointsPerFrame);
    for (int i = 0; i < kPointsPerFrame; ++i) {
      SharedPtr<FeaturePoint2D> p;
      p.AllocNew(frame.GetPtr(), random.rand(720.0), random.rand(576.0));
      if (!previous.empty() && random.randInt(25) != 0) {
        const SharedPtr<FeaturePoint2D>& q = previous[i];
        SharedPtr<FeatureCorrespondence> c;
        c.AllocNew(q, p);
        q->SetNextCorrespondence(c);
        p->SetPreviousCorrespondence(c);
        p->SetFeaturePoint3D(q->GetFeaturePoint3D());
      } else {
        SharedPtr<FeaturePoint3D> p3d;
        p3d.AllocNew(0.0, 0.0, 1.0, FeaturePoint3D::eCartesian);
        s->map.AddFPoint3D(p3d);
        p->SetFeaturePoint3D(p3d);
      }
      frame->AddFeature(p);
      current.push_back(p);
    }
    s->observations += kPointsPerFrame;
    previous.swap(current);
  }
  return s;
}

Sequence& sequence(int num_frames) {
  static std::map<int, std::unique_ptr<Sequence>> cache;
  std::unique_ptr<Sequence>& s = cache[num_frames];
  if (!s) s = make_sequence(num_frames);
  return *s;
}

// The reference scan, stored as the conversion stores its result.
void convert_by_scanning(const FeatureMap& map, Solution* destination) {
  destination->Clear();
  for (const auto& frame : map.GetFeatureImageList()) destination->AddLinkedCamera(frame);
  for (Solution::LinkedPoint3D& p : convert_by_scanning(map))
    destination->AddLinkedPoint3D(p.m_first, p.m_last);
}

// Observations (2-D points linked to a 3-D point) per second, and the size of the map.
void report(benchmark::State& state, const Sequence& s) {
  state.counters["observations"] = static_cast<double>(s.observations);
  state.counters["points3d"] = static_cast<double>(s.map.GetFPoint3DList().size());
  state.SetItemsProcessed(state.iterations() * s.observations);
}

void BM_Convert_Ours(benchmark::State& state) {
  const Sequence& s = sequence(static_cast<int>(state.range(0)));
  Solution solution;
  for (auto _ : state) {
    if (!Solution::ConvertFeatureMapToSolution(s.map, &solution))
      state.SkipWithError("no solution");
    benchmark::DoNotOptimize(solution.GetLinkedPoints().data());
  }
  report(state, s);
}

void BM_Convert_Scan(benchmark::State& state) {
  const Sequence& s = sequence(static_cast<int>(state.range(0)));
  Solution solution;
  for (auto _ : state) {
    convert_by_scanning(s.map, &solution);
    benchmark::DoNotOptimize(solution.GetLinkedPoints().data());
  }
  report(state, s);
}

}  // namespace

// Argument: frames of 2000 tracked points.
BENCHMARK(BM_Convert_Ours)->Arg(20)->Arg(40)->Arg(1000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_Scan)->Arg(20)->Arg(40)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return run_benchmarks_with_ratios(argc, argv); }
