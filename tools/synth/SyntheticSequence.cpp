/*
 * Builds a world of boxes on a ground plane and a smooth camera path from one seed, then ray-casts
 * the kept camera positions to images. The constructor fixes boxes, surfaces and frames; the later
 * methods are const or static, so the render threads share the object without locks. For a pixel,
 * Render calls Shade for several rays, Shade calls Intersect for the nearest surface, and Pack
 * turns the mean colour into bytes. Write stores the camera file first, then one PNG per frame.
 * WriteCameras and ReadCameras must keep the same field order, because the data lines carry bare
 * numbers.
 */
#include "synth/SyntheticSequence.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <numbers>
#include <sstream>
#include <thread>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"
#include "image/RadialDistortion.h"

namespace {

constexpr double kPi = std::numbers::pi;

// splitmix64: the scene must be the same for a seed on every platform, which the standard
// distributions do not promise.
struct Random {
  // Zero is a usable seed too, because Next adds a constant before it mixes.
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // The top 53 bits fill a double's mantissa exactly, giving a fraction in [0, 1) that is then
  // scaled to the range.
  double Uniform(double lo, double hi) {
    return lo + (hi - lo) * static_cast<double>(Next() >> 11) * 0x1.0p-53;
  }
  // Standard normal (Box-Muller).
  double Gauss() {
    // The lower bound of 2^-53 keeps log(u) finite; it also limits the result to about 8.6
    // standard deviations.
    const double u = Uniform(0x1.0p-53, 1.0), v = Uniform(0.0, 1.0);
    return std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * kPi * v);
  }
};

// The casts to unsigned make negative lattice coordinates wrap in a defined way, so the noise
// continues across the origin.
uint32_t Hash(int32_t x, int32_t y, uint32_t layer) {
  uint32_t h = static_cast<uint32_t>(x) * 0x8da6b343u ^ static_cast<uint32_t>(y) * 0xd8163841u ^
               layer * 0xcb1ab31fu;
  h ^= h >> 16;
  h *= 0x7feb352du;
  h ^= h >> 15;
  h *= 0x846ca68bu;
  h ^= h >> 16;
  return h;
}

// Keeps the top 24 bits of the hash, so a lattice value lies in [0, 1).
double Lattice(int32_t x, int32_t y, uint32_t layer) {
  return static_cast<double>(Hash(x, y, layer) >> 8) * 0x1.0p-24;
}

// Value noise in [0, 1] with quintic interpolation (continuous slope, so no creases).
double ValueNoise(double u, double v, uint32_t layer) {
  // Floor rather than truncation, so cells left of zero work as well: u = -0.3 gives cell -1 and
  // fraction 0.7.
  const double fu = std::floor(u), fv = std::floor(v);
  const auto x = static_cast<int32_t>(fu), y = static_cast<int32_t>(fv);
  const auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
  const double a = fade(u - fu), b = fade(v - fv);
  const double n00 = Lattice(x, y, layer), n10 = Lattice(x + 1, y, layer);
  const double n01 = Lattice(x, y + 1, layer), n11 = Lattice(x + 1, y + 1, layer);
  const double top = n00 + a * (n10 - n00), bottom = n01 + a * (n11 - n01);
  return top + b * (bottom - top);
}

// Summed octaves of value noise about 0, the coarsest 1.2 world units across. An octave whose
// wavelength is below about two and a half pixel footprints fades to its mean, so the texture is
// band-limited at the pixel rate wherever the surface is seen.
double BandLimitedNoise(double u, double v, double footprint, uint32_t layer, int octaves) {
  constexpr double kCoarsest = 1.2;  // world units
  double sum = 0.0, amplitude = 0.5, wavelength = kCoarsest;
  for (int k = 0; k < octaves; ++k) {
    // The weight is 0 when the wavelength is 1.5 footprints or less, 0.5 at 2.25 and 1 from 3
    // upwards. The footprint must be greater than zero.
    const double t = std::clamp((wavelength / footprint - 1.5) / 1.5, 0.0, 1.0);
    const double weight = t * t * (3 - 2 * t);
    // Wavelengths halve from octave to octave, so once one has faded out the finer ones have too.
    if (weight == 0.0) break;
    // The offset keeps the octaves' lattices apart.
    sum +=
        weight * amplitude *
        (ValueNoise(u / wavelength + 17.3 * k, v / wavelength - 5.1 * k, layer + 101u * k) - 0.5);
    amplitude *= 0.75;
    wavelength *= 0.5;
  }
  // Octave k adds at most half its amplitude either way, so seven octaves stay within about 0.87
  // of zero and three within 0.58. Callers scale this up and have to clamp.
  return sum;
}

