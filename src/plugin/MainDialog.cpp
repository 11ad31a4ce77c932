#include "plugin/MainDialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "codec/ImgIo.h"
#include "codec/JpegDecoder.h"
#include "codec/Simgfd.h"
#include "core/Logging.h"
#include "core/Preferences.h"
#include "core/ProductInfo.h"
#include "core/StringUtil.h"
#include "core/TaskServer.h"
#include "feature/FeatureCorrespondence.h"
#include "image/ImageList.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapMove.h"
#include "pipeline/FeatureMapSphere.h"
#include "pipeline/KeyFrameSelect.h"
#include "pipeline/SettingsFacade.h"
#include "plugin/PluginIds.h"
#include "plugin/Tracker.h"
#include "project/DataBaseOut.h"
#include "project/FileIO.h"
#include "sdk/HostApi.h"
#include "viewer/CameraEditCmd.h"
#include "viewer/Controller.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"
#include "viewer/ViewOptions.h"
#include "viewer/ViewerBase.h"

namespace {

constexpr double kDegree = 0.017453292519943295;  // radians
constexpr double kHuge = 1e308;

// How the engine judges a frame's tracks: the tracking manager starts over after a frame that lost
// more than 90 % of its predecessor's points, and the seven-point fundamental matrix needs 7 links.
constexpr double kMaxLostFraction = 0.9;
constexpr unsigned long kMinLinks = 7;

// The fields whose typed value reaches the project file, by the label the user knows them by.
constexpr MainDialog::FileField kFileFields[] = {
    {10017, "image aspect"},      {10019, "pixel aspect"},      {10051, "radial distortion"},
    {10084, "mask opacity"},      {10098, "object opacity"},    {10099, "object position x"},
    {10100, "object position y"}, {10101, "object position z"}, {10102, "object scale x"},
    {10103, "object scale y"},    {10104, "object scale z"},    {10105, "object heading"},
    {10106, "object pitch"},      {10107, "object bank"},
};

std::string float_text(double v) {
  char text[40];
  text[DataBaseOut::FormatAFloat(text, v)] = '\0';
  return text;
}

// The first camera value of the frames the file would not keep, in the user's terms, as "a pixel
// height of 2.1e+39 mm"; empty when it keeps them all. A component of a camera vector that a
// float would take for 0 while the vector is of ordinary length is rounding left by the edit (the
// camera does not move by it): it is set to 0, which the file keeps.
std::string unkept_camera_value(const CameraTrackingManager& manager) {
  for (const auto& frame : manager.GetFeatureImageList()) {
    if (frame.IsNull()) continue;
    PerspectiveCamera& c = frame->GetCameraRef();
    const std::pair<const char*, double> values[] = {
        {"a pixel width of %s mm", c.PixelSizeX()},
        {"a pixel height of %s mm", c.PixelSizeY()},
        {"a lens coefficient k3 of %s", c.RadialDistortionK3()},
        {"a lens coefficient k5 of %s", c.RadialDistortionK5()}};
    for (const auto& [format, v] : values)
      if (!DataBaseOut::IsKeptFloat(v)) {
        char text[120];
        std::snprintf(text, sizeof text, format, float_text(v).c_str());
        return text;
      }
    vm::Vector3 vectors[] = {c.C(), c.A(), c.H(), c.V()};
    const char* const terms[] = {"a position coordinate of %s",
                                 "a viewing-direction component of %s",
                                 "a focal length of %s pixels", "a focal length of %s pixels"};
    bool flushed = false;
    for (int k = 0; k < 4; ++k) {
      vm::Vector3& v = vectors[k];
      const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
      for (int i = 0; i < 3; ++i) {
        if (DataBaseOut::IsKeptFloat(v[i])) continue;
        if (std::isfinite(v[i]) && std::fabs(v[i]) < 1e-30 * length &&
            DataBaseOut::IsKeptFloat(length)) {
          v[i] = 0.0;
          flushed = true;
          continue;
        }
        char text[120];
        std::snprintf(text, sizeof text, terms[k], float_text(k < 2 ? v[i] : length).c_str());
        return text;
      }
    }
    if (flushed)
      c.SetCamera(vectors[0], vectors[1], vectors[2], vectors[3], c.Width(), c.Height(),
                  c.PixelSizeX(), c.PixelSizeY(), c.GetRadialDistortionCoefficients(),
                  c.RadialDistortionCenter(), c.RadialDistortionFactorFunction());
  }
  return "";
}

// The fields whose change gives every frame's camera another lens or shape, or new frames.
constexpr long kCameraFields[] = {10016, 10017, 10018, 10019, 10051, 10052};

// The focal-length list's entries as tracker focal constraints: the constant focal length first.
constexpr std::int32_t kFocalConstraintOfEntry[] = {1, 0, 2, 3, 4};

// The status line about the undistorted-image writer.
constexpr char kUndistBusy[] =
    "The undistorted images of the last start are still being written: nothing was started.";
// The done status names the prefix of the writing that ended ("Undistorted images written
// (undist)."): a script or user that started several can tell which one finished.
constexpr char kUndistDone[] = "Undistorted images written";
constexpr char kUndistStopped[] = "Writing the undistorted images was stopped.";
constexpr char kUndistFailed[] = "Writing the undistorted images failed.";
constexpr char kUndistNothing[] = "No undistorted images were written.";

// Why the image a sequence was loaded from gives no frame, for the user: the file and what the
// file system or the codec found wrong with it; empty when it opens as an image.
std::string unreadable_image_reason(const std::string& name) {
  const std::string file = "\"" + name + "\"";
  struct stat info;
  if (::stat(name.c_str(), &info) != 0) return file + " cannot be opened: " + std::strerror(errno);
  if (S_ISREG(info.st_mode) && info.st_size == 0) return file + " is empty (0 bytes)";
  const auto stream = std::make_unique<Simgfd>();  // its buffer is 65 KiB: not on the stack
  const long error = img_open_read(stream.get(), name.c_str());
  switch (error) {
    case 0:
      img_close(stream.get());
      return {};
    case kImgErrOpen:
      return file + " cannot be opened";
    case kImgErrUnknown:
      return file + " is in none of the image formats that are read";
    case kImgErrShort:
      return file + " is too short to be an image (" + std::to_string(info.st_size) + " bytes)";
    case kImgErrNotFile:
      return file + " is not a file";
    case kImgErrImageSize:
      return file + " is larger than the images that are read (65535 pixels a side, 2^28 pixels)";
    case kJpgErrPrecision:
      return file + " is a JPEG of a colour model or precision that is not read (such as CMYK)";
    default:
      // The reader's own words where it has them (a JPEG's sampling factors), else its number.
      if (stream->error_text[0] != '\0') return file + " cannot be decoded: " + stream->error_text;
      return file + " cannot be decoded (codec error " + std::to_string(error) + ")";
  }
}

// The gadgets of the frame range and the slider.
void enable_timebar_widgets(MainDialog& d, bool on) {
  for (long id : {10007, 10005, 10009, 10006, 10008}) d.Enable(id, on);
}

void enable_tracking_widgets(MainDialog& d, bool on) {
  enable_timebar_widgets(d, on);
  for (long id : {10015, 10049, 10076, 10060, 10088, 10109}) d.Enable(id, on);
  d.Enable(10022, true);  // the tracking page stays usable so that a run can be stopped
}

struct MenuLine {
  long id;     // 0: separator; negative: host command -id
  long label;  // string id
};

void add_sub_menu(MainDialog& d, long title, std::initializer_list<MenuLine> entries) {
  d.MenuSubBegin(GeLoadString(title));
  for (const MenuLine& e : entries) {
    if (e.id == 0)
      d.MenuAddSeparator();
    else if (e.id < 0)
      d.MenuAddCommand(-e.id);
    else
      d.MenuAddString(e.id, GeLoadString(e.label));
  }
  d.MenuSubEnd();
}

// The backdrop fields: folder and file of the first image, and its file index as the start of the
// range of indices up to the last image's.
void fill_backdrop_fields(MainDialog& d, const char* first_name, long first, long last) {
  const Filename name(first_name);
  d.SetString(10123, name.GetDirectory().GetString());
  d.SetString(10124, name.GetFile().GetString());
  first = std::max(first, 0L);
  last = std::max(last, 0L);
  d.SetReal(10126, static_cast<double>(first), static_cast<double>(first),
            static_cast<double>(last), 1.0, FORMAT_LONG);
}

// Focal lengths that differ by less than this share of them are one focal length (rounding of the
// project file's numbers).
constexpr double kFocalTolerance = 1e-5;

// Final errors from here on (pixels) are placeholders of a reconstruction that has none.
constexpr double kNoFinalError = 1e15;

// Some frame that takes part in the reconstruction sees a valid 3-D point.
bool has_reconstruction(const CameraTrackingManager& tracker) {
  for (const auto& frame : tracker.GetFeatureImageList()) {
    if (frame.IsNull() || frame->GetBitMaskValue(8)) continue;
    for (const auto& p : frame->GetActiveFPointList()) {
      const FeaturePoint3D* p3 = p.IsNull() ? nullptr : p->GetFeaturePoint3D().GetPtr();
      if (p3 && !p3->GetBitMaskValue(2)) return true;
    }
  }
  return false;
}

// What a stopped run ends with: the frame it was stopped at (the last of its range it tracked, or
// solved, or its start) and what it solved or tracked; the frames it was given in `given`. `plain`
// is the plain-frames word of the run (a clause), or empty.
std::string stopped_run_word(const uic::MetaCTracker& tracker, const FeatureMap& map,
                             const std::unordered_set<const FeatureImage*>& given, bool solves,
                             std::string plain) {
  const bool solved = solves && tracker.HasReconstructionInMemory();
  long at = tracker.GetStartFrame(), count = 0;
  for (const auto& f : map.GetFeatureImageList())
    if (given.count(f.GetPtr()) != 0) at = std::max(at, f->GetIndex());
  if (solved) {
    std::unordered_set<const FeatureImage*> done;
    for (const auto& f : map.GetSolvedFImageList())
      if (given.count(f.GetPtr()) != 0) done.insert(f.GetPtr());
    count = static_cast<long>(done.size());
  } else {
    for (const auto& f : map.GetFeatureImageList()) count += given.count(f.GetPtr()) != 0 ? 1 : 0;
  }
  char text[256];
  if (solves && !solved)
    std::snprintf(text, sizeof text, "Tracking was stopped at frame %ld: no camera was solved.",
                  at);
  else if (solved)
    std::snprintf(
        text, sizeof text,
        "Tracking was stopped at frame %ld: the cameras of %ld of %ld frames were solved.", at,
        count, static_cast<long>(given.size()));
  else
    std::snprintf(text, sizeof text,
                  "Tracking was stopped at frame %ld: %ld of %ld frames were tracked.", at, count,
                  static_cast<long>(given.size()));
  std::string word = text;
  // The cameras it left were not adjusted to the end: their error is not what the solve gives.
  if (solved && tracker.FinalEstimationCutShort())
    word +=
        " The final estimation was cut short: the cameras were not adjusted to the end; refine "
        "them (step box 10027) to finish it.";
  if (!plain.empty()) {
    plain[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(plain[0])));
    word += " " + plain + ".";
  }
  return word;
}

}  // namespace

MainDialog::MainDialog() {
  m_controller = uic::Controller::GetInstance();
  m_controller->SetCTracker(new uic::Tracker());
  m_controller->GetSelection().m_selectionSignal.connect(this, &MainDialog::HandleSelectionChanged);
  m_controller->m_frameSignal.connect(this, &MainDialog::HandleCurrentFrameChanged);
  m_controller->m_toolSignal.connect(this, &MainDialog::HandleToolChanged);
  m_controller->GetFPointTrackEditRef().SetFPoint2DCreateMode(uic::FPointTrackEdit::eAnchorTrack);
  m_controller->GetViewerGroup().AddViewer(&m_display_area);
  js::SetupGlobalTaskServer(-4);
  m_display_area.Repaint();
  for (ViewFilterType type : {eFilterScene, eFilterDistortion, eFilterMasks, eFilterLocators})
    m_view_filters.emplace_back(type);
  if (uic::ViewerBase* viewer = DialogViewer()) {
    viewer->SetViewOptionDrawFlags(GetCurrentDrawFlags());
    viewer->SetSceneManipMode(uic::ViewerBase::eManipObserver);
  }
  ProductInfo::SetProductName("Camsolv");
  ProductInfo::SetProductVersion(1, 2, 0);
  ProductInfo::SetProductState(static_cast<ProductInfo::ProductState>(3));
  logging::SetOutputFunction(&m_log_writer);
  logging::SetLoggingLevel(logging::Debug);
  uic::Preferences::SetEnableMask(1, false);
  uic::Preferences::SetEnableMask(4, false);
  uic::Preferences::SetEnableMask(8, false);
  GePrint(GeLoadString(10240));
  logging::Message(logging::Debug, "Cinema 4D version num.: %ld", GetC4DVersion());
  logging::Message(logging::Debug, "Cinema 4D version type: %ld", GeGetVersionType());
  m_display_area.m_align_signal.connect(this, &MainDialog::AlignGroundGridToSelection);
  uic::UndoMgr::GetStack().m_changedSignal.connect(this, &MainDialog::UpdateUndoWidgets);
  uic::UndoMgr::GetStack().m_steppedSignal.connect(this, &MainDialog::HandleUndoStep);
  // A deletion (menu, key or pop-up) changes the counts the panels show.
  m_controller->m_objectPoolSignal.connect(this, &MainDialog::RefreshPanels);
  m_controller->NotifySettingsChange();
}

