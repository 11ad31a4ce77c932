#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/BitMask.h"
#include "core/FixedMatrix.h"
#include "core/FixedVector.h"
#include "core/HasSlots.h"
#include "core/SharedPtr.h"
#include "pipeline/KeyFrameSelect.h"
#include "pipeline/ListFP3D.h"
#include "plugin/AboutDialog.h"
#include "plugin/DisplayArea.h"
#include "plugin/LogFileWriter.h"
#include "plugin/SaveUndistImages.h"
#include "plugin/Toolbar.h"
#include "plugin/Topbar.h"
#include "sdk/Filename.h"
#include "sdk/GeDialog.h"
#include "sdk/String.h"

class BaseObject;
class CameraTrackingManager;
class FeatureImage;
class FeaturePoint2D;
class FeatureMap;
class ImageList;
class KVRObject;
class PerspectiveCamera;

namespace uic {
class Controller;
class ViewerBase;
}  // namespace uic

// The application window: a non-modal host dialog. The object lives as long as the command that
// owns it; its window opens and closes any number of times in between. Host callbacks run on the
// host's main thread.
class MainDialog : public GeDialog, public HasSlots {
 public:
  // The workflow tab whose view filter is current.
  enum TabIndex : int {
    eInsertion = 0,
    eDistortion = 1,
    eTracking = 2,
    eSceneManipulation = 3,
    eLocators = 4,
    ePolygonMasks = 5,
    eNoTab = 6,
  };
  // What the menus and the tracking widgets offer.
  enum MenuState : int { eNoSequence = 0, eSequenceIdle = 1, eTrackingRuns = 2 };
  // Menu ids.
  enum MenuItem : long { eMenuFirst = 20000, eMenuLast = 20041 };
  // Commands of the undistorted-image writer's gadgets.
  enum UndistToolCommand : int { eUndistStart = 0, eUndistStop = 1, eUndistChooseFolder = 2 };

  // One frame's camera in the host's conventions.
  struct LocalCamera {
    LocalCamera();
    vm::Vector3 m_position;  // centre (Cx, -Cy, Cz), tracker units
    vm::Vector3 m_rotation;  // (-pan, tilt, roll), radians
    double m_fov;            // horizontal field of view, radians
    double m_focal;          // focal length, mm
    std::uint32_t m_index;   // the frame's sequence index
    // The reconstruction solved this camera; the others hold their starting guess.
    bool m_solved;
  };

  // A snapshot of the solved result for the host document.
  struct TrackingData {
    TrackingData() = default;
    // Empties the lists; the frame rate stays.
    void Clear();

    std::vector<LocalCamera> m_cameras;    // one per frame, in list order
    std::vector<vm::Vector3> m_points;     // exported 3-D points, tracker axes
    std::vector<std::string> m_fileNames;  // entry k belongs to camera k
    double m_frameRate = 25.0;             // frames per second
  };

  // Installs the log sink (level 6), sizes the worker pool, registers a new tracker with the
  // controller, records the product.
  MainDialog();
  // Stops and joins the tracking thread, releases the worker pool, empties the undo stack and puts
  // the default log sink back.
  ~MainDialog() override;

  // Each opening: layout 10001 with the icon strips attached (10003 tools, 10011 workflow), menu
  // bar, menu state 0, defaults; the project is cleared.
  bool CreateLayout() override;
  // Asks question 10232: false (close) for yes.
  bool AskClose() override;
  // The window closed: the run is stopped and the project cleared.
  void DestroyWindow() override;
  // Menu choices and gadget changes; always true.
  bool Command(long id, const BaseContainer& msg) override;
  // Keyboard input goes to HandleKeyboardEvents; the rest to the host's default.
  bool Message(const BaseContainer& msg, BaseContainer& result) override;
  // The display area's keys first, then the dialog's command keys.
  void HandleKeyboardEvents(BaseContainer msg);
  DisplayArea& GetDisplayArea() { return m_display_area; }
  // The plug-in's special events from the tracking thread, the writer and the icon strips.
  bool CoreMessage(long id, const BaseContainer& msg) override;