vm::Vector3 Cross(const vm::Vector3& a, const vm::Vector3& b) {
  return vm::Vector3(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2],
                     a[0] * b[1] - a[1] * b[0]);
}

// The vector must not have zero length.
vm::Vector3 Unit(const vm::Vector3& a) { return a * (1.0 / a.Length()); }

uint32_t Pack(const double rgb[3]) {
  uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const double v = std::clamp(rgb[c], 0.0, 1.0) * 255.0 + 0.5;
    out = (out << 8) | static_cast<uint32_t>(v);
  }
  return out;
}

// Takes exactly n finite numbers: too few fail in the loop, and a further token after the last one
// fails the final test. On failure, out may be partly filled.
bool ParseNumbers(std::istringstream& in, double* out, int n) {
  for (int i = 0; i < n; ++i)
    if (!(in >> out[i]) || !std::isfinite(out[i])) return false;
  std::string rest;
  return !(in >> rest);
}

}  // namespace

// The corner is placed in the box's own axes, turned by yaw and moved to the centre. Indices 4 to
// 7 repeat the x, y of 0 to 3 at the top, so corner 6 stands above corner 2.
vm::Vector3 SyntheticSequence::Box::Corner(int i) const {
  static constexpr double kSx[4] = {-1, 1, 1, -1}, kSy[4] = {-1, -1, 1, 1};
  const double lx = kSx[i % 4] * half_x, ly = kSy[i % 4] * half_y;
  const double c = std::cos(yaw), s = std::sin(yaw);
  return vm::Vector3(centre[0] + c * lx - s * ly, centre[1] + s * lx + c * ly,
                     centre[2] + (i >= 4 ? height : 0.0));
}

SyntheticSequence::SyntheticSequence(const Options& options) : m_options(options) {
  // Supersampling is a divisor in Render and threads is its row step; with a step of zero the row
  // loop would not end.
  m_options.supersampling = std::max(1u, m_options.supersampling);
  m_options.threads = std::max(1u, m_options.threads);
  MakeScene();
  MakePath();
}

void SyntheticSequence::MakeScene() {
  // The path has a generator of its own in MakePath, so changing the number of boxes leaves the
  // cameras where they were.
  Random random{m_options.seed * 0x2545f4914f6cdd1dULL + 7};
  // Boxes stand apart inside an 8 m square about the origin, lower than the camera ever flies.
  for (unsigned attempt = 0; m_boxes.size() < m_options.boxes && attempt < 1000; ++attempt) {
    // A rejected box still uses up an attempt. When the square is too crowded the loop ends after
    // 1000 tries with fewer boxes than asked for, so later code goes by m_boxes.size().
    Box box;
    box.centre = vm::Vector3(random.Uniform(-4, 4), random.Uniform(-4, 4), 0.0);
    box.half_x = random.Uniform(0.4, 1.0);
    box.half_y = random.Uniform(0.4, 1.0);
    box.height = random.Uniform(0.6, 2.2);
    box.yaw = random.Uniform(-kPi, kPi);
    // Compares the circles around the two footprints, which makes the test independent of yaw. Two
    // boxes with half sides of 0.4 have radii of about 0.57 and need centres more than 1.63 apart.
    const double r = std::hypot(box.half_x, box.half_y);
    bool apart = true;
    for (const Box& other : m_boxes) {
      const double d = std::hypot(box.centre[0] - other.centre[0], box.centre[1] - other.centre[1]);
      apart = apart && d > r + std::hypot(other.half_x, other.half_y) + 0.5;
    }
    if (apart) m_boxes.push_back(box);
  }
  // Per surface (ground, then six faces per box): noise layer, two colours mixed by the tint
  // noise, boxes warmer than the ground.
  m_sun = Unit(vm::Vector3(0.4, -0.3, 1.0));
  // Index 0 is the ground, and face f of box b is at 1 + 6 b + f. Intersect and Shade both compute
  // indices from this layout.
  m_surfaces.resize(1 + 6 * m_boxes.size());
  for (size_t i = 0; i < m_surfaces.size(); ++i) {
    Surface& surface = m_surfaces[i];
    surface.layer = m_options.seed * 7919u + static_cast<uint32_t>(i) * 131u;
    // Colours come from a generator seeded by the surface's own layer, so they do not depend on
    // how many numbers other surfaces drew.
    Random palette{surface.layer * 0x9e3779b97f4a7c15ULL + 1};
    for (int c = 0; c < 3; ++c) {
      surface.colour_a[c] = palette.Uniform(0.6, 1.0);
      surface.colour_b[c] = palette.Uniform(0.3, 1.0);
    }
    if (i == 0) {
      surface.colour_a[0] *= 0.7;
      surface.colour_b[0] *= 0.7;
    } else {
      // Surfaces 1 to 6 belong to box 0, 7 to 12 to box 1, and so on.
      const Box& box = m_boxes[(i - 1) / 6];
      // Turn and sphere are stored here so that Intersect needs no trigonometry per ray. All six
      // faces hold the same values, and Intersect reads those of face 0.
      surface.cos_yaw = std::cos(box.yaw);
      surface.sin_yaw = std::sin(box.yaw);
      surface.sphere_centre = box.centre + vm::Vector3(0, 0, box.height / 2);
      // Slightly larger than the box's half diagonal, so rounding never rejects a grazing hit.
      surface.sphere_radius2 =
          1.001 * (box.half_x * box.half_x + box.half_y * box.half_y + box.height * box.height / 4);
    }
  }
}

