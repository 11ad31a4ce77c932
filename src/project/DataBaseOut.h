#pragma once

#include <cstdio>

#include "core/FixedVector.h"

// Writes a project file: the header, then a body of objects and fields in text ("ascii") or
// binary mode. These are the primitives the object writers and the scene's Obj3D records use.
// Numbers are formatted without the C locale, so a host's decimal comma changes nothing. Write
// errors of the stream are not detected.
class DataBaseOut {
 public:
  DataBaseOut() = default;
  DataBaseOut(const DataBaseOut&) = delete;
  DataBaseOut& operator=(const DataBaseOut&) = delete;
  ~DataBaseOut() { Close(); }

  // Mode 'a' text, 'b' binary. Creates or truncates the file and writes the header; non-zero on
  // success, 0 (and a warning for an unknown mode) otherwise.
  int Open(const char* name, char mode);
  // Closes the file; safe to call twice.
  void Close();
  bool IsBinaryMode() const { return m_binary; }
  double GetFileVersion() const { return m_file_version; }

  void PutByte(long b) {
    if (m_file != nullptr) std::putc(static_cast<int>(b), m_file);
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
  // Text: a blank and the bytes in double quotes; binary: the bytes and their NUL.
  void PutString(const char* s);

  // The text form of a float, without the leading blank, into `out` (at least 32 bytes, not
  // terminated); returns its length. 1 <= |x| < 10000 keeps 8 - (integer digits) decimals,
  // 0.0001 < |x| < 1 eight digits after the leading zeros, anything else (0, NaN and infinity
  // included) is printf's "%.8g" in the C locale.
  static int FormatAFloat(char* out, double x);
  // The digits of v, without blank.
  static int FormatAInt(char* out, long v);

 private:
  void PutHeader();
  void write(const char* p, size_t n) {
    if (m_file != nullptr) std::fwrite(p, 1, n, m_file);
  }

  std::FILE* m_file = nullptr;
  double m_file_version = 1.0;
  int m_tab_level = 0;
  bool m_binary = false;
};
