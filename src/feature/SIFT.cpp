/*
 * Finds scale-space interest points in the luminance picture and gives them an orientation and a
 * 128-value descriptor. Compute drives it: the starting picture is blurred into octaves of
 * Gaussian pictures, neighbours are subtracted, and extrema of the differences are refined to
 * sub-pixel positions. Orientations come next, because the descriptor samples a patch turned by
 * the orientation; both read the Gaussian pyramid, which must live until then. The stages share
 * the SIFTFeatureInfo of a keypoint, whose m_x and m_y are in pixels of its octave, while the
 * feature position is in pixels of the starting picture until Compute rescales it.
 */
#include "feature/SIFT.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/Logging.h"
#include "feature/CPictureSave.h"
#include "image/FilterImage.h"
#include "image/FilterKernel.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr float kInitialSigma = 1.6f;  // nominal blur of the first picture of every octave
constexpr int kBorder = 20;            // pixels left out of the peak search on every side
// Twice kBorder, so the two change together: a side of 41 leaves the single coordinate 20 to
// search, a side of 40 leaves none.
constexpr int kMinPeakSide = 40;       // octaves whose shorter side is not above this are skipped

// Byte values 0..255 as floats, line by line.
void ConvertPicture(CPicture<float>& destination, const CPicture<const unsigned char>& source) {
  destination.Resize(source.GetNx(), source.GetNy(), 1);
  for (unsigned y = 0; y < source.GetNy(); ++y) {
    bytes_to_floats(destination.DataLine(y), source.DataLine(y), source.GetNx());
  }
}

// Gaussian blur of band 0; destination and source may be the same picture.
void BlurImage(CPicture<float>* destination, const CPicture<float>& source, float sigma) {
  // A null destination is logged and otherwise ignored, so the caller gets no error from it.
  if (destination == nullptr) {
    logging::Message(logging::Debug, "SIFT::BlurImage: destination image not set");
    return;
  }
  FilterKernel kernel;
  kernel.SetGaussSigma(sigma);
  const std::vector<float>& taps = kernel.GetKernel();
  // A kernel of the single tap 1 would change nothing. The pixels must still reach a separate
  // destination, hence the copy unless both arguments are the same picture.
  if (taps.size() == 1 && taps[0] == 1.0f) {
    logging::Message(logging::Debug, "SIFT::BlurImage: skip low pass");
    if (destination != &source) destination->Copy(source);
    return;
  }
  logging::Message(logging::Debug, "SIFT::BlurImage: filter image gauss sigma %f, kernel size %d",
                   static_cast<double>(sigma), static_cast<int>(kernel.GetKernelSize()));
  const CPicture<const float>& src = source;
  FilterImage filter;
  filter.AddFilterJob(
      FilterImage::FilterJob(destination->GetMap(0), src.GetMap(0), 0, 0, kernel, kernel, 1, 1));
  filter.Execute();
}

// Gives a picture of the same width, height and band count, without the pixel values; the caller
// has to write them.
SIFT::PicturePtr new_like(const CPicture<float>& picture) {
  return std::make_unique<CPicture<float>>(picture.GetNx(), picture.GetNy(), picture.GetNz());
}

// 3 x 3 (x, y) neighbourhood weights: central difference d and smoothing w, indexed -1, 0, +1.
constexpr double kD[3] = {-0.5, 0.0, 0.5};
constexpr double kW[3] = {0.25, 0.5, 0.25};

}  // namespace

SIFT::SIFT(const CPicture<const unsigned char>& picture) : SIFT(picture, Parameter()) {}

// Detection does not run here. The constructor takes the luminance through Init and leaves the
// pyramids and the search to Compute.
SIFT::SIFT(const CPicture<const unsigned char>& picture, const Parameter& parameter)
    : m_parameter(parameter) {
  Init(picture);
  m_corners.clear();
}

SIFT::~SIFT() = default;

// Runs the stages in a fixed order and keeps the result in m_features. Both early returns give 0
// and skip the line that clears m_recompute. Only exceptions of type const char* are caught here;
// others pass through to the caller.
unsigned SIFT::Compute() {
  if (!m_luminance) {
    logging::Message(logging::Warning, "oo_SIFT::Compute(): luminance image not set !");
    return 0;
  }
  m_features.clear();
  // The pictures are released on every way out.
  PicturePtr base;
  Pyramid gaussians, dogs;
  // Names the stage in progress, so that the one handler below can say where an exception came
  // from. It has to be updated before a stage is called, not after.
  const char* step = "scaleInitPic";
  try {
    base = scaleInitPic(*m_luminance);
    logging::Message(logging::Info, "SIFT::Compute: BuildGaussianScales");
    step = "buildGaussianOctaves";
    gaussians = buildGaussianOctaves(*base);
    logging::Message(logging::Info, "SIFT::Compute: Build DoG Pyramid");
    step = "buildDoGOctaves";
    dogs = buildDoGOctaves(gaussians);
    logging::Message(logging::Info, "SIFT::Compute:Searching for peaks");
    step = "findPeaksOctaves";
    m_features = findPeaksOctaves(dogs);
    logging::Message(logging::Notice, "SIFT::Compute: %d fpoints detected",
                     static_cast<int>(m_features.size()));
    logging::Message(logging::Info, "SIFT::Compute: Calculating orientations");
    step = "findOrientation";
    // Further orientations of a point come back as separate features. They are put in front of the
    // list before the descriptor stage, so they get descriptors of their own.
    ListSIFTFeature secondary = findOrientation(m_features, gaussians, true);
    if (!secondary.empty())
      m_features.insert(m_features.begin(), secondary.begin(), secondary.end());
    logging::Message(logging::Info, "SIFT::Compute: Calculating local descriptor");
    step = "calcKeypDescriptor_GradMaps";
    calcKeypDescriptor_GradMaps(m_features, gaussians);
  } catch (const char* message) {
    logging::Message(logging::Warning, "SIFT::Compute: %s message \"%s\"", step, message);
    return 0;
  }
  // Detection ran on a picture of twice the size, where pixel x of the input lies at 2x, so
  // halving gives input coordinates: 121 becomes 60.5. The m_x and m_y of the info stay in octave
  // pixels.
  if (m_parameter.m_double_image)
    for (auto& f : m_features)
      f->GetPosition() = vm::Vector2(f->GetPosition()[0] * 0.5, f->GetPosition()[1] * 0.5);
  if (m_parameter.m_save_images) {
    saveImages(gaussians, "./sift_BlurredImage_1_%03i_%03i.tga", false);
    saveImages(dogs, "./sift_DoGImage_1_%03i_%03i.tga", true);
    saveFloatImages(dogs, "./sift_DoGFloatImage1_%03i_%03i.txt");
  }
  logging::Message(logging::Debug, "SIFT::Compute: found %u key points",
                   static_cast<unsigned>(m_features.size()));
  // Reached only after the stages have run without an exception arriving here, which keeps a
  // failed run marked for recomputation.
  m_recompute = false;
  return static_cast<unsigned>(m_features.size());
}

