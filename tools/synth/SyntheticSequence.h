#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/FixedVector.h"
#include "model/PerspectiveCamera.h"

// A seeded synthetic image sequence with known cameras: a textured ground plane (z = 0, world z
// up) with a few textured boxes standing on it, seen along a smooth camera path. Every pixel is the
// mean of ss x ss rays cast through the frame's PerspectiveCamera (LineOfSight, so radial
// distortion comes from the camera's own functions), and the texture drops the noise octaves a
// pixel cannot resolve at the hit point, so the images are anti-aliased and the ground truth is the
// camera itself: a scene point shows where ProjectPCS puts it.
//
// Camera file (text, '#' lines are comments, fields separated by blanks, numbers exact as %.17g):
//   camsolv-synthetic 1
//   frame FILE-INDEX CX CY CZ AX AY AZ HX HY HZ VX VY VZ WIDTH HEIGHT PSX PSY K3 K5
//   ...                                 (one line per frame, in frame order)
//   box X0 Y0 Z0 X1 Y1 Z1 ... X7 Y7 Z7  (the eight corners of each box; optional)
// C, A, H and V are the camera's CAHV vectors (A unit, H = fx H0 + cx A, V = fy V0 + cy A, pixels),
// pixel sizes in mm, K3 and K5 the Poly3 coefficients in mm units. Box corners are listed bottom
// face first (z = 0), counter-clockwise seen from above, then the top face in the same order.
class SyntheticSequence {
 public:
  enum class Shading {
    kTextured,  // the sample: seeded band-limited noise on every surface, faces shaded apart
    kFlat,      // geometry checks: flat colours; box tops pure red, nothing else has any red
  };

  struct Options {
    unsigned width = 640;
    unsigned height = 360;
    unsigned frames = 40;
    int first_file_index = 1;
    double focal_35mm = 35.0;  // 35 mm equivalent focal length
    uint32_t seed = 1;
    bool rotate_only = false;    // pure pan / tilt about a fixed centre
    double normalized_k3 = 0.0;  // PerspectiveCamera::SetNormalizedK3
    // 35 mm equivalent focal length at the path's last position, reached linearly from focal_35mm
    // at its first; 0 keeps the focal length constant.
    double zoom_focal_35mm = 0.0;
    // Which of the path's `frames` positions are written: every stride-th from the first, and
    // none of the positions cut_first to cut_last (0-based, both included; a cut with cut_last <
    // cut_first is none). Each written frame keeps the file index of its position.
    unsigned stride = 1;
    long cut_first = 0, cut_last = -1;
    // Standard deviation, in 8-bit levels, of seeded Gaussian noise added to each channel of each
    // pixel (0: none); the noise depends on the seed and the file index only.
    double noise_sigma = 0.0;
    unsigned boxes = 6;
    unsigned supersampling = 4;  // rays per pixel along each axis
    unsigned threads = 1;        // rendering threads; the image does not depend on it
    Shading shading = Shading::kTextured;
  };

  struct Box {
    vm::Vector3 centre;  // of the bottom face
    double half_x, half_y, height, yaw;
    vm::Vector3 Corner(int i) const;  // 0-3 bottom, 4-7 top, counter-clockwise from above
  };

  struct Frame {
    int file_index;
    PerspectiveCamera camera;
  };

  // Pixel value as the image writer takes it: 0x00RRGGBB.
  using Image = std::vector<uint32_t>;

  explicit SyntheticSequence(const Options& options);

  const Options& GetOptions() const { return m_options; }
  // The written frames, in path order.
  const std::vector<Frame>& Frames() const { return m_frames; }
  const std::vector<Box>& Boxes() const { return m_boxes; }

  // Renders frame i (0-based among the written frames), width x height pixels, top line first.
  Image Render(unsigned i) const;

  // Distance along the unit ray to the first surface, or a negative value when it meets nothing.
  double Trace(const vm::Vector3& origin, const vm::Vector3& direction) const;

  // "<prefix>%04d.png" for a file index.
  static std::string FileName(const std::string& prefix, int file_index);
  // Writes every frame as folder/prefixNNNN.png and the camera file folder/cameras.txt. False with
  // a message in error when a file cannot be written.
  bool Write(const std::string& folder, const std::string& prefix, std::string& error) const;
  static bool WritePng(const std::string& path, const Image& image, unsigned width,
                       unsigned height);

  bool WriteCameras(const std::string& path) const;
  // Reads a camera file; false with a message naming the line when it is malformed.
  static bool ReadCameras(const std::string& path, std::vector<Frame>& frames,
                          std::vector<vm::Vector3>& box_corners, std::string& error);

 private:
  struct Hit {
    double t;
    int surface;  // -1 ground, 6 b + f for face f of box b (0-3 sides, 4 top)
    vm::Vector3 normal;
    double u, v;  // texture coordinates on the surface, world units
  };
  bool Intersect(const vm::Vector3& origin, const vm::Vector3& direction, Hit& hit) const;
  void Shade(const vm::Vector3& origin, const vm::Vector3& direction, double pixel_angle,
             double rgb[3]) const;
  void MakeScene();
  void MakePath();

  struct Surface {
    uint32_t layer;
    double colour_a[3], colour_b[3];
    // Of the box the face belongs to: its turn and bounding sphere.
    double cos_yaw = 1.0, sin_yaw = 0.0;
    vm::Vector3 sphere_centre = vm::Vector3(0, 0, 0);
    double sphere_radius2 = 0.0;
  };

  Options m_options;
  std::vector<Box> m_boxes;
  std::vector<Surface> m_surfaces;  // ground, then six faces per box
  vm::Vector3 m_sun;
  std::vector<Frame> m_frames;
};