  // Writes every default into the gadgets.
  void SetupDefaults();
  void SetMenuState(MenuState state);
  // The editing panels show no selection.
  void DeactivateAllSelectionWidgets();
  // Check boxes 10025, 10026, 10027 get the bits 1, 2, 4.
  void SetTrackingStepCheckboxes(BitMask steps);
  // The prior-focal fields show the standard lens.
  void ResetPriorCameraFOV();
  // The text with every "LINEBREAK" replaced by a line break.
  static String ReplaceLB(String text);

  // Tracking control. StartTracking runs the passes the step boxes choose on the chosen range;
  // FinishTracking takes the result in once event eTrackingDone has been handled.
  void StartTracking();
  void FinishTracking();
  // Why the first frame of the tracked range that the reconstruction lacks could not be tracked
  // (its file unreadable or of another size); empty when its image is fine.
  static std::string FirstUntrackedImageProblem(const CameraTrackingManager& tracker,
                                                const FeatureMap& map);
  // The frames the last run stopped at for holding too few features to track, named with their
  // first and last file and their count, and what to track instead; tiny frames and a sequence
  // whose every frame is plain are told as such. A clause without the final stop; empty when the
  // run did not stop there.
  static std::string PlainFramesWord(const CameraTrackingManager& tracker);
  // The remedy that narrows the tracked range: "set the start frame (field 10005) to N" or, for
  // field 10009, the end frame; value is the list index the field takes.
  static std::string RangeFieldWord(long field, long value);
  // Why a solve left frames of the range out that it had tracks for, with the range of the frames
  // it placed as the remedy. A sentence without the final stop.
  static std::string UnsolvedFramesWord(const CameraTrackingManager& tracker,
                                        const std::unordered_set<const FeatureImage*>& solved);
  // Why a run that was to solve cameras left none, read from the frames and tracks it left: the
  // first pair of frames the features were lost between, or what the key-frame search found. A run
  // that did not track (tracked false: a camera run on the tracks there were) names the frames of
  // its range no track reached instead of a pair the features were lost between.
  static std::string NoCameraReason(const FeatureMap& map, bool tracked = true);
  // Why a refinement-only run with the motion constraint motion (0 free move, 1 rotation) over the
  // frames start..end would not refine the solve the tracker holds: that solve is of the other
  // motion, there is none of that motion, or some of its frames lie outside the range. Empty when
  // it can run.
  static std::string RefinementRefusal(const CameraTrackingManager& tracker, long motion,
                                       long start, long end);
  // Why a camera run without the 2-D tracking over the frames start..end would solve nothing: no
  // 2-D track links two of those frames (none was tracked there, or the tracks were undone or
  // removed), or some of them no track reaches (a run stopped before them), which names them and
  // the longest stretch of tracked frames with the range fields that give it. Empty when every
  // frame of the run is linked.
  static std::string NoTracksRefusal(const CameraTrackingManager& tracker, long start, long end);
  // The cameras the reconstruction solved differ in focal length (a zoom solve).
  static bool HasVaryingFocalLength(const FeatureMap& map);
  void UpdateTrackingStepCheckboxes();
  // The progress text and value: fraction 0..1.
  void UpdateProgress(double fraction);
  // The status line while a run goes on past its estimate: its reports since.
  void ShowBeyondEstimate(std::uint64_t reports);
  // The status line 10010 shows the held word, then the note. A word (an undo step refused: Undo
  // will not reach back past that edit or run; an edit refused while a run or the writer works) is
  // held until the user's next command or key (ReleaseStatusWord); a later word is added after it.
  // A note (icon help, a run's count beyond its estimate, the writer's progress and end, a reply)
  // replaces only the note: no note, nor its clearing, hides a held word, and no word hides the
  // note. (The writer's texts stay notes: scripts wait for its end's text.)
  void ShowStatusWord(const std::string& text);
  void ShowStatusNote(const std::string& text);
  void ReleaseStatusWord();
  // The tracker's range; a start beyond the old end is not clamped to it.
  void SetSequenceRange(int start, int end);
  void DisableWhileTracking(bool on);
  // Bits 1, 2, 4: the boxes 10025 (2-D tracks), 10026 (camera), 10027 (refine).
  BitMask GetTrackingSteps() const;

