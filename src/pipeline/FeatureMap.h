#pragma once

#include <map>
#include <vector>

#include "core/FixedMatrix.h"
#include "core/SharedPtr.h"
#include "pipeline/ListFP3D.h"

class FeatureImage;

// The reconstruction of the current tracking run: the frames that take part in it, in processing
// order, and the reconstructed 3-D points, whose ident is their position in the list. The tracking
// thread writes the point list under its write lock; other threads read it under the read lock.
// The reconstruction steps belong to the subclasses.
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

  FeatureMap();
  FeatureMap(const FeatureMap&) = delete;
  FeatureMap& operator=(const FeatureMap&) = delete;
  virtual ~FeatureMap();

  const ListFP3D& GetFPoint3DList() const { return m_fpoint3d_list; }
  // Gives p the ident of its list position and appends it under the write lock. An empty pointer is
  // refused with a warning.
  void AddFPoint3D(const SharedPtr<FeaturePoint3D>& p);
  const std::vector<SharedPtr<FeatureImage>>& GetFeatureImageList() const { return m_fimage_list; }
  // Root-mean-square reprojection error, pixels; -1 until the final estimation computed it.
  double GetFinalRMSE() const { return m_final_rmse; }
  EstimationMethod GetEstimationMethod() const { return m_estimation_method; }
  const std::vector<MovingObject>& GetMovingObjects() const { return m_moving_objects; }

 protected:
  ListFP3D m_fpoint3d_list;
  std::vector<SharedPtr<FeatureImage>> m_fimage_list;
  double m_final_rmse;
  EstimationMethod m_estimation_method;
  std::vector<MovingObject> m_moving_objects;
};
