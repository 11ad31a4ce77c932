// The dialog at work after loading: per-tab view filters and the view menu, the icon strips'
// events, the command keys, playback on the frame slider and the detection preview.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "core/Logging.h"
#include "core/UIDManager.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "pipeline/CameraTrackingManager.h"
#include "plugin/MainDialog.h"
#include "plugin/PluginIds.h"
#include "sdk/HostApi.h"
#include "viewer/Controller.h"
#include "viewer/Tools.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"
#include "viewer/ViewOptions.h"
#include "viewer/ViewerBase.h"

namespace {

// Besides being the scene filter's default, this is the fallback where a tab has no filter. It
// holds 0x1000000 but not 0x10000, so by default the ground grid is off in the image view and on
// in the other one.
constexpr unsigned kDefaultDrawFlags = 0x1F026CF;  // the view options' default

// The status line for an edit whose undo the stack refused; empty when the last push was taken.
// The edit itself has happened: the user must know that Undo will not reach back past it.
std::string take_refused_undo_text() {
  uic::UndoStack::Refusal r;
  if (!uic::UndoMgr::GetStack().TakeRefusal(&r)) return std::string();
  // The fixed words take under 120 characters and each of the three numbers at most 20 digits, so
  // 256 bytes hold the longest text.
  char text[256];
  std::snprintf(text, sizeof(text),
                "The last step cannot be undone: its undo needs %lu bytes and the undo stack holds "
                "%lu bytes, over the undo limit of %lu bytes.",
                r.size, r.used, r.limit);
  return text;
}

// The draw-flag bit of a view-menu entry; 0 for an id without one.
unsigned get_draw_filter_mask(MainDialog::MenuItem item, bool imageView) {
  switch (static_cast<long>(item)) {
    case 20021:
      return 0x1;
    case 20022:
      return 0x200;
    case 20023:
      return 0x8;
    case 20024:
      return 0x4;
    case 20025:
      return 0x2000;
    case 20026:
      return 0x40;
    // Both ids share one bit, so toggling either of them changes what the other stands for too.
    case 20027:
    case 20030:
      return 0x800;
    case 20028:
      return 0x100;
    case 20029:
      return 0x4000;
    case 20031:
      return 0x8000;
    case 20032:
      return 0x80;
    case 20033:
      // The one entry whose bit depends on the view: the ground grid has a separate bit for the
      // image view, so it can be shown in one view and hidden in the other.
      return imageView ? 0x10000 : 0x1000000;
    case 20034:
      return 0x200000;
    case 20035:
      return 0x400000;
    case 20037:
      return 0x100000;
    case 20038:
      return 0x800000;
    case 20039:
      return 0x1000;
    case 20040:
      return 0x400;
    case 20041:
      return 0x2;
    default:
      return 0;
  }
}

// The side strip's icons: the tab gadget and the tab each one shows.
struct TabChoice {
  long gadget;
  MainDialog::TabIndex tab;
};
// Indexed by the position of the active icon on the strip, so the order must follow the strip and
// the count must match the range check in HandleToolbarStatusChange. Positions 0 and 3 both lead
// to eTracking with different gadgets, so a tab alone does not tell which icon was pressed.
constexpr TabChoice kTabChoices[] = {
    {10013, MainDialog::eTracking},          {10076, MainDialog::ePolygonMasks},
    {10049, MainDialog::eDistortion},        {10022, MainDialog::eTracking},
    {10088, MainDialog::eSceneManipulation}, {10060, MainDialog::eLocators},
    {10109, MainDialog::eInsertion}};

// A null tracker counts as having no reconstruction, so callers need no check of their own.
bool has_reconstruction(const uic::MetaCTracker* tracker) {
  return tracker && tracker->HasReconstructionInMemory();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// View filters

MainDialog::ViewFilter::ViewFilter(ViewFilterType type) : m_type(type) {
  switch (type) {
    case eFilterScene:
      m_default_flags = BitMask(kDefaultDrawFlags);
      break;
    case eFilterDistortion:
      // 0x8000 | 0x100 | 0x1, the bits of the menu entries 20031, 20028 and 20021.
      m_default_flags = BitMask(0x8101);
      break;
    case eFilterMasks:
      // 0x2000 | 0x1, the bits of the menu entries 20025 and 20021.
      m_default_flags = BitMask(0x2001);
      break;
    // The terms add up to 0x1704843. Of the two ground grid bits it has 0x1000000 but not 0x10000,
    // so the grid is not drawn in the image view until the user turns it on.
    case eFilterLocators:
      // The image with its anchors, tracks and the scene's points, camera, axes and ground grid.
      m_default_flags = BitMask(0x1 | 0x4000 | 0x800 | 0x2 | 0x40 | 0x300000 | 0x1400000);
      break;
    default:
      logging::Message(logging::Warning, "MainDialog::ViewFilter::ViewFilter: bad filter type %d\n",
                       static_cast<int>(type));
      // An unknown type is logged but still gets a usable set of flags, so the filter is never
      // left without a value.
      m_default_flags = BitMask(kDefaultDrawFlags);
      break;
  }
  // The default is kept apart from the flags in use, which change as the user switches layers on
  // and off.
  m_draw_flags = m_default_flags;
}

// Tabs without a filter of their own share the scene filter, so flags stored while tracking also
// hold on the insertion and scene manipulation tabs. The result points into m_view_filters and is
// not the caller's to delete; it is null when no filter of the type is there.
const MainDialog::ViewFilter* MainDialog::GetViewFilter(TabIndex tab) const {
  const ViewFilterType type = tab == ePolygonMasks ? eFilterMasks
                              : tab == eLocators   ? eFilterLocators
                              : tab == eDistortion ? eFilterDistortion
                                                   : eFilterScene;
  for (const ViewFilter& f : m_view_filters)
    if (f.GetViewFilterType() == type) return &f;
  return nullptr;
}

// Reuses the const lookup so the mapping from tab to filter exists once. Casting the const away is
// allowed because this object is itself not const here.
MainDialog::ViewFilter* MainDialog::GetViewFilter(TabIndex tab) {
  return const_cast<ViewFilter*>(static_cast<const MainDialog*>(this)->GetViewFilter(tab));
}

BitMask MainDialog::GetCurrentDrawFlags() const {
  const ViewFilter* filter = GetViewFilter(m_current_tab);
  return filter ? filter->GetDrawFlags() : BitMask(kDefaultDrawFlags);
}

// Stores the flags with the tab's filter without telling the viewer; ApplyDrawFlags does that.
// Without a filter for the tab the flags are dropped.
void MainDialog::SetCurrentDrawFlags(BitMask flags) {
  if (ViewFilter* filter = GetViewFilter(m_current_tab)) filter->SetDrawFlags(flags);
}

// The dialog's own display area, so the result is not null. It need not be the controller's active
// viewer, which ApplyTrackingSettings and DetectFeatures ask for instead.
uic::ViewerBase* MainDialog::DialogViewer() { return &m_display_area; }

void MainDialog::RepaintDisplay() { m_display_area.Repaint(); }

// Starts from the viewer's present options and replaces the flags alone, so that the viewing mode
// and the other settings survive.
void MainDialog::ApplyDrawFlags(BitMask flags) {
  uic::ViewerBase* viewer = DialogViewer();
  if (!viewer) return;
  uic::ViewOptions::Parameter p = viewer->GetViewOptionsParameter();
  p.m_drawFlags = flags;
  viewer->SetViewOptions(p);
}

// Changes the flags of the current tab's filter and then hands the same value to the viewer, so
// that the tab gets them back when it is chosen again.
void MainDialog::EnableCurrentDefaultDrawFlags(bool on) {
  ViewFilter* filter = GetViewFilter(m_current_tab);
  if (!filter) return;
  BitMask flags = filter->GetDrawFlags();
  if (on) {
    // Starting from 0, the two steps give 0x1F3FFFF without 0x1030, which is 0x1F3EFCF. Bits
    // outside the first mask, such as 0x40000, keep the value they had.
    flags.SetBitMaskValue(0x1F3FFFF, true);
    // Reprojection lines and the two debug layers stay off.
    flags.SetBitMaskValue(0x1000 | 0x10 | 0x20, false);
  } else {
    // The filter may stay at 0: UpdateViewOptionState puts a small substitute in the viewer when
    // such a tab is entered.
    flags.Clear();
  }
  filter->SetDrawFlags(flags);
  ApplyDrawFlags(flags);
  UpdateTopbarMenu();
}

// The filter must be reset before its flags are read for the viewer, and the menu comes last
// because its marks are taken from the viewer's options.
void MainDialog::ResetCurrentViewFilter() {
  ViewFilter* filter = GetViewFilter(m_current_tab);
  if (!filter) return;
  filter->Reset();
  ApplyDrawFlags(filter->GetDrawFlags());
  UpdateTopbarMenu();
}

// The bit is flipped in the viewer's own options, and the viewing mode found there decides which
// bit 20033 means: 0x10000 in mode 0, 0x1000000 otherwise.
void MainDialog::ToggleDrawFlag(MenuItem item) {
  if (uic::ViewerBase* viewer = DialogViewer()) {
    uic::ViewOptions::Parameter p = viewer->GetViewOptionsParameter();
    p.m_drawFlags.Toggle(get_draw_filter_mask(item, p.m_viewingMode == 0));
    viewer->SetViewOptions(p);
  }
  RepaintDisplay();
  UpdateTopbarMenu();
}

// The viewing mode is set here as well as through the icon, so the viewer is in the image view by
// the time the menu marks are read from it.
void MainDialog::ShowImageView() {
  m_topbar.PressIcon(eTop2D);
  uic::ViewOptions::Parameter p = m_display_area.GetViewOptionsParameter();
  p.m_viewingMode = 0;
  m_display_area.SetViewOptions(p);
  UpdateTopbarMenu();
}

// Does more than set menu marks: through UpdateUndoWidgets it also refreshes the panels and
// reports a refused undo, possibly in a message box. Call it after the viewer's options have been
// changed, since the marks are read from them.
void MainDialog::UpdateTopbarMenu() {
  UpdateUndoWidgets(true);
  const uic::ViewOptions::Parameter& p = m_display_area.GetViewOptionsParameter();
  MenuInitString(20014, true, p.m_viewingMode == 0);
  MenuInitString(20015, true, p.m_viewingMode == 1);
  MenuInitString(20018, true, m_display_area.GetZoomEnabled() != 0);
  MenuInitString(20017, true, m_display_area.GetStateFlags(uic::ViewerBase::eStateLockView));
  for (long id : {20021, 20022, 20040, 20027, 20029, 20039, 20025, 20032, 20041, 20024, 20023,
                  20026, 20031, 20028, 20034, 20035})
    MenuInitString(id, true,
                   p.m_drawFlags.GetBitMaskValue(
                       get_draw_filter_mask(static_cast<MenuItem>(id), p.m_viewingMode == 0)));
  // The ground grid's mark follows the image view's bit in either view.
  MenuInitString(20033, true, p.m_drawFlags.GetBitMaskValue(0x10000));
  logging::Message(logging::Debug, "MainDialog::UpdateTopbarMenu: ImageView menu update");
  logging::Message(logging::Debug, "MainDialog::UpdateTopbarMenu: flags: %ld",
                   static_cast<long>(p.m_drawFlags.GetBitMask()));
}

// Switches the viewer to a tab: edit mode first, then the flags of the tab's filter, then the
// repaint and the menu. The menu update has to follow the new flags, or it would mark those of the
// tab just left.
void MainDialog::UpdateViewOptionState(TabIndex tab) {
  uic::ViewerBase* viewer = DialogViewer();
  // A value past eNoTab must not reach the table below, which it would index out of range.
  if (tab > eNoTab) {
    logging::Message(logging::Warning, "MainDialog::UpdateViewOptionState: bad menu state %d\n",
                     static_cast<int>(tab));
  } else if (viewer) {
    // Indexed by the tab's enum value, so the order has to follow TabIndex; inserting a tab there
    // shifts the modes of those after it.
    static const uic::ViewerBase::EditMode kModes[] = {
        uic::ViewerBase::eEditNone,    uic::ViewerBase::eEditDistortion,
        uic::ViewerBase::eEditNone,    uic::ViewerBase::eEditScene,
        uic::ViewerBase::eEditLocator, uic::ViewerBase::eEditPolygon,
        uic::ViewerBase::eEditNone};
    // A negative tab leaves the viewer in the edit mode it had.
    if (tab >= 0) viewer->SetEditMode(kModes[tab]);
  }
  // Only the scene manipulation tab keeps a view fixed to its anchor.
  if (m_current_tab != eSceneManipulation && m_topbar.GetEnabled(eTopFixView))
    m_topbar.PressIcon(eTopFixView);
  m_current_tab = tab;
  if (const ViewFilter* filter = GetViewFilter(tab)) {
    // A copy, so the substitute below reaches the viewer while the filter itself stays at 0. With
    // a reconstruction in memory it is 0x4C, that is 0x40 | 0x8 | 0x4; without one it is the
    // single bit 0x400.
    BitMask flags = filter->GetDrawFlags();
    // A tab that shows nothing still shows the points there are to work on.
    if (flags.GetBitMask() == 0)
      flags = BitMask(has_reconstruction(m_controller->GetCTracker()) ? 0x4C : 0x400);
    if (viewer) viewer->SetViewOptionDrawFlags(flags);
  }
  RepaintDisplay();
  UpdateTopbarMenu();
}

// Enables Undo and Redo by whether a next command exists in that direction, then reports a refused
// push. Callers pass true when the state behind the panels may have changed.
void MainDialog::UpdateUndoWidgets(bool cleared) {
  MenuInitString(20007, uic::UndoMgr::GetNextCommand(false) != nullptr, false);
  MenuInitString(20008, uic::UndoMgr::GetNextCommand(true) != nullptr, false);
  // The panels are refreshed before a box can open, so they already show the present state while
  // the user reads it.
  if (cleared) RefreshPanels();
  const std::string refused = take_refused_undo_text();
  if (refused.empty()) return;
  // With older steps left, Undo would now revert one of them in place of this one: a box says so,
  // which no later status text or icon help can hide. With none left (a run empties the stack
  // before its own step), Undo is off and the status line says why, held there until the user
  // acts: a run's later notes (its count beyond the estimate, that count's clearing at the run's
  // end) and icon help do not hide it.
  if (uic::UndoMgr::GetNextCommand(false) != nullptr)
    MessageDialog(String(refused.c_str()));
  else
    ShowStatusWord(refused);
}

void MainDialog::HandleUndoStep() { UpdateUndoWidgets(true); }

// ---------------------------------------------------------------------------------------------
// Signal handlers

void MainDialog::HandleSelectionChanged() {
  logging::Message(logging::Debug, "MainDialog::HandleSelectionChanged:");
  std::vector<UIDBase*> selected;
  UIDManager::GetGlobalUIDManager()->GetSelectionList(selected, static_cast<UIDBase::ObjectType>(1),
                                                      static_cast<UIDBase::ObjectType>(40));
  if (selected.empty()) {
    DeactivateAllSelectionWidgets();
    return;
  }
  // 41 slots so that type 40, the last one asked for, is a valid index; slot 0 stays unused
  // because the request starts at type 1.
  std::size_t counts[41] = {};
  for (const UIDBase* object : selected)
    if (object->GetObjectType() <= 40) ++counts[object->GetObjectType()];
  if (counts[UIDBase::eFeaturePoint2D] == 1) UpdateFPoint2DWidgets();
  if (counts[UIDBase::eFeaturePoint3D] >= 1) UpdateFPoint3DWidgets();
  if (counts[UIDBase::eVertexObject] == 1) UpdatePolygonMaskWidgets();
  std::size_t scene_objects = 0;
  // The object types from eRectangle to 23 are counted together since they share one panel. A
  // rectangle together with one other of them gives 2, and the panel is left as it is.
  for (int type = UIDBase::eRectangle; type <= 23; ++type) scene_objects += counts[type];
  // The ground grid (10090) is edited in the same panel: left with another object's values, or
  // the zeros of no object, the next field edit would move it there or shrink it to nothing.
  scene_objects += counts[UIDBase::eGrid];
  if (scene_objects == 1) UpdateSceneObjectWidgets();
}

// Takes the frame from the controller and not from the slider, so the panel also follows changes
// that did not start at the slider.
void MainDialog::HandleCurrentFrameChanged() {
  UpdateFImageInfoWidget(static_cast<int>(m_controller->GetCurrentFrame()));
}

void MainDialog::HandleToolChanged() {
  logging::Message(logging::Debug, "MainDialog::HandleToolChanged: called");
}

void MainDialog::AlignGroundGridToSelection() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  uic::ViewerBase* viewer = DialogViewer();
  if (!tracker || !viewer) return;
  if (RefusedWhileTracking("align the ground grid")) return;
  // A negative result means nothing suitable was selected, 0 that a 3D object was used, and a
  // positive one the number of points used.
  const int points = uic::Tools::AlignGroundGridToSelection(*viewer, tracker);
  // The cameras moved: the frame panel shows the moved one.
  RefreshPanels();
  RepaintDisplay();
  // A message box is for what did not happen: a host script stops at one, and a user reads it as
  // a failure. What was aligned goes to the status line.
  if (points < 0) {
    MessageDialog(
        String("The ground grid needs at least three selected 3D points or a selected "
               "3D object."));
    return;
  }
  // The resource string 10261 serves as the format for one int, so each translation of it must
  // keep exactly one matching conversion. A text that is too long is cut at the buffer's end.
  char text[256];
  if (points > 0)
    std::snprintf(text, sizeof text, GeLoadString(10261).GetStd().c_str(), points);
  else
    std::snprintf(text, sizeof text, "The ground grid was aligned to the selected 3D object.");
  ShowStatusNote(text);
}

// For commands of the dialog itself; it supplies the name that precedes the log line.
bool MainDialog::RefusedWhileTracking(const char* what) {
  return RefusedWhileTracking("MainDialog::Command", what);
}

// Returns true when the command must not go on, so callers leave at once. The action is a verb
// phrase that completes the sentence, as in "tracking in progress, cannot undo".
bool MainDialog::RefusedWhileTracking(const char* who, const char* what) {
  if (!TrackingThreadActive()) return false;
  logging::Message(logging::Warning, "%s: tracking in progress, cannot %s", who, what);
  // The console is not where the user looks.
  ShowStatusWord(TrackingRefusalText(what));
  return true;
}

// ---------------------------------------------------------------------------------------------
// The icon strips' events

// The view locked to the anchor follows the fixed-view icon.
void MainDialog::ApplyFixView() {
  // The icon holds the state and the viewer follows it, so a caller has to switch the icon before
  // calling this. The menu command 20017 does it in that order.
  const bool on = m_topbar.GetEnabled(eTopFixView) != 0;
  if (uic::ViewerBase* viewer = DialogViewer()) {
    viewer->SetStateFlags(uic::ViewerBase::eStateLockView, on);
    if (on)
      viewer->MakeDirty();
    else
      viewer->ResetZoom();
  }
  UpdateTopbarMenu();
  RepaintDisplay();
}

// The event type tells only which group of icons changed; the state itself is read back from the
// strips. Handling the same event twice therefore gives the same result for the selection tool,
// the handles and the viewing mode.
void MainDialog::HandleToolbarStatusChange(unsigned long long type) {
  uic::ViewerBase* viewer = DialogViewer();
  switch (type) {
    case eSelectionTool:
      if (viewer)
        viewer->SetSelectionTool(m_topbar.GetEnabled(eTopRectangle)
                                     ? uic::ViewerBase::eToolRectangle
                                     : uic::ViewerBase::eToolCircle);
      RepaintDisplay();
      break;
    case eHandleMask:
      if (viewer)
        viewer->Set3DHandleMask(m_topbar.GetEnabled(eTopTranslate) != 0,
                                m_topbar.GetEnabled(eTopRotate) != 0,
                                m_topbar.GetEnabled(eTopScale) != 0);
      RepaintDisplay();
      break;
    case eFixView:
      ApplyFixView();
      break;
    case eViewMode:
      if (viewer) {
        uic::ViewOptions::Parameter p = viewer->GetViewOptionsParameter();
        p.m_viewingMode = m_topbar.GetEnabled(eTop2D) ? 0 : 1;
        viewer->SetViewOptions(p);
      }
      RepaintDisplay();
      UpdateTopbarMenu();
      break;
    case eWorkflowTab: {
      // The index is checked before anything is changed, so a bad one leaves the tab, the edit
      // mode and the cursor as they were.
      const int index = m_toolbar.GetIndex();
      // A strip with no icon active (-1) names no tab either.
      if (index < 0 || index > 6) {
        logging::Message(logging::Warning,
                         "MainDialog::HandleToolbarStatusChange: bad tab index %d", index);
        return;
      }
      // The locator icon also prepares the placing of anchors: the viewer takes clicks as anchor
      // positions, and new 2D points are created as anchor tracks.
      if (index == eToolLocator) {
        if (viewer) {
          viewer->SetStateFlags(uic::ViewerBase::eStateAnchorPlacement, true);
          viewer->ChangeCursor(uic::Cursor::ePlacePoints);
        }
        m_controller->GetFPointTrackEditRef().SetFPoint2DCreateMode(
            uic::FPointTrackEdit::eAnchorTrack);
      } else if (index == eToolImport) {
        m_topbar.PressIcon(eTop2D);
      }
      // Position 5, for example, gives gadget 10060 and eLocators. The gadget switches the visible
      // tab, while UpdateViewOptionState below brings the viewer into line with it.
      const TabChoice& choice = kTabChoices[index];
      // The bounds span the full 32-bit range so that no gadget id is clipped. The lowest value is
      // written as a subtraction because 2147483648 does not fit an int and so cannot simply be
      // negated.
      SetLong(10012, choice.gadget, -2147483647 - 1, 2147483647, 1);
      logging::Message(logging::Debug, "MainDialog::HandleToolbarStatusChange: choose tab %d",
                       static_cast<int>(choice.tab));
      UpdateViewOptionState(choice.tab);
      m_controller->NotifyToolChange();
      m_topbar.PressIcon(eTopRectangle);
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Keys, frames, playback

void MainDialog::HandleCommandKeys(const BaseContainer& msg) {
  const long key = msg.GetLong(BFM_INPUT_CHANNEL);
  const bool control = (msg.GetLong(BFM_INPUT_QUALIFIER) & QCTRL) != 0;
  switch (key) {
    case 'E':
      m_topbar.PressIcon(eTopTranslate);
      break;
    case 'R':
      m_topbar.PressIcon(eTopRotate);
      break;
    case 'T':
      m_topbar.PressIcon(eTopScale);
      break;
    case 'S': {
      const uic::ViewerBase* viewer = DialogViewer();
      // S switches to the view that is not shown. Without a viewer the image view is assumed, so
      // the key then presses the 3D icon.
      const bool image_view = !viewer || viewer->GetViewOptionsParameter().m_viewingMode == 0;
      m_topbar.PressIcon(image_view ? eTop3D : eTop2D);
      break;
    }
    case 'Q':
      if (control) HandleAnchorButtonClicked();
      break;
    case 'Z':
    case 'Y':
      // Ctrl is tested first, so a plain Z or Y during a run is ignored without a refusal in the
      // status line.
      if (!control || RefusedWhileTracking(key == 'Z' ? "undo" : "redo")) break;
      if (key == 'Z')
        uic::UndoMgr::GetStack().Undo();
      else
        uic::UndoMgr::GetStack().Redo();
      UpdateUndoWidgets(true);
      break;
    default:
      break;
  }
}

// Moves the slider and sets its range anew, but does not tell the controller. Callers that need
// the new image follow it with RefreshImage, which reads the slider back.
void MainDialog::ShowSliderFrame(long frame) {
  SetReal(10007, static_cast<double>(frame), static_cast<double>(m_current_start),
          static_cast<double>(m_current_end), 1.0, FORMAT_FRAMES);
}

void MainDialog::ChangeCurrentFrame() {
  long frame = 0;
  if (!GetLong(10007, frame)) frame = 0;
  m_controller->SetCurrentFrame(static_cast<unsigned long>(frame), false);
}

// The slider is the source of the frame here: the controller is set from it first, then the info
// panel is filled for the same number.
void MainDialog::RefreshImage() {
  ChangeCurrentFrame();
  long frame = 0;
  if (!GetLong(10007, frame)) frame = 0;
  UpdateFImageInfoWidget(static_cast<int>(frame));
}

// The button text shows what a press will do: ">" while stopped, "||" while playing.
void MainDialog::TogglePlayback() {
  if (m_playing) {
    m_playing = false;
    // A ping-pong stopped on its way back would otherwise start backward at the next press.
    m_play_step = 1;
    SetTimer(0);
    SetString(10142, String(">"));
    return;
  }
  long fps = 0;
  // 1000 / 0 ms is no period: the playback does not start.
  if (!GetLong(10021, fps) || fps <= 0) {
    logging::Message(logging::Warning, "MainDialog::Command: no frame rate, playback not started");
    SetString(10142, String(">"));
    return;
  }
  m_playing = true;
  const double duration = 1.0 / static_cast<double>(fps);
  logging::Message(logging::Debug, "frame duration: %f", duration);
  // The period is cut to whole milliseconds: 24 frames per second give 41.67 and so 41 ms, 25 give
  // 40 ms.
  SetTimer(static_cast<long>(static_cast<int>(duration * 1000.0)));
  SetString(10142, String("||"));
}

// Advances playback by one frame per tick. The slider holds the position and m_play_step the
// direction, so a frame the user drags to is where playback goes on. With frames 0 to 3 a
// ping-pong shows 0, 1, 2, 3, 2, 1, 0, 1.
void MainDialog::Timer(const BaseContainer& /*msg*/) {
  logging::Message(logging::Debug, "Maindialog::Timer: event fired");
  long current = 0;
  GetLong(10007, current);
  logging::Message(logging::Debug, "current_frame: %d m_current_end: %d", static_cast<int>(current),
                   static_cast<int>(m_current_end));
  // Has to come before the general step below, which would take a backward run from the start to
  // the frame before it.
  if (m_play_step == -1 && current == m_current_start) {
    // The backward run of a ping-pong reached the start.
    m_play_step = 1;
    ShowSliderFrame(current + 1);
    RefreshImage();
    return;
  }
  if (current != m_current_end) {
    ShowSliderFrame(current + static_cast<long>(m_play_step));
    RefreshImage();
    return;
  }
  // The preset value stands when the mode gadget cannot be read, so playback then ends after one
  // pass.
  long mode = ePlayOnce;
  GetLong(10144, mode);
  switch (mode) {
    case ePlayPingPong:
      // The end frame is already on screen, so the run turns and shows the one before it: at an
      // end of 10 the next frame is 9.
      m_play_step = -m_play_step;
      ShowSliderFrame(current + static_cast<long>(m_play_step));
      RefreshImage();
      break;
    case ePlayLoop:
      ShowSliderFrame(m_current_start);
      RefreshImage();
      break;
    case ePlayOnce:
      // Playing once returns the slider to the start, so the next press plays the range from its
      // beginning.
      m_playing = false;
      ShowSliderFrame(m_current_start);
      RefreshImage();
      SetTimer(0);
      SetString(10142, String(">"));
      break;
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Tracking: the view of a run, the detection preview

void MainDialog::ApplyTrackingSettings() {
  uic::ViewerBase* active = m_controller->GetActiveViewer();
  if (!active) return;
  uic::ViewOptions::Parameter p = active->GetViewOptionsParameter();
  p.m_viewingMode = 0;
  // 0x800 | 0x400 | 0x200 | 0x1, the bits of the menu entries 20027, 20040, 20022 and 20021. The
  // tab's filter is not written here.
  p.m_drawFlags = BitMask(0xE01);
  active->SetViewOptionsParameter(p);
  if (uic::ViewerBase* viewer = DialogViewer()) viewer->SetViewOptions(p);
  m_controller->NotifyToolChange();
}

// Runs the detection on the frame of the controller's active viewer, which needs a tracker, a
// correlator and an image. If one of them is absent it returns without a repaint.
void MainDialog::DetectFeatures(bool /*preview*/) const {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) return;
  FeatureCorrelator* correlator = tracker->GetCameraTrackingPool().m_correlator.GetPtr();
  if (!correlator) {
    logging::Message(logging::Warning, "qMainWin::previewAutoFeatures: No correlator set");
    return;
  }
  uic::ViewerBase* viewer = m_controller->GetActiveViewer();
  FeatureImage* frame = viewer ? viewer->GetFImage().GetPtr() : nullptr;
  if (!frame) {
    logging::Message(logging::Warning, "qMainWin::previewAutoFeatures: No active viewer set");
    return;
  }
  // The test detection belongs to the optical flow class, so any other correlator just gets a log
  // line.
  if (auto* flow = dynamic_cast<FeatureCorrelatorOpticalFlow*>(correlator)) {
    logging::Message(logging::Warning,
                     "qMainWin::previewAutoFeatures: ################### detect preview features");
    flow->FeatureDetectTest(*frame);
  } else {
    logging::Message(logging::Warning,
                     "qMainWin::previewAutoFeatures: preview only for ofl implemented");
  }
  // The viewer cannot be null here, because the frame checked above was taken from it.
  viewer->Repaint();
}

// The date stays an empty line if the time cannot be converted. The five closing lines come from
// the consecutive resource ids 10254 to 10258, so an added line must extend that range.
std::string MainDialog::AboutText(std::time_t build_time) {
  char date[80] = "";
  std::tm local{};
  if (localtime_r(&build_time, &local)) std::strftime(date, sizeof date, "%B %d, %Y", &local);
  std::string text = GeLoadString(10252).GetStd() + "\n" + date + "\n\n";
  for (long id = 10254; id <= 10258; ++id) text += GeLoadString(id).GetStd() + "\n";
  return text;
}

// ---------------------------------------------------------------------------------------------
// Command rows

bool MainDialog::ViewMenuCommand(long id) {
  uic::ViewerBase* viewer = DialogViewer();
  switch (id) {
    case 20000:
      m_about_dialog.Open(-1, -1, 0, 0, 0);
      return true;
    case 20007:
    case 20008:
      if (id == 20007)
        uic::UndoMgr::GetStack().Undo();
      else
        uic::UndoMgr::GetStack().Redo();
      UpdateUndoWidgets(true);
      // The panels show counts and errors of the state the step gave back.
      RefreshPanels();
      RepaintDisplay();
      return true;
    case 20009:
      m_controller->DeleteSelection();
      // The deleted points leave the counts of the panels.
      RefreshPanels();
      RepaintDisplay();
      return true;
    case 20010:
      ResetGlobalSceneScale();
      return true;
    case 20011:
    case 20012:
    case 20013:
      if (id == 20011) {
        // A mesh is spanned by the selected points: without three of them nothing is made, which
        // the user is told here rather than in the log only.
        std::vector<const FeaturePoint3D*> markers;
        m_controller->GetSelection().GetMarkerList(markers);
        // The list may contain null entries, so its size is not the number of usable points.
        const long selected = std::count_if(markers.begin(), markers.end(),
                                            [](const FeaturePoint3D* p) { return p != nullptr; });
        if (selected < 3) {
          char text[200];
          std::snprintf(text, sizeof text,
                        "A mesh from points needs at least three selected 3D points (%ld "
                        "selected): nothing was added.",
                        selected);
          MessageDialog(String(text));
          return true;
        }
      }
      // The ids run against the object types: 20011 gives type 3, 20012 type 2 and 20013 type 1.
      // Renumbering either side changes what is added.
      if (viewer) viewer->AddSceneObject(static_cast<Scene::ObjectType>(20014 - id));
      return true;
    case 20014:
    case 20015:
      if (viewer) {
        uic::ViewOptions::Parameter p = viewer->GetViewOptionsParameter();
        p.m_viewingMode = id == 20014 ? 0 : 1;
        viewer->SetViewOptions(p);
      }
      RepaintDisplay();
      m_topbar.EnableIcon(id == 20014 ? eTop2D : eTop3D);
      UpdateTopbarMenu();
      return true;
    case 20016:
      if (viewer) viewer->Reset();
      RepaintDisplay();
      return true;
    case 20017:
      m_topbar.EnableIcon(eTopFixView);
      ApplyFixView();
      return true;
    case 20018:
      m_display_area.SetZoomEnabled(!m_display_area.GetZoomEnabled());
      UpdateTopbarMenu();
      RepaintDisplay();
      return true;
    case 20019:
    case 20020:
      EnableCurrentDefaultDrawFlags(id == 20019);
      return true;
    case 20036:
      ResetCurrentViewFilter();
      return true;
    default:
      // The ids of the layer entries have a gap at 20036, the reset command, which is handled
      // above.
      if ((id >= 20021 && id <= 20035) || (id >= 20037 && id <= 20041)) {
        ToggleDrawFlag(static_cast<MenuItem>(id));
        return true;
      }
      return false;
  }
}

// Moves the slider to a key frame if it lies in the range of the gadgets 10005 and 10009, both
// ends included. With 10 to 50, frame 50 is shown and frame 5 is refused. A negative index is
// refused too, whatever the range. False means the slider was not touched.
bool MainDialog::ShowKeyFrame(long frame) {
  long start = 0, end = 0;
  GetLong(10005, start);
  GetLong(10009, end);
  if (frame < 0 || frame < start || frame > end) return false;
  SetReal(10007, static_cast<double>(frame), static_cast<double>(start), static_cast<double>(end),
          1.0, FORMAT_FRAMES);
  return true;
}

bool MainDialog::ViewGadgetCommand(long id) {
  uic::ViewerBase* viewer = DialogViewer();
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  // The image in the dialog's own viewer; it can be null, so the cases that need its index test it
  // first.
  const FeatureImage* shown = viewer ? viewer->GetFImage().GetPtr() : nullptr;
  switch (id) {
    case 10007:
      ChangeCurrentFrame();
      return true;
    case 10016: {
      long interlacing = 0;
      if (!GetLong(10016, interlacing)) interlacing = 0;
      uic::MetaCTracker::SequenceSettings settings = m_controller->GetSequenceSettings();
      settings.m_interlacing = static_cast<std::int32_t>(interlacing);
      m_controller->SetSequenceSettings(settings);
      // The cameras are set up again after the new settings are stored, so the order of these two
      // steps matters.
      if (tracker) tracker->InitCameras(nullptr);
      RepaintDisplay();
      return true;
    }
    case 10017: {
      double aspect = 4.0 / 3.0;
      if (!GetReal(10017, aspect)) aspect = 4.0 / 3.0;
      // The change is handed over as a callable, so the aspects are altered only if
      // RefusedForCameras runs it. The widgets are updated in either case.
      RefusedForCameras(10017, aspect, [&] { SetImageAspects(aspect); });
      UpdatePixelAspectWidgets();
      return true;
    }
    case 10018: {
      static const double kPresets[] = {4.0 / 3.0, 16.0 / 9.0, 2.0, 1.5, 1.0};
      long preset = 0;
      if (!GetLong(10018, preset)) preset = 0;
      Enable(10017, false);
      // Choice 5 is the free value: it unlocks the field for typing and leaves the present aspect
      // alone.
      if (preset == 5) {
        Enable(10017, true);
        return true;
      }
      // Choice 1 gives 16/9, about 1.78; a value outside the list falls back to 4/3.
      const double aspect = preset >= 0 && preset < 5 ? kPresets[preset] : 4.0 / 3.0;
      RefusedForCameras(10017, aspect, [&] { SetImageAspects(aspect); });
      SetReal(10017, aspect, -1e308, 1e308, 1.0, FORMAT_REAL);
      UpdatePixelAspectWidgets();
      return true;
    }
    case 10019: {
      double aspect = 4.0 / 3.0;
      if (!GetReal(10019, aspect)) aspect = 4.0 / 3.0;
      RefusedForCameras(10019, aspect, [&] { SetPixelAspects(aspect); });
      return true;
    }
    case 10020:
    case 10121: {
      bool on = false;
      GetBool(id, on);
      // Each check box unlocks the field that belongs to it: 10020 the field 10019, and 10121 the
      // field 10122.
      Enable(id == 10020 ? 10019 : 10122, on);
      return true;
    }
    case 10045:
      if (RefusedWhileTracking("preview the detection")) return true;
      DetectFeatures(true);
      if (shown) {
        UpdateFImageInfoWidget(static_cast<int>(shown->GetIndex()));
        RepaintDisplay();
      }
      return true;
    case 10050:
      if (viewer) viewer->AddReferenceLine();
      RepaintDisplay();
      return true;
    case 10063: {
      bool on = false;
      GetBool(10063, on);
      // The corners of the shown image are refreshed before the bit is set, so snapping does not
      // begin with those of an earlier image.
      uic::FPointTrackEdit& edit = m_controller->GetFPointTrackEditRef();
      // Manual points snap to the nearest Foerstner corner while the box is on.
      if (on) edit.UpdateFoerstnerFeatures(shown);
      edit.SetBitMaskValue(2, on);
      return true;
    }
    case 10065:
    case 10066: {
      if (!tracker || !shown) return true;
      // The two buttons differ only in the last argument. The index found goes through
      // ShowKeyFrame, which ignores one that is negative or outside the range.
      const long k = tracker->GetAnchor2DKeyframeIndex(
          static_cast<unsigned long>(shown->GetIndex()), "anchor", id == 10066);
      logging::Message(logging::Debug, "MainDialog::Command: anchor key index %d",
                       static_cast<int>(k));
      ShowKeyFrame(k);
      return true;
    }
    case 10069: {
      std::vector<UIDBase*> selected;
      // The range from 1 to 1 asks for a single object type; the cast below then skips whatever is
      // not a 2D point.
      UIDManager::GetGlobalUIDManager()->GetSelectionList(
          selected, static_cast<UIDBase::ObjectType>(1), static_cast<UIDBase::ObjectType>(1));
      for (UIDBase* object : selected)
        if (auto* point = dynamic_cast<FeaturePoint2D*>(object)) point->SetBitMaskValue(16, false);
      if (!selected.empty()) RepaintDisplay();
      return true;
    }
    // The run's thread reads the masks at every frame: one closed mid-run would hold for the
    // frames after it only. The open mask stays for the user to close after the run.
    case 10077:
      if (RefusedWhileTracking("start a new mask")) return true;
      if (viewer) viewer->NewPolygonMask();
      return true;
    case 10078:
      if (RefusedWhileTracking("close the mask")) return true;
      if (viewer) viewer->ClosePolygonMask();
      return true;
    case 10085:
    case 10086: {
      if (!tracker || !shown) return true;
      String name;
      // A name that cannot be read is passed on as null, which differs from an empty name. The
      // text is kept in a local variable so that its characters outlive the lookup.
      const bool named = GetString(10080, name);
      const std::string text = named ? name.GetStd() : std::string();
      const long k = tracker->GetPolygonKeyframeIndex(static_cast<unsigned long>(shown->GetIndex()),
                                                      named ? text.c_str() : nullptr, id == 10086);
      logging::Message(logging::Debug, "MainDialog::Command: polygon key index %d",
                       static_cast<int>(k));
      // The image is refreshed only when the slider was moved, so a search without a result costs
      // no reload.
      if (ShowKeyFrame(k)) RefreshImage();
      return true;
    }
    case 10089:
      AlignGroundGridToSelection();
      return true;
    case 10090:
      // The order here is rotate, scale, translate, while Set3DHandleMask is given translate,
      // rotate, scale; three bools would be swapped without a word from the compiler.
      m_controller->SelectGroundGrid(m_topbar.GetEnabled(eTopRotate) != 0,
                                     m_topbar.GetEnabled(eTopScale) != 0,
                                     m_topbar.GetEnabled(eTopTranslate) != 0);
      return true;
    case 10141:
    case 10143:
      ShowSliderFrame(id == 10141 ? m_current_start : m_current_end);
      return true;
    case 10142:
      TogglePlayback();
      return true;
    default:
      return false;
  }
}
