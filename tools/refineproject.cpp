// Development program: re-runs the final bundle adjustment of a solved project on its own 2-D
// tracks, from the project's cameras or from the true cameras of a rendered sequence, and writes
// the cameras it converges to as the scorer's CSV. Starting from the truth tells how far the tracks
// alone pull the cameras away (estimation error against tracking error).
//
// Usage: refineproject PROJECT.tpj OUT.csv [--start TRUTH.json|project] [--robust PX]
//                      [--iterations N] [--no-shared-focal] [--fixed-focal] [--revive] [--verbose]
//   --start        "project" (default) keeps the solved cameras and 3-D points; a truth file
//                  replaces every camera by the true one (matched by the number in the frame's
//                  file name) and re-triangulates the 3-D points with them.
//   --robust       scale of the Cauchy cost in pixels (default 0.5; 0 is plain least squares).
//   --iterations   Levenberg-Marquardt iterations (default 100; 0 only converts).
//   --no-shared-focal  one focal length per frame instead of one for all frames.
//   --fixed-focal  the focal length is not adjusted.
//   --revive       the points the reconstruction rejected (flag 2) join again: every point is
//                  re-triangulated with the start cameras before the adjustment.
// Only frames whose 2-D points observe valid Cartesian 3-D points take part. The project is read
// without its images. OUT.csv: frame,cx,cy,cz,r11..r33,focal_px,k1 (k1 empty), world-to-camera
// rows (x right, y down, z forward). Exit status: 0 done, 1 failure, 2 wrong usage.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "calib/TriangulationMultiView.h"
#include "core/Logging.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "optim/BundleAdjusterSparse.h"
#include "optim/ModelRKFPoint3DSparse.h"
#include "pipeline/CameraTrackingManager.h"
#include "project/DataBaseIn.h"
#include "project/FileScanner.h"

namespace {

using Frames = std::vector<SharedPtr<FeatureImage>>;

// Just enough JSON for the truth file: objects, arrays, numbers, strings, literals.
struct Json {
  enum Kind { eNull, eBool, eNumber, eString, eArray, eObject } kind = eNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  const Json* Get(const char* key) const {
    const auto it = fields.find(key);
    return it == fields.end() ? nullptr : &it->second;
  }
};

class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : m_s(s) {}

  Json ParseDocument() {
    Json v = ParseValue();
    SkipWS();
    if (m_i != m_s.size()) throw "trailing characters";
    return v;
  }

 private:
  void SkipWS() {
    while (m_i < m_s.size() && std::isspace(static_cast<unsigned char>(m_s[m_i]))) ++m_i;
  }
  char Peek() {
    SkipWS();
    if (m_i >= m_s.size()) throw "unexpected end";
    return m_s[m_i];
  }
  void Expect(char c) {
    if (Peek() != c) throw "unexpected character";
    ++m_i;
  }
  std::string ParseString() {
    Expect('"');
    std::string out;
    while (m_i < m_s.size() && m_s[m_i] != '"') {
      char c = m_s[m_i++];
      if (c == '\\' && m_i < m_s.size()) {
        c = m_s[m_i++];
        if (c == 'u') {  // names and file names here are ASCII: keep a placeholder
          m_i += 4;
          c = '?';
        } else if (c == 'n') {
          c = '\n';
        } else if (c == 't') {
          c = '\t';
        }
      }
      out += c;
    }
    Expect('"');
    return out;
  }
  Json ParseValue() {
    Json v;
    const char c = Peek();
    if (c == '{') {
      v.kind = Json::eObject;
      ++m_i;
      if (Peek() == '}') {
        ++m_i;
        return v;
      }
      for (;;) {
        const std::string key = ParseString();
        Expect(':');
        v.fields[key] = ParseValue();
        if (Peek() == ',') {
          ++m_i;
          continue;
        }
        Expect('}');
        return v;
      }
    }
    if (c == '[') {
      v.kind = Json::eArray;
      ++m_i;
      if (Peek() == ']') {
        ++m_i;
        return v;
      }
      for (;;) {
        v.items.push_back(ParseValue());
        if (Peek() == ',') {
          ++m_i;
          continue;
        }
        Expect(']');
        return v;
      }
    }
    if (c == '"') {
      v.kind = Json::eString;
      v.text = ParseString();
      return v;
    }
    for (const char* word : {"true", "false", "null"}) {
      if (m_s.compare(m_i, std::strlen(word), word) == 0) {
        m_i += std::strlen(word);
        v.kind = word[0] == 'n' ? Json::eNull : Json::eBool;
        v.number = word[0] == 't';
        return v;
      }
    }
    const char* begin = m_s.c_str() + m_i;
    char* end = nullptr;
    v.kind = Json::eNumber;
    v.number = std::strtod(begin, &end);
    if (end == begin) throw "bad value";
    m_i += static_cast<size_t>(end - begin);
    return v;
  }

