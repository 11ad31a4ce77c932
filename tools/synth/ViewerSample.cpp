/*
 * Draws a short sequence of small frames with blobs at known places, and fills a tracking manager
 * with the cameras, tracks, 3-D points and drawn shapes that go with them. BlobCentre and Camera
 * depend on nothing but the frame number and fixed constants, and Render and Populate both take
 * positions from them, so pixels and features agree without shared state. WriteImages and List
 * build the same file names. Populate needs a manager that already holds all kFrames images and a
 * feature map.
 */
#include "synth/ViewerSample.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <iterator>

#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/FeatureMapper.h"
#include "model/VertexObject.h"
#include "model/VertexObjectPool.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/FeatureMap.h"
#include "synth/SyntheticSequence.h"

namespace {

constexpr double kFocalPixels = 150.0;
constexpr double kPixelSize = 0.01;    // mm
constexpr double kNormalizedK3 = 0.1;  // distorted positions lie nearer the centre, inside
constexpr double kDepth3D = 8.0;       // of the sample's 3-D points in frame kFirst3DFrame

std::string file_name(const std::string& folder, int file_index) {
  return folder + "/" + SyntheticSequence::FileName("sample", file_index);
}

// Joins two features of neighbouring frames and stores the same correspondence at both ends, so a
// track can be followed either way. Without support the link still exists and merely lacks the
// FCORR_SUPPORT_TRUE flag.
void link(const SharedPtr<FeaturePoint2D>& a, const SharedPtr<FeaturePoint2D>& b, bool supported) {
  SharedPtr<FeatureCorrespondence> c;
  c.AllocNew(a, b);
  c->SetMatch(1.0f);
  c->SetSupport(0, false);
  if (supported) c->SetSupport(FCORR_SUPPORT_TRUE, true);
  a->SetNextCorrespondence(c);
  b->SetPreviousCorrespondence(c);
}

// The world point seen at pixel (x, y) of the camera at depth d along its axis.
vm::Vector3 world_point(const PerspectiveCamera& camera, double x, double y, double d) {
  // Dividing by the ray's component along A makes d a depth rather than a distance: at a cosine of
  // 0.8, a depth of 8 lies 10 along the ray.
  const vm::Vector3 ray = camera.LineOfSight(x, y);
  return camera.C() + ray * (d / (ray * camera.A()));
}

}  // namespace

// Blobs stand 30 pixels apart across and 25 down, and move 2 pixels right per frame: column 1, row
// 2 in frame 3 is at (56, 85).
vm::Vector2 ViewerSample::BlobCentre(int i, int j, unsigned frame) {
  return vm::Vector2(20.0 + 30.0 * i + 2.0 * frame, 35.0 + 25.0 * j);
}

// Fifteen dots in a 5 by 3 grid plus three near the corners, in undistorted pixel positions;
// Render maps them through the lens before drawing.
std::vector<vm::Vector2> ViewerSample::DotGrid() {
  std::vector<vm::Vector2> dots;
  for (int b = 0; b < 3; ++b)
    for (int a = 0; a < 5; ++a) dots.emplace_back(13.0 + 30.0 * a, 30.0 + 30.0 * b);
  dots.emplace_back(6.0, 6.0);
  dots.emplace_back(6.0, 113.0);
  dots.emplace_back(153.0, 113.0);
  return dots;
}

PerspectiveCamera ViewerSample::Camera(unsigned frame) {
  PerspectiveCamera camera;
  // The camera slides 0.25 along x per frame, passing x = 0 at frame 2, and looks along +z
  // throughout.
  const vm::Vector3 C(0.25 * frame - 0.5, 0.0, -10.0);
  const vm::Vector3 A(0.0, 0.0, 1.0);
  const vm::Vector3 H(kFocalPixels, 0.0, 0.0);
  const vm::Vector3 V(0.0, kFocalPixels, 0.0);
  camera.SetCamera(C, A, H, V, kWidth, kHeight, 0.0, kPixelSize, kPixelSize, 0.0,
                   PerspectiveCamera::RD_DIM_MM, camera.RadialDistortionFactorFunction());
  if (frame == kDistortedFrame) camera.SetNormalizedK3(kNormalizedK3);
  return camera;
}

