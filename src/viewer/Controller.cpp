/*
 * Carries out project-wide actions for the user interface: loading and clearing a sequence,
 * switching frames, deleting the selection. The work itself is passed to the tracker, its scene
 * and the undo stack; state changes come first and signals last, so that listeners read the
 * finished result. Loading goes through the same clearing as an explicit clear, and deletion
 * records undo commands before it touches the data. Without a tracker or scene, the calls that
 * need one return early.
 */
#include "viewer/Controller.h"

#include <unordered_set>
#include <vector>

#include "core/Logging.h"
#include "core/UIDManager.h"
#include "model/FeaturePoint2D.h"
#include "model/ListFeaturePoint2D.h"
#include "model/Scene.h"
#include "render/KVRObject.h"
#include "viewer/SceneDeleteFPoint3DCmd.h"
#include "viewer/SceneObjectCreateDeleteCmd.h"
#include "viewer/UndoMgr.h"
#include "viewer/VertexObjectPoolCmd.h"

namespace uic {

namespace {

// Asks the UID manager afresh on each call, so a later deletion step sees the selection as the
// earlier steps left it. Callers pass one type twice to ask for a single kind.
std::vector<UIDBase*> selected(UIDBase::ObjectType from, UIDBase::ObjectType to) {
  std::vector<UIDBase*> list;
  UIDManager::GetGlobalUIDManager()->GetSelectionList(list, from, to);
  return list;
}

// UndoMgr::PushCommand, telling whether the stack kept the command.
bool push_command(Command* cmd) {
  UndoStack& stack = UndoMgr::GetStack();
  const bool kept = stack.Push(cmd);
  stack.m_changedSignal.Emit(false);
  return kept;
}

// Whether an ancestor of o is among the identifiers.
bool has_listed_ancestor(const KVRObject& o, const std::unordered_set<unsigned int>& uids) {
  // Starts at the parent because o's own identifier is in the set too. The whole chain is walked,
  // so a listed grandparent counts even when the parent between is not listed.
  for (const KVRObject* p = o.GetParent(); p != nullptr; p = p->GetParent())
    if (uids.count(p->GetUID()) != 0) return true;
  return false;
}

}  // namespace

Controller* Controller::GetInstance() {
  static Controller* instance = new Controller();
  return instance;
}

void Controller::SetCurrentFrame(unsigned long frame, bool force) {
  // The initial -1 matches no real index, so the first call for frame 0 gets through unforced.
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
  // Runs before the load, so the old project is gone even when the load fails.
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
  // Static, so the returned reference stays valid after the call.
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
  // The scene borrows the frames and 3-D points just dropped: it lets go of them too, or the next
  // scene refresh reads freed memory.
  tracker->GetSceneRef().ClearScene();
  // Recorded commands refer to the data just dropped; an Undo after this point would work on it.
  UndoMgr::ClearStack();
  ClearAllViewer();
  SetNeedSave(false);
  m_sequenceSignal.Emit();
  m_objectPoolSignal.Emit();
}

void Controller::DeleteSelection() {
  logging::Message(logging::Debug, "Controller::DeleteSelection:");
  Scene* scene = GetScene();
  MetaCTracker* tracker = GetCTracker();
  if (scene == nullptr || tracker == nullptr) {
    logging::Message(logging::Warning,
                     "Controller::DeleteSelection: scene (%ld) or tracking manager (%ld) not set!",
                     reinterpret_cast<long>(scene), reinterpret_cast<long>(tracker));
    return;
  }
  bool deleted = false;
  // Tracks, 3-D points, objects and mask vertices deleted together are one step: one Undo brings
  // all of them back, never a part.
  UndoStack& stack = UndoMgr::GetStack();
  // Opened after the early return. A return added before EndGroup would leave the group open.
  stack.BeginGroup();

  ListFeaturePoint2D points;
  for (UIDBase* o : selected(UIDBase::eFeaturePoint2D, UIDBase::eFeaturePoint2D)) {
    // Empty for a point that is not a shared object: it cannot be part of a track.
    SharedPtr<FeaturePoint2D> p(dynamic_cast<FeaturePoint2D*>(o));
    if (!p.IsNull()) points.push_back(p);
  }
  if (!points.empty()) {
    FPointTrackEdit edit;
    edit.SetMetaCTracker(*tracker);
    edit.RemoveWholeFeatureTracks(points, tracker);
    logging::Message(logging::Debug, "Controller::DeleteSelection: 2d feature tracks");
    deleted = true;
  }

  if (!selected(UIDBase::eFeaturePoint3D, UIDBase::eFeaturePoint3D).empty()) {
    logging::Message(logging::Debug, "Controller::DeleteSelection: 3d feature points");
    // Pushed before the deletion: the command records its state on being accepted, while the
    // points still exist.
    UndoMgr::PushCommand(new SceneDeleteFPoint3DCmd(tracker, scene));
    scene->DeleteSelected3DPoints();
    deleted = true;
  }

  const std::vector<UIDBase*> objects =
      selected(UIDBase::eRectangle, static_cast<UIDBase::ObjectType>(23));
  // Selecting an object selects its children too: they go with it, under one command, so that one
  // undo brings the whole object back.
  std::unordered_set<unsigned int> uids;
  // All identifiers are gathered before any test, since a child may come before its parent in the
  // list.
  for (const UIDBase* o : objects) uids.insert(o->GetUID());
  std::vector<KVRObject*> tops;
  for (UIDBase* o : objects) {
    auto* object = dynamic_cast<KVRObject*>(o);
    // With A, its child B and B's child C selected, B and C both find A above them and only A is
    // kept. An object without a parent is left out.
    if (object != nullptr && object->HasParent() && !has_listed_ancestor(*object, uids))
      tops.push_back(object);
  }
  // A separate pass: deleting during the search could free parents that has_listed_ancestor still
  // has to walk through.
  for (KVRObject* object : tops) {
    scene->SetSelected(0);
    // The parent is read before Unlink cuts the tie. The result decides who owns the object
    // afterwards.
    const bool kept = push_command(new SceneObjectCreateDeleteCmd(object, object->GetParent()));
    object->Unlink();
    // Refused by the stack, the object has no owner left: it goes without undo.
    if (!kept) delete object;
    logging::Message(logging::Debug, "Controller::DeleteSelection: scene object");
    deleted = true;
  }

  const std::vector<UIDBase*> vertices = selected(UIDBase::eVertex, UIDBase::eVertex);
  if (!vertices.empty()) {
    VertexObjectPool& pool = tracker->GetVertexObjectPoolRef();
    UndoMgr::PushCommand(new VertexObjectPoolCmd(&pool, VertexObjectPoolCmd::eDeleteVertices));
    pool.DeleteObjects(vertices);
    deleted = true;
  }
  stack.EndGroup();
  // Sent after the group is closed, so listeners see one complete step.
  stack.m_changedSignal.Emit(false);

  if (!deleted) return;
  SetNeedSave(true);
  Deselect(false);
  m_objectPoolSignal.Emit();
  m_selectionSignal.Emit();
  NotifyObjectPoolChange();
  RepaintAllViewer();
}

// Emits even when the flag keeps its value, so listeners must not treat the signal as a toggle.
void Controller::SetNeedSave(bool need_save) {
  m_needSave = need_save;
  m_needSaveSignal.Emit();
}

// The signal carries just the label; the text is stored first so that a listener can fetch it
// through GetInfo.
void Controller::UpdateInfoLabel(InfoEnum label, const std::string& text) {
  if (label == eInfoFirst) m_info.m_first = text;
  if (label == eInfoSecond) m_info.m_second = text;
  m_infoSignal.Emit(label);
}

}  // namespace uic