  const std::string& m_s;
  size_t m_i = 0;
};

// A true camera of the truth file: X_cam = R (X_world - C), pixel-corner principal point.
struct TrueCamera {
  double C[3];
  double R[3][3];
  double focal_px;
  double principal_px[2];
};

double number_of(const Json* v, const char* what) {
  if (v == nullptr || v->kind != Json::eNumber) throw what;
  return v->number;
}

// Frame number -> true camera.
std::map<long, TrueCamera> read_truth(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw "cannot open the truth file";
  std::stringstream buffer;
  buffer << in.rdbuf();
  const std::string text = buffer.str();
  const Json doc = JsonParser(text).ParseDocument();
  const Json* frames = doc.Get("frames");
  if (frames == nullptr || frames->kind != Json::eArray) throw "truth file without frames";
  const double width = number_of(doc.Get("image_width"), "truth file without image_width");
  const double height = number_of(doc.Get("image_height"), "truth file without image_height");
  std::map<long, TrueCamera> cameras;
  for (const Json& f : frames->items) {
    TrueCamera t;
    const Json* C = f.Get("C");
    const Json* R = f.Get("R_world_to_camera");
    if (C == nullptr || C->items.size() != 3 || R == nullptr || R->items.size() != 3)
      throw "truth frame without C or R_world_to_camera";
    for (int i = 0; i < 3; ++i) {
      t.C[i] = number_of(&C->items[i], "bad C");
      if (R->items[i].items.size() != 3) throw "bad R_world_to_camera";
      for (int j = 0; j < 3; ++j) t.R[i][j] = number_of(&R->items[i].items[j], "bad R");
    }
    t.focal_px = number_of(f.Get("focal_px"), "truth frame without focal_px");
    t.principal_px[0] = width / 2;
    t.principal_px[1] = height / 2;
    if (const Json* pp = f.Get("principal_point_px"); pp != nullptr && pp->items.size() == 2) {
      t.principal_px[0] = number_of(&pp->items[0], "bad principal_point_px");
      t.principal_px[1] = number_of(&pp->items[1], "bad principal_point_px");
    }
    cameras[static_cast<long>(number_of(f.Get("frame"), "truth frame without frame"))] = t;
  }
  return cameras;
}

// The last run of digits of the file name (not of its folders); -1 when there is none.
long frame_number(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  long number = -1;
  for (size_t i = 0; i < name.size();) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < name.size() && std::isdigit(static_cast<unsigned char>(name[j]))) ++j;
    number = std::stol(name.substr(i, j - i));
    i = j;
  }
  return number;
}