MainDialog::~MainDialog() {
  // The tracking thread uses the worker pool: it must end before the pool goes.
  StopAndJoinThreads(false);
  js::CleanupGlobalTaskServer();
  // Commands hold tracking data whose identifiers the process's identifier manager frees: left on
  // the stack, they would be deleted after that manager at exit.
  uic::UndoMgr::GetStack().Clear();
  // The sink dies with this dialog: later lines go to the standard error stream again.
  logging::RemoveOutputFunction(&m_log_writer);
}

void MainDialog::StopAndJoinThreads(bool say) {
  // The writer reads the tracker's image cache: it ends before anything is cleared. A writer
  // stopped part-way left a partial set of frames, easily taken for a whole one: it is said, and
  // its progress text ("Writing ...") does not stay. Its end event, still queued, then finds it
  // joined and says nothing more.
  const bool writing = m_undist_writer.HasThread();
  m_undist_writer.StopAndJoin();
  if (writing && say) ShowUndistEnd(m_undist_writer.HasFailed());
  if (uic::MetaCTracker* tracker = m_controller->GetCTracker()) {
    tracker->JoinTrackingThread();
    // The run's own messages, which its end event (now ignored) would have handled.
    uic::MetaCTracker::TrackingMsgHandler(tracker);
  }
  // The stopped run's progress is not the progress of what comes in its place.
  if (m_pending_runs > 0) {
    SetString(10146, String());
    SetString(10147, String());
    m_run_joined = true;
  }
  m_pending_runs = 0;
}

std::string MainDialog::UndistStoppedText(long written, long frames) {
  char text[160];
  std::snprintf(text, sizeof text, "%s %ld of %ld frames were written.", kUndistStopped, written,
                frames);
  return text;
}

void MainDialog::ShowUndistEnd(bool failed) {
  const long frames = m_undist_writer.GetFrameCount();
  const long written = m_undist_writer.GetWrittenCount();
  std::string text;
  if (failed) {
    text = kUndistFailed;
  } else if (written < frames) {
    text = UndistStoppedText(written, frames);
    // Rounded down: a part of the frames must not read as 100 %.
    UpdateProgress(static_cast<double>(written * 100 / frames) * 0.01);
  } else {
    text = kUndistDone;
    text += m_undist_prefix.empty() ? "." : " (" + m_undist_prefix + ").";
    UpdateProgress(1.0);
  }
  logging::Message(written < frames || failed ? logging::Warning : logging::Debug,
                   "MainDialog::UndistImageSequence: %s", text.c_str());
  ShowStatusNote(text);
}

void MainDialog::ShowNoProject() {
  m_project_file = Filename();
  m_num_images = 0;
  m_current_start = m_current_end = 0;
  uic::UndoMgr::GetStack().Clear();
  UpdateUndoWidgets(true);
  SetupDefaults();
  DeactivateAllSelectionWidgets();
  // The reconstruction, frame and backdrop panels and the progress showed the project that went.
  for (long id :
       {10131, 10132, 10133, 10129, 10130, 10135, 10136, 10137, 10138, 10139, 10140, 10123, 10124})
    SetString(id, String());
  // A fresh dialog shows no backdrop number, not a 0 that reads as a value.
  SetString(10126, String());
  ResetGlobalSceneScale();
  SetMenuState(eNoSequence);
  m_display_area.EnableDrawLogo(true);
  UpdateTopbarMenu();
  RepaintDisplay();
}

bool MainDialog::CreateLayout() {
  logging::Message(logging::Debug, "MainDialog::CreateLayout:");
  // The new window's status line starts empty; nothing held for the last one stays.
  ReleaseStatusWord();
  m_status_note.clear();
  GeDialog::CreateLayout();
  const bool result = LoadDialogResource(10001, nullptr, 0);
  AttachUserArea(m_display_area, 10004, USERAREA_COREMESSAGE);
  AttachUserArea(m_topbar, 10003, USERAREA_COREMESSAGE);
  AttachUserArea(m_toolbar, 10011, USERAREA_COREMESSAGE);

  MenuFlushAll();
  add_sub_menu(*this, 10156,
               {{20002, 10161},
                {0, 0},
                {20003, 10162},
                {20004, 10163},
                {20005, 10164},
                {0, 0},
                {-12097, 0}});
  add_sub_menu(*this, 10157,
               {{20007, 10166}, {20008, 10167}, {0, 0}, {20009, 10173}, {0, 0}, {20010, 10174}});
  add_sub_menu(*this, 10168, {{20011, 10169}, {20012, 10170}, {20013, 10171}});
  add_sub_menu(*this, 10158,
               {{20021, 10175}, {20022, 10176}, {20040, 10189}, {20027, 10177}, {20029, 10183},
                {20039, 10190}, {20025, 10180}, {0, 0},         {20032, 10185}, {20041, 10191},
                {20024, 10179}, {20023, 10178}, {20026, 10181}, {20031, 10184}, {20028, 10182},
                {0, 0},         {20037, 10192}, {20034, 10187}, {20033, 10186}, {20035, 10188},
                {20038, 10193}, {0, 0},         {20019, 10202}, {20020, 10203}, {20036, 10194}});
  add_sub_menu(*this, 10159,
               {{20014, 10195},
                {20015, 10196},
                {0, 0},
                {20017, 10197},
                {20016, 10198},
                {0, 0},
                {20018, 10199}});
  add_sub_menu(*this, 10160, {{20000, 10201}});
  MenuFinished();

  m_display_area.SetLogoBitmap(String("camsolv.tif"));
  m_display_area.EnableDrawLogo(true);

  SetMenuState(eNoSequence);
  UpdateViewOptionState(eInsertion);
  // A run must not go on while the project is cleared under it.
  StopAndJoinThreads();
  // Closing the window cleared only the tracking data: the frames of the closed session are still
  // in the tracker, and a reopened window would save, insert or ask about them. The undo commands,
  // the scene and the viewers refer to those frames, so they go first.
  if (uic::MetaCTracker* tracker = m_controller->GetCTracker()) {
    uic::UndoMgr::ClearStack();
    tracker->GetSceneRef().ClearScene();
    m_controller->ClearAllViewer();
    tracker->RenewEngine();
    tracker->Clear();
  }
  m_num_images = 0;
  m_current_start = m_current_end = 0;
  m_project_file = Filename();
  UpdateTopbarMenu();
  SetupDefaults();
  DeactivateAllSelectionWidgets();
  return result;
}

void MainDialog::SetupDefaults() {
  const uic::MetaCTracker* tracker = m_controller->GetCTracker();
  const bool has_tracker = tracker != nullptr;
  if (has_tracker && tracker->GetNumImages() == 0) {
    uic::ResetAllSettingsToDefault();
  } else if (has_tracker) {
    // Loaded images keep the sequence settings their resolution gave: the default 4:3 picture
    // would give images of any other shape non-square pixels and rescale a project's cameras.
    uic::SetMetaCTrackerSettings(uic::MetaCTracker::Settings());
    uic::ResetFeatureCorellatorSettings();
    uic::SetFeatureMapMoveSettings(FeatureMapMove::Parameter());
  }
  // A new 3-D point of an incremental free-move solve needs five observing frames, not the
  // reconstruction's own three: short tracks would otherwise anchor the resections.
  if (has_tracker) {
    if (const auto* move = dynamic_cast<const FeatureMapMove*>(tracker->GetFeatureMap().GetPtr())) {
      FeatureMapMove::Parameter parameter = move->GetParameter();
      parameter.m_min_track_length = 5;
      uic::SetFeatureMapMoveSettings(parameter);
      logging::Message(logging::Debug,
                       "MainDialog::CreateLayout: min. no. of fpoints for resectioning %d",
                       static_cast<int>(move->GetParameter().m_min_track_length));
    }
  }
  SetColorField(10118, Vector{0.2, 0.7, 0.7}, 1.0, 1.0, 0);
  SetColorField(10120, Vector{0.7, 0.7, 0.5}, 1.0, 1.0, 0);
  SetColorField(10097, Vector{0.7, 0.1, 0.0}, 1.0, 1.0, 0);
  SetColorField(10083, Vector{0.0, 0.1, 1.0}, 1.0, 1.0, 0);
  SetReal(10098, 1.0, 0.0, 1.0, 0.05, FORMAT_PERCENT);
  SetReal(10084, 0.5, 0.0, 1.0, 0.05, FORMAT_PERCENT);
  SetReal(10051, 0.0, -0.2, 0.2, 0.001, FORMAT_REAL);
  SetReal(10116, 0.0, -kHuge, kHuge, 1.0, FORMAT_FRAMES);
  SetReal(10117, 1000.0, 10.0, 3000.0, 1.0, FORMAT_LONG);
  // No progress (a 0 would read as a value) and no pixel aspect derived for the last project: the
  // greyed field's stale value would be applied to this one once its override is ticked.
  for (long id : {10146, 10147, 10019}) SetString(id, String());
  SetBool(10020, false);
  ShowImageAspect(has_tracker ? tracker->GetSequenceSettings().m_imageAspect : 4.0 / 3.0);
  Enable(10019, false);
  SetReal(10021, 25.0, 0.0, 300.0, 1.0, FORMAT_LONG);
  SetTrackingStepCheckboxes(BitMask(7));
  Enable(10032, false);
  // The motion and focal-length lists show the settings just reset: a list still showing the last
  // shot's rotation would hide that the next run solves a free move.
  if (has_tracker) ShowShotSettings();

  ResetPriorCameraFOV();
  SetEditMaxFPoint2D(1000);

  if (has_tracker) {
    const FeatureCorrelatorOpticalFlow::Settings detector = uic::GetFeatureCorrelatorSettings();
    SetEditMinFPoint2DDistance(detector.m_min_distance);
    SetEditFPoint2DSensitivity(detector.m_min_eigenvalue);
    logging::Message(logging::Debug, "MainDialog::SetupDefaults: dens.: %f sens.: %f",
                     static_cast<double>(detector.m_min_distance),
                     static_cast<double>(detector.m_min_eigenvalue));
  }
  SetEitMinTrackLength(5);
  SetLong(10043, 0);
  SetLong(10044, 0);
  // The free-move record was reset to the automatic key-frame selection. Its search starts at a
  // first key frame above 1: one left from an earlier project would move where it starts.
  SetLong(10036, 0);
  const long images = has_tracker ? tracker->GetNumImages() : 0;
  for (long id : {10037, 10038}) SetFrameField(id, 0, 0, std::max(images - 1, 0L));
  SetLong(10016, has_tracker ? tracker->GetSequenceSettings().m_interlacing : 0);

  SetString(10056, String("undist"));
  if (uic::ViewerBase* viewer = DialogViewer()) {
    viewer->SetStateFlags(uic::ViewerBase::eStateReferenceLine, false);
    viewer->SetStateFlags(uic::ViewerBase::eStateAnchorPlacement, false);
  }
  m_controller->GetFPointTrackEditRef().SetFPoint2DCreateMode(uic::FPointTrackEdit::eAnchorTrack);
  UpdateFPoint2DWidgets();

  SetReal(10084, 1.0, 0.0, 1.0, 0.05, FORMAT_PERCENT);
  SetReal(10098, 1.0, 0.0, 1.0, 0.05, FORMAT_PERCENT);
  SetLong(10092, 0);
  SetEditSceneDistance(1.0);
  SetEditSceneObjectTransform(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 0));
  Enable(10094, false);

  for (long id : {10111, 10112, 10113, 10114}) SetBool(id, true);
  SetBool(10115, false);
  SetBool(10121, false);
  Enable(10122, false);

  m_playing = false;
  m_play_step = 1;
  m_toolbar.EnableIcon(eToolLoad);
  if (uic::ViewerBase* viewer = DialogViewer()) viewer->SetEditMode(uic::ViewerBase::eEditNone);
  for (ViewFilter& filter : m_view_filters) filter.Reset();
  m_topbar.EnableIcon(eTop2D);
  UpdateViewOptionState(eTracking);

  for (long id : {10005, 10009, 10007}) SetReal(id, 0.0, 0.0, 0.0, 1.0, FORMAT_FRAMES);
}

void MainDialog::ShowImageAspect(double image_aspect) {
  static const double kPresets[] = {4.0 / 3.0, 16.0 / 9.0, 2.0, 1.5, 1.0};
  long preset = 5;  // custom
  for (long i = 0; i < 5; ++i)
    if (std::fabs(image_aspect - kPresets[i]) < 1e-6) preset = i;
  SetLong(10018, preset);
  SetReal(10017, image_aspect, -kHuge, kHuge, 1.0, FORMAT_REAL);
  Enable(10017, preset == 5);
}

