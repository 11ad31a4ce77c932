#pragma once

#include <array>
#include <memory>
#include <vector>

#include "calib/TriangulationMultiView.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/FeatureImage.h"
#include "pipeline/ListFP3D.h"

class KeyFrameSelect;

// Creates, refines and rejects the 3-D points of a free-move reconstruction from tracks. Each link
// given starts one track: the track is walked through the frames, its point triangulated by
// maximum likelihood from every observation in a frame with a known camera, and then the track's
// existing point is updated, a new point is created and linked to the track, or the track is
// rejected. Every reason for skipping or rejecting a track is counted and reported in the log.
//
// The update runs on the caller's thread and spreads the tracks over the global worker pool; the
// links handed to one run must belong to different tracks. New points are appended to the point
// list under its write lock, so readers holding the read lock may iterate it meanwhile, after the
// workers end and in the order of their links: the list, and so the project file, is the same
// whatever the number of threads.
class UpdateFPoint3D {
 public:
  struct Parameter {
    double m_min_displacement = 5.0;  // pixels: least parallax of a new point
    double m_max_map_error = 1.0;     // pixels: bound on the RMS and the largest reprojection error
    int m_focal_mode = 1;             // of the reconstruction; read by the one-point variant only
    int m_principal_mode = 0;         // likewise
    bool m_use_zantik = false;        // true: the single-threaded one-point variant
  };

  static constexpr unsigned kNumErrorSlots = 18;

  // Counters of one worker job, reused run after run; a cache line of its own, since each job
  // writes its record constantly.
  struct alignas(64) PerThreadData {
    // Zero counts (18 error slots, slot s at index s - 1) and a reset triangulation.
    void Clear();

    unsigned long m_num_evaluated = 0;
    unsigned long m_num_new = 0;
    unsigned long m_num_updated = 0;
    std::array<unsigned long, kNumErrorSlots> m_errors{};
    unsigned int m_longest_updated_chain = 0;
    unsigned int m_longest_new_chain = 0;
    TriangulationMultiView m_triangulation;
    // The points this job created, with the position of their link in the run's list.
    std::vector<std::pair<long, SharedPtr<FeaturePoint3D>>> m_new_points;
  };

  // Default parameters, one record per thread of the global task server (at least one).
  UpdateFPoint3D();
  UpdateFPoint3D(const UpdateFPoint3D&) = delete;
  UpdateFPoint3D& operator=(const UpdateFPoint3D&) = delete;
  ~UpdateFPoint3D();

  void SetParameter(const Parameter& p) { m_parameter = p; }
  const Parameter& GetParameter() const { return m_parameter; }
  // Largest standard deviation of 2-D positions, pixels; read by the one-point variant only.
  void SetMaxStdDev(double s) { m_max_std_dev = s; }
  // Views of the longest point the last run created; 0 when it created none.
  unsigned long GetLongestNewFoint3DChain() const { return m_longest_new_chain; }
  unsigned long GetLongestUpdatedFoint3DChain() const { return m_longest_updated_chain; }
  unsigned int GetNumThreads() const { return m_num_threads; }

  // One update over the tracks of links. frames: those whose cameras count as known (a track's
  // points in other frames are no observations); points: receives the new points; selector
  // (may be null): its first key-frame pair lends the track end's partner in the second key frame;
  // min_views: least observations of a new point; strict: new points must pass the parallax test;
  // whole_chain: a new point links the whole supported track, not at most as many points as there
  // are frames; reverse: tracks are walked through the next instead of the previous links.
  // False (with a warning) only for fewer than two frames or no links.
  bool Update3DFPMaximumLikelihood(const std::vector<SharedPtr<FeatureCorrespondence>>& links,
                                   std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points,
                                   const KeyFrameSelect* selector, unsigned int min_views,
                                   bool strict, bool whole_chain, bool reverse);
  // The same over the links the iterator yields from its start.
  bool Update3DFPMaximumLikelihood(FeatureCorrespondenceIterator iterator,
                                   std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points,
                                   const KeyFrameSelect* selector, unsigned int min_views,
                                   bool strict, bool whole_chain, bool reverse);
  // The older single-threaded variant: each point refined with the one-point model, failed tests
  // only counted unless strict, rejected points unlinked from their tracks. Same arguments
  // (reverse unused); false only for fewer than two frames.
  bool Update3DFPMaximumLikelihood_zantik_1_1_0(
      const std::vector<SharedPtr<FeatureCorrespondence>>& links,
      std::vector<SharedPtr<FeatureImage>>& frames, ListFP3D& points,
      const KeyFrameSelect* selector, unsigned int min_views, bool strict, bool whole_chain,
      bool reverse);

  // Logs the non-zero error counts of a run over total links: at warning level those reaching a
  // quarter of total, the others at debug level.
  void ReportUpdate3DFPMaximumLikelihoodErrors(const std::vector<unsigned long>& counts,
                                               unsigned int total, unsigned int min_views) const;

 private:
  struct Update3DFPMaximumLikelihoodParameters;

  static void Update3DFPMaximumLikelihood_mt_job_V2(void* context, void* record);

  Parameter m_parameter;
  unsigned int m_num_threads;
  std::unique_ptr<PerThreadData[]> m_per_thread_data;
  unsigned long m_longest_updated_chain;
  unsigned long m_longest_new_chain;
  double m_max_std_dev;
};
