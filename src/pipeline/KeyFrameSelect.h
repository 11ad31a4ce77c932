#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "calib/UpdateFPoint3D.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/PerspectiveCamera.h"

// Chooses the key-frame pair from which a free-move reconstruction starts: two frames with enough
// parallax whose cameras it estimates. It keeps the selected pairs, oldest first; the
// reconstruction and the 3-D point update use the first.
//
// Runs on the tracking thread. Evaluating a candidate changes its two frames' cameras and 2-D point
// links for the duration of a trial reconstruction and puts them back before returning.
class KeyFrameSelect {
 public:
  enum SelectionMethod : int {
    manual = 0,      // the two list positions of the parameter record
    covariance = 1,  // smallest expected estimation error of the trial reconstruction (final call)
    gibson = 2,      // smallest Gibson score (final call)
    pollefeys = 3,   // last F-favoured candidate below 90 % of the first one's tracks
    rtco = 4,        // first candidate whose expected camera error lies in (0, 0.1)
    gric = 5,        // first F-favoured candidate below the F support ratio limit
  };

  // A pair sharing fewer tracks starts a reconstruction on a fundamental matrix, and a
  // self-calibration, that rest on too few points to be trusted.
  static constexpr unsigned long kMinReliableTracks = 50;
  // A trial reconstruction that triangulated fewer points failed.
  static constexpr unsigned long kMinTrialPoints = 7;

  // Results of SearchKeyFrame.
  enum SearchResult : int {
    kPairSelected = 0,   // appended to the key-frame list; its frames carry its cameras
    kNoPairYet = 1,      // try again with the next frame
    kTracksDropped = 2,  // too few common tracks, or fewer than a fraction of the best candidate's
    kFrameLimit = 3,     // more frames than m_max_search_frames and no pair chosen
    kInvalid = 4,        // positions out of range, or a manual pair that cannot be formed
  };

  struct Parameter {
    int m_method = gric;  // SelectionMethod; other values behave like gric
    int m_focal_mode = 1;             // 0: focal length known, otherwise estimated
    int m_principal_point_mode = 0;   // 0: principal point known, otherwise estimated
    double m_focal_prior = -1.0;      // 35 mm equivalent focal length, -1 when none
    // When not negative: decide once the frame list is longer than the incremental list by more.
    std::int64_t m_max_search_frames = -1;
    std::uint64_t m_first_keyframe = 0;   // list positions of the manual pair
    std::uint64_t m_second_keyframe = 1;
    // First position of the automatic search, read by the owning reconstruction; negative: 0.
    std::int64_t m_auto_first_keyframe = -1;
    // Below this fraction of the best candidate's correspondences a non-final search gives up.
    double m_min_corr_fraction = 0.5;
    double m_gric_lambda1 = 8.0;
    double m_gric_lambda2 = 4.0;
    double m_gric_lambda3 = 2.0;  // also scales the pixel thresholds of the two fits
    double m_gibson_w1 = 3.0;
    double m_gibson_w2 = 10.0;
    double m_gibson_w3 = 1.0;
    UpdateFPoint3D::Parameter m_update_parameter;  // 3-D points of the trial reconstruction
    // gric accepts a candidate only when its F support ratio is strictly below this.
    double m_support_ratio_limit = 0.8;
  };

  // One pair of frames with the tracks that join them.
  struct KeyFrame {
    // The pair, with no correspondences, default cameras and zero scores.
    KeyFrame(const SharedPtr<FeatureImage>& first, const SharedPtr<FeatureImage>& second);

    // Fills m_correspondences with one new link per track that joins the two frames through
    // supported links only; returns their number. Sets both pair cameras to the frames' cameras.
    unsigned long SearchCorrespondences();
    // Estimates the pair cameras from a robust fundamental matrix (manual selection).
    void EstimateCameras(double maxStdDev, bool unknownIntrinsics, double focalPrior);
    // Share of the correspondences that support the fundamental matrix; 0 without any.
    double GetSupportRatioF() const;

    SharedPtr<FeatureImage> m_first_image;
    SharedPtr<FeatureImage> m_second_image;
    // New links (first frame's point, second frame's point), one per track joining the pair.
    std::vector<SharedPtr<FeatureCorrespondence>> m_correspondences;
    PerspectiveCamera m_first_camera;  // estimated for the first frame
    PerspectiveCamera m_second_camera;
    int m_num_supported_f = 0;
    double m_gric_f = 0.0;
    double m_ef2 = 0.0;  // truncated residual cost of the fundamental-matrix fit
    int m_num_supported_h = 0;
    double m_gric_h = 0.0;
    double m_eh2 = 0.0;  // truncated residual cost of the homography fit
    double m_gibson_score = 0.0;
    unsigned long m_num_3d_points = 0;  // of the trial reconstruction
    double m_mean_sigma_3dfp = 0.0;     // -1 when not adjusted
    double m_exp_est_error = 0.0;       // -1 when not adjusted
    double m_exp_est_error_cam = 0.0;   // -1 when not adjusted
  };

