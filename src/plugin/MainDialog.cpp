#include "plugin/MainDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "core/Logging.h"
#include "core/Preferences.h"
#include "core/ProductInfo.h"
#include "core/TaskServer.h"
#include "image/ImageList.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "plugin/Tracker.h"
#include "sdk/HostApi.h"
#include "viewer/Controller.h"

namespace {

constexpr double kDegree = 0.017453292519943295;  // radians
constexpr double kHuge = 1e308;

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

}  // namespace

MainDialog::MainDialog() {
  m_controller = uic::Controller::GetInstance();
  m_controller->SetCTracker(new uic::Tracker());
  js::SetupGlobalTaskServer(-4);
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
  m_controller->NotifySettingsChange();
}

MainDialog::~MainDialog() {
  // The tracking thread uses the worker pool: it must end before the pool goes.
  StopAndJoinThreads();
  js::CleanupGlobalTaskServer();
  // The sink dies with this dialog: later lines go to the standard error stream again.
  logging::RemoveOutputFunction(&m_log_writer);
}

void MainDialog::StopAndJoinThreads() {
  // The writer reads the tracker's image cache: it ends before anything is cleared.
  m_undist_writer.StopAndJoin();
  if (uic::MetaCTracker* tracker = m_controller->GetCTracker()) tracker->JoinTrackingThread();
}

bool MainDialog::CreateLayout() {
  logging::Message(logging::Debug, "MainDialog::CreateLayout:");
  GeDialog::CreateLayout();
  const bool result = LoadDialogResource(10001, nullptr, 0);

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

  SetMenuState(eNoSequence);
  // A run must not go on while the project is cleared under it.
  StopAndJoinThreads();
  m_project_file = Filename();
  SetupDefaults();
  DeactivateAllSelectionWidgets();
  return result;
}

void MainDialog::SetupDefaults() {
  SetColorField(10118, Vector{0.2, 0.7, 0.7}, 1.0, 1.0, 0);
  SetColorField(10120, Vector{0.7, 0.7, 0.5}, 1.0, 1.0, 0);
  SetColorField(10097, Vector{0.7, 0.1, 0.0}, 1.0, 1.0, 0);
  SetColorField(10083, Vector{0.0, 0.1, 1.0}, 1.0, 1.0, 0);
  SetReal(10098, 1.0, 0.0, 1.0, 0.05, FORMAT_PERCENT);
  SetReal(10084, 0.5, 0.0, 1.0, 0.05, FORMAT_PERCENT);
  SetReal(10051, 0.0, -0.2, 0.2, 0.001, FORMAT_REAL);
  SetReal(10116, 0.0, -kHuge, kHuge, 1.0, FORMAT_FRAMES);
  SetReal(10117, 1000.0, 10.0, 3000.0, 1.0, FORMAT_LONG);
  SetBool(10020, false);
  SetLong(10018, 0);
  Enable(10017, false);
  Enable(10019, false);
  SetReal(10021, 25.0, 0.0, 300.0, 1.0, FORMAT_LONG);
  SetTrackingStepCheckboxes(BitMask(7));
  Enable(10032, false);

  ResetPriorCameraFOV();
  SetEditMaxFPoint2D(1000);

  SetEitMinTrackLength(5);
  SetLong(10043, 0);
  SetLong(10044, 0);

  SetString(10056, String("undist"));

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

  for (long id : {10005, 10009, 10007}) SetReal(id, 0.0, 0.0, 0.0, 1.0, FORMAT_FRAMES);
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
  const double f = PerspectiveCamera::GetStandardLensFocalLength35mmEquivalent();
  PerspectiveCamera camera;
  camera.SetFocalLength35mmEquivalent(f);
  SetEditPriorFOV(camera.GetHorizontalFieldOfView());
  SetEditPriorF35(f);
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
  // A run must not go on while the project is cleared under it.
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
  char text[128];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(map->GetNumFPoint3D()));
  SetString(10131, String(text));
  const double error = map->GetFinalRMSE();
  std::snprintf(text, sizeof text, "%.4f pel", error);
  SetString(10133, String(text));
  std::snprintf(text, sizeof text, "%.2f%%", 100.0 * RMSEtoQuality(error));
  SetString(10132, String(text));
}

void MainDialog::UndistImageSequence(UndistToolCommand cmd) {
  logging::Message(logging::Debug, "MainDialog::UndistImageSequence: cmd %d", static_cast<int>(cmd));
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
      if (const uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker())
        m_undist_writer.StartSaving(*tracker, text.c_str(), static_cast<unsigned>(format));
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
