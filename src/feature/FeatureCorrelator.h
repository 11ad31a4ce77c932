#pragma once

#include <vector>

#include "core/BitMask.h"
#include "core/JobServer.h"
#include "core/SharedPtr.h"
#include "feature/FeatureCorrespondence.h"
#include "model/PerspectiveCamera.h"

class FeatureImage;

// A frame-pair correlator: finds, for the 2-D points of the first frame (already tracked), the
// matching points of the second frame and records each match as a correspondence. The BitMask word
// holds the mode bits. Frames are borrowed from the tracking manager's frame list until the next
// SetFeatureImages. Not safe to call from two threads at once.
class FeatureCorrelator : public BitMask {
 public:
  enum Mode : unsigned int {
    eReverse = 1,     // the pass runs from later to earlier frames; links still follow the sequence
    eTaggedOnly = 2,  // track only points with the tag flag 32, find no new points
  };

  // No mode bits, no frames, no results, default preset camera, no job server.
  FeatureCorrelator();
  FeatureCorrelator(const FeatureCorrelator&) = delete;
  FeatureCorrelator& operator=(const FeatureCorrelator&) = delete;
  virtual ~FeatureCorrelator();

  // Empties the result list and clears every mode bit.
  virtual void Reset();
  // Correlates the current frame pair; returns the number of correspondences.
  virtual unsigned int Compute() = 0;
  // Every correlator of this system refuses and returns an empty pointer.
  virtual SharedPtr<FeatureCorrelator> Clone() const = 0;
  // Shares the job server (an empty one runs the jobs inline).
  virtual void SetJobServer(SharedPtr<js::JobServer> server);
  virtual unsigned int GetNumberOfLostFeatures() const { return 0; }
  virtual unsigned int GetNumberOfTrackedFeatures() const { return 0; }
  virtual double GetFractionOfLostFeatures() const { return 0.0; }
  // Hooks run at the end of SetFeatureImages and SetPresetCamera.
  virtual void OnNewFeatureImages() {}
  virtual void OnNewPresetCamera() {}

  // Stores both frames (references: a missing frame cannot be passed), then OnNewFeatureImages.
  void SetFeatureImages(FeatureImage& first, FeatureImage& second);
  // Copies the whole camera, distortion included, then OnNewPresetCamera (also when unchanged).
  void SetPresetCamera(const PerspectiveCamera& camera);
  const PerspectiveCamera& GetPresetCamera() const { return m_preset_camera; }

  const std::vector<SharedPtr<FeatureCorrespondence>>& GetFCorrList() const { return m_fcorr_list; }
  void ClearFCorrList() { m_fcorr_list.clear(); }

  FeatureImage* GetFirstImage() const { return m_first_image; }
  FeatureImage* GetSecondImage() const { return m_second_image; }
  const SharedPtr<js::JobServer>& GetJobServer() const { return m_job_server; }

 protected:
  FeatureImage* m_first_image;   // not owned
  FeatureImage* m_second_image;  // not owned
  std::vector<SharedPtr<FeatureCorrespondence>> m_fcorr_list;
  PerspectiveCamera m_preset_camera;
  SharedPtr<js::JobServer> m_job_server;
};
