/*
 * Checks how tracked image points are turned into centred, unit-scaled coordinates, and how the
 * links between two frames are walked. Points in pixels with the origin at the top left go through
 * a mapper that holds one or two cameras, and the result lands in an element that also holds the
 * shared correspondence. One mapper works from the image positions alone, the other projects a 3D
 * point when the first image point has one. Expected values are worked out by hand from the camera
 * constants. The last tests build links with chosen support bits and check which ones an iterator
 * returns, in which order, and how it ends.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "feature/CorrElFromCorrespondenceIcsCp.h"
#include "feature/CorrElFromCorrespondenceSimple.h"
#include "feature/CorrElement.h"
#include "feature/FeatureCorrespondenceIterator.h"
#include "image/RadialDistortion.h"
#include "model/LogCapture.h"
#include "model/TrackingFixture.h"

namespace {

using Unit = CorrElFromCorrespondenceSimple::Parameter;

// Pixel centres lie on integers, so the image centre used throughout is ((640 - 1) / 2, (480 - 1)
// / 2) = (319.5, 239.5).
constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr double kPsx = 0.01;   // mm
constexpr double kPsy = 0.012;  // mm

// A camera at the origin looking along +z with focal length 1000 px in x, principal point (cx, cy)
// in centred pixels.
PerspectiveCamera make_camera(double cx = 0.0, double cy = 0.0, double k3 = 0.0,
                              PerspectiveCamera::RD_DIM unit = PerspectiveCamera::RD_DIM_MM) {
  // fy is about 833.3 so that both axes share one metric focal length: 1000 * 0.01 = 833.3 * 0.012
  // = 10 mm.
  const double fx = 1000.0, fy = 1000.0 * kPsx / kPsy;
  PerspectiveCamera camera;
  // The principal point sits in the z components of the horizontal and vertical vectors, so a
  // point at depth Z projects to fx * X / Z + cx and fy * Y / Z + cy.
  camera.SetCamera(vm::Vector3(0, 0, 0), vm::Vector3(0, 0, 1), vm::Vector3(fx, 0, cx),
                   vm::Vector3(0, fy, cy), kWidth, kHeight, k3, kPsx, kPsy, 0.0, unit,
                   RD_Factor_Poly3);
  return camera;
}

TEST(CorrElement, SetSupportReachesTheCorrespondenceOnly) {
  CorrElement bare;
  bare.SetSupport(64, true);  // no correspondence: nothing happens
  EXPECT_TRUE(bare.corr.IsNull());

  CorrElement e;
  e.corr.AllocNew();
  e.SetSupport(64, true);
  // 65 is 64 + 1: a newly allocated correspondence already carries bit 1, and setting support adds
  // to the bits present.
  EXPECT_EQ(e.corr->GetSupportMask(), 65u);
  const CorrElement copy = e;  // shares the correspondence
  // A mask of 0 clears all bits, even with true as the second argument. The call works on a const
  // element because the mask lives in the shared correspondence.
  copy.SetSupport(0, true);
  EXPECT_EQ(e.corr->GetSupportMask(), 0u);
}

TEST(CorrElFromCorrespondenceSimple, ImageCentreIsOriginInPlainPixels) {
  CorrElFromCorrespondenceSimple mapper(make_camera(12.0, -7.0, 1e-3));
  // With all three flags off, neither the principal point (12, -7) nor the distortion 1e-3 may
  // show in the result, so the image centre must map to exactly zero.
  mapper.GetParameter() = Unit(Unit::ePixel, false, false, false);
  double x, y;
  mapper.calcCorrEl((kWidth - 1) / 2.0, (kHeight - 1) / 2.0, x, y);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
}

TEST(CorrElFromCorrespondenceSimple, DefaultGivesMillimetresFromTheCentre) {
  const CorrElFromCorrespondenceSimple mapper(make_camera());
  // The corner (0, 0) should give (-319.5 * 0.01, -239.5 * 0.012) = (-3.195, -2.874) mm.
  const double pixels[][2] = {{0, 0}, {319.5, 239.5}, {639, 479}, {100.25, 400.75}};
  for (const auto& p : pixels) {
    double x, y;
    mapper.calcCorrEl(p[0], p[1], x, y);
    EXPECT_NEAR(x, (p[0] - (kWidth - 1) / 2.0) * kPsx, 1e-12) << p[0] << "," << p[1];
    EXPECT_NEAR(y, (p[1] - (kHeight - 1) / 2.0) * kPsy, 1e-12) << p[0] << "," << p[1];
  }
}

TEST(CorrElFromCorrespondenceSimple, UnitsScaleTheCentredPixels) {
  const PerspectiveCamera camera = make_camera(10.0, 20.0);
  const double px = 500.0, py = 100.0;
  // Offsets from the principal point: 500 - 319.5 - 10 = 170.5 and 100 - 239.5 - 20 = -159.5
  // pixels.
  const double xi = px - (kWidth - 1) / 2.0 - 10.0, yi = py - (kHeight - 1) / 2.0 - 20.0;
  const double f = camera.FocalLength();  // 10 mm
  struct Case {
    Unit::CorrElUnit unit;
    double x, y;
  };
  // For x, 170.5 pixels become 1.705 mm, 0.1705 after division by the focal length, and about
  // 0.0266 when the pixel value is divided by 640 * 10. The last row casts a value outside the
  // listed units and expects plain pixels.
  const Case cases[] = {{Unit::eMillimetre, xi * kPsx, yi * kPsy},
                        {Unit::ePixel, xi, yi},
                        {Unit::eFocalNormalised, xi * kPsx / f, yi * kPsy / f},
                        {Unit::eWidthFocalNormalised, xi / (kWidth * f), yi / (kWidth * f)},
                        {static_cast<Unit::CorrElUnit>(9), xi, yi}};
  for (const Case& c : cases) {
    double x, y;
    CorrElFromCorrespondenceSimple::MapCoordinates(&x, &y, px, py, camera, c.unit, true, true,
                                                   false);
    EXPECT_NEAR(x, c.x, 1e-12) << "unit " << c.unit;
    EXPECT_NEAR(y, c.y, 1e-12) << "unit " << c.unit;
  }
}

TEST(CorrElFromCorrespondenceSimple, UndistortsAboutTheImageCentreInTheCameraUnit) {
  // Principal point 0: the distortion centre is the image centre, as the camera's own undistortion
  // has it. Millimetre and pixel coefficients of the same camera.
  const PerspectiveCamera cameras[] = {
      make_camera(0.0, 0.0, 2e-3), make_camera(0.0, 0.0, 3e-7, PerspectiveCamera::RD_DIM_PIXEL)};
  for (const PerspectiveCamera& camera : cameras) {
    CorrElFromCorrespondenceSimple mapper(camera);
    // Pixels are chosen because the camera's own undistortion, used as the reference below, takes
    // and returns centred pixels.
    mapper.GetParameter().unit = Unit::ePixel;
    const double px = 600.0, py = 30.0;
    double x, y, xu, yu;
    mapper.calcCorrEl(px, py, x, y);
    camera.Dist2Undist(px - (kWidth - 1) / 2.0, py - (kHeight - 1) / 2.0, xu, yu, true);
    EXPECT_NEAR(x, xu, 1e-9) << "unit flag " << camera.RdDim();
    EXPECT_NEAR(y, yu, 1e-9) << "unit flag " << camera.RdDim();
    // Guards against a test that passes with no undistortion at all: the point must move by more
    // than a pixel. With the millimetre camera r * r is about 14.2, so the factor differs from 1
    // by about 0.028, or 8 pixels at x = 280.5.
    EXPECT_GT(std::fabs(x - (px - (kWidth - 1) / 2.0)), 1.0) << "unit flag " << camera.RdDim();
  }
}

// A lens model that reads the third coefficient, which no built-in polynomial model uses alone.
double third_coefficient_factor(double r2, const RadialDistortionCoefficients& k, bool inverse) {
  return inverse ? 1.0 / (1.0 + k[2] * r2) : 1.0 + k[2] * r2;
}

TEST(CorrElFromCorrespondenceSimple, OnlyTheFirstTwoCoefficientsUndistort) {
  PerspectiveCamera camera = make_camera();
  camera.SetCamera(camera.C(), camera.A(), camera.H(), camera.V(), kWidth, kHeight, kPsx, kPsy,
                   RadialDistortionCoefficients(0.0, 0.0, 1e-3, 0.0), vm::Vector2(0.0, 0.0),
                   third_coefficient_factor);
  double xu, yu;
  camera.Dist2Undist(300.0, 200.0, xu, yu, true);
  ASSERT_GT(std::fabs(xu - 300.0), 1e-6);  // the camera itself would move the point
  CorrElFromCorrespondenceSimple mapper(camera);
  mapper.GetParameter().unit = Unit::ePixel;
  double x, y;
  mapper.calcCorrEl(300.0 + (kWidth - 1) / 2.0, 200.0 + (kHeight - 1) / 2.0, x, y);
  // The first two coefficients are zero, so a mapper that uses only those returns the centred
  // point unchanged although the camera's own model would shift it.
  EXPECT_DOUBLE_EQ(x, 300.0);
  EXPECT_DOUBLE_EQ(y, 200.0);
}

TEST(CorrElFromCorrespondenceSimple, MapsEachPointWithItsFrameCamera) {
  const SharedPtr<FeatureImage> f0 = make_frame(nullptr, 0), f1 = make_frame(nullptr, 1);
  const SharedPtr<FeaturePoint2D> a = add_point(f0, 100.0, 50.0), b = add_point(f1, 110.0, 55.0);
  const SharedPtr<FeatureCorrespondence> c = link(a, b);
  CorrElFromCorrespondenceSimple mapper(make_camera(), make_camera(20.0, -10.0));
  CorrElement e;
  EXPECT_TRUE(mapper.MapCorrespondence(c, &e));
  EXPECT_EQ(e.corr.GetPtr(), c.GetPtr());
  EXPECT_NEAR(e.x1, (100.0 - 319.5) * kPsx, 1e-12);
  EXPECT_NEAR(e.y1, (50.0 - 239.5) * kPsy, 1e-12);
  // The second point uses the second camera, whose principal point is (20, -10): x2 = -229.5 *
  // 0.01 = -2.295 mm and y2 = -174.5 * 0.012 = -2.094 mm.
  EXPECT_NEAR(e.x2, (110.0 - 319.5 - 20.0) * kPsx, 1e-12);
  EXPECT_NEAR(e.y2, (55.0 - 239.5 + 10.0) * kPsy, 1e-12);

  // A correspondence without both points is refused, not dereferenced.
  for (const auto& broken : {SharedPtr<FeatureCorrespondence>(), [] {
                               SharedPtr<FeatureCorrespondence> half;
                               half.AllocNew();
                               return half;
                             }()}) {
    CorrElement refused;
    EXPECT_FALSE(mapper.MapCorrespondence(broken, &refused));
    EXPECT_FALSE(CorrElFromCorrespondenceIcsCp(make_camera()).MapCorrespondence(broken, &refused));
  }

  // A single point: camera 1, x2 = y2 = 0, the element keeps its correspondence.
  EXPECT_TRUE(mapper.MapFeaturePoint2D(b, &e));
  // b lies in frame 1, yet the first camera applies here, so the offset of 20 pixels seen in x2
  // above is absent.
  EXPECT_NEAR(e.x1, (110.0 - 319.5) * kPsx, 1e-12);
  EXPECT_EQ(e.x2, 0.0);
  EXPECT_EQ(e.y2, 0.0);
  EXPECT_EQ(e.corr.GetPtr(), c.GetPtr());
}

// One linked pair of points in frames 0 and 1, without 3D points; a test that needs one attaches
// it to a, the first point of the link.
class IcsCpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    f0 = make_frame(nullptr, 0);
    f1 = make_frame(nullptr, 1);
    a = add_point(f0, 400.0, 300.0);
    b = add_point(f1, 420.0, 310.0);
    c = link(a, b);
  }
  SharedPtr<FeatureImage> f0, f1;
  SharedPtr<FeaturePoint2D> a, b;
  SharedPtr<FeatureCorrespondence> c;
};

TEST_F(IcsCpFixture, WithoutA3DPointMatchesTheSimpleMapper) {
  const PerspectiveCamera camera = make_camera(0.0, 0.0, 2e-3);
  const CorrElFromCorrespondenceIcsCp ics(camera);
  const CorrElFromCorrespondenceSimple simple(camera);
  CorrElement e, s;
  ASSERT_TRUE(ics.MapCorrespondence(c, &e));
  ASSERT_TRUE(simple.MapCorrespondence(c, &s));
  EXPECT_EQ(e.corr.GetPtr(), c.GetPtr());
  EXPECT_NEAR(e.x1, s.x1, 1e-12);
  EXPECT_NEAR(e.y1, s.y1, 1e-12);
  EXPECT_NEAR(e.x2, s.x2, 1e-12);
  EXPECT_NEAR(e.y2, s.y2, 1e-12);
}

TEST_F(IcsCpFixture, FirstPointComesFromItsCartesian3DPoint) {
  const PerspectiveCamera camera = make_camera(5.0, -3.0, 2e-3);
  // Undistorted image of (0.1, -0.05, 2): pixel offsets f X / Z from the principal point.
  a->SetFeaturePoint3D(new_point3d(0.1, -0.05, 2.0));
  const CorrElFromCorrespondenceIcsCp ics(camera);
  CorrElement e;
  ASSERT_TRUE(ics.MapCorrespondence(c, &e));
  // 1000 * 0.1 / 2 = 50 pixels, or 0.5 mm. The image position of a, (400, 300), would give about
  // 0.755 mm before undistortion, so the two sources cannot be confused.
  EXPECT_NEAR(e.x1, 1000.0 * 0.1 / 2.0 * kPsx, 1e-9);
  EXPECT_NEAR(e.y1, (1000.0 * kPsx / kPsy) * -0.05 / 2.0 * kPsy, 1e-9);
}

TEST_F(IcsCpFixture, UnprojectableOrUnknown3DPointIsRefused) {
  const CorrElFromCorrespondenceIcsCp ics(make_camera());
  CorrElement e;
  // Marker values show whether a refused call has touched the coordinates.
  e.x1 = e.y1 = e.x2 = e.y2 = 7.0;
  a->SetFeaturePoint3D(new_point3d(0.1, 0.1, -2.0));  // behind the camera
  EXPECT_FALSE(ics.MapCorrespondence(c, &e));
  // The correspondence is stored even when mapping fails, so a caller must go by the return value
  // and not by whether corr is set.
  EXPECT_EQ(e.corr.GetPtr(), c.GetPtr());
  EXPECT_EQ(e.x1, 7.0);  // not written

  // A type from outside (a damaged project): refused with a warning, the process goes on.
  a->GetFeaturePoint3D()->SetZ(2.0);
  a->GetFeaturePoint3D()->SetCoordSystemType(static_cast<FeaturePoint3D::CoordSystemType>(5));
  LogCapture log;
  EXPECT_FALSE(ics.MapCorrespondence(c, &e));
  EXPECT_TRUE(log.Has("Warning: type of coordinate system unknown: (5) !"));
}

TEST(FeatureCorrespondenceIterator, YieldsTheLinksThatPassTheMask) {
  const SharedPtr<FeatureImage> f0 = make_frame(nullptr, 0), f1 = make_frame(nullptr, 1);
  const unsigned masks[] = {1, 0, 2, 4, 6, 3};
  std::vector<SharedPtr<FeatureCorrespondence>> links;
  for (unsigned m : masks) {
    links.push_back(link(add_point(f0), add_point(f1)));
    // New links start with bit 1 set, so the mask is cleared first; otherwise the entries 0, 2, 4
    // and 6 would also match mask 1.
    links.back()->SetSupport(0, false);
    if (m != 0) links.back()->SetSupport(m, true);
  }
  add_point(f1);  // no link

  struct Case {
    unsigned mask;
    bool previous;
    std::vector<int> expected;  // indices into links
  };
  // A link passes when it shares at least one bit with the mask: 6 accepts 2, 4, 6 and 3, while 1
  // accepts 1 and 3. Mask 0 accepts only links with no support bits.
  const Case cases[] = {{0, true, {1}}, {6, true, {2, 3, 4, 5}},  {1, true, {0, 5}},
                        {8, true, {}},  {6, false, {2, 3, 4, 5}}, {1, false, {0, 5}}};
  for (const Case& c : cases) {
    // Previous links are reached from the later frame and next links from the earlier one. Points
    // were added in link order to both, so the two directions give the same lists.
    FeatureCorrespondenceIterator it(c.previous ? *f1 : *f0, c.mask, c.previous);
    std::vector<int> got;
    for (SharedPtr<FeatureCorrespondence> corr = it.Next(); !corr.IsNull(); corr = it.Next())
      for (size_t i = 0; i < links.size(); ++i)
        if (links[i].GetPtr() == corr.GetPtr()) got.push_back(static_cast<int>(i));
    EXPECT_EQ(got, c.expected) << "mask " << c.mask << " previous " << c.previous;
    EXPECT_TRUE(it.Next().IsNull()) << "stays at the end";
  }

  FeatureCorrespondenceIterator forward(*f0, 6, false);
  EXPECT_EQ(forward.Next().GetPtr(), links[2].GetPtr());
  FeatureCorrespondenceIterator copy = forward;  // by value: continues on its own
  EXPECT_EQ(copy.Next().GetPtr(), links[3].GetPtr());
  EXPECT_EQ(forward.Next().GetPtr(), links[3].GetPtr());
  // Init rewinds to the first matching link.
  forward.Init();
  EXPECT_EQ(forward.Next().GetPtr(), links[2].GetPtr());

  FeatureCorrespondenceIterator none(*f1, 1, false);  // the later frame has no next links
  EXPECT_TRUE(none.Next().IsNull());
}

TEST(FeatureCorrespondenceIterator, EmptyFrameEndsAtOnce) {
  const SharedPtr<FeatureImage> frame = make_frame(nullptr, 0);
  FeatureCorrespondenceIterator it(*frame, 1, true);
  EXPECT_TRUE(it.Next().IsNull());
}

}  // namespace
