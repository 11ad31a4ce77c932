/*
 * Solves for the homography that carries four first points onto their partners. Elements are
 * mapped with the initial camera as it stands at that moment, so the camera has to be set before
 * any mapping, and elements mapped earlier keep their old coordinates. Each solve overwrites the
 * one stored hypothesis, so a result worth keeping must be copied before the next sample.
 */
#include "robust/SampleCalculatorHMatrix.h"

#include <iostream>

#include "core/Decompositions.h"
#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "model/FeaturePoint2D.h"

SampleCalculatorHMatrix::SampleCalculatorHMatrix() = default;

SampleCalculatorHMatrix::~SampleCalculatorHMatrix() = default;

bool SampleCalculatorHMatrix::CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                                       CorrElement* e) const {
  // The mapping of a mapper on the initial camera with its default settings, without the copies
  // of the camera that building a mapper per element would cost.
  e->corr = c;
  // The correspondence is stored before this test, so a refused element still refers to it while
  // its coordinates stay unwritten.
  if (c.IsNull() || c->GetFirstFPoint().IsNull() || c->GetSecondFPoint().IsNull()) return false;
  using Mapper = CorrElFromCorrespondenceSimple;
  const Mapper::Parameter p;
  const FeaturePoint2D& first = *c->GetFirstFPoint();
  const FeaturePoint2D& second = *c->GetSecondFPoint();
  Mapper::MapCoordinates(&e->x1, &e->y1, first[0], first[1], m_init_camera, p.unit,
                         p.subtract_principal_point, p.undistort,
                         p.undistort_about_principal_point);
  Mapper::MapCoordinates(&e->x2, &e->y2, second[0], second[1], m_init_camera, p.unit,
                         p.subtract_principal_point, p.undistort,
                         p.undistort_about_principal_point);
  return true;
}

void SampleCalculatorHMatrix::CalcParameter(const std::vector<const CorrElement*>& sample) {
  m_parameter_sets.clear();
  if (sample.size() != 4) {
    logging::Message(logging::Warning,
                     "SampleCalculatorHMatrix::CalcParameter:bad no. of parameters: %d (expect 4)",
                     static_cast<int>(sample.size()));
    return;
  }
  // The 8 x 8 system with its right-hand side as a ninth column, eliminated on row pointers.
  double system[8][9];
  double* rows[8];
  for (int i = 0; i < 4; ++i) {
    const CorrElement& e = *sample[i];
    double* r = system[2 * i];
    // Multiplying x2 = (h0 x1 + h1 y1 + h2) / (h6 x1 + h7 y1 + 1) by its denominator gives this
    // linear row; y2 gives the next. For (1, 2) onto (3, 4) they are 1 2 1 0 0 0 -3 -6 | 3 and 0 0
    // 0 1 2 1 -4 -8 | 4.
    r[0] = e.x1, r[1] = e.y1, r[2] = 1.0, r[3] = 0.0, r[4] = 0.0, r[5] = 0.0;
    r[6] = -e.x2 * e.x1, r[7] = -e.x2 * e.y1, r[8] = e.x2;
    r = system[2 * i + 1];
    r[0] = 0.0, r[1] = 0.0, r[2] = 0.0, r[3] = e.x1, r[4] = e.y1, r[5] = 1.0;
    r[6] = -e.y2 * e.x1, r[7] = -e.y2 * e.y1, r[8] = e.y2;
  }
  for (int i = 0; i < 8; ++i) rows[i] = system[i];
  double h[8];
  bool solved = mat_decomp_lr(rows, 9, 8);
  // Back substitution from row 7 up, since a row needs the unknowns to its right. A failed
  // elimination skips the loop and a zero pivot ends it.
  for (int i = 8; solved && i-- > 0;) {
    const double* r = rows[i];
    double s = r[8];
    for (int j = i + 1; j < 8; ++j) s -= h[j] * r[j];
    if (r[i] == 0.0)
      solved = false;
    else
      h[i] = s / r[i];
  }
  vm::Matrix3& H = m_hypothesis.GetHMatrix().GetMatrix();
  if (solved)
    H = vm::Matrix3(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0);
  else
    H.Identity();
  // H was overwritten in place, so the inverse has to be derived again before the hypothesis is
  // listed.
  m_hypothesis.CalcInverseHMatrix();
  m_parameter_sets.push_back(&m_hypothesis);
}

void SampleCalculatorHMatrix::Print() const {
  std::cout << "\no_SampleCalculatorHMatrix::Print \n"
            << m_hypothesis.GetHMatrix().GetMatrix() << std::endl;
}

void SampleCalculatorHMatrix::OnNewInitCamera() { m_hypothesis.SetRefCamera(m_init_camera); }
