#pragma once

#include <string>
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
// constant text; the caller logs it with GetLineNum. Values a field cannot hold (an enumeration
// outside its range, an image size above 65535, a frame step below 1, an index or flag word
// beyond 32 bits) are logged and ignored. A record that lacks a field the writer always writes and
// the object cannot do without (a point's position, a frame's camera, ...) is refused: a damaged
// field name would otherwise be skipped as unknown and the object loaded with a made-up value.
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
  // The line an error belongs to. For a record refused for a missing field: the line of the first
  // unknown field inside it (most likely the damaged name of the missing one), else the record's
  // own first line. For any other error the scanner's current line.
  long GetLineNum() const { return m_fault_line > 0 ? m_fault_line : m_scanner.GetLineNum(); }
  // The same place as a byte offset into the file (binary bodies count no lines): the unknown field
  // or the record's id, else the reader's position.
  long GetErrorOffset() const { return m_fault_line > 0 ? m_fault_offset : m_scanner.GetOffset(); }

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
  double GetFloat() { return m_binary ? m_scanner.GetBFloat() : m_scanner.GetAFloat(); }
  void GetFloats(double* dst, long n);
  void GetVector2(vm::Vector2& v) { GetFloats(v.Data(), 2); }
  void GetVector3(vm::Vector3& v) { GetFloats(v.Data(), 3); }
  void GetVector4(vm::Vector4& v) { GetFloats(v.Data(), 4); }
  // Text: a string in double quotes; binary: bytes up to a NUL. At most size - 1 bytes.
  void GetAString(char* buf, long size);
  // The same, at most kMaxStringSize - 1 bytes.
  void GetAString(std::string& out);

  // Expects the CTrackMgr object, empties the manager (Clear), restores it and links what was
  // restored (PostProcessDataBaseIn). When restoring throws, the manager is emptied again before
  // the text passes on, so that no half-restored project can be saved over a good file.
  void Read(CameraTrackingManager* manager);

  // The object loop: the start separator, then field after field up to the end separator; a
  // field no reader handles is logged and skipped (ReadUnknown).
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
  // The id of the current field: the token's id in text mode, the last id in binary mode.
  int FieldId() const { return m_binary ? m_last_id : m_field_id; }
  // Both GetAString: the mode's string into a char buffer or a std::string of size bytes.
  template <class Buffer>
  void GetString(Buffer&& out, long size);
  // An integer field that must lie in lo..hi; false (logged) when it does not.
  bool GetIntIn(const char* field, long lo, long hi, long* value);
  // A Flgs field: a 32-bit flag word.
  void GetFlags(BitMask* flags);
  // Records an unhandled field; the first of each name is logged.
  void NoteSkipped(const char* field);
  // Shared by masks, line strips and gizmos: Vert, Name and Frms.
  template <class T>
  bool RestoreVertexObject(T* object);
  // Throws the text of a refused record after setting the place GetLineNum and GetErrorOffset give.
  [[noreturn]] void Refuse(const char* error, long line, long offset);

  FileScanner m_scanner;
  double m_file_version = 1.0;
  int m_last_id = 0;
  int m_field_id = 0;
  long m_field_offset = 0;  // where the current field's id or token starts
  bool m_binary = false;
  bool m_big_endian = false;
  std::vector<std::string> m_skipped;
  int m_frame = 0;        // list position of the frame being restored, for messages
  long m_fault_line = 0;  // set when a record is refused for a missing field
  long m_fault_offset = 0;
};

// Turns a restored manager back into a working tracking state: full file names, the initial
// camera, 2-D to 3-D links, the tracks as new correspondences between consecutive frames, the
// frame range 0..n-1 step 1 and the feature map's frames and final error. Everything it finds
// wrong is logged and skipped.
void PostProcessDataBaseIn(CameraTrackingManager* manager);