  // Sequence and project files. Loading and opening stop a run and the writer before the data go.
  void LoadSequence();
  bool OpenProject();
  bool SaveProject();
  bool LoadBackdropSequence();
  // Image geometry of the loaded sequence: width over height of the image, of a pixel.
  void SetImageAspects(double image_aspect);
  void UpdatePixelAspectWidgets();
  void SetPixelAspects(double pixel_aspect);
  // The normalised k3 of every frame's camera.
  void SetRadialDistortion(double k3) const;
  void ResetGlobalSceneScale();
  const Filename& GetProjectFile() const { return m_project_file; }

  // A number field whose typed value the project file holds, with the label that names it to the
  // user.
  struct FileField {
    long id;
    const char* label;
  };
  // Every such field of the dialog.
  static std::span<const FileField> GetFileFields();

  // Field setters (value, limits, step and format of each field).
  void SetEditSceneObjectTransform(const vm::Vector3& position, const vm::Vector3& scale,
                                   const vm::Vector3& hpb);  // hpb in radians
  void SetEditPriorFOV(double fov);                          // radians
  void SetEditPriorF35(double f);                            // mm, 35 mm equivalent
  void SetEditMaxFPoint2D(long n);
  void SetEditMinFPoint2DDistance(double d);  // pixels
  void SetEditFPoint2DSensitivity(
      double s);  // the detector's threshold; shown as 0.5 - ln(s/100)/10
  void SetEitMinTrackLength(long n);
  void SetEditSceneDistance(double d);  // metres
  void SetEditLocatorPos(double x, double y, double z);

  // Fills data from the current tracker: the number of cameras, 0 on failure (logged; data is then
  // untouched). Marks the 3-D points beyond the export limit (gadget 10117) as not exported.
  int GetTrackingData(TrackingData* data);
  // The same from frames and a reconstruction: every non-null frame's camera and file name, and the
  // exported points (spherical ones placed at 20 focal lengths of the first frame). A camera counts
  // as solved when its frame is among the reconstruction's (for a free-move solve, among the frames
  // it placed), no run holds it, and it sees a valid 3-D point: a stopped run, a widened range or a
  // reopened project leaves frames with their starting guess.
  static int FillTrackingData(const std::vector<SharedPtr<FeatureImage>>& frames, FeatureMap& map,
                              long export_limit, TrackingData* data);
  // Heading, pitch and bank (radians) of a 3-D view object with rotation r: the pan, tilt and roll
  // of a camera looking along r's second axis, image x along the first, image y against the third.
  static void GetRotationHPB(const vm::Matrix3& r, double* heading, double* pitch, double* bank);

  // Writes the solved camera, point nulls and backdrop (as the insert gadgets choose) into the
  // active document.
  void InsertTrackingObjects();
  // The document part of it: the solved cameras among start..end of data (list positions) are
  // keyed, positions times scale, the optics from the first of them; first_camera (may be null)
  // gives the render size and aspects. Without a solved camera in the range nothing is inserted;
  // unsolved frames left out are named in a message. With locators, the locator points go in
  // first, once the data passed the checks (a refused insert inserts nothing).
  void InsertTrackingData(const TrackingData& data, long start, long end, double scale,
                          const PerspectiveCamera* first_camera, bool locators = false);
  // Inserts every locator point (flag 256) of the current reconstruction.
  void InsertAll3DLocators();
  // The same for the locator points of a list, positions times scale.
  void InsertLocators(const ListFP3D& points, double scale);