void MainDialog::SetMenuState(MenuState state) {
  switch (state) {
    case eNoSequence:
      enable_timebar_widgets(*this, false);
      for (long id : {10015, 10049, 10076, 10022, 10060, 10088, 10109, 10147}) Enable(id, false);
      break;
    case eSequenceIdle:
      enable_tracking_widgets(*this, true);
      break;
    case eTrackingRuns:
      enable_tracking_widgets(*this, false);
      break;
    default:
      break;
  }
}

void MainDialog::DeactivateAllSelectionWidgets() {
  Enable(10094, false);
  SetString(10095, GeLoadString(10219));
  SetEditSceneObjectTransform(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 0));
  Enable(10079, false);
  SetString(10080, GeLoadString(10219));
  Enable(10064, false);
}

void MainDialog::SetTrackingStepCheckboxes(BitMask steps) {
  SetBool(10025, steps.GetBitMaskValue(1));
  SetBool(10026, steps.GetBitMaskValue(2));
  SetBool(10027, steps.GetBitMaskValue(4));
}

void MainDialog::ResetPriorCameraFOV() {
  ShowPriorFocal(PerspectiveCamera::GetStandardLensFocalLength35mmEquivalent());
}

void MainDialog::ShowPriorFocal(double f35) {
  PerspectiveCamera camera;
  camera.SetFocalLength35mmEquivalent(f35);
  SetEditPriorFOV(camera.GetHorizontalFieldOfView());
  SetEditPriorF35(f35);
}

String MainDialog::ReplaceLB(String text) {
  static const String marker("LINEBREAK");
  long at = 0;
  while (text.FindFirst(marker, &at)) {
    text.Delete(at, marker.GetLength());
    text.Insert(at, String("\n"));
  }
  return text;
}

bool MainDialog::AskClose() { return !QuestionDialog(ReplaceLB(GeLoadString(10232))); }

void MainDialog::DestroyWindow() {
  // A run must not go on while the project is cleared under it. The frames stay with the tracker
  // (its ClearAll empties only the tracking data): the next opening drops them.
  StopAndJoinThreads();
  if (uic::MetaCTracker* tracker = m_controller->GetCTracker()) tracker->ClearAll();
}

void MainDialog::SetEditSceneObjectTransform(const vm::Vector3& position, const vm::Vector3& scale,
                                             const vm::Vector3& hpb) {
  for (int i = 0; i < 3; ++i) {
    SetReal(10099 + i, position[i], -kHuge, kHuge, 1.0, FORMAT_METER);
    SetReal(10102 + i, scale[i], -kHuge, kHuge, 0.01, FORMAT_REAL);
    SetReal(10105 + i, hpb[i], -kHuge, kHuge, kDegree, FORMAT_DEGREE);
  }
}

void MainDialog::SetEditPriorFOV(double fov) {
  SetReal(10033, fov, kDegree, 160 * kDegree, kDegree, FORMAT_DEGREE);
}

void MainDialog::SetEditPriorF35(double f) { SetReal(10034, f, 1.0, 1000.0, 1.0, FORMAT_REAL); }

void MainDialog::SetEditMaxFPoint2D(long n) {
  SetReal(10040, static_cast<double>(n), 300.0, 1500.0, 100.0, FORMAT_LONG);
}

void MainDialog::SetEditMinFPoint2DDistance(double d) {
  SetReal(10041, d, 1.0, 200.0, 0.01, FORMAT_REAL);
}

void MainDialog::SetEditFPoint2DSensitivity(double s) {
  SetReal(10042, 0.5 - std::log(s / 100.0) / 10.0, 0.0, 1.0, 0.01, FORMAT_REAL);
}

void MainDialog::SetEitMinTrackLength(long n) {
  SetReal(10047, static_cast<double>(n), 1.0, 100.0, 1.0, FORMAT_LONG);
}

void MainDialog::SetEditSceneDistance(double d) {
  SetReal(10093, d, 0.01, 10000.0, 10.0, FORMAT_METER);
}

void MainDialog::SetEditLocatorPos(double x, double y, double z) {
  const double v[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    Enable(10073 + i, false);
    SetReal(10073 + i, v[i], -kHuge, kHuge, 1.0, FORMAT_METER);
  }
}

vm::Vector3 MainDialog::GetGlobalScaledVector(double x, double y, double z) const {
  return vm::Vector3(GetGlobalScaled(x), GetGlobalScaled(y), GetGlobalScaled(z));
}

double MainDialog::RMSEtoQuality(double rmse) { return 1.0 / (1.0 + rmse); }

void MainDialog::SetEditBackdrop(const CameraTrackingManager* tracker) {
  if (!tracker) return;
  const auto& frames = tracker->GetFeatureImageList();
  const long n = static_cast<long>(frames.size());
  const long start = tracker->GetStartFrame(), end = tracker->GetEndFrame();
  if (start < 0 || end < 0 || start >= n || end >= n || frames[start].IsNull() ||
      frames[end].IsNull())
    return;
  fill_backdrop_fields(*this, frames[start]->GetFileName().c_str(), frames[start]->GetFileIndex(),
                       frames[end]->GetFileIndex());
}

void MainDialog::SetEditBackdrop(const ImageList* list) {
  if (!list || list->GetNumberOfImages() == 0 || !*list->GetName(0)) return;
  const unsigned long last = static_cast<unsigned long>(list->GetNumberOfImages() - 1);
  fill_backdrop_fields(*this, list->GetName(0), list->GetFileIndex(0), list->GetFileIndex(last));
}

void MainDialog::UpdateInfoWidget() {
  const uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker();
  const SharedPtr<FeatureMap> map = tracker ? tracker->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (map.IsNull()) return;
  if (!has_reconstruction(*tracker)) {
    SetString(10131, String("0"));
    SetString(10133, String("--"));
    SetString(10132, String("--"));
    return;
  }
  // Points the user deleted stay in the list (undo brings them back) but are no longer shown.
  int points = 0;
  for (const auto& p : map->GetFPoint3DList())
    if (!p.IsNull() && !p->GetBitMaskValue(2)) ++points;
  char text[128];
  std::snprintf(text, sizeof text, "%d", points);
  SetString(10131, String(text));
  // The error of the cameras and points as they are now, computed as a reopened project computes
  // it: the lens, the tracks and the points change it after the solve. While a run's thread writes
  // them the error it last stored stays.
  if (!TrackingThreadActive()) map->CalcFinalRMSE();
  // A reconstruction without frames keeps a placeholder error (1e16 pel), which is no error.
  const double error = map->GetFinalRMSE();
  if (!(error >= 0.0 && error < kNoFinalError)) {
    SetString(10133, String("--"));
    SetString(10132, String("--"));
    return;
  }
  std::snprintf(text, sizeof text, "%.4f pel", error);
  SetString(10133, String(text));
  std::snprintf(text, sizeof text, "%.2f%%", 100.0 * RMSEtoQuality(error));
  SetString(10132, String(text));
}

void MainDialog::UndistImageSequence(UndistToolCommand cmd) {
  logging::Message(logging::Debug, "MainDialog::UndistImageSequence: cmd %d",
                   static_cast<int>(cmd));
  switch (cmd) {
    case eUndistStart: {
      long format = 0;
      GetLong(10057, format);
      logging::Message(logging::Debug, "MainDialog::UndistImageSequence: undist format %d",
                       static_cast<int>(format));
      String folder, prefix;
      GetString(10054, folder);
      GetString(10056, prefix);
      // Without a folder the files would land in whatever the working directory is.
      if (!folder.Content()) {
        MessageDialog(GeLoadString(10226));
        return;
      }
      Filename path(folder);
      // Without a prefix the names start inside the folder, not beside it.
      path += prefix.Content() ? Filename(prefix) : Filename();
      std::string text = path.GetCString8();
      if (!prefix.Content() && text.back() != '/') text += '/';
      logging::Message(logging::Debug, "MainDialog::UndistImageSequence: filename \"%s\", len %d",
                       text.c_str(), static_cast<int>(text.size()));
      // A start while the last run is not joined does nothing: the user is told, or a second
      // run that was never written would look like one that was.
      if (m_undist_writer.HasThread()) {
        logging::Message(logging::Warning,
                         "MainDialog::UndistImageSequence: the writer still runs, not started");
        ShowStatusNote(kUndistBusy);
        return;
      }
      const uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker();
      // The image cache keeps the last sequence's names after its frames went: without frames the
      // writer would write a sequence that is no longer loaded.
      if (!tracker || tracker->GetNumImages() == 0) {
        logging::Message(logging::Warning,
                         "MainDialog::UndistImageSequence: no sequence loaded, not started");
        MessageDialog(GeLoadString(10212));
        return;
      }
      m_undist_prefix = prefix.GetStd();
      m_undist_writer.StartSaving(*tracker, text.c_str(), static_cast<unsigned>(format));
      // A declined overwrite starts nothing: the status line must not keep an earlier success.
      if (!m_undist_writer.HasThread()) ShowStatusNote(kUndistNothing);
      break;
    }
    case eUndistStop:
      m_undist_writer.SetBreak();
      break;
    case eUndistChooseFolder: {
      Filename folder;
      const String title = GeLoadString(10246);
      if (!folder.FileSelect(0, 2, &title)) return;
      if (!folder.Content()) {
        MessageDialog(GeLoadString(10226));
        return;
      }
      SetString(10054, folder.GetString());
      break;
    }
    default:
      break;
  }
}

// ---------------------------------------------------------------------------------------------
// Commands

bool MainDialog::Command(long id, const BaseContainer& /*msg*/) {
  // The user acts: what the status line held for them has been there to read.
  ReleaseStatusWord();
  if (RefusedWhileRunOrWriter(id)) return true;
  if (RefusedCommandWhileRun(id)) return true;
  if (RefusedSettingWhileTracking(id)) return true;
  if (RefusedTypedValue(id)) return true;
  if (PanelCommand(id)) return true;
  switch (id) {
    case 20002:
    case 10014:
      LoadSequence();
      break;
    case 20003:
      OpenProject();
      break;
    case 20004:
      SaveProject();
      break;
    case 20005:
      m_project_file = Filename();
      UpdateTopbarMenu();
      SaveProject();
      break;
    case 10005:
      RangeFromField(true);
      break;
    case 10006:
      RangeAtCurrentFrame(true);
      break;
    case 10008:
      RangeAtCurrentFrame(false);
      break;
    case 10009:
      RangeFromField(false);
      break;
    case 10021: {
      double fps = 0;
      uic::MetaCTracker* tracker = m_controller->GetCTracker();
      const SharedPtr<FeatureMap> map =
          tracker ? tracker->GetFeatureMap() : SharedPtr<FeatureMap>();
      if (!map.IsNull() && GetReal(10021, fps)) map->SetFrameRate(static_cast<float>(fps));
      break;
    }
    case 10023:
      StartTracking();
      break;
    case 10024:
      if (uic::MetaCTracker* tracker = m_controller->GetCTracker())
        if (tracker->GetTrackingFlag()) {
          m_run_stopped = true;
          tracker->StopTracking();
        }
      break;
    case 10030:
      SetMotionConstraint();
      break;
    case 10031:
      SetFocalConstraint();
      break;
    case 10033:
    case 10034:
      SetPriorFromField(id == 10033);
      break;
    case 10035:
      ResetPriorCameraFOV();
      // The fields show the standard lens: the prior the run uses must be the one shown.
      ApplyPriorFocal(PerspectiveCamera::GetStandardLensFocalLength35mmEquivalent());
      break;
    case 10036:
    case 10037:
    case 10038:
      SetKeyFrameSelection(id == 10036);
      break;
    case 10040:
    case 10041:
    case 10042:
    case 10043:
    case 10044:
      SetDetectorSetting(id);
      break;
    case 10046:
      uic::ResetFeatureCorellatorSettings();
      ShowDetectorSettings();
      break;
    case 10048:
      ApplyMinTrackLength();
      break;
    case 10051: {
      double k3 = 0;
      GetReal(10051, k3);
      RefusedForCameras(10051, k3, [&] { SetRadialDistortion(k3); });
      RepaintDisplay();
      break;
    }
    case 10052:
      SetReal(10051, 0.0, -0.2, 0.2, 0.001, FORMAT_REAL);
      RefusedForCameras(10051, 0.0, [&] { SetRadialDistortion(0.0); });
      RepaintDisplay();
      break;
    case 10054:
    case 10056:
    case 10057: {
      long format = 0;
      GetLong(10057, format);
      logging::Message(logging::Debug, "MainDialog::Command: undist format %d",
                       static_cast<int>(format));
      break;
    }
    case 10055:
      UndistImageSequence(eUndistChooseFolder);
      break;
    case 10058:
      UndistImageSequence(eUndistStart);
      break;
    case 10059:
      UndistImageSequence(eUndistStop);
      break;
    case 10110:
      InsertTrackingObjects();
      break;
    case 10125:
      LoadBackdropSequence();
      break;
    default:
      if (!ViewMenuCommand(id)) ViewGadgetCommand(id);
      break;
  }
  // The lens, aspect and interlacing fields changed the cameras the error is measured with, or
  // dropped the solve.
  if (std::find(std::begin(kCameraFields), std::end(kCameraFields), id) != std::end(kCameraFields))
    UpdateInfoWidget();
  return true;
}

void MainDialog::SetFrameField(long gadget, long value, long min, long max) {
  SetReal(gadget, static_cast<double>(value), static_cast<double>(min), static_cast<double>(max),
          1.0, FORMAT_FRAMES);
}