// Brings the starting picture to a blur of kInitialSigma. Variances of successive Gaussian blurs
// add up, so the missing blur is the root of the difference of squares: about 1.52 at the original
// size, about 1.25 for the doubled picture.
SIFT::PicturePtr SIFT::scaleInitPic(const CPicture<const unsigned char>& picture) const {
  PicturePtr base;
  float sigma;
  if (m_parameter.m_double_image) {
    base = doubleImageInterp(picture);
    // Doubling the size also doubles the assumed blur of 0.5 to 1.0 when measured in the new
    // pixels, hence 1.0 squared is subtracted here instead of 0.25.
    sigma = std::sqrt(kInitialSigma * kInitialSigma - 1.0f);
  } else {
    base = std::make_unique<Picture>();
    ConvertPicture(*base, picture);
    // A camera picture is taken to carry a blur of 0.5 already.
    sigma = std::sqrt(kInitialSigma * kInitialSigma - 0.25f);
  }
  BlurImage(base.get(), *base, sigma);
  return base;
}

// Doubles both sides by linear interpolation. Input pixel (x, y) lands exactly on (2x, 2y), which
// the halving of positions in Compute relies on. A row 10 20 30 becomes 10 15 20 25 30 30: the
// last column and row have no right or lower neighbour and keep the copied value.
SIFT::PicturePtr SIFT::doubleImageInterp(const CPicture<const unsigned char>& picture) const {
  const unsigned w = 2 * picture.GetNx(), h = 2 * picture.GetNy();
  auto p = std::make_unique<Picture>(w, h, 1);
  // First gives each output pixel its nearest input value. The passes below overwrite pixels with
  // an odd coordinate and read only pixels with two even ones, so no interpolated value enters
  // another.
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) p->SetElementQ(picture.GetElementQ(x / 2, y / 2), x, y);
  for (unsigned y = 0; y < h; y += 2)
    for (unsigned x = 1; x + 2 < w; x += 2)
      p->SetElementQ(0.5f * (p->GetElementQ(x - 1, y) + p->GetElementQ(x + 1, y)), x, y);
  for (unsigned y = 1; y + 2 < h; y += 2)
    for (unsigned x = 0; x < w; x += 2)
      p->SetElementQ(0.5f * (p->GetElementQ(x, y - 1) + p->GetElementQ(x, y + 1)), x, y);
  for (unsigned y = 1; y + 2 < h; y += 2)
    for (unsigned x = 1; x + 2 < w; x += 2)
      p->SetElementQ(0.25f * (p->GetElementQ(x - 1, y - 1) + p->GetElementQ(x + 1, y - 1) +
                              p->GetElementQ(x - 1, y + 1) + p->GetElementQ(x + 1, y + 1)),
                     x, y);
  return p;
}

// Blurs into a new picture of the input's size. The radius and the flag are accepted but have no
// influence; the kernel follows from sigma alone.
SIFT::PicturePtr SIFT::gaussianBlur(const Picture& picture, float sigma, int, bool) const {
  PicturePtr out = new_like(picture);
  BlurImage(out.get(), picture, sigma);
  return out;
}

// Keeps the pixels with two even coordinates, without filtering, so the input must already be
// blurred enough. Pixel x here is pixel 2x there, which is why findPeaksScales can scale by plain
// powers of two. An odd last column or row is dropped.
SIFT::PicturePtr SIFT::subSample(const Picture& picture) const {
  const unsigned w = picture.GetNx() / 2, h = picture.GetNy() / 2;
  auto out = std::make_unique<Picture>(w, h, 1);
  for (unsigned y = 0; y < h; ++y)
    for (unsigned x = 0; x < w; ++x) out->SetElementQ(picture.GetElementQ(2 * x, 2 * y), x, y);
  return out;
}

// Computes a minus b pixel by pixel over the area both pictures have in common; the result has the
// size of a.
SIFT::PicturePtr SIFT::substract(const Picture& a, const Picture& b) const {
  PicturePtr out = new_like(a);
  const unsigned w = std::min(a.GetNx(), b.GetNx()), h = std::min(a.GetNy(), b.GetNy());
  for (unsigned y = 0; y < h; ++y) {
    const float* pa = a.DataLine(y);
    const float* pb = b.DataLine(y);
    float* po = out->DataLine(y);
    for (unsigned x = 0; x < w; ++x) po[x] = pa[x] - pb[x];
  }
  return out;
}

// The number of octaves is the whole part of the base-2 logarithm of the shorter side, less 2. For
// 640 x 480 that is 8 - 2 = 6, with shorter sides 480, 240, 120, 60, 30 and 15. A side below 8
// gives no octave and hence no points.
SIFT::Pyramid SIFT::buildGaussianOctaves(const Picture& base) const {
  logging::Message(logging::Debug, "buildGaussianOctaves: base image dimension is %dx%d",
                   static_cast<int>(base.GetNx()), static_cast<int>(base.GetNy()));
  const unsigned shorter = std::min(base.GetNx(), base.GetNy());
  int n = 0;
  if (shorter >= 8) {
    const float ln_side = std::log(static_cast<float>(shorter));
    n = static_cast<int>(ln_side / std::log(2.0)) - 2;
  }
  logging::Message(logging::Info, "buildGaussianOctaves: building %d", n);
  Pyramid octaves;
  // Works on a copy, since current is replaced by a smaller picture after each octave while base
  // belongs to the caller.
  auto current = std::make_unique<Picture>(base);
  const int s = m_parameter.m_scales_per_octave;
  for (int o = 0; o < n; ++o) {
    logging::Message(logging::Debug, "Building octave %d  of dimension %d,%d ", o,
                     static_cast<int>(current->GetNx()), static_cast<int>(current->GetNy()));
    octaves.push_back(buildGaussianScales(*current));
    // Picture s has twice the octave's starting blur: halved, it starts the next octave.
    current = subSample(*octaves.back()[std::min<size_t>(s, octaves.back().size() - 1)]);
  }
  return octaves;
}

// Builds s + 4 pictures, with picture i at blur 1.6 * 2^(i/s) in pixels of this octave. Picture 0
// is the base unchanged, so the base must already carry the blur kInitialSigma.
SIFT::Octave SIFT::buildGaussianScales(const Picture& base) const {
  const int s = m_parameter.m_scales_per_octave;
  Octave scales;
  scales.push_back(std::make_unique<Picture>(base));
  // A plain pointer to the picture, not to the vector slot: it stays valid when push_back moves
  // the owning pointers to new storage.
  const Picture* source = scales.back().get();
  for (int i = 1; i <= s + 3; ++i) {
    const float target = static_cast<float>(kInitialSigma * std::pow(2.0, double(i) / s));
    const float previous =
        m_parameter.m_blur_from_base
            ? kInitialSigma
            : static_cast<float>(kInitialSigma * std::pow(2.0, double(i - 1) / s));
    // The blur still to be added to the source, again by the difference of squares. With s = 3 and
    // i = 1 the target is 2.016, the source has 1.6, and the increment is about 1.226. The value
    // of previous has to match the picture source points to, so both depend on the same parameter.
    const float increment = std::sqrt(target * target - previous * previous);
    scales.push_back(new_like(base));
    BlurImage(scales.back().get(), *source, increment);
    if (!m_parameter.m_blur_from_base) source = scales.back().get();
  }
  return scales;
}

