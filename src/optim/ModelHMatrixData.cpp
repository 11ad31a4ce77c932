/*
 * Holds what a homography fit with distortion reads: point pairs, cameras, start values and a copy
 * of the settings. SetCorrespondences stores the settings and converts the points;
 * SetInitialParameters then sizes and fills the start vector by those settings, which is why it
 * has to come second. During the fit, GetModelInput joins one stored pair with the two camera
 * pointers.
 */
#include "optim/ModelHMatrixData.h"

#include "core/Logging.h"
#include "model/FeaturePoint2D.h"

namespace {

// Millimetres from the camera's principal point, distortion kept.
void to_millimetres(const PerspectiveCamera& camera, const FeaturePoint2D& p, double& x,
                    double& y) {
  camera.pcs2ics(p[0], p[1], x, y);
  // The shift to the principal point comes before the scaling because the centre is in the same
  // units as x: 400 with centre 320 and pixel size 0.01 gives 0.8.
  x = (x - camera.CenterPointX()) * camera.PixelSizeX();
  y = (y - camera.CenterPointY()) * camera.PixelSizeY();
}

}  // namespace

// Twelve entries cover H and all four coefficients, the longest layout; SetInitialParameters cuts
// the vector to the one in force.
ModelHMatrixData::ModelHMatrixData()
    : m_init_params{1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
      m_camera0(nullptr),
      m_camera1(nullptr) {}

unsigned ModelHMatrixData::GetNumberOfParameters() const {
  int index[4];
  return m_parameter.Layout(index);
}

void ModelHMatrixData::SetCorrespondences(const std::vector<SharedPtr<FeatureCorrespondence>>& list,
                                          const PerspectiveCamera& first,
                                          const PerspectiveCamera& second,
                                          const ModelHMatrix::Parameter& parameter) {
  m_parameter = parameter;
  m_measurements.clear();
  m_measurements.reserve(list.size());
  for (const SharedPtr<FeatureCorrespondence>& c : list) {
    // A link without both points has nothing to measure.
    if (c.IsNull() || c->GetFirstFPoint().IsNull() || c->GetSecondFPoint().IsNull()) continue;
    CorrElement e;
    e.corr = c;
    to_millimetres(first, *c->GetFirstFPoint(), e.x1, e.y1);
    to_millimetres(second, *c->GetSecondFPoint(), e.x2, e.y2);
    m_measurements.push_back(e);
  }
}

void ModelHMatrixData::SetInitialParameters(const vm::Matrix& H, const PerspectiveCamera& first,
                                            const PerspectiveCamera& second) {
  int index[4];
  // Done before h33 is tested, so the vector has the layout's length and the cameras are set even
  // when H is rejected.
  m_init_params.resize(m_parameter.Layout(index), 0.0);
  m_camera0 = &first;
  m_camera1 = &second;
  const double h33 = H(2, 2);
  if (h33 == 0.0) {
    logging::Message(logging::Warning, "ModelHMatrixData::SetInitialParameters: h33==0.0 !");
    return;
  }
  const double d = h33 == 1.0 ? 1.0 : 1.0 / h33;
  // Row by row: j = 5 reads H(1, 2). With h33 = 2, an entry of 6 starts as 3.
  for (unsigned j = 0; j < 8; ++j) m_init_params[j] = H(j / 3, j % 3) * d;

  const double k[4] = {first.RadialDistortionK3(), second.RadialDistortionK3(),
                       first.RadialDistortionK5(), second.RadialDistortionK5()};
  if (m_parameter.m_variant) {
    for (int c = 0; c < 4; ++c)
      if (index[c] >= 0) m_init_params[index[c]] = k[c];
  } else {
    // index[0] and index[1] are equal here, so one write serves both cameras: 0.002 and 0.004
    // start as 0.003.
    if (index[0] >= 0) m_init_params[index[0]] = 0.5 * (k[0] + k[1]);
    if (index[2] >= 0) m_init_params[index[2]] = 0.5 * (k[2] + k[3]);
  }
}

// i must be below GetNumberOfMeasurePoints(). The camera pointers are null until
// SetInitialParameters has run.
void ModelHMatrixData::GetModelInput(unsigned i, ModelHMatrixInput* input) const {
  const CorrElement& e = m_measurements[i];
  input->m_point0.Set(e.x1, e.y1);
  input->m_point1.Set(e.x2, e.y2);
  input->m_camera0 = m_camera0;
  input->m_camera1 = m_camera1;
}

void ModelHMatrixData::GetMeasuredValues(unsigned, double* values) const {
  for (int k = 0; k < 4; ++k) values[k] = 0.0;
}
