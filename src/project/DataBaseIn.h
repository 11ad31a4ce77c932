#pragma once

#include <string>

#include "core/FixedVector.h"
#include "project/FileScanner.h"

// Reads a project file. Open checks the header; the value getters follow the body's mode. Every
// error is thrown as a constant text; the caller logs it with GetLineNum.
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
  long GetLineNum() const { return m_scanner.GetLineNum(); }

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

 private:
  FileScanner m_scanner;
  double m_file_version = 1.0;
  int m_last_id = 0;
  bool m_binary = false;
  bool m_big_endian = false;
};