ViewerSample::Image ViewerSample::Render(unsigned frame) {
  Image image(static_cast<size_t>(kWidth) * kHeight);
  std::vector<vm::Vector2> dots;
  if (frame == kDistortedFrame) {
    const PerspectiveCamera camera = Camera(frame);
    for (const vm::Vector2& p : DotGrid()) {
      double x = 0.0, y = 0.0;
      // Dots are drawn where the distorting lens shows them, so removing the distortion should
      // bring them back to the DotGrid positions.
      camera.Undist2Dist(p.GetX(), p.GetY(), x, y, false);
      dots.emplace_back(x, y);
    }
  }
  for (unsigned y = 0; y < kHeight; ++y) {
    for (unsigned x = 0; x < kWidth; ++x) {
      // The background varies between 50 and 130, which leaves room for a blob's 110 on top
      // without reaching 255.
      double v = 90.0 + 40.0 * std::sin(0.045 * (x + 2.0 * frame)) * std::cos(0.06 * y);
      for (int j = 0; j < kBlobRows; ++j) {
        for (int i = 0; i < kBlobColumns; ++i) {
          const vm::Vector2 c = BlobCentre(i, j, frame);
          const double dx = x - c.GetX(), dy = y - c.GetY();
          // A Gaussian spot with a standard deviation of 2.5 pixels, since 2 * 2.5 * 2.5 = 12.5.
          v += 110.0 * std::exp(-(dx * dx + dy * dy) / 12.5);
        }
      }
      for (const vm::Vector2& d : dots) {
        const double dx = x - d.GetX(), dy = y - d.GetY();
        // Multiplying instead of subtracting keeps the value positive: a dot's centre retains a
        // tenth of the brightness around it, with a standard deviation of 1.1 pixels.
        v *= 1.0 - 0.9 * std::exp(-(dx * dx + dy * dy) / 2.42);
      }
      const auto byte = [](double c) {
        return static_cast<uint32_t>(std::clamp(std::lround(c), 0L, 255L));
      };
      // Red and green are equal while blue is 0.8 v + 30, so dark areas look bluish and those
      // above 150 yellowish: 100 gives blue 110, 240 gives 222.
      image[static_cast<size_t>(y) * kWidth + x] =
          (byte(v) << 16) | (byte(v) << 8) | byte(0.8 * v + 30.0);
    }
  }
  return image;
}

bool ViewerSample::WriteImages(const std::string& folder, std::string& error) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder)) {
    error = "cannot create the folder \"" + folder + "\"";
    return false;
  }
  for (unsigned f = 0; f < kFrames; ++f) {
    // Frames count from 0 and file indices from 1; List applies the same shift.
    const std::string path = file_name(folder, static_cast<int>(f) + 1);
    if (!SyntheticSequence::WritePng(path, Render(f), kWidth, kHeight)) {
      error = "cannot write \"" + path + "\"";
      return false;
    }
  }
  return true;
}

SharedPtr<ImageList> ViewerSample::List(const std::string& folder) {
  SharedPtr<ImageList> list = alloc_shared<ImageList>();
  for (unsigned f = 0; f < kFrames; ++f) {
    const int index = static_cast<int>(f) + 1;
    list->AddImage(file_name(folder, index).c_str(), index);
  }
  return list;
}