// The reader straight into a bare manager: the plug-in's loader would also load every image
// into the cache, which is neither needed nor possible without the footage.
bool load_project(const char* path, CameraTrackingManager* manager) {
  DataBaseIn in;
  try {
    in.Open(path);
    FileScanner& scanner = in.GetScanner();
    if (in.IsBinaryMode()) {
      if (scanner.GetByte() != 0x08 || scanner.GetByte() != 0x10) throw "MKR object expected";
    } else {
      char token[16];
      scanner.GetAToken(token, sizeof(token));
      if (std::strcmp(token, "MKR") != 0 || in.GetChar() != '{') throw "MKR object expected";
    }
    in.Read(manager);
  } catch (const char* text) {
    std::fprintf(stderr, "refineproject: %s: %s (line %ld)\n", path, text, in.GetLineNum());
    return false;
  }
  return true;
}

bool observes_valid_point(const FeaturePoint2D& p) {
  const SharedPtr<FeaturePoint3D>& X = p.GetFeaturePoint3D();
  return !X.IsNull() && !X->GetBitMaskValue(2) &&
         X->GetCoordSystemType() == FeaturePoint3D::eCartesian;
}

Frames solved_frames(const CameraTrackingManager& manager) {
  Frames frames;
  for (const SharedPtr<FeatureImage>& f : manager.GetFeatureImageList())
    for (const SharedPtr<FeaturePoint2D>& p : f->GetFPointList())
      if (observes_valid_point(*p)) {
        frames.push_back(f);
        break;
      }
  return frames;
}

// Reprojection error over the observations the adjuster uses: root mean square per image
// coordinate (pixels, as the main job reports it) and the count of observations.
double rms_px(const Frames& frames, long* observations) {
  double sum = 0;
  long n = 0;
  for (const SharedPtr<FeatureImage>& f : frames) {
    const PerspectiveCamera& camera = f->GetCamera();
    for (const SharedPtr<FeaturePoint2D>& p : f->GetFPointList()) {
      if (!observes_valid_point(*p)) continue;
      double u, v;
      camera.ProjectPCS(*p->GetFeaturePoint3D(), u, v);
      sum += (u - (*p)[0]) * (u - (*p)[0]) + (v - (*p)[1]) * (v - (*p)[1]);
      ++n;
    }
  }
  *observations = n;
  return n == 0 ? 0.0 : std::sqrt(sum / (2.0 * static_cast<double>(n)));
}

// The true camera in our model: rows of R are H0, V0 and A; H and V carry the focal length and
// the centred principal point (pixels). Size, pixel size and so the millimetre scale stay the
// project's; the rendered lens has no distortion.
void set_true_camera(const TrueCamera& t, PerspectiveCamera* camera) {
  const vm::Vector3 H0(t.R[0][0], t.R[0][1], t.R[0][2]);
  const vm::Vector3 V0(t.R[1][0], t.R[1][1], t.R[1][2]);
  const vm::Vector3 A(t.R[2][0], t.R[2][1], t.R[2][2]);
  // Pixel-corner origin to centred coordinates: the half-pixel shifts of the two conventions
  // cancel, leaving the offset from width / 2.
  const double cx = t.principal_px[0] - camera->Width() / 2.0;
  const double cy = t.principal_px[1] - camera->Height() / 2.0;
  const vm::Vector3 H = H0 * t.focal_px + A * cx;
  const vm::Vector3 V = V0 * t.focal_px + A * cy;
  camera->SetCamera(vm::Vector3(t.C[0], t.C[1], t.C[2]), A, H, V, static_cast<int>(camera->Width()),
                    static_cast<int>(camera->Height()), 0.0, camera->PixelSizeX(),
                    camera->PixelSizeY(), 0.0, camera->RdDim(),
                    camera->RadialDistortionFactorFunction());
}