  // Binds the selector to the owning reconstruction's incremental frame list, which must outlive
  // it and which it never changes.
  explicit KeyFrameSelect(const std::vector<SharedPtr<FeatureImage>>& list);
  KeyFrameSelect(const KeyFrameSelect&) = delete;
  KeyFrameSelect& operator=(const KeyFrameSelect&) = delete;
  ~KeyFrameSelect();

  void SetParameter(const Parameter& p) { m_parameter = p; }
  const Parameter& GetParameter() const { return m_parameter; }
  // Expected largest standard deviation of 2-D point positions, pixels.
  void SetMaxStdDev(double s) { m_std_dev_max = s; }
  // From n on (0, the default: never) an automatic choice that shares fewer than n tracks gives
  // way to WidestCandidate(n) when there is one: tracks that ended early must not leave the
  // reconstruction a start on a handful of them.
  void SetMinReliableTracks(unsigned long n) { m_min_reliable_tracks = n; }
  // Forgets the selected pairs and the evaluated candidates.
  void ResetSearchKeyFrame();
  // One search step over `images` for the pair (first, second) (automatic methods; the manual
  // method uses the record's positions). `finalCall`: the caller must decide now. Returns a
  // SearchResult.
  int SearchKeyFrame(const std::vector<SharedPtr<FeatureImage>>& images, unsigned long first,
                     unsigned long second, bool finalCall) const;
  // The selected pairs, oldest first.
  const std::vector<KeyFrame>& GetKeyFrameList() const { return m_keyframe_list; }
  // Every automatic candidate evaluated since the last reset, in call order.
  const std::vector<KeyFrame>& GetProtocol() const { return m_protocol; }
  // The protocol position of the latest candidate (the widest baseline: the common tracks only
  // fall as the second frame moves away) that favours the fundamental matrix, whose trial
  // reconstruction succeeded (at least 7 points) and that shares at least minTracks tracks; -1
  // for none. The support-ratio limit of the gric rule is not asked: the rule takes its first
  // candidate, so when that one shares too few tracks every candidate with more is one the rule
  // refused for its ratio.
  long WidestCandidate(unsigned long minTracks) const;
  // Accepts the protocol candidate at position as the pair: its frames take its cameras and it
  // joins the key-frame list. kPairSelected, or kInvalid for a position outside the protocol.
  int AcceptCandidate(long position) const;

  // Protocol positions picked by each criterion, -1 for none.
  struct Criteria {
    long covariance = -1;    // smallest positive expected estimation error
    long gibson = -1;        // smallest positive Gibson score
    long intersection = -1;  // first F-favoured candidate
    long pollefeys = -1;     // last F-favoured one below 90 % of the intersection's tracks
    long rtco = -1;          // first expected camera error in (0, 0.1)
    long gric = -1;          // first F-favoured one below the support ratio limit
  };
  // The criteria over a whole protocol. A candidate is F-favoured when its homography GRIC
  // exceeds its fundamental-matrix GRIC.
  static Criteria ComputeCriteria(const std::vector<KeyFrame>& protocol, double supportRatioLimit,
                                  bool finalCall);
  // The protocol position the method picks, -1 for none (the search then reports its status,
  // or 1 when there is no gric candidate at all).
  static long ChooseCandidate(const Criteria& criteria, int method, bool finalCall,
                              std::size_t protocolSize);

 protected:
  int ManualKeyFrame(const std::vector<SharedPtr<FeatureImage>>& images, unsigned long first,
                     unsigned long second) const;
  int AutoKeyFrame(const std::vector<SharedPtr<FeatureImage>>& images, unsigned long first,
                   unsigned long second, bool finalCall) const;
  // Fits, scores and, when the fundamental matrix wins, the trial reconstruction of a candidate
  // whose correspondences are known. `counter` numbers the evaluations of one call.
  void EvaluateCandidate(KeyFrame& candidate, const std::vector<SharedPtr<FeatureImage>>& images,
                         int counter) const;
  // Triangulates and adjusts the pair from its cameras, records the outcome in the candidate and
  // leaves both frames' cameras and 2-D point links exactly as they were.
  void TrialReconstruction(KeyFrame& candidate,
                           const std::vector<SharedPtr<FeatureImage>>& images) const;
  // Gives both frames the pair's cameras, keeping each frame's own distortion and centre.
  void AcceptPair(const KeyFrame& pair) const;
  bool UnknownIntrinsics() const;

  Parameter m_parameter;
  // Searches are const operations of the selector that extend these lists.
  mutable std::vector<KeyFrame> m_keyframe_list;
  mutable std::vector<KeyFrame> m_protocol;
  const std::vector<SharedPtr<FeatureImage>>& m_incremental_list;
  double m_std_dev_max;
  unsigned long m_min_reliable_tracks = 0;
};
