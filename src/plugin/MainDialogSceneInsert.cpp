// The main dialog's side of the host document: the snapshot of the solved result in the host's
// conventions, and its insertion as camera, point nulls, locators and backdrop.

#include "plugin/MainDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "image/ImageList.h"
#include "model/FeatureImage.h"
#include "model/FeatureMapper.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "model/Scene.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapMove.h"
#include "render/KVRObject.h"
#include "render/KVRObject_Cone.h"
#include "render/KVRObject_Rect.h"
#include "render/KVRObject_TriMesh.h"
#include "sdk/BaseDocument.h"
#include "sdk/BaseMaterial.h"
#include "sdk/BaseObject.h"
#include "sdk/CTrack.h"
#include "sdk/HostApi.h"
#include "viewer/Controller.h"
#include "viewer/MetaCTracker.h"

namespace {

// Each value is a single bit of a point's bit mask, so two can be tested in one call: 2 | 32 = 34
// covers invalid and not exported points.
constexpr unsigned kPointInvalid = 2, kPointNotExported = 32, kPointLocator = 256;

// Host atoms the insert holds until the document takes them; freed when it does not.
struct FreeObject {
  // Host objects have to go back through the host's own Free, not through delete. Cameras and
  // polygon objects use this deleter too, since their pointers convert to BaseObject.
  void operator()(BaseObject* o) const { BaseObject::Free(o); }
};
struct FreeMaterial {
  void operator()(BaseMaterial* m) const { BaseMaterial::Free(m); }
};
struct FreeTrack {
  void operator()(CTrack* t) const { CTrack::Free(t); }
};
using ObjectPtr = std::unique_ptr<BaseObject, FreeObject>;
using MaterialPtr = std::unique_ptr<BaseMaterial, FreeMaterial>;
using TrackPtr = std::unique_ptr<CTrack, FreeTrack>;

// A tracker position in host axes: s (x, -y, z).
Vector host_position(double s, double x, double y, double z) {
  // The host's y axis points the other way, so only y changes its sign: scale 2 turns (1, 3, 5)
  // into (2, -6, 10). Positions that already carry a negated y, such as LocalCamera's, must not
  // pass through here.
  return Vector{s * x, -s * y, s * z};
}

// The point nulls' and locators' size: the single-precision 0.2 the host gets.
const Vector kNullScale{static_cast<double>(0.2f), static_cast<double>(0.2f),
                        static_cast<double>(0.2f)};

// The first entry whose file index is n, or -1.
long search_image_index(const ImageList& list, long n) {
  // With files numbered 101, 102 and 103, n = 102 gives 1, the position in the list.
  for (long i = 0; i < list.GetNumberOfImages(); ++i)
    if (list.GetFileIndex(static_cast<unsigned long>(i)) == n) return i;
  return -1;
}

// Adds one key; false when the host could not make it.
bool write_key(CTrack* track, const BaseTime& time, const GeData& value) {
  // The second argument has the curve made when the track has none yet, so a new track needs no
  // preparation before its first key.
  CCurve* curve = track->GetCurve(CC_CURVE, true);
  CKey* key = curve ? CKey::Alloc() : nullptr;
  if (!key) return false;
  key->SetTime(curve, time);
  // Numbers go in as plain values that the curve can interpolate; other types, here the backdrop's
  // file names, are stored as general data.
  if (value.GetType() == GeData::kReal)
    key->SetValue(curve, value.GetReal());
  else
    key->SetGeData(curve, value);
  curve->InsertKey(key);
  return true;
}

ObjectColorProperties colour_properties(const MainDialog& d, long gadget) {
  ObjectColorProperties p;
  p.usecolor = 2;
  double brightness = 1.0;
  d.GetColorField(gadget, p.color, brightness);
  p.xray = false;
  return p;
}

// Tells the host that the document changed and queues the event that refreshes its views. The
// inserts call it last, once their objects are in place.
void update_document(BaseDocument* doc) {
  doc->Message(MSG_UPDATE);
  EventAdd(0);
}

// The object named by a string of the table, or a new null of that name at the document's top;
// null when the host cannot make one.
BaseObject* find_or_make_root(BaseDocument* doc, long name_id, const char* log_line,
                              bool checknames) {
  // The group is recognised by its name alone: once the user renames it, the next insert does not
  // find it and makes a new one.
  const String name = GeLoadString(name_id);
  BaseObject* root = doc->SearchObject(name);
  logging::Message(logging::Debug, log_line, root ? "true" : "false");
  if (root) return root;
  root = BaseObject::Alloc(Onull);
  if (!root) return nullptr;
  root->SetName(name);
  doc->InsertObject(root, nullptr, nullptr, checknames);
  return root;
}

// The frame sees a 3-D point of the reconstruction: the evidence of a solved camera that a
// project file keeps, which lists every frame of its range as reconstructed. A point the user
// deleted counts too: the solve placed the camera by it, and deleting points to insert only the
// camera must not unsolve the frames.
bool sees_3d_point(const FeatureImage& frame) {
  for (const auto& p : frame.GetActiveFPointList())
    if (!p.IsNull() && !p->GetFeaturePoint3D().IsNull()) return true;
  return false;
}

// Frame numbers as ranges: "3, 5-9".
std::string frame_ranges(const std::vector<long>& frames) {
  // The numbers must be in ascending order. In 3, 5, 6 the first pass ends with i = j = 0 and
  // writes "3"; the second moves j from 1 to 2 and writes "5-6". An empty list gives an empty
  // text.
  std::string text;
  for (std::size_t i = 0; i < frames.size();) {
    std::size_t j = i;
    while (j + 1 < frames.size() && frames[j + 1] == frames[j] + 1) ++j;
    if (!text.empty()) text += ", ";
    text += std::to_string(frames[i]);
    if (j > i) text += "-" + std::to_string(frames[j]);
    i = j + 1;
  }
  return text;
}

// The backdrop's images, decided before the document is touched.
struct BackdropPlan {
  // This image goes into the material's colour channel, while the keys change the file from frame
  // to frame. Should the track be impossible to make, the backdrop still shows this one.
  std::string first_image;
  std::vector<std::pair<long, std::string>> keys;  // sequence frame, file
};

}  // namespace

