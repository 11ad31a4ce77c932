#pragma once

#include <list>

#include "robust/ParameterSetPTRZ.h"
#include "robust/SampleCalculator.h"

// Two-point hypotheses for a camera that only turns and zooms: a best-first search from the
// identity that linearises each node (zoom from a quadratic, the three angle increments from a
// 3 x 3 system) until nodes map both sample points onto their partners. Elements are millimetres
// from the principal point, undistorted; a first point with a 3-D point is replaced by its image in
// the current camera.
class SampleCalculatorPTRZ : public SampleCalculator {
 public:
  struct Parameter {
    Parameter(unsigned max_depth_ = 15, double accept_error_ = 1e-6, double zoom_limit_ = 1000.0,
              double angle_limit_ = 6.283185307179586, unsigned stall_limit_ = 3,
              unsigned max_solutions_ = 4, unsigned single_branch_depth_ = 5)
        : max_depth(max_depth_),
          accept_error(accept_error_),
          zoom_limit(zoom_limit_),
          angle_limit(angle_limit_),
          stall_limit(stall_limit_),
          max_solutions(max_solutions_),
          single_branch_depth(single_branch_depth_) {}

    unsigned max_depth;            // a node is refined only below this depth
    double accept_error;           // pixels; a node below this is a solution
    double zoom_limit;             // zooms must lie in [1 / limit, limit]
    double angle_limit;            // radians; larger increments are dropped
    unsigned stall_limit;          // refinements without improvement that end a branch
    unsigned max_solutions;        // the search stops with this many
    unsigned single_branch_depth;  // from here on only the zoom nearer 1 is followed
  };

  // Tolerances of the duplicate test between a node and the stored solutions.
  static constexpr double kDuplicateMatrixTolerance = 0.01;
  static constexpr double kDuplicateZoomTolerance = 0.01;

  SampleCalculatorPTRZ();
  ~SampleCalculatorPTRZ() override;

  Parameter& GetParameter() { return m_parameter; }
  const Parameter& GetParameter() const { return m_parameter; }

  int NCorr() const override { return 2; }
  double InverseCumulativeChiSquare() const override { return 9.21; }
  // Up to max_solutions hypotheses, in the order found; another sample size than two writes a
  // message to the standard error stream and gives none.
  void CalcParameter(const std::vector<const CorrElement*>& sample) override;
  bool CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                CorrElement* e) const override;
  void Print() const override;

  const std::list<ParameterSetPTRZ>& GetSolutions() const { return m_solutions; }

  // z is a usable zoom: positive and within [1 / limit, limit].
  static bool CheckZoom(double z, double limit) {
    return z > 0.0 && z <= limit && z >= 1.0 / limit;
  }
  // -1 when z1 deviates more from 1 than z0, 1 when z0 deviates more, else 0.
  static int CompareZoom(double z0, double z1);

 private:
  struct CalcParam;
  void CalcParameterSub(const CorrElement& e0, const CorrElement& e1);
  double NodeError(const CalcParam& node, const CorrElement& e0, const CorrElement& e1) const;

  std::list<ParameterSetPTRZ> m_solutions;  // stable addresses for the base's pointers
  Parameter m_parameter;
};