// Re-triangulates every valid Cartesian point from its observations in the frames; a point that
// cannot be triangulated or lands behind an observing camera is marked invalid. Returns the
// number of points kept; *dropped counts the others.
long retriangulate(const Frames& frames, long* dropped) {
  std::unordered_map<FeaturePoint3D*, std::vector<const FeaturePoint2D*>> observations;
  std::vector<FeaturePoint3D*> order;  // first sighting, so runs repeat exactly
  for (const SharedPtr<FeatureImage>& f : frames)
    for (const SharedPtr<FeaturePoint2D>& p : f->GetFPointList()) {
      if (!observes_valid_point(*p)) continue;
      auto [it, added] = observations.try_emplace(p->GetFeaturePoint3D().GetPtr());
      if (added) order.push_back(it->first);
      it->second.push_back(p.GetPtr());
    }
  TriangulationMultiView triangulation;
  long kept = 0;
  *dropped = 0;
  for (FeaturePoint3D* X : order) {
    const std::vector<const FeaturePoint2D*>& seen = observations[X];
    triangulation.Reset();
    for (const FeaturePoint2D* p : seen)
      triangulation.AddFeatureAndCamera(p, p->GetFeatureImage()->GetCamera());
    bool ok = triangulation.Compute3DPoint();
    const vm::Vector3 position = ok ? triangulation.Get3DPoint() : vm::Vector3(0, 0, 0);
    for (const FeaturePoint2D* p : seen)
      ok = ok && p->GetFeatureImage()->GetCamera().InFront(position);
    if (!ok) {
      X->SetBitMaskValue(2, true);
      ++*dropped;
      continue;
    }
    for (unsigned k = 0; k < 3; ++k) (*X)[k] = position[k];
    ++kept;
  }
  return kept;
}

bool write_csv(const char* path, const Frames& frames) {
  std::FILE* out = std::fopen(path, "w");
  if (out == nullptr) return false;
  std::fprintf(out, "frame,cx,cy,cz,r11,r12,r13,r21,r22,r23,r31,r32,r33,focal_px,k1\n");
  for (const SharedPtr<FeatureImage>& f : frames) {
    const PerspectiveCamera& c = f->GetCamera();
    const vm::Vector3 rows[3] = {c.H0(), c.V0(), c.A()};
    std::fprintf(out, "%ld,%.9f,%.9f,%.9f", frame_number(f->GetFileName()), c.C()[0], c.C()[1],
                 c.C()[2]);
    for (const vm::Vector3& r : rows) std::fprintf(out, ",%.12f,%.12f,%.12f", r[0], r[1], r[2]);
    // |A x H| = fx in pixels, whatever the principal point.
    vm::Vector3 AxH;
    AxH.CrossProduct(c.A(), c.H());
    std::fprintf(out, ",%.6f,\n", std::sqrt(AxH * AxH));
  }
  const bool failed = std::ferror(out) != 0;
  return std::fclose(out) == 0 && !failed;
}

double focal_px(const PerspectiveCamera& c) { return c.FocalLength() / c.PixelSizeX(); }

