#pragma once

#include <vector>

#include "core/FixedVector.h"
#include "core/Random.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrelator.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"

class FeatureImage;

// A correlator that looks at no image: it projects a synthetic 3-D scene through a synthetic camera
// path, adds Gaussian noise and optional outliers (flagged as synthetic outliers on the points) and
// links the points of neighbouring images, so the reconstruction can be checked against ground
// truth. The scene, the first camera, the last image's points and the generator are shared by all
// objects and live for the process: at most one thread may use these correlators at a time.
class FeatureCorrelatorSyn : public FeatureCorrelator {
 public:
  struct Parameter {
    // Angle increments in degrees (stored in radians); the translation step is copied from
    // `translation` when it is not null; a second radius of 0 means the first radius.
    Parameter(unsigned int nf = 10000, double r = 100000.0, double r2 = 100000.0,
              double dp_deg = 0.0, double dt_deg = 0.0, double dr_deg = 0.0, double dz = 0.0,
              double zlb = 0.5, double zub = 2.0, double po = 0.0, double to = 0.0,
              double std_d = 0.0, unsigned int p_r2 = 50, const vm::Vector3* translation = nullptr,
              bool cc = false, bool s3d = false, bool set_covariance = false, bool dist = true,
              bool sphere_grid = false, bool cube = false, double k3 = 1e-6, double k5 = 1e-8,
              double ppx = 0.0, double ppy = 0.0, double outlier = 0.0, double max_deviation = 15.0,
              unsigned long long seed = 1937);

    unsigned int m_nf;        // number of scene points
    double m_r;               // first radius, mm
    double m_r2;              // second radius, mm
    double m_dp, m_dt, m_dr;  // pan, tilt, roll per image, radians
    double m_dz;              // zoom step; 0: constant zoom
    double m_zlb, m_zub;      // bounds of the zoom factor
    double m_po;              // camera offset along the first optical axis
    double m_to;              // camera offset along the first vertical image axis
    double m_std_d;           // image noise, pixels
    unsigned int m_p_r2;      // percentage of points on the second radius
    vm::Vector3 m_t;          // camera translation per image, mm
    bool m_cc;                // take the preset camera instead of the path
    bool m_s3d;               // attach ground-truth 3-D points to the tracks
    bool m_set_covariance;    // covariance std d^2 on both axes
    bool m_dist;              // radius uniform between r and r2
    bool m_sphere_grid;
    bool m_cube;
    double m_k3;   // mm^-2
    double m_k5;   // mm^-4
    double m_ppx;  // principal point, pixels
    double m_ppy;
    double m_outlier;           // probability 0..1 of an outlier
    double m_max_deviation;     // half-width of the outlier displacement, pixels
    unsigned long long m_seed;  // 0 keeps the generator running
  };

  FeatureCorrelatorSyn();
  ~FeatureCorrelatorSyn() override;

  Parameter& GetParameter() { return m_parameter; }
  const Parameter& GetParameter() const { return m_parameter; }
  void Set(const Parameter& p) { m_parameter = p; }

  // Restarts the sequence: reseeds (seed not 0), rebuilds the scene when its parameters changed,
  // sets the image-pair number to 0 and forgets the last image's points.
  void Init3DScene();
  // Cuts the links of every correspondence in the result list; the list stays.
  void UnlinkCorrespondences();
  // At image pair 0 the first image's camera becomes the origin of the camera path.
  void OnNewFeatureImages() override;
  // Generates the second image (and, at pair 0, the first); returns the number of correspondences.
  // Advances the image-pair number, so one object renders a whole sequence.
  unsigned int Compute() override;
  // A new correlator with this record and the next number of the shared pair counter.
  SharedPtr<FeatureCorrelator> Clone() const override;

  // The synthetic camera of image n.
  void GetCamera(unsigned int n, PerspectiveCamera* camera) const;
  // Generates image n's points into `image` and links them to the last generated image.
  void CreateImageFeatures(FeatureImage* image, unsigned int n);

  unsigned int GetImagePairNumber() const { return m_pair_number; }
  void SetImagePairNumber(unsigned int n) { m_pair_number = n; }
  // The scene points, relative to the first camera's centre.
  static const std::vector<vm::Vector3>& GetScenePoints() { return *m_listFP3D; }
  static const PerspectiveCamera& GetInitialCamera() { return *m_camInit; }

 private:
  using PointMap = std::vector<SharedPtr<FeaturePoint2D>>;  // by scene point index

  Parameter m_parameter;
  unsigned int m_pair_number;

  static PerspectiveCamera* m_camInit;
  static std::vector<vm::Vector3>* m_listFP3D;
  static PointMap* m_mapPreviousFeatures;
  static Parameter* m_parameterCurrent;
  static unsigned int m_sStepCounter;
  static Random* s_Rng;
};
