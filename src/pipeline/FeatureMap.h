#pragma once

#include <map>
#include <string>
#include <vector>

#include "calib/CameraEstimator.h"
#include "core/Callback.h"
#include "core/FixedMatrix.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrelator.h"
#include "feature/GuidedMatching.h"
#include "model/FeaturePoint2D.h"
#include "model/PerspectiveCamera.h"
#include "pipeline/ListFP3D.h"
#include "robust/OutlierDetector.h"

class CameraTrackingManager;
class FeatureImage;

// The reconstruction of the current tracking run: the frames that take part in it, in processing
// order, and the reconstructed 3-D points, whose ident is their position in the list. It holds the
// algorithms the pool assigns (correlator template, outlier detector, camera estimator), runs the
// two steps every reconstruction shares (Init on the first frame, Match for each further one) and
// leaves the estimation steps to its subclasses.
//
// The tracking thread writes the point list under its write lock; other threads read it under the
// read lock. Flags, coordinates and covariances of the points change without the lock.
class FeatureMap {
 public:
  enum EstimationMethod : int { ePan = 0, eFreeMove = 1, eMovingObject = 2 };

  // A rigidly moving object of the scene with its own points.
  struct MovingObject {
    MovingObject() : m_scale(1.0) {}

    // The stored transformation relative to the camera of the frame, its first three rows scaled
    // by the object's scale; false (destination unchanged) when the frame has none. A null
    // destination is refused with a warning.
    bool GetRelativeTransformation(unsigned long frame, vm::Matrix4* dest) const;

    ListFP3D m_point_list;
    std::map<unsigned long, vm::Matrix4> m_transformations;  // by frame index
    double m_scale;
  };

  // Entries of the two orderings that LimitNumFPoint3D selects by. Ties are broken by the point
  // object's address, so two different points never compare equal and none is lost.
  struct FP3DQuality {
    SharedPtr<FeaturePoint3D> m_point;
    double m_quality;
  };
  struct FP3DNum {
    SharedPtr<FeaturePoint3D> m_point;
    unsigned int m_num;
  };
  struct LessFP3DQuality {  // highest quality first, then by point number
    bool operator()(const FP3DQuality& a, const FP3DQuality& b) const;
  };
  struct LessFP3DNum {  // longest track first, then by point number
    bool operator()(const FP3DNum& a, const FP3DNum& b) const;
  };

  // More valid points than this are thinned to FMAP_NUM_FPOINT3D().
  static unsigned int FMAP_MAX_NUM_FPOINT3D() { return 5000; }
  static unsigned int FMAP_NUM_FPOINT3D() { return 4000; }
  // Scale (pixels) of the Cauchy cost of the final adjustments, near the trackers' noise: a few
  // wrong matches inside kept tracks, and drifted track ends, pull the cameras little.
  static constexpr double kFinalRobustScalePx = 0.5;
  // Iteration limit of the final adjustments where no count is set: a focal length shared by
  // every camera couples the whole problem, and from the self-calibration's start the sparse
  // optimiser's own 20 iterations can end before its stopping rule holds.
  static constexpr long kFinalIterations = 100;

  FeatureMap();
  FeatureMap(const FeatureMap&) = delete;
  FeatureMap& operator=(const FeatureMap&) = delete;
  // Clears frames and points first.
  virtual ~FeatureMap();

  // Empties the map and makes frame its first and only frame, hands its camera as the initial
  // camera to the outlier detector and the estimator. A missing frame, outlier detector or
  // estimator is logged and thrown as the message text (const char*).
  virtual bool Init(const SharedPtr<FeatureImage>& frame);
  // Gives the new frame the geometry of the current (last) frame, links the last frame's points
  // to it with the correlator template and appends it. Needs a first frame and a correlator
  // template: without either the process ends (programming error).
  virtual bool Match(const SharedPtr<FeatureImage>& frame);
  virtual bool OutlierElimination() = 0;
  virtual bool CameraEstimation() = 0;
  // After a pass: completes the reconstruction; false when it failed.
  virtual bool FinalEstimation() = 0;
  // On request after the final estimation; false when it failed or was stopped.
  virtual bool Refinement() = 0;
  // Said before a final estimation: a refinement is to follow it, which redoes the checks that
  // read the solve's normal equations, so the final estimation may leave them to it.
  void SetRefinementFollows(bool follows) { m_refinement_follows = follows; }
  // After the final estimation and the refinement that was to follow (or its skipping, as on a
  // user stop): runs the checks the final estimation left to a refinement that did not come.
  virtual void CompleteSolveChecks() {}
  virtual bool IsInit() const { return m_is_init; }
  // Stores the final root-mean-square reprojection error in m_final_rmse.
  virtual void CalcFinalRMSE() = 0;
  // The frames whose cameras the reconstruction solved, in frame order: its frame list. A run
  // stopped early leaves the frames after it out.
  virtual std::vector<SharedPtr<FeatureImage>> GetSolvedFImageList() const { return m_fimage_list; }
  // Why the last solve, although it ended, may be wrong (a key-frame pair on too few tracks, an
  // adjustment that failed, tracks that do not fit the solved cameras): one clause each, in the
  // order of the steps that saw them; empty when nothing was seen. ClearAll forgets them, and with
  // it Init, a reset of the points and a loaded project.
  virtual std::vector<std::string> GetSolveDoubts() const;