void SyntheticSequence::MakePath() {
  Random random{m_options.seed * 0x9e3779b97f4a7c15ULL + 3};
  double phase[6];
  for (double& p : phase) p = random.Uniform(0, 2 * kPi);
  const double start = random.Uniform(-0.6, 0.6);

  const unsigned w = m_options.width, h = m_options.height;
  // The max avoids a division by zero for a width of 0.
  const double psx = 36.0 / std::max(1u, w);  // a 36 mm wide sensor: focal mm = 35 mm equivalent
  const unsigned stride = std::max(1u, m_options.stride);
  for (unsigned i = 0; i < m_options.frames; ++i) {
    // Path position from 0 at the first frame to 1 at the last; a single frame sits at 0, which
    // avoids dividing by zero.
    const double s = m_options.frames > 1 ? static_cast<double>(i) / (m_options.frames - 1) : 0.0;
    const double focal_35mm =
        m_options.zoom_focal_35mm > 0.0
            ? m_options.focal_35mm + s * (m_options.zoom_focal_35mm - m_options.focal_35mm)
            : m_options.focal_35mm;
    // Focal length in pixels: 35 mm at a width of 640 gives about 622.
    const double fx = focal_35mm * w / 36.0;
    vm::Vector3 C, target;
    double roll;
    if (m_options.rotate_only) {
      // The centre stays fixed and the target alone moves, so the views differ by rotation without
      // parallax.
      C = vm::Vector3(0.0, -11.0, 4.5);
      target = vm::Vector3(6.0 * (s - 0.5) + 0.6 * std::sin(2 * kPi * s + phase[0]),
                           1.5 * std::sin(1.3 * kPi * s + phase[1]), 0.0);
      roll = 0.02 * std::sin(2 * kPi * s + phase[2]);
    } else {
      // An arc about the boxes with a breathing radius and height, looking at a wandering point.
      const double angle = start + 0.9 * (s - 0.5);
      const double radius = 11.0 + 1.0 * std::sin(2 * kPi * s + phase[0]);
      // With a radius of 10 to 12 and a height of 4.5 to 5.5, the camera stays outside the boxes,
      // whose corners reach at most about 7.1 from the origin and 2.2 up.
      C = vm::Vector3(radius * std::sin(angle), -radius * std::cos(angle),
                      5.0 + 0.5 * std::sin(1.3 * kPi * s + phase[1]));
      target = vm::Vector3(0.8 * std::sin(1.4 * kPi * s + phase[2]),
                           0.8 * std::cos(1.1 * kPi * s + phase[3]), 0.3);
      roll = 0.03 * std::sin(2 * kPi * s + phase[4]);
    }
    const vm::Vector3 A = Unit(target - C);
    // Image axes from the view direction: looking along +y, right is +x and down is -z. The
    // product with world up would vanish for a vertical view, which the centres and targets above
    // rule out.
    const vm::Vector3 right = Unit(Cross(A, vm::Vector3(0, 0, 1)));
    const vm::Vector3 down = Cross(A, right);
    // Roll turns the horizontal axis about A, and V0 is then derived from it, so the three axes
    // stay perpendicular.
    const vm::Vector3 H0 = right * std::cos(roll) + down * std::sin(roll);
    const vm::Vector3 V0 = Cross(A, H0);
    Frame frame{m_options.first_file_index + static_cast<int>(i), PerspectiveCamera()};
    frame.camera.SetCamera(C, A, H0 * fx, V0 * fx, static_cast<int>(w), static_cast<int>(h), 0.0,
                           psx, psx, 0.0, PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
    // Comes after SetCamera, which was handed a K3 of 0.
    if (m_options.normalized_k3 != 0.0) frame.camera.SetNormalizedK3(m_options.normalized_k3);
    // Compared as signed long, so that the default cut of 0 to -1 is empty.
    const bool cut = static_cast<long>(i) >= m_options.cut_first &&
                     static_cast<long>(i) <= m_options.cut_last;
    // Positions are dropped after the path has been laid out over all of them, so stride and cut
    // do not move the remaining cameras. Ten positions with stride 3 and a cut from 3 to 5 keep 0,
    // 6 and 9, as files 1, 7 and 10 when the first index is 1.
    if (i % stride == 0 && !cut) m_frames.push_back(frame);
  }
}

// Finds the nearest hit by trying the ground first and then replacing it with any closer box face.
// The direction must have unit length, because the sphere test relies on it and t is read as a
// distance.
bool SyntheticSequence::Intersect(const vm::Vector3& o, const vm::Vector3& d, Hit& hit) const {
  hit.t = -1.0;
  // The ground counts when seen from above by a descending ray; this also keeps t positive and the
  // divisor away from zero.
  if (d[2] < 0.0 && o[2] > 0.0) {
    hit.t = -o[2] / d[2];
    hit.surface = -1;
    hit.normal = vm::Vector3(0, 0, 1);
    hit.u = o[0] + hit.t * d[0];
    hit.v = o[1] + hit.t * d[1];
  }
  for (size_t b = 0; b < m_boxes.size(); ++b) {
    const Box& box = m_boxes[b];
    // Most rays pass far from a box: reject them with its bounding sphere first.
    const Surface& bound = m_surfaces[1 + 6 * b];
    const vm::Vector3 to_centre = bound.sphere_centre - o;
    const double along = to_centre * d;
    // Squared distance from the sphere's centre to the ray's line. A box behind the origin can
    // pass here and is rejected by the sign of t_near below.
    if (to_centre * to_centre - along * along > bound.sphere_radius2) continue;
    // The ray in the box's frame: x, y along its sides, z up from its bottom.
    const double c = m_surfaces[1 + 6 * b].cos_yaw, s = m_surfaces[1 + 6 * b].sin_yaw;
    const double px = o[0] - box.centre[0], py = o[1] - box.centre[1];
    // Origin and direction are turned by minus yaw. A rotation preserves length, so t in this
    // frame compares directly with the ground's and other boxes' t.
    const double lo[3] = {c * px + s * py, -s * px + c * py, o[2] - box.centre[2]};
    const double ld[3] = {c * d[0] + s * d[1], -s * d[0] + c * d[1], d[2]};
    const double min[3] = {-box.half_x, -box.half_y, 0.0};
    const double max[3] = {box.half_x, box.half_y, box.height};
    double t_near = -1e300, t_far = 1e300;
    int axis = -1;
    bool positive = false;
    for (int k = 0; k < 3; ++k) {
      if (ld[k] == 0.0) {
        // A ray parallel to this pair of faces and outside them can't hit; the huge t_near makes
        // the test after the loop reject the box.
        if (lo[k] < min[k] || lo[k] > max[k]) t_near = 1e300;
        continue;
      }
      // For a slab from -1 to 1, origin 5 and direction -1, t0 is 6 and t1 is 4; the swap makes 4
      // the entry, through the max face.
      double t0 = (min[k] - lo[k]) / ld[k], t1 = (max[k] - lo[k]) / ld[k];
      // Entering through the max face when travelling in the negative direction.
      const bool enters_max = t0 > t1;
      if (enters_max) std::swap(t0, t1);
      // The box is entered where the last slab is entered, so the largest t0 decides the face. On
      // an exact tie the earlier axis keeps it.
      if (t0 > t_near) {
        t_near = t0;
        axis = k;
        positive = enters_max;
      }
      t_far = std::min(t_far, t1);
    }
    // Rejects a ray that leaves one slab before entering another, a box behind the origin or
    // around it, and a hit no nearer than the one already found.
    if (axis < 0 || t_near > t_far || t_near <= 0.0 || (hit.t >= 0.0 && t_near >= hit.t)) continue;
    // Faces in corner order: 0 (y min), 1 (x max), 2 (y max), 3 (x min), 4 top, 5 bottom.
    static constexpr int kFace[3][2] = {{3, 1}, {0, 2}, {5, 4}};
    const int face = kFace[axis][positive ? 1 : 0];
    double local_n[3] = {0, 0, 0};
    local_n[axis] = positive ? 1.0 : -1.0;
    const double hx = lo[0] + t_near * ld[0], hy = lo[1] + t_near * ld[1],
                 hz = lo[2] + t_near * ld[2];
    hit.t = t_near;
    hit.surface = static_cast<int>(6 * b) + face;
    // The normal is turned back by yaw into world axes.
    hit.normal =
        vm::Vector3(c * local_n[0] - s * local_n[1], s * local_n[0] + c * local_n[1], local_n[2]);
    // Texture coordinates are taken in the box's frame, so the pattern turns with the box: y, z on
    // the x faces, x, z on the y faces and x, y on top and bottom.
    hit.u = axis == 0 ? hy : hx;
    hit.v = axis == 2 ? hy : hz;
  }
  return hit.t >= 0.0;
}

double SyntheticSequence::Trace(const vm::Vector3& origin, const vm::Vector3& direction) const {
  Hit hit;
  return Intersect(origin, direction, hit) ? hit.t : -1.0;
}

void SyntheticSequence::Shade(const vm::Vector3& origin, const vm::Vector3& d, double pixel_angle,
                              double rgb[3]) const {
  Hit hit;
  if (!Intersect(origin, d, hit)) {
    // The sky blends from the horizon colour to a darker blue straight up; rays that miss while
    // pointing down get the horizon colour.
    const double t = std::clamp(d[2], 0.0, 1.0);
    rgb[0] = 0.55 - 0.25 * t;
    rgb[1] = 0.65 - 0.2 * t;
    rgb[2] = 0.85 - 0.05 * t;
    // Keeps red exclusive to box tops in flat mode.
    if (m_options.shading == Shading::kFlat) rgb[0] = 0.0;
    return;
  }
  const int face = hit.surface < 0 ? -1 : hit.surface % 6;
  // A face turned away from the sun keeps 0.45. A box top has a cosine of about 0.89 to the sun
  // and gets about 0.94.
  const double light = 0.45 + 0.55 * std::max(0.0, hit.normal * m_sun);
  if (m_options.shading == Shading::kFlat) {
    rgb[0] = face == 4 ? 1.0 : 0.0;
    rgb[1] = hit.surface < 0 ? 0.3 : 0.6 * light;
    // On boxes, blue rises by 0.1 per face, so it identifies the face: 0.2 for face 0 and 0.6 for
    // the top.
    rgb[2] = hit.surface < 0 ? 0.5 : 0.2 + 0.1 * face;
    return;
  }
  // The offset of 1 maps the ground's -1 to entry 0.
  const Surface& surface = m_surfaces[hit.surface + 1];
  // Across the line of sight a pixel covers t * pixel_angle, along the slope that over the cosine;
  // the geometric mean keeps grazing ground textured, the supersampling takes the rest.
  const double footprint =
      hit.t * pixel_angle / std::sqrt(std::max(0.02, std::fabs(hit.normal * d)));
  const double lum = std::clamp(
      0.5 + 2.0 * BandLimitedNoise(hit.u, hit.v, footprint, surface.layer, 7), 0.04, 0.96);
  // The shifted coordinates and separate layer keep the tint from following the brightness
  // pattern.
  const double tint = std::clamp(
      0.5 + 1.4 * BandLimitedNoise(hit.u + 31.7, hit.v - 12.9, footprint, surface.layer + 57u, 3),
      0.0, 1.0);
  const double* a = surface.colour_a;
  const double* b = surface.colour_b;
  for (int c = 0; c < 3; ++c) rgb[c] = light * lum * (a[c] + tint * (b[c] - a[c]));
}

// An index beyond the kept frames makes at() throw std::out_of_range.
SyntheticSequence::Image SyntheticSequence::Render(unsigned i) const {
  const PerspectiveCamera& camera = m_frames.at(i).camera;
  const unsigned w = m_options.width, h = m_options.height, ss = m_options.supersampling;
  Image image(static_cast<size_t>(w) * h);
  // Angle one pixel spans at the image centre: the footprint scale of the texture filter.
  const double pixel_angle = 1.0 / (camera.H0() * camera.H());
  const auto rows = [&](unsigned first) {
    // Each worker steps by the thread count from its own first row: with 4 threads, worker 1 draws
    // rows 1, 5, 9 and so on.
    for (unsigned y = first; y < h; y += m_options.threads) {
      for (unsigned x = 0; x < w; ++x) {
        double sum[3] = {0, 0, 0};
        for (unsigned sy = 0; sy < ss; ++sy)
          for (unsigned sx = 0; sx < ss; ++sx) {
            // Pixel centres lie at whole coordinates. With ss = 2, pixel 10 is sampled at 9.75 and
            // 10.25.
            const double px = x + (sx + 0.5) / ss - 0.5, py = y + (sy + 0.5) / ss - 0.5;
            double rgb[3];
            Shade(camera.C(), camera.LineOfSight(px, py), pixel_angle, rgb);
            for (int c = 0; c < 3; ++c) sum[c] += rgb[c];
          }
        for (double& c : sum) c /= ss * ss;
        if (m_options.noise_sigma > 0.0) {
          // A fresh generator per pixel, seeded from the seed, file index and pixel position,
          // makes the noise independent of which thread draws the row.
          Random random{(static_cast<uint64_t>(m_options.seed) << 32 ^
                         static_cast<uint32_t>(m_frames.at(i).file_index)) *
                            0xd1342543de82ef95ULL +
                        static_cast<uint64_t>(y) * w + x};
          for (double& c : sum) c += m_options.noise_sigma / 255.0 * random.Gauss();
        }
        image[static_cast<size_t>(y) * w + x] = Pack(sum);
      }
    }
  };
  if (m_options.threads == 1) {
    rows(0);
  } else {
    // Interleaved rows balance the sky and box rows; each thread writes its own rows only.
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < m_options.threads; ++t) workers.emplace_back(rows, t);
    // The workers use this call's image through references, so they must finish before it is
    // returned.
    for (std::thread& worker : workers) worker.join();
  }
  return image;
}