void MainDialog::RangeFromField(bool start) {
  long value = start ? m_current_start : m_current_end, other = 0, current = 0, key = 0;
  GetLong(start ? 10005 : 10009, value);
  GetLong(start ? 10009 : 10005, other);
  GetLong(10007, current);
  GetLong(start ? 10037 : 10038, key);
  (start ? m_current_start : m_current_end) = static_cast<std::int32_t>(value);
  // The slider and the key frame on this side stay within the new range.
  current = start ? std::max(current, value) : std::min(current, value);
  key = start ? std::max(key, value) : std::min(key, value);
  if (start)
    SetFrameField(10009, other, value + 1, static_cast<long>(m_num_images - 1));
  else
    SetFrameField(10005, other, 0, value - 1);
  SetFrameField(10007, current, m_current_start, m_current_end);
  SetFrameField(start ? 10037 : 10038, key, m_current_start, m_current_end);
}

void MainDialog::RangeAtCurrentFrame(bool start) {
  long other = 0, current = 0;
  GetLong(start ? 10009 : 10005, other);
  GetLong(10007, current);
  // The slider on the other end would leave a range of one frame: nothing changes.
  if (current == (start ? m_current_end : m_current_start)) return;
  (start ? m_current_start : m_current_end) = static_cast<std::int32_t>(current);
  SetFrameField(10005, start ? m_current_start : other, 0, m_current_end - 1);
  SetFrameField(10009, start ? other : m_current_end, m_current_start + 1,
                static_cast<long>(m_num_images - 1));
  SetFrameField(10007, current, m_current_start, m_current_end);
}

void MainDialog::SetMotionConstraint() {
  long choice = -1;
  GetLong(10030, choice);
  uic::MetaCTracker::Settings settings = uic::GetMetaCTrackerSettings();
  if (choice == 0 || choice == 1)
    settings.m_motionConstraint = static_cast<std::int32_t>(choice);
  else
    logging::Message(logging::Warning, "MainDialog::Command: bad motion constraint %d",
                     static_cast<int>(choice));
  uic::SetMetaCTrackerSettings(settings);
}

void MainDialog::ShowShotSettings() {
  const uic::MetaCTracker::Settings settings = uic::GetMetaCTrackerSettings();
  SetLong(10030, settings.m_motionConstraint == 1 ? 1 : 0);
  const auto* entry = std::find(std::begin(kFocalConstraintOfEntry),
                                std::end(kFocalConstraintOfEntry), settings.m_focalConstraint);
  if (entry != std::end(kFocalConstraintOfEntry)) {
    const long choice = entry - std::begin(kFocalConstraintOfEntry);
    SetLong(10031, choice);
    Enable(10032, choice >= 2 && choice <= 4);
  }
}

void MainDialog::SetFocalConstraint() {
  long choice = -1;
  GetLong(10031, choice);
  uic::MetaCTracker::Settings settings = uic::GetMetaCTrackerSettings();
  if (choice >= 0 && choice <= 4)
    settings.m_focalConstraint = kFocalConstraintOfEntry[choice];
  else
    logging::Message(
        logging::Warning,
        "MainDialog::Command: IDC_COMBO_FOCAL_CONSTRAINT: bad focal length constraint %d",
        static_cast<int>(choice));
  uic::SetMetaCTrackerSettings(settings);
  Enable(10032, choice >= 2 && choice <= 4);
}

void MainDialog::SetPriorFromField(bool fov) {
  double value = 0;
  if (!GetReal(fov ? 10033 : 10034, value)) return;
  PerspectiveCamera camera;
  double f35 = value;
  if (fov) {
    camera.SetHorizontalFieldOfView(value);
    f35 = camera.GetFocalLength35mmEquivalent();
    SetEditPriorF35(f35);
  } else {
    camera.SetFocalLength35mmEquivalent(value);
    SetEditPriorFOV(camera.GetHorizontalFieldOfView());
  }
  // Either field is the prior: one that only showed the other would leave the run on an old one.
  ApplyPriorFocal(f35);
}

void MainDialog::ApplyPriorFocal(double f35) {
  uic::MetaCTracker::Settings settings = uic::GetMetaCTrackerSettings();
  settings.m_priorFocal35mm = static_cast<float>(f35);
  uic::SetMetaCTrackerSettings(settings);
  const float kept = uic::GetMetaCTrackerSettings().m_priorFocal35mm;
  if (kept != settings.m_priorFocal35mm) ShowPriorFocal(kept);
}

void MainDialog::SetKeyFrameSelection(bool from_list) {
  const uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker || tracker->GetCameraTrackingPool().m_fmap_move.IsNull()) return;
  FeatureMapMove::Parameter parameter =
      tracker->GetCameraTrackingPool().m_fmap_move->GetParameter();
  ReadKeyFrameFields(&parameter.m_keyframe_param, from_list, !from_list);
  uic::SetFeatureMapMoveSettings(parameter);
}

void MainDialog::ReadKeyFrameFields(KeyFrameSelect::Parameter* k, bool list, bool keys) const {
  long mode = -1;
  if (list && GetLong(10036, mode)) {
    if (mode == 1)
      k->m_method = KeyFrameSelect::manual;
    else if (mode == 0)
      k->m_method = KeyFrameSelect::gric;
  }
  if (keys || mode == 1) {
    k->m_first_keyframe = KeyFramePosition(10037);
    k->m_second_keyframe = KeyFramePosition(10038);
  }
}

unsigned long MainDialog::KeyFramePosition(long gadget) const {
  long frame = 0;
  GetLong(gadget, frame);
  const uic::MetaCTracker* tracker = m_controller->GetCTracker();
  const long step = tracker ? std::max(1L, tracker->GetFrameStep()) : 1L;
  return static_cast<unsigned long>(std::max(0L, (frame - m_current_start) / step));
}

void MainDialog::SetDetectorSetting(long gadget) {
  FeatureCorrelatorOpticalFlow::Settings settings = uic::GetFeatureCorrelatorSettings();
  double x = 0;
  long choice = 0;
  const bool readable = gadget <= 10042 ? GetReal(gadget, x) : GetLong(gadget, choice);
  if (!readable) return;
  switch (gadget) {
    case 10040:
      settings.m_num_features = static_cast<std::uint32_t>(x + 0.5);
      break;
    case 10041:
      settings.m_min_distance = static_cast<std::uint32_t>(x);
      settings.m_auto_min_distance = false;
      break;
    case 10042:
      settings.m_min_eigenvalue =
          FeatureCorrelatorOpticalFlow::Settings::MinEigenvalueFromSensitivity(x);
      break;
    case 10043:
      if (choice == 0 || choice == 1) settings.m_subpel_detection = choice == 1;
      logging::Message(logging::Debug, "MainDialog::Command: 2d feature point type %d",
                       static_cast<int>(choice));
      break;
    case 10044:
      if (choice >= 0 && choice <= 3) settings.m_consistency_check = static_cast<int32_t>(choice);
      logging::Message(logging::Debug, "MainDialog::Command: consistency check %d",
                       static_cast<int>(choice));
      break;
    default:
      return;
  }
  uic::SetFeatureCorrelatorSettings(settings);
  // What the correlator keeps: the rounded value, or the old one when a run refused the change.
  ShowDetectorSettings();
}

void MainDialog::ShowRunKeyFrames() {
  SetLong(10036, m_run_key_frames[0]);
  for (int i = 1; i < 3; ++i)
    SetFrameField(10036 + i, m_run_key_frames[i], m_current_start, m_current_end);
}

void MainDialog::ShowDetectorSettings() {
  const FeatureCorrelatorOpticalFlow::Settings settings = uic::GetFeatureCorrelatorSettings();
  SetEditMaxFPoint2D(static_cast<long>(settings.m_num_features));
  SetEditMinFPoint2DDistance(settings.m_min_distance);
  SetEditFPoint2DSensitivity(settings.m_min_eigenvalue);
  SetLong(10043, settings.m_subpel_detection ? 1 : 0);
  SetLong(10044, settings.m_consistency_check);
}

void MainDialog::ApplyMinTrackLength() {
  long n = 5;
  if (!GetLong(10047, n)) return;
  logging::Message(logging::Debug, "MainDialog::Command:  apply min track length %d",
                   static_cast<int>(n));
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) return;
  if (RefusedWhileTrackingThread("MainDialog::Command: tracking in progress, tracks unchanged",
                                 "delete the short tracks"))
    return;
  tracker->SetMinFeatureTrackLength(static_cast<unsigned>(std::max(0L, n)));
  // The shown frame lost its short tracks' points, the reconstruction the 3-D points only they
  // observed: the panels count them.
  const uic::ViewerBase* viewer = DialogViewer();
  if (const FeatureImage* shown = viewer ? viewer->GetFImage().GetPtr() : nullptr)
    UpdateFImageInfoWidget(static_cast<int>(shown->GetIndex()));
  UpdateInfoWidget();
}

bool MainDialog::TrackingThreadActive() const {
  const uic::MetaCTracker* tracker = m_controller->GetCTracker();
  return tracker && tracker->RunWorks();
}

bool MainDialog::RefusedWhileTrackingThread(const char* message, const char* what) {
  if (!TrackingThreadActive()) return false;
  logging::Message(logging::Warning, "%s", message);
  ShowStatusWord(TrackingRefusalText(what));
  return true;
}

std::string MainDialog::TrackingRefusalText(const char* what) {
  return std::string("Tracking is in progress: cannot ") + what + ".";
}

bool MainDialog::RefusedWhileRunOrWriter(long id) {
  const char* what = nullptr;
  switch (id) {
    case 10016:
      what = "change the interlacing";
      break;
    case 10017:
    case 10018:
      what = "change the image aspect";
      break;
    case 10019:
      what = "change the pixel aspect";
      break;
    case 10051:
    case 10052:
      what = "change the radial distortion";
      break;
    default:
      return false;
  }
  // A run's thread reads every frame's camera and the images; the writer the images and each
  // frame's lens (taken at its start: the files it writes must be of the lens the project keeps).
  const bool tracking = TrackingThreadActive();
  if (!tracking && !m_undist_writer.HasThread()) return false;
  const std::string reason =
      tracking ? "a tracking run is using it" : "the undistorted images are being written with it";
  logging::Message(logging::Warning, "MainDialog::Command: %s, cannot %s",
                   tracking ? "tracking in progress" : "the undistorted images are being written",
                   what);
  if (id == 10017 || id == 10019 || id == 10051) {
    RefuseTypedValue(id, TypedText(id), reason);
    return true;
  }
  // A list or a button: the word, and the list shows what the project holds.
  ShowStatusWord(tracking ? TrackingRefusalText(what)
                          : std::string("The undistorted images are being written: cannot ") +
                                what + ".");
  if (id == 10016) SetLong(10016, m_controller->GetSequenceSettings().m_interlacing);
  if (id == 10018) ShowFileField(10017);
  return true;
}

bool MainDialog::RefusedSettingWhileTracking(long id) {
  switch (id) {
    case 10030:
    case 10031:
    case 10033:
    case 10034:
    case 10035:
    case 10036:
    case 10037:
    case 10038:
    case 10040:
    case 10041:
    case 10042:
    case 10043:
    case 10044:
    case 10046:
      break;
    default:
      return false;
  }
  // The settings refuse a change while the run reads them; the fields must not show one.
  if (!RefusedWhileTracking("change the settings")) return false;
  ShowShotSettings();
  ShowPriorFocal(uic::GetMetaCTrackerSettings().m_priorFocal35mm);
  ShowDetectorSettings();
  ShowRunKeyFrames();
  return true;
}

bool MainDialog::RefusedCommandWhileRun(long id) {
  const char* what = nullptr;
  switch (id) {
    case 20007:
      what = "undo";
      break;
    case 20008:
      what = "redo";
      break;
    case 20009:
      what = "delete";
      break;
    case 20011:
    case 20012:
    case 20013:
      what = "add a scene object";
      break;
    case 10058:
      what = "write the undistorted images";
      break;
    case 10071:
    case 10096:
    case 10110:
      what = "insert into the document";
      break;
    default:
      return false;
  }
  return RefusedWhileTracking(what);
}

// ---------------------------------------------------------------------------------------------
// Worker events and tracking control

bool MainDialog::Message(const BaseContainer& msg, BaseContainer& result) {
  if (msg.GetId() == BFM_INPUT && msg.GetLong(BFM_INPUT_DEVICE) == BFM_INPUT_KEYBOARD) {
    HandleKeyboardEvents(msg);
    return true;
  }
  return GeDialog::Message(msg, result);
}

void MainDialog::HandleKeyboardEvents(BaseContainer msg) {
  ReleaseStatusWord();
  if (m_display_area.ProcessKeyEvents(msg) != 0) return;
  HandleCommandKeys(msg);
}