  // The fit check after a final estimation or a refinement. Tracks of a sound solve lie about
  // their own standard deviation sigma (pixels) from the projections of their points; a median
  // distance above this bound (10 sigma, at least 1 pixel) means the cameras do not explain them.
  static double FitBoundPx(double sigma);
  // The cause a doubt gives when a figure it is judged by is not a number: a NaN compares false
  // with every bound, and would pass as sound.
  static constexpr const char* kFiguresNotComputed = "the solve's figures could not be computed";
  // The fit doubt of a median distance (pixels; -1 when nothing is observed) for tracks of
  // standard deviation sigma: empty within FitBoundPx, else a clause ending with `misfit`;
  // kFiguresNotComputed for a median that is not a number.
  static std::string FitClause(double median, double sigma, const char* misfit);
  // Median distance, pixels, between the frames' 2-D points and the projections of their valid
  // (not flagged 2) Cartesian points or directions; -1 when nothing is observed. Directions are
  // placed from the first frame's centre, as the error measure of the adjusters places them.
  static double MedianReprojectionDistance(const std::vector<SharedPtr<FeatureImage>>& frames);
  // The median of the distances (reordered), pixels; -1 when there are none.
  static double MedianDistance(std::vector<double>& distances);

  // Where the tracks tie the frames of a solve together least: the place between two neighbouring
  // frames of the list (in frame order) that the fewest valid points (Cartesian or directions) are
  // observed on both sides of. A point seen before and after the place ties the frames after it
  // to those before; without enough of them, the frames after are placed on their own.
  struct WeakestTie {
    long before = -1;  // list positions of the frames on either side; -1 with fewer than 2 frames
    long after = -1;
    unsigned long points = 0;        // points observed on both sides
    unsigned long frame_points = 0;  // the fewer of the two frames' observed points
  };
  static WeakestTie FindWeakestTie(const std::vector<SharedPtr<FeatureImage>>& frames);
  // Points a place between frames needs on both sides to tie them, as a key-frame pair needs
  // shared tracks for a reliable start: the frames after it are placed from those points as a
  // pair's second frame is placed from the first.
  static constexpr unsigned long kMinTiePoints = 50;
  // A picture that strays less than this share of its width from the first frame over the whole
  // shot comes from a camera that hardly moved: where such a solve runs out of points is no place
  // of the shot's, and the break clause says what the shot is instead.
  static constexpr double kStillShare = 0.01;
  // Fewer points across than this tie nothing, whatever they fit: the frames after the place are
  // placed from a handful of points with no redundancy against a wrong match.
  static constexpr unsigned long kMinCrossingPoints = 8;
  // A place with fewer points across than kMinTiePoints still ties the frames when those points
  // fit the cameras on both sides as sound tracks do: within this many of the tracks' standard
  // deviations (median distance). The fit check allows ten over a whole solve, where a slight lens
  // distortion or slowly moving tracks may remain; the few points a tie rests on must fit closer.
  static constexpr double kTieSigmas = 5.0;
  // Median distance, pixels, between the observations of the points that span the place of `tie`
  // (in every frame) and their projections; -1 when there are none.
  static double CrossingDistance(const std::vector<SharedPtr<FeatureImage>>& frames,
                                 const WeakestTie& tie);
  // Trusted tracks (links the outlier detection kept) that lead from a point of `before` to one of
  // `after`, a later frame, through any frames between them: where the tracker itself broke,
  // whatever of them the solve made points.
  static unsigned long TracksAcross(const FeatureImage& before, const FeatureImage& after);

  // Guided matching is not offered by this reconstruction: logged, false.
  bool RunGuidedMatcher();
  // The outlier detector on frame's active links, measured from the previous frame's camera; its
  // inlier and outlier counts become the frame's fundamental-matrix statistics.
  void DetectFMatrixOutliers(const SharedPtr<FeatureImage>& frame);

