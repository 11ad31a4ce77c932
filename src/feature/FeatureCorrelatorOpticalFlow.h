#pragma once

#include <cstdint>
#include <vector>

#include "core/Array.h"
#include "core/ArrayMap.h"
#include "core/FixedVector.h"
#include "core/Job.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrelator.h"
#include "image/FilterKernel.h"
#include "image/ImagePyramid.h"
#include "model/ListFeaturePoint2D.h"

class FeatureImage;

// The pyramidal optical-flow correlator: grey-value and gradient pyramids of both frames, corner
// selection under the user's polygon masks with minimum-distance rules and a base-feature grid,
// and (in its tracking passes) Lucas-Kanade tracking of the first frame's points.
//
// Settings: callers change the pending record; Compute, FeatureDetectTest and Reset copy it into
// the active record, which everything during a frame reads. Init derives window, kernels, pyramid
// depth and image border from the active record and the frame size.
//
// Threads: corner detection runs one job per band of the image and tracking one job per tracker
// (one per pool thread), through the job server when one is set (the workers read the flag map,
// pyramids and active settings, which nobody changes meanwhile), else inline on the calling thread;
// frames and points are changed only afterwards, on the calling thread. No operation may be called
// while jobs run.
class FeatureCorrelatorOpticalFlow : public FeatureCorrelator {
 public:
  // Pyramid depth and the size ratio between neighbouring levels (1, 2, 4 or 8).
  struct PyramidShape {
    int levels = 1;
    int subsampling = 1;
  };

  // Frames whose smaller side is up to kKeptPyramidSize pixels (1024 x 576) keep the pyramid the
  // search range gives. A larger frame reaches as far across itself as one whose smaller side is
  // kReachSize pixels (640 x 360) does.
  static constexpr unsigned int kKeptPyramidSize = 576;
  static constexpr unsigned int kReachSize = 360;

  // The correlator's configuration, read, changed and written back whole.
  struct Settings {
    // The defaults, then Check.
    Settings();

    // True when m_min_eigenvalue is at least 1; otherwise warns and replaces the whole record by
    // the defaults.
    bool Check();
    // The minimum eigenvalue of the settings editors' sensitivity s: the integer part of
    // 100 e^(10 (0.5 - s)) + 0.5 (0.5 gives 100, higher values find weaker corners).
    static float MinEigenvalueFromSensitivity(double s);
    // After a corner selection whose weakest accepted corner had strength `weakest` (0: none was
    // accepted): the threshold becomes m_threshold_factor * weakest, at least m_min_eigenvalue.
    void AdaptCornerThreshold(float weakest);
    // The pyramid for a frame of w x h pixels (0 x 0: of unknown size), the window as Init leaves
    // it. The search range and window decide it for frames whose smaller side is up to
    // kKeptPyramidSize pixels; a larger frame gets levels of subsampling 2 until its coarsest
    // level is no larger than a kReachSize frame's, so that the search reaches as far in units of
    // the frame.
    PyramidShape GetPyramid(unsigned int w, unsigned int h) const;
    // Minimum distance in pixels between base features for a w x h image. Without automatic
    // distances: m_min_distance on a frame whose smaller side is up to kKeptPyramidSize pixels,
    // on a larger one in proportion to its smaller side, as m_min_distance is on a kReachSize one.
    unsigned int GetBaseFeatureMinDistance(unsigned int w, unsigned int h) const;
    // Minimum distance in pixels between any two new points for a w x h image.
    unsigned int GetAdditionalFeatureMinDistance(unsigned int w, unsigned int h) const;