// A camera starts as unsolved, so one that nobody marks as solved gets no keys.
MainDialog::LocalCamera::LocalCamera()
    : m_position(0, 0, 0), m_rotation(0, 0, 0), m_fov(0), m_focal(0), m_index(0), m_solved(false) {}

// The frame rate is left alone; FillTrackingData sets it right after the call.
void MainDialog::TrackingData::Clear() {
  m_cameras.clear();
  m_points.clear();
  m_fileNames.clear();
}

// Returns the number of cameras copied. Each failure returns 0, which InsertTrackingObjects treats
// as nothing to insert; the reason goes only to the log.
int MainDialog::GetTrackingData(TrackingData* data) {
  if (!data) {
    logging::Message(logging::Warning, "GetTrackingData: tracking data NULL");
    return 0;
  }
  uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker();
  if (!tracker) {
    logging::Message(logging::Warning, "GetTrackingData: tracking manager not set");
    return 0;
  }
  const SharedPtr<FeatureMap> map = tracker->GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "GetTrackingData: feature map not set");
    return 0;
  }
  if (tracker->GetFeatureImageList().empty()) {
    logging::Message(logging::Warning, "GetTrackingData: no cameras set");
    return 0;
  }
  long limit = 0;
  GetLong(10117, limit);
  return FillTrackingData(tracker->GetFeatureImageList(), *map, limit, data);
}

// Copies cameras, file names and points out of the reconstruction, so that the insert works on a
// snapshot. Camera values get the host's signs here, points stay in tracker axes, and the scene
// scale is applied to neither.
int MainDialog::FillTrackingData(const std::vector<SharedPtr<FeatureImage>>& frames,
                                 FeatureMap& map, long export_limit, TrackingData* data) {
  const FeatureImage* first = nullptr;
  for (const auto& f : frames)
    if (!f.IsNull()) {
      first = f.GetPtr();
      break;
    }
  // Tested before Clear, so a call without a usable frame leaves the caller's data as it was.
  if (!data || !first) return 0;
  data->Clear();
  data->m_frameRate = map.GetFrameRate();
  // The export marks choose the points of this insert only: they are taken off again below, so
  // that an insert, which is no undo step, leaves the project as it was.
  std::vector<std::pair<FeaturePoint3D*, bool>> marks;
  // Each point's own mark is noted before LimitNumFPoint3DExport changes the marks, so that
  // exactly this state can be put back at the end.
  for (const auto& p : map.GetFPoint3DList())
    if (!p.IsNull()) marks.emplace_back(p.GetPtr(), p->GetBitMaskValue(kPointNotExported));
  // A negative limit would become a huge unsigned number, so -1 is taken as 0.
  map.LimitNumFPoint3DExport(static_cast<unsigned>(std::max(export_limit, 0L)));

  // The frames the reconstruction took in; a free-move solve places them one by one after its
  // key frames, and a stopped run leaves the others with their starting guess.
  std::unordered_set<const FeatureImage*> reconstructed;
  for (const auto& f : map.GetSolvedFImageList()) reconstructed.insert(f.GetPtr());

  for (const auto& frame : frames) {
    // An empty entry adds neither a camera nor a file name, so the two lists stay in step:
    // m_fileNames[k] belongs to m_cameras[k].
    if (frame.IsNull()) continue;
    const PerspectiveCamera& camera = frame->GetCamera();
    LocalCamera local;
    const vm::Vector3& c = camera.C();
    local.m_position = vm::Vector3(c[0], -c[1], c[2]);
    double pan = 0, tilt = 0, roll = 0;
    CameraOperations::GetPTRFromCamera(camera, &pan, &tilt, &roll, nullptr);
    // These are heading, pitch and bank as the rotation keys take them, which is why pan changes
    // its sign here.
    local.m_rotation = vm::Vector3(-pan, tilt, roll);
    local.m_focal = camera.FocalLength();
    local.m_fov = camera.GetHorizontalFieldOfView();
    // This is the frame's own index, used for the key times and for the list of unsolved frames.
    // The start and end of an insert are positions in m_cameras instead.
    local.m_index = static_cast<std::uint32_t>(frame->GetIndex());
    // All three conditions have to hold: the reconstruction took the frame in, the frame is not
    // locked, and it sees a 3-D point. Being listed as solved is not enough, since a loaded
    // project lists every frame of its range.
    local.m_solved = reconstructed.count(frame.GetPtr()) != 0 &&
                     !frame->GetBitMaskValue(FeatureImage::eLocked) && sees_3d_point(*frame);
    data->m_fileNames.push_back(frame->GetFileName());
    data->m_cameras.push_back(local);
  }

  const FeatureMapper mapper(first->GetCamera());
  // A spherical point has a direction but no usable distance, so all of them are put on one sphere
  // around the camera: a focal length of 35 gives a radius of 700.
  const double radius = 20.0 * first->GetCamera().FocalLength();
  for (const auto& p : map.GetFPoint3DList()) {
    if (p.IsNull() || p->GetBitMaskValue(kPointInvalid | kPointNotExported)) continue;
    if (p->GetCoordSystemType() == FeaturePoint3D::eSpherical) {
      // The radius is written into a copy, so the point in the map keeps its own coordinates.
      FeaturePoint3D on_sphere(*p);
      on_sphere[2] = radius;
      FeaturePoint3D cartesian;
      mapper.ToCartesian(on_sphere, &cartesian);
      // Tracker axes like the Cartesian points: the insert turns both into host axes.
      data->m_points.emplace_back(cartesian[0], cartesian[1], cartesian[2]);
    } else {
      data->m_points.emplace_back((*p)[0], (*p)[1], (*p)[2]);
    }
  }
  // This has to stay behind the loop above, which reads the marks. No return may be added between
  // setting the limit and this line, or the project would keep the marks of this insert.
  for (const auto& [point, marked] : marks) point->SetBitMaskValue(kPointNotExported, marked);
  // Unsolved cameras are counted too; InsertTrackingData sorts them out.
  return static_cast<int>(data->m_cameras.size());
}