  // Set-up by the algorithm pool; pointers are shared, the callback is borrowed.
  void SetCorrelatorTemplate(SharedPtr<FeatureCorrelator> correlator);
  const SharedPtr<FeatureCorrelator>& GetCorrelatorTemplate() const {
    return m_correlator_template;
  }
  const SharedPtr<FeatureCorrelator>& GetCurrentCorrelator() const { return m_current_correlator; }
  void SetGuidedMatching(SharedPtr<GuidedMatching> matcher);
  const SharedPtr<GuidedMatching>& GetGuidedMatching() const { return m_guided_matching; }
  void SetOutlierDetector(const SharedPtr<OutlierDetector>& detector);
  const SharedPtr<OutlierDetector>& GetOutlierDetector() const { return m_outlier_detector; }
  void SetEstimator(const SharedPtr<CameraEstimator>& estimator);
  const SharedPtr<CameraEstimator>& GetEstimator() const { return m_estimator; }
  void SetEstimationMethod(EstimationMethod method) { m_estimation_method = method; }
  EstimationMethod GetEstimationMethod() const { return m_estimation_method; }
  void SetCallback(const Callback* callback) { m_callback = callback; }
  const Callback* GetCallback() const { return m_callback; }
  void SetFrameRate(float fps) { m_frame_rate = fps; }
  float GetFrameRate() const { return m_frame_rate; }
  // The owning tracking manager, set by the manager; not owned.
  void SetCTrackMgr(CameraTrackingManager* manager) { m_ctrack_mgr = manager; }
  CameraTrackingManager* GetCTrackMgr() const { return m_ctrack_mgr; }
  const PerspectiveCamera& GetInitCamera() const { return m_init_camera; }

  // Frames.
  // Appends the frame unless the pointer is empty; the number of frames.
  unsigned int AppendFeatureImage(const SharedPtr<FeatureImage>& frame);
  // Replaces the frame list by a copy (project loading); the number of frames.
  unsigned int SetFImageList(const std::vector<SharedPtr<FeatureImage>>& frames);
  const std::vector<SharedPtr<FeatureImage>>& GetFeatureImageList() const { return m_fimage_list; }
  // The last frame; an empty pointer (with a warning) when there is none.
  const SharedPtr<FeatureImage>& GetCurrentFImage() const;
  // Back to the uninitialised state; the points stay.
  void ClearFImages();
  // Empties the point list under the write lock.
  void ClearFPoint3D();
  // ClearFImages and ClearFPoint3D; the doubts of the last solve go with them.
  void ClearAll();

  // Points.
  const ListFP3D& GetFPoint3DList() const { return m_fpoint3d_list; }
  // Gives p the ident of its list position and appends it under the write lock. An empty pointer is
  // refused with a warning.
  void AddFPoint3D(const SharedPtr<FeaturePoint3D>& p);
  // Replaces the points by those of list under the write lock.
  void SetFPoint3DList(const ListFP3D& list);
  // Points without flag 2 (invalid).
  unsigned int GetNumFPoint3D() const;

  // Root-mean-square reprojection error, pixels; -1 until the final estimation computed it.
  double GetFinalRMSE() const { return m_final_rmse; }
  // Puts back an error recorded before (the undo of a refinement).
  void SetFinalRMSE(double rmse) { m_final_rmse = rmse; }
  const std::vector<MovingObject>& GetMovingObjects() const { return m_moving_objects; }

  // Number of consecutive observations, from p on along the next-frame links, of p's 3-D point
  // object (p counts as 1).
  static unsigned int GetTrackLength(const SharedPtr<FeaturePoint2D>& p);
  // Selects at most n points of all into out: the best n / 2 by covariance trace (every point,
  // whatever its flags), then the longest-tracked of the rest that some frame still observes
  // through an estimated 3-D point. Uses flag 128 as a private mark: two selections over the same
  // points must not run at once.
  static void LimitNumFPoint3D(const std::vector<SharedPtr<FeatureImage>>& frames,
                               const ListFP3D& all, ListFP3D& out, unsigned int n);
  // With more than FMAP_MAX_NUM_FPOINT3D() valid points, marks every point outside the selection
  // of n invalid (flag 2); the list keeps its entries.
  void LimitNumFPoint3D(unsigned int n);
  // Marks every point outside the selection of n as not exported (flag 32); points with flag 256
  // keep their export flag.
  void LimitNumFPoint3DExport(unsigned int n);
  // Unlinks the 3-D points on both sides of the frame's trusted links to the previous frame and
  // clears their free-move support.
  static void RemoveCorrespondence(const FeatureImage& frame);
  // Marks invalid every estimated Cartesian point that some frame does not see strictly in front;
  // the number of points marked.
  static unsigned int RemovePoint3DBehindCamera(const std::vector<SharedPtr<FeatureImage>>& frames);
  // Moves all cameras rigidly so that the first frame's camera takes camera's pose, and the
  // Cartesian points with them. Without frames nothing changes (warning); without points only
  // the cameras move.
  static void AlignEstimationToCamera(const PerspectiveCamera& camera,
                                      const std::vector<SharedPtr<FeatureImage>>* frames,
                                      ListFP3D* points);
  // Gives the 2-D points without a covariance sigma^2 I, in the last frame only once there are
  // more than two frames; each frame's walk stops at the first point that has one.
  static void SetCovarianceMatrices(const std::vector<SharedPtr<FeatureImage>>& frames,
                                    double sigma);

