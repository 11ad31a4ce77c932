/*
 * Renders a synthetic point scene into feature images, so that correspondences come from known
 * geometry and not from picture content. The constructor creates the shared state, and
 * OnNewFeatureImages, due before Compute at pair 0, takes over the first camera. Compute builds
 * the scene through Init3DScene if there is none, then has CreateImageFeatures project it with the
 * camera from GetCamera or the preset one. Scene points keep their index in the shared table of
 * the last image's points, and an index filled in two successive images yields a correspondence.
 * Images must therefore be generated in ascending order, without another sequence in between.
 */
#include "feature/FeatureCorrelatorSyn.h"

#include <cmath>

#include "core/FixedMatrix.h"
#include "core/Logging.h"
#include "core/NormalDistribution.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint3D.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kDegree = kPi / 180.0;

// Scene parameters whose change rebuilds the scene (the cube flag alone does not).
bool same_scene(const FeatureCorrelatorSyn::Parameter& a,
                const FeatureCorrelatorSyn::Parameter& b) {
  // With radii around 100000, neighbouring doubles lie about 1e-11 apart, so the 1e-32 tolerance
  // amounts to equality. Motion, noise and seed are not compared, so changing only these keeps the
  // existing points.
  return a.m_nf == b.m_nf && a.m_p_r2 == b.m_p_r2 && std::fabs(a.m_r - b.m_r) <= 1e-32 &&
         std::fabs(a.m_r2 - b.m_r2) <= 1e-32 && a.m_dist == b.m_dist &&
         a.m_sphere_grid == b.m_sphere_grid;
}

// theta is measured from the y axis and phi turns around it: theta 0 gives (0, radius, 0) whatever
// phi is, and theta = phi = 90 degrees gives (0, 0, radius).
vm::Vector3 on_sphere(double theta, double phi, double radius) {
  return vm::Vector3(std::cos(phi) * std::sin(theta) * radius, std::cos(theta) * radius,
                     std::sin(phi) * std::sin(theta) * radius);
}

}  // namespace

// These pointers stay null until the first object is constructed, and the static getters
// dereference them, so an object must have been created before GetScenePoints or GetInitialCamera
// is called.
PerspectiveCamera* FeatureCorrelatorSyn::m_camInit = nullptr;
std::vector<vm::Vector3>* FeatureCorrelatorSyn::m_listFP3D = nullptr;
FeatureCorrelatorSyn::PointMap* FeatureCorrelatorSyn::m_mapPreviousFeatures = nullptr;
FeatureCorrelatorSyn::Parameter* FeatureCorrelatorSyn::m_parameterCurrent = nullptr;
unsigned int FeatureCorrelatorSyn::m_sStepCounter = 0;
Random* FeatureCorrelatorSyn::s_Rng = nullptr;

// The conversion to radians happens only here, so 2 degrees are stored as about 0.0349. Code that
// writes m_dp, m_dt or m_dr through GetParameter must supply radians itself.
FeatureCorrelatorSyn::Parameter::Parameter(unsigned int nf, double r, double r2, double dp_deg,
                                           double dt_deg, double dr_deg, double dz, double zlb,
                                           double zub, double po, double to, double std_d,
                                           unsigned int p_r2, const vm::Vector3* translation,
                                           bool cc, bool s3d, bool set_covariance, bool dist,
                                           bool sphere_grid, bool cube, double k3, double k5,
                                           double ppx, double ppy, double outlier,
                                           double max_deviation, unsigned long long seed)
    : m_nf(nf),
      m_r(r),
      m_r2(r2 == 0.0 ? r : r2),
      m_dp(dp_deg * kDegree),
      m_dt(dt_deg * kDegree),
      m_dr(dr_deg * kDegree),
      m_dz(dz),
      m_zlb(zlb),
      m_zub(zub),
      m_po(po),
      m_to(to),
      m_std_d(std_d),
      m_p_r2(p_r2),
      m_t(translation ? *translation : vm::Vector3(0.0, 0.0, 0.0)),
      m_cc(cc),
      m_s3d(s3d),
      m_set_covariance(set_covariance),
      m_dist(dist),
      m_sphere_grid(sphere_grid),
      m_cube(cube),
      m_k3(k3),
      m_k5(k5),
      m_ppx(ppx),
      m_ppy(ppy),
      m_outlier(outlier),
      m_max_deviation(max_deviation),
      m_seed(seed) {}