bool MainDialog::CoreMessage(long id, const BaseContainer& msg) {
  if (id == ID_CAMSOLV) {
    const auto type = reinterpret_cast<std::uintptr_t>(msg.GetVoid(BFM_CORE_PAR1));
    const void* payload = msg.GetVoid(BFM_CORE_PAR2);
    switch (type) {
      case eHelpText:
        // The payload is the string id itself.
        ShowStatusNote(
            GeLoadString(static_cast<long>(reinterpret_cast<std::uintptr_t>(payload))).GetStd());
        break;
      case eDesiredFrame:
        // A stopped run's frames are not shown: its end shows the range's start.
        if (payload && !m_run_stopped) {
          const std::int64_t frame = uic::Tracker::ReadDesiredFrame(payload);
          SetFrameField(10007, static_cast<long>(frame), m_current_start, m_current_end);
          m_controller->SetCurrentFrame(static_cast<unsigned long>(frame), false);
        }
        break;
      case eTrackedFrame:
        // Only the number: the view keeps its frame and no picture is decoded. A stopped run's
        // frames are not shown either way.
        if (payload && !m_run_stopped) {
          const std::int64_t frame = uic::Tracker::ReadTrackedFrame(payload);
          SetFrameField(10007, static_cast<long>(frame), m_current_start, m_current_end);
        }
        break;
      // The reports of a run a load, an open or the closing stopped and joined, delivered after
      // it, are not the progress of the project shown now.
      case eTrackingProgress:
        if (payload && !m_run_joined) UpdateProgress(uic::Tracker::ReadProgress(payload));
        break;
      case eTrackingBeyondEstimate:
        if (payload && !m_run_joined) ShowBeyondEstimate(uic::Tracker::ReadBeyondEstimate(payload));
        break;
      case eTrackingDone:
        HandleTrackingDone();
        break;
      case eSaveUndistStatus:
        if (!payload) return GeDialog::CoreMessage(id, msg);
        HandleUndistStatus(payload);
        break;
      default:
        break;
    }
    HandleToolbarStatusChange(type);
  }
  return GeDialog::CoreMessage(id, msg);
}

void MainDialog::HandleTrackingDone() {
  // A run stopped and joined by a load, an open or the closing has nothing left to finish.
  if (m_pending_runs == 0) return;
  // Several runs may have ended: the last one's event finishes them all.
  if (--m_pending_runs > 0) return;
  // The event is the thread's last act, but the thread must end before its data is read here.
  // Its messages (the scene refreshed from the solve) are handled here, after the join: on the
  // tracking thread they would refresh the scene while this thread sets frames on it.
  if (uic::MetaCTracker* tracker = m_controller->GetCTracker()) {
    tracker->JoinTrackingThread();
    uic::MetaCTracker::TrackingMsgHandler(tracker);
    // The run's undo step shrinks to what the run changed; one that still does not fit is told.
    tracker->SettleRunUndo();
  }
  SetReal(10147, 100.0, 0.0, 100.0, 1.0, FORMAT_PERCENT);
  SetString(10146, String("100%"));
  // Only the note goes: a refusal the settle above said stays for the user to read.
  if (m_beyond_estimate_shown) ShowStatusNote("");
  m_beyond_estimate_shown = false;
  SetFrameField(10007, m_current_start, m_current_start, m_current_end);
  UpdateTrackingStepCheckboxes();
  UpdateInfoWidget();
  FinishTracking();
  SetMenuState(eSequenceIdle);
}

void MainDialog::HandleUndistStatus(const void* payload) {
  const std::int32_t status = SaveUndistImages::ReadStatus(payload);
  logging::Message(logging::Debug, "MainDialog::CoreMessage: eSaveUndistStatus status %d",
                   static_cast<int>(status));
  if (status <= 100) {
    UpdateProgress(status * 0.01);
    if (const char* name = m_undist_writer.GetCurrentFilename()) {
      ShowStatusNote(GeLoadString(10241).GetStd() + name);
    }
    return;
  }
  // Later events of a run (their payload reads the status as it is now) find it joined already.
  const bool running = m_undist_writer.HasThread();
  m_undist_writer.SavingFinished();
  // A failed run ends without reaching 100 %: the user is told which frame failed and why.
  if (status == SaveUndistImages::eFailed) {
    ShowStatusNote(kUndistFailed);
    const std::string text =
        "Writing the undistorted images failed: " + m_undist_writer.GetFailure() + ".";
    MessageDialog(String(text.c_str()));
    return;
  }
  // The status line named the file being written; now it says the run is over and joined, which
  // the progress cannot: it shows 100 % before the writer has ended.
  if (running && status == SaveUndistImages::eEnded) ShowUndistEnd(false);
}

void MainDialog::StartTracking() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  // Not before the last run's thread is joined: the settings below are what it reads. Nor while
  // the writer works: the two would share the progress bar, which then shows neither.
  if (!tracker || RefusedWhileTracking("MainDialog::StartTracking", "start another run")) return;
  if (m_undist_writer.HasThread()) {
    logging::Message(logging::Warning,
                     "MainDialog::StartTracking: the undistorted images are being written");
    ShowStatusWord("The undistorted images are being written: cannot start tracking.");
    return;
  }
  ApplyTrackingSettings();
  const BitMask steps = GetTrackingSteps();
  if (!steps.GetBitMaskValue(1 | 2 | 4)) {
    logging::Message(logging::Info, "MainDialog::Command: no step checked, do nothing!");
    return;
  }
  // Without frames a run only ends in "Only 0 of 1": the user is asked to load something.
  if (tracker->GetNumImages() == 0) {
    logging::Message(logging::Warning, "MainDialog::StartTracking: no sequence loaded");
    MessageDialog(GeLoadString(10212));
    return;
  }
  const unsigned chosen = steps.GetBitMask() & 7u;
  // A refinement runs on the reconstruction of the chosen motion: on the other one's frames it
  // would empty the solve and leave nothing a save or insert could use. (A run of any other
  // constraint keeps the current reconstruction.)
  const std::int32_t motion = uic::GetMetaCTrackerSettings().m_motionConstraint;
  if (chosen == 4 && (motion == 0 || motion == 1)) {
    const std::string refusal = RefinementRefusal(*tracker, motion, m_current_start, m_current_end);
    if (!refusal.empty()) {
      logging::Message(logging::Warning, "MainDialog::StartTracking: %s", refusal.c_str());
      MessageDialog(String(refusal.c_str()));
      return;
    }
  }
  // A camera run solves from the tracks the range holds: without any it could only report frames
  // it did not place, as if the picture or the tracking had failed.
  if ((chosen & 1) == 0 && (chosen & 2) != 0) {
    const std::string refusal = NoTracksRefusal(*tracker, m_current_start, m_current_end);
    if (!refusal.empty()) {
      logging::Message(logging::Warning, "MainDialog::StartTracking: %s", refusal.c_str());
      MessageDialog(String(refusal.c_str()));
      return;
    }
  }
  // The run sets the range once its undo step has recorded the one before it.
  tracker->SetRunRange(m_current_start, m_current_end);
  uic::MetaCTracker::Settings settings = uic::GetMetaCTrackerSettings();
  settings.m_refinement = steps.GetBitMaskValue(4);
  uic::SetMetaCTrackerSettings(settings);
  // The key-frame fields count from the range's start, which may have moved since they were set;
  // the free-move reconstruction is the one a free-move run will use whichever map is current.
  if (FeatureMapMove* move = tracker->GetCameraTrackingPoolRef().m_fmap_move.GetPtr()) {
    FeatureMapMove::Parameter parameter = move->GetParameter();
    ReadKeyFrameFields(&parameter.m_keyframe_param, true, true);
    move->SetParameter(parameter);
  }
  for (int i = 0; i < 3; ++i) GetLong(10036 + i, m_run_key_frames[i]);
  // Every run ends with one eTrackingDone, also one that cannot start its thread.
  ++m_pending_runs;
  m_run_stopped = false;
  m_run_joined = false;
  if (chosen == 4)
    tracker->Refinement();
  else if (chosen == 1)
    tracker->TrackFPoints2D();
  else if (chosen & 1)
    tracker->TrackAll();
  else
    tracker->TrackCamera();
  SetMenuState(eTrackingRuns);
  DisableWhileTracking(true);
  UpdateTopbarMenu();
}

void MainDialog::SetSequenceRange(int start, int end) {
  const uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) return;
  // A start is kept at most at the present end: a range wholly after it needs its end first.
  if (start > tracker->GetEndFrame()) {
    m_controller->SetRangeEndFrame(static_cast<unsigned long>(end));
    m_controller->SetRangeStartFrame(static_cast<unsigned long>(start));
  } else {
    m_controller->SetRangeStartFrame(static_cast<unsigned long>(start));
    m_controller->SetRangeEndFrame(static_cast<unsigned long>(end));
  }
}

void MainDialog::ShowBeyondEstimate(std::uint64_t reports) {
  // The count moves with every step the run takes, where the bar, at its cap, cannot.
  char text[128];
  std::snprintf(text, sizeof text, "Still working: step %llu beyond the estimate.",
                static_cast<unsigned long long>(reports));
  ShowStatusNote(text);
  m_beyond_estimate_shown = true;
}

void MainDialog::ShowStatusWord(const std::string& text) {
  m_status_word += (m_status_word.empty() ? "" : " ") + text;
  // The note stays after the word: a writer's end note wiped by a later refusal would never come
  // again, and a script waiting for it would stall.
  ShowStatusLine();
}

void MainDialog::ShowStatusNote(const std::string& text) {
  m_status_note = text;
  ShowStatusLine();
}

void MainDialog::ShowStatusLine() {
  const std::string shown = m_status_word.empty() || m_status_note.empty()
                                ? m_status_word + m_status_note
                                : m_status_word + " " + m_status_note;
  SetString(10010, String(shown.c_str()));
}

// The line keeps showing the word until something else is written there.
void MainDialog::ReleaseStatusWord() { m_status_word.clear(); }

void MainDialog::UpdateProgress(double fraction) {
  char text[128];
  std::snprintf(text, sizeof text, "%.0f%%", fraction * 100.0);
  SetString(10146, String(text));
  SetReal(10147, fraction * 100.0, 0.0, 100.0, 1.0, FORMAT_PERCENT);
}

std::string MainDialog::FirstUntrackedImageProblem(const CameraTrackingManager& tracker,
                                                   const FeatureMap& map) {
  const auto& tracked = map.GetFeatureImageList();
  const auto& frames = tracker.GetFeatureImageList();
  const long step = std::max(tracker.GetFrameStep(), 1L);
  for (long i = tracker.GetStartFrame(); i <= tracker.GetEndFrame(); i += step) {
    if (i < 0 || i >= static_cast<long>(frames.size())) break;
    const FeatureImage* frame = frames[i].GetPtr();
    if (std::none_of(tracked.begin(), tracked.end(),
                     [frame](const SharedPtr<FeatureImage>& f) { return f.GetPtr() == frame; }))
      return tracker.GetImageProblem(static_cast<unsigned long>(i));
  }
  return {};
}

std::string MainDialog::PlainFramesWord(const CameraTrackingManager& tracker) {
  const CameraTrackingManager::PlainFrames& plain = tracker.GetPlainFrames();
  const auto& frames = tracker.GetFeatureImageList();
  const long n = static_cast<long>(frames.size());
  const auto file = [&](long i) {
    return i >= 0 && i < n && !frames[i].IsNull() ? util::FileName(frames[i]->GetFileName())
                                                  : std::string("?");
  };
  if (plain.first < 0 || plain.last < plain.first || plain.count <= 0) return {};
  const long start = tracker.GetStartFrame(), end = tracker.GetEndFrame();
  const long step = std::max(tracker.GetFrameStep(), 1L);
  const long given = end >= start ? (end - start) / step + 1 : 0;
  char text[1600];
  // No pixel lies far enough from the edges for a feature's window: no picture could help.
  const unsigned room = 2 * plain.margin + 1;
  if (plain.width < room || plain.height < room) {
    const bool high = plain.height < room;
    std::snprintf(text, sizeof text,
                  "the frames (%ux%u pixels) are too small to track: features are looked for at "
                  "least %u pixels from every edge, which leaves no room in a frame %u pixels %s",
                  plain.width, plain.height, plain.margin, high ? plain.height : plain.width,
                  high ? "high" : "wide");
    return text;
  }
  const bool one = plain.count == 1;
  char features[320];
  if (plain.most == 0)
    std::snprintf(features, sizeof features, "%s no features to track", one ? "holds" : "hold");
  else
    std::snprintf(features, sizeof features,
                  "%s %s%lu features, fewer than the %lu a pair of frames must share",
                  one ? "holds" : "hold", one ? "only " : "at most ", plain.most, kMinLinks);
  // The frames of a fade next to the plain ones: a sequence that started or ended on them stops
  // there, or starts its solve on a dim frame.
  if (plain.faded > 0)
    std::snprintf(features + std::strlen(features), sizeof features - std::strlen(features),
                  ", or are frames of a fade, dimmer than the shot or losing their features into "
                  "the next frame (%ld of them)",
                  plain.faded);
  const std::string first = file(plain.first), last = file(plain.last);
  if (plain.count >= given) {
    std::snprintf(text, sizeof text,
                  "every frame is plain: the %ld frames, %.500s to %.500s, %s (a picture without "
                  "texture, such as black or an even grey); check that these files are the shot",
                  plain.count, first.c_str(), last.c_str(), features);
    return text;
  }
  const bool at_start = plain.first - start < step;
  const bool at_end = end - plain.last < step;
  std::string which;
  if (at_start || at_end) {
    which = std::string(at_start ? "the first " : "the last ") +
            (one ? "frame, " + first
                 : std::to_string(plain.count) + " frames, " + first + " to " + last) +
            ",";
  } else {
    which = one ? "frame " + std::to_string(plain.first) + " (" + first + ")"
                : "frames " + std::to_string(plain.first) + " to " + std::to_string(plain.last) +
                      " (" + first + " to " + last + ")";
  }
  const char* them = one ? "it" : "them";
  std::snprintf(text, sizeof text, "%s %s, and the tracking stopped at %s; ", which.c_str(),
                features, them);
  std::string word = text;
  if (at_end)
    std::snprintf(text, sizeof text,
                  "track the frames before %s: %s, or track a folder of symbolic links to the "
                  "frames up to %.500s",
                  them, RangeFieldWord(10009, plain.first - step).c_str(),
                  file(plain.first - step).c_str());
  else
    std::snprintf(text, sizeof text,
                  "track the frames after %s: %s, or track a folder of symbolic links to %.500s "
                  "and the frames after it",
                  them, RangeFieldWord(10005, plain.last + step).c_str(),
                  file(plain.last + step).c_str());
  word += text;
  // Frames in the middle of the shot: the frames before them are a shot of their own too.
  if (!at_start && !at_end)
    word += "; or track the frames before " + std::string(them) + ": " +
            RangeFieldWord(10009, plain.first - step);
  return word;
}