    uint32_t m_num_features = 1000;  // wanted points per frame
    bool m_auto_min_distance = false;
    float m_auto_min_distance_factor = 0.7f;
    uint32_t m_min_distance = 12;  // pixels on frames of up to kKeptPyramidSize
    uint32_t m_window_width = 9;   // pixels, made odd and at least 3 by Init
    uint32_t m_window_height = 9;
    float m_min_eigenvalue = 100.0f;    // lower bound of the corner threshold
    float m_corner_threshold = 100.0f;  // current threshold, adapted by every corner selection
    float m_threshold_factor = 0.3f;
    float m_min_determinant = 0.01f;
    float m_min_displacement = 0.01f;  // pixels
    uint32_t m_max_iterations = 10;
    float m_max_residue = 10.0f;
    int32_t m_consistency_check = 0;  // 0 none, 1 translation, 2 similarity, 3 affine
    int32_t m_affine_window_size = 15;
    uint32_t m_affine_max_iterations = 50;
    float m_affine_max_residue = 10.0f;
    float m_affine_min_corner_displacement = 0.02f;
    float m_affine_max_difference = 1.5f;  // pixels per axis
    bool m_use_affine_position = true;
    float m_new_feature_lost_fraction = 0.0f;
    uint32_t m_search_range = 15;  // pixels between two frames of up to kKeptPyramidSize
    double m_psnr = 30.0;          // dB
    bool m_subpel_detection = false;
    int32_t m_corner_function = 1;  // 1 min. eigenvalue, 2 Foerstner, else min. eigenvalue + trace
    float m_image_filter_sigma = 0.7f;
    float m_position_variance = 0.0f;  // pixels squared; > 0 replaces the computed covariance
    bool m_compute_covariance = true;
    float m_base_feature_fraction = 1.0f;
    uint32_t m_base_grid_columns = 1;
    uint32_t m_base_grid_rows = 1;

   private:
    // The automatic distance d * factor, or m_min_distance with the warning when it comes out 0
    // (or cannot be had, as with no wanted points).
    unsigned int AutoDistance(float d, unsigned int w, unsigned int h, const char* message) const;
    // m_min_distance for a w x h image, grown with a large frame's size.
    unsigned int SizedMinDistance(unsigned int w, unsigned int h) const;
  };

  // One candidate corner: pixel, window sums of gradient products and, with sub-pixel detection,
  // the sums weighted by the window pixels' column u and row v.
  struct FPoint {
    int16_t x, y;
    float sxx, sxy, syy;
    float su1, su2, sv1, sv2;  // sum gx^2 u, gx gy u, gx gy v, gy^2 v
  };

  // A sorting reference: strength and record index; orders stronger first.
  struct FPointRef {
    float strength;
    uint32_t index;
    bool operator<(const FPointRef& other) const { return strength > other.strength; }
  };

  // The candidates of one detection job with their sorting references.
  class FPointHeap {
   public:
    // Room for 65536 entries in each vector.
    FPointHeap();

    // Appends a candidate (position cut to 16 bits, zero sub-pixel sums); returns its index.
    unsigned long Add(long x, long y, float strength, float sxx, float sxy, float syy);
    // Sets the sub-pixel sums of record index; an index beyond the records is ignored.
    void SetSumsForSubpel(unsigned long index, float su1, float su2, float sv1, float sv2);
    // Sorts the references by descending strength (equal strengths by ascending index) and closes
    // them with a sentinel of strength -1.
    void Sort();
    void Clear();
    const FPointRef* GetList() const { return m_refs.data(); }
    unsigned long Size() const { return m_points.size(); }
    const FPoint& GetFPoint(unsigned int index) const { return m_points[index]; }

   private:
    std::vector<FPoint> m_points;
    std::vector<FPointRef> m_refs;
    std::vector<FPointRef> m_scratch;  // the other half of the radix sort
  };

  // One corner-detection job: finds the candidates of a horizontal band of the image.
  class CornerDetector : public js::Job {
   public:
    CornerDetector();
    ~CornerDetector() override;

    // Points the job at the correlator's active settings, borders, flag map and level 0 of the
    // slot's gradient pyramids; a slot other than 0 or 1 is refused with a warning.
    void SetData(const FeatureCorrelatorOpticalFlow& correlator, unsigned int slot);
    // The band: columns x1..x2, rows y1..y2, inclusive.
    void SetRegion(unsigned int x1, unsigned int x2, unsigned int y1, unsigned int y2);
    // Collects the band's candidates, sorted, into the heap.
    void Work() override;

    const FPointHeap& GetHeap() const { return m_heap; }
    unsigned int GetX1() const { return m_x1; }
    unsigned int GetX2() const { return m_x2; }
    unsigned int GetY1() const { return m_y1; }
    unsigned int GetY2() const { return m_y2; }

