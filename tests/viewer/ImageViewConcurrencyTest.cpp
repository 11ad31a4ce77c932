// Both views redrawn on the GUI thread while a tracking run works on the viewer sample: the frame
// reports of the tracking thread become current-frame changes, as the dialog's event handler makes
// them. Run under the thread sanitizer, this shows whether drawing reads what the run writes
// without a lock.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "viewer/ImageViewFixture.h"

namespace {

using namespace image_view_test;

// A tracker whose frame reports wait in one slot for the GUI thread, as host events would.
class EventTracker : public uic::MetaCTracker {
 public:
  // The thread calls this object's hooks: it must end before this part is gone.
  ~EventTracker() override { JoinTrackingThread(); }

  void SetDesiredFrame(long frame) override {
    m_frame.store(frame);
    m_events.fetch_add(1);
  }
  // The thread's last act.
  void SendTrackingMsgItems() override { m_done.store(true); }

  // The latest reported frame, or -1 when none came since the last call.
  long TakeFrame() { return m_frame.exchange(-1); }
  bool Done() const { return m_done.load(); }
  int Events() const { return m_events.load(); }

 private:
  std::atomic<long> m_frame{-1};
  std::atomic<int> m_events{0};
  std::atomic<bool> m_done{false};
};

// Frame reports reach the views only with live updates on.
class LiveUpdate {
 public:
  LiveUpdate() : m_saved(uic::Preferences::GetGlobalParams()->m_live_update) {
    uic::Preferences::GetGlobalParams()->m_live_update = 1;
  }
  ~LiveUpdate() { uic::Preferences::GetGlobalParams()->m_live_update = m_saved; }

