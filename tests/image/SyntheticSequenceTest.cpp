// The synthetic sequence is the ground truth of the tracking tests: what its cameras say must be
// what its images show.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/MultiFormatImage.h"
#include "codec/ReadImage.h"
#include "image/SequenceFiles.h"
#include "synth/SyntheticSequence.h"

namespace {

using Options = SyntheticSequence::Options;

// Base settings that each test copies and then overrides. The fixed seed keeps runs repeatable,
// and five frames leave indices 0 to 4 valid, which the tests below rely on when they pick frames
// 2, 3 and 4.
Options SmallOptions() {
  Options o;
  o.width = 160;
  o.height = 120;
  o.frames = 5;
  o.seed = 11;
  return o;
}

// Area and centroid of a closed polygon (shoelace).
void PolygonMoments(const std::vector<double>& x, const std::vector<double>& y, double& area,
                    double& cx, double& cy) {
  // Each edge adds its cross product, so a ends up as twice the signed area. For the unit square
  // (0,0), (1,0), (1,1), (0,1) the cross products are 0, 1, 1, 0, so a = 2, sx = 3 and cx = 3 / (3
  // * 2) = 0.5.
  double a = 0, sx = 0, sy = 0;
  for (size_t i = 0; i < x.size(); ++i) {
    // The last vertex pairs with the first, so callers pass the outline without repeating its
    // start.
    const size_t j = (i + 1) % x.size();
    const double cross = x[i] * y[j] - x[j] * y[i];
    a += cross;
    sx += (x[i] + x[j]) * cross;
    sy += (y[i] + y[j]) * cross;
  }
  // The sign of a depends on the winding direction. The centroid divides by the signed value so
  // that the sign cancels; only the returned area is made positive. A polygon of zero area would
  // divide by zero here.
  area = a / 2;
  cx = sx / (3 * a);
  cy = sy / (3 * a);
  area = std::fabs(area);
}

// Exact comparison without tolerance, for values that must survive unchanged; a NaN component
// makes the vectors differ.
bool Same(const vm::Vector3& a, const vm::Vector3& b) {
  return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

// Takes the cameras through the text file and back, so a test judges what a reader of that file
// gets rather than the values in memory. A failed step is recorded but does not stop the test,
// hence callers check the number of frames themselves.
std::vector<SyntheticSequence::Frame> WrittenCameras(const SyntheticSequence& sequence,
                                                     const sequence_files::Folder& folder) {
  const std::string path = folder.Path("cameras.txt");
  EXPECT_TRUE(sequence.WriteCameras(path));
  std::vector<SyntheticSequence::Frame> frames;
  std::vector<vm::Vector3> corners;
  std::string error;
  EXPECT_TRUE(SyntheticSequence::ReadCameras(path, frames, corners, error)) << error;
  return frames;
}

// With flat shading only the box top is red, so the red coverage of the image is the projected
// top face: its area and centroid must match the polygon the written camera projects the box's
// corners to (edges subdivided, so radial distortion bends them as it bends the image).
TEST(SyntheticSequence, BoxTopShowsWhereTheWrittenCameraProjectsIt) {
  // No distortion, then both signs of it, since the two bend the edges in opposite directions.
  for (double k3 : {0.0, -0.12, 0.08}) {
    SCOPED_TRACE(k3);
    Options o = SmallOptions();
    // A single box leaves one red patch, with no second top adding to the sums and no other box
    // hiding part of it.
    o.boxes = 1;
    o.shading = SyntheticSequence::Shading::kFlat;
    o.normalized_k3 = k3;
    const SyntheticSequence sequence(o);
    ASSERT_EQ(sequence.Boxes().size(), 1u);
    sequence_files::Folder folder;
    const auto cameras = WrittenCameras(sequence, folder);
    ASSERT_EQ(cameras.size(), o.frames);
    const SyntheticSequence::Box& box = sequence.Boxes()[0];
    int checked = 0;
    for (unsigned f = 0; f < o.frames; ++f) {
      const PerspectiveCamera& camera = cameras[f].camera;
      EXPECT_DOUBLE_EQ(camera.RadialDistortionK3(),
                       sequence.Frames()[f].camera.RadialDistortionK3());
      std::vector<double> px, py;
      bool inside = true;
      constexpr int kSteps = 32;
      // Corners 4 to 7 go round the top face, and the modulo closes the loop from 7 back to 4.
      // Each edge gives 32 points and leaves out its end, which is the next edge's first point, so
      // the polygon has 128 vertices and no duplicates.
      for (int e = 0; e < 4; ++e) {
        const vm::Vector3 a = box.Corner(4 + e), b = box.Corner(4 + (e + 1) % 4);
        for (int s = 0; s < kSteps; ++s) {
          double x, y, depth;
          bool ok;
          camera.ProjectPCS(a + (b - a) * (static_cast<double>(s) / kSteps), x, y, depth, ok,
                            false);
          // One point behind the camera or near the border rules out the frame: a clipped top
          // would show less red than its full polygon covers.
          inside = inside && depth > 0 && x > 1 && y > 1 && x < o.width - 2 && y < o.height - 2;
          px.push_back(x);
          py.push_back(y);
        }
      }
      if (!inside) continue;
      double area, cx, cy;
      PolygonMoments(px, py, area, cx, cy);
      const SyntheticSequence::Image image = sequence.Render(f);
      double red = 0, rx = 0, ry = 0;
      for (unsigned y = 0; y < o.height; ++y)
        for (unsigned x = 0; x < o.width; ++x) {
          // Red counts as coverage: a pixel half covered by the top adds about 0.5, so the sum is
          // an area in pixels. The weights use the bare pixel index, so the centroids agree only
          // if the camera puts pixel centres at whole coordinates.
          const double r = (image[y * o.width + x] >> 16) / 255.0;
          red += r;
          rx += r * x;
          ry += r * y;
        }
      // Keeps the patch large enough for the tolerances to mean something. At an area of 400
      // pixels the sum may be off by 5.
      ASSERT_GT(area, 50.0);
      EXPECT_NEAR(red, area, 0.01 * area + 1.0) << "frame " << f;
      EXPECT_NEAR(rx / red, cx, 0.05) << "frame " << f;
      EXPECT_NEAR(ry / red, cy, 0.05) << "frame " << f;
      ++checked;
    }
    // Skipped frames check nothing, so at least three of the five must have been compared.
    EXPECT_GE(checked, 3);
  }
}

// Every pixel's ray meets the scene at a point the camera projects back onto that pixel: the
// renderer's back-projection and the camera's projection agree, distortion included.
TEST(SyntheticSequence, SurfacePointsProjectBackOntoTheirPixel) {
  Options o = SmallOptions();
  o.normalized_k3 = -0.1;
  const SyntheticSequence sequence(o);
  const PerspectiveCamera& camera = sequence.Frames()[2].camera;
  int hits = 0;
  // The fractional steps also try positions between pixel centres. They give 17 rows of 17 rays,
  // 289 in all, of which more than 200 must hit something.
  for (double y = 0; y < o.height; y += 7.25)
    for (double x = 0; x < o.width; x += 9.5) {
      const vm::Vector3 d = camera.LineOfSight(x, y);
      const double t = sequence.Trace(camera.C(), d);
      // A negative distance means that the ray meets nothing.
      if (t < 0) continue;
      double u, v, depth;
      bool ok;
      camera.ProjectPCS(camera.C() + d * t, u, v, depth, ok, false);
      ASSERT_TRUE(ok);
      EXPECT_NEAR(u, x, 1e-6);
      EXPECT_NEAR(v, y, 1e-6);
      ++hits;
    }
  EXPECT_GT(hits, 200);
}

TEST(SyntheticSequence, ASeedGivesOneSequence) {
  Options o = SmallOptions();
  o.supersampling = 2;
  // Two separate objects from equal options, so equal images show that the result depends on the
  // options and not on state left over from an earlier run.
  const SyntheticSequence a(o), b(o);
  EXPECT_EQ(a.Render(3), b.Render(3));
  o.seed = 12;
  const SyntheticSequence c(o);
  EXPECT_NE(a.Render(3), c.Render(3));
  EXPECT_NE(a.Frames()[3].camera.C()[0], c.Frames()[3].camera.C()[0]);

  // The pure rotation path keeps the centre; the free path moves it.
  o.rotate_only = true;
  // This sequence still has seed 12, so it is compared only with itself. The viewing direction
  // must change between its first and last frame, or a camera standing still would pass as well.
  const SyntheticSequence r(o);
  for (const auto& frame : r.Frames())
    EXPECT_TRUE(Same(frame.camera.C(), r.Frames()[0].camera.C()));
  EXPECT_FALSE(Same(r.Frames()[0].camera.A(), r.Frames()[4].camera.A()));
  EXPECT_GT((a.Frames()[0].camera.C() - a.Frames()[4].camera.C()).Length(), 1.0);
}

// The sample must be trackable everywhere, not only on a few edges: nearly every 16 x 16 window
// of the ground and boxes has gradients in two directions (smallest eigenvalue of the structure
// tensor, intensities 0 to 255).
TEST(SyntheticSequence, TextureHasCornersEverywhere) {
  Options o = SmallOptions();
  o.width = 320;
  o.height = 240;
  o.frames = 2;
  o.supersampling = 2;
  const SyntheticSequence sequence(o);
  const SyntheticSequence::Image image = sequence.Render(1);
  // Mean of the three colour channels, from 0 to 255.
  const auto grey = [&](unsigned x, unsigned y) {
    const uint32_t p = image[y * o.width + x];
    return ((p >> 16 & 255) + (p >> 8 & 255) + (p & 255)) / 3.0;
  };
  int windows = 0, textured = 0;
  for (unsigned wy = 0; wy + 16 <= o.height; wy += 16)
    for (unsigned wx = 0; wx + 16 <= o.width; wx += 16) {
      // Windows that see sky are not expected to carry texture.
      const vm::Vector3 d = sequence.Frames()[1].camera.LineOfSight(wx, wy);
      // Only the ray through the window's top left pixel decides, so a window that reaches into
      // the sky elsewhere still counts.
      if (sequence.Trace(sequence.Frames()[1].camera.C(), d) < 0) continue;
      double gxx = 0, gxy = 0, gyy = 0;
      // Leaving out a one-pixel rim keeps the central differences inside the window and gives 14 x
      // 14 samples.
      for (unsigned y = wy + 1; y < wy + 15; ++y)
        for (unsigned x = wx + 1; x < wx + 15; ++x) {
          const double gx = (grey(x + 1, y) - grey(x - 1, y)) / 2;
          const double gy = (grey(x, y + 1) - grey(x, y - 1)) / 2;
          gxx += gx * gx;
          gxy += gx * gy;
          gyy += gy * gy;
        }
      const double n = 14.0 * 14.0;
      gxx /= n, gxy /= n, gyy /= n;
      // Smaller eigenvalue of the matrix (gxx, gxy; gxy, gyy). A plain vertical edge with gxx =
      // 100 and the others 0 gives 50 - 50 = 0 and fails, while gxx = gyy = 100 with gxy = 0 gives
      // 100.
      const double min_eigen =
          (gxx + gyy) / 2 - std::sqrt((gxx - gyy) * (gxx - gyy) / 4 + gxy * gxy);
      ++windows;
      textured += min_eigen > 1.0;
    }
  ASSERT_GT(windows, 100);
  EXPECT_GE(textured, 0.9 * windows) << textured << " of " << windows;
}

TEST(SyntheticSequence, WritesNumberedFramesAndReadableCameras) {
  Options o = SmallOptions();
  o.width = 48;
  o.height = 32;
  o.frames = 3;
  o.first_file_index = 7;
  o.supersampling = 1;
  o.normalized_k3 = 0.05;
  const SyntheticSequence sequence(o);
  sequence_files::Folder folder;
  const std::string out = folder.Path("out");
  std::string error;
  ASSERT_TRUE(sequence.Write(out, "shot_", error)) << error;

  // Three frames starting at index 7 make files 7, 8 and 9, so the numbers on either side must not
  // exist.
  EXPECT_FALSE(std::filesystem::exists(out + "/shot_0006.png"));
  EXPECT_FALSE(std::filesystem::exists(out + "/shot_0010.png"));
  for (unsigned i = 0; i < 3; ++i) {
    const std::string name = out + "/" + SyntheticSequence::FileName("shot_", 7 + i);
    ReadImage reader(name.c_str());
    MultiFormatImage image;
    ASSERT_EQ(reader.ReadImageIntoMultiFormatImage(image), 0) << name;
    ASSERT_EQ(image.GetWidth(), o.width);
    const SyntheticSequence::Image expected = sequence.Render(i);
    for (unsigned y = 0; y < o.height; ++y) {
      const unsigned char* bgra = image.GetMap(0).GetLine(static_cast<int>(y));
      for (unsigned x = 0; x < o.width; ++x) {
        const uint32_t p = expected[y * o.width + x];
        // The bytes lie in memory as blue, green, red, alpha and are put together as 0x00RRGGBB.
        // Alpha is not compared, but the top byte of the rendered pixel must be 0.
        ASSERT_EQ(
            (uint32_t(bgra[4 * x + 2]) << 16) | (uint32_t(bgra[4 * x + 1]) << 8) | bgra[4 * x], p)
            << name << " " << x << "," << y;
      }
    }
  }

  std::vector<SyntheticSequence::Frame> frames;
  std::vector<vm::Vector3> corners;
  ASSERT_TRUE(SyntheticSequence::ReadCameras(out + "/cameras.txt", frames, corners, error))
      << error;
  ASSERT_EQ(frames.size(), 3u);
  ASSERT_EQ(corners.size(), 8 * sequence.Boxes().size());
  for (unsigned i = 0; i < 3; ++i) {
    const PerspectiveCamera& a = sequence.Frames()[i].camera;
    const PerspectiveCamera& b = frames[i].camera;
    EXPECT_EQ(frames[i].file_index, static_cast<int>(7 + i));
    EXPECT_TRUE(Same(b.C(), a.C()));
    // The direction A may differ by rounding in its last digits; the centre, H and V must come
    // back exactly.
    EXPECT_NEAR((b.A() - a.A()).Length(), 0.0, 1e-15);
    EXPECT_TRUE(Same(b.H(), a.H()));
    EXPECT_TRUE(Same(b.V(), a.V()));
    EXPECT_EQ(b.Width(), a.Width());
    EXPECT_EQ(b.Height(), a.Height());
    EXPECT_EQ(b.PixelSizeX(), a.PixelSizeX());
    EXPECT_EQ(b.RadialDistortionK3(), a.RadialDistortionK3());
    // Without this, a distortion lost on both sides would pass the comparison above as 0 == 0.
    EXPECT_NE(b.RadialDistortionK3(), 0.0);
  }
  // Corners are stored box after box, eight each: entry 13 is corner 5 of box 1.
  for (size_t i = 0; i < corners.size(); ++i)
    EXPECT_TRUE(Same(corners[i], sequence.Boxes()[i / 8].Corner(static_cast<int>(i % 8)))) << i;
}

TEST(SyntheticSequence, RefusesBadCameraFilesAndFolders) {
  // A valid frame line. The cases below each break one thing around or within it, and the same
  // line is accepted at the end of the test, so a refusal comes from the change and not from the
  // line itself.
  const std::string frame = "frame 1 0 0 0 0 0 1 100 0 0 0 100 0 64 48 0.5 0.5 0 0\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no header", frame},
      {"short frame", "camsolv-synthetic 1\nframe 1 0 0 0\n"},
      {"zero width", "camsolv-synthetic 1\nframe 1 0 0 0 0 0 1 100 0 0 0 100 0 0 48 0.5 0.5 0 0\n"},
      {"not finite",
       "camsolv-synthetic 1\nframe 1 0 0 nan 0 0 1 100 0 0 0 100 0 64 48 0.5 0.5 0 0\n"},
      {"extra field",
       "camsolv-synthetic 1\nframe 1 0 0 0 0 0 1 100 0 0 0 100 0 64 48 0.5 0.5 0 0 9\n"},
      {"short box", "camsolv-synthetic 1\n" + frame + "box 1 2 3\n"},
      {"unknown line", "camsolv-synthetic 1\n" + frame + "camera 1\n"},
  };
  sequence_files::Folder folder;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<SyntheticSequence::Frame> frames;
    std::vector<vm::Vector3> corners;
    std::string error;
    EXPECT_FALSE(
        SyntheticSequence::ReadCameras(folder.Write("c.txt", c.text), frames, corners, error));
    EXPECT_FALSE(error.empty());
    // The last two cases hold a good frame before the bad line, so this also checks that a failed
    // read hands back no partial list.
    EXPECT_TRUE(frames.empty());
  }
  std::vector<SyntheticSequence::Frame> frames;
  std::vector<vm::Vector3> corners;
  std::string error;
  ASSERT_TRUE(SyntheticSequence::ReadCameras(
      folder.Write("c.txt", "camsolv-synthetic 1\n# comment\n\n" + frame), frames, corners, error))
      << error;
  EXPECT_EQ(frames.size(), 1u);

  // A folder under a plain file cannot be made: an error, not a crash or a partial success.
  Options o = SmallOptions();
  o.frames = 1;
  const SyntheticSequence sequence(o);
  folder.Write("plain", "x");
  EXPECT_FALSE(sequence.Write(folder.Path("plain/sub"), "f", error));
  EXPECT_NE(error.find("cannot create the folder"), std::string::npos) << error;
}

// Rows are shared out to threads; the image must not depend on how many.
TEST(SyntheticSequenceConcurrency, ThreadsRenderTheSameImage) {
  Options o = SmallOptions();
  o.supersampling = 2;
  const SyntheticSequence one(o);
  // Only the thread count differs between the two sequences, and the images must match pixel for
  // pixel, without tolerance.
  o.threads = 3;
  const SyntheticSequence three(o);
  EXPECT_EQ(one.Render(1), three.Render(1));
}

}  // namespace