std::string SyntheticSequence::FileName(const std::string& prefix, int file_index) {
  // Indices above 9999 simply get longer; 16 characters hold any 32-bit int with sign and
  // terminator.
  char number[16];
  std::snprintf(number, sizeof number, "%04d", file_index);
  return prefix + number + ".png";
}

bool SyntheticSequence::WritePng(const std::string& path, const Image& image, unsigned width,
                                 unsigned height) {
  if (image.size() != static_cast<size_t>(width) * height) return false;
  std::unique_ptr<Simgfd> s(new (std::nothrow) Simgfd());
  if (!s || img_open_write(s.get(), path.c_str(), kImgWritePng, width, height, 24) != 0)
    return false;
  unsigned y = 0;
  while (y < height &&
         img_write_rgb32_line(image.data() + static_cast<size_t>(y) * width, s.get()) == 0)
    ++y;
  // Closed even after a failed line, and a negative result from closing fails the whole write.
  const long closed = img_close(s.get());
  return y == height && closed >= 0;
}

bool SyntheticSequence::Write(const std::string& folder, const std::string& prefix,
                              std::string& error) const {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An existing folder is no error for create_directories, so its return value is not used; the
  // directory check decides.
  if (ec || !std::filesystem::is_directory(folder)) {
    error = "cannot create the folder \"" + folder + "\"";
    return false;
  }
  const std::string cameras = folder + "/cameras.txt";
  if (!WriteCameras(cameras)) {
    error = "cannot write \"" + cameras + "\"";
    return false;
  }
  // Images are rendered and written one at a time, so one is held in memory. A failure stops here
  // and leaves the files already written in place.
  for (unsigned i = 0; i < m_frames.size(); ++i) {
    const std::string path = folder + "/" + FileName(prefix, m_frames[i].file_index);
    if (!WritePng(path, Render(i), m_options.width, m_options.height)) {
      error = "cannot write \"" + path + "\"";
      return false;
    }
  }
  return true;
}

