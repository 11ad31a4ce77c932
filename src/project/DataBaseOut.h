#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/FixedVector.h"

class CameraTrackingManager;
class FeatureImage;
class FeatureMap;
class FeaturePoint2D;
class FeaturePoint3D;
class FocalGizmo;
class LineStrip;
class ListFeaturePoint2D;
class PerspectiveCamera;
class PolygonMask;
class Vertex;
class VertexObject;

// Writes a project file: the header, then a body of objects and fields in text ("ascii") or
// binary mode; the Save members write a tracking manager with everything it owns, the primitives
// also serve the scene's Obj3D records. Numbers are formatted without the C locale, so a host's
// decimal comma changes nothing.
//
// The file is written atomically: Open creates a temporary file beside the target, and only a
// Close after which every byte is known to be on disk renames it over the target. Any failed
// write, a refused string, or a writer destroyed without Close leaves the target as it was and no
// temporary file behind.
class DataBaseOut {
 public:
  // Longest string a reader takes back (DataBaseIn::kMaxStringSize - 1 bytes).
  static constexpr size_t kMaxStringBytes = 65535;

  DataBaseOut();
  DataBaseOut(const DataBaseOut&) = delete;
  DataBaseOut& operator=(const DataBaseOut&) = delete;
  // Discards a file that was not closed.
  ~DataBaseOut() { Discard(); }

  // Mode 'a' text, 'b' binary. Creates the temporary file in the target's folder and writes the
  // header; non-zero on success, 0 (and a warning for an unknown mode) otherwise.
  int Open(const char* name, char mode);
  // Flushes, syncs and closes the temporary file and renames it over the target; true when the
  // target now holds everything written. On failure (logged) the target is untouched and the
  // temporary file removed. Without an open file false; safe to call twice.
  bool Close();
  // Drops the temporary file; the target is untouched.
  void Discard();
  // Open failed, or a write failed or a string was refused since: Close will not replace the
  // target.
  bool HasFailed() const { return !m_failure.empty(); }
  // Why the last Open, the file or its Close failed, for the user: the first refused string or
  // failed write, naming the text or the file and the system's reason; empty when nothing failed.
  const std::string& GetFailure() const { return m_failure; }
  bool IsBinaryMode() const { return m_binary; }
  double GetFileVersion() const { return m_file_version; }

  // Objects: the object frame (id, start separator, content one level deeper, end separator)
  // around StoreObject; each returns 1.
  int Save(const CameraTrackingManager& manager);
  int Save(const FeatureMap& map);
  int Save(const FeatureImage& frame);
  int Save(const FeaturePoint2D& point);
  int Save(const FeaturePoint3D& point);
  int Save(const PolygonMask& mask);
  int Save(const LineStrip& strip);
  int Save(const FocalGizmo& gizmo);
  int Save(const Vertex& vertex);
  // The content of each kind; the camera is part of its frame.
  void StoreObject(const CameraTrackingManager& manager);
  void StoreObject(const FeatureMap& map);
  void StoreObject(const FeatureImage& frame);
  void StoreObject(const PerspectiveCamera& camera);
  void StoreObject(const FeaturePoint2D& point);
  void StoreObject(const FeaturePoint3D& point);
  void StoreObject(const PolygonMask& mask);
  void StoreObject(const LineStrip& strip);
  void StoreObject(const FocalGizmo& gizmo);
  void StoreObject(const Vertex& vertex);

  // Position of the object with address `identity` in row `row` of the index table (0: the
  // feature map's 3-D points; 2i + 1, 2i + 2: feature points and anchors of frame i), or -1.
  // The table exists only while Save(const CameraTrackingManager&) runs.
  long GetIndex(long row, unsigned long identity) const;

  void PutByte(long b) {
    if (m_len == kBufferSize) flush();
    m_buf[m_len++] = static_cast<char>(b);
  }
  void PutBytes(long a, long b) {
    PutByte(a);
    PutByte(b);
  }
  void PutBytes(long a, long b, long c) {
    PutBytes(a, b);
    PutByte(c);
  }
  void PutBytes(long a, long b, long c, long d) {
    PutBytes(a, b);
    PutBytes(c, d);
  }
  // Text mode: one tab per nesting level.
  void PutTabs();
  // Text mode: the LF that ends a field line.
  void PutEndOfLine() {
    if (!m_binary) PutByte('\n');
  }
  void IncTabs() { ++m_tab_level; }
  void DecTabs() { --m_tab_level; }
  void PutAToken(const char* token);
  // Binary: the id byte; text: the tabs and the token.
  void PutID(long id, const char* token);
  void PutStartSeparator();      // " {" LF or 0x10
  void PutEndSeparator();        // "}" LF or 0x11
  void PutVectorSeparator();     // " [" LF or 0x13
  void PutVectorEndSeparator();  // "]" LF or 0x14
  void PutInt(long v);           // PutBInt or PutAInt
  void PutAInt(long v);          // " %ld"
  // Zigzag varint: 7-bit groups lowest first, each byte group << 1 with bit 0 set when more follow.
  void PutBInt(long v);
  void PutFloat(double v);   // PutBFloat or PutAFloat
  void PutAFloat(double v);  // a blank and FormatAFloat
  void PutBFloat(double v);  // IEEE single, least significant byte first
  void PutFloats(const double* v, long n);
  // The values narrowed to singles, written as one block.
  void PutBFloats(const double* v, long n);
  void PutVector2(const vm::Vector2& v) { PutFloats(v.Data(), 2); }
  void PutVector3(const vm::Vector3& v) { PutFloats(v.Data(), 3); }
  void PutVector4(const vm::Vector4& v) { PutFloats(v.Data(), 4); }
  // Text: a blank and the bytes in double quotes; binary: the bytes and their NUL. A string the
  // reader could not take back (longer than kMaxStringBytes, or holding a double quote in text
  // mode) is refused with a warning: the file fails.
  void PutString(const char* s);

