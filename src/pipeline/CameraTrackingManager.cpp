/*
 * Drives the camera tracking of an image sequence and holds its state: frames, image cache,
 * initial camera, solutions. SetImageFileList builds the frames and gives them a start camera.
 * Compute then takes one frame per call through the feature map: matching, outlier elimination,
 * camera estimation. ComputeFinalCameraEstimation finishes the run and AddSolution keeps a result.
 * Which feature points a step sees depends on the manager's active list, shared state that steps
 * switch within a scope. Compute reports failure by throwing string literals, so its callers must
 * catch const char*.
 */
#include "pipeline/CameraTrackingManager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "calib/UpdateFPoint3D.h"
#include "core/Logging.h"
#include "feature/FeatureCorrelatorOpticalFlow.h"
#include "feature/FeatureCorrelatorSyn.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "image/ImageList.h"
#include "model/Statistic.h"
#include "robust/RandSampling.h"

namespace {

// The lookups return frames by reference, so a bad index needs an object that outlives the call.
// Callers have to test the result with IsNull before using it.
const SharedPtr<FeatureImage> null_fimg;

// Marks a frame whose point lists are being rebuilt: AssignFeaturePoint2DToLists sets it, and
// HasReconstructionInMemory passes over frames that carry it.
constexpr unsigned int kQueued = FeatureImage::eLocked;

// Switches the manager's active list for the life of the object, also when a step throws.
class ActiveListScope {
 public:
  // The list to return to is read in the initialiser, before the body switches. Scopes can
  // therefore nest, each going back to the list it found.
  ActiveListScope(CameraTrackingManager& manager,
                  CameraTrackingManager::ActivFeaturePointListIndex list)
      : m_manager(manager), m_saved(manager.GetActiveFeaturePointListIndex()) {
    manager.SetActiveFeaturePointList(list);
  }
  // A copy would restore the saved list a second time, at the end of its own life.
  ActiveListScope(const ActiveListScope&) = delete;
  ActiveListScope& operator=(const ActiveListScope&) = delete;
  ~ActiveListScope() { m_manager.SetActiveFeaturePointList(m_saved); }
  // Leaves m_saved alone, so however often the list is switched, the destructor returns to the one
  // active at construction.
  void Switch(CameraTrackingManager::ActivFeaturePointListIndex list) {
    m_manager.SetActiveFeaturePointList(list);
  }

 private:
  CameraTrackingManager& m_manager;
  CameraTrackingManager::ActivFeaturePointListIndex m_saved;
};

// New pixel sizes (mm) for a camera whose lens stays the lens it is: coefficients in millimetres
// are rescaled to the new pixel area, so that the distortion in pixels (the normalised k3) stays.
void set_pixel_size_keeping_lens(PerspectiveCamera& camera, double psx, double psy) {
  // q: the new pixel area over the old, the square of the length scale of a millimetre radius.
  const double q = psx * psy / (camera.PixelSizeX() * camera.PixelSizeY());
  const RadialDistortionCoefficients& k = camera.GetRadialDistortionCoefficients();
  // Nothing to rescale when the coefficients are not in millimetres or none is active, and a ratio
  // that is zero, negative or not finite would spoil them. The pixel size alone changes then.
  if (camera.RdDim() != PerspectiveCamera::RD_DIM_MM || !std::isfinite(q) || !(q > 0.0) ||
      !k.IsActive()) {
    camera.SetPixelSize(psx, psy);
    return;
  }
  RadialDistortionCoefficients scaled;
  // With pixel sides doubled, q is 4 and g is 2. Lengths then double, while in the polynomial the
  // first coefficient is divided by 4 and the second by 16: the squared radius in millimetres has
  // grown by 4, so each product of coefficient and radius power keeps its value.
  if (GetRDistFactorFunctionType(camera.RadialDistortionFactorFunction()) == eRD_Poly4Tamsel) {
    // Every coefficient is a length (the first the focal length).
    const double g = std::sqrt(q);
    scaled = RadialDistortionCoefficients(k[0] * g, k[1] * g, k[2] * g, k[3] * g);
  } else {
    // Coefficient i weighs the squared radius to the power i + 1.
    scaled = RadialDistortionCoefficients(k[0] / q, k[1] / (q * q), k[2] / (q * q * q),
                                          k[3] / (q * q * q * q));
  }
  // Comes after the scaling, since k may refer to the camera's own coefficients and q compares the
  // new size with the old one.
  camera.SetPixelSize(psx, psy);
  // The two-coefficient setter leaves the pose as it is (the whole-camera one normalises A again).
  if (scaled[2] == 0.0 && scaled[3] == 0.0)
    camera.SetRadialDistortion(scaled[0], scaled[1], PerspectiveCamera::RD_DIM_MM,
                               camera.RadialDistortionFactorFunction());
  else
    camera.SetCamera(camera.C(), camera.A(), camera.H(), camera.V(), camera.Width(),
                     camera.Height(), psx, psy, scaled, camera.RadialDistortionCenter(),
                     camera.RadialDistortionFactorFunction());
}

}  // namespace

// Starts with no active solution (-1) and an empty frame range. If a feature map is there already,
// it gets its pointer back to this manager here; a later one gets it in SetFeatureMap.
CameraTrackingManager::CameraTrackingManager()
    : m_visualisation_mode(1),
      m_active_solution(-1),
      m_fimage_offset(0),
      m_start_frame(0),
      m_end_frame(0),
      m_frame_step(1),
      m_reverse_order(false),
      m_init_state_request(false),
      m_init_state_reason(eInitStateNone),
      m_active_fpoint_list(eAllFeaturePoints) {
  m_image_cache.SetDeInterlacingMethod(ImageCache::eProgressive);
  m_image_cache.SetNumberOfCachedImages(100);
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (!map.IsNull()) map->SetCTrackMgr(this);
}

CameraTrackingManager::~CameraTrackingManager() {
  // 63 sets the bits 1 to 32, which covers 3D points, links and 2D points of both kinds; 64 is
  // left out, as links that are cut need no support reset. This has to precede Clear, because the
  // points are reached through the frame list that Clear empties.
  ClearAllFeaturePointsAndResetFeatureMap(BitMask(63));
  Clear();
}

const PerspectiveCamera& CameraTrackingManager::GetCamera(int frame) const {
  // Stands in for a frame that does not exist. It is a default camera shared by all failed
  // lookups, so a caller cannot tell from the reference alone that the index was bad.
  static const PerspectiveCamera tmp_cam;
  // The sign is tested before the cast, which would turn a negative index into a huge one.
  if (frame < 0 || static_cast<unsigned long>(frame) >= m_fimage_list.size() ||
      m_fimage_list[frame].IsNull()) {
    logging::Message(logging::Warning, "CameraTrackingManager::GetCamera: bad index: %d", frame);
    return tmp_cam;
  }
  return m_fimage_list[frame]->GetCamera();
}

// The pointer leads into m_solutions and must not be kept across Clear, which empties that list.
// With no solutions the logged range reads [0...-1].
const Solution* CameraTrackingManager::GetActiveSolution() const {
  const long n = static_cast<long>(m_solutions.size());
  if (m_active_solution < 0 || m_active_solution >= n) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::GetActiveSolution: active solution %ld out of range "
                     "[0...%ld]",
                     static_cast<long>(m_active_solution), n - 1);
    return nullptr;
  }
  return &m_solutions[m_active_solution];
}

