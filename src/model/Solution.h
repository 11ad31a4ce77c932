#pragma once

#include <string>
#include <vector>

#include "core/SharedPtr.h"
#include "core/UIDBase.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"

class FeatureImage;
class FeatureMap;

// A stored reconstruction: a private copy of every frame's camera and, for every reconstructed
// 3-D point, the shared point with the first and last 2-D point of the track that observes it.
// Frames and points are shared with the tracking data; a solution keeps them alive.
class Solution : public UIDBase {
 public:
  struct LinkedCamera {
    LinkedCamera();

    PerspectiveCamera m_camera;  // copy at conversion time
    SharedPtr<FeatureImage> m_frame;
    float m_frame_error;  // the frame's mean squared reprojection error; -1 unknown
  };

  struct LinkedPoint3D {
    SharedPtr<FeaturePoint3D> m_fpoint3d;
    SharedPtr<FeaturePoint2D> m_first;
    SharedPtr<FeaturePoint2D> m_last;
  };

  // Empty; error -1, method 1 (free move), name "Undefined".
  Solution();
  // A new identifier; both lists (sharing frames and points), error, method and name are copied.
  Solution(const Solution& other);
  // Copies the same data; the target keeps its identifier.
  Solution& operator=(const Solution& other);
  ~Solution() override;

  // A null name is ignored.
  void SetName(const char* name);
  // Null when the name is empty.
  const char* GetName() const { return m_name.empty() ? nullptr : m_name.c_str(); }
  float GetFinalRMSE() const { return m_final_rmse; }
  int GetEstimationMethod() const { return m_estimation_method; }
  const std::vector<LinkedPoint3D>& GetLinkedPoints() const { return m_linked_points; }
  const std::vector<LinkedCamera>& GetLinkedCameras() const { return m_linked_cameras; }

  // Appends a copy of the frame's camera (distortion included), the frame and its error.
  void AddLinkedCamera(const SharedPtr<FeatureImage>& frame);
  // Appends (first's 3-D point, first, last); refused with a warning when first has no 3-D point.
  // last is stored as given, also when empty.
  void AddLinkedPoint3D(SharedPtr<FeaturePoint2D>& first, SharedPtr<FeaturePoint2D>& last);
  // Empties both lists, error -1, method 1; the name stays.
  void Clear();
  // Frame index of the first / last linked camera's frame; -1 without cameras.
  long GetStartIndex() const;
  long GetEndIndex() const;

  // Fills destination from the map: a camera per frame of the map's frame list and, per 3-D point
  // in list order, its first observation in frame order (active point lists) and the last point
  // of the forward walk along that track that still observes it. A 3-D point that no 2-D point
  // observes is skipped with a warning. False, destination unchanged, for a null destination or a
  // map without 3-D points.
  static bool ConvertFeatureMapToSolution(const FeatureMap& map, Solution* destination);

 private:
  std::vector<LinkedPoint3D> m_linked_points;
  std::vector<LinkedCamera> m_linked_cameras;
  float m_final_rmse;
  int m_estimation_method;
  std::string m_name;
};