FeatureCorrelatorSyn::FeatureCorrelatorSyn() : m_pair_number(0) {
  if (!m_camInit) m_camInit = new PerspectiveCamera();
  if (!m_listFP3D) m_listFP3D = new std::vector<vm::Vector3>();
  if (!m_mapPreviousFeatures) m_mapPreviousFeatures = new PointMap();
  if (!m_parameterCurrent) m_parameterCurrent = new Parameter();
  if (!s_Rng) s_Rng = new Random(1937);
}

// Destroying the correlator also removes the links of its current pair from the points, so it must
// outlive the use of those links.
FeatureCorrelatorSyn::~FeatureCorrelatorSyn() { UnlinkCorrespondences(); }

// Cuts only the two link ends that belong to a listed pair. The first point's previous link and
// the second point's next link stay, so neighbouring pairs of a longer track are not touched.
void FeatureCorrelatorSyn::UnlinkCorrespondences() {
  for (const auto& c : m_fcorr_list) {
    if (c.IsNull()) continue;
    if (!c->GetFirstFPoint().IsNull()) c->GetFirstFPoint()->SetNextCorrespondence({});
    if (!c->GetSecondFPoint().IsNull()) c->GetSecondFPoint()->SetPreviousCorrespondence({});
  }
}

// The camera is taken at pair 0 only, because GetCamera derives each pose from it and the scene is
// centred on it. Replacing it later would shift path and scene in the middle of a sequence.
void FeatureCorrelatorSyn::OnNewFeatureImages() {
  if (m_pair_number == 0) m_camInit->SetCamera(m_first_image->GetCamera(), false);
}

