// The optical-flow tracker's consistency check on one thread: every corner of a 960 x 540 frame
// (the correlator's own selection, up to 1000) checked in the next frame from the translational
// tracker's result, with the template's deformation reset before each check, for the translation
// (1), similarity (2) and full affine (3) models. Ours beside the plain per-pixel form the tests
// keep as the reference (tests/feature/AffineCheckReference.h), on the same points in the same run;
// both must end with the same positions, which the program checks before timing. With
// --vector_width=4 ours runs its plain forms (as on processors without AVX-512).
#include <benchmark/benchmark.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "GreyFramePair.h"
#include "RatioReporter.h"
#include "core/SharedPtr.h"
#include "feature/AffineCheckReference.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "feature/WaveTexture.h"
#include "model/FeatureImage.h"

namespace {

using OpticalFlow = FeatureCorrelatorOpticalFlow;

constexpr int kWidth = 960, kHeight = 540;

// The wave texture seen through a turn of 1 degree and a scale of 1 % about the centre, plus a
// shift of (0.37, -0.23), in frame 1.
std::vector<unsigned char> render(int k) {
  const double cx = (kWidth - 1) / 2.0, cy = (kHeight - 1) / 2.0;
  const double a = k * M_PI / 180.0, s = 1.0 + 0.01 * k;
  std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      const double dx = (x - cx - 0.37 * k) / s, dy = (y - cy + 0.23 * k) / s;
      const double u = cx + std::cos(a) * dx + std::sin(a) * dy;
      const double v = cy - std::sin(a) * dx + std::cos(a) * dy;
      pixels[static_cast<size_t>(y) * kWidth + x] = static_cast<unsigned char>(
          std::lround(std::fmin(255.0, std::fmax(0.0, wave_texture(u, v)))));
    }
  return pixels;
}

// The pair's pyramids, frame 0's corners with their templates, the translational results in
// frame 1, and one tracker per model.
class Scene {
 public:
  Scene() : m_pair("affine_check_bench", kWidth, kHeight, {render(0), render(1)}) {
    for (int model = 1; model <= 3; ++model) {
      OpticalFlow::Settings s;
      s.m_consistency_check = model;
      m_correlator.SetSettings(s);
      m_correlator.Reset();
      m_correlator.Init();
      m_correlator.SetFeatureImages(m_pair.Frame(0), m_pair.Frame(1));
      m_correlator.ComputePyramid(m_pair.Frame(0), 0);
      m_correlator.ComputePyramid(m_pair.Frame(1), 1);
      m_trackers[model - 1].SetData(m_correlator);
      m_settings[model - 1] = m_correlator.GetActiveSettings();
    }
    m_pictures = affine_reference::Pictures::Of(m_correlator);
    m_correlator.SelectGoodFeatures(0, true);
    OpticalFlow::Tracker& tracker = m_trackers[0];
    for (const auto& p : m_pair.Frame(0).GetFPointList()) {
      m_correlator.AddAffineFeatureAttribute(p.GetPtr());
      tracker.GetFeatureList().emplace_back(static_cast<float>(p->GetX()),
                                            static_cast<float>(p->GetY()), 1.0f);
    }
    tracker.TrackFeatureList();  // no attributes on the list: translational only
    const auto& points = m_pair.Frame(0).GetFPointList();
    for (size_t n = 0; n < points.size(); ++n) {
      const OpticalFlow::Feature& f = tracker.GetFeatureList()[n];
      if (f.m_status != 0.0f) continue;
      m_checks.push_back(
          {points[n]->GetAttribute().GetPtr(), f.m_x, f.m_y, points[n]->GetAttribute()->m_mapping});
    }
  }
  ~Scene() { m_pair.Frame(0).ClearAllAutoAndManualFeaturePoints(); }

  size_t Size() const { return m_checks.size(); }

  // Runs every check once with ours (or the reference); returns the number passed and a digest of
  // the refined positions' bits.
  std::pair<int, uint64_t> Run(int model, bool reference) {
    OpticalFlow::Tracker& tracker = m_trackers[model - 1];
    const OpticalFlow::Settings& s = m_settings[model - 1];
    int passed = 0;
    uint64_t digest = 0;
    for (Check& c : m_checks) {
      c.attribute->m_mapping = c.fresh;
      float x = c.x, y = c.y;
      const int status = reference ? affine_reference::Check(s, m_pictures, *c.attribute, &x, &y)
                                   : tracker.TrackFeatureAffine(*c.attribute, &x, &y, 0);
      passed += status == 0;
      digest = digest * 1000003u + std::bit_cast<uint32_t>(x) + 7u * std::bit_cast<uint32_t>(y) +
               static_cast<uint32_t>(status);
    }
    return {passed, digest};
  }

 private:
  struct Check {
    FeatureAttribute* attribute;
    float x, y;
    FeatureAttribute::AffineMapping fresh;
  };
  GreyFramePair m_pair;
  OpticalFlow m_correlator;
  OpticalFlow::Tracker m_trackers[3];
  OpticalFlow::Settings m_settings[3];
  affine_reference::Pictures m_pictures;
  std::vector<Check> m_checks;
};

Scene& scene() {
  static Scene s;
  return s;
}

void BM_Check_Ours(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(scene().Run(model, false));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(scene().Size()));
}

void BM_Check_PerPixel(benchmark::State& state) {
  const int model = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(scene().Run(model, true));
  state.SetItemsProcessed(state.iterations() * static_cast<long>(scene().Size()));
}

#define CAMSOLV_CHECK_BENCH(name) \
  BENCHMARK(name)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)->Repetitions(5)
CAMSOLV_CHECK_BENCH(BM_Check_Ours);
CAMSOLV_CHECK_BENCH(BM_Check_PerPixel);

}  // namespace

int main(int argc, char** argv) {
  // --vector_width=4 times the plain forms (the tracker's widths: 4, 8 or 16 floats).
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--vector_width=", 15) == 0) {
      const unsigned used = OpticalFlow::Tracker::UseVectorWidth(
          static_cast<unsigned>(std::strtoul(argv[i] + 15, nullptr, 10)));
      std::printf("vector width %u\n", used);
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      --i;
    }
  std::printf("%zu checks from the translational results\n", scene().Size());
  for (int model = 1; model <= 3; ++model) {
    const auto ours = scene().Run(model, false), reference = scene().Run(model, true);
    std::printf("model %d: %d passed (per-pixel %d), positions %s\n", model, ours.first,
                reference.first, ours.second == reference.second ? "the same" : "DIFFER");
    if (ours.second != reference.second) return 1;
  }
  return run_benchmarks_with_ratios(argc, argv);
}
