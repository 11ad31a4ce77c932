#include "viewer/Controller.h"

#include "core/Logging.h"
#include "model/Scene.h"
#include "viewer/UndoMgr.h"

namespace uic {

Controller* Controller::GetInstance() {
  static Controller* instance = new Controller();
  return instance;
}

void Controller::SetCurrentFrame(unsigned long frame, bool force) {
  if (static_cast<long>(frame) == m_currentFrame && !force) return;
  logging::Message(logging::Debug, "Controller::SetCurrentFrame: current frame set to %d",
                   static_cast<int>(frame));
  m_currentFrame = static_cast<long>(frame);
  UpdateCurrentFrame(frame);
  if (const MetaCTracker* tracker = GetCTracker()) {
    const SharedPtr<FeatureImage>& image =
        tracker->GetFeatureImageFromListIndex(static_cast<int>(frame));
    if (!image.IsNull() && !image->GetFileName().empty())
      SetMsgAndTimeout(image->GetFileName(), 2000);
  }
  m_frameSignal.Emit();
}

long Controller::SetSequence(const SharedPtr<ImageList>& list) {
  MetaCTracker* tracker = GetCTracker();
  if (!tracker) return -1;
  ClearAll();
  const long result = tracker->SetSequence(list);
  if (result == 0) {
    ResetAllViewer(SharedPtr<FeatureImage>(tracker->GetFeatureImageFromListIndex(0)));
    m_sequenceSignal.Emit();
  }
  return result;
}

void Controller::SetSequenceSettings(const MetaCTracker::SequenceSettings& settings) {
  MetaCTracker* tracker = GetCTracker();
  if (!tracker || !tracker->SetSequenceSettings(settings)) return;
  logging::Message(logging::Debug, "Controller::SetSequenceProperty:");
  m_sequenceSignal.Emit();
}

const MetaCTracker::SequenceSettings& Controller::GetSequenceSettings() const {
  static const MetaCTracker::SequenceSettings defaults;
  const MetaCTracker* tracker = GetCTracker();
  return tracker ? tracker->GetSequenceSettings() : defaults;
}

void Controller::SelectGroundGrid(bool rotate, bool scale, bool move) {
  Scene* scene = GetScene();
  if (scene == nullptr) return;
  scene->SelectGroundGrid(rotate, scale, move);
  m_selectionSignal.Emit();
}

void Controller::ClearAll() {
  MetaCTracker* tracker = GetCTracker();
  if (!tracker) return;
  tracker->Clear();
  tracker->ClearAllFeaturePointsAndResetFeatureMap(0x3F);
  UndoMgr::ClearStack();
  ClearAllViewer();
  SetNeedSave(false);
  m_sequenceSignal.Emit();
  m_objectPoolSignal.Emit();
}

void Controller::SetNeedSave(bool need_save) {
  m_needSave = need_save;
  m_needSaveSignal.Emit();
}

void Controller::UpdateInfoLabel(InfoEnum label, const std::string& text) {
  if (label == eInfoFirst) m_info.m_first = text;
  if (label == eInfoSecond) m_info.m_second = text;
  m_infoSignal.Emit(label);
}

}  // namespace uic
