/*
 * Searches for turn and zoom hypotheses that carry two first points onto their partners. A
 * priority queue hands out the node with the smallest pixel error; that node is dropped, stored as
 * a solution, or refined into at most two children that go back into the queue. The search ends
 * when the queue runs empty or enough solutions are stored, and only then are pointers to them
 * published in the base's list. Those pointers refer to the solution list, which the next sample
 * clears.
 */
#include "robust/SampleCalculatorPTRZ.h"

#include <cmath>
#include <iostream>
#include <queue>

#include "core/PolynomialRoots.h"
#include "feature/CorrElFromCorrespondenceIcsCp.h"

// One node of the search: the images of both sample points under its hypothesis.
struct SampleCalculatorPTRZ::CalcParam {
  double xi0, eta0, xi1, eta1;  // mm from the principal point
  ParameterSetPTRZ hypothesis;
  double error;           // pixels
  double previous_error;  // of the parent
  unsigned depth;
  // Refinements in a row that brought no improvement; a child inherits the count from its parent.
  unsigned stall;

  bool operator<(const CalcParam& other) const { return error < other.error; }
  // The standard queue puts the largest element on top; the reversed comparison brings the
  // smallest error there instead.
  struct Greater {
    bool operator()(const CalcParam& a, const CalcParam& b) const { return b < a; }
  };
};

namespace {

// Treats a zoom and its reciprocal alike: 2 gives 1 - 1/2 = 0.5, and 0.5 gives 1 - 0.5 = 0.5.
double deviation_from_one(double z) { return std::fabs(z) < 1.0 ? 1.0 - z : 1.0 - 1.0 / z; }

double det3(double a00, double a01, double a02, double a10, double a11, double a12, double a20,
            double a21, double a22) {
  return a00 * (a11 * a22 - a12 * a21) - a01 * (a10 * a22 - a12 * a20) +
         a02 * (a10 * a21 - a11 * a20);
}

}  // namespace

SampleCalculatorPTRZ::SampleCalculatorPTRZ() = default;

SampleCalculatorPTRZ::~SampleCalculatorPTRZ() = default;

int SampleCalculatorPTRZ::CompareZoom(double z0, double z1) {
  const double d0 = deviation_from_one(z0);
  const double d1 = deviation_from_one(z1);
  if (d1 > d0) return -1;
  if (d0 > d1) return 1;
  return 0;
}

bool SampleCalculatorPTRZ::CorrElFromCorrespondence(const SharedPtr<FeatureCorrespondence>& c,
                                                    CorrElement* e) const {
  const CorrElFromCorrespondenceIcsCp mapper(m_current_camera);
  return mapper.MapCorrespondence(c, e);
}

void SampleCalculatorPTRZ::CalcParameter(const std::vector<const CorrElement*>& sample) {
  m_parameter_sets.clear();
  m_solutions.clear();
  if (sample.size() != 2) {
    std::cerr << "o_ParameterSetPTZCamera::CalcParameter: parameter list len should be 2\n";
    return;
  }
  CalcParameterSub(*sample[0], *sample[1]);
  for (ParameterSetPTRZ& s : m_solutions) m_parameter_sets.push_back(&s);
}

// Root mean square, over the two points, of the distance between image and partner. Dividing by
// the pixel size turns millimetres into pixels; distances of 3 and 4 pixels give sqrt((9 + 16) /
// 2), about 3.54.
double SampleCalculatorPTRZ::NodeError(const CalcParam& node, const CorrElement& e0,
                                       const CorrElement& e1) const {
  const double w = m_current_camera.PixelSizeX();
  const double h = m_current_camera.PixelSizeY();
  const double dx0 = (e0.x2 - node.xi0) / w, dx1 = (e1.x2 - node.xi1) / w;
  const double dy0 = (e0.y2 - node.eta0) / h, dy1 = (e1.y2 - node.eta1) / h;
  return std::sqrt((dx0 * dx0 + dx1 * dx1 + dy0 * dy0 + dy1 * dy1) * 0.5);
}