  // True when both modes keep the value: a binary file holds floats as 4-byte singles, so a value
  // that is not finite, beyond their range, or not 0 but a single's 0 cannot be saved (and a
  // reader refuses it).
  static bool IsKeptFloat(double v) {
    const double m = v < 0 ? -v : v;
    // Above 2^128 - 2^103 a single rounds to infinity; at 2^-150 or below, to 0.
    return m < 0x1.ffffffp127 && (m == 0.0 || m > 0x1p-150);
  }
  // The reason a writer or reader gives for such a value of the field.
  static std::string NotKeptFloat(const char* field, double v);
  // A value of the field being written that its words cannot keep: the file fails naming the
  // field and the value (for records that narrow their values themselves).
  void RefuseFloat(double v) { Fail(NotKeptFloat(m_token, v)); }

  // The text form of a float, without the leading blank, into `out` (at least 32 bytes, not
  // terminated); returns its length. 1 <= |x| < 10000 keeps 8 - (integer digits) decimals,
  // 0.0001 < |x| < 1 eight digits after the leading zeros, anything else (0, NaN and infinity
  // included) is printf's "%.8g" in the C locale.
  static int FormatAFloat(char* out, double x);
  // The digits of v, without blank.
  static int FormatAInt(char* out, long v);

 private:
  static constexpr size_t kBufferSize = 1 << 16;

  struct IndexPair {
    unsigned long identity;
    unsigned long position;
  };
  // One row of the index table: a hash table of its objects' identities, at least half empty.
  struct IndexRow {
    long row = -1;                 // none yet
    int bits = 0;                  // 2^bits slots
    std::vector<IndexPair> slots;  // identity 0: empty
  };
  // Everything the FP2D object of a 2-D point holds, read from the point before it is written
  // (see SavePoints).
  struct PointRecord {
    double x, y;
    unsigned int flags;
    bool anchor;
    const FeaturePoint3D* point3d;  // or null
    const FeaturePoint2D* next;     // the linked point when it belongs to a frame, or null
    unsigned int support;           // of the link to it
    float cov[3];                   // cxx, cxy, cyy when flag 2 is set
    const FeaturePoint2D* previous;  // the point whose link leads to this one, or null
    long index3d = -1;               // the positions the index table gives
    long next_index = -1;
    bool cov_stated = true;  // Cov is written: a reader cannot take it from the previous point
  };

  void PutHeader();
  void write(const char* p, size_t n) {
    // Most writes are a few bytes: a library copy costs more than the bytes.
    if (n <= 16 && n <= kBufferSize - m_len) {
      char* out = m_buf.get() + m_len;
      for (size_t i = 0; i < n; ++i) out[i] = p[i];
      m_len += n;
      return;
    }
    write_long(p, n);
  }
  void write_long(const char* p, size_t n);
  // Hands the buffer to the file; a failed write marks the file failed and drops the bytes.
  void flush();
  // Marks the file failed; the first reason (not empty) is the one kept.
  void Fail(const std::string& reason);
  // A value the file cannot keep fails it (see IsKeptFloat).
  void CheckFloat(double v) {
    if (!IsKeptFloat(v)) Fail(NotKeptFloat(m_token, v));
  }
  // The row, built from the manager's lists when it is not at hand; null outside a manager's Save
  // and for a row beyond the table.
  const IndexRow* FindRow(long row) const;
  template <class T>
  int SaveFrame(long id, const char* token, const T& object);
  static PointRecord ReadPoint(const FeaturePoint2D& point);
  // Looks up the record's positions in the index table.
  void ResolveRefs(PointRecord& record) const;
  // Save of every present point of the list, in order.
  void SavePoints(const ListFeaturePoint2D& list);
  void StoreObject(const PointRecord& record);
  // One field line: the id or token, the value, the text mode's LF.
  void PutIntField(long id, const char* token, long v);
  void PutStringField(long id, const char* token, const char* s);
  void PutName(const std::string& name);
  // Col (with a colour), Frms and the vertices.
  void PutVertexObject(const VertexObject& object, const vm::Vector4* colour);

  std::unique_ptr<char[]> m_buf;
  size_t m_len = 0;
  int m_fd = -1;
  std::string m_target;  // the file Close replaces
  std::string m_temp;    // the file being written
  std::string m_failure;  // see GetFailure; empty while nothing failed
  double m_file_version = 1.0;
  int m_tab_level = 0;
  bool m_binary = false;
  const char* m_token = "";  // the field being written, for a value it cannot keep
  // The index table while a manager is written. Only the rows in use are held: row 0 and the
  // rows of the frame after the one being written, whose points the links name. A whole table
  // for millions of points would be fresh memory on every save.
  const CameraTrackingManager* m_manager = nullptr;
  mutable IndexRow m_rows[3];      // row 0, the last odd row, the last even row
  bool m_bare_file_names = false;  // Path is written: frames give their file name only
  long m_frame_pos = -1;           // list position of the frame being written
  const FeatureImage* m_previous_frame = nullptr;  // the frame written before it, or null
  long m_links_outside = 0;        // its links that lead outside the next frame
  // The frames the reconstruction solved while the manager's frames are written; null when it has
  // no 3-D points.
  const std::unordered_set<const FeatureImage*>* m_solved_frames = nullptr;
};