   private:
    const Settings* m_settings;
    const unsigned int* m_border_x;
    const unsigned int* m_border_y;
    ArrayMap<unsigned char> m_flag_map;
    ArrayMap<const float> m_grad_x;
    ArrayMap<const float> m_grad_y;
    unsigned int m_x1, m_x2, m_y1, m_y2;
    FPointHeap m_heap;
    // Column sums and the ring of product rows, reused between runs.
    std::vector<float> m_buffer;
  };

  // One point handed to a tracker: on input its position in the first frame and status 1, on
  // output the tracked position in the second frame with status 0, or (-1, -1) and the failure.
  struct Feature {
    Feature(float x, float y, float status) : m_x(x), m_y(y), m_status(status) {}
    void InitPosition(float x, float y) {
      m_x = x;
      m_y = y;
    }
    float m_x, m_y;
    float m_status;
    FeatureAttribute* m_attribute = nullptr;  // not owned; the consistency check's window
  };

  // Tracking status codes of Feature::m_status.
  enum TrackingStatus : int {
    eTrackable = 1,
    eTracked = 0,
    eNotFound = -1,
    eSmallDeterminant = -2,
    eMaxIterations = -3,
    eOutOfBounds = -4,
    eLargeResidue = -5,
    eNotDefined = -6,
    eLargeDifference = -7,
  };

  // One tracking job: pyramidal Lucas-Kanade with a fixed window over its own list of features.
  // Reads the correlator's pyramids (shared, read-only during a run) and writes only its list,
  // its window buffers and its counter. Aligned to cache lines: trackers run side by side on
  // different threads.
  class alignas(64) Tracker : public js::Job {
   public:
    Tracker();
    ~Tracker() override;

    // Shares the correlator's six pyramids and copies its active settings, subsampling and level
    // count; sizes the window buffers (reallocated only when the window size changes).
    void SetData(const FeatureCorrelatorOpticalFlow& correlator);
    void ClearFeatureList() { m_feature_list.clear(); }
    std::vector<Feature>& GetFeatureList() { return m_feature_list; }
    const std::vector<Feature>& GetFeatureList() const { return m_feature_list; }
    unsigned int GetCountTracked() const { return m_count_tracked; }
    // Tracks every feature of the list coarse to fine; returns the number tracked (status 0).
    unsigned int TrackFeatureList();
    void Work() override { TrackFeatureList(); }

    // Translational tracking on one level: (x, y) in the first frame, (*gx, *gy) the start in the
    // second frame, updated in place. Returns 0, -2, -3, -4 or -5.
    int TrackFeature(float x, float y, float* gx, float* gy, unsigned level);
    // One iteration step; -2 (dx, dy unchanged) for a determinant below the minimum.
    int ComputeDxDy(float x, float y, float gx, float gy, float& dx, float& dy, long level);
    // Mean absolute grey-value difference of the level's first-frame window and the second
    // frame's window at (gx, gy).
    float ComputeMeanAbsDiff(float gx, float gy, unsigned level);

    // The consistency check: follows the attribute's template from the translational result
    // (*x, *y) with the model of m_consistency_check (1 translation, 2 similarity, 3 affine),
    // leaving the refined position in (*x, *y). The deformation stays in the attribute whatever
    // the result. Returns 0, -2, -3, -4, -5 or -7; level only picks the picture for the window
    // tests.
    int TrackFeatureAffine(FeatureAttribute& attribute, float* x, float* y, unsigned level);
    // One translation step of the template at (x, y); -2 (dx, dy unchanged) for a zero
    // determinant.
    int ComputeAffine2(const FeatureAttribute& attribute, float x, float y, float& dx,
                       float& dy) const;
    // One similarity step (dA = [[a, -b], [b, a]]); -2 with zero steps when unsolvable.
    int ComputeAffine4(const FeatureAttribute& attribute, float x, float y, float& dx, float& dy,
                       vm::Matrix2& dA) const;
    // One full affine step; -2 with zero steps when unsolvable.
    int ComputeAffine6(const FeatureAttribute& attribute, float x, float y, float& dx, float& dy,
                       vm::Matrix2& dA) const;
    // Mean absolute difference of the template and the second frame under the attribute's
    // deformation at (x, y).
    float ComputeMeanAbsDiffAffine(FeatureAttribute& attribute, float x, float y);

