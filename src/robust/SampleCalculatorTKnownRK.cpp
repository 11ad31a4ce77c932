/*
 * Derives translation directions from how two points move between (x1, y1) and (x2, y2).
 * CalcParameter intersects the two displacement lines, scales the result to a unit vector and
 * corrects its signs from the observed motion. That gives the first two hypotheses; a separate
 * test on small displacements may add a third. The list points at member objects, so each call
 * overwrites what the previous one offered.
 */
#include "robust/SampleCalculatorTKnownRK.h"

#include <cmath>
#include <iostream>

#include "core/Logging.h"
#include "feature/CorrElFromCorrespondenceSimple.h"

SampleCalculatorTKnownRK::SampleCalculatorTKnownRK() : BitMask(7) {}

SampleCalculatorTKnownRK::~SampleCalculatorTKnownRK() = default;

bool SampleCalculatorTKnownRK::CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                                        CorrElement* e) const {
  const CorrElFromCorrespondenceSimple mapper(m_init_camera);
  return mapper.MapCorrespondence(c, e);
}

void SampleCalculatorTKnownRK::CalcParameter(const std::vector<const CorrElement*>& sample) {
  m_parameter_sets.clear();
  m_first.SetInvalid(false);
  if (sample.size() != 2) {
    logging::Message(logging::Warning,
                     "o_ParameterSetPTZCamera::CalcParameter: parameter list len should be 2");
    // GetFirst still returns the member with its old direction although the list is empty, so it
    // is marked too.
    m_first.SetInvalid(true);
    return;
  }
  const double a0x = sample[0]->x1, a0y = sample[0]->y1, b0x = sample[0]->x2, b0y = sample[0]->y2;
  const double a1x = sample[1]->x1, a1y = sample[1]->y1, b1x = sample[1]->x2, b1y = sample[1]->y2;
  const double F = m_first.FocalLength();

  // Focus of expansion: where the two displacement lines meet. Parallel lines (m = 0) give no
  // finite direction.
  const double m = (a0y - b0y) * (a1x - b1x) - (a1y - b1y) * (a0x - b0x);
  // Dividing by F expresses the intersection in focal lengths, matching the depth of 1 used below.
  // With m = 0 the quotients are not finite; they are tested before use.
  const double ox = -(-a0x * b0y * a1x + a0x * b0y * b1x + a0x * a1x * b1y - a0x * b1x * a1y +
                      b0x * a0y * a1x - b0x * a1x * b1y + b0x * b1x * a1y - b0x * a0y * b1x) /
                    (F * m);
  const double oy = -(b1y * b0x * a0y - a1y * b0x * a0y - a0y * a1x * b1y + a0y * b1x * a1y +
                      a1y * a0x * b0y + b0y * a1x * b1y - b0y * b1x * a1y - b1y * a0x * b0y) /
                    (F * m);
  if (m != 0.0 && std::isfinite(ox) && std::isfinite(oy)) {
    // Scales (ox, oy, 1) to unit length: ox = oy = 2 gives n = 1/3 and the direction (2/3, 2/3,
    // 1/3).
    const double n = 1.0 / std::sqrt(ox * ox + oy * oy + 1.0);
    double dx = n * ox, dy = n * oy;
    bool invalid = false;
    // When both points move the same way along an axis, that motion decides the sign: x falling
    // from 3 to 1 and from 2 to 1 turns dx = -0.4 into 0.4. Opposite motions mark the hypothesis
    // invalid, but it is still listed.
    if (a0x > b0x && a1x > b1x && dx < 0.0) dx = -dx;
    if (a0x < b0x && a1x < b1x && dx > 0.0) dx = -dx;
    if ((a0x > b0x && a1x < b1x) || (a0x < b0x && a1x > b1x)) invalid = true;
    if (a0y > b0y && a1y > b1y && dy < 0.0) dy = -dy;
    if (a0y < b0y && a1y < b1y && dy > 0.0) dy = -dy;
    if ((a0y > b0y && a1y < b1y) || (a0y < b0y && a1y > b1y)) invalid = true;
    m_first.SetDirection(dx, dy, n, n);
    m_first.SetInvalid(invalid);
    m_first.SetBitMask(*this);
    // Copied only after the flag and bit mask are set, so that both hypotheses share them and
    // differ just in the sign of n.
    m_second = m_first;
    m_second.SetDirection(dx, dy, -n, -n);
    m_parameter_sets.push_back(&m_first);
    m_parameter_sets.push_back(&m_second);
  }

  // Small motions, judged on the magnitudes of the displacements.
  const bool small_y = std::fabs(a0y - b0y) < kSmallMotion && std::fabs(a1y - b1y) < kSmallMotion;
  const bool small_x = std::fabs(a0x - b0x) < kSmallMotion && std::fabs(a1x - b1x) < kSmallMotion;
  // Also reached for parallel lines, where this may be the only hypothesis. Displacements b - a of
  // (3, 0.2) and (2, 0.1) are small in y only and give (-1, 0, 0).
  if (small_x || small_y) {
    m_third.SetRefValues(m_first);
    m_third.SetInvalid(false);
    if (small_x && small_y)
      m_third.SetDirection(0.0, 0.0, 0.0, 1.0);
    else if (small_y)
      m_third.SetDirection(a0x < b0x && a1x < b1x ? -1.0 : 1.0, 0.0, 0.0, 1.0);
    else
      m_third.SetDirection(0.0, a0y < b0y && a1y < b1y ? -1.0 : 1.0, 0.0, 1.0);
    m_parameter_sets.push_back(&m_third);
  }
}

void SampleCalculatorTKnownRK::Print() const {
  std::cout << "SampleCalculatorTKnownRK:" << std::endl
            << "dx " << m_first.dx() << ", dy " << m_first.dy() << ", dz " << m_first.dz() << ", k "
            << m_first.k() << std::endl;
}