  // The backdrop fields show the first image of the tracker's range (or of the list) and its range
  // of file indices; nothing without frames.
  void SetEditBackdrop(const CameraTrackingManager* tracker);
  void SetEditBackdrop(const ImageList* list);
  // The reconstruction panel: number of 3-D points, final error and quality.
  void UpdateInfoWidget();
  // x times the global scene scale.
  double GetGlobalScaled(double x) const { return m_global_scene_scale * x; }
  vm::Vector3 GetGlobalScaledVector(double x, double y, double z) const;
  // 1 / (1 + rmse).
  static double RMSEtoQuality(double rmse);

  // Editing panels: they show what is selected or current and write the edits back.
  enum SceneObjectAttribute : int { eObjectName = 0, eObjectColor = 1, eObjectTransform = 2 };
  enum PolygonMaskAttribute : int {
    eMaskName = 0,
    eMaskColor = 1,
    eMaskFaceMode = 2,
    eMaskRemoveKeys = 3,
  };
  // The panels' gadgets (frame information, points, scene scale, objects, masks, ground grid);
  // false for any other id.
  bool PanelCommand(long id);
  // A typed value of a file field that is no number, that a 4-byte float of the file cannot keep
  // (it would become infinity, or 0), or an aspect not above 0: the user is told, naming the
  // field and quoting what was typed, and the field shows the project's value again. True when
  // refused.
  bool RefusedTypedValue(long id);
  // Applies a typed value to the cameras, as an undo step; one that gives them a value the file
  // cannot keep is taken back (the cameras as they were) and refused the same way, naming that
  // value in the user's terms.
  bool RefusedForCameras(long id, double typed, const std::function<void()>& apply);
  // typed: the value as the user reads it back (a number as the file writes it, a text quoted).
  void RefuseTypedValue(long id, const std::string& typed, const std::string& reason);
  // What the user typed into a number field, for a refusal: the number, or the text quoted.
  std::string TypedText(long id) const;
  // The lens, aspect and interlacing fields (10016, 10017, 10018, 10019, 10051, 10052) change what
  // a tracking run and the undistorted-image writer read: while either works, a change is refused
  // and said (a typed value as any refused typed value, a list or button by a word) and the field
  // shows the project's value again. True when refused.
  bool RefusedWhileRunOrWriter(long id);
  // The settings fields a run reads (motion, focal length, prior, detector): while a run goes, a
  // change is refused by the settings and said by a word; the fields show the settings in force.
  bool RefusedSettingWhileTracking(long id);
  // The commands that change what a run reads or writes (undo, redo, delete, new scene objects,
  // insertion) or that would start the writer beside it: refused while the run works.
  bool RefusedCommandWhileRun(long id);
  // The key-frame fields as the running run read them at its start.
  void ShowRunKeyFrames();
  // The project's value in a file field, in place of a refused one.
  void ShowFileField(long id);
  void UpdateFImageInfoWidget(int list_index);
  // The user 3-D object of the 3-D view with that identifier, or null.
  static KVRObject* SceneObjectFromUID(long uid);
  FeaturePoint2D* GetCurrentSelectedFPoint2D() const;
  void UpdateFPoint2DWidgets();
  void UpdateFeaturePoint2DName();
  void UpdateFPoint3DWidgets();
  void UpdateGlobalSceneScale();
  void HandleAnchorButtonClicked();
  void SetFPoint2DTrackBeginEnd(bool begin);
  void UpdateSceneObjectWidgets();
  void SetEditSceneObjectCoordinates(long uid);
  void UpdateSelectedSceneObject(SceneObjectAttribute a);
  void ApplySceneObjectCoordinates();
  // The reconstruction and frame panels and the selected object's panel show the data as it now
  // is (after an undo or redo); nothing without frames or while a run changes the data.
  void RefreshPanels();
  void UpdatePolygonMaskWidgets();
  void UpdateSelectedPolygonMask(PolygonMaskAttribute a);
  void TurnGroundGrid();
  double GetGlobalSceneScale() const { return m_global_scene_scale; }
  double GetReferenceDistance() const { return m_reference_distance; }
  bool GetAnchorMode() const { return m_anchor_mode; }
  // Inserts into the host document: the selected 2-D point's locator, every user 3-D object of the
  // 3-D view, one of them; a null root is the named root null, found or made.
  void Insert3DLocator(BaseObject* root);
  void InsertAllSceneObjects();
  void InsertSceneObject(long uid, BaseObject* root);