int usage() {
  std::fprintf(stderr,
               "usage: refineproject PROJECT.tpj OUT.csv [--start TRUTH.json|project] "
               "[--robust PX] [--iterations N] [--no-shared-focal] [--fixed-focal] [--revive] "
               "[--verbose]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<const char*> positional;
  std::string start = "project";
  double robust_px = 0.5;
  long iterations = 100;
  bool shared_focal = true;
  bool fixed_focal = false;
  bool verbose = false;
  bool revive = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "--start" && has_value) {
      start = argv[++i];
    } else if (a == "--robust" && has_value) {
      robust_px = std::atof(argv[++i]);
    } else if (a == "--iterations" && has_value) {
      iterations = std::atol(argv[++i]);
    } else if (a == "--no-shared-focal") {
      shared_focal = false;
    } else if (a == "--revive") {
      revive = true;
    } else if (a == "--fixed-focal") {
      fixed_focal = true;
    } else if (a == "--verbose") {
      verbose = true;
    } else if (a.rfind("--", 0) == 0) {
      return usage();
    } else {
      positional.push_back(argv[i]);
    }
  }
  if (positional.size() != 2 || robust_px < 0 || iterations < 0) return usage();
  logging::SetLoggingLevel(verbose ? logging::Info : logging::Warning);

  CameraTrackingManager manager;  // its pool makes a free-move map current, which the reader fills
  if (!load_project(positional[0], &manager)) return 1;
  const Frames frames = solved_frames(manager);
  if (frames.empty()) {
    std::fprintf(stderr, "refineproject: no frame observes a valid Cartesian 3-D point\n");
    return 1;
  }
  std::printf("frames: %zu of %d solved\n", frames.size(), manager.GetNumImages());

  if (start != "project") {
    std::map<long, TrueCamera> truth;
    try {
      truth = read_truth(start.c_str());
    } catch (const char* text) {
      std::fprintf(stderr, "refineproject: %s: %s\n", start.c_str(), text);
      return 1;
    }
    for (const SharedPtr<FeatureImage>& f : frames) {
      const long number = frame_number(f->GetFileName());
      const auto it = truth.find(number);
      if (it == truth.end()) {
        std::fprintf(stderr, "refineproject: no true camera for frame %ld (%s)\n", number,
                     f->GetFileName().c_str());
        return 1;
      }
      set_true_camera(it->second, &f->GetCameraRef());
    }
    long dropped = 0;
    const long kept = retriangulate(frames, &dropped);
    std::printf("start: true cameras, %ld points re-triangulated, %ld dropped\n", kept, dropped);
  } else {
    std::printf("start: project cameras\n");
  }

  long observations = 0;
  const double rms_start = rms_px(frames, &observations);
  std::printf("start RMS %.4f px over %ld observations, focal %.3f px (frame 1 of the list)\n",
              rms_start, observations, focal_px(frames.front()->GetCamera()));

  if (revive) {
    long revived = 0;
    for (const SharedPtr<FeatureImage>& f : frames)
      for (const SharedPtr<FeaturePoint2D>& p : f->GetFPointList()) {
        const SharedPtr<FeaturePoint3D>& X = p->GetFeaturePoint3D();
        if (X.IsNull() || !X->GetBitMaskValue(2) ||
            X->GetCoordSystemType() != FeaturePoint3D::eCartesian)
          continue;
        X->SetBitMaskValue(2, false);
        ++revived;
      }
    long dropped = 0;
    const long kept = retriangulate(frames, &dropped);
    std::printf("revived %ld points; %ld re-triangulated, %ld dropped\n", revived, kept, dropped);
  }

  if (iterations > 0) {
    BundleAdjusterSparse adjuster;
    BundleAdjusterSparse::Parameter& p = adjuster.GetParameter();
    p.m_iterations = iterations;
    p.m_robust_scale_px = robust_px;
    p.m_camera_mask = BitMask(0x7E000);  // tilt, pan, roll and the centre
    if (!fixed_focal)
      p.m_camera_mask.SetBitMaskValue(
          shared_focal ? SPARSE_ESTIMATE_SHARED_FOCAL : SPARSE_ESTIMATE_FOCAL, true);
    Frames working = frames;
    bool converged = false;
    try {
      converged = adjuster.Optimize(working, 0);
    } catch (unsigned iteration) {
      std::fprintf(stderr, "refineproject: adjustment stopped at iteration %u\n", iteration);
      return 1;
    }
    const double rms_final = rms_px(frames, &observations);
    double f_min = 1e300, f_max = 0;
    for (const SharedPtr<FeatureImage>& f : frames) {
      f_min = std::min(f_min, focal_px(f->GetCamera()));
      f_max = std::max(f_max, focal_px(f->GetCamera()));
    }
    std::printf("final RMS %.4f px (%s, robust %.3g px, %ld iterations), focal %.3f px", rms_final,
                converged ? "converged" : "not converged", robust_px, iterations, f_min);
    if (f_max - f_min > 1e-6 * f_max) std::printf(" .. %.3f px", f_max);  // per-frame lengths
    std::printf("\n");
  }

  if (!write_csv(positional[1], frames)) {
    std::fprintf(stderr, "refineproject: cannot write %s\n", positional[1]);
    return 1;
  }
  return 0;
}