    // Limits the vector width of the iteration sums to 16 (AVX-512), 8 (AVX) or 4 floats (the
    // per-pixel sampling path) and to what the processor runs; returns the width now used. The
    // consistency check takes its AVX-512 forms at 16 and its plain ones below. Every width gives
    // the same bits; for tests and benchmarks, not while trackers run.
    static unsigned UseVectorWidth(unsigned floats);
    static unsigned GetVectorWidth();

   private:
    // The level pictures of the six pyramids (slot, then intensity, x and y gradient), with
    // what the window tests of every step need.
    struct LevelPlanes {
      ArrayMap<const float> map[2][3];
      float last_x = -1.0f, last_y = -1.0f;  // last column and row of the first intensity picture
      long size[2][2] = {};                  // each frame's smallest width and height of the three
    };
    // Looks the level pictures up once per run rather than on every iteration.
    void MapLevels();
    // The level's pictures and bounds; empty (no pictures, zero sizes) for a level the pyramids
    // do not have.
    const LevelPlanes& Level(long level) const;
    // Samples the intensity, x and y gradient windows of frame slot (0 first, 1 second) centred
    // at (x, y) on level into three consecutive planes of dst.
    void SampleWindows(float* dst, unsigned slot, float x, float y, long level) const;
    // Samples the first frame's three windows at (x, y) on level unless they are already there.
    void SampleFirstWindows(float x, float y, long level);
    bool WindowInside(float px, float py, long level) const;
    // One iteration step at (gx, gy) against the first frame's windows already sampled on
    // level; ComputeDxDy without the window lookup.
    int Step(float gx, float gy, float& dx, float& dy, long level);
    // Asks the caches for the windows that tracking the feature at (x, y) of the full picture
    // will read on every level, the second frame's moved by the expected motion.
    void PrefetchWindows(float x, float y, float motion_x, float motion_y) const;

    SharedPtr<ImagePyramid> m_image_pyramid[2];
    SharedPtr<ImagePyramid> m_grad_x_pyramid[2];
    SharedPtr<ImagePyramid> m_grad_y_pyramid[2];
    Settings m_settings;
    unsigned int m_subsampling;
    unsigned int m_levels;
    long m_stride;  // floats per window row: the width rounded up to four
    std::vector<LevelPlanes> m_level_planes;
    // First frame's intensity, x and y gradient windows, then the second frame's three, in one
    // heap buffer sized once per window, whatever size a project asks for. The part written lies
    // on cache lines of its own, so trackers on other threads never write to a line it uses.
    std::vector<float> m_buffer;
    size_t m_window_at = 0;  // where the first frame's windows start in m_buffer
    float* Window() { return m_buffer.data() + m_window_at; }
    float* Second() { return Window() + 3 * m_stride * m_settings.m_window_height; }
    long m_window_level;  // level the first-frame windows were sampled on, -1 none
    float m_window_x, m_window_y;
    unsigned int m_count_tracked;
    std::vector<Feature> m_feature_list;
  };

  // Reset and Init with the default settings, one detector, six empty pyramids.
  FeatureCorrelatorOpticalFlow();
  ~FeatureCorrelatorOpticalFlow() override;