SIFT::Pyramid SIFT::buildDoGOctaves(const Pyramid& gaussians) const {
  Pyramid dogs;
  for (const Octave& octave : gaussians) dogs.push_back(buildDoGScales(octave));
  return dogs;
}

// Coarser minus finer picture, so a bright blob gives a negative extremum and a dark one a
// positive extremum. The s + 4 Gaussian pictures yield s + 3 differences, and difference i belongs
// to the blur of Gaussian picture i.
SIFT::Octave SIFT::buildDoGScales(const Octave& gaussians) const {
  Octave dogs;
  for (size_t i = 0; i + 1 < gaussians.size(); ++i)
    dogs.push_back(substract(*gaussians[i + 1], *gaussians[i]));
  return dogs;
}

ListSIFTFeature SIFT::findPeaksOctaves(const Pyramid& dogs) const {
  ListSIFTFeature result;
  for (size_t o = 0; o < dogs.size(); ++o) {
    const ListSIFTFeature found = findPeaksScales(static_cast<int>(o), dogs[o]);
    // Inserting at the front puts the points of the coarsest octave first; inside an octave the
    // order of the scan is kept.
    result.insert(result.begin(), found.begin(), found.end());
  }
  return result;
}

// Scans the levels that have a neighbour above and below, and runs the tests from cheap to
// expensive: contrast, neighbourhood, edge, then refinement. The results are stored in octave
// pixels in the info and in starting-picture pixels in the feature.
ListSIFTFeature SIFT::findPeaksScales(int octave, const Octave& dogs) const {
  const int s = m_parameter.m_scales_per_octave;
  // The contrast limit falls with more scales per octave, because neighbouring blurs then differ
  // less: 1.536 on the 0 to 255 scale for s = 3. The same formula stands in interp_keys_MODIF and
  // has to be changed with this one.
  const float threshold = 4.608f / static_cast<float>(s);
  ListSIFTFeature result;
  const int count = static_cast<int>(dogs.size());
  if (count < 3 || static_cast<int>(std::min(dogs[0]->GetNx(), dogs[0]->GetNy())) <= kMinPeakSide) {
    logging::Message(logging::Debug,
                     "just %d images in octave! Cannot look for peaks! Or Image too small!", count);
    return result;
  }
  const int w = static_cast<int>(dogs[0]->GetNx()), h = static_cast<int>(dogs[0]->GetNy());
  // One flag per pixel, shared by all levels of the octave: once a refined point has been rounded
  // to a pixel, later candidates at that pixel are skipped, also those from higher levels.
  std::vector<char> taken(static_cast<size_t>(w) * h, 0);
  const float level_scale = m_parameter.m_double_image ? 0.5f : 1.0f;
  // Level 0 and the last level lack a neighbour. With s = 3 there are 6 differences, so levels 1
  // to 4 are searched.
  for (int l = 1; l <= count - 2; ++l) {
    const Picture& here = *dogs[l];
    for (int y = kBorder; y <= h - kBorder - 1; ++y)
      for (int x = kBorder; x <= w - kBorder - 1; ++x) {
        const float v = here.GetElementQ(x, y);
        // Written as a negated comparison so that a NaN value is skipped too. Passing it also
        // means v is not 0, which isPeak needs to tell maxima from minima.
        if (!(std::fabs(v) > threshold) || taken[static_cast<size_t>(y) * w + x]) continue;
        if (!isPeak(*dogs[l - 1], here, *dogs[l + 1], x, y)) continue;
        if (isUnstableEdge(x, y, here)) continue;
        float xr, yr, lr, vr;
        if (!interp_keys_MODIF(x, y, l, dogs, xr, yr, lr, vr)) continue;
        auto info = SharedPtr<SIFTFeatureInfo>();
        info.AllocNew();
        info->m_x = xr;
        info->m_y = yr;
        info->m_octave = octave;
        info->m_level = l;
        info->m_sub_level = lr;
        // Blur in pixels of the input picture. For s = 3, octave 1 and refined level 1.5 it is 1.6
        // * 2^(1 + 0.5), about 4.53, and half of that if the input was doubled.
        info->m_sigma = static_cast<float>(kInitialSigma * std::pow(2.0, octave + double(lr) / s)) *
                        level_scale;
        info->m_contrast = std::fabs(vr);
        // Factor 2^octave from octave pixels to starting-picture pixels: x = 30.25 in octave 2
        // becomes 121.
        const double f = std::ldexp(1.0, octave);
        SharedPtr<SIFTFeature> feature;
        feature.AllocNew(vm::Vector2(xr * f, yr * f), info);
        result.push_back(feature);
        // Marks the refined position, not the pixel of the scan, since several start pixels can
        // converge to the same extremum.
        const int mx = static_cast<int>(std::floor(xr + 0.5f)),
                  my = static_cast<int>(std::floor(yr + 0.5f));
        if (mx >= 0 && my >= 0 && mx < w && my < h) taken[static_cast<size_t>(my) * w + mx] = 1;
      }
  }
  return result;
}

// Compares with the 3 x 3 x 3 neighbourhood. A positive value must not be exceeded, a negative one
// must not be undercut. Equal neighbours are allowed, which also lets the loop compare the centre
// with itself.
bool SIFT::isPeak(const Picture& below, const Picture& here, const Picture& above, int x,
                  int y) const {
  const float c = here.GetElementQ(x, y);
  const Picture* levels[3] = {&below, &here, &above};
  for (const Picture* p : levels)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        const float v = p->GetElementQ(x + dx, y + dy);
        if (c > 0 ? v > c : v < c) return false;
      }
  return true;
}

// Tests the ratio of the two principal curvatures through trace and determinant of the 2 x 2
// Hessian, which avoids computing eigenvalues. Curvatures -9 and -1 give 100 / 9 = 11.1 and pass;
// -20 and -1 give 441 / 20 = 22.05 and are rejected as an edge.
bool SIFT::isUnstableEdge(int x, int y, const Picture& d) const {
  const float c = d.GetElementQ(x, y);
  const float dxx = d.GetElementQ(x + 1, y) + d.GetElementQ(x - 1, y) - 2.0f * c;
  const float dyy = d.GetElementQ(x, y + 1) + d.GetElementQ(x, y - 1) - 2.0f * c;
  const float dxy = (d.GetElementQ(x + 1, y + 1) - d.GetElementQ(x - 1, y + 1) -
                     d.GetElementQ(x + 1, y - 1) + d.GetElementQ(x - 1, y - 1)) /
                    4.0f;
  const float det = dxx * dyy - dxy * dxy;
  // Curvatures of opposite sign or a zero curvature: no proper extremum in the plane. The test
  // also keeps the division below away from zero.
  if (det <= 0.0f) return true;
  const float trace = dxx + dyy;
  // (r + 1)^2 / r for a largest-to-smallest curvature ratio r of 10.
  return trace * trace / det >= 12.1f;
}