// Rebuilds the cache's file list from the frames and returns 0, or -1 when the cache refuses the
// list; the frame indices are left as they were in that case.
long CameraTrackingManager::UpdateImageCache() {
  if (m_fimage_list.empty()) return 0;
  SharedPtr<ImageList> list;
  list.AllocNew();
  // With both fields in use, two neighbouring frames come from one image file, so every second
  // frame names a new file: 10 frames give 5 entries.
  const size_t step = m_image_cache.UseBothFields() ? 2 : 1;
  for (size_t i = 0; i < m_fimage_list.size(); i += step) {
    const FeatureImage& frame = *m_fimage_list[i];
    list->AddImage(frame.GetFileName().c_str(), static_cast<int>(frame.GetFileIndex()));
  }
  if (m_image_cache.SetImageList(list, -1, -1) != 0) return -1;
  // Indices follow list positions again from here, starting at 0. This covers both frames of a
  // field pair, not just those whose file was added.
  for (size_t i = 0; i < m_fimage_list.size(); ++i)
    m_fimage_list[i]->SetIndex(static_cast<long>(i));
  return 0;
}

// A negative number leaves the old value in place. Nothing is compared with the end frame or the
// length of the list; the same holds for SetEndFrame.
void CameraTrackingManager::SetStartFrame(long frame) {
  if (frame >= 0) m_start_frame = frame;
}

void CameraTrackingManager::SetEndFrame(long frame) {
  if (frame >= 0) m_end_frame = frame;
}

// An empty path is reported as nullptr. Otherwise the pointer belongs to the member string and
// holds until the path is set again.
const char* CameraTrackingManager::GetImageSequencePath() const {
  return m_image_sequence_path.empty() ? nullptr : m_image_sequence_path.c_str();
}

void CameraTrackingManager::SetImageSequencePath(const char* path) {
  m_image_sequence_path = path != nullptr ? path : "";
}

// Null removes the initial camera. Compute then throws and the aspect setters refuse to work until
// InitCameras or another call here provides one.
void CameraTrackingManager::SetInitCamera(const PerspectiveCamera* camera) {
  m_init_camera.reset();
  if (camera == nullptr) return;
  m_init_camera = std::make_unique<PerspectiveCamera>();
  m_init_camera->SetCamera(*camera, false);
  m_init_camera->SetName(camera->GetName() != nullptr ? camera->GetName() : "init_camera");
}

// Brings the manager back to the state before a sequence was loaded. Without a feature map only
// the frame range is reset; frames, solutions and initial camera stay.
void CameraTrackingManager::Clear() {
  m_start_frame = m_end_frame = 0;
  m_frame_step = 1;
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "CameraTrackingManager::Clear: FMap not set !");
    return;
  }
  map->ClearAll();
  // Logged before the list is cleared, as the count is taken from the frames still present.
  logging::Message(logging::Info, "CameraTrackingManager::Clear: %d images removed from memory!",
                   GetNumImages());
  m_fimage_list.clear();
  // Goes with the emptied list: image index and list index are the same again until
  // ShiftFeatureImageList moves the window.
  m_fimage_offset = 0;
  m_init_state_request = false;
  m_init_state_reason = eInitStateNone;
  // A solution holds the frames and points it was taken from: kept, every earlier sequence's
  // tracking data would stay in memory with it, and a new project's solutions would be numbered
  // on from the old ones.
  m_solutions.clear();
  m_active_solution = -1;
  m_vertex_object_pool.DeleteAllVertexObjects();
  m_init_camera.reset();
}

// Moves the frames' cameras and the 3D points by the same matrix, so that they keep their places
// relative to each other. The initial camera is not moved.
void CameraTrackingManager::ApplyTransform(const vm::Matrix4& m) {
  for (const auto& frame : m_fimage_list)
    if (!frame.IsNull()) frame->GetCameraRef().ApplyTransform(m);
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map.IsNull()) return;
  for (const auto& p : map->GetFPoint3DList()) {
    if (p.IsNull()) continue;
    // Cartesian points take the whole matrix, translation included. Points in the other form hold
    // two angles and a radius and are turned through a direction vector below.
    if (p->GetCoordSystemType() == FeaturePoint3D::eCartesian) {
      m.ApplyTransform(*p);
      continue;
    }
    // (azimuth, elevation, radius): the direction (sin a, -tan e, cos a) turns with the rotation.
    FeaturePoint3D& q = *p;
    const double a = q[0], e = q[1];
    // The direction named above multiplied by cos e, which gives it unit length and needs no
    // tangent. For a = 90 degrees and e = 0 it is (1, 0, 0).
    const vm::Vector3 d(std::cos(e) * std::sin(a), -std::sin(e), std::cos(e) * std::cos(a));
    vm::Vector3 r;
    // Just the upper left 3x3 part is applied, since a translation has no effect on a direction.
    for (unsigned i = 0; i < 3; ++i) r[i] = m(i, 0) * d[0] + m(i, 1) * d[1] + m(i, 2) * d[2];
    // Takes out a scale the matrix may hold. A direction that collapses to zero has no angles, so
    // the point then keeps its old ones.
    if (!r.Normalize()) continue;
    // Reverses the construction of d: atan2(x, z) gives the azimuth and asin(-y) the elevation, so
    // an identity matrix returns the angles it was given. The radius q[2] is not touched.
    q[0] = std::atan2(r[0], r[2]);
    // Rounding can leave -r[1] slightly beyond 1, for which asin would return NaN.
    q[1] = std::asin(std::clamp(-r[1], -1.0, 1.0));
  }
}

// The map receives a plain pointer to this manager, so the manager must still exist whenever the
// map uses it. A null map is accepted.
void CameraTrackingManager::SetFeatureMap(const SharedPtr<FeatureMap>& map) {
  m_pool.m_fmap = map;
  if (!map.IsNull()) map->SetCTrackMgr(this);
}

// Takes a position in the list. Once the window has been shifted this differs from the image index
// that GetFeatureImageFromImageIndex takes.
const SharedPtr<FeatureImage>& CameraTrackingManager::GetFeatureImageFromListIndex(int i) const {
  const long n = static_cast<long>(m_fimage_list.size());
  if (i < 0 || i >= n) {
    // The list is named by its sequence: an address tells a user nothing.
    const char* first =
        n > 0 && !m_fimage_list[0].IsNull() && !m_fimage_list[0]->GetFileName().empty()
            ? m_fimage_list[0]->GetFileName().c_str()
            : "no file";
    logging::Message(
        logging::Warning,
        "CameraTrackingManager::GetFeatureImageFromListIndex: (frames from \"%.400s\") "
        "bad index: %d [0, %ld]!",
        first, i, n);
    return null_fimg;
  }
  return m_fimage_list[i];
}

int CameraTrackingManager::AddFImage(const SharedPtr<FeatureImage>& frame) {
  // The size before the push is the position the frame is about to get. A null frame is accepted
  // and takes up a slot, which is why the loops over the list test for null.
  if (!frame.IsNull()) frame->SetIndex(static_cast<long>(m_fimage_list.size()));
  m_fimage_list.push_back(frame);
  return GetNumImages();
}