std::string MainDialog::UnsolvedFramesWord(const CameraTrackingManager& tracker,
                                           const std::unordered_set<const FeatureImage*>& solved) {
  const long start = tracker.GetStartFrame(), end = tracker.GetEndFrame();
  const long step = std::max(tracker.GetFrameStep(), 1L);
  const auto& frames = tracker.GetFeatureImageList();
  // The solved stretch: from the first to the last frame of the range the solve placed.
  long first = -1, last = -1, left = 0, bare = 0;
  for (long i = start; i <= end && i < static_cast<long>(frames.size()); i += step) {
    if (i < 0) continue;
    if (solved.count(frames[i].GetPtr()) == 0) {
      ++left;
      if (frames[i].IsNull() || frames[i]->GetActiveFPointList().empty()) ++bare;
      continue;
    }
    first = first < 0 ? i : first;
    last = i;
  }
  const auto file = [&](long i) { return util::FileName(frames[i]->GetFileName()); };
  // Frames a 2-D run never reached (a run stopped before them, then solved again) lost nothing:
  // they want tracking, not the blame of a fade.
  std::string word =
      bare == left
          ? std::string(left == 1 ? "The frame left out holds" : "The frames left out hold") +
                " no 2-D tracks: run the 2-D tracking over " + (left == 1 ? "it" : "them") +
                " first (step box 10025), or "
          : "The solve could not place " + std::to_string(left) +
                (left == 1 ? " frame" : " frames") +
                " from its points: too few of them reach there, as in a fade, a cut or a blur; ";
  if (first < 0) return word + "check the shot";
  // The solved frames as a range of their own: tracked alone, they are all solved or told.
  std::string range;
  if (first > start) range = RangeFieldWord(10005, first);
  if (last < end) range += (range.empty() ? "" : " and ") + RangeFieldWord(10009, last);
  if (range.empty())
    return word +
           (bare == left
                ? ""
                : "the frames left out lie between " + file(first) + " and " + file(last) + ": ") +
           "solve the stretches on either side as shots of their own";
  return word + "track the frames the solve placed, " + file(first) + " to " + file(last) + ": " +
         range;
}

std::string MainDialog::RangeFieldWord(long field, long value) {
  return std::string(field == 10009 ? "set the end frame (field 10009) to "
                                    : "set the start frame (field 10005) to ") +
         std::to_string(value);
}

bool MainDialog::HasVaryingFocalLength(const FeatureMap& map) {
  double low = 0, high = 0;
  bool first = true;
  for (const auto& frame : map.GetSolvedFImageList()) {
    const double f = frame->GetCamera().FocalLength();
    low = first ? f : std::min(low, f);
    high = first ? f : std::max(high, f);
    first = false;
  }
  return !first && high - low > kFocalTolerance * std::fabs(high);
}

std::string MainDialog::RefinementRefusal(const CameraTrackingManager& tracker, long motion,
                                          long start, long end) {
  const CameraTrackingPool& pool = tracker.GetCameraTrackingPool();
  const FeatureMap* sphere = pool.m_fmap_sphere.GetPtr();
  const FeatureMap* chosen = motion == 1 ? sphere : pool.m_fmap_move.GetPtr();
  const FeatureMap* current = tracker.GetFeatureMap().GetPtr();
  const bool solved = current != nullptr && !current->GetFeatureImageList().empty() &&
                      !current->GetFPoint3DList().empty() && has_reconstruction(tracker);
  if (solved && current == chosen) {
    // A refinement adjusts the whole solve together: with frames of the solve outside the range it
    // would move cameras the user left out. Frames of the range that were not solved are told
    // after the run ("Only N of M").
    const long step = std::max(tracker.GetFrameStep(), 1L);
    long first = -1, last = -1;
    bool outside = false;
    for (const auto& f : current->GetFeatureImageList()) {
      const long i = f->GetIndex();
      first = first < 0 ? i : std::min(first, i);
      last = std::max(last, i);
      outside = outside || i < start || i > end || (i - start) % step != 0;
    }
    if (!outside) return {};
    char text[400];
    std::snprintf(text, sizeof text,
                  "Nothing was refined: the cameras were solved over frames %ld to %ld, and a "
                  "refinement refines that solve whole; choose a range that holds frames %ld to "
                  "%ld, or solve the camera over frames %ld to %ld.",
                  first, last, first, last, start, end);
    return text;
  }
  const bool rotation_solve = dynamic_cast<const FeatureMapSphere*>(current) != nullptr;
  if (solved && rotation_solve != (motion == 1))
    return std::string("Nothing was refined: the cameras were solved with the ") +
           (rotation_solve ? "rotation" : "free-move") +
           " motion; choose that motion to refine them (motion list 10030: " +
           (rotation_solve ? "rotation" : "free move") + ").";
  return std::string("Nothing was refined: there is no solve with the ") +
         (motion == 1 ? "rotation" : "free-move") + " motion to refine; solve the camera first.";
}

std::string MainDialog::NoTracksRefusal(const CameraTrackingManager& tracker, long start,
                                        long end) {
  const auto& frames = tracker.GetFeatureImageList();
  const long last = std::min(end, static_cast<long>(frames.size()) - 1);
  const long first = std::max(start, 0L);
  // The frames of the run (every step-th of the range) a 2-D track links to another of them.
  const long step = std::max(tracker.GetFrameStep(), 1L);
  const auto runs = [&](long j) { return j >= first && j <= last && (j - first) % step == 0; };
  std::vector<bool> linked(static_cast<size_t>(std::max(last - first + 1, 0L)), false);
  for (long i = first; i < last; i += step) {
    if (frames[i].IsNull()) continue;
    for (const auto& p : frames[i]->GetFPointList()) {
      const FeaturePoint2D* next = p.IsNull() || p->GetNextCorrespondence().IsNull()
                                       ? nullptr
                                       : p->GetNextCorrespondence()->GetSecondFPoint().GetPtr();
      const FeatureImage* frame = next ? next->GetFeatureImage() : nullptr;
      const long j = frame ? frame->GetIndex() : -1;
      if (j > i && runs(j)) linked[i - first] = linked[j - first] = true;
    }
  }
  char text[600];
  if (std::none_of(linked.begin(), linked.end(), [](bool b) { return b; })) {
    std::snprintf(text, sizeof text,
                  "Nothing was solved: frames %ld to %ld hold no 2-D tracks to solve the camera "
                  "from; run the 2-D tracking first (step box 10025).",
                  start, end);
    return text;
  }
  // The run would place no camera for frames no track reaches, and end with no solve at all: it
  // is not started, and the user is given the longest stretch of tracked frames to solve instead.
  long bare_from = -1, bare_to = -1, best_from = -1, best_to = -1;
  for (long i = first; i <= last; i += step) {
    if (!linked[i - first]) {
      if (bare_from < 0)
        bare_from = bare_to = i;
      else if (bare_to == i - step)
        bare_to = i;
      continue;
    }
    long j = i;
    while (runs(j + step) && linked[j + step - first]) j += step;
    if (best_from < 0 || j - i > best_to - best_from) best_from = i, best_to = j;
    i = j;
  }
  if (bare_from < 0) return {};
  std::string fields;
  if (best_from != start)
    fields = "set the start frame (field 10005) to " + std::to_string(best_from);
  if (best_to != end)
    fields += (fields.empty() ? "" : " and ") + std::string("set the end frame (field 10009) to ") +
              std::to_string(best_to);
  if (bare_from == bare_to)
    std::snprintf(text, sizeof text, "Nothing was solved: frame %ld holds no 2-D tracks",
                  bare_from);
  else
    std::snprintf(text, sizeof text, "Nothing was solved: frames %ld to %ld hold no 2-D tracks",
                  bare_from, bare_to);
  return std::string(text) + ", so a camera run over frames " + std::to_string(start) + " to " +
         std::to_string(end) + " would solve no camera; run the 2-D tracking over " +
         (bare_from == bare_to ? "it" : "them") + " first (step box 10025), or solve frames " +
         std::to_string(best_from) + " to " + std::to_string(best_to) +
         ", which have tracks: " + fields + ".";
}

std::string MainDialog::NoCameraReason(const FeatureMap& map, bool tracked) {
  // A run that did not track solves from the tracks there were: frames of its range without a
  // point were never reached by a 2-D run, nothing was lost there.
  if (const CameraTrackingManager* manager = map.GetCTrackMgr(); manager && !tracked) {
    const auto& all = manager->GetFeatureImageList();
    const long end = std::min(manager->GetEndFrame(), static_cast<long>(all.size()) - 1);
    const auto bare = [&all](long i) {
      return !all[i].IsNull() && all[i]->GetActiveFPointList().empty();
    };
    const long step = std::max(manager->GetFrameStep(), 1L);
    for (long i = std::max(manager->GetStartFrame(), 0L); i <= end; i += step) {
      if (!bare(i)) continue;
      long last = i;
      while (last + step <= end && bare(last + step)) last += step;
      char text[300];
      if (last == i)
        std::snprintf(text, sizeof text,
                      "frame %ld holds no 2-D tracks; run the 2-D tracking over it first (step box "
                      "10025)",
                      i);
      else
        std::snprintf(text, sizeof text,
                      "frames %ld to %ld hold no 2-D tracks; run the 2-D tracking over them first "
                      "(step box 10025)",
                      i, last);
      return text;
    }
  }
  const auto& frames = map.GetFeatureImageList();
  if (frames.size() < 2) return "fewer than two frames were tracked";
  // The tracks went on from frame to frame: a free-move solve needs a key-frame pair from them.
  // A manual pair records no candidates, and a chosen pair failed later: neither is told here.
  // The search forgets its candidates when it starts again from a later frame, so the ones left
  // tell about the last stretch only.
  const auto* move = dynamic_cast<const FeatureMapMove*>(&map);
  const bool automatic =
      move && move->GetKeyFrameSelect().GetParameter().m_method != KeyFrameSelect::manual;
  const bool searched = automatic && move->GetKeyFrameSelect().GetKeyFrameList().empty();
  // Few features in every frame: frames that small or plain also lose them from frame to frame,
  // which is not the picture moving too far.
  if (searched) {
    const FeatureImage* fullest = nullptr;
    for (const SharedPtr<FeatureImage>& frame : frames)
      if (!frame.IsNull() &&
          (!fullest || frame->GetActiveFPointList().size() > fullest->GetActiveFPointList().size()))
        fullest = frame.GetPtr();
    const unsigned long most = fullest ? fullest->GetActiveFPointList().size() : 0;
    if (fullest && most < KeyFrameSelect::kMinReliableTracks) {
      char text[400];
      std::snprintf(text, sizeof text,
                    "the frames (%dx%d pixels) keep at most %lu tracks, and no pair of them "
                    "started a reconstruction; the frames are too small or too plain for more "
                    "tracks",
                    static_cast<int>(fullest->GetCamera().Width()),
                    static_cast<int>(fullest->GetCamera().Height()), most);
      return text;
    }
  }
  // Pairs of frames whose tracks the engine could not go on from: the first is named, the others
  // counted.
  std::string first;
  unsigned lost_pairs = 0;
  for (std::size_t i = 1; i < frames.size(); ++i) {
    const FeatureImage* before = frames[i - 1].GetPtr();
    const FeatureImage* after = frames[i].GetPtr();
    if (!before || !after) continue;
    const unsigned long points = before->GetActiveFPointList().size();
    const unsigned long linked = after->GetNumCorrespondences(true);
    if (linked >= kMinLinks && linked >= (1.0 - kMaxLostFraction) * static_cast<double>(points))
      continue;
    if (lost_pairs++ > 0) continue;
    char text[1400];
    std::snprintf(text, sizeof text,
                  "the features were lost between frames %ld and %ld (%.500s and %.500s): %lu of "
                  "%lu points were tracked; the picture moved too far or changed too much",
                  before->GetIndex(), after->GetIndex(),
                  util::FileName(before->GetFileName()).c_str(),
                  util::FileName(after->GetFileName()).c_str(), linked, points);
    first = text;
  }
  if (lost_pairs == 2) first += " (also between one later pair of frames)";
  if (lost_pairs > 2)
    first += " (also between " + std::to_string(lost_pairs - 1) + " later pairs of frames)";
  if (lost_pairs > 0) return first;
  if (!automatic) return "the estimation from the tracks failed (see the log)";
  const auto& candidates = move->GetKeyFrameSelect().GetProtocol();
  const auto favours_f = [](const KeyFrameSelect::KeyFrame& k) { return k.m_gric_h > k.m_gric_f; };
  // Every pair scored better with a homography (GRIC): a camera that only turned, but also one
  // that moved over tracks mostly on one plane, whose few tracks off it show the parallax. The
  // widest pair's homography support tells which the shot is like; the clause gives both
  // remedies, and each has solved such shots (a 24 mm shot over a textured ground with boxes:
  // the homography explains 91 % of the widest pair's tracks, and two key frames chosen far
  // apart solve it).
  if (searched && !candidates.empty() &&
      std::none_of(candidates.begin(), candidates.end(), favours_f)) {
    const KeyFrameSelect::KeyFrame& widest = candidates.back();
    const long a = widest.m_first_image.IsNull() ? -1L : widest.m_first_image->GetIndex();
    const long b = widest.m_second_image.IsNull() ? -1L : widest.m_second_image->GetIndex();
    char text[700];
    std::snprintf(text, sizeof text,
                  "the key-frame search found no pair of frames that a fundamental matrix "
                  "explained better than a homography (for the widest pair, frames %ld and %ld, "
                  "the homography explains %d of %lu tracks: a camera that only turns, or tracks "
                  "mostly on one plane); for a camera that only turns choose the rotation motion, "
                  "for one that moved choose two key frames far apart yourself, such as the "
                  "widest pair (key-frame list 10036: manual, first key frame 10037 to %ld, "
                  "second key frame 10038 to %ld)",
                  a, b, widest.m_num_supported_h,
                  static_cast<unsigned long>(widest.m_correspondences.size()), a, b);
    return text;
  }
  // Pairs with parallax whose trial reconstructions all failed, and so did the pair forced at the
  // end of the pass: without a focal length the trial starts from the standard lens, too far from
  // a wide-angle one.
  const bool started = std::any_of(candidates.begin(), candidates.end(),
                                   [&favours_f](const KeyFrameSelect::KeyFrame& k) {
                                     return favours_f(k) && k.m_num_3d_points >= kMinLinks;
                                   });
  if (std::any_of(candidates.begin(), candidates.end(), favours_f) && !started &&
      move->GetParameter().m_focal_mode != FeatureMapMove::Parameter::eFixed) {
    char text[400];
    std::snprintf(text, sizeof text,
                  "pairs of frames showed parallax, but none started a reconstruction from the "
                  "standard lens (%.0f mm, 35 mm equivalent), as with a wide-angle lens; give the "
                  "lens's focal length (focal-length list 10031: fixed, prior focal length in 35 "
                  "mm equivalent 10034) and track again",
                  PerspectiveCamera::GetStandardLensFocalLength35mmEquivalent());
    return text;
  }
  if (searched && candidates.empty())
    return "no two frames shared enough tracks to start the reconstruction from";
  return "the estimation from the tracks failed (see the log)";
}