// Gets the angles by posing a camera with the matrix's columns and asking the same routine that
// reads real cameras, so objects and cameras follow one convention. The heading comes back with
// the camera's sign, and the caller negates it for the host.
void MainDialog::GetRotationHPB(const vm::Matrix3& r, double* heading, double* pitch,
                                double* bank) {
  const vm::Vector3 r0(r(0, 0), r(1, 0), r(2, 0));
  const vm::Vector3 r1(r(0, 1), r(1, 1), r(2, 1));
  const vm::Vector3 r2(-r(0, 2), -r(1, 2), -r(2, 2));
  // Only the rotation matters for the angles. The other values SetCamera asks for are taken from a
  // default camera.
  const PerspectiveCamera defaults;
  PerspectiveCamera camera;
  camera.SetCamera(vm::Vector3(0, 0, 0), r1, r0, r2, static_cast<int>(defaults.Width()),
                   static_cast<int>(defaults.Height()), defaults.RadialDistortionK3(),
                   defaults.PixelSizeX(), defaults.PixelSizeY(), defaults.RadialDistortionK5(),
                   defaults.RdDim(), defaults.RadialDistortionFactorFunction());
  CameraOperations::GetPTRFromCamera(camera, heading, pitch, bank, nullptr);
}

void MainDialog::InsertTrackingObjects() {
  // A run writes the cameras and points copied below, so it has to be stopped first.
  StopAllThreads();
  bool locators = false;
  GetBool(10115, locators);

  TrackingData data;
  const int count = GetTrackingData(&data);
  logging::Message(logging::Debug, "MainDialog::InsertTrackingObjects: got %d cameras", count);
  const uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker();
  // Without a tracker GetTrackingData returns 0, so this branch also catches that case and the
  // code below it can use the tracker without another test.
  if (count == 0) {
    // The user pressed Insert: an insert of nothing is told.
    MessageDialog(!tracker || tracker->GetNumImages() == 0
                      ? GeLoadString(10212)
                      : String("InsertObjects: there is no solved camera, nothing was inserted"));
    return;
  }
  const auto& frames = tracker->GetFeatureImageList();
  const PerspectiveCamera* first_camera =
      frames.empty() || frames.front().IsNull() ? nullptr : &frames.front()->GetCamera();
  InsertTrackingData(data, m_current_start, m_current_end, m_global_scene_scale, first_camera,
                     locators);
}