bool SyntheticSequence::WriteCameras(const std::string& path) const {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "camsolv-synthetic 1\n");
  std::fprintf(
      f, "# frame FILE-INDEX CX CY CZ AX AY AZ HX HY HZ VX VY VZ WIDTH HEIGHT PSX PSY K3 K5\n");
  for (const Frame& frame : m_frames) {
    const PerspectiveCamera& c = frame.camera;
    std::fprintf(f, "frame %d", frame.file_index);
    // These twelve numbers, and the six printed after the loop, are read back by position as v[0]
    // to v[17] in ReadCameras.
    for (const vm::Vector3* v : {&c.C(), &c.A(), &c.H(), &c.V()})
      std::fprintf(f, " %.17g %.17g %.17g", (*v)[0], (*v)[1], (*v)[2]);
    std::fprintf(f, " %u %u %.17g %.17g %.17g %.17g\n", c.Width(), c.Height(), c.PixelSizeX(),
                 c.PixelSizeY(), c.RadialDistortionK3(), c.RadialDistortionK5());
  }
  std::fprintf(
      f, "# box X0 Y0 Z0 ... X7 Y7 Z7: bottom corners counter-clockwise from above, then top\n");
  for (const Box& box : m_boxes) {
    std::fprintf(f, "box");
    for (int i = 0; i < 8; ++i) {
      const vm::Vector3 p = box.Corner(i);
      std::fprintf(f, " %.17g %.17g %.17g", p[0], p[1], p[2]);
    }
    std::fprintf(f, "\n");
  }
  // The error flag has to be read before fclose, which ends the stream's life. The result of
  // fclose counts too, since buffered text may be written then.
  const bool failed = std::ferror(f) != 0;
  return std::fclose(f) == 0 && !failed;
}