void MainDialog::FinishTracking() {
  logging::Message(logging::Debug, "MainDialog::FinishTracking: reached");
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  const SharedPtr<FeatureMap> map = tracker ? tracker->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "MainDialog::FinishTracking: feature map not set");
    return;
  }
  // The frames the run was given, and those of them it reconstructed: the solved ones when it
  // solved cameras, else the tracked ones. Each frame counts once, whatever the map lists.
  const bool solves = std::any_of(tracker->GetPasses().begin(), tracker->GetPasses().end(),
                                  [](const uic::MetaCTracker::TrackPass& p) {
                                    return p.m_steps.GetBitMaskValue(16 | 32 | 64);
                                  });
  const long step = tracker->GetFrameStep();
  std::unordered_set<const FeatureImage*> given;
  for (long i = tracker->GetStartFrame(); step > 0 && i <= tracker->GetEndFrame(); i += step)
    if (i >= 0 && i < tracker->GetNumImages())
      given.insert(tracker->GetFeatureImageFromListIndex(static_cast<int>(i)).GetPtr());
  const bool solved_some = solves && tracker->HasReconstructionInMemory();
  std::unordered_set<const FeatureImage*> done;
  for (const auto& f : solved_some ? map->GetSolvedFImageList() : map->GetFeatureImageList())
    if (given.count(f.GetPtr()) != 0) done.insert(f.GetPtr());
  const long expected = static_cast<long>(given.size());
  const long actual = static_cast<long>(done.size());
  // A stopped run, whether the user or a script stopped it, says so and what it left.
  const bool stopped = m_run_stopped || tracker->WasStopped();
  // A run that was to solve cameras and ended with none, unasked, says why; it reconstructed
  // nothing, whatever frames it tracked, so it gives no count.
  const bool no_camera = solves && !stopped && !tracker->HasReconstructionInMemory();
  // Frames too plain to track stop the run: they are named, and not as a fault of the tracks.
  std::string plain = PlainFramesWord(*tracker);
  if (!plain.empty())
    logging::Message(logging::Warning, "MainDialog::FinishTracking: plain frames: %s",
                     plain.c_str());
  std::string message;
  if (stopped) {
    message = stopped_run_word(*tracker, *map, given, solves, plain);
  } else if (actual != expected) {
    char text[256];
    std::snprintf(text, sizeof text, GeLoadString(10225).GetStd().c_str(), static_cast<int>(actual),
                  static_cast<int>(expected));
    if (!no_camera) message = text;
    // The run stops at a frame it cannot read: the user learns which, and why.
    const std::string problem = FirstUntrackedImageProblem(*tracker, *map);
    if (!problem.empty()) message += (message.empty() ? "" : " ") + problem + ".";
    if (!no_camera && !plain.empty()) {
      plain[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(plain[0])));
      message += " " + plain + ".";
    }
    // Neither: the solve left frames out it had tracks for.
    if (!no_camera && !m_run_stopped && solved_some && problem.empty() && plain.empty())
      message += " " + UnsolvedFramesWord(*tracker, done) + ".";
  }
  if (no_camera) {
    const bool tracks = std::any_of(
        tracker->GetPasses().begin(), tracker->GetPasses().end(),
        [](const uic::MetaCTracker::TrackPass& p) { return p.m_steps.GetBitMaskValue(1 | 2 | 4); });
    const std::string reason = plain.empty() ? NoCameraReason(*map, tracks) : plain;
    logging::Message(logging::Warning, "MainDialog::FinishTracking: no camera solved: %s",
                     reason.c_str());
    if (!message.empty()) message += " ";
    message += "No camera was solved: " + reason + ".";
  }
  // A run that solved cameras from a start or an adjustment it could see was unsound says so:
  // the figures look like a success and are not one.
  if (solves && !stopped && tracker->HasReconstructionInMemory()) {
    const std::vector<std::string> doubts = map->GetSolveDoubts();
    if (!doubts.empty()) {
      std::string reasons;
      for (const std::string& d : doubts) reasons += (reasons.empty() ? "" : "; ") + d;
      logging::Message(logging::Warning, "MainDialog::FinishTracking: unreliable solve: %s",
                       reasons.c_str());
      if (!message.empty()) message += " ";
      message += "The solve is unreliable: " + reasons + ". Check the cameras before using them.";
    }
  }
  if (!message.empty()) MessageDialog(String(message.c_str()));
  uic::ViewerBase* viewer = DialogViewer();
  if (tracker->HasReconstructionInMemory()) {
    // The solved points and the scene replace the tracking layers.
    BitMask flags = GetCurrentDrawFlags();
    flags.SetBitMaskValue(0xE00 | 0xA000, false);
    flags.SetBitMaskValue(0x2 | 0x4C, true);
    flags.SetBitMaskValue(0x10, false);
    SetCurrentDrawFlags(flags);
    if (viewer) viewer->SetViewOptionDrawFlags(flags);
    RepaintDisplay();
    UpdateTopbarMenu();
    logging::Message(logging::Debug, "MainDialog::FinishTracking: new viewoptions set");
  }
  if (viewer) viewer->SetEditMode(uic::ViewerBase::eEditNone);
  UpdateViewOptionState(eTracking);
  m_controller->SetCurrentFrame(static_cast<unsigned long>(m_current_start), false);
  DisableWhileTracking(false);
}

void MainDialog::UpdateTrackingStepCheckboxes() { SetTrackingStepCheckboxes(BitMask(7)); }

BitMask MainDialog::GetTrackingSteps() const {
  BitMask steps;
  const long boxes[3] = {10025, 10026, 10027};
  for (int i = 0; i < 3; ++i) {
    bool on = false;
    if (GetBool(boxes[i], on) && on) steps.SetBitMaskValue(1u << i, true);
  }
  return steps;
}

void MainDialog::DisableWhileTracking(bool /*on*/) {}

// ---------------------------------------------------------------------------------------------
// Sequence and project files

void MainDialog::LoadSequence() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) return;
  if (tracker->GetNumImages() > 0 &&
      !QuestionDialog(String("This will delete your current tracking data. Continue?")))
    return;
  Filename name;
  const String title = GeLoadString(10242);
  if (!name.FileSelect(2, 0, &title)) return;
  if (!*name.GetCString8()) {
    MessageDialog(String("GetImageList: empty filename"));
    return;
  }
  const SharedPtr<ImageList> list = GetImageListFromFile(name.GetCString8(), -1, -1);
  SetString(10054, name.GetDirectory().GetString());
  if (list.IsNull()) {
    MessageDialog(String("GetImageList: failed"));
    return;
  }
  // The run and the writer use the frames and images the new sequence replaces.
  StopAndJoinThreads();
  // The new sequence is tracked as in a new window: nothing of the earlier runs, undo steps or
  // settings stays in the tracking engine.
  tracker->RenewEngine();
  long refused = m_controller->SetSequence(list);
  // The sequence is the folder's (any of its images picks it): a picked image that cannot be read
  // is one damaged frame of it like any other, and the sequence takes its size from one that can.
  if ((refused != 0 || tracker->GetNumImages() == 0) && list->GetNumberOfImages() > 1 &&
      !unreadable_image_reason(name.GetCString8()).empty()) {
    const unsigned long picked = static_cast<unsigned long>(list->GetSelected());
    for (unsigned long i = 0; i < static_cast<unsigned long>(list->GetNumberOfImages()); ++i) {
      if (i == picked || !unreadable_image_reason(list->GetName(i)).empty()) continue;
      list->SetSelected(i);
      refused = m_controller->SetSequence(list);
      if (refused == 0 && tracker->GetNumImages() > 0) break;
    }
  }
  // The tracking data are gone: the earlier project's file is no longer this data's, and a save
  // over it would replace that project with the new sequence.
  m_project_file = Filename();
  const long n = tracker->GetNumImages();
  if (refused != 0 || n == 0) {
    // The tracker's old data went with the refused list: nothing is left to track.
    ShowNoProject();
    std::string text = GeLoadString(10224).GetStd();
    std::string reason = unreadable_image_reason(name.GetCString8());
    const char* picked = name.GetCString8();
    const char* base = std::strrchr(picked, '/');
    base = base ? base + 1 : picked;
    const long length = static_cast<long>(std::strlen(base));
    // A number past a frame index (a time stamp such as frame_1702650000040.png) leaves out every
    // file of the sequence, the picked one too.
    if (reason.empty() && StrNumMatch(base, length, base, length) == -6) {
      char line[1024];
      std::snprintf(line, sizeof line, GeLoadString(10227).GetStd().c_str(), base);
      reason = line;
    }
    if (!reason.empty()) text += " " + reason + ".";
    logging::Message(logging::Warning, "MainDialog::LoadSequence: %s", text.c_str());
    MessageDialog(String(text.c_str()));
    return;
  }
  SetEditBackdrop(tracker);
  SetupDefaults();
  m_display_area.EnableDrawLogo(false);
  uic::UndoMgr::GetStack().Clear();
  UpdateUndoWidgets(true);
  m_num_images = n;
  m_current_start = 0;
  m_current_end = static_cast<std::int32_t>(n - 1);
  SetFrameField(10005, 0, 0, n - 2);
  SetFrameField(10009, n - 1, 1, n - 1);
  for (long id : {10007, 10037, 10038}) SetFrameField(id, 0, 0, n - 1);
  SetMenuState(eSequenceIdle);
  ShowImageView();
  UpdateInfoWidget();
  UpdateFImageInfoWidget(0);
  m_controller->SetCurrentFrame(0, true);
}

