// The track-file correlator's reader: every input is read as a track file over five frames, pair by
// pair as a tracking pass does (with a skipped frame and a reopening), and the tracks it made are
// walked.

#include <cstddef>
#include <cstdint>

#include "feature/FeatureCorrelatorReadFT2DFile.h"
#include "fuzz/FuzzInput.h"
#include "model/FeatureImage.h"
#include "model/Statistic.h"
#include "pipeline/CameraTrackingManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& path = fuzz::Input().Write(data, size);
  CameraTrackingManager manager;
  for (long i = 0; i < 5; ++i) {
    SharedPtr<FeatureImage> frame;
    frame.AllocNew(&manager);
    frame->SetIndex(i);
    manager.AddFImage(frame);
  }
  const auto& frames = manager.GetFeatureImageList();
  FeatureCorrelatorReadFT2DFile correlator;
  correlator.SetFileName(path.c_str());
  const int pairs[][2] = {{0, 1}, {1, 2}, {3, 4}, {0, 1}};
  for (const auto& p : pairs) {
    correlator.SetFeatureImages(*frames[p[0]], *frames[p[1]]);
    correlator.Compute();
  }
  Statistic stat;
  manager.GetFeatureTrackLengthStats(&stat, CameraTrackingManager::eAll2DFeatures);
  return 0;
}