// Refines an extremum by repeated quadratic fits, moving the fit's centre in x and y while the
// level stays at l0. The outputs are written only when the result is true.
bool SIFT::interp_keys_MODIF(int x0, int y0, int l0, const Octave& dogs, float& x_out, float& y_out,
                             float& level_out, float& value) const {
  const double threshold = 4.608 / m_parameter.m_scales_per_octave;
  const int w = static_cast<int>(dogs[l0]->GetNx()), h = static_cast<int>(dogs[l0]->GetNy());
  int x = x0, y = y0;
  double ox = 0.0, oy = 0.0, os = 0.0, v = 0.0;
  bool rejected = false;
  // At most five fits. Starting at least kBorder pixels inside and moving one pixel at most per
  // round, the 3 x 3 neighbourhood read by the fit stays in the picture.
  for (int iteration = 1; iteration <= 5; ++iteration) {
    v = interp_keys_step_MODIF3(x, y, l0, dogs, ox, oy, os);
    // The contrast test is repeated with the interpolated value. It also catches a singular fit,
    // which is reported as the value 0.
    if (std::fabs(v) < threshold) {
      rejected = true;
      break;
    }
    // One pixel towards an offset beyond 0.6, keeping 3 pixels from the border.
    auto step = [](double offset, int& c, int size) {
      const int move = offset > 0.6 && c < size - 3 ? 1 : offset < -0.6 && c > 3 ? -1 : 0;
      c += move;
      return move != 0;
    };
    const bool moved_x = step(ox, x, w);
    const bool moved_y = step(oy, y, h);
    if (!moved_x && !moved_y) break;
  }
  // Total shift from the start pixel: whole-pixel moves plus the offset of the last fit. Together
  // with the level offset it must stay below the root of 6.75, about 2.6.
  const double dx = x - x0 + ox, dy = y - y0 + oy;
  const double distance = std::sqrt(dx * dx + dy * dy + os * os);
  const double limit = std::sqrt(6.75);
  if (distance > limit)
    logging::Message(logging::Debug, "Interp. distance too large: %f", distance);
  // The negated comparison also rejects a NaN distance.
  if (rejected || !(distance < limit)) return false;
  x_out = static_cast<float>(x + ox);
  y_out = static_cast<float>(y + oy);
  level_out = static_cast<float>(l0 + os);
  value = static_cast<float>(v);
  return true;
}

// Fits a quadratic to the 3 x 3 x 3 neighbourhood and solves for its extremum: offset = -H^-1 g,
// value = centre + g * offset / 2. Needs a level with neighbours on both sides and a pixel at
// least one away from the border.
double SIFT::interp_keys_step_MODIF3(int x, int y, int l, const Octave& dogs, double& ox,
                                     double& oy, double& os) const {
  auto D = [&](int k, int j, int i) -> double {
    return dogs[l + k]->GetElementQ(static_cast<unsigned>(x + j), static_cast<unsigned>(y + i));
  };
  const double c = D(0, 0, 0);
  const double hxx = D(0, 1, 0) + D(0, -1, 0) - 2.0 * c;
  const double hyy = D(0, 0, 1) + D(0, 0, -1) - 2.0 * c;
  const double hss = D(1, 0, 0) + D(-1, 0, 0) - 2.0 * c;
  double hxy = 0, hxs = 0, hys = 0, gx = 0, gy = 0, gs = 0;
  // First derivatives and the mixed ones involving the level are central differences averaged over
  // the remaining axes with weights 1/4, 1/2, 1/4 to damp noise. The terms under k == 0 use the
  // middle level alone.
  for (int k = -1; k <= 1; ++k)
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j) {
        const double v = D(k, j, i);
        const double dk = kD[k + 1], di = kD[i + 1], dj = kD[j + 1];
        const double wi = kW[i + 1], wj = kW[j + 1];
        hxs += v * dj * dk * wi;
        hys += v * di * dk * wj;
        gs += v * dk * wi * wj;
        if (k == 0) {
          hxy += v * dj * di;
          gx += v * dj * wi;
          gy += v * wj * di;
        }
      }
  // H^-1 by cofactors (H symmetric).
  const double c00 = hyy * hss - hys * hys, c01 = hys * hxs - hxy * hss,
               c02 = hxy * hys - hyy * hxs;
  const double det = hxx * c00 + hxy * c01 + hxs * c02;
  // No unique extremum. The offsets keep their former values, and the returned 0 makes the caller
  // reject the point before using them.
  if (det == 0.0) return 0.0;
  const double c11 = hxx * hss - hxs * hxs, c12 = hxy * hxs - hxx * hys;
  const double c22 = hxx * hyy - hxy * hxy;
  ox = -(c00 * gx + c01 * gy + c02 * gs) / det;
  oy = -(c01 * gx + c11 * gy + c12 * gs) / det;
  os = -(c02 * gx + c12 * gy + c22 * gs) / det;
  return c + 0.5 * (gx * ox + gy * oy + gs * os);
}

const SIFT::Picture& SIFT::ChooseGaussian(const SIFTFeatureInfo& info,
                                          const Pyramid& gaussians) const {
  const Octave& octave = gaussians[static_cast<size_t>(info.m_octave)];
  // Adding 0.5 and truncating rounds a non-negative level to the nearest picture: 2.6 selects
  // picture 3, 2.4 selects picture 2.
  const int index = static_cast<int>(info.m_sub_level + 0.5f);
  if (index < 0 || index >= static_cast<int>(octave.size())) {
    logging::Message(logging::Debug, "Scale out of range: %d", index);
    return *octave.back();
  }
  return *octave[static_cast<size_t>(index)];
}

