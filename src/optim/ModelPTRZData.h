#pragma once

#include <vector>

#include "core/Matrix.h"
#include "core/SharedPtr.h"
#include "core/Vector.h"
#include "feature/CorrElFromCorrespondenceIcsCp.h"
#include "feature/CorrElement.h"
#include "feature/FeatureCorrespondence.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "model/PerspectiveCamera.h"
#include "optim/ModelPTRZ.h"

// The measurements of ModelPTRZ: correspondence elements in millimetres from each frame's principal
// point, undistorted (a first point with a 3-D point replaced by that point's image), and the
// focal length of the camera the turn is measured from. Every fit starts from (0, 0, 0, 1).
class ModelPTRZData {
 public:
  ModelPTRZData();

  // The focal length (mm) handed to every input; the elements stay, so a focal search can change
  // only this between fits.
  void SetCurrentCamera(const PerspectiveCamera& camera);
  // Replaces the elements by the mapped correspondences in list order (those the mapper rejects are
  // left out) and takes first's focal length.
  void SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                          const PerspectiveCamera& first, const PerspectiveCamera& second);
  // The same for what the iterator yields from its current position to its end.
  void SetCorrespondences(FeatureCorrespondenceIterator it, const PerspectiveCamera& first,
                          const PerspectiveCamera& second);

  const std::vector<double>& GetInitialParameters() const { return m_init_params; }
  unsigned GetNumberOfParameters() const { return 4; }
  unsigned GetNumberOfMeasurePoints() const { return static_cast<unsigned>(m_measurements.size()); }
  void GetModelInput(unsigned i, ModelPTRZInput* input) const;
  // values[0], values[1] = the second point of element i.
  void GetMeasuredValues(unsigned i, double* values) const;

  // All measure points at once for the dense optimiser: residual[2i + k] = measured minus
  // predicted, alpha = J^T J, beta = J^T r (ModelPTRZ::NormalEquations).
  void NormalEquations(const std::vector<double>& params, double* residual, vm::Matrix& alpha,
                       vm::Vector& beta) const;

  const std::vector<CorrElement>& GetMeasurements() const { return m_measurements; }
  double GetFocalLength() const { return m_focal; }

  // elements = the correspondences of list mapped with the two cameras, rejects left out.
  static void MapCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                 const PerspectiveCamera& first, const PerspectiveCamera& second,
                                 std::vector<CorrElement>* elements);
  // The correspondences the iterator yields until its end, in order.
  static std::vector<SharedPtr<FeatureCorrespondence>> Collect(FeatureCorrespondenceIterator& it);

 private:
  // Appends c mapped by mapper unless the mapper rejects it.
  static void Append(const CorrElFromCorrespondenceIcsCp& mapper,
                     const SharedPtr<FeatureCorrespondence>& c, std::vector<CorrElement>* elements);
  // The coordinates of the elements as columns, then the count line.
  void Finish();

  std::vector<double> m_init_params;  // (pan, tilt, roll, zoom) = (0, 0, 0, 1)
  std::vector<CorrElement> m_measurements;
  std::vector<double> m_x1, m_y1, m_x2, m_y2;  // the elements' coordinates as columns
  double m_focal;  // mm
};
