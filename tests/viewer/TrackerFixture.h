#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/HasSlots.h"
#include "core/SharedPtr.h"
#include "image/ImageList.h"
#include "image/SequenceFiles.h"
#include "model/TrackingFixture.h"
#include "synth/SyntheticSequence.h"
#include "viewer/MetaCTracker.h"
#include "viewer/ViewerBase.h"

// Whether the tracker's scene holds a user 3-D object; its fixed objects are always there.
inline bool has_user_object(const uic::MetaCTracker& tracker) {
  for (const KVRObject* o = tracker.GetScene().GetChildrenBegin(); o != nullptr; o = o->GetNext())
    if (o->IsUser3DObject()) return true;
  return false;
}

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

// A tracker whose run hooks the tests watch. The hooks run on the tracking thread; read what they
// recorded only after JoinTrackingThread.
class TestTracker : public uic::MetaCTracker {
 public:
  // The thread calls this object's hooks: it must end before this part is gone.
  ~TestTracker() override { JoinTrackingThread(); }

  void TrackingStarted() override {
    delivered = false;
    started_passes = GetPasses();
    if (on_start) on_start();
  }
  void TrackingConfigured() override { ++configured; }
  // Stops the run at the report numbered stop_at_report (1 is the first).
  void SendProgressMsg(double fraction) override {
    progress.push_back(fraction);
    if (progress.size() == stop_at_report) StopTracking();
  }
  void SetDesiredFrame(long frame) override { shown.push_back(frame); }
  void SendTrackedFrameMsg(long frame) override { tracked.push_back(frame); }
  void SendBeyondEstimateMsg(std::uint64_t reports) override { beyond.push_back(reports); }
  // The thread's last act: what it queued is complete from here on.
  void SendTrackingMsgItems() override { delivered = true; }
  // The thread asks for the range first: on_thread_start runs there, on the tracking thread.
  void GetCurrentFrameRange(long* start, long* end, long* step) const override {
    if (on_thread_start) on_thread_start();
    MetaCTracker::GetCurrentFrameRange(start, end, step);
  }

  // Waits until the run has ended by itself, then joins its thread.
  void WaitForEnd() {
    while (!delivered) std::this_thread::yield();
    JoinTrackingThread();
  }

  // The queued messages, oldest first; empties the queue.
  std::vector<int> Drain() {
    std::vector<int> items;
    for (int m = GetMessageQueue().GetItem(); m != eNoMessage; m = GetMessageQueue().GetItem())
      items.push_back(m);
    return items;
  }

  std::vector<TrackPass> started_passes;
  std::function<void()> on_start;
  std::function<void()> on_thread_start;
  int configured = 0;
  std::vector<double> progress;
  size_t stop_at_report = 0;  // 0: never
  std::vector<long> shown;
  std::vector<long> tracked;  // frames told by number only
  std::vector<std::uint64_t> beyond;
  std::atomic<bool> delivered{false};
};

// A tracker with frames 0 .. n-1 and a reconstruction of type Map (by default one whose steps do
// nothing).
template <class Tracker = uic::MetaCTracker, class Map = TestFeatureMap>
struct TrackerWithFramesOf {
  explicit TrackerWithFramesOf(int n) {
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

  Tracker tracker;
  SharedPtr<Map> map;
};
using TrackerWithFrames = TrackerWithFramesOf<>;

// A viewer of a set window size that counts its repaints and records the areas it redraws.
class TestViewer : public uic::ViewerBase {
 public:
  explicit TestViewer(long w = 640, long h = 480) : width(w), height(h) {}

  void Repaint() override { ++repaints; }
  void RepaintArea(const uic::UpdateRect& rect, long margin) override {
    areas.push_back({rect, margin});
  }
  long GetWidth() const override { return width; }
  long GetHeight() const override { return height; }
  long GLMakeCurrent() override { return 0; }

  // The protected state the tests set up.
  void SetMouse(int x, int y) {
    m_mouseX = static_cast<std::int16_t>(x);
    m_mouseY = static_cast<std::int16_t>(y);
  }
  void SetKey(int key) { m_lastKey = key; }
  void SetView(double zoom, double aspect, int ox, int oy) {
    m_zoom = zoom;
    m_aspectScale = aspect;
    m_imageOffsetX = ox;
    m_imageOffsetY = oy;
  }

  int repaints = 0;
  std::vector<std::pair<uic::UpdateRect, long>> areas;
  long width, height;
};

// The sample renderer's scene as a short numbered PNG sequence (file indices from 1, 160 x 120
// unless the options say otherwise), removed with the object.
class RenderedSequence {
 public:
  explicit RenderedSequence(unsigned frames, bool rotate_only = false)
      : RenderedSequence(Small(frames, rotate_only)) {}

  static SyntheticSequence::Options Small(unsigned frames, bool rotate_only = false) {
    SyntheticSequence::Options options;
    options.width = 160;
    options.height = 120;
    options.frames = frames;
    options.supersampling = 2;
    options.rotate_only = rotate_only;
    return options;
  }

  explicit RenderedSequence(const SyntheticSequence::Options& options) {
    const SyntheticSequence sequence(options);
    const std::string dir = m_folder.Path("sequence");
    std::string error;
    EXPECT_TRUE(sequence.Write(dir, "frame", error)) << error;
    for (const SyntheticSequence::Frame& f : sequence.Frames())
      m_files.push_back(
          {dir + "/" + SyntheticSequence::FileName("frame", f.file_index), f.file_index});
  }

  // A new list of the files each time: the cache keeps the list it is given.
  SharedPtr<ImageList> List() const {
    SharedPtr<ImageList> list = alloc_shared<ImageList>();
    for (const auto& [name, index] : m_files) list->AddImage(name.c_str(), index);
    return list;
  }

 private:
  sequence_files::Folder m_folder;
  std::vector<std::pair<std::string, int>> m_files;
};