// Each mask bit asks for one kind of clearing: 2 for links to 3D points, 64 for link support, 4
// and 8 for the links of automatic and manual points, 16 and 32 for those points themselves. The
// passes run in an order that deletes points last, because the earlier ones reach them through the
// frames.
void CameraTrackingManager::ClearAllFeaturePointsAndResetFeatureMap(BitMask mask) {
  logging::Message(logging::Debug, "CameraTrackingManager::ClearAllFPointsAndResetFMap:");
  // Visits the active list of every frame; a copy, since unlinking may drop the last reference.
  const auto for_each_point = [this](const auto& visit) {
    for (const auto& frame : m_fimage_list) {
      if (frame.IsNull()) continue;
      const ListFeaturePoint2D points = frame->GetActiveFPointList();
      for (const auto& p : points)
        if (!p.IsNull()) visit(p);
    }
  };
  if (mask.GetBitMaskValue(2)) {
    logging::Message(logging::Debug,
                     "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear 3D points");
    for_each_point([](const SharedPtr<FeaturePoint2D>& p) {
      if (!p->GetFeaturePoint3D().IsNull()) p->SetFeaturePoint3D(SharedPtr<FeaturePoint3D>());
    });
  }
  if (mask.GetBitMaskValue(64)) {
    logging::Message(logging::Debug,
                     "CameraTrackingManager::ClearAllFPointsAndResetFMap: disable feature "
                     "correspondence support");
    for_each_point([](const SharedPtr<FeaturePoint2D>& p) {
      // A point has one link backwards and one forwards. Their support is set to zero here, but
      // the links themselves stay.
      for (bool previous : {true, false}) {
        const SharedPtr<FeatureCorrespondence>& c = p->GetCorrespondence(previous);
        if (!c.IsNull()) c->SetSupport(0, true);
      }
    });
  }
  // Bits 4 and 8 cut both sides of a link, so no neighbour keeps a link its partner dropped.
  for (const bool manual : {false, true}) {
    if (!mask.GetBitMaskValue(manual ? 8 : 4)) continue;
    logging::Message(logging::Debug,
                     "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear all %s "
                     "correspondences",
                     manual ? "manual" : "auto");
    // The kind of the visited point decides, not that of its partner. A link between an automatic
    // and a manual point is therefore cut by either bit.
    for_each_point([manual](const SharedPtr<FeaturePoint2D>& p) {
      if (p->IsManual() == manual) unlink_fpoint2d(p);
    });
  }
  for (const bool manual : {false, true}) {
    if (!mask.GetBitMaskValue(manual ? 32 : 16)) continue;
    logging::Message(logging::Debug,
                     "CameraTrackingManager::ClearAllFPointsAndResetFMap: clear %s 2D feature "
                     "points",
                     manual ? "manual" : "auto");
    for (const auto& frame : m_fimage_list) {
      if (frame.IsNull()) continue;
      if (manual)
        frame->ClearAllManualFeaturePoints();
      else
        frame->ClearAllAutoFeaturePoints();
    }
  }
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  // The map is emptied after the frames' points have let go of their 3D points and links.
  if (!map.IsNull() && mask.GetBitMaskValue(1 | 2)) map->ClearAll();
  if (!map.IsNull()) {
    // Synthetic tracks are regenerated from the synthetic scene.
    if (auto* syn = dynamic_cast<FeatureCorrelatorSyn*>(map->GetCorrelatorTemplate().GetPtr())) {
      syn->UnlinkCorrespondences();
      syn->Init3DScene();
    }
  }
  // Done whatever the mask holds, so that a run after this call does not depend on the random
  // samples an earlier run has drawn.
  RandSampling::ResetSeed();
}

// Image indices count from the start of the sequence, list positions from the start of the window.
// With an offset of 20, image 25 is at position 5 and image 19 gives the null frame.
const SharedPtr<FeatureImage>& CameraTrackingManager::GetFeatureImageFromImageIndex(int i) const {
  const long list_index = static_cast<long>(i) - m_fimage_offset;
  if (list_index < 0 || list_index >= static_cast<long>(m_fimage_list.size())) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::GetFeatureImageFromImageIndex: bad index: %d (offset "
                     "%d)",
                     i, static_cast<int>(m_fimage_offset));
    return null_fimg;
  }
  return m_fimage_list[list_index];
}

// Replaces the sequence. A null or empty list leaves the cache as it is and rebuilds the frames
// from what it already holds. When the cache refuses a list, its error code is returned before
// Clear, so the present frames survive.
long CameraTrackingManager::SetImageFileList(const SharedPtr<ImageList>& list) {
  if (!list.IsNull() && list->GetNumberOfImages() > 0) {
    const long result = m_image_cache.SetImageList(list, -1, -1);
    if (result != 0) {
      logging::Message(logging::Warning,
                       "CameraTrackingManager::SetImageFileList: set file list to image cache "
                       "failed");
      return result;
    }
  }
  Clear();
  const unsigned long n = m_image_cache.GetNumberOfImages();
  // Read after Clear rather than assumed to be 0, because Clear keeps the frames when there is no
  // feature map.
  int count = GetNumImages();
  for (unsigned long i = 0; i < n; ++i) {
    SharedPtr<FeatureImage> frame;
    frame.AllocNew(this);
    // The default flags are added to the bits the new frame was made with instead of replacing
    // them.
    frame->SetBitMask(frame->GetBitMask() | m_default_frame_flags.GetBitMask());
    frame->SetFileName(m_image_cache.GetImageFileName(i));
    frame->SetFileIndex(m_image_cache.GetImageFileIndex(i));
    count = AddFImage(frame);
  }
  // Has to follow the loop, since it copies the start camera into the frames of the list, and
  // Clear has removed the former initial camera.
  InitCameras(nullptr);
  m_start_frame = 0;
  // The end frame is inclusive: 100 images give 0 to 99, and an empty sequence gives -1.
  m_end_frame = count - 1;
  m_frame_step = 1;
  // The counts differ when frames from before this call are still in the list; 6 reports that to
  // the caller.
  if (static_cast<long>(n) != count) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::SetImageFileList: different no. of images (%d <-> "
                     "%d)",
                     static_cast<int>(n), count);
    return 6;
  }
  return 0;
}

// Keeps the FeatureImage object but gives it a new place in the sequence. The file index is set to
// the same number as the index.
void CameraTrackingManager::ClearFeatureImageForReuse(FeatureImage& frame, long index) {
  frame.SetIndex(index);
  frame.SetFileIndex(index);
  frame.ClearAllAutoAndManualFeaturePoints();
  frame.Clear();
}

// Moves the window k images on and recycles the frames that fall out of it. With frames 0 to 4 and
// k = 2 the list becomes 2, 3, 4, 5, 6, the last two being the emptied objects of 0 and 1.
void CameraTrackingManager::ShiftFeatureImageList(unsigned long k) {
  const unsigned long n = m_fimage_list.size();
  if (n == 0 || k == 0) return;
  // New indices continue from the last frame. If that slot is null, its index is worked out from
  // its position and the offset.
  const long last = m_fimage_list.back().IsNull() ? static_cast<long>(n) - 1 + m_fimage_offset
                                                  : m_fimage_list.back()->GetIndex();
  if (k < n) {
    std::rotate(m_fimage_list.begin(), m_fimage_list.begin() + static_cast<long>(k),
                m_fimage_list.end());
    for (unsigned long j = 0; j < k; ++j) {
      const SharedPtr<FeatureImage>& frame = m_fimage_list[n - k + j];
      if (!frame.IsNull()) ClearFeatureImageForReuse(*frame, last + 1 + static_cast<long>(j));
    }
  } else {
    // The window jumps past all its frames, so every object is reused and no rotation is needed.
    // With frames 0 to 4 and k = 7 the first new index is 4 + 7 - 5 + 1 = 7, and the list holds 7
    // to 11.
    for (unsigned long j = 0; j < n; ++j) {
      const SharedPtr<FeatureImage>& frame = m_fimage_list[j];
      if (!frame.IsNull())
        ClearFeatureImageForReuse(*frame, last + static_cast<long>(k - n + 1 + j));
    }
  }
  // Advances by the full k in both branches, so that image index minus offset is again the list
  // position.
  m_fimage_offset += static_cast<long>(k);
}