// Works in two stages: first the switches, the cameras and the backdrop's images are checked, then
// the document is changed. New checks that can refuse the insert belong in the first stage.
void MainDialog::InsertTrackingData(const TrackingData& data, long start, long end, double scale,
                                    const PerspectiveCamera* first_camera, bool locators) {
  bool backdrop = false, camera_on = false, points_on = false, separate = false;
  GetBool(10111, backdrop);
  GetBool(10112, camera_on);
  GetBool(10113, points_on);
  // The backdrop is hung under the common root, which enters the document only with the camera or
  // the points. Tying it to the camera makes sure that the root is inserted.
  backdrop = backdrop && camera_on;
  const long n = static_cast<long>(data.m_cameras.size());
  // The start must be a camera of the list, but the end may lie beyond it because the loops also
  // stop at n: with 100 cameras, 10 to 150 keys positions 10 to 99.
  if (start < 0 || start >= n || end < start) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertTrackingObjects: frames %ld..%ld are not among the %ld "
                     "cameras",
                     start, end, n);
    return;
  }
  // Only solved cameras are keyed: an unsolved frame holds its starting guess (the origin and the
  // prior focal length), which the host would take for a camera.
  std::vector<long> unsolved;
  // The position of the first solved camera in the range. The host camera gets one fixed focal
  // length and aperture, and they are taken from there: if positions 0 and 1 are unsolved, 2
  // supplies them.
  long optics_at = -1;
  for (long k = start; k <= end && k < n; ++k) {
    const LocalCamera& c = data.m_cameras[static_cast<std::size_t>(k)];
    if (!c.m_solved)
      unsolved.push_back(static_cast<long>(c.m_index));
    else if (optics_at < 0)
      optics_at = k;
  }
  if (optics_at < 0) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertTrackingObjects: no camera of frames %ld..%ld is solved; "
                     "nothing inserted",
                     start, end);
    char text[200];
    std::snprintf(text, sizeof text,
                  "InsertObjects: no frame from %ld to %ld has a solved camera, nothing was "
                  "inserted",
                  start, end);
    MessageDialog(String(text));
    return;
  }
  // A camera with a value that is not finite would write NaN keys into the document.
  for (long k = start; k <= end && k < n; ++k) {
    const LocalCamera& c = data.m_cameras[static_cast<std::size_t>(k)];
    // Unsolved cameras write no keys, so a bad value in one of them does not stop the insert.
    if (!c.m_solved) continue;
    bool finite = std::isfinite(c.m_focal) && std::isfinite(c.m_fov);
    for (int i = 0; i < 3; ++i)
      finite = finite && std::isfinite(c.m_position[i]) && std::isfinite(c.m_rotation[i]);
    if (!finite) {
      logging::Message(logging::Warning,
                       "MainDialog::InsertTrackingObjects: the camera of frame %ld has a value "
                       "that is not finite; nothing inserted",
                       k);
      MessageDialog(String("InsertObjects: a camera is not valid, nothing was inserted"));
      return;
    }
  }
  // The host frame on which the first inserted frame lands.
  long offset = 0;
  GetLong(10116, offset);
  BaseDocument* doc = GetActiveDocument();
  if (!doc) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertTrackingObjects:  can't get active document");
    return;
  }
  // The viewport is needed only near the end, to look through the new camera, but it is fetched
  // now so that a missing one stops the insert before anything is changed.
  BaseDraw* viewport = doc->GetBaseDraw(0);
  if (!viewport) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertTrackingObjects: can't get the first viewport");
    return;
  }

  // The backdrop's images first: a backdrop that cannot be made leaves the document as it was.
  BackdropPlan plan;
  if (backdrop) {
    GetBool(10121, separate);
    // The backdrop may use another image sequence than the tracked one, for example the same shot
    // in another size. Otherwise the tracked frames' own files are used.
    if (separate) {
      String folder, file;
      GetString(10123, folder);
      GetString(10124, file);
      const Filename name = Filename(folder) + Filename(file);
      if (!*name.GetCString8()) {
        logging::Message(logging::Warning,
                         "MainDialog::InsertTrackingObjects: get image list: empty filename");
        return;
      }
      const SharedPtr<ImageList> list = GetImageListFromFile(name.GetCString8(), -1, -1);
      if (list.IsNull() || list->GetNumberOfImages() == 0) {
        logging::Message(logging::Warning,
                         "MainDialog::InsertTrackingObjects: get image list failed");
        return;
      }
      long p = 0, number = 0;
      // The field holds a file number, not a list position. A number that is not found gives -1,
      // which becomes 0, so the sequence then starts with its first file.
      if (GetLong(10126, number)) p = std::max(search_image_index(*list, number), 0L);
      plan.first_image = list->GetName(static_cast<unsigned long>(p));
      // A key needs a position that is both from p on and inside the inserted range: with p = 10
      // and frames 0 to 50, positions 10 to 50 get keys.
      for (long j = p; j < list->GetNumberOfImages(); ++j)
        if (start <= j && j <= end)
          plan.keys.emplace_back(j, list->GetName(static_cast<unsigned long>(j)));
    } else {
      if (data.m_fileNames.empty()) {
        logging::Message(logging::Warning,
                         "MainDialog::InsertTrackingObjects:  empty list of filenames");
        return;
      }
      plan.first_image = data.m_fileNames.front();
      for (long k = 0; k < static_cast<long>(data.m_fileNames.size()); ++k)
        if (start <= k && k <= end)
          plan.keys.emplace_back(k, data.m_fileNames[static_cast<std::size_t>(k)]);
    }
  }

  // Everything was checked: from here on the document is changed.
  if (locators) InsertAll3DLocators();
  // The lambda returns nothing, so "return out_of_memory();" logs and leaves in one statement.
  // What the smart pointers still hold is freed on the way out.
  auto out_of_memory = [] {
    logging::Message(logging::Warning, "MainDialog::InsertTrackingObjects: out of memory");
  };
  // The root collects the whole insert and the group the point nulls. Both are filled while this
  // function still owns them and reach the document only at the end, so a failure on the way does
  // not leave them there half filled.
  ObjectPtr group(BaseObject::Alloc(Onull));
  ObjectPtr root(BaseObject::Alloc(Onull));
  std::unique_ptr<CameraObject, FreeObject> camera(CameraObject::Alloc());
  if (!group || !root || !camera) return out_of_memory();
  root->SetName(GeLoadString(10233));
  group->SetName(GeLoadString(10237));
  const ObjectColorProperties colour = colour_properties(*this, 10118);

  for (std::size_t i = 0; i < data.m_points.size(); ++i) {
    logging::Message(logging::Debug, "MainDialog::InsertTrackingObjects: Inserting object %d",
                     static_cast<int>(i));
    // A plain pointer is enough here: nothing between this line and the insertion can leave the
    // function except the null test.
    BaseObject* null = BaseObject::Alloc(Onull);
    if (!null) return out_of_memory();
    null->SetColorProperties(&colour);
    null->SetAbsScale(kNullScale);
    const vm::Vector3& p = data.m_points[i];
    null->SetAbsPos(host_position(scale, p[0], p[1], p[2]));
    doc->InsertObject(null, group.get(), nullptr);
  }

  camera->SetName(GeLoadString(10234));
  CTrack* tracks[6];
  {
    // All six tracks are made before the first is attached, so a failure frees them together and
    // the camera never holds only some of them.
    TrackPtr made[6];
    for (int i = 0; i < 6; ++i) {
      // The first three tracks are position x, y, z and the next three the rotation's components:
      // i = 4 gives rotation and VECTOR_X + 1. The key loops below rely on this order.
      const DescID id(
          DescLevel(i < 3 ? ID_BASEOBJECT_POSITION : ID_BASEOBJECT_ROTATION, DTYPE_VECTOR, 0),
          DescLevel(VECTOR_X + i % 3, DTYPE_REAL, 0));
      made[i].reset(CTrack::Alloc(camera.get(), id));
      if (!made[i]) return out_of_memory();
    }
    for (int i = 0; i < 6; ++i) {
      // The camera owns the track from here on; the plain pointer is kept only to write the keys.
      tracks[i] = made[i].release();
      camera->InsertTrackSorted(tracks[i]);
    }
  }

  const LocalCamera& optics = data.m_cameras[static_cast<std::size_t>(optics_at)];
  camera->SetFocus(optics.m_focal);
  logging::Message(logging::Debug, "MainDialog::InsertTrackingObjects: focal length %f",
                   optics.m_focal);
  // The aperture is the sensor width that gives the solved field of view at this focal length: 18
  // and 90 degrees give 2 * 18 * tan(45 degrees) = 36.
  camera->SetAperture(2.0 * optics.m_focal * std::tan(optics.m_fov / 2.0));
  logging::Message(logging::Debug, "MainDialog::InsertTrackingObjects: horiz. fov %f",
                   optics.m_fov);

  // The host takes whole frames per second, so the rate is rounded: 29.97 becomes 30 and 23.976
  // becomes 24. A rate below 0.5 becomes 0, and BaseTime would then divide by it.
  long fps = static_cast<long>(data.m_frameRate + 0.5);
  if (fps < 1) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertTrackingObjects: frame rate %g, 25 fps taken",
                     data.m_frameRate);
    fps = 25;
  }
  // Moves the range to the offset: with start 10 and offset 100, frame 10 falls on host frame 100
  // and frame 15 on 105, which is 4.2 seconds at 25 fps.
  auto time_of = [&](long frame) {
    return BaseTime(static_cast<double>(frame - start + offset), static_cast<double>(fps));
  };

  for (long k = start; k <= end && k < n; ++k) {
    const LocalCamera& c = data.m_cameras[static_cast<std::size_t>(k)];
    if (!c.m_solved) continue;
    // The scene scale comes in here for the camera and in host_position for the points. Both have
    // to use the same value, or the camera would no longer fit the points.
    const vm::Vector3 v = c.m_position * scale;
    for (int i = 0; i < 3; ++i)
      if (!write_key(tracks[i], time_of(c.m_index), GeData(v[i]))) return out_of_memory();
  }
  // Rotations are keyed as stored, since angles do not depend on the scene scale. A skipped
  // unsolved frame leaves a gap that the host bridges between the neighbouring keys.
  for (long k = start; k <= end && k < n; ++k) {
    const LocalCamera& c = data.m_cameras[static_cast<std::size_t>(k)];
    if (!c.m_solved) continue;
    for (int i = 0; i < 3; ++i)
      if (!write_key(tracks[3 + i], time_of(c.m_index), GeData(c.m_rotation[i])))
        return out_of_memory();
  }

  if (backdrop) {
    ObjectPtr background(BaseObject::Alloc(Obackground));
    MaterialPtr material(BaseMaterial::Alloc(Mmaterial));
    if (!background || !material) return out_of_memory();
    // The tag has no owner until it is inserted, so nothing that can fail may come between these
    // lines.
    TextureTag* tag = TextureTag::Alloc();
    if (!tag) return out_of_memory();
    background->InsertTag(tag);  // the background owns it from here
    background->SetName(GeLoadString(10235));
    material->SetName(GeLoadString(10236));
    BaseContainer tag_data = tag->GetData();
    tag_data.SetLong(TEXTURETAG_PROJECTION, 4);
    tag_data.SetLong(TEXTURETAG_TILE, 0);
    tag->SetData(tag_data, true);

    BaseChannel* channel = material->GetChannel(CHANNEL_COLOR);
    if (channel) {
      BaseContainer channel_data = channel->GetData();
      channel_data.SetString(BASECHANNEL_TEXTURE, String(plan.first_image));
      channel->SetData(channel_data);
    }
    BaseShader* shader = material->GetFirstShader();
    const DescID file_id(DescLevel(BITMAPSHADER_FILENAME, DTYPE_FILENAME, 0));
    // A track the shader already has is used again. A new one stays with new_track until its keys
    // are written, so that it is freed if a key fails.
    CTrack* track = shader ? shader->FindCTrack(file_id) : nullptr;
    TrackPtr new_track(track || !shader ? nullptr : CTrack::Alloc(shader, file_id));
    if (!track) track = new_track.get();
    // Without a shader or a track the user is told, but the backdrop is still inserted; it then
    // gets no file keys.
    if (!track) {
      MessageDialog(String("InsertObjects: Problem creating CTrack"));
    } else {
      for (const auto& [frame, file] : plan.keys)
        if (!write_key(track, time_of(frame), GeData(Filename(String(file)))))
          return out_of_memory();
      // new_track is empty when an existing track was used, and that one is attached already.
      if (new_track) shader->InsertTrackSorted(new_track.release());
    }
    // The tag must be linked before the next line, because release() empties the smart pointer.
    tag->SetMaterial(material.get());
    doc->InsertMaterial(material.release(), nullptr, false);
    doc->InsertObject(background.release(), root.get(), nullptr);
  }

  // The document's time range becomes exactly the inserted one: frames 10 to 60 with offset 0 give
  // host frames 0 to 50.
  doc->SetMinTime(BaseTime(static_cast<double>(offset), static_cast<double>(fps)));
  doc->SetLoopMinTime(BaseTime(static_cast<double>(offset), static_cast<double>(fps)));
  doc->SetMaxTime(time_of(end));
  doc->SetLoopMaxTime(time_of(end));
  doc->SetFps(fps);

  BaseContainer* render = doc->GetActiveRenderData()->GetDataInstance();
  render->SetLong(RDATA_FRAMERATE, fps);
  // The render settings are taken from the first frame's camera; without one, or with a pixel
  // width of 0, they stay as they are.
  if (first_camera && first_camera->PixelSizeX() != 0.0) {
    const double psx = first_camera->PixelSizeX(), psy = first_camera->PixelSizeY();
    const long w = static_cast<long>(first_camera->Width());
    const long h = static_cast<long>(first_camera->Height());
    render->SetLong(6007, 0);
    // The film aspect uses physical sizes, the pixel aspect a single pixel: 1440 x 1080 pixels of
    // 0.012 by 0.009 mm give 1.778 for the film and 1.333 for the pixel.
    render->SetReal(RDATA_FILMASPECT, (w * psx) / (h * psy));
    render->SetLong(6009, 0);
    render->SetReal(RDATA_PIXELASPECT, psx / psy);
    render->SetLong(5007, 0);
    render->SetLong(RDATA_XRES, w);
    render->SetLong(RDATA_YRES, h);
  }

  if (points_on) doc->InsertObject(group.release(), root.get(), nullptr);
  if (camera_on) {
    // This has to come before release(), after which camera.get() would be null.
    viewport->SetSceneCamera(camera.get());
    doc->InsertObject(camera.release(), root.get(), nullptr);
  }
  // The root goes in last, with its children already below it. If neither camera nor points are
  // wanted, it is not inserted and is freed at the end of the function.
  if (camera_on || points_on) doc->InsertObject(root.release(), nullptr, nullptr);
  bool objects = false;
  GetBool(10114, objects);
  if (objects) InsertAllSceneObjects();
  update_document(doc);
  // The insert has succeeded at this point; the message only names the frames in the range that
  // got no keys.
  if (camera_on && !unsolved.empty()) {
    const std::string text =
        "The camera was inserted without the frames that have no solved camera: " +
        frame_ranges(unsolved) + ".";
    logging::Message(logging::Warning, "MainDialog::InsertTrackingObjects: %s", text.c_str());
    MessageDialog(String(text.c_str()));
  }
}