void FeatureCorrelatorSyn::Init3DScene() {
  Parameter& p = m_parameter;
  if (p.m_seed != 0) {
    logging::Message(logging::Info, "FeatureCorrelatorSyn::Init3DScene: setting fixed seed=%d",
                     static_cast<int>(p.m_seed));
    // Seeding precedes the early return for a kept scene. A random scene built below uses up
    // values first, so the image noise that follows differs from that of a kept scene under the
    // same seed.
    s_Rng->seed(static_cast<unsigned long>(p.m_seed));
  }
  if (!same_scene(*m_parameterCurrent, p)) {
    *m_parameterCurrent = p;
    m_listFP3D->clear();
  }
  m_sStepCounter = 0;
  m_pair_number = 0;
  // A new sequence must not link to the points of the last one: their frames may be gone.
  m_mapPreviousFeatures->clear();
  if (!m_listFP3D->empty()) return;

  logging::Message(logging::Info,
                   "FeatureCorrelatorSyn::Init3DScene: create %d new 3D points with parameter: r1: "
                   "%.1f, r2: %.1f, perc. on r2: %.1f, dist.: %s\n",
                   static_cast<int>(p.m_nf), static_cast<float>(p.m_r), static_cast<float>(p.m_r2),
                   static_cast<float>(p.m_p_r2), p.m_dist ? "true" : "false");
  // Above 100 the unsigned difference 100 - m_p_r2 would wrap round and the square root for the
  // first shell would get a negative argument. The replacement goes into both records so that the
  // next same_scene call finds them equal and keeps the scene.
  if (p.m_p_r2 > 100) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSyn::Init3DScene: bad parameter percentage on radius 2 "
                     "(%u), set to 50 !",
                     p.m_p_r2);
    p.m_p_r2 = 50;
    m_parameterCurrent->m_p_r2 = 50;
  }
  std::vector<vm::Vector3>& scene = *m_listFP3D;
  const double r = p.m_r, r2 = p.m_r2;
  if (p.m_cube) {
    // Six faces share the points, each an s by s grid, and s is rounded down: 10000 points give s
    // = 40 and thus 9600 points. The edge is r2 - r, so the cube reaches from depth r to r2; equal
    // radii collapse it to one position. Below 6 points s is 0 and the scene stays empty.
    const unsigned s = static_cast<unsigned>(std::sqrt(p.m_nf / 6.0));
    const double d = r2 - r, h = d / 2.0, e = s ? d / s : 0.0;
    for (unsigned j = 0; j < s; ++j)
      for (unsigned k = 0; k < s; ++k) {
        scene.emplace_back(k * e - h, j * e - h, r);
        scene.emplace_back(k * e - h, j * e - h, r2);
        scene.emplace_back(h, j * e - h, r + k * e);
        scene.emplace_back(-h, j * e - h, r + k * e);
        scene.emplace_back(j * e - h, h, r + k * e);
        scene.emplace_back(j * e - h, -h, r + k * e);
      }
  } else if (p.m_sphere_grid) {
    double m = std::sqrt(static_cast<double>(p.m_nf));
    // With fixed radii the count is split between two shells by percentage. 10000 points at 50
    // percent give o = 70.7, so n = 70 and 68 rings of 70 points, 4760 in all, on r2. The
    // half-step offset keeps the two shells from sharing directions when their grids are equally
    // fine.
    if (!p.m_dist) {
      const double o = std::sqrt(p.m_nf * p.m_p_r2 / 100.0);
      m = std::sqrt(p.m_nf * (100.0 - p.m_p_r2) / 100.0);
      if (o > 1.0) {
        const double dth = kPi / o, dph = 2.0 * kPi / o;
        const long n = static_cast<long>(o);
        for (long j = 1; j <= n - 2; ++j)
          for (long k = 0; k <= n - 1; ++k)
            scene.push_back(on_sphere((j + 0.5) * dth, (k + 0.5) * dph, r2));
      }
    }
    if (m > 1.0) {
      const double dth = kPi / m, dph = 2.0 * kPi / m;
      const long n = static_cast<long>(m);
      // Ring 0 is left out because all its points would fall together on the pole; the last ring
      // is dropped as well.
      for (long j = 1; j <= n - 2; ++j)
        for (long k = 0; k <= n - 1; ++k) {
          const double radius = p.m_dist ? r + s_Rng->rand(r2 - r) : r;
          scene.push_back(on_sphere(j * dth, k * dph, radius));
        }
    }
  } else {
    for (unsigned i = 0; i < p.m_nf; ++i) {
      // Without m_dist the radius follows the index in blocks of 100: at 30 percent, indices 0 to
      // 69 of each block lie on r and 70 to 99 on r2. A scene of fewer than 100 points can miss
      // the requested share.
      double radius;
      if (p.m_dist)
        radius = r + s_Rng->rand(r2 - r);
      else
        radius = (i % 100) < 100 - p.m_p_r2 ? r : r2;
      // The arcsine of a value uniform in -1 to 1 has a density proportional to cos(alpha), which
      // spreads the points evenly over the sphere's area. A uniform alpha would crowd them at the
      // poles.
      const double alpha = std::asin(s_Rng->rand(2.0) - 1.0);
      const double beta = s_Rng->rand(2.0 * kPi);
      vm::Matrix4 M;
      M.Identity();
      M.SetRotation(alpha, beta, 0.0);
      vm::Vector3 point(0.0, 0.0, radius);
      M.ApplyTransform(point);
      scene.push_back(point);
    }
  }
}