  // The base Reset, counters 0, the pending threshold set to its minimum eigenvalue, then the
  // pending record becomes the active one.
  void Reset() override;
  // The per-frame driver: makes the pending settings active, runs Init, then the tagged pass
  // (mode bit 2; its result is returned) or the normal pass and the search for new corners;
  // returns the number of correspondences.
  unsigned int Compute() override;
  // Tracks the first frame's automatic points into the second frame (selecting the first frame's
  // corners on the first pair after a reset), linking each to its successor; returns the number
  // tracked, 0 when the pass cannot run.
  unsigned int TrackFeatures();
  // Tracks only the points tagged with flag 32 (and moves the tag to their successors); returns
  // the number tracked.
  unsigned int TrackTaggedFeatures();
  // True when the second frame has more points than the last selection found, or lost more than
  // the allowed fraction of them.
  bool NeedsNewFeatures() const;
  // Tops the second frame up with new corners when NeedsNewFeatures; returns its point count.
  unsigned int FindNewFeatures();
  // Refuses with a warning: the correlator cannot be shared.
  SharedPtr<FeatureCorrelator> Clone() const override;
  unsigned int GetNumberOfLostFeatures() const override { return m_lost_features; }
  unsigned int GetNumberOfTrackedFeatures() const override {
    return static_cast<unsigned int>(m_fcorr_list.size());
  }
  // lost / (lost + tracked), 0 when both are 0.
  double GetFractionOfLostFeatures() const override;
  void OnNewFeatureImages() override {}

  const Settings& GetSettings() const { return m_pending_settings; }
  // Replaces the pending record and checks it; the active one changes at the next Compute,
  // FeatureDetectTest or Reset.
  void SetSettings(const Settings& settings);
  void ResetSettings() { SetSettings(Settings()); }
  // The active record.
  const Settings& GetActiveSettings() const { return m_settings; }
  // Derives window, kernels, pyramid depth and image border from the active record and the size
  // of the first frame set (its camera's; the search range's pyramid when none is set).
  void Init();

  // The corner preview on one frame: new automatic points selected with the pending settings;
  // returns the frame's point count.
  unsigned int FeatureDetectTest(FeatureImage& frame);

  // Builds the grey-value and gradient pyramids of slot 0 (first frame) or 1 (second frame) from
  // the frame's luminance; false for a bad slot, a frame without luminance (the slot keeps its
  // contents) or a missing level 0.
  bool ComputePyramid(const FeatureImage& frame, unsigned int slot);

  // Adds new corners to the first (slot 0) or second (slot 1) frame from that slot's pyramids,
  // away from the masks and (unless replace_auto, which drops the automatic points first) from the
  // frame's points; returns the frame's point count, or 0 when it cannot run.
  unsigned int SelectGoodFeatures(unsigned int slot, bool replace_auto);
  // ORs bit into every flag byte within distance d (per axis) of (x, y).
  void FillFeatureFlags(long x, long y, unsigned int d, unsigned char bit);

  // Gives the point a new attribute whose template is cut around its truncated pixel from the
  // slot holding its frame (replacing any previous attribute). False, with a warning and the
  // point unchanged, when neither slot holds the frame.
  bool AddAffineFeatureAttribute(FeaturePoint2D* point) const;

  // Brings the detector list to n jobs (at least 1).
  void InitCornerDetectors(unsigned int n);
  void DeleteCornerDetectorList();
  // Gives every detector its data and its band of rows of the slot's frame.
  void SetupCornerDetectors(unsigned int slot);
  const std::vector<CornerDetector*>& GetCornerDetectorList() const {
    return m_corner_detector_list;
  }

  // Brings the tracker list to n trackers (at least 1; more than n: all are rebuilt).
  void SetupTracker(unsigned int n);
  void DeleteTrackerList();
  // Empties every tracker's feature list.
  void ClearAllFeatureLists();
  const std::vector<Tracker*>& GetTrackerList() const { return m_tracker_list; }

  int GetLevels() const { return m_levels; }
  int GetSubsampling() const { return m_subsampling; }
  unsigned int GetBorderX() const { return m_border_x; }
  unsigned int GetBorderY() const { return m_border_y; }
  unsigned int GetCornerCount() const { return m_corner_count; }
  const FilterKernel& GetSmoothKernel() const { return m_smooth_kernel; }
  const FilterKernel& GetGradientKernel() const { return m_gradient_kernel; }
  const SharedPtr<ImagePyramid>& GetImagePyramid(unsigned int slot) const {
    return m_image_pyramid[slot];
  }
  const SharedPtr<ImagePyramid>& GetGradXPyramid(unsigned int slot) const {
    return m_grad_x_pyramid[slot];
  }
  const SharedPtr<ImagePyramid>& GetGradYPyramid(unsigned int slot) const {
    return m_grad_y_pyramid[slot];
  }
  const Array<unsigned char, 1u>& GetFeatureFlags() const { return m_feature_flags; }