// Inserts the locators of the whole map, whatever range of frames is chosen. Without a map or
// without points it only logs and returns.
void MainDialog::InsertAll3DLocators() {
  StopAllThreads();
  const uic::MetaCTracker* tracker = m_controller->GetGlobal().GetCTracker();
  const SharedPtr<FeatureMap> map = tracker ? tracker->GetFeatureMap() : SharedPtr<FeatureMap>();
  if (map.IsNull() || map->GetFPoint3DList().empty()) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertAll3DLocators: camera tracking manager not set, empty "
                     "feature map");
    return;
  }
  InsertLocators(map->GetFPoint3DList(), m_global_scene_scale);
}

void MainDialog::InsertLocators(const ListFP3D& points, double scale) {
  BaseDocument* doc = GetActiveDocument();
  if (!doc) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertAll3DLocators:  can't get active document");
    return;
  }
  const ObjectColorProperties colour = colour_properties(*this, 10120);
  long form = 0;
  GetLong(10119, form);
  // The pointers are borrowed from the list passed in and are used only during this call.
  std::vector<const FeaturePoint3D*> locators;
  for (const auto& p : points)
    if (!p.IsNull() && p->GetBitMaskValue(kPointLocator)) locators.push_back(p.GetPtr());
  auto position = [&](const FeaturePoint3D& p) { return host_position(scale, p[0], p[1], p[2]); };

  // Form 0 makes one null per locator, which keeps their names. Form 1 makes a single object with
  // one vertex per locator and no faces, so the names are lost. Any other value inserts nothing.
  if (form == 0) {
    ObjectPtr root(BaseObject::Alloc(Onull));
    if (root) {
      root->SetName(GeLoadString(10238));
      // The root enters the document only when each locator got its null; otherwise it stays with
      // the smart pointer and is freed.
      bool complete = true;
      for (const FeaturePoint3D* p : locators) {
        BaseObject* null = BaseObject::Alloc(Onull);
        if (!null) {
          complete = false;
          break;
        }
        null->SetColorProperties(&colour);
        null->SetAbsScale(kNullScale);
        if (p->GetName()) null->SetName(String(p->GetName()));
        null->SetAbsPos(position(*p));
        doc->InsertObject(null, root.get(), nullptr);
      }
      if (complete) doc->InsertObject(root.release(), nullptr, nullptr);
    }
  } else if (form == 1) {
    std::unique_ptr<PolygonObject, FreeObject> cloud(
        PolygonObject::Alloc(static_cast<long>(locators.size()), 0));
    if (cloud) {
      cloud->SetName(GeLoadString(10238));
      // The object itself stays at the origin and unturned, so its vertices can hold the locators'
      // positions directly.
      cloud->SetAbsPos(Vector{});
      cloud->SetAbsRot(Vector{});
      Vector* v = cloud->GetPointW();
      for (std::size_t i = 0; i < locators.size(); ++i) v[i] = position(*locators[i]);
      doc->InsertObject(cloud.release(), nullptr, nullptr);
    }
  }
  update_document(doc);
}