void CameraTrackingManager::GetRadDistPara(RadialDistortionParameters* out, unsigned long i) const {
  // On a null target or a bad index the function returns without writing, so the caller's
  // structure keeps what it held.
  if (out == nullptr || i >= m_fimage_list.size() || m_fimage_list[i].IsNull()) return;
  m_fimage_list[i]->GetCamera().GetRadialDistortionParameters(out);
}

// Sets up the initial camera and copies it to the frames. A camera passed in serves as the base,
// but its image size, pixel size, field of view and name are replaced below.
void CameraTrackingManager::InitCameras(const PerspectiveCamera* camera) {
  m_init_camera = std::make_unique<PerspectiveCamera>();
  if (camera != nullptr) m_init_camera->SetCamera(*camera, false);
  m_init_camera->SetName("init_camera");
  unsigned int w = m_image_cache.GetWidth(), h = m_image_cache.GetHeight();
  if (w < 1 || h < 1) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::InitCameras: no images in image cache, used default "
                     "image sizes");
    w = 720;
    h = 576;
  }
  m_init_camera->SetImageSize(w, h);
  if (!m_fimage_list.empty() && !m_fimage_list[0].IsNull()) {
    // The frames' pixel size is kept where there is a first frame, so that the initial camera
    // agrees with them.
    const PerspectiveCamera& first = m_fimage_list[0]->GetCamera();
    m_init_camera->SetPixelSize(first.PixelSizeX(), first.PixelSizeY());
  } else {
    // Together with the default image size of 720 x 576 this makes a sensor of 76.8 x 57.6 mm, an
    // aspect of 4:3.
    m_init_camera->SetPixelSize(0.10666666666666667, 0.1);
  }
  // Set after image and pixel size, because the focal length belonging to an angle depends on the
  // width of the sensor.
  m_init_camera->SetHorizontalFieldOfView(GetStandardLensHorizontalFieldOfView());
  for (const auto& frame : m_fimage_list)
    if (!frame.IsNull()) frame->SetCamera(*m_init_camera, true);
  logging::Message(logging::Debug,
                   "CameraTrackingManager::InitCameras: %ld cameras (feature images) initialized ",
                   static_cast<long>(m_fimage_list.size()));
}

// Shared checks of the two aspect setters. The list must not be empty, which both test first. The
// sizes are written even when false is returned. On success there is an initial camera and its
// image size is that of the first frame.
bool CameraTrackingManager::PrepareAspects(const char* caller, unsigned int* w, unsigned int* h) {
  // A copy, so a null first frame can be replaced by a default camera and is judged by the size
  // that one has.
  const PerspectiveCamera first =
      m_fimage_list[0].IsNull() ? PerspectiveCamera() : m_fimage_list[0]->GetCamera();
  *w = first.Width();
  *h = first.Height();
  // One zero side is as unusable as two: it divides by zero further on.
  if (*w == 0 || *h == 0) {
    logging::Message(logging::Warning, "CameraTrackingManager::%s: zero image size (%d x %d)",
                     caller, static_cast<int>(*w), static_cast<int>(*h));
    return false;
  }
  if (!m_init_camera) {
    logging::Message(logging::Warning, "CameraTrackingManager::%s: initial camera not set", caller);
    return false;
  }
  if (m_init_camera->Width() != *w || m_init_camera->Height() != *h) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::%s: different images sizes, correcting...", caller);
    m_init_camera->SetImageSize(*w, *h);
  }
  return true;
}

// Gives the initial camera and all frames new pixel sizes. The initial camera must exist, which
// PrepareAspects has made sure of. Nothing is changed when a size is refused.
bool CameraTrackingManager::SetPixelSizes(const char* caller, double psx, double psy,
                                          bool keep_fov) {
  // The finite test also catches a division by zero in the callers: a pixel aspect of 0 would
  // arrive here as an infinite psy.
  if (!(std::isfinite(psx) && std::isfinite(psy) && psx > 0.0 && psy > 0.0)) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::%s: zero pixel size (psx,psy)=(%g,%g)", caller, psx,
                     psy);
    return false;
  }
  // Each camera keeps its own lens (SetCameraAspects and SetPixelAspects alike): its distortion in
  // pixels, and its horizontal focal length in pixels (its field of view; a solve's focal lengths,
  // a zoom's among them, stay) or else in millimetres. A sensor size is the unit of the millimetres
  // only, so an aspect typed twice, or taken back, gives the cameras it started from.
  const auto apply = [&](PerspectiveCamera& camera) {
    // Both focal values are read before the pixel size changes. A lens of 10 mm on 0.1 mm pixels
    // measures 100 pixels; on 0.05 mm pixels it becomes 5 mm with keep_fov and stays 10 mm
    // without.
    const double focal = camera.FocalLength();
    const double focal_pixels = camera.PixelSizeX() > 0.0 ? focal / camera.PixelSizeX() : 0.0;
    set_pixel_size_keeping_lens(camera, psx, psy);
    camera.SetFocalLength(keep_fov ? focal_pixels * psx : focal);
  };
  apply(*m_init_camera);
  for (const auto& frame : m_fimage_list)
    if (!frame.IsNull()) apply(frame->GetCameraRef());
  return true;
}

// Derives pixel sizes from the shape of the whole image and the length of the sensor's diagonal.
// Focal lengths keep their millimetres, so the field of view changes with the sensor size.
void CameraTrackingManager::SetCameraAspects(double image_aspect, double sensor_size) {
  if (m_fimage_list.empty()) return;
  unsigned int w = 0, h = 0;
  if (!PrepareAspects("SetCameraAspects", &w, &h)) return;
  // First the ratio of the pixel sides alone, with psy as the unit. For 720 x 576 at 4:3, psx is
  // 1.0667, which makes the picture 768 x 576 units.
  double psx = image_aspect * h / w, psy = 1.0;
  logging::Message(logging::Debug, "CameraTrackingManager::SetCameraAspects: psx, psy: %g, %g", psx,
                   psy);
  // Scales those units to the diagonal. In the example hypot(768, 576) is 960, so a 6 mm diagonal
  // gives k = 0.00625 and a sensor of 4.8 x 3.6 mm.
  const double k = sensor_size / std::hypot(w * psx, h * psy);
  psx *= k;
  psy *= k;
  logging::Message(logging::Debug,
                   "CameraTrackingManager::SetCameraAspects: sensor size: %g [mm],  psx, psy: %g, "
                   "%g [mm]",
                   sensor_size, psx, psy);
  SetPixelSizes("SetCameraAspects", psx, psy, false);
}

// Works from the shape of one pixel and the sensor's width, and keeps each camera's field of view
// instead of its focal length in millimetres.
void CameraTrackingManager::SetPixelAspects(double pixel_aspect, double sensor_width) {
  if (m_fimage_list.empty()) {
    logging::Message(logging::Warning, "CameraTrackingManager::SetPixelAspects: no images set");
    return;
  }
  unsigned int w = 0, h = 0;
  if (!PrepareAspects("SetPixelAspects", &w, &h)) return;
  // A width of zero or less means that the sensor keeps the width it has in the initial camera.
  const double width = sensor_width > 0.0 ? sensor_width : w * m_init_camera->PixelSizeX();
  // The aspect is pixel width over height. A width of 7.2 mm on 720 pixels gives psx = 0.01, and
  // an aspect of 2 then gives psy = 0.005.
  const double psx = width / w, psy = psx / pixel_aspect;
  logging::Message(logging::Debug,
                   "CameraTrackingManager::SetPixelAspects: psx, psy: %g, %g,  sensor width: %g "
                   "[mm]",
                   psx, psy, width);
  SetPixelSizes("SetPixelAspects", psx, psy, true);
}