 private:
  decltype(uic::Preferences::Parameter::m_live_update) m_saved;
};

TEST(ImageViewConcurrency, ViewsRedrawWhileARunTracksTheSample) {
  const LiveUpdate live;
  auto* tracker = new EventTracker();
  controller().SetCTracker(tracker);
  ASSERT_EQ(controller().SetSequence(ViewerSample::List(sample_folder())), 0);
  std::string error;
  ASSERT_TRUE(ViewerSample::Populate(*tracker, nullptr, error)) << error;

  HeadlessViewer image(ViewerSample::kWidth, ViewerSample::kHeight);
  HeadlessViewer scene(ViewerSample::kWidth, ViewerSample::kHeight);
  uic::ViewOptions::Parameter scene_options;
  scene_options.m_viewingMode = uic::ViewOptions::eSceneView;
  scene.SetViewOptionsParameter(scene_options);
  controller().SetCurrentFrame(0, true);

  tracker->TrackAll();
  ASSERT_TRUE(tracker->IsTracking() || tracker->Done());
  int changes = 0;
  while (!tracker->Done()) {
    const long frame = tracker->TakeFrame();
    if (frame >= 0) {
      // The frame signal makes both viewers show the frame and repaint.
      controller().SetCurrentFrame(static_cast<unsigned long>(frame), false);
      ++changes;
    }
    image.Repaint();
    scene.Repaint();
    std::this_thread::yield();
  }
  tracker->JoinTrackingThread();
  EXPECT_GT(tracker->Events(), 0);
  EXPECT_GT(changes, 0);
  // The run really linked points while the views were drawn.
  EXPECT_GT(tracker->GetFeatureImageFromListIndex(0)->GetNumCorrespondences(false), 0u);
}

// While the tracking thread holds the manager's lock, a drawing of tracking results waits for it
// and then shows what the thread changed.
TEST(ImageViewConcurrency, DrawingWaitsForTheTrackingThreadsChanges) {
  LoadedSample sample;
  const SharedPtr<FeaturePoint2D>& lone = sample.objects.lone[1];
  ProbeViewer v;
  v.Show(1);
  v.SetFlags(kPoints);
  std::atomic<bool> held{false}, drawing{false};
  std::thread writer([&] {
    const CameraTrackingManager::TrackingWriteGuard guard(*controller().GetCTracker());
    held = true;
    while (!drawing) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    static_cast<vm::Vector2&>(*lone) = vm::Vector2(40.0, 112.0);
  });
  while (!held) std::this_thread::yield();
  drawing = true;
  v.Draw();
  writer.join();
  EXPECT_EQ(v.At(40, 112), 0xFFFFFFu) << "the point where the thread moved it";
  EXPECT_EQ(v.At(150, 4), background()) << "not where it was";
}


// A final estimation or refinement can hold the lock for minutes: the GUI thread does not wait for
// it (it must stay free to stop the run) and shows the frame without tracking results meanwhile.
TEST(ImageViewConcurrency, DrawingDoesNotWaitOutALongWrite) {
  LoadedSample sample;
  const SharedPtr<FeaturePoint2D>& lone = sample.objects.lone[1];
  ProbeViewer v;
  v.Show(1);
  v.SetFlags(kPoints);
  v.Draw();
  const unsigned int shown = v.At(150, 4);
  ASSERT_NE(shown, background()) << "the point drawn where it is";
  std::atomic<bool> held{false}, drawn{false};
  std::thread writer([&] {
    const CameraTrackingManager::TrackingWriteGuard guard(*controller().GetCTracker(), true);
    held = true;
    while (!drawn) std::this_thread::yield();
    static_cast<vm::Vector2&>(*lone) = vm::Vector2(40.0, 112.0);
  });
  while (!held) std::this_thread::yield();
  v.Draw();  // returns although the writer keeps the lock until it is done
  EXPECT_EQ(v.At(150, 4), background()) << "no tracking results while the lock is held";
  drawn = true;
  writer.join();
  v.Draw();
  EXPECT_EQ(v.At(40, 112), 0xFFFFFFu) << "shown again once the write is done";
}

// A final estimation's trial reconstructions set other cameras on the frames for a while, without
// readers waiting. Both views drawn meanwhile read no camera: the image border stays at the
// sequence's frame size, and the scene view's camera object waits for a later redraw.
TEST(ImageViewConcurrency, ViewsReadNoCameraDuringALongWrite) {
  LoadedSample sample;
  const SharedPtr<FeatureImage>& frame = controller().GetCTracker()->GetFeatureImageFromListIndex(1);
  const PerspectiveCamera real = frame->GetCamera();
  PerspectiveCamera trial(real);
  trial.SetImageSize(ViewerSample::kWidth / 2, ViewerSample::kHeight / 2);
  ProbeViewer image;
  image.Show(1);
  image.SetFlags(0);  // the border on a cleared view
  HeadlessViewer scene(ViewerSample::kWidth, ViewerSample::kHeight);
  uic::ViewOptions::Parameter scene_options;
  scene_options.m_viewingMode = uic::ViewOptions::eSceneView;
  scene.SetViewOptionsParameter(scene_options);
  scene.SetFImage(frame);
  std::atomic<bool> held{false}, stop{false};
  std::thread writer([&] {
    const CameraTrackingManager::TrackingWriteGuard guard(*controller().GetCTracker(), true);
    frame->SetCamera(trial, false);
    held = true;
    // Written on while the views draw: a read of the camera races with it.
    while (!stop) frame->SetCamera(trial, false);
    frame->SetCamera(real, false);
  });
  while (!held) std::this_thread::yield();
  for (int i = 0; i < 3; ++i) {
    image.Draw();
    scene.Repaint();
  }
  stop = true;
  writer.join();
  const int x = static_cast<int>(ViewerSample::kWidth / 2);
  const int y = static_cast<int>(ViewerSample::kHeight / 2);
  for (int k = -1; k <= 0; ++k) {
    EXPECT_EQ(image.At(x + k, 10), background()) << "no border at the trial camera's width";
    EXPECT_EQ(image.At(10, y + k), background()) << "no border at the trial camera's height";
  }
  EXPECT_NE(image.At(static_cast<int>(ViewerSample::kWidth) - 1, 10), background())
      << "the border at the frame size";
  image.Draw();
  EXPECT_NE(image.At(static_cast<int>(ViewerSample::kWidth) - 1, 10), background());
  scene.Repaint();
}

}  // namespace