// Inserts the 3-D point behind the selected 2-D point, and only if it is a locator. Without a root
// it joins the group of string 10238, the name that InsertLocators also gives its objects.
void MainDialog::Insert3DLocator(BaseObject* root) {
  StopAllThreads();
  const FeaturePoint2D* point = GetCurrentSelectedFPoint2D();
  const FeaturePoint3D* p3 = point ? point->GetFeaturePoint3D().GetPtr() : nullptr;
  if (!p3 || !p3->GetBitMaskValue(kPointLocator)) return;
  BaseDocument* doc = GetActiveDocument();
  if (!doc) {
    logging::Message(logging::Warning, "MainDialog::Insert3DLocator:  can't get active document");
    return;
  }
  if (!root) {
    root = find_or_make_root(doc, 10238, "MainDialog::Insert3DLocator: found locator root \"%s\"",
                             false);
    if (!root) return;
  }
  const ObjectColorProperties colour = colour_properties(*this, 10120);
  BaseObject* null = BaseObject::Alloc(Onull);
  if (!null) return;
  if (p3->GetName() && *p3->GetName()) null->SetName(String(p3->GetName()));
  null->SetColorProperties(&colour);
  null->SetAbsScale(kNullScale);
  null->SetAbsPos(host_position(m_global_scene_scale, (*p3)[0], (*p3)[1], (*p3)[2]));
  doc->InsertObject(null, root, nullptr);
  update_document(doc);
}