 protected:
  // The steps that record doubts, in the order GetSolveDoubts lists them: the start (key-frame
  // pair), a break in the tracks, the final and the refinement's adjustments, the fit, the model
  // (a wider one explains the tracks far better), the determinacy (the tracks leave the solved
  // values loose).
  enum DoubtStep : int {
    eDoubtStart = 0,
    eDoubtBreak,
    eDoubtFinal,
    eDoubtRefinement,
    eDoubtFit,
    eDoubtModel,
    eDoubtDeterminacy,
    kDoubtSteps
  };
  // Replaces the step's doubt; an empty text clears it.
  void SetDoubt(DoubtStep step, const std::string& text) { m_doubts[step] = text; }
  // Appends a clause to the step's doubt.
  void AddDoubt(DoubtStep step, const std::string& text);
  // The frames of the last solve are tied together: no break doubt.
  bool Tied() const { return m_doubts[eDoubtBreak].empty(); }
  // A step redone over the same frames (a refinement) replaces the doubt an earlier step saw
  // only when those frames are tied: across a break it may have fitted the pieces apart, so a
  // doubt seen before stays unless the redone step sees one of its own.
  void RedoDoubt(DoubtStep step, const std::string& text);
  // "frames A and B (file-a and file-b)": the two frames a break lies between, by index and file
  // name (left out when either frame has none).
  static std::string BreakPlace(const FeatureImage& before, const FeatureImage& after);
  // The break check of a solve's frames (FindWeakestTie): sets the break doubt, naming the frames
  // on either side, when fewer points than a reliable start needs span the weakest place, however
  // few the frames there see, unless at least kMinCrossingPoints span it and fit within
  // kTieSigmas of sigma (CrossingDistance); or clears it. Where kMinTiePoints tracks or more go
  // across that place (TracksAcross), the solve lost its points there while the tracks went on:
  // the doubt says so, and names as the break the first place fewer than kMinCrossingPoints
  // tracks cross, when there is one.
  void CheckTies(const std::vector<SharedPtr<FeatureImage>>& frames, double sigma);
  // The fit check of frames (FitBoundPx with sigma): sets the fit doubt, which ends with
  // `misfit` (what the failed fit means for this reconstruction), or clears it; redo: as
  // RedoDoubt.
  void CheckFit(const std::vector<SharedPtr<FeatureImage>>& frames, double sigma,
                const char* misfit, bool redo = false);
  // The same for a median distance measured by the caller.
  void CheckFit(double median, double sigma, const char* misfit, bool redo = false);
  // The standard deviation of the tracks that the outlier detector lets pass, pixels; 0.3 when
  // it is not a random-sampling detector.
  double TrackSigma() const;

  PerspectiveCamera m_init_camera;
  bool m_is_init;
  SharedPtr<FeatureCorrelator> m_current_correlator;
  SharedPtr<FeatureCorrelator> m_correlator_template;
  SharedPtr<GuidedMatching> m_guided_matching;
  std::vector<SharedPtr<FeatureCorrelator>> m_correlator_list;
  SharedPtr<OutlierDetector> m_outlier_detector;
  SharedPtr<CameraEstimator> m_estimator;
  const Callback* m_callback;  // not owned
  ListFP3D m_fpoint3d_list;
  std::vector<SharedPtr<FeatureImage>> m_fimage_list;
  double m_final_rmse;
  EstimationMethod m_estimation_method;
  std::vector<MovingObject> m_moving_objects;
  float m_frame_rate;
  CameraTrackingManager* m_ctrack_mgr;  // not owned
  std::string m_doubts[kDoubtSteps];    // per step one text of clauses, or empty
  bool m_refinement_follows = false;
};
