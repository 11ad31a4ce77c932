#include "project/DataBaseIn.h"

#include <bitset>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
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
#include "project/DataBaseOut.h"

namespace {

constexpr const char* kMissingQuote = "DataBaseIn::GetString: missing \"";
constexpr const char* kUnskippable =
    "DataBase::RestoreObject: unknown field, its value cannot be skipped";
constexpr const char* kRestore = "DataBaseIn::RestoreObject";
constexpr const char* kNoImages = "unable to load image(s)";

// The first byte of a number token: no field token starts so.
bool is_number_start(int c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }

std::string hex_byte(int v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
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
  kMKR = 0x08,
  kCTrackMgr = 0x60,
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
  kObj3D = 0xA0,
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

struct FieldToken {
  std::string_view token;
  int id;
};

constexpr FieldToken kFieldTokens[] = {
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
    // Records of the top levels: never fields of another record.
    {"CTrackMgr", kCTrackMgr},
    {"MKR", kMKR},
    {"Obj3D", kObj3D},
};

int text_field_id(std::string_view token) {
  for (const auto& e : kFieldTokens)
    if (e.token == token) return e.id;
  return kUnknownField;
}

const char* field_token(int id) {
  for (const auto& e : kFieldTokens)
    if (e.id == id) return e.token.data();
  return id == kCamera ? "camera" : "field";
}

// The fields a record held, by id: the reader's own set, which must hold the last id.
using FieldSet = std::bitset<kRadDistType + 1>;
static_assert(kRadDistType + 1 == 0x10B, "DataBaseIn::FieldSet holds every field id");

// The ids a binary body may hold (the text-only camera fields have none).
bool is_known_id(int id) {
  if (id == kCamera) return true;
  for (const auto& e : kFieldTokens)
    if (e.id == id) return id < 0x100;
  return false;
}

const char* record_name(const CameraTrackingManager*) { return "CTrackMgr"; }
const char* record_name(const FeatureImage*) { return "FImage"; }
const char* record_name(const FeaturePoint2D*) { return "FP2D"; }
const char* record_name(const FeaturePoint3D*) { return "FP3D"; }
const char* record_name(const FeatureMap* map) {
  return dynamic_cast<const FeatureMapMove*>(map) != nullptr ? "FMapFreeMove" : "FMapSphere";
}
const char* record_name(const PolygonMask*) { return "PMask"; }
const char* record_name(const LineStrip*) { return "LineStrip"; }
const char* record_name(const FocalGizmo*) { return "FocalGizmo"; }
const char* record_name(const Vertex*) { return "Vert"; }

// A field the writer always writes and the object cannot do without. `mode` is 'a' or 'b' for a
// field of that mode only (the camera: eleven fields in text, one block in binary), 0 for both.
struct Required {
  int id;
  char mode;
  const char* error;
};

// Left optional: what the writer leaves out by design (Path, Filename, Name, the points' links,
// flags and covariance, the body of a vertex object with too few vertices, a vertex's Data).
// Whatever it always writes is required: a record read without it would be saved with a made-up
// value.

constexpr Required kManagerFields[] = {
    {kTopFieldFirst, 0, "DataBaseIn::RestoreObject: CTrackMgr without TopFieldFirst"},
    {kDeintMethod, 0, "DataBaseIn::RestoreObject: CTrackMgr without DeintMethod"},
    {kFrms, 0, "DataBaseIn::RestoreObject: CTrackMgr without Frms"},
};

constexpr Required kFrameFields[] = {
    {kFileIndex, 0, "DataBaseIn::RestoreObject: FImage without FileIndex"},
    {kIndex, 0, "DataBaseIn::RestoreObject: FImage without Index"},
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

constexpr Required kPoint3DFields[] = {
    {kVec3, 0, "DataBaseIn::RestoreObject: FP3D without Vec3"},
    {kId, 0, "DataBaseIn::RestoreObject: FP3D without Id"},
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
  m_camera_part = false;
  m_fault = Place();
  m_frames.clear();
  m_fp3d_maxima.clear();
  m_path = Place();
  m_saw_covariance = false;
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

double DataBaseIn::GetFloat() {
  double v;
  GetFloats(&v, 1);
  return v;
}

void DataBaseIn::GetFloats(double* dst, long n) {
  try {
    if (m_binary)
      m_scanner.GetBFloats(dst, n);
    else
      for (long i = 0; i < n; ++i) dst[i] = m_scanner.GetAFloat();
  } catch (const char* error) {
    RefuseValue(error);
  }
  // No field holds infinity or NaN: read, they would reach the solve, the viewer and the host.
  for (long i = 0; i < n; ++i)
    if (!std::isfinite(dst[i]))
      RefuseAt(m_field, kRestore, "%s holds a value that is not finite", FieldName());
  // Nor a value a binary save would turn into another (1e39 into infinity, 1e-320 into 0).
  for (long i = 0; i < n; ++i)
    if (!DataBaseOut::IsKeptFloat(dst[i]))
      RefuseAt(m_field, kRestore, "%s", DataBaseOut::NotKeptFloat(FieldName(), dst[i]).c_str());
}

long DataBaseIn::GetFieldInt() {
  try {
    return GetInt();
  } catch (const char* error) {
    RefuseValue(error);
  }
}

void DataBaseIn::RefuseValue(const char* error) {
  // The end of the file is where reading stopped; a damaged or missing number belongs to its
  // field's line (the token in its place may stand on the next one).
  if (std::strncmp(error, "FileScanner::", 13) != 0) throw error;
  Refuse(error, m_field);
}

const char* DataBaseIn::FieldName() const {
  if (m_binary && !m_camera_part) return field_token(m_last_id);
  return m_field_id != kUnknownField ? field_token(m_field_id) : "a field";
}

template <class Buffer>
void DataBaseIn::GetString(Buffer&& out, long size) {
  if (m_binary) {
    m_scanner.GetBString(out, size, 0, 0);
    return;
  }
  // A string lost whole is missing at its field, not at the token in its place.
  if (GetChar() != '"') Refuse(kMissingQuote, m_field);
  m_scanner.GetBString(out, size, '"', '"');
}

void DataBaseIn::GetAString(char* buf, long size) { GetString(buf, size); }

void DataBaseIn::GetAString(std::string& out) { GetString(out, kMaxStringSize); }

// Restoring a tracking manager.

void DataBaseIn::Read(CameraTrackingManager* manager) {
  if (m_binary) {
    m_field.offset = m_scanner.GetOffset();
    if (GetIdent() != 0x60) Refuse("DataBaseIn::Read: unexpected ident", m_field);
  } else {
    char token[16];
    m_scanner.SkipWS();
    m_field.offset = m_scanner.GetOffset();
    m_scanner.GetAToken(token, sizeof(token));
    if (std::strcmp(token, "CTrackMgr") != 0) throw "DataBaseIn::Read: unexpected ident";
  }
  m_field.line = m_scanner.GetLineNum();
  manager->Clear();
  // A folder left from an earlier project would be put in front of names stored in full.
  manager->SetImageSequencePath(nullptr);
  try {
    PrepareRestoring(manager);
    CheckReferences(*manager);
  } catch (...) {
    manager->Clear();
    throw;
  }
  PostProcessDataBaseIn(manager);
}

void DataBaseIn::Refuse(const char* error, const Place& place) {
  m_fault = place;
  // A place without a line (the binary body counts none) still names its byte.
  if (m_fault.line <= 0) m_fault.line = m_scanner.GetLineNum();
  throw error;
}

void DataBaseIn::RefuseAt(const Place& place, const char* origin, const char* format, ...) {
  char reason[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(reason, sizeof reason, format, args);
  va_end(args);
  m_refusal = std::string(origin) + ": " + reason;
  Refuse(m_refusal.c_str(), place);
}

template <class T>
void DataBaseIn::PrepareRestoring(T* object) {
  // The record's place, should it be refused: its id or token was read last.
  const Place record = m_field;
  if (!m_binary) m_scanner.SkipWS();
  // A lost "{" belongs to the record's line; in binary the byte in its place is named.
  const Place separator{record.line, m_scanner.GetOffset()};
  if (m_scanner.GetByte() != (m_binary ? 0x10 : '{'))
    Refuse("DataBase::RestoreObject: missing separator", m_binary ? separator : record);
  char token[16];
  FieldSet seen;
  // The first unknown field of the record: a required field that is missing was most likely
  // damaged into it.
  bool unknown = false;
  Place unknown_place;
  for (;;) {
    const char* field = nullptr;
    if (m_binary) {
      m_field.offset = m_scanner.GetOffset();
      if (GetIdent() == 0x11) break;
    } else {
      m_scanner.SkipWS();
      m_field = Place{m_scanner.GetLineNum(), m_scanner.GetOffset()};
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
      // A value where a field name belongs: the line that named its field, or a list's "[", is
      // missing.
      if (is_number_start(token[0]) && object != nullptr)
        RefuseAt(m_field, "DataBase::RestoreObject", "a number (%s) where a field of %s belongs",
                 token, record_name(object));
      m_field_id = text_field_id(std::string_view(token, n));
      field = token;
    }
    // Nested records change the current id: it is taken before.
    const int id = FieldId();
    if (RestoreObject(field, object)) {
      if (id >= 0 && static_cast<size_t>(id) < seen.size()) seen.set(static_cast<size_t>(id));
      continue;
    }
    // A field or record of the format that this record does not hold: the brace that closed the
    // record before it, or the line that opened its own record, is missing. Skipped, it would
    // take the rest of the file with it.
    if (object != nullptr && (m_binary ? is_known_id(id) : id != kUnknownField))
      RefuseAt(m_field, "DataBase::RestoreObject",
               "%s is no field of %s: a \"{\" or \"}\" is missing", FieldName(),
               record_name(object));
    if (!unknown) {
      unknown = true;
      unknown_place = m_field;
    }
    NoteSkipped(field);
    ReadUnknown();
  }
  if (object == nullptr) return;
  if (const char* error = missing_field<T>(seen, m_binary))
    Refuse(error, unknown ? unknown_place : record);
  CheckRecord(object, seen, unknown ? unknown_place : record);
}

void DataBaseIn::ReadUnknown() {
  if (m_binary) {
    // A binary value carries no length: only a nested object can be passed over whole. The id
    // is named: most likely it is the damage.
    if (m_scanner.NextByte() != 0x10) Refuse(kUnskippable, m_field);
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

long DataBaseIn::GetIntIn(long lo, long hi) {
  const long v = GetFieldInt();
  if (v < lo || v > hi)
    RefuseAt(m_field, kRestore, "%s %ld outside [%ld, %ld]", FieldName(), v, lo, hi);
  return v;
}

long DataBaseIn::GetIndexValue() {
  const long v = GetFieldInt();
  if (v < 0) RefuseAt(m_field, kRestore, "%s %ld: a negative index", FieldName(), v);
  // Points are kept in lists an int counts.
  if (v > INT32_MAX) RefuseAt(m_field, kRestore, "%s %ld: an index past any list", FieldName(), v);
  return v;
}

void DataBaseIn::GetFlags(BitMask* flags) {
  flags->SetBitMask(static_cast<unsigned int>(GetIntIn(0, UINT32_MAX)));
}

bool DataBaseIn::RestoreObject(const char*, CameraTrackingManager* manager) {
  if (manager == nullptr) return false;
  switch (FieldId()) {
    case kTopFieldFirst:
      if (GetIntIn(0, 1) != 0)
        manager->GetImageCache().SetTopFieldFirst();
      else
        manager->GetImageCache().SetBottomFieldFirst();
      return true;
    case kDeintMethod:
      manager->GetImageCache().SetDeInterlacingMethod(
          static_cast<ImageCache::DeintMethod>(GetIntIn(0, 5)));
      return true;
    case kFrms: {
      // Kept as written: the range the user last chose (an end past the frames too: the dialog
      // takes the last frame for it).
      const long start = GetFieldInt();
      const long end = GetFieldInt();
      const long step = GetFieldInt();
      if (start < 0 || end < start || step < 1)
        RefuseAt(m_field, kRestore, "Frms %ld %ld %ld: %s", start, end, step,
                 start < 0  ? "a negative frame"
                 : step < 1 ? "a frame step below 1"
                            : "the end frame lies before the start frame");
      manager->SetStartFrame(start);
      manager->SetEndFrame(end);
      manager->SetFrameStep(step);
      return true;
    }
    case kPath: {
      m_path = m_field;
      std::string path;
      GetAString(path);
      manager->SetImageSequencePath(path.c_str());
      return true;
    }
    case kFImage: {
      SharedPtr<FeatureImage> frame;
      frame.AllocNew(manager);
      m_frames.emplace_back();
      m_frames.back().record = m_field;
      PrepareRestoring(frame.GetPtr());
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
  m_point3d = static_cast<long>(map->GetFPoint3DList().size());
  PrepareRestoring(point.GetPtr());
  map->AddFPoint3D(point);
  return true;
}

bool DataBaseIn::RestoreObject(const char* field, FeatureImage* frame) {
  if (frame == nullptr) return false;
  if (m_frames.empty()) m_frames.emplace_back();  // a frame restored outside a manager
  FrameRecord& record = m_frames.back();
  const long position = static_cast<long>(m_frames.size()) - 1;
  switch (FieldId()) {
    case kFilename: {
      record.filename = m_field;
      std::string name;
      GetAString(name);
      frame->SetFileName(name.c_str());
      return true;
    }
    case kFileIndex:
      // Image lists keep file indices in an int.
      frame->SetFileIndex(GetIntIn(INT32_MIN, INT32_MAX));
      return true;
    case kIndex: {
      // The writer writes the frame's list position, which the list gives it anyway.
      const long v = GetFieldInt();
      if (v != position)
        RefuseAt(m_field, kRestore, "Index %ld is not the frame's position %ld", v, position);
      frame->SetIndex(v);
      return true;
    }
    case kFlgs:
      record.flags = m_field;
      GetFlags(frame);
      return true;
    case kFP2D: {
      SharedPtr<FeaturePoint2D> point;
      point.AllocNew(frame);
      PrepareRestoring(point.GetPtr());
      const bool anchor = point->GetBitMaskValue(FeaturePoint2D::eAnchor);
      const ListFeaturePoint2D& list =
          anchor ? frame->GetAnchor2DList() : frame->GetActiveFPointList();
      if (point->GetNextFPoint2DIndex() >= 0)
        record.links[anchor].emplace_back(static_cast<long>(list.size()), m_link);
      if (m_point_inherits)
        record.inherits[anchor].emplace_back(static_cast<long>(list.size()), m_point_record);
      if (anchor)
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
  // length.
  const auto get_size = [this] { return static_cast<unsigned>(GetIntIn(1, 65535)); };
  const auto get_axis = [this](vm::Vector3& a) {
    GetVector3(a);
    if (a * a == 0.0) RefuseAt(m_field, kRestore, "%s is the zero vector", FieldName());
  };
  const auto get_pixel_size = [this](const char* name) {
    const double v = GetFloat();
    if (!(v > 0.0)) RefuseAt(m_field, kRestore, "%s %g is not above 0", name, v);
    return v;
  };
  const auto set_coefficient = [camera](unsigned i, double k) {
    double c[2] = {camera->m_rd_coefficients[0], camera->m_rd_coefficients[1]};
    c[i] = k;
    camera->m_rd_coefficients = RadialDistortionCoefficients(c[0], c[1], 0.0, 0.0);
  };
  const auto set_function = [this, camera] {
    camera->m_rd_function = GetRDistFactorFunction(
        static_cast<RadialDistortionFunctionType>(GetIntIn(0, eRD_NumFunctionTypes - 1)));
  };
  if (m_binary) {
    if (m_last_id != kCamera) return false;
    // One block: each value is refused under the name of its text field, at its own byte.
    const auto part = [this](int id) {
      m_field_id = id;
      m_field.offset = m_scanner.GetOffset();
    };
    m_camera_part = true;
    part(kCVec);
    GetVector3(camera->m_C);
    part(kAVec);
    get_axis(camera->m_A);
    part(kHVec);
    GetVector3(camera->m_H);
    part(kVVec);
    GetVector3(camera->m_V);
    part(kWidth);
    camera->m_width = get_size();
    part(kHeight);
    camera->m_height = get_size();
    part(kPixelSizeX);
    camera->m_psx = get_pixel_size("PixelSizeX");
    part(kPixelSizeY);
    camera->m_psy = get_pixel_size("PixelSizeY");
    part(kRadDistK3);
    const double k3 = GetFloat();
    part(kRadDistK5);
    const double k5 = GetFloat();
    camera->m_rd_coefficients = RadialDistortionCoefficients(k3, k5, 0.0, 0.0);
    part(kRadDistType);
    set_function();
    m_camera_part = false;
    return true;
  }
  switch (m_field_id) {
    case kCVec:
      GetVector3(camera->m_C);
      return true;
    case kAVec:
      get_axis(camera->m_A);
      return true;
    case kHVec:
      GetVector3(camera->m_H);
      return true;
    case kVVec:
      GetVector3(camera->m_V);
      return true;
    case kWidth:
      camera->m_width = get_size();
      return true;
    case kHeight:
      camera->m_height = get_size();
      return true;
    case kPixelSizeX:
      camera->m_psx = get_pixel_size("PixelSizeX");
      return true;
    case kPixelSizeY:
      camera->m_psy = get_pixel_size("PixelSizeY");
      return true;
    case kRadDistK3:
      set_coefficient(0, GetFloat());
      return true;
    case kRadDistK5:
      set_coefficient(1, GetFloat());
      return true;
    case kRadDistType:
      set_function();
      return true;
    default:
      return false;
  }
}

bool DataBaseIn::RestoreObject(const char*, FeaturePoint2D* point) {
  if (point == nullptr) return false;
  switch (FieldId()) {
    case kVec2:
      GetVector2(*point);
      return true;
    case kFP3Di: {
      // Whether the 3-D point exists is known once the 3-D points are read (CheckReferences).
      const long i = GetIndexValue();
      if (m_fp3d_maxima.empty() || i > m_fp3d_maxima.back().first)
        m_fp3d_maxima.emplace_back(i, m_field);
      point->SetFeaturePoint3DIndex(static_cast<int>(i));
      return true;
    }
    case kNFP2Di:
      // Checked against the next frame's points once it is read.
      m_link = m_field;
      point->SetNextFeaturePoint2DIndex(static_cast<int>(GetIndexValue()));
      return true;
    case kNFCSup:
      point->SetNextFCorrSupportMask(static_cast<unsigned int>(GetIntIn(0, UINT32_MAX)));
      return true;
    case kFlgs:
      GetFlags(point);
      return true;
    case kCov: {
      double c[3];
      GetFloats(c, 3);
      // Variances and their correlation: a negative variance or a correlation above 1 is no
      // covariance, and its inverse would weigh the point by nonsense. Checked on the singles the
      // point keeps, which a save writes.
      const double f[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]),
                           static_cast<float>(c[2])};
      if (f[0] < 0.0 || f[2] < 0.0 || f[1] * f[1] > f[0] * f[2])
        RefuseAt(m_field, kRestore, "Cov %g %g %g is no covariance", c[0], c[1], c[2]);
      m_cov = m_field;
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
  switch (FieldId()) {
    case kVec3:
      GetVector3(*point);
      return true;
    case kId: {
      // The writer writes the point's list position, which the list gives it anyway.
      const long v = GetFieldInt();
      if (v != m_point3d)
        RefuseAt(m_field, kRestore, "Id %ld is not the 3-D point's position %ld", v, m_point3d);
      point->SetIdent(v);
      return true;
    }
    case kCS:
      point->SetCoordSystemType(static_cast<FeaturePoint3D::CoordSystemType>(GetIntIn(0, 1)));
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
      const long first = GetFieldInt();
      const long last = GetFieldInt();
      if (first < 0 || last < first)
        RefuseAt(m_field, kRestore, "Frms %ld %ld: %s", first, last,
                 first < 0 ? "a negative frame" : "the last frame lies before the first");
      object->SetImageIndexRange(first, last);
      return true;
    }
    default:
      return false;
  }
}

bool DataBaseIn::RestoreObject(const char*, PolygonMask* mask) {
  if (mask == nullptr) return false;
  switch (FieldId()) {
    case kCol: {
      vm::Vector4 colour;
      GetVector4(colour);
      mask->SetFaceColor(colour);
      mask->SetBitMaskValue(1, true);
      return true;
    }
    case kMProp:
      mask->SetFaceProperty(static_cast<PolygonMask::FaceProperty>(GetIntIn(0, 7)));
      return true;
    case kMHTProp:
      mask->SetHeadTailBehaviour(static_cast<VertexObject::HeadTailBehaviour>(GetIntIn(0, 1)));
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
    m_field.offset = m_scanner.GetOffset();
    if (m_scanner.GetByte() != 0x13) Refuse("Vertex::CheckForField: can't find vector begin", m_field);
    for (;;) {
      m_field.offset = m_scanner.GetOffset();
      const int c = m_scanner.GetByte();
      if (c == 0x14) return true;
      if (c != 0x41) Refuse("Vertex::CheckForField: BIN_VECTOR2 expected", m_field);
      GetVector2(xy);
      vertex->SetValue(GetFieldInt(), vm::Vector3(xy[0], xy[1], 0.0));
    }
  }
  if (GetChar() != '[') throw "Vertex::CheckForField: can't find vector begin";
  for (;;) {
    // An entry's values are refused at its own line.
    m_scanner.SkipWS();
    m_field = Place{m_scanner.GetLineNum(), m_scanner.GetOffset()};
    GetVector2(xy);
    vertex->SetValue(GetFieldInt(), vm::Vector3(xy[0], xy[1], 0.0));
    const int c = GetChar();
    if (c == ']') return true;
    if (c != ',') throw "Vertex::CheckForField:  \",\" expected";
  }
}

template <class T>
void DataBaseIn::CheckRecord(T* object, const FieldSet& seen, const Place& record) {
  if constexpr (std::is_same_v<T, FeaturePoint2D>) {
    // A link is written with its support, and the support only with its link.
    if (seen.test(kNFP2Di) && !seen.test(kNFCSup))
      RefuseAt(record, kRestore, "FP2D with nFP2Di but without nFCSup");
    if (seen.test(kNFCSup) && !seen.test(kNFP2Di))
      RefuseAt(record, kRestore, "FP2D with nFCSup but without nFP2Di");
    if (seen.test(kCov)) {
      m_saw_covariance = true;
      if (!object->HasCoVariance())
        RefuseAt(m_cov, kRestore, "Cov of a point whose Flgs lack 2 (covariance set)");
    }
    // Without Cov, the covariance is the one of the point tracked before it.
    m_point_inherits = object->HasCoVariance() && !seen.test(kCov);
    m_point_record = record;
  } else if constexpr (std::is_same_v<T, PolygonMask> || std::is_same_v<T, LineStrip> ||
                       std::is_same_v<T, FocalGizmo>) {
    // The writer leaves the body of an object with too few vertices empty: a body with fewer
    // lost vertices.
    const unsigned long fewest = std::is_same_v<T, PolygonMask> ? 3
                                 : std::is_same_v<T, LineStrip> ? 2
                                                                : 12;
    if (seen.any() && object->GetVertexList().size() < fewest)
      RefuseAt(record, kRestore, "%s with %lu vertices: it needs %lu", record_name(object),
               static_cast<unsigned long>(object->GetVertexList().size()), fewest);
  } else {
    (void)object;
    (void)seen;
    (void)record;
  }
}

void DataBaseIn::CheckReferences(const CameraTrackingManager& manager) {
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();
  const long n = static_cast<long>(frames.size());
  const SharedPtr<FeatureMap> map = manager.GetFeatureMap();
  const long points = map.IsNull() ? 0 : static_cast<long>(map->GetFPoint3DList().size());
  for (const auto& [i, place] : m_fp3d_maxima)
    if (i >= points)
      RefuseAt(place, kRestore, "FP3Di %ld outside [0, %ld]: the project holds %ld 3-D points", i,
               points - 1, points);
  for (long f = 0; f < n; ++f) {
    const FeatureImage& frame = *frames[f];
    // Frames the reconstruction did not solve are marked only where there is one.
    if (frame.GetBitMaskValue(FeatureImage::eUnsolved) && points == 0)
      RefuseAt(m_frames[f].flags, kRestore,
               "Flgs %u marks frame %ld unsolved (131072), but the project holds no 3-D points",
               frame.GetBitMask(), f);
    for (int anchors = 0; anchors < 2; ++anchors) {
      const auto& links = m_frames[f].links[anchors];
      if (links.empty()) continue;
      const char* kind = anchors ? "anchors" : "feature points";
      if (f + 1 == n)
        RefuseAt(links.front().second, kRestore,
                 "nFP2Di in frame %ld, the last: there is no next frame to link to", f);
      const ListFeaturePoint2D& from = anchors ? frame.GetAnchor2DList() : frame.GetFPointList();
      const ListFeaturePoint2D& next =
          anchors ? frames[f + 1]->GetAnchor2DList() : frames[f + 1]->GetFPointList();
      const long size = static_cast<long>(next.size());
      // The link that reached each point of the next frame first.
      std::vector<const Place*> reached(next.size(), nullptr);
      for (const auto& [at, place] : links) {
        const long j = from[at]->GetNextFPoint2DIndex();
        if (j >= size)
          RefuseAt(place, kRestore, "nFP2Di %ld outside [0, %ld]: frame %ld holds %ld %s", j,
                   size - 1, f + 1, size, kind);
        if (reached[j] != nullptr)
          RefuseAt(place, kRestore,
                   "nFP2Di %ld: the point %s %ld links to the same point of frame %ld", j,
                   m_binary ? "at byte" : "in line",
                   m_binary ? reached[j]->offset : reached[j]->line, f + 1);
        reached[j] = &place;
      }
    }
  }
  // Covariances along the tracks, frame after frame: a point without Cov takes the one of the
  // point linked to it. One without such a point is refused where other points state theirs; in a
  // file from before Cov none does, and its points keep the unit matrix they were read with.
  for (long f = 0; f < n; ++f)
    for (int anchors = 0; anchors < 2; ++anchors) {
      const auto& inherits = m_frames[f].inherits[anchors];
      if (inherits.empty()) continue;
      const ListFeaturePoint2D& here =
          anchors ? frames[f]->GetAnchor2DList() : frames[f]->GetFPointList();
      // The point of the frame before that links to each point of this one, and its link's place.
      std::vector<std::pair<const FeaturePoint2D*, Place>> before(here.size());
      if (f > 0) {
        const ListFeaturePoint2D& from =
            anchors ? frames[f - 1]->GetAnchor2DList() : frames[f - 1]->GetFPointList();
        for (const auto& [at, place] : m_frames[f - 1].links[anchors])
          before[from[at]->GetNextFPoint2DIndex()] = {from[at].GetPtr(), place};
      }
      for (const auto& [at, place] : inherits) {
        const auto& [p, link] = before[at];
        if (p != nullptr && p->HasCoVariance()) {
          here[at]->SetCoVariance(p->GetCxx(), p->GetCxy(), p->GetCyy());
        } else if (m_saw_covariance && p == nullptr) {
          RefuseAt(place, kRestore,
                   "FP2D whose Flgs say it has a covariance (2), without Cov or a point tracked "
                   "before it");
        } else if (m_saw_covariance) {
          // Either this point lost its Cov or the one before its flag 2.
          RefuseAt(place, kRestore,
                   "FP2D whose Flgs say it has a covariance (2), without Cov, tracked from a "
                   "point without one (its link %s %ld)",
                   m_binary ? "at byte" : "in line", m_binary ? link.offset : link.line);
        }
      }
    }
}

void DataBaseIn::RefuseImages(const CameraTrackingManager& manager) {
  const std::vector<SharedPtr<FeatureImage>>& frames = manager.GetFeatureImageList();
  // The image cache reads the first frame to learn the sequence's size.
  const std::string name = frames.empty() ? std::string() : frames.front()->GetFileName();
  const FrameRecord first = m_frames.empty() ? FrameRecord() : m_frames.front();
  namespace fs = std::filesystem;
  std::error_code error;
  const char* path = manager.GetImageSequencePath();
  if (name.empty()) RefuseAt(first.record, kNoImages, "frame 0 has no file name");
  if (path != nullptr && !fs::is_directory(path, error))
    RefuseAt(m_path, kNoImages, "the sequence folder \"%.400s\" (Path) does not exist", path);
  const Place named = first.filename.line > 0 ? first.filename : first.record;
  const fs::path folder = fs::path(name).parent_path();
  if (!folder.empty() && !fs::is_directory(folder, error))
    RefuseAt(named, kNoImages, "the folder \"%.400s\" of frame 0 does not exist", folder.c_str());
  if (!fs::exists(name, error))
    RefuseAt(named, kNoImages, "the first frame \"%.400s\" does not exist", name.c_str());
  RefuseAt(named, kNoImages, "the first frame \"%.400s\" cannot be read", name.c_str());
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
  // The file holds each frame's list of all points; the sub-lists the reconstruction works on
  // (base features, the others, those in moving-object masks) are rebuilt from it as the 2-D run
  // builds them, or a camera run on the reopened tracks would find no correspondences.
  for (const auto& frame : frames) {
    // The frame's flags are the file's: the split is no replacement of the user's points.
    const unsigned int flags = frame->GetBitMask();
    manager->AssignFeaturePoint2DToLists(frame);
    frame->SetBitMask(flags);
  }
  if (frames.size() < 2) {
    logging::Message(logging::Notice, "DataBaseIn::PostProcessDataBaseIn: image list size < 2");
    return;
  }
  // The stored range stays: it is the one the user last chose, and a save writes it back.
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
  if (map.IsNull() || map->GetFPoint3DList().empty()) return;
  // The frames the reconstruction solved: every frame the writer did not mark, whatever range
  // was chosen after the solve (a file from before the mark: every frame, as before).
  std::vector<SharedPtr<FeatureImage>> tracked;
  for (const auto& frame : frames)
    if (unsolved.count(frame.GetPtr()) == 0) tracked.push_back(frame);
  map->SetFImageList(tracked);
  if (auto* move = dynamic_cast<FeatureMapMove*>(map.GetPtr()))
    move->SetIncrementalFImageList(tracked);
  map->CalcFinalRMSE();
}