bool SyntheticSequence::ReadCameras(const std::string& path, std::vector<Frame>& frames,
                                    std::vector<vm::Vector3>& box_corners, std::string& error) {
  frames.clear();
  box_corners.clear();
  std::ifstream in(path);
  if (!in) {
    error = "cannot open \"" + path + "\"";
    return false;
  }
  std::string line;
  int number = 0;
  // Failures after opening go through here, which empties both outputs so that a caller gets no
  // half-read file.
  const auto bad = [&](const char* what) {
    error = path + ":" + std::to_string(number) + ": " + what;
    frames.clear();
    box_corners.clear();
    return false;
  };
  if (!std::getline(in, line) || line != "camsolv-synthetic 1") return bad("not a camera file");
  number = 1;
  while (std::getline(in, line)) {
    ++number;
    std::istringstream fields(line);
    std::string keyword;
    if (!(fields >> keyword) || keyword[0] == '#') continue;
    if (keyword == "frame") {
      long index;
      double v[20];
      if (!(fields >> index) || !ParseNumbers(fields, v, 18)) return bad("bad frame line");
      // Read as doubles, so that a size such as 640.5 is caught by the floor comparison below
      // instead of being cut to 640.
      const double w = v[12], h = v[13];
      if (index < -99999999 || index > 99999999 || w < 1 || h < 1 || w > 65536 || h > 65536 ||
          w != std::floor(w) || h != std::floor(h) || !(v[14] > 0) || !(v[15] > 0))
        return bad("frame values out of range");
      Frame frame{static_cast<int>(index), PerspectiveCamera()};
      // The argument order differs from the file's: K3 (v[16]) comes before the pixel sizes
      // (v[14], v[15]), and K5 (v[17]) follows them.
      frame.camera.SetCamera(vm::Vector3(v[0], v[1], v[2]), vm::Vector3(v[3], v[4], v[5]),
                             vm::Vector3(v[6], v[7], v[8]), vm::Vector3(v[9], v[10], v[11]),
                             static_cast<int>(w), static_cast<int>(h), v[16], v[14], v[15], v[17],
                             PerspectiveCamera::RD_DIM_MM, RD_Factor_Poly3);
      frames.push_back(frame);
    } else if (keyword == "box") {
      double v[24];
      if (!ParseNumbers(fields, v, 24)) return bad("bad box line");
      // Corners are stored flat, eight per box, so box b starts at index 8 b.
      for (int i = 0; i < 8; ++i) box_corners.emplace_back(v[3 * i], v[3 * i + 1], v[3 * i + 2]);
    } else {
      return bad("unknown line");
    }
  }
  return true;
}
