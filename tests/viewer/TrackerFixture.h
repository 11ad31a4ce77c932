#pragma once

#include <vector>

#include "core/HasSlots.h"
#include "core/SharedPtr.h"
#include "model/TrackingFixture.h"
#include "viewer/MetaCTracker.h"

// What a tracker's signals carried, in order.
class TrackerListener : public HasSlots {
 public:
  explicit TrackerListener(uic::MetaCTracker& tracker) {
    tracker.m_messageSignal.connect(this, &TrackerListener::OnMessage);
    tracker.m_managerSignal.connect(this, &TrackerListener::OnManager);
  }
  void OnMessage(const uic::MetaCTracker&, uic::MetaCTracker::MessageType type) {
    messages.push_back(type);
  }
  void OnManager(const CameraTrackingManager* manager) { managers.push_back(manager); }

  std::vector<int> messages;
  std::vector<const CameraTrackingManager*> managers;
};

// A tracker with frames 0 .. n-1 and a reconstruction whose steps do nothing.
struct TrackerWithFrames {
  explicit TrackerWithFrames(int n) {
    map.AllocNew();
    tracker.SetFeatureMap(map);
    for (int i = 0; i < n; ++i) tracker.AddFImage(make_frame(&tracker, i));
  }
  const SharedPtr<FeatureImage>& Frame(int i) const {
    return tracker.GetFeatureImageFromListIndex(i);
  }
  std::vector<SharedPtr<FeatureImage>> Frames(int first, int last) const {
    std::vector<SharedPtr<FeatureImage>> frames;
    for (int i = first; i <= last; ++i) frames.push_back(Frame(i));
    return frames;
  }

  uic::MetaCTracker tracker;
  SharedPtr<TestFeatureMap> map;
};
