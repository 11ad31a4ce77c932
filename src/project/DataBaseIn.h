#pragma once

#include <bitset>
#include <string>
#include <utility>
#include <vector>

#include "core/FixedVector.h"
#include "project/FileScanner.h"

class BitMask;
class CameraTrackingManager;
class FeatureImage;
class FeatureMap;
class FeaturePoint2D;
class FeaturePoint3D;
class FocalGizmo;
class LineStrip;
class PerspectiveCamera;
class PolygonMask;
class Vertex;

// Reads a project file. Open checks the header; the value getters follow the body's mode; Read
// restores a tracking manager object by object and links the result. Every error is thrown as a
// text; the caller logs it with GetLineNum. A value is either read as it was written, so that a
// save writes it back unchanged, or the file is refused with the value's line and the reason: a
// value read as another one would change the solve unseen, and a save would make that permanent.
// So are refused: numbers that are not finite, values outside their field's range (an enumeration's
// unknown member, an image size outside [1, 65535], a flag word beyond 32 bits, a negative count,
// an index past its list or not the record's own position), a field of another kind of record (a
// brace lost before it), and a record that lacks a field the writer always writes (a point's
// position, a frame's camera, ...). Fields of no kind the reader knows are passed over whole
// (GetSkippedFields).
class DataBaseIn {
 public:
  // Room for a string field: the writer writes strings of any length, a reader takes 65535 bytes.
  static constexpr long kMaxStringSize = 65536;

  DataBaseIn() = default;
  DataBaseIn(const DataBaseIn&) = delete;
  DataBaseIn& operator=(const DataBaseIn&) = delete;
  ~DataBaseIn() { Close(); }

  // Opens the file and reads the header ("MKRP", "Version 1.0", "Mode ascii|binary", in binary
  // mode "Endian big|little" and one LF).
  void Open(const char* path);
  void Close() { m_scanner.CloseFile(); }
  bool IsBinaryMode() const { return m_binary; }
  // The header's endian word was "big"; recorded only: binary numbers have one byte order.
  bool IsBigEndian() const { return m_big_endian; }
  double GetFileVersion() const { return m_file_version; }
  FileScanner& GetScanner() { return m_scanner; }
  // The line an error belongs to: a refused value's line; for a record refused for a missing
  // field, the line of the first unknown field inside it (most likely the damaged name of the
  // missing one), else the record's own first line. For any other error the scanner's current
  // line.
  long GetLineNum() const { return m_fault.line > 0 ? m_fault.line : m_scanner.GetLineNum(); }
  // The same place as a byte offset into the file (binary bodies count no lines).
  long GetErrorOffset() const { return m_fault.line > 0 ? m_fault.offset : m_scanner.GetOffset(); }

  // Text: skips white space. True when the next byte ends the current object ("}" or 0x11); it
  // stays unread.
  bool AtEndSeparator();
  // One byte, kept as the last id.
  int GetIdent() {
    m_last_id = m_scanner.GetByte();
    return m_last_id;
  }
  int GetLastId() const { return m_last_id; }
  // Text: the next byte after white space; binary: the next byte.
  int GetChar();
  long GetInt() { return m_binary ? m_scanner.GetBInt() : m_scanner.GetAInt(); }
  // Throws the text naming the byte at `offset` (binary bodies count no lines).
  [[noreturn]] void RefuseByte(const char* error, long offset) { Refuse(error, Place{0, offset}); }
  // Floats of the current field; a value that is not finite is refused.
  double GetFloat();
  void GetFloats(double* dst, long n);
  void GetVector2(vm::Vector2& v) { GetFloats(v.Data(), 2); }
  void GetVector3(vm::Vector3& v) { GetFloats(v.Data(), 3); }
  void GetVector4(vm::Vector4& v) { GetFloats(v.Data(), 4); }
  // Text: a string in double quotes; binary: bytes up to a NUL. At most size - 1 bytes.
  void GetAString(char* buf, long size);
  // The same, at most kMaxStringSize - 1 bytes.
  void GetAString(std::string& out);

  // Expects the CTrackMgr object, empties the manager (Clear), restores it, checks the references
  // between its records (3-D point and next-point indices) and passes covariances on along the
  // tracks, and links what was restored (PostProcessDataBaseIn). When restoring throws, the manager is emptied again before
  // the text passes on, so that no half-restored project can be saved over a good file.
  void Read(CameraTrackingManager* manager);
  // After Read, for a manager whose image cache refused its frames: throws "unable to load
  // image(s)" with why (no file name, the sequence folder or the first image missing or
  // unreadable) at the line that names it (Path, Filename or the frame's record).
  [[noreturn]] void RefuseImages(const CameraTrackingManager& manager);