// Overwrites the focal length of the frames as well as that of the initial camera, so solved
// values are lost. Zero or a negative number selects the standard lens.
void CameraTrackingManager::SetInitFocalLength35mmEquivalent(double f35) {
  if (f35 <= 0.0) {
    if (m_fimage_list.empty() && !m_init_camera) {
      logging::Message(logging::Warning,
                       "CameraTrackingManager::SetInitFocalLength: no initial camera, and no "
                       "image list set");
      return;
    }
    f35 = PerspectiveCamera::GetStandardLensFocalLength35mmEquivalent();
  }
  if (m_init_camera)
    m_init_camera->SetFocalLength35mmEquivalent(f35);
  else
    logging::Message(logging::Warning,
                     "CameraTrackingManager::SetInitFocalLength: no initial camera set");
  // Each camera converts the equivalent itself, so frames with different sensors may end up with
  // different focal lengths in millimetres.
  for (const auto& frame : m_fimage_list)
    if (!frame.IsNull()) frame->GetCameraRef().SetFocalLength35mmEquivalent(f35);
}

// Sets or clears bits on points of the frames' active lists and returns how many points were
// chosen, including those that already had the wanted value. An unknown type chooses none and logs
// a warning for each point.
long CameraTrackingManager::SetFPoint2DBitMask(FPoint2DType type, long bits, bool value) {
  long changed = 0;
  const auto mask = static_cast<unsigned int>(bits);
  for (const auto& frame : m_fimage_list) {
    if (frame.IsNull()) continue;
    for (const auto& p : frame->GetActiveFPointList()) {
      if (p.IsNull()) continue;
      bool chosen = false;
      switch (type) {
        case eFPoint2DAnyBit:
          chosen = p->GetBitMaskValue(mask);
          break;
        case eFPoint2DTrackStart:
          // A track starts at a point with no link backwards and ends at one with no link
          // forwards. A point without links counts as both.
          chosen = p->GetCorrespondence(true).IsNull();
          break;
        case eFPoint2DTrackEnd:
          chosen = p->GetCorrespondence(false).IsNull();
          break;
        default:
          logging::Message(logging::Warning,
                           "CameraTrackingManager::SetFPoint2DBitMask: unkown 2D feature type %ld",
                           static_cast<long>(type));
      }
      if (!chosen) continue;
      p->SetBitMaskValue(mask, value);
      ++changed;
    }
  }
  return changed;
}

void CameraTrackingManager::RemoveFeatureTracks(std::vector<FeatureTrack>& tracks) {
  for (auto& track : tracks) FeatureTrack::RemoveFeatureTrack(track);
}

// Collects the track lengths of the active lists and returns the number of samples. The statistic
// is emptied first, so an unknown type leaves it empty rather than with old values.
int CameraTrackingManager::GetFeatureTrackLengthStats(Statistic* stat,
                                                      TrackLengthStatsType type) const {
  if (stat == nullptr) return 0;
  stat->Clear();
  if (type != eAll2DFeatures && type != eWith3DPoints) return 0;
  for (const auto& frame : m_fimage_list) {
    if (frame.IsNull()) continue;
    for (const auto& first : frame->GetActiveFPointList()) {
      // A track is entered at its first point, recognised by the missing link backwards, so that
      // it is measured once and not again from each later point.
      if (first.IsNull() || !first->GetPreviousCorrespondence().IsNull()) continue;
      if (type == eWith3DPoints) {
        const SharedPtr<FeaturePoint3D>& q = first->GetFeaturePoint3D();
        // The 3D point of the track's first 2D point stands for the whole track. Points with bit 2
        // do not count, the same rule as in HasReconstructionInMemory.
        if (q.IsNull() || q->GetBitMaskValue(2)) continue;
      }
      const SharedPtr<FeaturePoint2D> last =
          FeatureTrack::GetFeatureTrackEnd(first, FeatureTrack::kSupportMask);
      // The end is the start itself: a single point, which would pull the statistic down without
      // being a track.
      if (last.GetPtr() == first.GetPtr()) continue;
      // Length reads both points' frames; a point made without one measures nothing.
      if (first->GetFeatureImage() == nullptr || last->GetFeatureImage() == nullptr) continue;
      stat->Add(static_cast<double>(FeatureTrack(first, last).Length()));
    }
  }
  return static_cast<int>(stat->GetNumberOfSamples());
}

bool CameraTrackingManager::HasReconstructionInMemory() const {
  for (const auto& frame : m_fimage_list) {
    // The lists of a queued frame are being replaced at this moment, so they are not walked. Its
    // points count again once the bit is cleared.
    if (frame.IsNull() || frame->GetBitMaskValue(kQueued)) continue;
    for (const auto& p : frame->GetActiveFPointList()) {
      if (p.IsNull()) continue;
      const SharedPtr<FeaturePoint3D>& q = p->GetFeaturePoint3D();
      if (!q.IsNull() && !q->GetBitMaskValue(2)) return true;
    }
  }
  return false;
}

// Finds the nearest frame before or after the given one, itself excluded, at which a polygon
// vertex has a key. Returns -1 when the walk leaves the sequence or the start is outside it.
long CameraTrackingManager::GetPolygonKeyframeIndex(unsigned long frame, const char* name,
                                                    bool after) const {
  const long n = static_cast<long>(m_fimage_list.size());
  if (frame >= static_cast<unsigned long>(n)) return -1;
  const long step = after ? 1 : -1;
  for (long i = static_cast<long>(frame) + step; i >= 0 && i < n; i += step) {
    for (const auto& mask : m_vertex_object_pool.GetPolygonMaskList()) {
      // A null name accepts every mask, and a mask without a name is accepted for any name.
      if (name != nullptr && !mask.GetName().empty() && mask.GetName() != name) continue;
      for (const Vertex& v : mask.GetVertexList()) {
        vm::Vector3 position;
        // Vertices count time from the start of their mask: for one that begins at 10, frame 14 is
        // asked for as 4. An interpolated position does not make a keyframe; the value must be
        // exact.
        if (v.GetValue(&position, i - mask.GetStartIndex()) == Vertex::eExact) return i;
      }
    }
  }
  return -1;
}

// The same outward search for 2D anchors with the key point bit. The name has no influence, and a
// null frame ends the search with -1.
long CameraTrackingManager::GetAnchor2DKeyframeIndex(unsigned long frame, const char* /*name*/,
                                                     bool after) const {
  const long n = static_cast<long>(m_fimage_list.size());
  if (frame >= static_cast<unsigned long>(n)) return -1;
  const long step = after ? 1 : -1;
  for (long i = static_cast<long>(frame) + step; i >= 0 && i < n; i += step) {
    if (m_fimage_list[i].IsNull()) return -1;
    for (const auto& p : m_fimage_list[i]->GetAnchor2DList())
      if (!p.IsNull() && p->GetBitMaskValue(FeaturePoint2D::eKeyPoint)) return i;
  }
  return -1;
}

// Just records the wish; the next call of Compute that passes its first checks takes it up and
// resets the flag.
void CameraTrackingManager::RequestInitialState(InitStateReason reason) {
  m_init_state_request = true;
  m_init_state_reason = reason;
}

void CameraTrackingManager::SwitchToInitialState(InitStateReason /*reason*/) {}

