#pragma once

#include <memory>
#include <vector>

#include "feature/ListSIFTFeature.h"
#include "feature/MetaDetector.h"
#include "image/CPicture.h"

// Scale-invariant keypoint detector and descriptor. Built on one picture (kept as a one-band byte
// copy by the MetaDetector part), computed once: Compute builds a Gaussian scale space in octaves
// with s + 4 pictures each, takes extrema of the differences of Gaussians in space and scale, drops
// low-contrast and edge-like ones, refines them in the image plane with smoothed derivatives, gives
// each one or more orientations and a 128-value gradient-histogram descriptor. Values stay on the
// 0..255 scale of the input bytes, which is the scale of every threshold. The results are only in
// the feature list (the MetaDetector corner list stays empty). One thread at a time.
class SIFT : public MetaDetector {
 public:
  struct Parameter {
    Parameter() { Check(); }
    // Every combination is valid.
    bool Check() const { return true; }

    int m_scales_per_octave = 3;    // s: scale steps per doubling of sigma
    int m_orient_window_factor = 4;  // orientation window radius / (1.5 sigma)
    bool m_double_image = false;     // start from the picture enlarged twice
    bool m_blur_from_base = false;   // blur every scale from the octave's base picture
    bool m_save_images = false;      // write the scale-space debug pictures in Compute
  };

  using Picture = CPicture<float>;
  using PicturePtr = std::unique_ptr<Picture>;
  using Octave = std::vector<PicturePtr>;  // one band pictures of one size
  using Pyramid = std::vector<Octave>;

  // Takes the luminance of picture; default parameters, no features.
  explicit SIFT(const CPicture<const unsigned char>& picture);
  // The same with a parameter record of the caller's (debug and tests).
  SIFT(const CPicture<const unsigned char>& picture, const Parameter& parameter);
  ~SIFT() override;

  // Detects the keypoints of the luminance picture; returns their number, 0 on failure (logged).
  unsigned Compute() override;
  void OnNewImage() override {}
  // The keypoints of the last Compute: secondary orientations first, then octave by octave from
  // the highest to octave 0; positions in pixels of the picture given to the constructor.
  const ListSIFTFeature& GetFeatureList() const { return m_features; }
  const Parameter& GetParameter() const { return m_parameter; }

  // --- scale space and keypoints (in the order Compute runs them) ---
  // The base picture of the first octave, nominal blur 1.6.
  PicturePtr scaleInitPic(const CPicture<const unsigned char>& picture) const;
  // Linear enlargement to twice the width and height.
  PicturePtr doubleImageInterp(const CPicture<const unsigned char>& picture) const;
  // A new picture of picture's size blurred with sigma; radius and flag are not used.
  PicturePtr gaussianBlur(const Picture& picture, float sigma, int radius, bool flag) const;
  // Every second pixel of every second line.
  PicturePtr subSample(const Picture& picture) const;
  // a - b, element by element.
  PicturePtr substract(const Picture& a, const Picture& b) const;
  Pyramid buildGaussianOctaves(const Picture& base) const;
  Octave buildGaussianScales(const Picture& base) const;
  Pyramid buildDoGOctaves(const Pyramid& gaussians) const;
  Octave buildDoGScales(const Octave& gaussians) const;
  ListSIFTFeature findPeaksOctaves(const Pyramid& dogs) const;
  ListSIFTFeature findPeaksScales(int octave, const Octave& dogs) const;
  // True when c = here(x, y) is not exceeded (c > 0) or undercut (c < 0) in the 27 neighbours.
  bool isPeak(const Picture& below, const Picture& here, const Picture& above, int x, int y) const;
  // True for a non-positive Hessian determinant or a curvature ratio at or beyond r = 10.
  bool isUnstableEdge(int x, int y, const Picture& level) const;
  // Refinement in the image plane (at most five moves); false when rejected. The refined level
  // and value come back in level_out and value.
  bool interp_keys_MODIF(int x0, int y0, int l0, const Octave& dogs, float& x_out, float& y_out,
                         float& level_out, float& value) const;
  // One quadratic fit with smoothed derivatives; sets the offsets (unchanged when the Hessian is
  // singular, then the result is 0) and returns the interpolated value.
  double interp_keys_step_MODIF3(int x, int y, int l, const Octave& dogs, double& ox, double& oy,
                                 double& os) const;

  // --- orientations and descriptors ---
  // Sets the orientation of every keypoint; returns the extra keypoints of further peaks (only
  // when secondary is set), in the order found.
  ListSIFTFeature findOrientation(ListSIFTFeature& keypoints, const Pyramid& gaussians,
                                  bool secondary) const;
  // n x n Gaussian weights around the centre, relative (they sum to about 4).
  PicturePtr buildGaussWin(float sigma, int n) const;
  // Circular moving average of 2r + 1 values.
  static void smooth1D(const float* source, float* destination, int n, int r);
  // Abscissa of the vertex of the parabola through the three points.
  static float fitParabola(float x1, float y1, float x2, float y2, float x3, float y3);
  // Fills the descriptor of every keypoint; a region outside the picture's reflection stops the
  // step with a warning and leaves that keypoint and the later ones without descriptor.
  void calcKeypDescriptor_GradMaps(ListSIFTFeature& keypoints, const Pyramid& gaussians) const;
  PicturePtr getSupportRegion(const SharedPtr<SIFTFeature>& keypoint, const Picture& picture,
                              bool blur) const;
  // n x n samples in the keypoint's orientation (n = 0: the default size); sets the corners.
  PicturePtr getLocalRegion(const SharedPtr<SIFTFeature>& keypoint, const Picture& picture,
                            int n) const;
  // 255 where the sample of getLocalRegion lies inside the picture, else 0.
  std::unique_ptr<CPicture<unsigned char>> getImageInd(const SharedPtr<SIFTFeature>& keypoint,
                                                       const Picture& picture, int n) const;
  // Bilinear sample, coordinates mirrored once at each border; beyond that the checked access
  // throws its range text.
  float getPixelBiInterp_mirror(const Picture& picture, float x, float y) const;
  int determineFilterRad(float sigma) const;
  void getSTD_MEAN2(const Picture& picture, const CPicture<unsigned char>& mask, float& std,
                    float& mean) const;
  PicturePtr norm_Pic2(const Picture& picture, const CPicture<unsigned char>& mask) const;
  void createGradMagMaps_Opt_IND(const Picture& in_pic, const CPicture<unsigned char>& locReg_ind,
                                 Picture& x_grad, Picture& y_grad) const;
  static void trilInterpGradients_16(float histogram[4][4][8], float a, float m, double x,
                                     double y);
  static std::vector<float> normThresDescriptor(const float histogram[4][4][8]);

  // --- debug output ---
  // Writes the keypoints as text to path (created or truncated); 1 when written, 0 for an empty
  // list or a file that cannot be opened.
  int printFeatures(const ListSIFTFeature& keypoints, const char* path) const;
  // Every picture as a binary PGM; pattern takes the octave and picture index (%03i each).
  void saveImages(const Pyramid& pyramid, const char* pattern, bool offset) const;
  // Every picture as rows of values.
  void saveFloatImages(const Pyramid& pyramid, const char* pattern) const;

 private:
  // The Gaussian picture of the keypoint's octave that its sub-level falls into.
  const Picture& ChooseGaussian(const SIFTFeatureInfo& info, const Pyramid& gaussians) const;
  // The descriptor region size for a keypoint of sub-level l'.
  int RegionSize(float sub_level) const;

  Parameter m_parameter;
  ListSIFTFeature m_features;
};
