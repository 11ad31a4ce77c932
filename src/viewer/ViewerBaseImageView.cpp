// The image view: the current frame with its 2-D points, tracks, anchors, reprojection lines and
// the 3-D scene rendered through the frame's camera.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "calib/CameraOperations.h"
#include "core/Logging.h"
#include "core/Preferences.h"
#include "core/TaskServer.h"
#include "core/UIDManager.h"
#include "image/ImageCache.h"
#include "model/FeatureMapper.h"
#include "model/Scene.h"
#include "pipeline/FeatureMap.h"
#include "viewer/Controller.h"
#include "viewer/ViewerBase.h"

namespace uic {

namespace {

// The links that count as supported when points and tracks are coloured.
constexpr unsigned kSupportBits = 0x61;

unsigned long role_colour(int role) {
  const Preferences::Parameter& prefs = *Preferences::GetGlobalParams();
  return prefs.m_palette[prefs.m_color_index[role]];
}

bool is_deleted(const SharedPtr<FeaturePoint3D>& q) { return q.IsNull() || q->GetBitMaskValue(2); }

bool any_fpoint2d_selected() {
  std::vector<UIDBase*> selected;
  return UIDManager::GetGlobalUIDManager()->GetSelectionList(selected, UIDBase::eFeaturePoint2D) !=
         0;
}

bool fp_list_has_3dpoints(const ListFeaturePoint2D& list) {
  for (const SharedPtr<FeaturePoint2D>& p : list)
    if (!p.IsNull() && !is_deleted(p->GetFeaturePoint3D())) return true;
  return false;
}

void append(std::vector<double>& positions, double x, double y) {
  positions.push_back(x);
  positions.push_back(y);
}

// Fills `positions` with the track window of p as x y pairs, oldest first: at most `before`
// positions back and after + 1 forward (p's own included) that `position` delivers; points for
// which it delivers none are walked over without counting. Grows with the track, not with the
// lengths asked for.
template <class PositionOf>
void collect_track(std::vector<double>& positions, const FeaturePoint2D& p, long before, long after,
                   PositionOf position) {
  positions.clear();
  double x = 0.0, y = 0.0;
  long stored = 0;
  for (const FeaturePoint2D* q = &p; q != nullptr && stored < before;) {
    const SharedPtr<FeatureCorrespondence>& c = q->GetPreviousCorrespondence();
    q = c.IsNull() ? nullptr : c->GetFirstFPoint().GetPtr();
    if (q != nullptr && position(*q, x, y)) {
      append(positions, x, y);
      ++stored;
    }
  }
  // Collected newest first: turn the pairs round.
  const size_t n = positions.size() / 2;
  for (size_t i = 0; i < n / 2; ++i) {
    std::swap(positions[2 * i], positions[2 * (n - 1 - i)]);
    std::swap(positions[2 * i + 1], positions[2 * (n - 1 - i) + 1]);
  }
  stored = 0;
  for (const FeaturePoint2D* q = &p; q != nullptr && stored < after + 1;) {
    if (position(*q, x, y)) {
      append(positions, x, y);
      ++stored;
    }
    const SharedPtr<FeatureCorrespondence>& c = q->GetNextCorrespondence();
    q = c.IsNull() ? nullptr : c->GetSecondFPoint().GetPtr();
  }
}

void draw_fpoint_track(const Draw2D& d, std::vector<double>& positions, const FeaturePoint2D& p,
                       long before, long after, double width, long colour) {
  collect_track(positions, p, before, after, [](const FeaturePoint2D& q, double& x, double& y) {
    x = q.GetX();
    y = q.GetY();
    return true;
  });
  d.DrawLines(positions.data(), static_cast<long>(positions.size() / 2), false, width,
              static_cast<unsigned long>(colour), true);
}

// The buffer rows a drawing object covers, widened by what a point's drawing reaches beyond its
// positions: image y to whole-buffer y = offset + scale * y.
struct RowWindow {
  bool on = false;  // off: everything counts as inside
  double offset = 0.0, scale = 1.0, top = 0.0, bottom = 0.0;
  // Whether something between image rows y0 and y1 may reach the window.
  bool Meets(double y0, double y1) const {
    if (!on) return true;
    const double a = offset + scale * y0, b = offset + scale * y1;
    return !(std::max(a, b) < top || std::min(a, b) > bottom);
  }
};

void draw_fpoint_track(const Draw2D& d, const FeaturePoint2D& p, long before, long after,
                       double width, long supported, long unsupported,
                       const RowWindow& window = RowWindow()) {
  const auto colour = [&](const FeatureCorrespondence& c) {
    return static_cast<unsigned long>(c.GetSupport(kSupportBits) ? supported : unsupported);
  };
  const FeaturePoint2D* q = &p;
  for (long k = 0; k < after; ++k) {
    const SharedPtr<FeatureCorrespondence>& c = q->GetNextCorrespondence();
    if (c.IsNull() || c->GetSecondFPoint().IsNull()) break;
    const FeaturePoint2D& r = *c->GetSecondFPoint();
    if (window.Meets(q->GetY(), r.GetY()))
      d.DrawLine(q->GetX(), q->GetY(), r.GetX(), r.GetY(), width, colour(*c));
    q = &r;
  }
  q = &p;
  for (long k = 0; k < before; ++k) {
    const SharedPtr<FeatureCorrespondence>& c = q->GetPreviousCorrespondence();
    if (c.IsNull() || c->GetFirstFPoint().IsNull()) break;
    const FeaturePoint2D& r = *c->GetFirstFPoint();
    if (window.Meets(q->GetY(), r.GetY()))
      d.DrawLine(q->GetX(), q->GetY(), r.GetX(), r.GetY(), width, colour(*c));
    q = &r;
  }
}

void draw_fp_frame(const Draw2D& d, double x, double y, double s, double width, long colour) {
  const double h = s / 2.0;
  const unsigned long c = static_cast<unsigned long>(colour);
  d.DrawLine(x - s, y - s, x - h, y - s, width, c);
  d.DrawLine(x - s, y + s, x - h, y + s, width, c);
  d.DrawLine(x + s, y - s, x + h, y - s, width, c);
  d.DrawLine(x + s, y + s, x + h, y + s, width, c);
  d.DrawLine(x - s, y - s, x - s, y - h, width, c);
  d.DrawLine(x + s, y - s, x + s, y - h, width, c);
  d.DrawLine(x - s, y + s, x - s, y + h, width, c);
  d.DrawLine(x + s, y + s, x + s, y + h, width, c);
}

void draw_fp_rhombus(const Draw2D& d, double x, double y, double r, double width, long colour) {
  const unsigned long c = static_cast<unsigned long>(colour);
  d.DrawLine(x, y - r, x + r, y, width, c);
  d.DrawLine(x + r, y, x, y + r, width, c);
  d.DrawLine(x, y + r, x - r, y, width, c);
  d.DrawLine(x - r, y, x, y - r, width, c);
}

void draw_feature_point_2d(const Draw2D& d, const FeaturePoint2D& p, bool, double width,
                           long colour) {
  if (p.IsManual() && !p.GetBitMaskValue(FeaturePoint2D::eKeyPoint)) colour &= 0x80FFFFFF;
  d.DrawCross(p.GetX(), p.GetY(), 5.0, 5.0, width, static_cast<unsigned long>(colour));
  if (p.IsManual()) draw_fp_frame(d, p.GetX(), p.GetY(), 6.0, width, colour);
}

void draw_uncertainty_ellipse(const Draw2D& d, const FeaturePoint2D& p, double width, long colour) {
  if (p.IsManual()) return;
  const vm::Matrix2 E = p.GetCoVarianceEigenSys();
  const double s = Preferences::GetGlobalParams()->m_ellipse_scale;
  const double angle = 0.6283185307179586;
  const double c = std::cos(angle), sn = std::sin(angle);
  double vertices[20];
  double wx = s, wy = 0.0;
  for (int k = 0; k < 10; ++k) {
    vertices[2 * k] = E(0, 0) * wx + E(0, 1) * wy + p.GetX();
    vertices[2 * k + 1] = E(1, 0) * wx + E(1, 1) * wy + p.GetY();
    const double nx = c * wx + sn * wy;
    wy = -sn * wx + c * wy;
    wx = nx;
  }
  d.DrawLines(vertices, 10, true, width, static_cast<unsigned long>(colour), true);
}

void draw_anchor2d(const Draw2D& d, const FeaturePoint2D& a, double width, long colour) {
  if (!a.GetBitMaskValue(FeaturePoint2D::eKeyPoint)) colour &= 0x80FFFFFF;
  d.DrawCross(a.GetX(), a.GetY(), 4.0, 4.0, width, static_cast<unsigned long>(colour));
  draw_fp_rhombus(d, a.GetX(), a.GetY(), 7.0, width, colour);
}

// The projection of p's 3-D point through the camera of p's own frame, when it lies inside.
bool project_in_own_frame(const FeaturePoint2D& p, double& x, double& y) {
  const FeatureImage* frame = p.GetFeatureImage();
  const SharedPtr<FeaturePoint3D>& q = p.GetFeaturePoint3D();
  if (frame == nullptr || q.IsNull()) return false;
  double depth = 0.0;
  bool inside = false;
  frame->GetCamera().ProjectPCS(*q, x, y, depth, inside, true);
  return inside;
}

void draw_anchor2d_track(const Draw2D& d, std::vector<double>& positions, const FeaturePoint2D& a,
                         long before, long after, double width, long colour) {
  collect_track(positions, a, before, after, project_in_own_frame);
  d.DrawLines(positions.data(), static_cast<long>(positions.size() / 2), false, width,
              static_cast<unsigned long>(colour), true);
}

void draw_anchor2d_track_error(const Draw2D& d, const FeaturePoint2D& a, double width,
                               long colour) {
  double u = 0.0, v = 0.0;
  if (project_in_own_frame(a, u, v))
    d.DrawLine(a.GetX(), a.GetY(), u, v, width, static_cast<unsigned long>(colour));
}

// The image y range of everything DrawFPoints draws for p: the track window of `before` links
// back and `after` forward, the corner brackets of a manual point and the ellipse when drawn;
// unbounded when a position is not finite. The cross (in buffer pixels) lies within
// kFPointReach around it.
void fpoint_rows(const FeaturePoint2D& p, long before, long after, bool ellipse, double& top,
                 double& bottom) {
  double lo = p.GetY(), hi = p.GetY();
  const FeaturePoint2D* q = &p;
  for (long k = 0; k < after; ++k) {
    const SharedPtr<FeatureCorrespondence>& c = q->GetNextCorrespondence();
    if (c.IsNull() || c->GetSecondFPoint().IsNull()) break;
    q = c->GetSecondFPoint().GetPtr();
    lo = std::min(lo, q->GetY());
    hi = std::max(hi, q->GetY());
  }
  q = &p;
  for (long k = 0; k < before; ++k) {
    const SharedPtr<FeatureCorrespondence>& c = q->GetPreviousCorrespondence();
    if (c.IsNull() || c->GetFirstFPoint().IsNull()) break;
    q = c->GetFirstFPoint().GetPtr();
    lo = std::min(lo, q->GetY());
    hi = std::max(hi, q->GetY());
  }
  if (p.IsManual()) {
    // The corner brackets, in image units.
    lo = std::min(lo, p.GetY() - 6.0);
    hi = std::max(hi, p.GetY() + 6.0);
  } else if (ellipse) {
    // The ellipse's vertices are E w + position with |w| = the ellipse scale.
    const vm::Matrix2 E = p.GetCoVarianceEigenSys();
    const double reach =
        Preferences::GetGlobalParams()->m_ellipse_scale * (std::fabs(E(1, 0)) + std::fabs(E(1, 1)));
    lo = std::min(lo, p.GetY() - reach);
    hi = std::max(hi, p.GetY() + reach);
  }
  // NaN anywhere (a position or the covariance) leaves a comparison false.
  if (!(lo <= hi && std::isfinite(lo) && std::isfinite(hi))) {
    lo = -std::numeric_limits<double>::infinity();
    hi = std::numeric_limits<double>::infinity();
  }
  top = lo;
  bottom = hi;
}

// The projection of q through the frame's camera, when it lies inside the picture. sphere: the
// scratch point of spherical conversions, made at the first (each new point object takes an
// identifier).
bool project_point3d(const PerspectiveCamera& camera, const FeatureMapper& mapper,
                     std::optional<FeaturePoint3D>& sphere, const FeaturePoint3D& q, double& u,
                     double& v) {
  vm::Vector3 X = q;
  if (q.GetCoordSystemType() == FeaturePoint3D::eSpherical) {
    if (!sphere) sphere.emplace(FeaturePoint3D::eSpherical);
    static_cast<vm::Vector3&>(*sphere) =
        vm::Vector3(q.GetX(), q.GetY(), 10.0 * camera.FocalLength());
    X = mapper.CartesianPosition(*sphere);
  }
  double depth = 0.0;
  bool inside = false;
  camera.ProjectPCS(X, u, v, depth, inside, true);
  return inside;
}

// Buffer pixels around a point's y range that its drawing may reach: the cross 5, line widths,
// round joins and line ends, and spare pixels.
constexpr double kFPointReach = 12.0;

void draw_image_border_lines(const Draw2D& d, long width, long height, double line_width) {
  const unsigned long c = role_colour(7);
  const double r = 100000.0;
  d.DrawLine(-0.5, -r, -0.5, r, line_width, c);
  d.DrawLine(width - 0.5, -r, width - 0.5, r, line_width, c);
  d.DrawLine(-r, -0.5, r, -0.5, line_width, c);
  d.DrawLine(-r, height - 0.5, r, height - 0.5, line_width, c);
}

}  // namespace

void ViewerBase::DrawImageView() {
  const unsigned long background = role_colour(6);
  MetaCTracker* manager = m_controller->GetCTracker();
  if (manager == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::DrawImageView: tracking manager not set!");
    return;
  }
  Scene* scene = m_controller->GetScene();
  if (scene == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::DrawImageView: scene not set");
    return;
  }
  if (m_viewOptions.empty()) return;
  const ViewOptions::Parameter& options = m_viewOptions.top();
  const BitMask flags = options.m_drawFlags;
  // A running pass changes links, cameras and the active list of the frames it has processed:
  // the view reads them while the tracking thread cannot. During a long write (final estimation,
  // refinement) the view does not wait: it shows the frame as one the pass still holds, without
  // the camera's lens mapping.
  const CameraTrackingManager::TrackingReadGuard guard(*manager);
  m_trackingBusy = !guard.Held();
  FeatureImage* frame = m_frame.GetPtr();
  // A frame the running pass still holds shows no tracking results.
  const bool locked = frame == nullptr || frame->IsLocked() || m_trackingBusy;

  if (!locked && m_pointsStale && options.m_viewingMode == ViewOptions::eImageView &&
      flags.GetBitMaskValue(0x4C) && !manager->GetFeatureMap().IsNull()) {
    const SharedPtr<FeatureMap> map = manager->GetFeatureMap();
    if (map.IsNull()) {
      logging::Message(logging::Warning, "ViewerBase::DrawImageView: feature map not set!");
    } else {
      const ListFP3D& points = map->GetFPoint3DList();
      points.m_lock.ReadLock();
      scene->SetFPoints3D(points);
      points.m_lock.ReadUnlock();
      scene->UpdateMovingObjectTransform(static_cast<unsigned long>(frame->GetIndex()), *manager);
      m_pointsStale = false;
    }
  }

  if (frame == nullptr || !flags.GetBitMaskValue(0x1)) {
    m_draw2D.Clear(background);
  } else {
    const PerspectiveCamera& camera = frame->GetCamera();
    const bool distortion =
        !m_trackingBusy && flags.GetBitMaskValue(0x100) &&
        (camera.RadialDistortionK3() != 0.0 || camera.RadialDistortionK5() != 0.0);
    if (distortion) {
      const double cx = (camera.Width() - 1) * 0.5 + camera.CenterPointX();
      const double cy = (camera.Height() - 1) * 0.5 + camera.CenterPointY();
      double psx = 1.0, psy = 1.0;
      if (camera.RdDim() == PerspectiveCamera::RD_DIM_MM) {
        psx = camera.PixelSizeX();
        psy = camera.PixelSizeY();
      }
      m_draw2D.SetRadialDistortionParameters(cx, cy, psx, psy,
                                             camera.GetRadialDistortionCoefficients(),
                                             camera.RadialDistortionFactorFunction());
    }
    m_draw2D.SetRadialDistortion(distortion);
    m_draw2D.DrawCImage(manager->GetImageCache(), frame->GetIndex(), background);
  }
  m_draw2D.SetRadialDistortion(false);
  if (frame != nullptr) {
    unsigned w = 0, h = 0;
    ShownFrameSize(*frame, manager->GetImageCache(), !m_trackingBusy, w, h);
    draw_image_border_lines(m_draw2D, w, h, 0.75);
  }

  if (!locked && flags.GetBitMaskValue(0x2)) {
    const PerspectiveCamera& camera = frame->GetCamera();
    scene->UpdateObjectFlags(0, flags);
    vm::Matrix34 P;
    CameraOperations::GetProjectionMatrixFromCamera(camera, P);
    vm::Matrix4 M;
    const double sx = m_zoom * m_aspectScale;
    for (unsigned j = 0; j < 4; ++j) {
      M(0, j) = P(0, j) * sx;
      M(1, j) = P(1, j) * m_zoom;
      M(2, j) = P(2, j);
      M(3, j) = P(2, j);
    }
    m_overlayOriginX = m_imageOffsetX + static_cast<int>(0.5 * sx * camera.Width() + 0.5);
    m_overlayOriginY = m_imageOffsetY + static_cast<int>(0.5 * m_zoom * camera.Height() + 0.5);
    m_renderContext.Set2DOffset(vm::Vector2(m_overlayOriginX, m_overlayOriginY));
    m_renderContext.SetPMat(M);
    m_renderContext.RenderScene(*scene);
    m_dirty = false;
  }

  // The bands read the tracking results under the reader lock this thread holds while it waits
  // for them; they take none of their own.
  const OverlayState state = GatherOverlayState(!locked);
  if (state.tracking && flags.GetBitMaskValue(0x600))
    logging::Message(logging::Notice, "ViewerBase::DrawFPoints: %d 2D feature points",
                     static_cast<int>(state.fpoints->size()));
  DrawImageOverlaysInBands(state);
  m_draw2D.ResetDrawInImagePlane();
}

ViewerBase::OverlayState ViewerBase::GatherOverlayState(bool tracking) const {
  OverlayState state;
  if (!tracking || m_frame.IsNull()) return state;
  const MetaCTracker* manager = m_controller->GetCTracker();
  state.tracking = true;
  state.fpoints = &m_frame->GetFPointList();
  state.anchors = &m_frame->GetAnchor2DList();
  const bool map = manager != nullptr && !manager->GetFeatureMap().IsNull();
  state.fpointsHave3d = map && fp_list_has_3dpoints(*state.fpoints);
  state.anchorsHave3d = map && fp_list_has_3dpoints(*state.anchors);
  state.anySelected = any_fpoint2d_selected();
  return state;
}

void ViewerBase::DrawImageOverlays(const Draw2D& d, const OverlayState& state,
                                   std::vector<double>& track) const {
  if (m_viewOptions.empty()) return;
  const BitMask flags = m_viewOptions.top().m_drawFlags;
  if (state.tracking) {
    if (flags.GetBitMaskValue(0x600)) DrawFPoints(d, state, track);
    if (flags.GetBitMaskValue(0x4000)) DrawAnchors(d, state, track);
    if (flags.GetBitMaskValue(0x1000)) DrawPoints3D(d, *state.fpoints, false, true, state.points);
  }

  if (flags.GetBitMaskValue(0x2000)) DrawPolygonMasks(d);
  if (flags.GetBitMaskValue(0x40000)) DrawFocalGizmo(d);
  if (flags.GetBitMaskValue(0x8000)) DrawReferenceLines(d);

  if (!m_frame.IsNull()) {
    char caption[32];
    std::snprintf(caption, sizeof(caption), "Image: %04ld", m_frame->GetIndex());
    d.PrintText(GetImageCoordX(10), GetImageCoordY(10), caption, role_colour(8));
  }

  if (GetStateFlags(eStateRectSelect)) DrawSelectionRectangle(d);
  if (GetStateFlags(eStateCircleSelect))
    d.DrawCircle(m_selectionArea.x1, m_selectionArea.y1, m_updateRect.GetRadius(), 1.0, 0xFFFFFFFF);
}

namespace {

// Regions below this many pixels (a drag's small repaints) are drawn at once: waking the pool
// would cost more than it saves.
constexpr unsigned long kMinBandedArea = 256 * 256;
// Bands lower than this spend more on walking the overlays than on drawing them.
constexpr long kMinBandHeight = 32;
// Bands per pool thread: dense and sparse parts of the picture even out.
constexpr long kBandsPerThread = 2;

}  // namespace

void ViewerBase::MeasureOverlays(OverlayState& state) {
  const ViewOptions::Parameter& options = m_viewOptions.top();
  const BitMask flags = options.m_drawFlags;
  if (!state.tracking || !flags.GetBitMaskValue(0x600 | 0x1000)) return;
  m_overlayPoints.resize(state.fpoints->size());
  MeasureOverlayPoints(*state.fpoints, std::max(options.m_trackPointsBefore, 0L),
                       std::max(options.m_trackPointsAfter, 0L), flags.GetBitMaskValue(0x80000),
                       flags.GetBitMaskValue(0x1000), m_overlayPoints.data());
  state.points = m_overlayPoints.data();
}

void ViewerBase::MeasureOverlayPoints(const ListFeaturePoint2D& list, long before, long after,
                                      bool ellipse, bool lines, OverlayPoint* at) const {
  struct Job {
    const ListFeaturePoint2D* list;
    const PerspectiveCamera* camera;
    OverlayPoint* at;
    long before, after;
    bool ellipse, lines;
    long slices;
  } job{&list, &m_frame->GetCamera(), at, before, after, ellipse, lines, 0};
  // Slices of a few hundred points: a short list is measured at once.
  const long threads = js::GlobalTaskServer.GetNumThreads();
  job.slices =
      threads <= 1 ? 1 : std::max(1L, std::min(4 * threads, static_cast<long>(list.size() / 256)));
  const auto measure = [](void* c, void* index) {
    const Job& job = *static_cast<const Job*>(c);
    const FeatureMapper mapper(*job.camera);
    std::optional<FeaturePoint3D> sphere;
    const size_t n = job.list->size();
    const size_t slice = reinterpret_cast<uintptr_t>(index);
    const size_t end = n * (slice + 1) / job.slices;
    for (size_t i = n * slice / job.slices; i < end; ++i) {
      const SharedPtr<FeaturePoint2D>& p = (*job.list)[i];
      OverlayPoint& o = job.at[i];
      o.u = o.v = std::numeric_limits<double>::quiet_NaN();
      if (p.IsNull()) continue;
      fpoint_rows(*p, job.before, job.after, job.ellipse, o.top, o.bottom);
      double u = 0.0, v = 0.0;
      if (job.lines && !p->GetFeaturePoint3D().IsNull() &&
          project_point3d(*job.camera, mapper, sphere, *p->GetFeaturePoint3D(), u, v)) {
        o.u = u;
        o.v = v;
      }
    }
  };
  if (job.slices == 1)
    measure(&job, nullptr);
  else
    js::GlobalTaskServer.DoJobs(&job, nullptr, 1, job.slices, measure, true);
}

void ViewerBase::DrawImageOverlaysInBands(const OverlayState& state) {
  if (m_viewOptions.empty()) return;
  const RectangleArea region = m_draw2D.GetClipRect();
  const long threads = js::GlobalTaskServer.GetNumThreads();
  const unsigned long area = static_cast<unsigned long>(region.GetWidth()) * region.GetHeight();
  const long height = static_cast<long>(region.GetHeight());
  const long count = std::min(kBandsPerThread * threads, height / kMinBandHeight);
  // Without tracking results (among them while a long write goes) the rest is quickly drawn, and
  // the pool may be busy with the tracking thread's lists: no waiting for it.
  if (!state.tracking || threads <= 1 || area < kMinBandedArea || count <= 1) {
    // A part of the buffer (a drag's repaint) passes over the points outside it.
    OverlayState part = state;
    if (area < static_cast<unsigned long>(GetWidth()) * GetHeight()) MeasureOverlays(part);
    DrawImageOverlays(m_draw2D, part, m_trackPositions);
    return;
  }
  OverlayState banded = state;
  MeasureOverlays(banded);
  while (static_cast<long>(m_overlayBands.size()) < count)
    m_overlayBands.push_back(std::make_unique<OverlayBand>());
  // Each band draws everything in the same order, clipped to its rows: a region drawn alone has
  // the pixels of a full redraw, so the bands together give the picture of one pass.
  for (long b = 0; b < count; ++b) {
    const long y0 = region.GetY0() + height * b / count;
    const long y1 = region.GetY0() + height * (b + 1) / count;
    m_overlayBands[b]->draw.SetSWBuffer(
        m_draw2D, RectangleArea(region.GetX0(), static_cast<int>(y0), region.GetWidth(),
                                static_cast<unsigned>(y1 - y0)));
  }
  struct Context {
    const ViewerBase* viewer;
    const OverlayState* state;
    const std::unique_ptr<OverlayBand>* bands;
  } context{this, &banded, m_overlayBands.data()};
  js::GlobalTaskServer.DoJobs(
      &context, nullptr, 1, count,
      [](void* c, void* index) {
        const Context& job = *static_cast<const Context*>(c);
        OverlayBand& band = *job.bands[reinterpret_cast<uintptr_t>(index)];
        job.viewer->DrawImageOverlays(band.draw, *job.state, band.track);
      },
      true);
}

void ViewerBase::DrawFPoints() const {
  if (m_frame.IsNull()) return;
  if (m_controller->GetCTracker() == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::DrawFPoints: tracking manager not set!");
    return;
  }
  if (m_viewOptions.empty()) return;
  const OverlayState state = GatherOverlayState(true);
  logging::Message(logging::Notice, "ViewerBase::DrawFPoints: %d 2D feature points",
                   static_cast<int>(state.fpoints->size()));
  DrawFPoints(m_draw2D, state, m_trackPositions);
}

void ViewerBase::DrawFPoints(const Draw2D& d, const OverlayState& state,
                             std::vector<double>& track) const {
  if (!state.tracking || m_viewOptions.empty()) return;
  const ViewOptions::Parameter& options = m_viewOptions.top();
  const BitMask flags = options.m_drawFlags;
  // Negative lengths from the settings mean no track on that side.
  const long before = std::max(options.m_trackPointsBefore, 0L);
  const long after = std::max(options.m_trackPointsAfter, 0L);
  const bool has3d = state.fpointsHave3d;
  const bool anySelected = state.anySelected;
  const double width = 1.5;
  const long supported = static_cast<long>(role_colour(0));
  const long unsupported = static_cast<long>(role_colour(1));
  const long unlinked = static_cast<long>(role_colour(2));
  const long no3d = static_cast<long>(role_colour(3));
  const long picked = static_cast<long>(role_colour(11));
  const long track_a = static_cast<long>(role_colour(4));
  const long track_b = static_cast<long>(role_colour(5));
  // The rows of d in whole-buffer pixels, widened by what a point draws around its y range.
  const Draw2D::t_d2dpar& par = d.GetParameters();
  RowWindow window;
  window.on = state.points != nullptr && !par.distortion;
  window.offset = par.offset_y + par.clip_y0;
  window.scale = par.scale_y;
  window.top = d.GetClipRect().GetY0() - kFPointReach;
  window.bottom = d.GetClipRect().GetY0() + d.GetClipRect().GetHeight() + kFPointReach;
  const ListFeaturePoint2D& list = *state.fpoints;
  for (size_t i = 0; i < list.size(); ++i) {
    const SharedPtr<FeaturePoint2D>& sp = list[i];
    if (sp.IsNull()) continue;
    if (window.on && !window.Meets(state.points[i].top, state.points[i].bottom)) continue;
    const FeaturePoint2D& p = *sp;
    if (!flags.GetBitMaskValue(p.IsManual() ? 0x400 : 0x200)) continue;
    long colour = unlinked;
    const SharedPtr<FeatureCorrespondence>& prev = p.GetPreviousCorrespondence();
    const SharedPtr<FeatureCorrespondence>& next = p.GetNextCorrespondence();
    if (!prev.IsNull() || !next.IsNull()) {
      if (!prev.IsNull() && prev->GetSupport(kSupportBits))
        colour = supported;
      else if (next.IsNull())
        colour = unsupported;
      else
        colour = next->GetSupport(kSupportBits) ? supported : unsupported;
    }
    if (has3d && is_deleted(p.GetFeaturePoint3D())) colour = no3d;
    const bool selected = p.GetSelectionState();
    if (selected) colour = picked;
    if (flags.GetBitMaskValue(0x800)) {
      long a = track_a;
      long b = track_b;
      if (anySelected && !selected) {
        a &= 0x26FFFFFF;
        b &= 0x26FFFFFF;
      }
      if (a == b)
        draw_fpoint_track(d, track, p, before, after, width, a);
      else
        draw_fpoint_track(d, p, before, after, width, a, b, window);
    }
    if (!p.IsBaseFeature()) colour &= 0x4CFFFFFF;
    draw_feature_point_2d(d, p, false, width, colour);
    if (flags.GetBitMaskValue(0x80000)) draw_uncertainty_ellipse(d, p, width, colour);
  }
}

void ViewerBase::DrawAnchors() const {
  if (m_frame.IsNull()) return;
  if (m_controller->GetCTracker() == nullptr) {
    logging::Message(logging::Warning, "ViewerBase::DrawAnchors: tracking manager not set!");
    return;
  }
  if (m_viewOptions.empty()) return;
  DrawAnchors(m_draw2D, GatherOverlayState(true), m_trackPositions);
}

void ViewerBase::DrawAnchors(const Draw2D& d, const OverlayState& state,
                             std::vector<double>& track) const {
  if (!state.tracking || m_viewOptions.empty()) return;
  const ViewOptions::Parameter& options = m_viewOptions.top();
  const long before = std::max(options.m_trackPointsBefore, 0L);
  const long after = std::max(options.m_trackPointsAfter, 0L);
  const bool has3d = state.anchorsHave3d;
  const bool anySelected = state.anySelected;
  const double width = 1.5;
  for (const SharedPtr<FeaturePoint2D>& sp : *state.anchors) {
    if (sp.IsNull()) continue;
    const FeaturePoint2D& a = *sp;
    long colour =
        static_cast<long>(role_colour(a.GetBitMaskValue(FeaturePoint2D::eKeyPoint) ? 0 : 1));
    if (has3d && is_deleted(a.GetFeaturePoint3D())) colour = static_cast<long>(role_colour(3));
    const bool selected = a.GetSelectionState();
    if (selected) colour = static_cast<long>(role_colour(11));
    long track_colour = static_cast<long>(role_colour(4));
    if (anySelected && !selected) track_colour &= 0x26FFFFFF;
    if (options.m_drawFlags.GetBitMaskValue(0x800)) {
      draw_anchor2d_track_error(d, a, width, static_cast<long>(role_colour(12)));
      draw_anchor2d_track(d, track, a, before, after, width, track_colour);
    }
    draw_anchor2d(d, a, width, colour);
  }
}

void ViewerBase::DrawPoints3D(bool points, bool lines) const {
  if (!points && !lines) return;
  if (m_frame.IsNull()) {
    logging::Message(logging::Warning, "ViewerBase::DrawPoints3D: feature image not set");
    return;
  }
  DrawPoints3D(m_draw2D, m_frame->GetFPointList(), points, lines);
}

void ViewerBase::DrawPoints3D(const Draw2D& d, const ListFeaturePoint2D& list, bool points,
                              bool lines, const OverlayPoint* at) const {
  if ((!points && !lines) || m_frame.IsNull()) return;
  const PerspectiveCamera& camera = m_frame->GetCamera();
  const FeatureMapper mapper(camera);
  std::optional<FeaturePoint3D> sphere;
  // The rows of d in whole-buffer pixels, widened by a disc or a line end.
  const Draw2D::t_d2dpar& par = d.GetParameters();
  const bool cull = at != nullptr && !par.distortion;
  const double offset = par.offset_y + par.clip_y0;
  const double top = d.GetClipRect().GetY0() - kFPointReach;
  const double bottom = d.GetClipRect().GetY0() + d.GetClipRect().GetHeight() + kFPointReach;
  for (size_t i = 0; i < list.size(); ++i) {
    const SharedPtr<FeaturePoint2D>& sp = list[i];
    if (sp.IsNull() || sp->GetFeaturePoint3D().IsNull()) continue;
    const FeaturePoint2D& p = *sp;
    const FeaturePoint3D& q = *p.GetFeaturePoint3D();
    double u = 0.0, v = 0.0;
    if (at != nullptr) {
      u = at[i].u;
      v = at[i].v;
      if (std::isnan(u)) continue;
      if (cull) {
        const double a = offset + par.scale_y * v;
        const double b = offset + par.scale_y * p.GetY();
        if (std::max(a, b) < top || std::min(a, b) > bottom) continue;
      }
    } else if (!project_point3d(camera, mapper, sphere, q, u, v)) {
      continue;
    }
    unsigned long point_colour = role_colour(16);
    unsigned long line_colour = role_colour(12);
    if (q.GetBitMaskValue(2)) {
      point_colour &= 0x40FFFFFF;
      line_colour = role_colour(18);
    }
    if (points) d.FillCircle(u, v, 2.0, point_colour);
    if (lines) d.DrawLine(u, v, p.GetX(), p.GetY(), 1.5, line_colour);
  }
}

void ViewerBase::DrawSelectionRectangle() const { DrawSelectionRectangle(m_draw2D); }

void ViewerBase::DrawSelectionRectangle(const Draw2D& d) const {
  const RectangleVB& r = m_selectionArea;
  const double w = r.x1 - r.x0;
  const double h = r.y1 - r.y0;
  if (w != 0.0 && h != 0.0)
    d.FillRectangle(std::min(r.x0, r.x1), std::min(r.y0, r.y1), std::fabs(w), std::fabs(h),
                    0x20303030);
  d.DrawFrame(r.x0, r.y0, r.x1, r.y1, 1.0, 0xFFFFFFFF, 3, 0x5555);
  d.DrawFrame(r.x0, r.y0, r.x1, r.y1, 1.0, 0xFF000000, 3, 0xAAAA);
}

}  // namespace uic