// Each pose is computed from the first camera with n times the step, not from the preceding pose,
// so errors do not build up and images can be asked for in any order.
void FeatureCorrelatorSyn::GetCamera(unsigned int n, PerspectiveCamera* camera) const {
  const Parameter& p = m_parameter;
  camera->SetCamera(*m_camInit, false);
  const vm::Vector3 C = m_camInit->C();
  const vm::Vector3 A = m_camInit->A(), H0 = m_camInit->H0(), V0 = m_camInit->V0();

  vm::Matrix4 pan, tilt, roll, shift;
  pan.Identity();
  tilt.Identity();
  roll.Identity();
  shift.Identity();
  pan.SetRotation(V0, n * p.m_dp);
  tilt.SetRotation(H0, n * p.m_dt);
  roll.SetRotation(A, n * p.m_dr);
  // The centre is moved to the origin so that the rotations turn the camera about itself; the
  // translation by C + offset below brings it back.
  shift.SetTranslation(-C);
  const vm::Matrix4 M = pan * tilt * roll * shift;
  camera->ApplyTransform(M);

  vm::Matrix4 to_world;
  camera->WorldTransformation(to_world);
  // The offset passes through the transformation of the rotated camera while its centre is still
  // at the origin, so this has to stay between the two transforms.
  vm::Vector3 offset = V0 * p.m_to + A * p.m_po;
  to_world.ApplyTransform(offset);
  vm::Matrix4 back;
  back.Identity();
  back.SetTranslation(C + offset);
  camera->ApplyTransform(back);

  double zoom = 1.0;
  if (std::fabs(p.m_dz) > 1e-38) {
    if (p.m_dz <= -1.0 || !(p.m_zlb > 0.0) || !(p.m_zub > 0.0)) {
      // The logarithms below would not exist.
      logging::Message(logging::Warning,
                       "FeatureCorrelatorSyn::GetCamera: bad zoom step %f or bounds [%f, %f], "
                       "zoom kept constant",
                       p.m_dz, p.m_zlb, p.m_zub);
    } else {
      // For a positive step the exponent u swings from 0 down to -lo, up to hi and back to 0 with
      // period K. Step 1 with bounds 0.4 and 2.5 gives lo = hi = 1 and K = 4, so images 0 to 4 get
      // zoom 1, 0.5, 1, 2, 1. When K is 0 the modulo is avoided and the zoom stays 1.
      const double b = 1.0 + p.m_dz, L = 1.0 / std::log(b);
      const long lo = -static_cast<long>(std::log(p.m_zlb) * L);
      const long hi = static_cast<long>(std::log(p.m_zub) * L);
      const long K = 2 * lo + 2 * hi;
      const long m = K != 0 ? static_cast<long>(n) % K : 0;
      long u;
      if (m <= lo)
        u = -m;
      else if (m <= K - hi)
        u = m - 2 * lo;
      else
        u = K - m;
      zoom = std::pow(b, static_cast<double>(u));
    }
  }
  camera->SetFocalLength(zoom * m_camInit->FocalLength());

  vm::Matrix4 step;
  step.Identity();
  // Applied after the camera is back in place, so the translation follows fixed axes and does not
  // turn with the camera.
  step.SetTranslation(p.m_t * static_cast<double>(n));
  camera->ApplyTransform(step);

  if (camera->RdDim() != PerspectiveCamera::RD_DIM_MM)
    logging::Message(logging::Warning, "FeatureCorrelatorSyn::GetCamera: RdDim not in [mm]");
  else
    logging::Message(logging::Debug, "FeatureCorrelatorSyn::GetCamera: RdDim in [mm]");
  // The coefficients replace those of the first camera, as does the principal point below, so even
  // image 0 can differ from m_camInit. They are passed on unconverted, hence the warning above for
  // a unit other than mm.
  camera->SetRadialDistortion(p.m_k3, p.m_k5, camera->RdDim(),
                              camera->RadialDistortionFactorFunction());
  camera->SetCenterPointX(p.m_ppx);
  camera->SetCenterPointY(p.m_ppy);

  logging::Message(logging::Notice,
                   "FeatureCorrelatorSyn::GetCamera: generated camera parameters for image no %d",
                   static_cast<int>(n));
  logging::Message(logging::Notice,
                   "pan = %.4f [deg], tilt = %.4f [deg], roll = %.4f [deg], zoom = %.4f",
                   n * p.m_dp / kDegree, n * p.m_dt / kDegree, n * p.m_dr / kDegree, zoom);
  logging::Message(logging::Notice, "dx = %.4f [mm], dy = %.4f [mm], dz  = %.4f [mm]", n * p.m_t[0],
                   n * p.m_t[1], n * p.m_t[2]);
  logging::Message(logging::Notice, "focal [mm] =  %.4lf, k3 [mm^-2] =  %e,  k5 [mm^-4] =  %e",
                   camera->FocalLength(), camera->RadialDistortionK3(),
                   camera->RadialDistortionK5());
  logging::Message(logging::Notice, "principal point = (%.2f, %.2f) [pel]", camera->CenterPointX(),
                   camera->CenterPointY());
}