// Builds a 36-bin histogram of gradient directions around each keypoint. The highest bin sets the
// keypoint's own orientation; with secondary set, other local maxima of at least 80 percent of it
// are returned as copies. The copies are not added to keypoints here, so the loop runs over an
// unchanged list.
ListSIFTFeature SIFT::findOrientation(ListSIFTFeature& keypoints, const Pyramid& gaussians,
                                      bool secondary) const {
  ListSIFTFeature extra;
  const int s = m_parameter.m_scales_per_octave;
  for (const SharedPtr<SIFTFeature>& keypoint : keypoints) {
    SIFTFeatureInfo& r = *keypoint->GetSiftFeatureInfo();
    // The window grows with the refined level: sigma 2.4 at level 0 and 4.8 at level s, in pixels
    // of the octave.
    const float sigma_w = 2.4f * std::pow(2.0f, r.m_sub_level / static_cast<float>(s));
    const float radius = std::max(3.0f, m_parameter.m_orient_window_factor * sigma_w);
    const int h = static_cast<int>(radius);
    // An odd side gives the window a centre pixel at index h, so offset (dx, dy) is found at (dx +
    // h, dy + h) below.
    const int n = 2 * h + 1;
    const PicturePtr weights = buildGaussWin(sigma_w, n);
    const Picture& p = ChooseGaussian(r, gaussians);
    const float w = static_cast<float>(p.GetNx()), hgt = static_cast<float>(p.GetNy());
    float histogram[36] = {};
    for (int dy = -h; dy <= h; ++dy)
      for (int dx = -h; dx <= h; ++dx) {
        if (std::sqrt(static_cast<float>(dx * dx + dy * dy)) > 3.0f * sigma_w) continue;
        const float px = r.m_x + dx, py = r.m_y + dy;
        // The differences read one pixel to either side of a fractional position, so that position
        // must lie at least one pixel inside the picture.
        if (px < 1 || py < 1 || px > w - 2 || py > hgt - 2) continue;
        const float gx = static_cast<float>((p.GetPixelBilinearInterpolated(px + 1, py, 0) -
                                             p.GetPixelBilinearInterpolated(px - 1, py, 0)) /
                                            2.0);
        // Upper minus lower pixel: rows grow downwards, so angles count counter-clockwise as seen
        // in the picture. createGradMagMaps_Opt_IND and the rotation in getLocalRegion use the
        // same sense.
        const float gy = static_cast<float>((p.GetPixelBilinearInterpolated(px, py - 1, 0) -
                                             p.GetPixelBilinearInterpolated(px, py + 1, 0)) /
                                            2.0);
        const float m = std::sqrt(gx * gx + gy * gy);
        // Shifted from -180..180 to 0..360 degrees for the binning; the computation of theta takes
        // the half turn off again.
        const float a = static_cast<float>(std::atan2(gy, gx) * 180.0 / kPi + 180.0);
        // atan2 in single precision can return float(-pi), which lies below -pi: the angle then
        // comes out a hair below 0 and belongs to bin 0, as the angles at exactly 0 and 360 do.
        const int bin = std::max(0, static_cast<int>(std::floor(a / 360.0f * 36.0f)) % 36);
        histogram[bin] += m * weights->GetElementQ(dx + h, dy + h);
      }
    float smoothed[36];
    // Six passes of a circular three-bin mean remove small side peaks. Each pass needs a separate
    // destination and is then copied back.
    for (int pass = 0; pass < 6; ++pass) {
      smooth1D(histogram, smoothed, 36, 1);
      std::copy(smoothed, smoothed + 36, histogram);
    }
    const float peak = *std::max_element(histogram, histogram + 36);
    for (int i = 0; i < 36; ++i) {
      const float before = histogram[(i + 35) % 36], after = histogram[(i + 1) % 36];
      // Strictly greater than both neighbours: a flat histogram yields no orientation, and the
      // parabola below opens downwards, so its vertex exists and lies within half a bin.
      if (!(double(histogram[i]) >= 0.8 * double(peak)) || !(histogram[i] > before) ||
          !(histogram[i] > after))
        continue;
      const float delta = fitParabola(-1.0f, before, 0.0f, histogram[i], 1.0f, after);
      const float bin = static_cast<float>(i) + delta;
      // The half bin leads to the bin's centre. Bin 20 with delta 0.167 gives 20.667 * 10 - 180 =
      // 26.67 degrees, stored in radians.
      const float theta = static_cast<float>((bin + 0.5) * 2.0 * kPi / 36.0 - kPi);
      // Exact comparison is fine here, since peak is a copy of one of these elements.
      if (histogram[i] != peak && secondary) {
        SharedPtr<SIFTFeatureInfo> info;
        info.AllocNew(r);
        info->m_orientation = theta;
        SharedPtr<SIFTFeature> copy;
        copy.AllocNew(keypoint->GetPosition(), info);
        extra.push_back(copy);
      } else {
        r.m_orientation = theta;
      }
    }
  }
  return extra;
}

// Computes one quadrant with its axes and mirrors it about the centre; n must be odd for this to
// fill the window. With n = 7, i and j run from 0 to 3 around centre 3 and reach indices 0 to 6.
SIFT::PicturePtr SIFT::buildGaussWin(float sigma, int n) const {
  auto window = std::make_unique<Picture>(n, n, 1);
  window->Fill(0.0f);
  const int c = n / 2;
  const float s2 = sigma * sigma;
  float sum = 0.0f;
  for (int i = 0; i <= (n + 1) / 2 - 1; ++i)
    for (int j = 0; j <= (n + 1) / 2 - 1; ++j) {
      const float v =
          static_cast<float>(std::exp(-(i * i + j * j) / (2.0 * s2)) / (2.0 * kPi * s2));
      for (int sx : {-1, 1})
        for (int sy : {-1, 1}) window->SetElementQ(v, c + sx * i, c + sy * j);
      // Adds up one quadrant, not the whole window. findOrientation compares bins only with each
      // other, so a common factor in the weights cancels out.
      sum += v;
    }
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) window->SetElementQ(window->GetElementQ(x, y) / sum, x, y);
  return window;
}

// Circular running mean over 2r + 1 values. Destination and source must not overlap, because a
// value leaving the window is read after its position in the destination has been written.
void SIFT::smooth1D(const float* source, float* destination, int n, int r) {
  if (r == 0) {
    std::copy(source, source + n, destination);
    return;
  }
  const float width = static_cast<float>(2 * r + 1);
  // The second modulo brings negative indices into range: with n = 36, index -1 becomes 35.
  auto wrap = [n](int k) { return ((k % n) + n) % n; };
  float sum = 0.0f;
  for (int k = -r; k <= r; ++k) sum += source[wrap(k)];
  destination[0] = sum / width;
  // Moves the window by one: with r = 1, element 1 is element 0 plus a third of source[2] -
  // source[35].
  for (int j = 1; j < n; ++j)
    destination[j] = destination[j - 1] + (source[wrap(j + r)] - source[wrap(j - r - 1)]) / width;
}

// Returns the x of the vertex, -b / 2a. Heights 6, 10, 8 at -1, 0, 1 give a = -3 and b = 1, hence
// 0.167. The three x values must differ and the points must not lie on a line, or a divisor
// becomes zero.
float SIFT::fitParabola(float x1, float y1, float x2, float y2, float x3, float y3) {
  // y = a x^2 + b x + c through three points, by Cramer's rule in double precision.
  const double m[3][3] = {
      {double(x1) * x1, x1, 1.0}, {double(x2) * x2, x2, 1.0}, {double(x3) * x3, x3, 1.0}};
  const double y[3] = {y1, y2, y3};
  auto det3 = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
           a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  double ma[3][3], mb[3][3];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) ma[i][j] = mb[i][j] = m[i][j];
  for (int i = 0; i < 3; ++i) {
    ma[i][0] = y[i];
    mb[i][1] = y[i];
  }
  const double d = det3(m);
  const double a = det3(ma) / d, b = det3(mb) / d;
  return static_cast<float>(-b / (2.0 * a));
}

// Side of the descriptor region in octave pixels, about 15 times the blur and odd in every case,
// so that the region has a centre pixel. Level 0 gives 15 * 1.6 = 24 and side 25; level s gives 48
// and side 49.
int SIFT::RegionSize(float sub_level) const {
  const float sigma =
      kInitialSigma *
      std::pow(2.0f, sub_level / static_cast<float>(m_parameter.m_scales_per_octave));
  const int m = static_cast<int>(15.0f * sigma);
  return 2 * (m / 2) + 1;
}