void MainDialog::InsertAllSceneObjects() {
  StopAllThreads();
  const Scene* scene = m_controller->GetGlobal().GetScene();
  if (!scene) {
    logging::Message(logging::Warning, "MainDialog::InsertAllSceneObjects: scene not set");
    return;
  }
  BaseDocument* doc = GetActiveDocument();
  if (!doc) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertAllSceneObjects:  can't get active document");
    return;
  }
  // The uids are collected first and each object is looked up again in InsertSceneObject, so the
  // walk through the scene is finished before the inserts begin.
  std::vector<long> uids;
  for (const KVRObject* o = scene->GetChildrenBegin(); o; o = o->GetNext())
    if (o->IsUser3DObject()) uids.push_back(static_cast<long>(o->GetUID()));
  // Leaving here keeps an empty group out of the document when there is no user object.
  if (uids.empty()) return;
  BaseObject* root = find_or_make_root(
      doc, 10239, "MainDialog::InsertAllSceneObjects: found scene object root \"%s\"", false);
  if (!root) return;
  for (long uid : uids) {
    logging::Message(logging::Debug, "MainDialog::InsertAllSceneObjects: uid %d",
                     static_cast<int>(uid));
    InsertSceneObject(uid, root);
  }
}

// Turns a rectangle, cone or triangle mesh into the matching host object; an object of another
// kind adds nothing below the root. With a null root it uses the same named group as
// InsertAllSceneObjects.
void MainDialog::InsertSceneObject(long uid, BaseObject* root) {
  logging::Message(logging::Debug,
                   "MainDialog::InsertSceneObject: trying to insert scene object with uid %d",
                   static_cast<int>(uid));
  StopAllThreads();
  if (uid == 0) return;
  if (!m_controller->GetGlobal().GetScene()) {
    logging::Message(logging::Warning, "MainDialog::InsertSceneObject: scene not set");
    return;
  }
  const KVRObject* object = SceneObjectFromUID(uid);
  if (!object) {
    logging::Message(logging::Warning,
                     "MainDialog::InsertSceneObject: couldn't get object from repository");
    return;
  }
  const vm::Matrix3 r = object->GetRotation();
  const vm::Vector3 p = object->GetPosition();
  // The object's own scale (the panel's fields 10102 to 10104): the viewer draws it that size.
  const vm::Vector3 k = object->GetScale();
  BaseDocument* doc = GetActiveDocument();
  if (!doc) {
    logging::Message(logging::Warning, "MainDialog::InsertSceneObject:  can't get active document");
    return;
  }
  if (!root) {
    root = find_or_make_root(
        doc, 10239, "MainDialog::InsertAllSceneObjects: found scene object root \"%s\"", true);
    if (!root) return;
  }
  const char* name = object->GetName();
  logging::Message(logging::Debug,
                   "MainDialog::InsertAllSceneObjects: inserting object - name: \"%s\"",
                   name ? name : "");
  const double s = m_global_scene_scale;
  auto name_or = [&](const char* fallback) { return String(name && *name ? name : fallback); };
  // Heading changes its sign as it does for the camera in FillTrackingData, so objects and camera
  // turn alike in the host.
  auto hpb = [](const vm::Matrix3& m) {
    double h = 0, pitch = 0, b = 0;
    GetRotationHPB(m, &h, &pitch, &b);
    return Vector{-h, pitch, b};
  };

  if (const auto* rect = dynamic_cast<const KVRObject_Rect*>(object)) {
    ObjectPtr plane(BaseObject::Alloc(Oplane));
    if (plane) {
      plane->SetName(name_or("Plane (no name)"));
      plane->SetAbsPos(host_position(s, p[0], p[1], p[2]));
      plane->SetAbsRot(hpb(r));
      // The host plane's y axis is the object's z axis (its normal) and its z the object's y.
      plane->SetAbsScale(Vector{k[0], k[2], k[1]});
      BaseContainer data = plane->GetData();
      // The scene scale goes into the size and the object's own scale into the host object's
      // scale, so neither counts twice: width 2, scene scale 3 and own scale 1.5 give 6 * 1.5 = 9.
      data.SetReal(PRIM_PLANE_WIDTH, s * static_cast<double>(rect->GetWidth()));
      data.SetReal(PRIM_PLANE_HEIGHT, s * static_cast<double>(rect->GetHeight()));
      plane->SetData(data, true);
      doc->InsertObject(plane.release(), root, nullptr, false);
    }
  } else if (const auto* cone = dynamic_cast<const KVRObject_Cone*>(object)) {
    ObjectPtr host_cone(BaseObject::Alloc(Ocone));
    if (host_cone) {
      const double height = static_cast<double>(cone->GetHeight());
      // The host's cone stands on its base with y up; ours is centred on its axis. Its axes are
      // the object's x, y (negated with the host's y) and z, so the scale keeps its order, and
      // the axis is as long as the scaled height.
      vm::Matrix3 axes;
      // The columns become the object's x, z and negated y. The third is still the cross product
      // of the first two, so the matrix stays a pure rotation, as GetRotationHPB needs.
      for (int i = 0; i < 3; ++i) {
        axes(i, 0) = r(i, 0);
        axes(i, 1) = r(i, 2);
        axes(i, 2) = -r(i, 1);
      }
      // Moves from the centre to the base by half the scaled height along the turned axis. An
      // unturned cone of height 4 and scale 1.5 at the origin gives q = (0, -3, 0), which
      // host_position mirrors to y = 3 at scene scale 1.
      const vm::Vector3 q = p - r * vm::Vector3(0, k[1] * height / 2, 0);
      host_cone->SetName(name_or("Cone (no name)"));
      host_cone->SetAbsRot(hpb(axes));
      host_cone->SetAbsScale(Vector{k[0], k[1], k[2]});
      host_cone->SetAbsPos(host_position(s, q[0], q[1], q[2]));
      BaseContainer data = host_cone->GetData();
      data.SetReal(PRIM_CONE_HEIGHT, s * height);
      data.SetReal(PRIM_CONE_BOTTOM_RADIUS, s * static_cast<double>(cone->GetRadius()));
      data.SetReal(PRIM_CONE_TOP_RADIUS, 0.0);
      host_cone->SetData(data, true);
      doc->InsertObject(host_cone.release(), root, nullptr, true);
    }
  } else if (const auto* mesh = dynamic_cast<const KVRObject_TriMesh*>(object)) {
    // A face whose corner lies beyond the vertices (a damaged project) would point the host's
    // mesh at a point it does not have: such faces stay out.
    const long count = static_cast<long>(mesh->GetNumVertices());
    std::vector<CPolygon> faces;
    // Corners count from 0, so with 8 vertices corner 7 is kept and a face with corner 8 is
    // dropped. The remaining faces keep their order.
    for (const auto& f : mesh->GetFaces())
      if (f.a < mesh->GetNumVertices() && f.b < mesh->GetNumVertices() &&
          f.c < mesh->GetNumVertices())
        faces.emplace_back(static_cast<long>(f.a), static_cast<long>(f.b), static_cast<long>(f.c));
    if (faces.size() != mesh->GetFaces().size())
      logging::Message(logging::Warning,
                       "MainDialog::InsertSceneObject: %d faces with corners beyond the %ld "
                       "vertices left out",
                       static_cast<int>(mesh->GetFaces().size() - faces.size()), count);
    std::unique_ptr<PolygonObject, FreeObject> polygons(
        PolygonObject::Alloc(count, static_cast<long>(faces.size())));
    if (polygons) {
      polygons->SetName(name_or("Polygon (no name)"));
      polygons->SetAbsPos(host_position(s, p[0], p[1], p[2]));
      // The mesh carries no turn or scale of its own, because both are worked into its vertices
      // below. Setting them here as well would apply them twice.
      polygons->SetAbsRot(Vector{});
      Vector* points = polygons->GetPointW();
      for (long i = 0; i < count; ++i) {
        const vm::Vector3 v = mesh->GetVertex(static_cast<unsigned long>(i));
        // Scaled first and turned afterwards, so the scale acts along the object's own axes. With
        // no turn, scale (2, 1, 1) and scene scale 1, vertex (1, 2, 3) becomes (2, -2, 3) in the
        // host.
        const vm::Vector3 w = r * vm::Vector3(k[0] * v[0], k[1] * v[1], k[2] * v[2]);
        points[i] = host_position(s, w[0], w[1], w[2]);
      }
      CPolygon* out = polygons->GetPolygonW();
      for (std::size_t j = 0; j < faces.size(); ++j) out[j] = faces[j];
      doc->InsertObject(polygons.release(), root, nullptr, true);
    }
  }
  update_document(doc);
}