  // The writer's gadgets: start (folder 10054, prefix 10056, format 10057), stop, choose folder.
  void UndistImageSequence(UndistToolCommand cmd);
  SaveUndistImages& GetUndistWriter() { return m_undist_writer; }

  // ---- View filters, menus, the strips' events, keys and playback (MainDialogView.cpp) ----

  // The kind of workflow tab a set of draw flags is kept for.
  enum ViewFilterType : int {
    eFilterScene = 0,       // tabs 0, 2, 3 and no tab
    eFilterDistortion = 1,  // tab 1
    eFilterMasks = 2,       // tab 5
    eFilterLocators = 3,    // tab 4
  };
  // What the playback does at the end of the range (gadget 10144).
  enum PlaybackMode : int { ePlayOnce = 0, ePlayLoop = 1, ePlayPingPong = 2 };

  // The draw flags chosen for one kind of tab, and the ones it started with.
  class ViewFilter {
   public:
    explicit ViewFilter(ViewFilterType type);
    BitMask GetDrawFlags() const { return m_draw_flags; }
    void SetDrawFlags(BitMask flags) { m_draw_flags = flags; }
    void Reset() { m_draw_flags = m_default_flags; }
    ViewFilterType GetViewFilterType() const { return m_type; }

   private:
    BitMask m_draw_flags;
    BitMask m_default_flags;
    ViewFilterType m_type;
  };

  // The filter of the tab's kind; null when the dialog has none.
  ViewFilter* GetViewFilter(TabIndex tab);
  const ViewFilter* GetViewFilter(TabIndex tab) const;
  // The current tab's flags (the view options' default without a filter).
  BitMask GetCurrentDrawFlags() const;
  void SetCurrentDrawFlags(BitMask flags);
  // Menu 20019 (on: nearly everything) and 20020 (off: nothing) for the current tab's filter.
  void EnableCurrentDefaultDrawFlags(bool on);
  // Menu 20036: the current tab's filter back to its defaults.
  void ResetCurrentViewFilter();
  // A view-menu entry toggles its bit on the viewer only, until the next tab change.
  void ToggleDrawFlag(MenuItem item);
  // The undo entries and the view menu's check marks from the viewer's state.
  void UpdateTopbarMenu();
  // After a sequence or a project came in: the top strip's 2-D icon pressed, the display area in
  // the image view and the menu's marks to match.
  void ShowImageView();
  void ApplyFixView();
  // The tab becomes current: edit mode, fixed view, its filter's flags on the viewer.
  void UpdateViewOptionState(TabIndex tab);
  // Undo (20007) and redo (20008) enabled exactly when the stack has a command for them. With
  // `cleared` (after an undo, a redo or a clear; not after a push, which comes before its change)
  // the panels are refreshed.
  void UpdateUndoWidgets(bool cleared);

  // Receivers of the controller's signals.
  void HandleSelectionChanged();
  void HandleCurrentFrameChanged();
  void HandleToolChanged();
  // After an undo or redo from any place (menu, keys, the display area's pop-up): the undo
  // entries and the panels show the state it gave back.
  void HandleUndoStep();
  // The ground grid on the selected points (pop-up entry and gadget 10089).
  void AlignGroundGridToSelection();