// For each keypoint: cut out the turned patch, normalise its brightness, take gradients, sample
// them on a 16 x 16 grid and collect them in 4 x 4 cells of 8 directions. Turning the patch by
// m_orientation makes the descriptor follow a rotation of the picture, so findOrientation has to
// run first.
void SIFT::calcKeypDescriptor_GradMaps(ListSIFTFeature& keypoints, const Pyramid& gaussians) const {
  for (const SharedPtr<SIFTFeature>& keypoint : keypoints) {
    SIFTFeatureInfo& r = *keypoint->GetSiftFeatureInfo();
    int n = RegionSize(r.m_sub_level);
    if (n < 16) {
      n = 17;
      logging::Message(logging::Debug, "Local region smaller than patch, must be extended!");
    }
    // Spacing of the 16 samples on gradient maps of side n - 2. For n = 25 it is 23 / 16 = 1.4375,
    // and the last sample lies at 21.56, inside the last index 22.
    const float step = static_cast<float>(n - 2) / 16.0f;
    const Picture& p = ChooseGaussian(r, gaussians);
    std::unique_ptr<CPicture<unsigned char>> mask;
    PicturePtr normalised;
    const char* stage = "getImageInd ";
    try {
      mask = getImageInd(keypoint, p, n);
      stage = "getSupportRegion";
      PicturePtr region = getSupportRegion(keypoint, p, false);
      stage = "norm_Pic2";
      normalised = norm_Pic2(*region, *mask);
    } catch (const char* message) {
      logging::Message(logging::Warning, "SIFT::calcKeypDescriptor_GradMaps: %s message \"%s\"",
                       stage, message);
      return;
    }
    // The 3 x 3 gradient has no value on the outermost ring of the patch, so the maps are two
    // pixels smaller than the patch.
    Picture x_map(n - 2, n - 2, 1), y_map(n - 2, n - 2, 1);
    std::fprintf(
        stderr, "SIFT::calcKeypDescriptor_GradMaps: x_gradMap (%ld x %ld), y_gradMap (%ld x %ld)\n",
        static_cast<long>(x_map.GetNx()), static_cast<long>(x_map.GetNy()),
        static_cast<long>(y_map.GetNx()), static_cast<long>(y_map.GetNy()));
    try {
      createGradMagMaps_Opt_IND(*normalised, *mask, x_map, y_map);
    } catch (const char* message) {
      logging::Message(
          logging::Warning,
          "SIFT::calcKeypDescriptor_GradMaps: createGradMagMaps_Opt_IND message \"%s\"", message);
      return;
    }
    float histogram[4][4][8] = {};
    for (int i = 0; i < 16; ++i)
      for (int j = 0; j < 16; ++j) {
        const float gx =
            static_cast<float>(x_map.GetPixelBilinearInterpolated(j * step, i * step, 0));
        const float gy =
            static_cast<float>(y_map.GetPixelBilinearInterpolated(j * step, i * step, 0));
        const float m = std::sqrt(gx * gx + gy * gy);
        const float a = static_cast<float>(std::atan2(gy, gx) * 180.0 / kPi + 180.0);
        // Four samples make up one cell, so dividing by 4 turns sample numbers 0..15 into cell
        // units 0..3.75; the column goes to x and the row to y.
        trilInterpGradients_16(histogram, a, m, j / 4.0, i / 4.0);
      }
    r.m_descriptor = normThresDescriptor(histogram);
  }
}

// Without blur this is the plain region of side RegionSize. With blur the region is taken wider by
// the filter radius on both sides, so that the blur has real pixels to read around the inner part.
SIFT::PicturePtr SIFT::getSupportRegion(const SharedPtr<SIFTFeature>& keypoint,
                                        const Picture& picture, bool blur) const {
  const int n = RegionSize(keypoint->GetSiftFeatureInfo()->m_sub_level);
  if (!blur) return getLocalRegion(keypoint, picture, n);
  const float sigma = static_cast<float>(n) / 16.0f;
  const int radius = determineFilterRad(sigma);
  const PicturePtr region = getLocalRegion(keypoint, picture, n + 2 * radius);
  return gaussianBlur(*region, sigma, radius, false);
}

// Samples an n x n patch centred on the keypoint and turned by its orientation. It also stores the
// four corners in the keypoint's shared info, so the call changes the keypoint although the
// pointer is const.
SIFT::PicturePtr SIFT::getLocalRegion(const SharedPtr<SIFTFeature>& keypoint,
                                      const Picture& picture, int n) const {
  SIFTFeatureInfo& r = *keypoint->GetSiftFeatureInfo();
  if (n == 0) {
    const float sigma =
        kInitialSigma *
        std::pow(2.0f, r.m_sub_level / static_cast<float>(m_parameter.m_scales_per_octave));
    // Size for callers passing 0: at level 0, 8 * 1.6 = 12.8 is cut to 12, doubled to 24 and made
    // 25. Dividing and multiplying by 4 before adding 1 keeps the side odd.
    n = 2 * static_cast<int>(std::max(3.0f, 8.0f * sigma));
    n = n / 4 * 4 + 1;
  }
  auto region = std::make_unique<Picture>(n, n, 1);
  const int h = n / 2;
  const float cs = std::cos(r.m_orientation), sn = std::sin(r.m_orientation);
  const vm::Vector2& position = keypoint->GetPosition();
  for (int i = -h; i <= h; ++i)
    for (int j = -h; j <= h; ++j) {
      // Column j runs along the orientation. At 90 degrees, j = 1 with i = 0 samples the pixel
      // above the keypoint, matching the upward gy of the histogram. getImageInd repeats these two
      // lines and must stay equal to them.
      const float xs = cs * j + sn * i + r.m_x;
      const float ys = cs * i - sn * j + r.m_y;
      // Corners are numbered round the patch: first row left, first row right, last row right,
      // last row left.
      int corner = -1;
      if (i == -h && j == -h) corner = 0;
      if (i == -h && j == h) corner = 1;
      if (i == h && j == h) corner = 2;
      if (i == h && j == -h) corner = 3;
      if (corner >= 0) {
        r.m_corner[corner][0] = static_cast<float>(xs - r.m_x + position[0]);
        r.m_corner[corner][1] = static_cast<float>(ys - r.m_y + position[1]);
      }
      region->SetElementQ(getPixelBiInterp_mirror(picture, xs, ys), j + h, i + h);
    }
  return region;
}

// Marks with 255 the patch pixels whose sample position lies in the picture, and with 0 those that
// getLocalRegion fills by mirroring. The mask keeps invented pixels out of the statistics and the
// gradients.
std::unique_ptr<CPicture<unsigned char>> SIFT::getImageInd(const SharedPtr<SIFTFeature>& keypoint,
                                                           const Picture& picture, int n) const {
  const SIFTFeatureInfo& r = *keypoint->GetSiftFeatureInfo();
  auto mask = std::make_unique<CPicture<unsigned char>>(n, n, 1);
  const int h = n / 2;
  const float cs = std::cos(r.m_orientation), sn = std::sin(r.m_orientation);
  const float w = static_cast<float>(picture.GetNx()), hgt = static_cast<float>(picture.GetNy());
  for (int i = -h; i <= h; ++i)
    for (int j = -h; j <= h; ++j) {
      const float xs = cs * j + sn * i + r.m_x;
      const float ys = cs * i - sn * j + r.m_y;
      const bool inside = xs >= 0 && xs < w && ys >= 0 && ys < hgt;
      mask->SetElementQ(inside ? 255 : 0, j + h, i + h);
    }
  return mask;
}