  // The object loop: the start separator, then field after field up to the end separator; a
  // field of no kind the reader knows is logged and skipped (ReadUnknown), one of another record
  // refused.
  template <class T>
  void PrepareRestoring(T* object);
  // The field readers; field is the token in text mode, null in binary mode (the field is then
  // GetLastId). True when the field was handled; a null object handles nothing.
  bool RestoreObject(const char* field, CameraTrackingManager* manager);
  bool RestoreObject(const char* field, FeatureMap* map);
  bool RestoreObject(const char* field, FeatureImage* frame);
  bool RestoreObject(const char* field, PerspectiveCamera* camera);
  bool RestoreObject(const char* field, FeaturePoint2D* point);
  bool RestoreObject(const char* field, FeaturePoint3D* point);
  bool RestoreObject(const char* field, PolygonMask* mask);
  bool RestoreObject(const char* field, LineStrip* strip);
  bool RestoreObject(const char* field, FocalGizmo* gizmo);
  bool RestoreObject(const char* field, Vertex* vertex);
  // Skips the whole value of an unhandled field. Text: numbers, strings, braced objects and
  // bracketed lists up to the next field token or "}"; binary: a nested object, and any other value
  // (whose length the format does not give) is thrown.
  void ReadUnknown();
  // The names of the fields skipped since Open ("id 0x7e" in binary mode), comma separated; empty
  // when the file was read whole.
  std::string GetSkippedFields() const;

 private:
  // The fields a record held, by id (text-only camera fields from 0x100 on).
  using FieldSet = std::bitset<0x10B>;
  // Where a value or record starts: its line (text) and byte offset (both modes).
  struct Place {
    long line = 0;
    long offset = 0;
  };
  // What the checks after reading need to know of a frame's record.
  struct FrameRecord {
    Place record, filename, flags;  // filename.line 0: none
    // The points that link to the next frame: list position and the place of their nFP2Di, for
    // the feature points (0) and the anchors (1).
    std::vector<std::pair<long, Place>> links[2];
    // The points with a covariance but no Cov: list position and record, per kind. They take the
    // covariance of the point linked to them.
    std::vector<std::pair<long, Place>> inherits[2];
  };

  // The id of the current field: the token's id in text mode, the last id in binary mode.
  int FieldId() const { return m_binary ? m_last_id : m_field_id; }
  // The current field's name, also in binary mode.
  const char* FieldName() const;
  // Both GetAString: the mode's string into a char buffer or a std::string of size bytes.
  template <class Buffer>
  void GetString(Buffer&& out, long size);
  // An integer of the current field; one cut short or damaged is refused at the field.
  long GetFieldInt();
  // Refuses a tokenizer's error at the current field (the end of the file passes as it is).
  [[noreturn]] void RefuseValue(const char* error);
  // An integer of the current field that must lie in lo..hi; refused otherwise.
  long GetIntIn(long lo, long hi);
  // A list position of the current field: not negative, at most INT32_MAX; refused otherwise.
  long GetIndexValue();
  // A Flgs field: a 32-bit flag word.
  void GetFlags(BitMask* flags);
  // Records an unhandled field; the first of each name is logged.
  void NoteSkipped(const char* field);
  // Shared by masks, line strips and gizmos: Vert, Name and Frms.
  template <class T>
  bool RestoreVertexObject(T* object);
  // What the record must hold beyond its required fields, checked at its end.
  template <class T>
  void CheckRecord(T* object, const FieldSet& seen, const Place& record);
  // The references between records, once all are read (see Read).
  void CheckReferences(const CameraTrackingManager& manager);
  // Throws the text after setting the place GetLineNum and GetErrorOffset give.
  [[noreturn]] void Refuse(const char* error, const Place& place);
  // The same for a text made here: "<origin>: <formatted reason>".
  [[noreturn]] void RefuseAt(const Place& place, const char* origin, const char* format, ...)
      __attribute__((format(printf, 4, 5)));

  FileScanner m_scanner;
  double m_file_version = 1.0;
  int m_last_id = 0;
  int m_field_id = 0;
  Place m_field;  // where the current field's id or token starts
  bool m_binary = false;
  bool m_big_endian = false;
  bool m_camera_part = false;  // binary: m_field_id names the part of the camera block being read
  std::vector<std::string> m_skipped;
  Place m_fault;          // set when an error names a place of its own
  std::string m_refusal;  // the text of the last RefuseAt, which it throws
  // Kept while reading for the checks at the end.
  std::vector<FrameRecord> m_frames;
  long m_point3d = 0;  // list position of the 3-D point being restored
  // The FP3Di values that exceed all before them, with their places: the first index past the
  // 3-D point list, found once the list is read, is among them.
  std::vector<std::pair<long, Place>> m_fp3d_maxima;
  Place m_path;
  Place m_link, m_cov;  // the current point's nFP2Di and Cov
  bool m_saw_covariance = false;  // a Cov field was read
  bool m_point_inherits = false;  // the point just read has flag 2 but no Cov
  Place m_point_record;           // and its record's place
};

// Turns a restored manager back into a working tracking state: full file names, the initial
// camera, 2-D to 3-D links, each frame's point sub-lists (base features, the others, those in
// moving-object masks) split from its list of all points as the 2-D tracking splits them, the
// tracks as new correspondences between consecutive frames, and the feature map's frames (every
// frame not marked unsolved) and final error. The stored frame range stays. Everything it finds
// wrong is logged and skipped.
void PostProcessDataBaseIn(CameraTrackingManager* manager);
