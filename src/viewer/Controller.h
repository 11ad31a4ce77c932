#pragma once

#include <string>

#include "core/SharedPtr.h"
#include "core/SignalSlot.h"
#include "image/ImageList.h"
#include "viewer/FPointTrackEdit.h"
#include "viewer/Global.h"
#include "viewer/MetaCTracker.h"
#include "viewer/Selection.h"
#include "viewer/Status.h"
#include "viewer/ViewerGroup.h"

namespace uic {

// The one object through which the user interface reaches the shared state: the viewers, the
// current tracker with its scene, the current frame, the selection, the status message, the info
// labels and the change signals. Created on first use and never destroyed. GUI thread only.
class Controller : public ViewerGroup, public Global, public Status, public Selection {
 public:
  enum InfoEnum : int { eInfoFirst = 0, eInfoSecond = 1 };
  // The texts of the two info labels.
  struct InfoStruct {
    std::string m_first;
    std::string m_second;
  };

  // The process-wide controller.
  static Controller* GetInstance();

  ViewerGroup& GetViewerGroup() { return *this; }
  Global& GetGlobal() { return *this; }
  const Global& GetGlobal() const { return *this; }
  Status& GetStatus() { return *this; }
  Selection& GetSelection() { return *this; }
  // The viewers' track editor: their add-point signal creates manual points through it.
  FPointTrackEdit& GetFPointTrackEditRef() { return m_trackEdit; }

  // Makes frame the current frame, carries the selected tracks over to it, shows the frame's file
  // name as the status for 2 s and emits the frame signal; the same frame again acts only when
  // forced.
  void SetCurrentFrame(unsigned long frame, bool force);
  // Index of the current frame in the frame list; -1 before the first SetCurrentFrame.
  long GetCurrentFrame() const { return m_currentFrame; }

  // Clears everything, then loads the list into the tracker: its result (0 on success, when the
  // viewers show the first frame), -1 without a tracker.
  long SetSequence(const SharedPtr<ImageList>& list);
  // Applies the record to the tracker; emits the sequence signal when it changed anything.
  void SetSequenceSettings(const MetaCTracker::SequenceSettings& settings);
  // The tracker's record, or the defaults without a tracker.
  const MetaCTracker::SequenceSettings& GetSequenceSettings() const;
  // Empties the tracker's project (frames, tracking data, objects), the undo stack and the viewers
  // and marks the project saved; nothing without a tracker.
  void ClearAll();
  // Deletes what is selected, each kind with its undo command pushed first: the whole tracks of
  // the selected 2-D points, the 3-D points, the user 3-D objects (one selected together with its
  // parent goes with the parent), the vertices. Then marks the project changed, deselects, emits
  // the object-pool and selection signals and repaints; with nothing deleted none of that. Nothing
  // (warning) without a scene or a tracker.
  void DeleteSelection();

  void SetNeedSave(bool need_save);
  bool GetNeedSave() const { return m_needSave; }
  // Stores the text of label 0 or 1 (another value stores nothing) and emits the info signal.
  void UpdateInfoLabel(InfoEnum label, const std::string& text);
  const InfoStruct& GetInfo() const { return m_info; }

  // Selects the current tracker's ground grid with a handle of the given parts and emits the
  // selection signal; nothing without a tracker.
  void SelectGroundGrid(bool rotate, bool scale, bool move);

  // Emit their signals.
  void NotifyObjectPoolChange() { m_objectPoolSignal.Emit(); }
  void NotifyToolChange() { m_toolSignal.Emit(); }
  void NotifySequencePropertyChange() { m_sequenceSignal.Emit(); }
  void NotifySettingsChange() { m_settingsSignal.Emit(); }

  Signal0 m_frameSignal;       // current frame or frame range changed
  Signal0 m_statusSignal;      // status message changed
  Signal0 m_settingsSignal;    // tracking settings changed
  Signal0 m_sequenceSignal;    // sequence or sequence settings changed
  Signal0 m_objectPoolSignal;  // scene objects or vertex objects changed
  Signal0 m_toolSignal;        // tool or viewing mode changed
  Signal0 m_needSaveSignal;    // the project-changed flag was set or cleared
  Signal1<InfoEnum> m_infoSignal;

 private:
  Controller() = default;
  ~Controller() override = default;

  FPointTrackEdit m_trackEdit;
  long m_currentFrame = -1;
  InfoStruct m_info;
  bool m_needSave = false;
};

}  // namespace uic