// Processes one frame. In steps, 2 or 4 asks for matching, 8 for outlier elimination and 16 for
// the camera. The first frame of a run initialises the map and does nothing else. Normal ends
// return true, failures throw.
bool CameraTrackingManager::Compute(long index, BitMask steps) {
  const unsigned long n = m_fimage_list.size();
  // The cast turns a negative index into a huge one, so this one comparison covers both ends.
  if (static_cast<unsigned long>(index) >= n) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::Compute: bad index, index (%u) >= frame sequence "
                     "length (%u) !",
                     static_cast<unsigned>(index), static_cast<unsigned>(n));
    throw "bad index";
  }
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map.IsNull()) {
    logging::Message(logging::Warning, "CameraTrackingManager::Compute: FMap not set !");
    throw "FMap not set";
  }
  if (n < 2) {
    logging::Message(logging::Info, "CameraTrackingManager::Compute: no. of images %d < 2 ",
                     static_cast<int>(n));
    throw "no. of images < 2";
  }
  if (m_init_state_request) {
    logging::Message(logging::Info,
                     "CameraTrackingManager::Compute: frame %ld, switch to init state, force init",
                     index);
    // Reset before acting on it, so that one request has effect in one call.
    m_init_state_request = false;
    SwitchToInitialState(m_init_state_reason == eInitStateNone ? eInitStateForced
                                                               : m_init_state_reason);
  }
  logging::Message(
      logging::Debug,
      "CameraTrackingManager::Compute: index: %d, tracking steps mask=%d, step mode %s",
      static_cast<int>(index), static_cast<int>(steps.GetBitMask()), "true");
  // A list index, as the tracking thread passes it, also after the frame window was shifted.
  const unsigned long list_index = m_reverse_order ? n - 1 - index : index;
  // In reverse order the walk starts at the end: with 10 frames, index 0 takes list position 9.
  // The messages name the index as passed in.
  const SharedPtr<FeatureImage>& frame = m_fimage_list[list_index];
  if (frame.IsNull()) {
    logging::Message(logging::Warning, "CameraTrackingManager::Compute: no frame at index %ld",
                     index);
    throw "bad index";
  }
  logging::Message(logging::Info,
                   "=====================================================================");
  logging::Message(logging::Info,
                   "CameraTrackingManager::Compute: \"%s\", index: %d (file index %d)",
                   frame->GetFileName().c_str(), static_cast<int>(index),
                   static_cast<int>(frame->GetFileIndex()));
  // A frame without a picture of the sequence's size would be solved from no tracks or from a
  // padded picture: a made-up camera. The run stops at it instead.
  if (const std::string problem = GetImageProblem(list_index); !problem.empty()) {
    logging::Message(logging::Warning, "CameraTrackingManager::Compute: %s: not tracked",
                     problem.c_str());
    throw "image not readable";
  }
  if (!m_init_camera) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::Compute: init. camera not set, call ReadInitCamera() "
                     "start !");
    throw "init camera not set";
  }
  // An empty or uninitialised map marks the start of a run. There is no earlier frame to match
  // with, so the call ends here.
  if (map->GetFeatureImageList().empty() || !map->IsInit()) {
    if (!map->Init(frame)) throw "FMap init failed";
    return true;
  }
  if (steps.GetBitMaskValue(2 | 4)) {
    logging::Message(logging::Debug, "CameraTrackingManager::Compute: correspondences");
    if (!map->Match(frame)) {
      logging::Message(
          logging::Warning,
          "CameraTrackingManager::Compute: correspondences analysis failed for \"%s\" !",
          frame->GetFileName().c_str());
      throw "correspondences analysis failed";
    }
    // The first frame went through Init and returned before its points were sorted into lists.
    // That is made up for now, when the second frame has joined it and later steps need the base
    // list of both.
    if (map->GetFeatureImageList().size() == 2)
      AssignFeaturePoint2DToLists(map->GetFeatureImageList().front());
    AssignFeaturePoint2DToLists(frame);
  } else {
    // Without matching the frame still has to enter the map, since the steps below work on the
    // map's frames.
    map->AppendFeatureImage(frame);
  }
  const SharedPtr<FeatureCorrelator>& correlator = map->GetCurrentCorrelator();
  // With more than 90 % of the features lost, the later stages would rest on too few links. The
  // call returns true before them: the run may go on, but this frame gets no estimate here.
  if (steps.GetBitMaskValue(2) && !correlator.IsNull() &&
      correlator->GetFractionOfLostFeatures() > 0.9) {
    logging::Message(logging::Info,
                     "CameraTrackingManager::Compute: frame %ld, switch to init state, tracked "
                     "%ld, lost %ld, lost features %f %%",
                     index, static_cast<long>(correlator->GetNumberOfTrackedFeatures()),
                     static_cast<long>(correlator->GetNumberOfLostFeatures()),
                     correlator->GetFractionOfLostFeatures());
    SwitchToInitialState(eInitStateLostFeatures);
    return true;
  }
  // From here on the map's stages see the base features alone. The former list comes back on
  // return as well as on a throw.
  ActiveListScope scope(*this, eBaseFeaturePoints);
  // Describes a stage as data, so that both share the bit test, the log lines and the failure
  // handling.
  struct Step {
    unsigned int bit;
    bool (FeatureMap::*run)();
    const char* name;     // of the debug line
    const char* failure;  // thrown, and logged with the file name
  };
  // The order matters: wrong links are removed before the camera is estimated from what remains.
  for (const Step& step :
       {Step{8, &FeatureMap::OutlierElimination, "outlier elimination",
             "outlier estimation failed"},
        Step{16, &FeatureMap::CameraEstimation, "camera estimation", "camera estimation failed"}}) {
    if (!steps.GetBitMaskValue(step.bit)) continue;
    logging::Message(logging::Debug, "CameraTrackingManager::Compute: %s", step.name);
    if (!((*map).*step.run)()) {
      logging::Message(logging::Warning, "CameraTrackingManager::Compute: %s for \"%s\" !",
                       step.failure, frame->GetFileName().c_str());
      // The text is a string literal, so the pointer stays valid for the catcher after this table
      // is gone.
      throw step.failure;
    }
  }
  return true;
}

// Gives a message for the user, or an empty string. Empty also covers an index outside the list, a
// null frame and an image that is not to be had from the cache, so it does not prove that a
// picture is there.
std::string CameraTrackingManager::GetImageProblem(unsigned long index) const {
  if (index >= m_fimage_list.size() || m_fimage_list[index].IsNull()) return {};
  const FeatureImage& frame = *m_fimage_list[index];
  const SharedPtr<const ImageCache::CachedImage> image = frame.GetCachedImage();
  if (image.IsNull() || !image->HasError()) return {};
  // File names are cut at 500 characters, which leaves room for the sizes behind them.
  char text[600];
  // A file width of 0 tells a failed read from a picture that was read but has the wrong size.
  if (image->GetFileWidth() == 0)
    std::snprintf(text, sizeof text, "\"%.500s\" could not be read", frame.GetFileName().c_str());
  else
    std::snprintf(text, sizeof text, "\"%.500s\" is %ux%u pixels, the sequence %ux%u",
                  frame.GetFileName().c_str(), image->GetFileWidth(), image->GetFileHeight(),
                  image->GetSequenceWidth(), image->GetSequenceHeight());
  return text;
}

