#include "project/DataBaseIn.h"

#include <bitset>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <type_traits>
#include <unordered_set>

#include "core/Logging.h"
#include "feature/FeatureCorrespondence.h"
#include "model/FeatureImage.h"
#include "model/FeaturePoint2D.h"
#include "model/FeaturePoint3D.h"
#include "model/PerspectiveCamera.h"
#include "model/Vertex.h"
#include "model/VertexObject.h"
#include "pipeline/CameraTrackingManager.h"
#include "pipeline/CameraTrackingPool.h"
#include "pipeline/FeatureMap.h"
#include "pipeline/FeatureMapMove.h"

namespace {

constexpr const char* kMissingQuote = "DataBaseIn::GetString: missing \"";
constexpr const char* kUnskippable =
    "DataBase::RestoreObject: unknown field, its value cannot be skipped";
constexpr const char* kBadCamera = "DataBaseIn::RestoreObject: invalid camera";
constexpr const char* kBadPoint = "DataBaseIn::RestoreObject: invalid point";

// The first byte of a number token: no field token starts so.
bool is_number_start(int c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

std::string hex_byte(int v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

bool finite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

// Field and object ids; the text-only camera fields get ids no binary byte can take.
enum FieldIds : int {
  kId = 0x20,
  kCS = 0x21,
  kName = 0x22,
  kFilename = 0x23,
  kFileIndex = 0x25,
  kIndex = 0x26,
  kFlgs = 0x27,
  kCol = 0x28,
  kTopFieldFirst = 0x30,
  kDeintMethod = 0x31,
  kFrms = 0x32,
  kPath = 0x33,
  kVec2 = 0x41,
  kVec3 = 0x42,
  kCamera = 0x50,
  kFMapFreeMove = 0x61,
  kFMapSphere = 0x62,
  kFImage = 0x63,
  kFP2D = 0x70,
  kFP3D = 0x71,
  kFP3Di = 0x72,
  kNFP2Di = 0x74,
  kNFCSup = 0x75,
  kCov = 0x76,
  kPMask = 0x90,
  kVert = 0x91,
  kMProp = 0x92,
  kMHTProp = 0x93,
  kData = 0x94,
  kLineStrip = 0xB0,
  kFocalGizmo = 0xB1,
  kCVec = 0x100,
  kAVec,
  kHVec,
  kVVec,
  kWidth,
  kHeight,
  kPixelSizeX,
  kPixelSizeY,
  kRadDistK3,
  kRadDistK5,
  kRadDistType,
  kUnknownField = -1,
};

int text_field_id(std::string_view token) {
  static constexpr struct {
    std::string_view token;
    int id;
  } kTable[] = {
      // The fields of 2-D points first: most lines of a file are theirs.
      {"Vec2", kVec2},
      {"FP3Di", kFP3Di},
      {"nFP2Di", kNFP2Di},
      {"nFCSup", kNFCSup},
      {"Cov", kCov},
      {"Flgs", kFlgs},
      {"FP2D", kFP2D},
      {"Vec3", kVec3},
      {"Id", kId},
      {"CS", kCS},
      {"FP3D", kFP3D},
      {"Name", kName},
      {"Data", kData},
      {"Vert", kVert},
      {"Filename", kFilename},
      {"FileIndex", kFileIndex},
      {"Index", kIndex},
      {"CVec", kCVec},
      {"AVec", kAVec},
      {"HVec", kHVec},
      {"VVec", kVVec},
      {"Width", kWidth},
      {"Height", kHeight},
      {"PixelSizeX", kPixelSizeX},
      {"PixelSizeY", kPixelSizeY},
      {"RadDistK3", kRadDistK3},
      {"RadDistK5", kRadDistK5},
      {"RadDistType", kRadDistType},
      {"FImage", kFImage},
      {"Col", kCol},
      {"Frms", kFrms},
      {"MProp", kMProp},
      {"MHTProp", kMHTProp},
      {"PMask", kPMask},
      {"LineStrip", kLineStrip},
      {"FocalGizmo", kFocalGizmo},
      {"TopFieldFirst", kTopFieldFirst},
      {"DeintMethod", kDeintMethod},
      {"Path", kPath},
      {"FMapFreeMove", kFMapFreeMove},
      {"FMapSphere", kFMapSphere},
  };
  for (const auto& e : kTable)
    if (e.token == token) return e.id;
  return kUnknownField;
}

// The fields a record held, by id.
using FieldSet = std::bitset<kRadDistType + 1>;

// A field the writer always writes and the object cannot do without. `mode` is 'a' or 'b' for a
// field of that mode only (the camera: eleven fields in text, one block in binary), 0 for both.
struct Required {
  int id;
  char mode;
  const char* error;
};

// Left optional: what the writer leaves out by design (Path, Filename, Name, the points' links and
// flags, the body of a vertex object with too few vertices, a vertex's Data), what the reader
// assigns from list positions anyway (a frame's Index, a 3-D point's Id) and the manager's Frms,
// which the frames replace.

// Without them the image cache would keep the previous project's field order and de-interlacing.
constexpr Required kManagerFields[] = {
    {kTopFieldFirst, 0, "DataBaseIn::RestoreObject: CTrackMgr without TopFieldFirst"},
    {kDeintMethod, 0, "DataBaseIn::RestoreObject: CTrackMgr without DeintMethod"},
};

// The file index numbers the backdrop and the image list; the flags hold the user's distortion
// mark; a camera field left out would give the frame a default camera of another size.
constexpr Required kFrameFields[] = {
    {kFileIndex, 0, "DataBaseIn::RestoreObject: FImage without FileIndex"},
    {kFlgs, 0, "DataBaseIn::RestoreObject: FImage without Flgs"},
    {kCamera, 'b', "DataBaseIn::RestoreObject: FImage without its camera"},
    {kCVec, 'a', "DataBaseIn::RestoreObject: FImage without CVec"},
    {kAVec, 'a', "DataBaseIn::RestoreObject: FImage without AVec"},
    {kHVec, 'a', "DataBaseIn::RestoreObject: FImage without HVec"},
    {kVVec, 'a', "DataBaseIn::RestoreObject: FImage without VVec"},
    {kWidth, 'a', "DataBaseIn::RestoreObject: FImage without Width"},
    {kHeight, 'a', "DataBaseIn::RestoreObject: FImage without Height"},
    {kPixelSizeX, 'a', "DataBaseIn::RestoreObject: FImage without PixelSizeX"},
    {kPixelSizeY, 'a', "DataBaseIn::RestoreObject: FImage without PixelSizeY"},
    {kRadDistK3, 'a', "DataBaseIn::RestoreObject: FImage without RadDistK3"},
    {kRadDistK5, 'a', "DataBaseIn::RestoreObject: FImage without RadDistK5"},
    {kRadDistType, 'a', "DataBaseIn::RestoreObject: FImage without RadDistType"},
};

constexpr Required kPoint2DFields[] = {
    {kVec2, 0, "DataBaseIn::RestoreObject: FP2D without Vec2"},
};

// Without CS a Cartesian point would be read as a direction.
constexpr Required kPoint3DFields[] = {
    {kVec3, 0, "DataBaseIn::RestoreObject: FP3D without Vec3"},
    {kCS, 0, "DataBaseIn::RestoreObject: FP3D without CS"},
};

constexpr Required kMaskFields[] = {
    {kMProp, 0, "DataBaseIn::RestoreObject: PMask without MProp"},
    {kMHTProp, 0, "DataBaseIn::RestoreObject: PMask without MHTProp"},
    {kCol, 0, "DataBaseIn::RestoreObject: PMask without Col"},
    {kFrms, 0, "DataBaseIn::RestoreObject: PMask without Frms"},
};
constexpr Required kLineStripFields[] = {
    {kCol, 0, "DataBaseIn::RestoreObject: LineStrip without Col"},
    {kFrms, 0, "DataBaseIn::RestoreObject: LineStrip without Frms"},
};
constexpr Required kGizmoFields[] = {
    {kFrms, 0, "DataBaseIn::RestoreObject: FocalGizmo without Frms"},
};

// Vertex objects need their fields only once the record has vertices: the writer leaves the
// body of one with too few of them empty.
std::span<const Required> with_vertices(const FieldSet& seen, std::span<const Required> fields) {
  return seen.test(kVert) ? fields : std::span<const Required>();
}

template <class T>
std::span<const Required> required(const FieldSet& seen) {
  if constexpr (std::is_same_v<T, CameraTrackingManager>) return kManagerFields;
  if constexpr (std::is_same_v<T, FeatureImage>) return kFrameFields;
  if constexpr (std::is_same_v<T, FeaturePoint2D>) return kPoint2DFields;
  if constexpr (std::is_same_v<T, FeaturePoint3D>) return kPoint3DFields;
  if constexpr (std::is_same_v<T, PolygonMask>) return with_vertices(seen, kMaskFields);
  if constexpr (std::is_same_v<T, LineStrip>) return with_vertices(seen, kLineStripFields);
  if constexpr (std::is_same_v<T, FocalGizmo>) return with_vertices(seen, kGizmoFields);
  return {};  // a feature map, a vertex
}

// The error of the first required field the record lacks, or null.
template <class T>
const char* missing_field(const FieldSet& seen, bool binary) {
  for (const Required& r : required<T>(seen))
    if (r.mode != (binary ? 'a' : 'b') && !seen.test(r.id)) return r.error;
  return nullptr;
}

}  // namespace

void DataBaseIn::Open(const char* path) {
  char buf[16];
  m_scanner.OpenFile(path);
  m_scanner.SetLineNum(1);
  m_last_id = 0;
  m_binary = m_big_endian = false;
  m_skipped.clear();
  m_fault_line = m_fault_offset = 0;
  m_scanner.GetBString(buf, sizeof(buf), 0, 32);
  if (std::strcmp(buf, "MKRP") != 0) throw "DataBaseIn::Open: wrong magic number";
  m_scanner.GetBString(buf, sizeof(buf), 0, 32);
  if (std::strcmp(buf, "Version") != 0) throw "DataBaseIn::Open: Version missing";
  m_file_version = m_scanner.GetAFloat();
  if (m_file_version != 1.0) throw "DataBaseIn::Open: wrong version";
  m_scanner.SkipWS();
  m_scanner.GetBString(buf, sizeof(buf), 0, 32);
  if (std::strcmp(buf, "Mode") != 0) throw "DataBaseIn::Open: Mode missing";
  m_scanner.GetAToken(buf, sizeof(buf));
  if (std::strcmp(buf, "binary") == 0)
    m_binary = true;
  else if (std::strcmp(buf, "ascii") == 0)
    m_binary = false;
  else
    throw "DataBaseIn::Open: unknown Mode";
  m_scanner.SkipWS();
  if (!m_binary) return;

  m_scanner.GetAToken(buf, sizeof(buf));
  if (std::strcmp(buf, "Endian") != 0) throw "DataBaseIn::Open: Endianness missing";
  m_scanner.GetAToken(buf, sizeof(buf));
  if (std::strcmp(buf, "big") == 0)
    m_big_endian = true;
  else if (std::strcmp(buf, "little") == 0)
    m_big_endian = false;
  else
    throw "DataBaseIn::Open: unknown Endian";
  if (m_scanner.GetByte() != '\n') throw "DataBaseIn::Open: LF missing";
}

int DataBaseIn::GetChar() {
  if (!m_binary) m_scanner.SkipWS();
  return m_scanner.GetByte();
}

bool DataBaseIn::AtEndSeparator() {
  if (!m_binary) m_scanner.SkipWS();
  return m_scanner.NextByte() == (m_binary ? 0x11 : '}');
}

void DataBaseIn::GetFloats(double* dst, long n) {
  if (m_binary) {
    m_scanner.GetBFloats(dst, n);
    return;
  }
  for (long i = 0; i < n; ++i) dst[i] = m_scanner.GetAFloat();
}

template <class Buffer>
void DataBaseIn::GetString(Buffer&& out, long size) {
  if (m_binary) {
    m_scanner.GetBString(out, size, 0, 0);
    return;
  }
  if (GetChar() != '"') throw kMissingQuote;
  m_scanner.GetBString(out, size, '"', '"');
}

void DataBaseIn::GetAString(char* buf, long size) { GetString(buf, size); }

void DataBaseIn::GetAString(std::string& out) { GetString(out, kMaxStringSize); }

// Restoring a tracking manager.

void DataBaseIn::Read(CameraTrackingManager* manager) {
  if (m_binary) {
    m_field_offset = m_scanner.GetOffset();
    if (GetIdent() != 0x60) throw "DataBaseIn::Read: unexpected ident";
  } else {
    char token[16];
    m_scanner.SkipWS();
    m_field_offset = m_scanner.GetOffset();
    m_scanner.GetAToken(token, sizeof(token));
    if (std::strcmp(token, "CTrackMgr") != 0) throw "DataBaseIn::Read: unexpected ident";
  }
  manager->Clear();
  // A folder left from an earlier project would be put in front of names stored in full.
  manager->SetImageSequencePath(nullptr);
  try {
    PrepareRestoring(manager);
  } catch (...) {
    manager->Clear();
    throw;
  }
  PostProcessDataBaseIn(manager);
}

void DataBaseIn::Refuse(const char* error, long line, long offset) {
  m_fault_line = line;
  m_fault_offset = offset;
  throw error;
}

template <class T>
void DataBaseIn::PrepareRestoring(T* object) {
  // The record's place, should it be refused: its id or token was read last.
  const long record_line = m_scanner.GetLineNum();
  const long record_offset = m_field_offset;
  if (!m_binary) m_scanner.SkipWS();
  if (m_scanner.GetByte() != (m_binary ? 0x10 : '{'))
    throw "DataBase::RestoreObject: missing separator";
  char token[16];
  FieldSet seen;
  // The first unknown field of the record: a required field that is missing was most likely
  // damaged into it.
  bool unknown = false;
  long unknown_line = 0;
  long unknown_offset = 0;
  for (;;) {
    const char* field = nullptr;
    if (m_binary) {
      m_field_offset = m_scanner.GetOffset();
      if (GetIdent() == 0x11) break;
    } else {
      m_scanner.SkipWS();
      m_field_offset = m_scanner.GetOffset();
      const long n = m_scanner.GetAToken(token, sizeof(token));
      if (n == 1 && token[0] == '}') break;
      if (n == 0) {
        // A byte that begins no token (a comma, a quote out of place): reported and passed over,
        // so that the loop always moves on.
        token[0] = static_cast<char>(m_scanner.GetByte());
        token[1] = '\0';
        NoteSkipped(token);
        continue;
      }
      m_field_id = text_field_id(std::string_view(token, n));
      field = token;
    }
    // Nested records change the current id: it is taken before.
    const int id = FieldId();
    if (RestoreObject(field, object)) {
      if (id >= 0 && static_cast<size_t>(id) < seen.size()) seen.set(static_cast<size_t>(id));
      continue;
    }
    if (!unknown) {
      unknown = true;
      unknown_line = m_scanner.GetLineNum();
      unknown_offset = m_field_offset;
    }
    NoteSkipped(field);
    ReadUnknown();
  }
  if (object == nullptr) return;
  if (const char* error = missing_field<T>(seen, m_binary))
    Refuse(error, unknown ? unknown_line : record_line, unknown ? unknown_offset : record_offset);
}

void DataBaseIn::ReadUnknown() {
  if (m_binary) {
    // A binary value carries no length: only a nested object can be passed over whole.
    if (m_scanner.NextByte() != 0x10) throw kUnskippable;
    long depth = 0;
    do {
      const int c = m_scanner.GetByte();
      if (c == 0x10) ++depth;
      if (c == 0x11) --depth;
    } while (depth > 0);
    return;
  }
  // Text: the field's whole value, whatever its kind (numbers, strings, a braced object, a
  // bracketed list): it ends at the next token that is no value, which is the next field or the
  // "}" of the enclosing object. Skipping by single bytes would let the value's own bytes be read
  // as fields and a later "}" close the enclosing object early.
  std::string text;
  for (;;) {
    m_scanner.SkipWS();
    const int c = m_scanner.NextByte();
    if (c == '"') {
      m_scanner.GetByte();
      m_scanner.GetBString(text, kMaxStringSize, '"', '"');
    } else if (c == '{' || c == '[') {
      long depth = 0;
      do {
        m_scanner.SkipWS();
        const int b = m_scanner.GetByte();
        if (b == '"') m_scanner.GetBString(text, kMaxStringSize, '"', '"');
        if (b == '{' || b == '[') ++depth;
        if (b == '}' || b == ']') --depth;
      } while (depth > 0);
    } else if (is_number_start(c)) {
      while (FileScanner::IsTokenChar(m_scanner.NextByte())) m_scanner.GetByte();
    } else {
      return;
    }
  }
}

void DataBaseIn::NoteSkipped(const char* field) {
  const std::string name = field != nullptr ? std::string(field) : "id 0x" + hex_byte(m_last_id);
  for (const auto& s : m_skipped)
    if (s == name) return;
  m_skipped.push_back(name);
  if (m_binary)
    logging::Message(logging::Warning, "DataBase::RestoreObject unknown: field id 0x%02x",
                     m_last_id);
  else
    logging::Message(logging::Warning, "DataBase::RestoreObject skip unknown: field %s", field);
}

std::string DataBaseIn::GetSkippedFields() const {
  std::string names;
  for (const auto& s : m_skipped) names += (names.empty() ? "" : ", ") + s;
  return names;
}

bool DataBaseIn::GetIntIn(const char* field, long lo, long hi, long* value) {
  const long v = GetInt();
  if (v < lo || v > hi) {
    logging::Message(logging::Warning,
                     "DataBaseIn::RestoreObject: %s %ld outside [%ld, %ld], ignored", field, v, lo,
                     hi);
    return false;
  }
  *value = v;
  return true;
}

void DataBaseIn::GetFlags(BitMask* flags) {
  long v = 0;
  if (GetIntIn("Flgs", 0, UINT32_MAX, &v)) flags->SetBitMask(static_cast<unsigned int>(v));
}

bool DataBaseIn::RestoreObject(const char*, CameraTrackingManager* manager) {
  if (manager == nullptr) return false;
  long v = 0;
  switch (FieldId()) {
    case kTopFieldFirst:
      if (GetInt() != 0)
        manager->GetImageCache().SetTopFieldFirst();
      else
        manager->GetImageCache().SetBottomFieldFirst();
      return true;
    case kDeintMethod:
      if (GetIntIn("DeintMethod", 0, 5, &v))
        manager->GetImageCache().SetDeInterlacingMethod(static_cast<ImageCache::DeintMethod>(v));
      return true;
    case kFrms: {
      manager->SetStartFrame(GetInt());
      manager->SetEndFrame(GetInt());
      if (GetIntIn("frame step", 1, LONG_MAX, &v)) manager->SetFrameStep(v);
      return true;
    }
    case kPath: {
      std::string path;
      GetAString(path);
      manager->SetImageSequencePath(path.c_str());
      return true;
    }
    case kFImage: {
      SharedPtr<FeatureImage> frame;
      frame.AllocNew(manager);
      m_frame = manager->GetNumImages();
      PrepareRestoring(frame.GetPtr());
      // NaN or a degenerate camera would reach the solver, the viewer and the host's keys.
      if (!frame->GetCamera().IsWellFormed()) {
        logging::Message(logging::Warning,
                         "DataBaseIn::RestoreObject: the camera of frame %d has a value that is "
                         "not finite, a zero axis or a zero pixel size",
                         manager->GetNumImages());
        throw kBadCamera;
      }
      manager->AddFImage(frame);
      return true;
    }
    case kFMapFreeMove:
    case kFMapSphere: {
      // The points go into the pool's reconstruction of the kind that solved them: restored into
      // whichever of the two happened to be current, a rotation solve would be refined as a free
      // move (or an empty rotation map refined) and its directions read as positions.
      CameraTrackingPool& pool = manager->GetCameraTrackingPoolRef();
      const bool free_move = FieldId() == kFMapFreeMove;
      const FeatureMap* current = manager->GetFeatureMap().GetPtr();
      if (current != nullptr &&
          (current == pool.m_fmap_move.GetPtr() || current == pool.m_fmap_sphere.GetPtr())) {
        SharedPtr<FeatureMap> kind;
        if (free_move)
          kind = pool.m_fmap_move;
        else
          kind = pool.m_fmap_sphere;
        if (!kind.IsNull() && kind.GetPtr() != current) {
          kind->ClearAll();
          manager->SetFeatureMap(kind);
          kind->SetEstimationMethod(free_move ? FeatureMap::eFreeMove : FeatureMap::ePan);
        }
      }
      PrepareRestoring(manager->GetFeatureMap().GetPtr());
      return true;
    }
    case kPMask: {
      PolygonMask mask;
      PrepareRestoring(&mask);
      manager->GetVertexObjectPoolRef().AppendPolyMask(mask);
      return true;
    }
    case kLineStrip: {
      LineStrip strip;
      PrepareRestoring(&strip);
      manager->GetVertexObjectPoolRef().AppendLineStrip(strip);
      return true;
    }
    case kFocalGizmo: {
      logging::Message(logging::Debug, "Restore::CheckForField: restore FocalGizmo");
      FocalGizmo gizmo;
      PrepareRestoring(&gizmo);
      manager->GetVertexObjectPoolRef().AppendFocalGizmo(gizmo);
      return true;
    }
    default:
      return false;
  }
}

bool DataBaseIn::RestoreObject(const char*, FeatureMap* map) {
  if (map == nullptr || FieldId() != kFP3D) return false;
  SharedPtr<FeaturePoint3D> point;
  point.AllocNew(FeaturePoint3D::eSpherical);
  PrepareRestoring(point.GetPtr());
  if (!finite(point->Data(), 3)) {
    logging::Message(logging::Warning,
                     "DataBaseIn::RestoreObject: 3-D point %zu has a value that is not finite",
                     map->GetFPoint3DList().size());
    throw kBadPoint;
  }
  map->AddFPoint3D(point);
  return true;
}

bool DataBaseIn::RestoreObject(const char* field, FeatureImage* frame) {
  if (frame == nullptr) return false;
  long v = 0;
  switch (FieldId()) {
    case kFilename: {
      std::string name;
      GetAString(name);
      frame->SetFileName(name.c_str());
      return true;
    }
    case kFileIndex:
      // Image lists keep file indices in an int.
      if (GetIntIn("FileIndex", INT32_MIN, INT32_MAX, &v)) frame->SetFileIndex(v);
      return true;
    case kIndex:
      frame->SetIndex(GetInt());
      return true;
    case kFlgs:
      GetFlags(frame);
      return true;
    case kFP2D: {
      SharedPtr<FeaturePoint2D> point;
      point.AllocNew(frame);
      PrepareRestoring(point.GetPtr());
      if (!finite(point->Data(), 2)) {
        logging::Message(logging::Warning,
                         "DataBaseIn::RestoreObject: a 2-D point of frame %d has a value that is "
                         "not finite",
                         m_frame);
        throw kBadPoint;
      }
      if (point->GetBitMaskValue(FeaturePoint2D::eAnchor))
        frame->AddAnchor2D(point);
      else
        frame->AddFeature(point);
      return true;
    }
    default:
      return RestoreObject(field, &frame->GetCameraRef());
  }
}

bool DataBaseIn::RestoreObject(const char*, PerspectiveCamera* camera) {
  if (camera == nullptr) return false;
  // A frame of no pixels, or a damaged size read as another, would give the solve a wrong focal
  // length: refused, not skipped.
  auto get_size = [this](bool width, unsigned* size) {
    const long v = GetInt();
    if (v < 1 || v > 65535)
      throw width ? "DataBaseIn::RestoreObject: Width outside [1, 65535]"
                  : "DataBaseIn::RestoreObject: Height outside [1, 65535]";
    *size = static_cast<unsigned>(v);
  };
  auto set_coefficient = [camera](unsigned i, double k) {
    double c[2] = {camera->m_rd_coefficients[0], camera->m_rd_coefficients[1]};
    c[i] = k;
    camera->m_rd_coefficients = RadialDistortionCoefficients(c[0], c[1], 0.0, 0.0);
  };
  auto set_function = [camera](long type) {
    camera->m_rd_function = GetRDistFactorFunction(static_cast<RadialDistortionFunctionType>(
        type >= 0 && type < eRD_NumFunctionTypes ? type : long{eRD_NumFunctionTypes}));
  };
  if (m_binary) {
    if (m_last_id != kCamera) return false;
    GetVector3(camera->m_C);
    GetVector3(camera->m_A);
    GetVector3(camera->m_H);
    GetVector3(camera->m_V);
    get_size(true, &camera->m_width);
    get_size(false, &camera->m_height);
    camera->m_psx = GetFloat();
    camera->m_psy = GetFloat();
    const double k3 = GetFloat();
    const double k5 = GetFloat();
    camera->m_rd_coefficients = RadialDistortionCoefficients(k3, k5, 0.0, 0.0);
    set_function(GetInt());
    return true;
  }
  switch (m_field_id) {
    case kCVec:
      GetVector3(camera->m_C);
      return true;
    case kAVec:
      GetVector3(camera->m_A);
      return true;
    case kHVec:
      GetVector3(camera->m_H);
      return true;
    case kVVec:
      GetVector3(camera->m_V);
      return true;
    case kWidth:
      get_size(true, &camera->m_width);
      return true;
    case kHeight:
      get_size(false, &camera->m_height);
      return true;
    case kPixelSizeX:
      camera->m_psx = GetFloat();
      return true;
    case kPixelSizeY:
      camera->m_psy = GetFloat();
      return true;
    case kRadDistK3:
      set_coefficient(0, GetFloat());
      return true;
    case kRadDistK5:
      set_coefficient(1, GetFloat());
      return true;
    case kRadDistType:
      set_function(GetInt());
      return true;
    default:
      return false;
  }
}

bool DataBaseIn::RestoreObject(const char*, FeaturePoint2D* point) {
  if (point == nullptr) return false;
  long v = 0;
  switch (FieldId()) {
    case kVec2:
      GetVector2(*point);
      return true;
    case kFP3Di:
      if (GetIntIn("FP3Di", INT32_MIN, INT32_MAX, &v))
        point->SetFeaturePoint3DIndex(static_cast<int>(v));
      return true;
    case kNFP2Di:
      if (GetIntIn("nFP2Di", INT32_MIN, INT32_MAX, &v))
        point->SetNextFeaturePoint2DIndex(static_cast<int>(v));
      return true;
    case kNFCSup:
      if (GetIntIn("nFCSup", 0, UINT32_MAX, &v))
        point->SetNextFCorrSupportMask(static_cast<unsigned int>(v));
      return true;
    case kFlgs:
      GetFlags(point);
      return true;
    case kCov: {
      double c[3];
      GetFloats(c, 3);
      // The flag stays as the Flgs field gives it.
      const bool flag = point->HasCoVariance();
      point->SetCoVariance(static_cast<float>(c[0]), static_cast<float>(c[1]),
                           static_cast<float>(c[2]));
      point->SetCoVarianceFlag(flag);
      return true;
    }
    default:
      return false;
  }
}

bool DataBaseIn::RestoreObject(const char*, FeaturePoint3D* point) {
  if (point == nullptr) return false;
  long v = 0;
  switch (FieldId()) {
    case kVec3:
      GetVector3(*point);
      return true;
    case kId:
      point->SetIdent(GetInt());
      return true;
    case kCS:
      if (GetIntIn("CS", 0, 1, &v))
        point->SetCoordSystemType(static_cast<FeaturePoint3D::CoordSystemType>(v));
      return true;
    case kName: {
      std::string name;
      GetAString(name);
      point->SetName(name.c_str());
      return true;
    }
    case kFlgs:
      GetFlags(point);
      return true;
    default:
      return false;
  }
}

template <class T>
bool DataBaseIn::RestoreVertexObject(T* object) {
  switch (FieldId()) {
    case kVert: {
      Vertex vertex;
      PrepareRestoring(&vertex);
      object->AddVertex(vertex);
      return true;
    }
    case kName: {
      std::string name;
      GetAString(name);
      object->SetName(name.c_str());
      return true;
    }
    case kFrms: {
      const long first = GetInt();
      object->SetImageIndexRange(first, GetInt());
      return true;
    }
    default:
      return false;
  }
}

bool DataBaseIn::RestoreObject(const char*, PolygonMask* mask) {
  if (mask == nullptr) return false;
  long v = 0;
  switch (FieldId()) {
    case kCol: {
      vm::Vector4 colour;
      GetVector4(colour);
      mask->SetFaceColor(colour);
      mask->SetBitMaskValue(1, true);
      return true;
    }
    case kMProp:
      if (GetIntIn("MProp", 0, 7, &v))
        mask->SetFaceProperty(static_cast<PolygonMask::FaceProperty>(v));
      return true;
    case kMHTProp:
      if (GetIntIn("MHTProp", 0, 1, &v))
        mask->SetHeadTailBehaviour(static_cast<VertexObject::HeadTailBehaviour>(v));
      return true;
    default:
      return RestoreVertexObject(mask);
  }
}

bool DataBaseIn::RestoreObject(const char*, LineStrip* strip) {
  if (strip == nullptr) return false;
  if (FieldId() == kCol) {
    vm::Vector4 colour;
    GetVector4(colour);
    strip->SetLineColor(colour);
    strip->SetBitMaskValue(1, true);
    return true;
  }
  return RestoreVertexObject(strip);
}

bool DataBaseIn::RestoreObject(const char*, FocalGizmo* gizmo) {
  return gizmo != nullptr && RestoreVertexObject(gizmo);
}

bool DataBaseIn::RestoreObject(const char*, Vertex* vertex) {
  if (vertex == nullptr || FieldId() != kData) return false;
  vm::Vector2 xy;
  if (m_binary) {
    if (m_scanner.GetByte() != 0x13) throw "Vertex::CheckForField: can't find vector begin";
    for (;;) {
      const int c = m_scanner.GetByte();
      if (c == 0x14) return true;
      if (c != 0x41) throw "Vertex::CheckForField: BIN_VECTOR2 expected";
      GetVector2(xy);
      vertex->SetValue(m_scanner.GetBInt(), vm::Vector3(xy[0], xy[1], 0.0));
    }
  }
  if (GetChar() != '[') throw "Vertex::CheckForField: can't find vector begin";
  for (;;) {
    GetVector2(xy);
    vertex->SetValue(m_scanner.GetAInt(), vm::Vector3(xy[0], xy[1], 0.0));
    const int c = GetChar();
    if (c == ']') return true;
    if (c != ',') throw "Vertex::CheckForField:  \",\" expected";
  }
}

// Re-linking.

namespace {

// Links the points of one kind of frame p to those of the next frame n by their stored next
// indices; a point already linked from another point keeps its first link. The number skipped.
long link_tracks(const ListFeaturePoint2D& p, const ListFeaturePoint2D& n) {
  long skipped = 0;
  for (const auto& a : p) {
    if (a.IsNull()) continue;
    const int j = a->GetNextFPoint2DIndex();
    if (j < 0 || static_cast<size_t>(j) >= n.size() || n[j].IsNull()) continue;
    const SharedPtr<FeaturePoint2D>& b = n[j];
    if (!b->GetPreviousCorrespondence().IsNull()) {
      ++skipped;
      continue;
    }
    SharedPtr<FeatureCorrespondence> c;
    c.AllocNew(a, b);
    a->SetNextCorrespondence(c);
    b->SetPreviousCorrespondence(c);
    c->SetMatch(1.0f);
    // The stored mask exactly: a link the outlier test rejected stays rejected.
    c->SetSupport(0, true);
    c->SetSupport(a->GetNextFCorrSupportMask(), true);
  }
  return skipped;
}

void link_3d(const ListFeaturePoint2D& points, const ListFP3D& list, const char* kind) {
  for (const auto& p : points) {
    if (p.IsNull()) continue;
    const int i = p->GetFPoint3DIndex();
    if (i < 0) continue;
    if (static_cast<size_t>(i) < list.size()) {
      p->SetFeaturePoint3D(list[i]);
      continue;
    }
    logging::Message(logging::Warning,
                     "DataBaseIn::PostProcessDataBaseIn: bad 3D point index %d for 2D %s, valid "
                     "range [0, %d]",
                     i, kind, static_cast<int>(list.size()) - 1);
  }
}

}  // namespace

void PostProcessDataBaseIn(CameraTrackingManager* manager) {
  if (manager == nullptr) {
    logging::Message(logging::Warning,
                     "DataBaseIn::PostProcessDataBaseIn: tracking manager not set");
    return;
  }
  const std::vector<SharedPtr<FeatureImage>>& frames = manager->GetFeatureImageList();
  const SharedPtr<FeatureMap> map = manager->GetFeatureMap();
  if (frames.empty()) {
    logging::Message(logging::Notice, "DataBaseIn::PostProcessDataBaseIn: empty image list");
    return;
  }
  if (const char* path = manager->GetImageSequencePath()) {
    const std::string prefix = std::string(path) + "/";
    for (const auto& frame : frames)
      if (!frame->GetFileName().empty())
        frame->SetFileName((prefix + frame->GetFileName()).c_str());
  }
  // The writer's mark of a frame the reconstruction did not solve is the file's alone: it is read
  // here and not kept on the frame, whose next save marks it anew.
  std::unordered_set<const FeatureImage*> unsolved;
  for (const auto& frame : frames)
    if (frame->GetBitMaskValue(FeatureImage::eUnsolved)) {
      unsolved.insert(frame.GetPtr());
      frame->SetBitMaskValue(FeatureImage::eUnsolved, false);
    }
  manager->SetInitCamera(&frames.front()->GetCamera());
  if (!map.IsNull()) {
    const ListFP3D& points = map->GetFPoint3DList();
    for (const auto& frame : frames) {
      link_3d(frame->GetFPointList(), points, "feature");
      link_3d(frame->GetAnchor2DList(), points, "anchor");
    }
  }
  if (frames.size() < 2) {
    logging::Message(logging::Notice, "DataBaseIn::PostProcessDataBaseIn: image list size < 2");
    return;
  }
  manager->SetFrameStep(1);
  manager->SetStartFrame(frames.front()->GetIndex());
  manager->SetEndFrame(frames.back()->GetIndex());
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    const long skipped =
        link_tracks(frames[i]->GetFPointList(), frames[i + 1]->GetFPointList()) +
        link_tracks(frames[i]->GetAnchor2DList(), frames[i + 1]->GetAnchor2DList());
    if (skipped > 0)
      logging::Message(logging::Warning,
                       "DataBaseIn::PostProcessDataBaseIn: %ld points of frame %zu name a point "
                       "another one links to already; their links are left out",
                       skipped, i);
  }
  // The file holds each frame's list of all points; the sub-lists the reconstruction works on
  // (base features, the others, those in moving-object masks) are rebuilt from it as the 2-D run
  // builds them, or a camera run on the reopened tracks would find no correspondences.
  for (const auto& frame : frames) {
    // The frame's flags are the file's: the split is no replacement of the user's points.
    const unsigned int flags = frame->GetBitMask();
    manager->AssignFeaturePoint2DToLists(frame);
    frame->SetBitMask(flags);
  }
  if (map.IsNull() || map->GetFPoint3DList().empty()) return;
  std::vector<SharedPtr<FeatureImage>> tracked;
  for (long k = manager->GetStartFrame();
       k <= manager->GetEndFrame() && k < static_cast<long>(frames.size());
       k += manager->GetFrameStep())
    if (unsolved.count(frames[k].GetPtr()) == 0) tracked.push_back(frames[k]);
  map->SetFImageList(tracked);
  if (auto* move = dynamic_cast<FeatureMapMove*>(map.GetPtr()))
    move->SetIncrementalFImageList(tracked);
  map->CalcFinalRMSE();
}
