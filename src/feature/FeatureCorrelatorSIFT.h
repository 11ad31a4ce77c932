#pragma once

#include <map>
#include <vector>

#include "core/SharedPtr.h"
#include "feature/FeatureCorrelator.h"
#include "feature/SIFTFeatureInfo.h"
#include "model/ListFeaturePoint2D.h"

// A correlator that tracks nothing: for each frame pair it detects SIFT keypoints, replaces the
// frames' 2-D points by them and links each point of the first frame to its nearest neighbour in
// descriptor space among the second frame's points when the nearest-to-second-nearest distance
// ratio is small enough. Built for the reconstruction's calling order, SetFeatureImages(previous,
// new) then Compute: after the first pair only the new frame is detected. With the keypoint-file
// switch on (a debugging aid, off by default) it writes the keypoints of every detected frame to
// "sift_%04d.txt" (frame index) in the current folder. One thread at a time.
class FeatureCorrelatorSIFT : public FeatureCorrelator {
 public:
  struct Parameter {
    Parameter() { Check(); }
    // Every record is valid.
    bool Check() const { return true; }

    double m_distance_ratio = 0.6;  // largest accepted nearest / second-nearest distance
    int m_spare_count = 1;          // carried only
    double m_spare_a = 0.8;         // carried only
    double m_spare_b = 0.7;         // carried only
  };

  // Default record, empty descriptor table, no detection yet.
  FeatureCorrelatorSIFT();
  // Empties the correspondence list (cuts nothing: the frames own the links).
  ~FeatureCorrelatorSIFT() override;

  Parameter& GetParameter() { return m_parameter; }
  const Parameter& GetParameter() const { return m_parameter; }
  void SetParameter(const Parameter& p) { m_parameter = p; }

  // Forgets every descriptor and counts detections from 0 again; the correspondence list and the
  // mode bits stay.
  void Reset() override;
  // DetectFeatures, then SearchCorrespondences over both frames' points; returns the size of the
  // correspondence list (which grows from pair to pair).
  unsigned int Compute() override;
  // Not supported: a warning, a line on the standard error stream and an empty pointer.
  SharedPtr<FeatureCorrelator> Clone() const override;

  // Detects in both frames of the first pair, afterwards in the second frame only; a frame
  // without luminance picture stops the detection (logged).
  void DetectFeatures();
  // Links every point of first to its accepted match in second and appends the correspondences
  // (match value 1). One to one: of several points matching the same point of second, the one at
  // the smallest distance (the earliest on a tie) keeps it; the others stay unlinked. Matches and
  // warnings are those of FindMatch for each point in turn; the distances are formed many at once
  // on the global worker pool.
  void SearchCorrespondences(const ListFeaturePoint2D& first, const ListFeaturePoint2D& second);
  // The candidate nearest to p in descriptor space when the distance ratio test passes, or empty.
  SharedPtr<FeaturePoint2D> FindMatch(const SharedPtr<FeaturePoint2D>& p,
                                      const ListFeaturePoint2D& candidates) const;
  // Euclidean distance of the two points' descriptors; 1e32 (with a warning) when it cannot be
  // formed: no frame, the same frame, a frame or point without descriptor, unequal lengths.
  float CalculateFeatureDistance(const SharedPtr<FeaturePoint2D>& p,
                                 const SharedPtr<FeaturePoint2D>& q) const;

  // Keypoint files in the current folder, one per detected frame: off by default, since they
  // overwrite files of that name wherever the host happens to run.
  void SetWriteKeypointFiles(bool on) { m_write_keypoint_files = on; }
  bool GetWriteKeypointFiles() const { return m_write_keypoint_files; }

  // Number of DetectFeatures runs since construction or Reset.
  int GetDetectionCount() const { return m_detection_count; }
  // The descriptor record of a point made by this correlator, or empty.
  SharedPtr<SIFTFeatureInfo> GetFeatureInfo(const FeaturePoint2D& p) const;
  // Records the keypoint record of a point of a framed image (points made elsewhere, such as read
  // from a keypoint file); the point must stay in its frame while the record is used.
  void SetFeatureInfo(const FeaturePoint2D& p, const SharedPtr<SIFTFeatureInfo>& info);

 private:
  // Detects in frame, replaces its points and records their descriptors; false without picture.
  bool DetectFrame(FeatureImage& frame);
  // FindMatch, also giving the accepted match's distance.
  SharedPtr<FeaturePoint2D> FindMatch(const SharedPtr<FeaturePoint2D>& p,
                                      const ListFeaturePoint2D& candidates, float* distance) const;

  // What a distance needs of one point, looked up once.
  struct DistanceOperand {
    const FeaturePoint2D* point;
    bool framed;                           // has a frame
    long index;                            // its frame index
    bool indexed;                          // the table holds that frame
    const std::vector<float>* descriptor;  // null when missing or empty
    bool Usable() const { return framed && indexed && descriptor != nullptr; }
  };
  DistanceOperand MakeOperand(const FeaturePoint2D& p) const;
  // Logs why the distance of a and b cannot be formed and returns true, or returns false.
  bool ReportDistanceFault(const DistanceOperand& a, const DistanceOperand& b) const;
  // For each point of first, the position in second of its accepted match (-1: none) and its
  // distance: FindMatch's results and warnings, in the order FindMatch would give them.
  void MatchAll(const ListFeaturePoint2D& first, const ListFeaturePoint2D& second,
                std::vector<long>* match, std::vector<float>* distance) const;

  // Per frame index: point identity (address) -> keypoint record. Keyed by index rather than
  // indexed by it, so pairs in either order find both frames and no index sizes an allocation.
  std::map<long, std::map<long, SharedPtr<SIFTFeatureInfo>>> m_descriptor_table;
  Parameter m_parameter;
  int m_detection_count = 0;
  bool m_write_keypoint_files = false;
};