  // Events 3 to 7 of the icon strips; other types do nothing.
  void HandleToolbarStatusChange(unsigned long long type);
  // The dialog's own command keys (E, R, T, S, Ctrl+Q, Ctrl+Z, Ctrl+Y) of a keyboard message.
  void HandleCommandKeys(const BaseContainer& msg);
  // The frame under the slider becomes the current frame (frame 0 when unreadable).
  void ChangeCurrentFrame();
  void RefreshImage();
  // One playback tick.
  void Timer(const BaseContainer& msg) override;
  // Gadget 10142: starts or stops the playback.
  void TogglePlayback();
  // Preview of the detector on the active viewer's frame; the argument is not used.
  void DetectFeatures(bool preview) const;
  // A run shows the image view with the image, the 2-D points and the tracks.
  void ApplyTrackingSettings();
  // The About dialog's text for a build time.
  static std::string AboutText(std::time_t build_time);
  // The tracking thread works on the frames, tracks and scene: an action that would change them
  // is refused while TrackingThreadActive, logged as "<who>: tracking in progress,
  // cannot <what>" and said on the status line ("Tracking is in progress: cannot <what>.").
  bool RefusedWhileTracking(const char* what);
  bool RefusedWhileTracking(const char* who, const char* what);
  // The status line's word for an action refused while a run goes.
  static std::string TrackingRefusalText(const char* what);
  // The status line's text for the writer's end that StopAndJoinThreads or its stop button
  // brought: how many of its frames were written.
  static std::string UndistStoppedText(long written, long frames);

  bool IsPlaying() const { return m_playing; }
  std::int64_t GetPlayStep() const { return m_play_step; }
  TabIndex GetCurrentTab() const { return m_current_tab; }
  std::int32_t GetCurrentStart() const { return m_current_start; }
  std::int32_t GetCurrentEnd() const { return m_current_end; }
  std::int64_t GetNumImages() const { return m_num_images; }
  // The icon strips (the tool strip of gadget 10003, the workflow strip of 10011).
  Topbar& GetTopbar() { return m_topbar; }
  Toolbar& GetToolbar() { return m_toolbar; }
  const Topbar& GetTopbar() const { return m_topbar; }
  const Toolbar& GetToolbar() const { return m_toolbar; }
  const AboutDialog& GetAboutDialog() const { return m_about_dialog; }