// Both checks come before anything is changed, so a false return leaves the manager and the
// caller's objects as they were.
bool ViewerSample::Populate(CameraTrackingManager& manager, Objects* objects, std::string& error) {
  if (manager.GetNumImages() != static_cast<int>(kFrames)) {
    error = "the manager holds " + std::to_string(manager.GetNumImages()) + " frames, not " +
            std::to_string(kFrames);
    return false;
  }
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  if (map.IsNull()) {
    error = "the manager has no feature map";
    return false;
  }
  Objects local;
  Objects& o = objects != nullptr ? *objects : local;
  // Clears handles left from an earlier call, since the vectors below are appended to.
  o = Objects();

  std::vector<SharedPtr<FeatureImage>> frames;
  for (unsigned f = 0; f < kFrames; ++f) {
    frames.push_back(manager.GetFeatureImageFromListIndex(static_cast<int>(f)));
    // The cameras must be set before the loop below, which reads them back to place the 3-D
    // points.
    frames.back()->SetCamera(Camera(f), false);
  }

  for (int j = 0; j < kBlobRows; ++j) {
    for (int i = 0; i < kBlobColumns; ++i) {
      const bool manual = j == 0 && i == 3;
      const bool anchor = j == 3 && i < 2;
      std::vector<SharedPtr<FeaturePoint2D>> track;
      for (unsigned f = 0; f < kFrames; ++f) {
        const vm::Vector2 c = BlobCentre(i, j, f);
        SharedPtr<FeaturePoint2D> p;
        p.AllocNew(frames[f].GetPtr(), c.GetX(), c.GetY());
        unsigned flags = FeaturePoint2D::eBaseFeature;
        if (manual) flags |= FeaturePoint2D::eManual;
        // Plain assignment drops the base flag, so an anchor is not a base feature as well. The
        // key point flag has to be added after this, or it would be lost.
        if (anchor) flags = FeaturePoint2D::eAnchor;
        if ((manual || anchor) && (f == 0 || f == 4)) flags |= FeaturePoint2D::eKeyPoint;
        // This one track, column 4 of row 0, ends up with the detected flag alone.
        if (j == 0 && i == 4) flags &= ~FeaturePoint2D::eBaseFeature;
        if (!manual && !anchor) flags |= FeaturePoint2D::eDetected;
        p->SetBitMask(flags);
        if (anchor)
          frames[f]->AddAnchor2D(p);
        else
          frames[f]->AddFeature(p);
        if (!track.empty()) {
          // Row 0 holds the support cases: column 1 has no supported link, column 2 has them on
          // links ending in an even frame, and the others are supported throughout. All other rows
          // are fully supported.
          const bool supported = j != 0 || i == 0 || i > 2 || (i == 2 && f % 2 == 0);
          link(track.back(), p, supported);
        }
        // Appended after linking, because link takes track.back() as the previous frame's feature.
        track.push_back(p);
      }
      // 3-D points for rows 1 and 2 and the anchors.
      if (j == 1 || j == 2 || anchor) {
        const unsigned f3 = kFirst3DFrame;
        const PerspectiveCamera& camera = frames[f3]->GetCamera();
        const vm::Vector2 c = BlobCentre(i, j, f3);
        SharedPtr<FeaturePoint3D> q;
        // One point is stored in spherical form, the others as Cartesian. Both kinds aim 3 pixels
        // right of and 2 above the blob, so that the projected point and the feature can be told
        // apart.
        if (j == 1 && i == 2) {
          const FeatureMapper mapper(camera);
          // Serves as input for the mapper and is not added to the frame.
          FeaturePoint2D at(frames[f3].GetPtr(), c.GetX() + 3.0, c.GetY() - 2.0);
          const vm::Vector3 s = mapper.SphericalCoordinates(at, false);
          q.AllocNew(s.GetX(), s.GetY(), s.GetZ(), FeaturePoint3D::eSpherical);
          o.spherical3d = q;
        } else {
          const vm::Vector3 X = world_point(camera, c.GetX() + 3.0, c.GetY() - 2.0, kDepth3D);
          q.AllocNew(X.GetX(), X.GetY(), X.GetZ(), FeaturePoint3D::eCartesian);
        }
        if (j == 1 && i == 1) {
          // The marked point still goes into the map and keeps its track, like the others.
          q->SetBitMaskValue(2, true);
          o.deleted3d = q;
        }
        map->AddFPoint3D(q);
        o.points3d.push_back(q);
        // Anchors carry their 3-D point in every frame, the other tracks from kFirst3DFrame to
        // kLast3DFrame, so those have frames with and without one if the range is shorter than the
        // sequence.
        const unsigned last = anchor ? kFrames - 1 : kLast3DFrame;
        for (unsigned f = anchor ? 0 : f3; f <= last; ++f) track[f]->SetFeaturePoint3D(q);
      }
      o.tracks.push_back(track);
    }
  }
  // One feature per frame at the same position, left without links so that it belongs to no track.
  for (unsigned f = 0; f < kFrames; ++f) {
    SharedPtr<FeaturePoint2D> p;
    p.AllocNew(frames[f].GetPtr(), LonePoint().GetX(), LonePoint().GetY());
    p->SetBitMask(FeaturePoint2D::eBaseFeature | FeaturePoint2D::eDetected);
    frames[f]->AddFeature(p);
    o.lone.push_back(p);
  }

  VertexObjectPool& pool = manager.GetVertexObjectPoolRef();
  {
    PolygonMask mask;
    mask.SetName("sample mask");
    mask.SetImageIndexRange(0, kFrames - 1);
    const double quad[4][2] = {{60.0, 52.0}, {96.0, 50.0}, {100.0, 72.0}, {62.0, 70.0}};
    for (const auto& v : quad) {
      mask.AddVertex(vm::Vector3(v[0], v[1], 0.0), 0);
      // A second value for the vertex just added, at index 4: (60, 52) becomes (70, 56), so the
      // mask moves.
      mask.GetVertexList().back().SetValue(4, vm::Vector3(v[0] + 10.0, v[1] + 4.0, 0.0));
    }
    pool.AppendPolyMask(mask);
  }
  {
    PolygonMask mask;
    mask.SetName("sample coloured mask");
    mask.SetImageIndexRange(0, 2);
    mask.SetBitMaskValue(1, true);
    mask.SetFaceColor(vm::Vector4(0.0, 0.6, 0.2, 0.4));
    const double rect[4][2] = {{112.0, 4.0}, {146.0, 4.0}, {146.0, 26.0}, {112.0, 26.0}};
    for (const auto& v : rect) mask.AddVertex(vm::Vector3(v[0], v[1], 0.0), 0);
    pool.AppendPolyMask(mask);
  }
  {
    FocalGizmo gizmo;
    gizmo.SetName("sample gizmo");
    gizmo.SetImageIndexRange(0, kFrames - 1);
    // Three pairs of lines: red P0-P1 / P2-P3, blue P4-P5 / P6-P7, green P8-P9 / P10-P11.
    const double p[12][2] = {{8, 78},  {40, 82},  {8, 92},  {40, 90},  {46, 76}, {48, 110},
                             {58, 76}, {56, 110}, {66, 84}, {100, 80}, {66, 98}, {100, 100}};
    for (const auto& v : p) gizmo.AddVertex(vm::Vector3(v[0], v[1], 0.0), 0);
    pool.AppendFocalGizmo(gizmo);
  }
  {
    LineStrip line;
    line.SetName("sample line");
    line.SetImageIndexRange(0, kFrames - 1);
    const double p[3][2] = {{4.0, 40.0}, {80.0, 36.0}, {156.0, 44.0}};
    for (const auto& v : p) {
      line.AddVertex(vm::Vector3(v[0], v[1], 0.0), 0);
      // At index 5 the line lies 6 pixels lower than at index 0.
      line.GetVertexList().back().SetValue(5, vm::Vector3(v[0], v[1] + 6.0, 0.0));
    }
    pool.AppendLineStrip(line);
  }
  // Taken after the last append and counted from the end, so shapes already in the pool do not
  // matter. The pointers refer to the pool's own elements and hold just as long as those stay in
  // place.
  o.mask = &*std::prev(pool.GetPolygonMaskList().end(), 2);
  o.colouredMask = &pool.GetPolygonMaskList().back();
  o.gizmo = &pool.GetFocalGizmoList().back();
  o.line = &pool.GetLineStripList().back();
  return true;
}