bool MainDialog::OpenProject() {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) return false;
  // Opening replaces the tracking data and the user's objects as loading a sequence does.
  if (tracker->GetNumImages() > 0 &&
      !QuestionDialog(String("This will delete your current tracking data. Continue?")))
    return false;
  Filename name;
  const String title = GeLoadString(10244);
  if (!name.FileSelect(0, 0, &title)) {
    logging::Message(logging::Warning, "MainDialog::OpenProject: cant't select file");
    return false;
  }
  if (!name.CheckSuffix(String("tpj"))) {
    logging::Message(logging::Debug, "MainDialog::OpenProject: unknown file suffix");
    char text[128];
    std::snprintf(text, sizeof text, GeLoadString(10250).GetStd().c_str(), "tpj");
    MessageDialog(String(text));
    return false;
  }
  if (!*name.GetCString8()) {
    MessageDialog(String("MainDialog::OpenProject: empty filename"));
    return false;
  }
  // The run and the writer use the data the project replaces.
  StopAndJoinThreads();
  // The previous project's grid alignment must not carry over to the opened one. The realignment
  // refills the scene from the data it moves, so it comes before the scene is cleared: the scene
  // then holds nothing of the data the load replaces. The user did not take this step: it pushes
  // no undo step, which could be refused (a false word) or drop an older one.
  if (uic::ViewerBase* viewer = DialogViewer()) viewer->AlignGroundGridAndSyncScene(false);
  // The project is solved as in a new window: nothing of the earlier runs, undo steps or settings
  // stays in the tracking engine (its scene included).
  tracker->RenewEngine();
  // From here the data is no longer the previous project's: a failed load must not leave its file
  // as the target a later save would overwrite with what was read.
  m_project_file = Filename();
  std::string skipped, error;
  if (!FileIO::LoadProject(name.GetCString8(), tracker, &skipped, &error)) {
    // Whatever was read is dropped with the earlier project the user agreed to lose: the dialog
    // and the tracker both start afresh.
    m_controller->ClearAll();
    ShowNoProject();
    // A file that cannot be opened at all: the system's reason says more than the reader's line.
    if (std::FILE* file = std::fopen(name.GetCString8(), "rb"))
      std::fclose(file);
    else
      error = std::string("cannot be opened: ") + std::strerror(errno);
    std::string text = "MainDialog::OpenProject: open project failed!";
    if (!error.empty()) text += " \"" + std::string(name.GetCString8()) + "\": " + error + ".";
    MessageDialog(String(text.c_str()));
    return false;
  }
  m_num_images = tracker->GetNumImages();
  if (m_num_images == 0) {
    // Unlike a load that failed, this one replaced the project: a dialog left as it was would show
    // and save the project that is gone, so it starts as a fresh one.
    ShowNoProject();
    return false;
  }
  SetupDefaults();
  const auto& frames = tracker->GetFeatureImageList();
  // The distortion field shows what the frames carry, not the default 0.
  if (!frames.front().IsNull())
    SetReal(10051, frames.front()->GetCamera().GetNormalizedK3(), -0.2, 0.2, 0.001, FORMAT_REAL);
  // So do the aspect fields: an aspect typed before the save is kept in the pixel sizes.
  ShowFileField(10017);
  ShowFileField(10019);
  // The project's solve goes on with its own motion: a refinement of a rotation solve run as a
  // free move would find no reconstruction of its own, or the wrong model.
  if (dynamic_cast<const FeatureMapSphere*>(tracker->GetFeatureMap().GetPtr())) {
    SetLong(10030, 1);
    SetMotionConstraint();
  }
  // So does its focal length: a zoom solve refined with one focal length would lose its own.
  if (!tracker->GetFeatureMap().IsNull() && HasVaryingFocalLength(*tracker->GetFeatureMap())) {
    SetLong(10031, 1);
    SetFocalConstraint();
  }
  if (!frames.front().IsNull() && !frames.front()->GetFileName().empty()) SetEditBackdrop(tracker);
  const long last = static_cast<long>(m_num_images - 1);
  m_current_start = static_cast<std::int32_t>(
      tracker->GetStartFrame() < m_num_images ? tracker->GetStartFrame() : 0);
  m_current_end = static_cast<std::int32_t>(
      tracker->GetEndFrame() < m_num_images ? tracker->GetEndFrame() : last);
  SetFrameField(10005, m_current_start, 0, last);
  SetFrameField(10009, m_current_end, m_current_start + 1, last);
  SetFrameField(10007, m_current_start, m_current_start, m_current_end);
  SetMenuState(eSequenceIdle);
  m_display_area.EnableDrawLogo(false);
  uic::UndoMgr::GetStack().Clear();
  UpdateUndoWidgets(true);
  ShowImageView();
  UpdateInfoWidget();
  UpdateFImageInfoWidget(0);
  ResetGlobalSceneScale();
  // Forced: the viewers were cleared, and with frame 0 already current an unforced call would
  // leave the display empty until the slider moved.
  m_controller->SetCurrentFrame(0, true);
  // Only a project that was read whole becomes the one a later save writes to: saving one read
  // without some of its fields over its file would lose them, so Save asks for a name instead.
  m_project_file = skipped.empty() ? name : Filename();
  if (!skipped.empty()) {
    const std::string text =
        "The project was opened without the fields this version does not "
        "know (" +
        skipped + "). Save it under a new name to keep the file.";
    MessageDialog(String(text.c_str()));
  }
  logging::Message(logging::Debug, "MainDialog::OpenProject: succeed.");
  return true;
}

bool MainDialog::SaveProject() {
  const uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) return false;
  // The file would be written from data the tracking thread changes.
  if (RefusedWhileTracking("MainDialog::SaveProject", "save the project")) return false;
  // A project without frames holds nothing to open again.
  if (tracker->GetNumImages() == 0) {
    logging::Message(logging::Warning, "MainDialog::SaveProject: no sequence loaded, not saved");
    MessageDialog(GeLoadString(10212));
    return false;
  }
  Filename name = m_project_file;
  if (!name.Content()) {
    const String title = GeLoadString(10243);
    if (!name.FileSelect(0, 1, &title)) {
      logging::Message(logging::Warning, "MainDialog::SaveProject: cant't select file");
      return false;
    }
    if (!name.CheckSuffix(String("tpj"))) {
      logging::Message(logging::Debug,
                       "MainDialog::SaveProject: Correcting save project filename suffix to \"%s\"",
                       "tpj");
      name.SetSuffix(String("tpj"));
    }
  }
  if (!*name.GetCString8()) {
    MessageDialog(String("MainDialog::SaveProject: empty filename"));
    return false;
  }
  std::string error;
  if (!FileIO::SaveProject(*tracker, name.GetCString8(), true, &error)) {
    std::string text = "MainDialog::SaveProject: save project failed!";
    if (!error.empty()) text += " " + error + ".";
    MessageDialog(String(text.c_str()));
    return false;
  }
  // Only a name that was written to is kept: after a failure the next save asks again.
  m_project_file = name;
  logging::Message(logging::Debug, "MainDialog::SaveProject: Saving project to \"%s\"",
                   name.GetCString8());
  return true;
}

bool MainDialog::LoadBackdropSequence() {
  Filename name;
  const String title = GeLoadString(10245);
  if (!name.FileSelect(2, 0, &title)) return false;
  if (!*name.GetCString8()) {
    MessageDialog(String("GetImageList: empty filename"));
    return false;
  }
  // A name that matches no image would leave the old backdrop fields in place: a failure too.
  const SharedPtr<ImageList> list = GetImageListFromFile(name.GetCString8(), -1, -1);
  if (list.IsNull() || list->GetNumberOfImages() == 0) {
    MessageDialog(String("GetImageList: failed"));
    return false;
  }
  SetEditBackdrop(list.GetPtr());
  return true;
}

std::span<const MainDialog::FileField> MainDialog::GetFileFields() { return kFileFields; }

bool MainDialog::RefusedTypedValue(long id) {
  if (std::none_of(std::begin(kFileFields), std::end(kFileFields),
                   [id](const FileField& f) { return f.id == id; }))
    return false;
  double v = 0;
  std::string reason;
  if (!GetReal(id, v))
    reason = "it is no number";
  else if (!DataBaseOut::IsKeptFloat(v))
    reason = "a 4-byte float of the project file cannot keep it";
  else if ((id == 10017 || id == 10019) && !(v > 0.0))
    reason = "it is not above 0";  // the cameras would take no pixel size from it
  if (reason.empty()) return false;
  RefuseTypedValue(id, TypedText(id), reason);
  return true;
}

std::string MainDialog::TypedText(long id) const {
  double v = 0;
  if (GetReal(id, v)) return float_text(v);
  // A text the field could not read as a number ("1,5", "  2 ", nothing): quoted as typed, not as
  // the 0 it reads as.
  String text;
  GetString(id, text);
  return "\"" + text.GetStd() + "\"";
}

bool MainDialog::RefusedForCameras(long id, double typed, const std::function<void()>& apply) {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) {
    apply();
    return false;
  }
  // The cameras as they were, with the frames' mark of a distortion to estimate (a typed k3 clears
  // it): a refused value puts them back exactly, a taken one is an undo step that does.
  uic::CameraEditCmd::Cameras before(*tracker);
  apply();
  const std::string unkept = unkept_camera_value(*tracker);
  if (unkept.empty()) {
    uic::UndoMgr::PushCommand(new uic::CameraEditCmd(tracker, std::move(before)));
    return false;
  }
  before.Swap(*tracker);
  RefuseTypedValue(id, float_text(typed),
                   "it would give the cameras " + unkept +
                       ", which a 4-byte float of the project file cannot keep");
  return true;
}

void MainDialog::RefuseTypedValue(long id, const std::string& typed, const std::string& reason) {
  const char* label = "";
  for (const FileField& f : kFileFields)
    if (f.id == id) label = f.label;
  const std::string text =
      std::string("The ") + label + " " + typed + " was not taken: " + reason + ".";
  logging::Message(logging::Warning, "MainDialog::Command: %s", text.c_str());
  ShowFileField(id);
  MessageDialog(String(text.c_str()));
}

void MainDialog::ShowFileField(long id) {
  const uic::MetaCTracker* tracker = m_controller->GetCTracker();
  const PerspectiveCamera* camera = nullptr;
  if (tracker && !tracker->GetFeatureImageList().empty() &&
      !tracker->GetFeatureImageList().front().IsNull())
    camera = &tracker->GetFeatureImageList().front()->GetCamera();
  const bool sized = camera && camera->PixelSizeY() > 0.0 && camera->Height() > 0;
  switch (id) {
    case 10017:
      // Width over height of the picture the cameras give.
      if (sized)
        ShowImageAspect(camera->PixelSizeX() * camera->Width() /
                        (camera->PixelSizeY() * camera->Height()));
      break;
    case 10019:
      if (sized)
        SetReal(10019, camera->PixelSizeX() / camera->PixelSizeY(), -kHuge, kHuge, 1.0,
                FORMAT_REAL);
      break;
    case 10051:
      SetReal(10051, camera ? camera->GetNormalizedK3() : 0.0, -0.2, 0.2, 0.001, FORMAT_REAL);
      break;
    case 10084:
      UpdatePolygonMaskWidgets();
      break;
    default:
      UpdateSceneObjectWidgets();  // the object's opacity and placement
      break;
  }
}

void MainDialog::SetImageAspects(double image_aspect) {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) return;
  bool override_pixels = false;
  double pixel_aspect = 0;
  if (GetBool(10020, override_pixels) && override_pixels && GetReal(10019, pixel_aspect) &&
      pixel_aspect > 0) {
    tracker->SetPixelAspects(pixel_aspect, 22.0);
  } else {
    const PerspectiveCamera* camera = tracker->GetInitCamera();
    tracker->SetCameraAspects(image_aspect, camera ? camera->GetDiagonalSensorSize() : 16.0);
  }
  // The picture takes the new shape the cameras now have.
  if (uic::ViewerBase* viewer = DialogViewer()) {
    viewer->SetImageAspectRatio(image_aspect);
    viewer->Reset();
  }
  RepaintDisplay();
}

void MainDialog::UpdatePixelAspectWidgets() {
  const uic::MetaCTracker* tracker = m_controller->GetCTracker();
  const PerspectiveCamera* camera = tracker ? tracker->GetInitCamera() : nullptr;
  if (!camera) return;
  logging::Message(logging::Debug, "MainDialog::UpdatePixelAspectWidgets:");
  if (camera->PixelSizeY() == 0.0) return;
  logging::Message(logging::Debug, "MainDialog::UpdatePixelAspectWidgets: psy=%f mm",
                   camera->PixelSizeY());
  SetReal(10019, camera->PixelSizeX() / camera->PixelSizeY(), -kHuge, kHuge, 1.0, FORMAT_REAL);
}

void MainDialog::SetPixelAspects(double pixel_aspect) {
  if (uic::MetaCTracker* tracker = m_controller->GetCTracker())
    tracker->SetPixelAspects(pixel_aspect, 22.0);
}

void MainDialog::SetRadialDistortion(double k3) const {
  uic::MetaCTracker* tracker = m_controller->GetCTracker();
  if (!tracker) return;
  for (const auto& frame : tracker->GetFeatureImageList()) {
    if (frame.IsNull()) continue;
    frame->SetBitMaskValue(0x10000, false);
    frame->GetCameraRef().SetNormalizedK3(k3);
  }
}

void MainDialog::ResetGlobalSceneScale() {
  m_global_scene_scale = 1.0;
  m_reference_distance = -1.0;
  Enable(10093, false);
}