 private:
  // Stops a tracking run and the writer and waits for their threads; the run's pending end is
  // then no longer awaited. A writer stopped part-way is said on the status line (and in the
  // log) with the frames it wrote, unless `say` is false (the dialog is going).
  void StopAndJoinThreads(bool say = true);
  // The status line after the writer was joined: done, stopped with its count, or failed; the bar
  // at 100 % when done, at the share written (rounded down) when stopped, left when failed.
  void ShowUndistEnd(bool failed);
  // The dialog as it opens with nothing loaded: no project name, sequence or range, empty panels,
  // undo stack and scene scale, the logo. For after a project went with a failed open or load.
  void ShowNoProject();
  // The range rules of the start (true) or end field and of the buttons that put the start
  // (true) or the end at the current frame.
  void RangeFromField(bool start);
  void RangeAtCurrentFrame(bool start);
  // The image-aspect preset that matches (custom, with the value field open, when none does).
  void ShowImageAspect(double image_aspect);
  // The settings rules of the motion and focal-length lists.
  void SetMotionConstraint();
  // The motion (10030) and focal-length (10031) lists show the tracker settings' choices.
  void ShowShotSettings();
  void SetFocalConstraint();
  // The prior rules: the field of view (true) or the 35-mm focal length shows the other and
  // becomes the tracker's prior focal length.
  void SetPriorFromField(bool fov);
  // The tracker's prior focal length (mm, 35 mm equivalent); a refused change shows the prior the
  // tracker keeps.
  void ApplyPriorFocal(double f35);
  // Both prior fields for one 35-mm focal length.
  void ShowPriorFocal(double f35);
  // The key-frame rules of the mode list (true) and of the two key-frame fields, on the tracking
  // pool's free-move reconstruction.
  void SetKeyFrameSelection(bool from_list);
  // Writes the mode list's method (when list) and the key-frame fields (when keys, or for the
  // list's manual entry) into k. The fields name frames of the sequence; k holds positions in the
  // run's frame list, which begins at the range's start frame.
  void ReadKeyFrameFields(KeyFrameSelect::Parameter* k, bool list, bool keys) const;
  // The list position of the frame in a key-frame field (0 for a frame before the start).
  unsigned long KeyFramePosition(long gadget) const;
  // Detector rules 1 to 5 for the gadget; each ends showing the settings in force.
  void SetDetectorSetting(long gadget);
  // The detector fields show the optical-flow correlator's settings.
  void ShowDetectorSettings();
  // The track-length rule: removes the tracks no longer than the field's length.
  void ApplyMinTrackLength();
  // The one rule of what waits for a run: from its start until its thread is joined (the
  // tracker's RunWorks), not until its flag is cleared. Every refusal of the dialog asks it.
  bool TrackingThreadActive() const;
  // TrackingThreadActive, logging the warning `message` and saying "Tracking is in progress:
  // cannot <what>." when so: for edits that wait out a run.
  bool RefusedWhileTrackingThread(const char* message, const char* what);
  // Frame gadget: value with limits, step 1.
  void SetFrameField(long gadget, long value, long min, long max);
  // The end of a run (event eTrackingDone) and the writer's status (eSaveUndistStatus).
  void HandleTrackingDone();
  void HandleUndistStatus(const void* payload);
  // The status line: the held word, then the note.
  void ShowStatusLine();

  // ---- MainDialogView.cpp ----
  // The viewer of the display area.
  uic::ViewerBase* DialogViewer();
  // The display area repaints.
  void RepaintDisplay();
  // Applies flags to the viewer's current view options (repaints).
  void ApplyDrawFlags(BitMask flags);
  // Menu rows and gadget rows of this file; false for an id they do not handle.
  bool ViewMenuCommand(long id);
  bool ViewGadgetCommand(long id);
  // Slider 10007 = frame, limits the current range.
  void ShowSliderFrame(long frame);
  // The frame of a key found from the displayed frame, when it lies within the range fields.
  bool ShowKeyFrame(long frame);

  std::vector<ViewFilter> m_view_filters;
  DisplayArea m_display_area{this};
  Topbar m_topbar;
  Toolbar m_toolbar;
  LogFileWriter m_log_writer;
  AboutDialog m_about_dialog{this};
  std::int32_t m_current_start = 0;
  std::int32_t m_current_end = 0;
  std::int64_t m_num_images = 0;
  bool m_playing = false;
  std::int64_t m_play_step = 1;
  bool m_anchor_mode = true;
  double m_global_scene_scale = 1.0;
  double m_reference_distance = -1.0;  // none
  TabIndex m_current_tab = eInsertion;
  Filename m_project_file;
  uic::Controller* m_controller = nullptr;  // not owned
  SaveUndistImages m_undist_writer{this};
  std::string m_undist_prefix;  // of the last writing started, for its done status
  // Runs started whose eTrackingDone has not been handled yet; a done event with none pending is
  // the late event of a run that a load, an open or the closing already stopped and joined.
  int m_pending_runs = 0;
  // The user stopped the current run: its end says so, not why frames are missing.
  bool m_run_stopped = false;
  // The last run was stopped and joined before its end was handled: its late reports are stale.
  bool m_run_joined = false;
  long m_run_key_frames[3] = {0, 0, 0};  // 10036..10038 as the last run read them
  // The status line shows a run's steps beyond its estimate; the run's end clears it.
  bool m_beyond_estimate_shown = false;
  std::string m_status_word;  // held until the user's next command or key
  std::string m_status_note;
};