 protected:
  // Makes the pending settings active and runs Init, as every frame's Compute does.
  void ActivateSettings();
  // The job server's thread count, at least 1 (1 without a server).
  unsigned int JobThreads() const;
  // Links p (first frame) and n (second frame) by a new correspondence oriented by the direction.
  static SharedPtr<FeatureCorrespondence> LinkTracked(const SharedPtr<FeaturePoint2D>& p,
                                                      const SharedPtr<FeaturePoint2D>& n,
                                                      bool reverse);

  // State that a subclass running its own pass shares.
  unsigned int m_step;           // pairs of the pass so far; 0 until the first pair is set up
  unsigned int m_lost_features;  // of the last pair
  SharedPtr<ImagePyramid> m_image_pyramid[2];
  SharedPtr<ImagePyramid> m_grad_x_pyramid[2];
  SharedPtr<ImagePyramid> m_grad_y_pyramid[2];

 private:
  // Shared by both passes: pyramids of the pair (slot 0 rebuilt when it does not hold the first
  // frame); false when the pass cannot run.
  bool PreparePyramids(const char* pass);
  // A level picture of a pyramid as a read-only map; empty when the pyramid or level is missing.
  static ArrayMap<const float> LevelMap(const SharedPtr<ImagePyramid>& pyramid, long level);
  // Hands point i of m_track_list to its tracker: the list is cut into one block per tracker in
  // order, the last taking the rest. Returns the tracker's new feature.
  Feature& QueueFeature(size_t i);
  // Runs the trackers on the handed-out features; returns the number tracked.
  unsigned int RunTrackers(const char* pass);
  FeatureImage* SlotImage(unsigned int slot) const {
    return slot == 0 ? m_first_image : m_second_image;
  }

  Settings m_pending_settings;
  Settings m_settings;  // active
  unsigned int m_corner_count;
  int m_levels;
  int m_subsampling;
  unsigned int m_border_x;
  unsigned int m_border_y;
  std::vector<CornerDetector*> m_corner_detector_list;  // owned
  std::vector<Tracker*> m_tracker_list;                 // owned
  ListFeaturePoint2D m_track_list;  // the points handed to the trackers, in hand-out order
  FilterKernel m_smooth_kernel;
  FilterKernel m_gradient_kernel;
  Array<unsigned char, 1u> m_feature_flags;
  // Level 0 before its low pass: filtering from here into the pyramid gives the same values as
  // filtering in place, without a frame-sized buffer and copy on every build.
  Array<float, 1u> m_unfiltered;
};

// Position covariance (cxx, cxy, cyy) = 2 (syy, -sxy, sxx) / (sxx syy - sxy^2) of a corner from its
// window sums, per unit grey-value variance; false (c unchanged) for a zero determinant.
bool calc_covariance_matrix(vm::Vector3& c, double sxx, double sxy, double syy);
// Scan-converts the polygon of the first n points into map: value set (or ORed with or_mode) on
// the pixels whose centres lie inside, as the corner selection marks its masks.
void FillPolygon(const ArrayMap<unsigned char>& map, const std::vector<vm::Vector2>& points, long n,
                 unsigned char value, bool or_mode);
// True when (x, y) lies inside a mask of property 0 of the frame and inside no mask of property 2.
bool feature_to_remove(const FeatureImage& frame, double x, double y);
// 256 | 512 << (p - 3) for every mask of property p in 3..7 of the frame containing (x, y); 0 when
// none does.
unsigned int get_moving_object_flags_from_feature_masks(const FeatureImage& frame, double x,
                                                        double y);

// The text of a tracking status code ("tracked", "out of bounds", ...; "unknown" for others).
const char* GetTrackingStatusAsString(int status);
// Fills h rows of w floats (rows dst_stride floats apart, the columns up to the stride zeroed)
// with bilinear samples of src whose top-left sample lies at (x, y); a sample whose bilinear
// neighbourhood leaves src is zero.
void interpolate_bilin(float* dst, long dst_stride, const ArrayMap<const float>& src, float x,
                       float y, long w, long h);