// Looks for the stretch of frames with too few features around the place where a run stopped. walk
// lists the frame positions in the order of the run, and failed is a place in walk, not a frame
// number. go_on may end the search.
void CameraTrackingManager::FindPlainFrames(const std::vector<long>& walk, std::size_t failed,
                                            const std::function<bool(long)>& go_on) {
  // Emptied first, so that each early return below means nothing was found and no older result
  // remains.
  m_plain_frames = PlainFrames();
  const auto* correlator =
      dynamic_cast<const FeatureCorrelatorOpticalFlow*>(m_pool.m_correlator.GetPtr());
  const long n = static_cast<long>(m_fimage_list.size());
  // Takes a place in walk, as the other helpers here do. They use the frame without further
  // checks, so this test has to come before them.
  const auto readable = [&](std::size_t k) {
    const long i = walk[k];
    return i >= 0 && i < n && !m_fimage_list[i].IsNull() &&
           GetImageProblem(static_cast<unsigned long>(i)).empty();
  };
  if (correlator == nullptr || failed >= walk.size() || !readable(failed)) return;
  // Fewer features than the links of the seven-point fundamental matrix: no pair can go on.
  constexpr unsigned long kTrackable = 7;
  // Each frame is looked at on a frame of its own, as the first frame of a run is: what the run
  // left on it depends on the frame before (a frame after a plain one is not topped up).
  FeatureCorrelatorOpticalFlow detector;
  // Same settings as the run's correlator but a separate object: counts compare with those of the
  // run, and the run's own correlator keeps its state.
  detector.SetSettings(correlator->GetSettings());
  detector.SetJobServer(correlator->GetJobServer());
  // Carries over index, file name and camera but no points. Detection writes to this copy and
  // leaves the frame in the list as it is.
  const auto scratch = [&](std::size_t k) {
    const FeatureImage& frame = *m_fimage_list[walk[k]];
    auto copy = std::make_unique<FeatureImage>(this);
    copy->SetIndex(frame.GetIndex());
    copy->SetFileName(frame.GetFileName().c_str());
    copy->SetCamera(frame.GetCamera(), false);
    return copy;
  };
  // Each measure first asks whether the run goes on: a stop ends the search with nothing found.
  bool stopped = false;
  // Once go_on has said no, the answer is kept and go_on is not asked again. An empty function
  // means the search cannot be stopped.
  const auto asked = [&](std::size_t k) {
    stopped = stopped || (go_on && !go_on(walk[k]));
    return !stopped;
  };
  const auto features = [&](std::size_t k) {
    return static_cast<unsigned long>(detector.FeatureDetectTest(*scratch(k)));
  };
  // Frame k's features tracked into frame k + 1 as the first pair of a run tracks them: enough
  // of them go on.
  const auto bridged = [&](std::size_t k) {
    // Reads frame k + 1 as well, so k must not be the last place of the walk and the next frame
    // has to be readable.
    const std::unique_ptr<FeatureImage> from = scratch(k), into = scratch(k + 1);
    detector.Reset();
    detector.SetFeatureImages(*from, *into);
    detector.Compute();
    const unsigned long tracked = detector.GetNumberOfTrackedFeatures();
    // Both limits must hold. With 500 features, 40 tracked are well above 7, but 92 % lost is over
    // the limit, so the pair does not count as bridged.
    const bool on = tracked >= kTrackable && detector.GetFractionOfLostFeatures() <= 0.9;
    detector.Reset();  // its links name the two frames, which go now
    return on;
  };
  // The walk position farthest from `from` towards `to` up to which `holds` holds (from itself
  // when the next frame does not): the frames next to `from` one by one, then probes twice as far
  // each time, then a bisection between the last probe that held and the first that did not, so
  // that a stretch of n frames costs about kPlainSearchSteps + 2 log2(n) measures. The frames
  // between two probes that hold are taken to hold too. A frame that cannot be read ends the
  // stretch; -1 when the run was stopped.
  const auto reach = [&](std::size_t from, std::size_t to,
                         const std::function<bool(std::size_t)>& holds) -> long {
    // Distances d from the start are counted upwards in either direction; at turns one into a walk
    // position.
    const long dir = to >= from ? 1 : -1;
    const long span = static_cast<long>(to >= from ? to - from : from - to);
    const auto at = [&](long d) { return static_cast<long>(from) + dir * d; };
    // Also false when the run was stopped, so the exits of reach have to look at stopped before
    // they trust a boundary.
    const auto test = [&](long d) {
      const auto k = static_cast<std::size_t>(at(d));
      return readable(k) && asked(k) && holds(k);
    };
    long good = 0;
    while (good < span && good < kPlainSearchSteps && test(good + 1)) ++good;
    // The one-by-one part met a failing frame, so the border is exact and needs no bisection.
    if (good < span && good < kPlainSearchSteps) return stopped ? -1 : at(good);
    // good is the farthest distance known to hold, bad the nearest known to fail, -1 while there
    // is none. Say the single steps end at 4 and 21 frames hold: probes at 8 and 16 hold, 32
    // fails, then 24 fails, 20 holds, 22 fails, 21 holds, and 21 is the result.
    long bad = -1;
    for (long probe = 2 * good; good < span && bad < 0; probe = 2 * good) {
      // Cut to the end of the range. If even that frame holds, good equals span, bad stays -1 and
      // the bisection is skipped.
      probe = std::min(probe, span);
      if (test(probe))
        good = probe;
      else
        bad = probe;
    }
    while (bad - good > 1) {
      const long mid = good + (bad - good) / 2;
      (test(mid) ? good : bad) = mid;
    }
    return stopped ? -1 : at(good);
  };
  // The highest count among the plain frames that were measured. Frames skipped between two probes
  // do not enter it.
  unsigned long most = 0;
  const auto plain_frame = [&](std::size_t k) {
    const unsigned long f = features(k);
    most = f < kTrackable ? std::max(most, f) : most;
    return f < kTrackable;
  };
  // The pair the walk failed on: the frame before and the failing one.
  if (!asked(failed)) return;
  const bool failed_plain = plain_frame(failed);
  // First and last place of the stretch in walk, both included; they move apart below.
  std::size_t lo = failed, hi = failed;
  // The failing frame has features enough, so the cause can only be looked for in its predecessor.
  // If that one is unreadable or not plain, the search ends empty.
  if (!failed_plain) {
    // Neither frame of the pair is plain unless the one before is.
    if (failed == 0 || !readable(failed - 1)) return;
    if (!asked(failed - 1) || !plain_frame(failed - 1)) return;
    lo = hi = failed - 1;
  }
  if (lo > 0) {
    const long r = reach(lo, 0, plain_frame);
    if (r < 0) return;
    lo = static_cast<std::size_t>(r);
  }
  // Goes forward only from a plain failing frame. Otherwise the frame after the stretch is the
  // failing one, already known to have features.
  if (failed_plain && hi + 1 < walk.size()) {
    const long r = reach(hi, walk.size() - 1, plain_frame);
    if (r < 0) return;
    hi = static_cast<std::size_t>(r);
  }
  // The frames of a fade go with the plain ones: a sequence that started or ended on them would
  // stop there too, or start its solve from a dim frame. A frame is dimmer than the shot when its
  // mean light is below kFadeLight of the brightest of the frames 1, 4 and 16 past the stretch on
  // its side (the detection keeps its features down to 40 % light, so their count cannot tell);
  // after the stretch, so is one whose features are lost into the next frame.
  constexpr double kFadeLight = 0.9;
  // A frame without an image counts as dark.
  const auto light = [&](std::size_t k) {
    const SharedPtr<const ImageCache::CachedImage> image = m_fimage_list[walk[k]]->GetCachedImage();
    return image.IsNull() ? 0.0 : image->GetMeanLuminance();
  };
  // The shot's light beyond walk position edge going dir; -1 when stopped.
  const auto shot_light = [&](std::size_t edge, long dir) {
    // Unreadable samples are left out. With no usable sample the result is 0, and then no frame
    // counts as dimmer than the shot.
    double most_light = 0;
    for (long d : {1L, 4L, 16L}) {
      const long k = static_cast<long>(edge) + dir * d;
      if (k < 0 || k >= static_cast<long>(walk.size())) break;
      if (!readable(static_cast<std::size_t>(k))) continue;
      if (!asked(static_cast<std::size_t>(k))) return -1.0;
      most_light = std::max(most_light, light(static_cast<std::size_t>(k)));
    }
    return most_light;
  };
  long faded = 0;
  // A stretch that reaches the start of the walk has no shot before it, so there is nothing to
  // compare with.
  if (lo > 0) {
    const double shot = shot_light(lo, -1);
    if (shot < 0) return;
    // If the brightest sample has a mean of 120, frames below 108 join the stretch, up to the
    // first that is lighter.
    const long r = reach(lo, 0, [&](std::size_t k) { return light(k) < kFadeLight * shot; });
    if (r < 0) return;
    faded += static_cast<long>(lo) - r;
    lo = static_cast<std::size_t>(r);
  }
  // Two places are needed behind the stretch: one for the frame in question and one for its
  // successor, into which bridged tracks. The search limit of size - 2 keeps to the same rule.
  if (hi + 2 < walk.size()) {
    const double shot = shot_light(hi, 1);
    if (shot < 0) return;
    // Light is compared first because it is cheap; tracking runs for frames that are bright
    // enough. If the next frame cannot be read, light alone decides.
    const long r = reach(hi, walk.size() - 2, [&](std::size_t k) {
      return light(k) < kFadeLight * shot || (readable(k + 1) && !bridged(k));
    });
    if (r < 0) return;
    faded += r - static_cast<long>(hi);
    hi = static_cast<std::size_t>(r);
  }
  PlainFrames plain;
  // A reverse run has falling frame numbers in walk, so the lower one may be at hi. The count
  // comes from the places instead: 40 to 44 are 5 frames.
  plain.first = std::min(walk[lo], walk[hi]);
  plain.last = std::max(walk[lo], walk[hi]);
  plain.count = static_cast<long>(hi - lo + 1);
  plain.most = most;
  plain.faded = faded;
  const PerspectiveCamera& camera = m_fimage_list[walk[failed]]->GetCamera();
  plain.width = camera.Width();
  plain.height = camera.Height();
  // The margin the detection kept, as the correlator derives it from the settings.
  plain.margin = std::max(detector.GetBorderX(), detector.GetBorderY());
  // Stored once complete, after the last point at which a stop could end the search.
  m_plain_frames = plain;
  logging::Message(logging::Warning,
                   "CameraTrackingManager::FindPlainFrames: %ld frames (%ld to %ld) hold at most "
                   "%lu features, %ld of them belong to a fade",
                   plain.count, plain.first, plain.last, plain.most, faded);
}