float SIFT::getPixelBiInterp_mirror(const Picture& picture, float x, float y) const {
  // Mirrors one coordinate: about 0, then about size - 1/2. Beyond one reflection the index stays
  // outside and the checked access below throws.
  auto mirror = [](float v, long size, long& v0, float& fv) {
    v = std::fabs(v);
    v0 = static_cast<long>(std::floor(v));
    if (v0 >= size) {
      // For size 10, the coordinate 10.3 becomes 20 - 10.3 - 1 = 8.7, which is as far from 9.5 on
      // the inner side.
      v = 2.0f * static_cast<float>(size) - v - 1.0f;
      v0 = static_cast<long>(std::floor(v));
    }
    fv = v - static_cast<float>(v0);
    // On the last pixel there is no right neighbour to blend with: the fraction is dropped, and
    // the index below repeats the pixel instead of reading past the end.
    if (v0 == size - 1) fv = 0.0f;
  };
  const long w = picture.GetNx(), h = picture.GetNy();
  long x0, y0;
  float fx, fy;
  mirror(x, w, x0, fx);
  mirror(y, h, y0, fy);
  const long x1 = x0 == w - 1 ? x0 : x0 + 1, y1 = y0 == h - 1 ? y0 : y0 + 1;
  // Negative indices wrap to huge unsigned values, which the checked access refuses.
  auto at = [&](long xi, long yi) {
    return picture.GetElement(static_cast<unsigned>(xi), static_cast<unsigned>(yi), 0);
  };
  return (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x1, y0) +
         (1 - fx) * fy * at(x0, y1) + fx * fy * at(x1, y1);
}

// Smallest radius at which the Gaussian density has fallen to 0.001 or less. For sigma 1 it is
// 0.0044 at r = 3 and 0.00013 at r = 4, so the result is 4. Sigma must not be 0.
int SIFT::determineFilterRad(float sigma) const {
  int r = 0;
  while (std::exp(-double(r) * r / (2.0 * sigma * sigma)) / (sigma * std::sqrt(2.0 * kPi)) > 0.001)
    ++r;
  return r;
}

// Two passes, since the deviations need the finished mean. Pixels with mask 0 enter neither sum.
// Pictures of different size are reported and then compared over their common area.
void SIFT::getSTD_MEAN2(const Picture& picture, const CPicture<unsigned char>& mask, float& std,
                        float& mean) const {
  const unsigned w = picture.GetNx(), h = picture.GetNy();
  if (mask.GetNx() != w || mask.GetNy() != h)
    logging::Message(logging::Warning,
                     "SIFT::getSTD_MEAN2: image size mismatch %ld x %ld, %ld x %ld",
                     static_cast<long>(w), static_cast<long>(h), static_cast<long>(mask.GetNx()),
                     static_cast<long>(mask.GetNy()));
  const unsigned cw = std::min(w, mask.GetNx()), ch = std::min(h, mask.GetNy());
  // Both divisors count every pixel of the picture, masked or not.
  float sum = 0.0f;
  for (unsigned y = 0; y < ch; ++y)
    for (unsigned x = 0; x < cw; ++x)
      if (mask.GetElementQ(x, y) != 0) sum += picture.GetElementQ(x, y);
  mean = sum / static_cast<float>(w * h);
  float squares = 0.0f;
  for (unsigned y = 0; y < ch; ++y)
    for (unsigned x = 0; x < cw; ++x)
      if (mask.GetElementQ(x, y) != 0) {
        const float d = picture.GetElementQ(x, y) - mean;
        squares += d * d;
      }
  std = std::sqrt(squares / static_cast<float>((w - 1) * (h - 1)));
}

// Subtracts the mean and divides by the deviation, which removes the influence of brightness and
// contrast on the descriptor. Masked pixels contribute nothing to the two figures but are
// converted as well.
SIFT::PicturePtr SIFT::norm_Pic2(const Picture& picture,
                                 const CPicture<unsigned char>& mask) const {
  PicturePtr out = new_like(picture);
  out->Fill(0.0f);
  float std = 0.0f, mean = 0.0f;
  try {
    getSTD_MEAN2(picture, mask, std, mean);
  } catch (const char* message) {
    logging::Message(logging::Warning, "SIFT::norm_Pic2: getSTD_MEAN2  message \"%s\"", message);
    return out;
  }
  // A patch of constant value would lead to a division by zero; it is returned as zeros, which
  // produce no gradients.
  if (std == 0.0f) {
    std::fprintf(stderr, "WARNING: SIFT::norm_Pic2: std == 0.0\n");
    return out;
  }
  for (unsigned y = 0; y < picture.GetNy(); ++y)
    for (unsigned x = 0; x < picture.GetNx(); ++x)
      out->SetElementQ((picture.GetElementQ(x, y) - mean) / std, x, y);
  return out;
}

// Writes smoothed central differences of the inner pixels. The value for patch pixel (x, y) goes
// to map position (x - 1, y - 1), so the maps need at least the patch size less 2 in both
// directions.
void SIFT::createGradMagMaps_Opt_IND(const Picture& in_pic,
                                     const CPicture<unsigned char>& locReg_ind, Picture& x_grad,
                                     Picture& y_grad) const {
  x_grad.Fill(0.0f);
  y_grad.Fill(0.0f);
  std::fprintf(stderr,
               "SIFT::createGradMagMaps_Opt_IND: image sizes: in_pic (%d x %d), locReg_ind (%d x "
               "%d), x_grad (%d x %d), y_grad (%d x %d)\n",
               static_cast<int>(in_pic.GetNx()), static_cast<int>(in_pic.GetNy()),
               static_cast<int>(locReg_ind.GetNx()), static_cast<int>(locReg_ind.GetNy()),
               static_cast<int>(x_grad.GetNx()), static_cast<int>(x_grad.GetNy()),
               static_cast<int>(y_grad.GetNx()), static_cast<int>(y_grad.GetNy()));
  const unsigned w = in_pic.GetNx(), h = in_pic.GetNy();
  // The bound is written y + 1 < h because h - 1 would wrap to a huge value for an unsigned height
  // of 0.
  for (unsigned y = 1; y + 1 < h; ++y)
    for (unsigned x = 1; x + 1 < w; ++x) {
      // A masked centre pixel is passed over and keeps the zero from the Fill above, so it adds no
      // weight to the histogram.
      if (locReg_ind.GetElement(x, y, 0) == 0) continue;
      double gx = 0.0, gy = 0.0;
      for (int l = -1; l <= 1; ++l)
        for (int k = -1; k <= 1; ++k) {
          const double v = in_pic.GetElementQ(x + k, y + l);
          gx += v * kD[k + 1] * kW[l + 1];
          gy += v * kD[1 - l] * kW[k + 1];  // rows grow downwards: gy points up
        }
      x_grad.SetElement(static_cast<float>(gx), x - 1, y - 1, 0);
      y_grad.SetElement(static_cast<float>(gy), x - 1, y - 1, 0);
    }
}