void FeatureCorrelatorSyn::CreateImageFeatures(FeatureImage* image, unsigned int n) {
  if (!image) {
    logging::Message(logging::Warning,
                     "FeatureCorrelatorSyn::CreateImageFeatures: input image == NULL");
    return;
  }
  const Parameter& p = m_parameter;
  NormalDistribution<Random> normal(0.0, p.m_std_d, *s_Rng);
  image->ClearActiveAutoAndManualFeaturePoints();
  // Image 0 starts a sequence: never link it to the last image of another one.
  if (n == 0) m_mapPreviousFeatures->clear();
  const std::vector<vm::Vector3>& scene = *m_listFP3D;
  // One slot per scene point, empty until the point is seen in this image. A point missing from
  // one image therefore breaks its track.
  PointMap current(scene.size());

  PerspectiveCamera camera;
  if (p.m_cc) {
    logging::Message(logging::Debug,
                     "FeatureCorrelatorSyn::CreateImageFeatures: use preset camera from disk");
    camera = n == 0 ? *m_camInit : m_preset_camera;
  } else {
    logging::Message(logging::Debug,
                     "FeatureCorrelatorSyn::CreateImageFeatures: use calculated camera");
    GetCamera(n, &camera);
  }

  // From here on the list holds only the pair ending in image n. Links already set on points of
  // earlier images are not cut here, which lets tracks run over more than two images.
  m_fcorr_list.clear();
  if (logging::GetNotifyLevel() >= logging::Debug) {
    logging::Message(logging::Debug, "FeatureCorrelatorSyn::CreateImageFeatures: parameters:");
    logging::Message(logging::Debug, "nf: %d, r: %.1f, r2: %.1f", static_cast<int>(p.m_nf), p.m_r,
                     p.m_r2);
    logging::Message(logging::Debug, "dp: %.1f, dt: %.1f, dr: %.1f, dz: %.1f", p.m_dp / kDegree,
                     p.m_dt / kDegree, p.m_dr / kDegree, p.m_dz);
    logging::Message(logging::Debug, "zlb: %.1f, zub: %.1f, po: %.1f, to: %.1f", p.m_zlb, p.m_zub,
                     p.m_po, p.m_to);
    logging::Message(logging::Debug, "std d: %.2f, p r2: %d", p.m_std_d,
                     static_cast<int>(p.m_p_r2));
    logging::Message(logging::Debug, "tx: %.1f, ty: %.1f, tz: %.1f", p.m_t[0], p.m_t[1], p.m_t[2]);
    logging::Message(logging::Debug, "flags cc: %s, s3d %s", p.m_cc ? "true" : "false",
                     p.m_s3d ? "true" : "false");
    logging::Message(logging::Debug, "outlier: %.2f percent, with max. %.2f deviation", p.m_outlier,
                     p.m_max_deviation);
  }

  const vm::Vector3 centre = m_camInit->C();
  // Bit 1 of the image number selects the images: 2, 3, 6, 7 and so on may get outliers, while 0,
  // 1, 4 and 5 get noise only.
  const bool outlier_image = (n & 2u) != 0;
  const PointMap& previous = *m_mapPreviousFeatures;
  int entered = 0, outliers = 0, inliers = 0, new3d = 0, old3d = 0;
  for (size_t i = 0; i < scene.size(); ++i) {
    const vm::Vector3 P = scene[i] + centre;
    double x, y, depth;
    bool ok;
    camera.ProjectPCS(P, x, y, depth, ok, true);
    if (!ok || depth <= 0.0) continue;
    // Drawn for each projected point even in images without outliers. Drawing it only on demand
    // would shift the random sequence and change the results for a given seed.
    const double u = s_Rng->rand(1.0);
    bool flagged = false;
    if (outlier_image && p.m_outlier > u) {
      ++outliers;
      const double dx = s_Rng->rand(2.0 * p.m_max_deviation) - p.m_max_deviation;
      const double dy = s_Rng->rand(2.0 * p.m_max_deviation) - p.m_max_deviation;
      x += dx;
      y += dy;
      flagged = dx > 2.326 * p.m_std_d || dy > 2.326 * p.m_std_d;
    } else {
      ++inliers;
      if (p.m_std_d != 0.0) {
        x += normal();
        y += normal();
      }
    }
    // Tested after the displacement, so noise or an outlier can push a point out of the picture;
    // it then gets no feature, though the counters above include it.
    if (!camera.InPicture(x, y)) continue;
    SharedPtr<FeaturePoint2D> point;
    point.AllocNew(static_cast<const FeatureImage*>(image), x, y);
    point->SetSyntheticOutlier(flagged);
    if (p.m_set_covariance) {
      const float var = static_cast<float>(p.m_std_d * p.m_std_d);
      point->SetCoVariance(var, 0.0f, var);
    }
    image->AddFeature(point);
    current[i] = point;
    ++entered;

    // The table is empty for image 0, so that image gets points but no correspondences.
    if (i >= previous.size() || previous[i].IsNull()) continue;
    const SharedPtr<FeaturePoint2D>& q = previous[i];
    SharedPtr<FeatureCorrespondence> c;
    c.AllocNew(q, point);
    c->SetSupport(0, true);
    m_fcorr_list.push_back(c);
    q->SetNextCorrespondence(c);
    point->SetPreviousCorrespondence(c);
    if (p.m_s3d) {
      // The first pair of a track creates the 3-D point from the noise-free position, and later
      // images take it over from the previous point. The whole track thus shares one object, but a
      // point that reappears after a gap gets a new one.
      if (q->GetFeaturePoint3D().IsNull()) {
        SharedPtr<FeaturePoint3D> p3;
        p3.AllocNew(P[0], P[1], P[2], FeaturePoint3D::eCartesian);
        p3->SetIdent(new3d++);
        q->SetFeaturePoint3D(p3);
        point->SetFeaturePoint3D(p3);
      } else {
        point->SetFeaturePoint3D(q->GetFeaturePoint3D());
        ++old3d;
      }
    }
  }
  // Swapped only after the loop, since q and previous refer to the old table while links are being
  // made.
  m_mapPreviousFeatures->swap(current);

  logging::Message(logging::Info,
                   "FeatureCorrelatorSyn::CreateImageFeatures: created %d 2D feature points for "
                   "image no: %d, number of correspondences established: %d",
                   entered, static_cast<int>(n), static_cast<int>(m_fcorr_list.size()));
  if (p.m_s3d)
    logging::Message(logging::Debug,
                     "FeatureCorrelatorSyn::CreateImageFeatures: set 3D coordinates: %d old, "
                     "create %d new 3D features",
                     old3d, new3d);
  if (outlier_image)
    logging::Message(
        logging::Info,
        "FeatureCorrelatorSyn::CreateImageFeatures: no. of outlier: %d = %.2f percent", outliers,
        outliers + inliers ? static_cast<double>(outliers) / (outliers + inliers) : 0.0);
}

unsigned int FeatureCorrelatorSyn::Compute() {
  if (m_listFP3D->empty()) {
    UnlinkCorrespondences();
    Init3DScene();
  }
  // Pair 0 renders images 0 and 1, pair 1 only image 2. Later pairs rely on their first image
  // being the one rendered last, as its points are the ones in the shared table.
  if (m_pair_number == 0) CreateImageFeatures(m_first_image, 0);
  CreateImageFeatures(m_second_image, m_pair_number + 1);
  // An owner that keeps one object for the whole sequence (the feature map does) must get the next
  // pair rendered as the next image.
  ++m_pair_number;
  return static_cast<unsigned int>(m_fcorr_list.size());
}

SharedPtr<FeatureCorrelator> FeatureCorrelatorSyn::Clone() const {
  SharedPtr<FeatureCorrelatorSyn> copy;
  copy.AllocNew();
  copy->Set(m_parameter);
  // Successive clones get 0, 1, 2 and so on until Init3DScene sets the counter back to 0. They can
  // continue one sequence between them because the last image's points are shared. The
  // correspondence list is not carried over.
  copy->m_pair_number = m_sStepCounter++;
  return copy;
}