// Sorts a frame's points into the three partial lists the estimation stages choose from. The full
// list is read but not rewritten.
void CameraTrackingManager::AssignFeaturePoint2DToLists(const SharedPtr<FeatureImage>& frame) {
  if (frame.IsNull()) return;
  // Tells readers such as HasReconstructionInMemory to leave this frame out until its lists are
  // complete.
  frame->SetBitMaskValue(kQueued, true);
  {
    // The inner block ends this scope, and with it restores the active list, before the frame is
    // released below.
    ActiveListScope scope(*this, eAllFeaturePoints);
    ListFeaturePoint2D lists[3];
    for (const auto& p : frame->GetActiveFPointList()) {
      if (p.IsNull()) continue;
      // Points on a moving object stay out of the first two lists, so they cannot influence the
      // camera. They go to the third list if they also carry the Mask3 bit, and otherwise to none.
      if (p->GetBitMaskValue(FeaturePoint2D::eInMovingObjectMask)) {
        if (p->GetBitMaskValue(FeaturePoint2D::eInMovingObjectMask3)) lists[2].push_back(p);
      } else {
        lists[p->IsBaseFeature() ? 0 : 1].push_back(p);
      }
    }
    // Relies on the order of the enumeration: values 1, 2 and 3 must be the lists for base, other
    // and moving object points, as collected in lists[0] to lists[2]. An empty list is set too and
    // replaces old content.
    for (unsigned int i = 0; i < 3; ++i) {
      scope.Switch(static_cast<ActivFeaturePointListIndex>(i + 1));
      frame->SetFPoints(lists[i]);
    }
  }
  frame->SetBitMaskValue(kQueued, false);
}

// Runs the final estimation on the base features and then triangulates further points from the
// other ones. The return value tells of the first part alone; the second runs even if that failed
// and does not change it.
bool CameraTrackingManager::ComputeFinalCameraEstimation() {
  logging::Message(logging::Debug, "CameraTrackingManager::ComputeFinalCameraEstimation:");
  const SharedPtr<FeatureMap> map = GetFeatureMap();
  if (map.IsNull()) return false;
  bool result = false;
  {
    // Has a block of its own, so that the former list is active again before the next scope saves
    // it.
    ActiveListScope scope(*this, eBaseFeaturePoints);
    try {
      result = map->FinalEstimation();
    } catch (const char* message) {
      logging::Message(logging::Warning,
                       "CameraTrackingManager::ComputeFinalCameraEstimation: failed with message "
                       "\"%s\"",
                       message);
      result = false;
    }
  }
  // A camera that merely turns has no baseline between its frames, so depth cannot be
  // triangulated.
  if (map->GetEstimationMethod() == FeatureMap::ePan) return result;
  ActiveListScope scope(*this, eOtherFeaturePoints);
  // A copy of the list, which the update below works on, starting from the links of the last
  // frame.
  std::vector<SharedPtr<FeatureImage>> frames = map->GetFeatureImageList();
  if (frames.empty() || frames.back().IsNull()) return result;
  try {
    UpdateFPoint3D update;
    UpdateFPoint3D::Parameter parameter;
    parameter.m_max_map_error = 2.0;
    update.SetParameter(parameter);
    // New points land in a list of their own and join the reconstruction under its lock.
    ListFP3D fresh;
    update.Update3DFPMaximumLikelihood(FeatureCorrespondenceIterator(*frames.back(), 1, true),
                                       frames, fresh, nullptr, 4, true, true, false);
    for (const auto& p : fresh) map->AddFPoint3D(p);
  } catch (const char* message) {
    logging::Message(logging::Warning,
                     "CameraTrackingManager::ComputeFinalCameraEstimation: additional feature "
                     "triangulation failed with message \"%s\"",
                     message);
  }
  return result;
}

// Appends a solution made from the map. It does not become the active one; m_active_solution keeps
// its value.
void CameraTrackingManager::AddSolution(const FeatureMap& map) {
  m_solutions.emplace_back();
  // Counted after the new entry is in, so numbers start at 01. One counter serves all kinds: a
  // free move after Pan_01 becomes FreeMove_02.
  const int n = static_cast<int>(m_solutions.size());
  const char* format = "Unknown_%02d";
  switch (map.GetEstimationMethod()) {
    case FeatureMap::ePan:
      format = "Pan_%02d";
      break;
    case FeatureMap::eFreeMove:
      format = "FreeMove_%02d";
      break;
    case FeatureMap::eMovingObject:
      format = "MovingObject_%02d";
      break;
  }
  char name[64];
  std::snprintf(name, sizeof name, format, n);
  // Refers into the list, so nothing may be added to m_solutions while it is in use.
  Solution& solution = m_solutions.back();
  solution.SetName(name);
  if (!Solution::ConvertFeatureMapToSolution(map, &solution)) {
    // Takes the unfinished entry out again; its number then goes to the next solution. The
    // reference is dead from here, hence the immediate return.
    m_solutions.pop_back();
    return;
  }
  logging::Message(logging::Info,
                   "CameraTrackingManager::AddSolution: add \"%s\", RMSE %g pel, new number of "
                   "solutions %d\n",
                   name, static_cast<double>(solution.GetFinalRMSE()), n);
}