// Spreads one gradient of angle a in degrees and magnitude m over the neighbouring cells and
// direction bins, with weights falling linearly with distance. This way a small shift of the patch
// changes the histogram gradually instead of moving whole entries.
void SIFT::trilInterpGradients_16(float histogram[4][4][8], float a, float m, double x, double y) {
  // Gaussian of sigma 2 cells about the middle of the grid.
  const float g = static_cast<float>(
      std::exp(-((x - 1.875) * (x - 1.875) + (y - 1.875) * (y - 1.875)) / 8.0) / (8.0 * kPi));
  for (int cx = 0; cx < 4; ++cx) {
    // Cell centres lie at cx + 0.375, the mean of samples 0, 0.25, 0.5 and 0.75. For x = 1.5, cell
    // 1 gets 0.875 and cell 2 gets 0.125.
    const double wx = std::max(0.0, 1.0 - std::fabs(cx + 0.375 - x));
    if (wx == 0.0) continue;
    for (int cy = 0; cy < 4; ++cy) {
      const double wy = std::max(0.0, 1.0 - std::fabs(cy + 0.375 - y));
      if (wy == 0.0) continue;
      for (int k = 0; k < 8; ++k) {
        // No wrap-around: angles near 0 go to bin 0 only, near 360 to bin 7 only.
        const double wa = std::max(0.0, 1.0 - std::fabs((45.0 * k + 22.5 - a) / 45.0));
        histogram[cx][cy][k] += static_cast<float>(m * wx * wy * wa * g);
      }
    }
  }
}

// Flattens the histogram and scales it to length 1, limits the values, and scales again because
// the limit shortens the vector. The value for cx, cy, k stands at 32 * cx + 8 * cy + k, so cell
// (1, 2), bin 3 is element 51. Descriptors can be compared only while this order stays the same.
std::vector<float> SIFT::normThresDescriptor(const float histogram[4][4][8]) {
  std::vector<float> d;
  d.reserve(128);
  float sum1 = 0.0f;
  for (int cx = 0; cx < 4; ++cx)
    for (int cy = 0; cy < 4; ++cy)
      for (int k = 0; k < 8; ++k) {
        d.push_back(histogram[cx][cy][k]);
        sum1 += histogram[cx][cy][k] * histogram[cx][cy][k];
      }
  // A region without gradient keeps its zeros (and is reported below) instead of becoming NaN.
  const float norm1 = sum1 > 0.0f ? std::sqrt(sum1) : 1.0f;
  float sum2 = 0.0f;
  for (float& v : d) {
    v = std::min(v / norm1, 0.2f);  // limits the weight of single large gradients
    sum2 += v * v;
  }
  if (sum2 <= 0.0f) {
    std::fprintf(stderr, "WARNING: SIFT::normThresDescriptor: sumSq2 <= 0.0 (%g)\n",
                 static_cast<double>(sum2));
    return d;
  }
  const float norm2 = std::sqrt(sum2);
  if (norm2 != 1.0f)
    for (float& v : d) v /= norm2;
  return d;
}

// Writes a header with the number of points and the descriptor length of the first one, then a
// line per point and a second line for its descriptor, if it has one. Returns 1 after writing; an
// empty list or a file that cannot be opened gives 0, and for an empty list no file is touched.
int SIFT::printFeatures(const ListSIFTFeature& keypoints, const char* path) const {
  if (keypoints.empty()) return 0;
  FILE* file = std::fopen(path, "w");
  if (file == nullptr) return 0;
  const SharedPtr<SIFTFeatureInfo> first = keypoints.front()->GetSiftFeatureInfo();
  std::fprintf(file, "#%i %i\n", static_cast<int>(keypoints.size()),
               first.IsNull() ? 0 : static_cast<int>(first->m_descriptor.size()));
  for (const SharedPtr<SIFTFeature>& f : keypoints) {
    const vm::Vector2& p = f->GetPosition();
    const SharedPtr<SIFTFeatureInfo> r = f->GetSiftFeatureInfo();
    // A point without info has just its position to print; going on would read through a null
    // pointer.
    if (r.IsNull()) {
      std::fprintf(file, "%lf %lf \n", p[0], p[1]);
      continue;
    }
    std::fprintf(file, "%lf %lf %lf %lf %d %d %lf %lf %lf %lf\n", p[0], p[1], double(r->m_x),
                 double(r->m_y), r->m_octave, r->m_level, double(r->m_sub_level),
                 double(r->m_sigma), double(r->m_orientation), double(r->m_contrast));
    if (r->m_descriptor.empty()) continue;
    for (float v : r->m_descriptor) std::fprintf(file, "%lf ", double(v));
    std::fprintf(file, "\n");
  }
  std::fclose(file);
  return 1;
}

// Writes one 8-bit picture per pyramid level. The pattern is used as a printf format and must take
// exactly two ints, octave and level.
void SIFT::saveImages(const Pyramid& pyramid, const char* pattern, bool offset) const {
  for (size_t o = 0; o < pyramid.size(); ++o)
    for (size_t i = 0; i < pyramid[o].size(); ++i) {
      const Picture& p = *pyramid[o][i];
      CPicture<unsigned char> bytes(p.GetNx(), p.GetNy(), 1);
      // Adding 0.5 before truncation rounds non-negative values: 200.6 becomes 201. Differences
      // have both signs and are moved to the middle of the range, so 0 becomes 127 and -20 becomes
      // 107.
      const double shift = offset ? 127.5 : 0.5;
      for (unsigned y = 0; y < p.GetNy(); ++y)
        for (unsigned x = 0; x < p.GetNx(); ++x) {
          const double v = std::trunc(double(p.GetElementQ(x, y)) + shift);
          // Only the lowest 8 bits are kept: values outside 0..255 wrap around.
          const long long whole =
              std::isfinite(v) ? static_cast<long long>(std::fmod(v, 65536.0)) : 0;
          bytes.SetElementQ(static_cast<unsigned char>(whole & 0xFF), x, y);
        }
      char name[256];
      std::snprintf(name, sizeof(name), pattern, static_cast<int>(o), static_cast<int>(i));
      CPictureSave<unsigned char>::SavePGM(bytes, name);
    }
}

// Writes the unscaled values as text, one line per picture row, with the same kind of pattern as
// saveImages. A file that cannot be opened is reported and skipped, and the remaining levels are
// still written.
void SIFT::saveFloatImages(const Pyramid& pyramid, const char* pattern) const {
  for (size_t o = 0; o < pyramid.size(); ++o)
    for (size_t i = 0; i < pyramid[o].size(); ++i) {
      char name[256];
      std::snprintf(name, sizeof(name), pattern, static_cast<int>(o), static_cast<int>(i));
      FILE* file = std::fopen(name, "w");
      if (file == nullptr) {
        std::printf("Could not open file: %s\n", std::strerror(errno));
        continue;
      }
      const Picture& p = *pyramid[o][i];
      for (unsigned y = 0; y < p.GetNy(); ++y) {
        for (unsigned x = 0; x < p.GetNx(); ++x)
          std::fprintf(file, "%lf ", double(p.GetElementQ(x, y)));
        std::fprintf(file, "\n");
      }
      std::fclose(file);
    }
}