void SampleCalculatorPTRZ::CalcParameterSub(const CorrElement& e0, const CorrElement& e1) {
  const Parameter& P = m_parameter;
  std::priority_queue<CalcParam, std::vector<CalcParam>, CalcParam::Greater> queue;
  {
    // The root's images are the first points themselves. Its huge previous error makes the first
    // stall test count as an improvement.
    CalcParam root{e0.x1, e0.y1, e1.x1, e1.y1, ParameterSetPTRZ(m_current_camera), 0.0, 1e38, 1, 0};
    root.error = NodeError(root, e0, e1);
    queue.push(root);
  }
  const double X0 = e0.x2, Y0 = e0.y2, X1 = e1.x2, Y1 = e1.y2;
  while (!queue.empty()) {
    // Copied, because pop destroys the element that top refers to.
    CalcParam node = queue.top();
    queue.pop();
    bool duplicate = false;
    // Tested before acceptance and refinement, so a branch that closes in on a known solution ends
    // here instead of storing it twice.
    for (const ParameterSetPTRZ& s : m_solutions)
      if (node.hypothesis.NearlyEqual(s, kDuplicateMatrixTolerance, kDuplicateZoomTolerance)) {
        duplicate = true;
        break;
      }
    if (duplicate) continue;
    if (node.error < P.accept_error) {
      m_solutions.push_back(node.hypothesis);
      if (m_solutions.size() >= P.max_solutions) break;
      continue;
    }
    // Comes after the acceptance test, so a node at the depth limit can still become a solution
    // but has no children.
    if (node.depth >= P.max_depth) continue;
    // With a limit of 3, errors of 10, 12, 13 and 13 along a branch give counts 0, 1, 2 and 3, and
    // the fourth node is dropped.
    node.stall = node.error < node.previous_error ? 0 : node.stall + 1;
    if (node.stall >= P.stall_limit) continue;

    // Refinement: linearise about the node's images.
    const double F = node.hypothesis.GetRefCamera().FocalLength() * node.hypothesis.GetZoom();
    // F already contains the node's zoom, so the roots below are zoom factors relative to this
    // node, and the zoom limit applies to the single step.
    const double F2 = F * F, F4 = F2 * F2;
    const double x0 = node.xi0, y0 = node.eta0, x1 = node.xi1, y1 = node.eta1;
    const double c2 = F4 * ((y1 - y0) * (y1 - y0) + (x1 - x0) * (x1 - x0));
    const double S =
        (Y0 + Y1) * (x1 * x1 * y0 + x0 * x0 * y1) + (Y0 - Y1) * (y1 * y1 * y0 - y0 * y0 * y1) -
        2.0 * (x0 * x1 * (Y0 * y0 + Y1 * y1) + y0 * y1 * (X0 * x0 + X1 * x1)) +
        (X0 + X1) * (y1 * y1 * x0 + y0 * y0 * x1) + (X0 - X1) * (x1 * x1 * x0 - x0 * x0 * x1);
    const double c1 = F4 * ((Y0 - Y1) * (y1 - y0) + (X0 - X1) * (x1 - x0)) + F2 * S;
    const double c0 =
        F2 * (Y0 * Y1 * (y1 - y0) * (y1 - y0) + X0 * X1 * (x1 - x0) * (x1 - x0) +
              (x0 * y0 + x1 * y1) * (X1 * Y0 + X0 * Y1) -
              2.0 * (X1 * x1 * Y0 * y0 + X0 * x0 * Y1 * y1)) +
        (X1 * Y0 - X0 * Y1) * (x0 * y0 * (y1 * y1 - x1 * x1) + x1 * y1 * (x0 * x0 - y0 * y0)) +
        (X0 * X1 + Y0 * Y1) * (x1 * y0 - x0 * y1) * (x1 * y0 - x0 * y1);
    double roots[2];
    const int nroots = real_poly2_zeros(roots, c2, c1, c0, false);
    double zooms[2];
    int nz = 0;
    for (int i = 0; i < nroots; ++i)
      if (CheckZoom(roots[i], P.zoom_limit)) zooms[nz++] = roots[i];
    if (nz == 2) {
      // Puts the zoom nearer 1 first, so that cutting nz to 1 keeps it: 4 and 0.5 deviate by 0.75
      // and 0.5 and are swapped. With the default of 5, only depths 1 to 4 can fork, which leaves
      // at most 16 nodes at depth 5.
      if (CompareZoom(zooms[0], zooms[1]) > 0) std::swap(zooms[0], zooms[1]);
      if (node.depth >= P.single_branch_depth) nz = 1;
    }
    for (int i = 0; i < nz; ++i) {
      const double z = zooms[i];
      // Columns t, p, r; rows for x of point 0, y of point 0, x of point 1.
      const double a00 = -y0 * X0, a01 = X0 * x0 + z * F2, a02 = -z * F * y0;
      const double a10 = -(z * F2 + Y0 * y0), a11 = Y0 * x0, a12 = z * F * x0;
      const double a20 = -y1 * X1, a21 = X1 * x1 + z * F2, a22 = -z * F * y1;
      // The right-hand sides vanish when scaling the node's images by z already gives the
      // partners; the angle increments are then zero unless D is zero.
      const double b0 = F * (z * x0 - X0), b1 = F * (z * y0 - Y0), b2 = F * (z * x1 - X1);
      const double D = det3(a00, a01, a02, a10, a11, a12, a20, a21, a22);
      // Cramer's rule: each numerator is the determinant with the column of its unknown replaced
      // by b.
      const double Nt = det3(b0, a01, a02, b1, a11, a12, b2, a21, a22);
      const double Np = det3(a00, b0, a02, a10, b1, a12, a20, b2, a22);
      const double Nr = det3(a00, a01, b0, a10, a11, b1, a20, a21, b2);
      // Rejects quotients beyond about 1e38, including a zero D under a nonzero numerator. Testing
      // |N| > |D| first keeps D / N from dividing by zero.
      bool singular = false;
      for (double N : {Nt, Np, Nr})
        if (std::fabs(N) > std::fabs(D) && std::fabs(D / N) < 1e-38) singular = true;
      if (singular) continue;
      const double t = Nt / D, p = Np / D, r = Nr / D;
      // 0 / 0 passes the test above; a NaN would pass the angle limit too.
      if (!std::isfinite(t) || !std::isfinite(p) || !std::isfinite(r)) continue;
      if (std::fabs(p) > P.angle_limit || std::fabs(t) > P.angle_limit ||
          std::fabs(r) > P.angle_limit)
        continue;
      CalcParam child = node;
      child.hypothesis.ApplyPTRZ(p, t, r, z);
      // Projects the original first points through the whole updated hypothesis, not the node's
      // images, so the error of the linearisation does not build up from step to step. A failed
      // projection drops the child.
      if (!child.hypothesis.Project(e0.x1, e0.y1, child.xi0, child.eta0) ||
          !child.hypothesis.Project(e1.x1, e1.y1, child.xi1, child.eta1))
        continue;
      child.previous_error = node.error;
      child.error = NodeError(child, e0, e1);
      child.depth = node.depth + 1;
      queue.push(child);
    }
  }
}

void SampleCalculatorPTRZ::Print() const {
  std::cout << "SampleCalculatorPTRZ: ";
  int i = 0;
  for (const ParameterSetPTRZ& s : m_solutions) {
    double pan, tilt, roll, zoom;
    s.GetParam(&pan, &tilt, &roll, &zoom);
    // Degrees per radian, 180 / pi; the stored angles are in radians.
    constexpr double deg = 57.29577951308232;
    std::cout << i++ << ": "
              << "\tpan[deg] = " << pan * deg << "\ttilt[deg] = " << tilt * deg
              << "\troll[deg] = " << roll * deg << "\tzoom = " << zoom << std::endl;
  }
}
