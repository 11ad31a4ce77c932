#pragma once

#include <string>

#include "project/FileReader.h"

// Turns the bytes of a project file into tokens, numbers and strings, counting lines for error
// messages. Bytes 0 to 32 are white space; token characters are "+" and every byte above ",".
// Failures are thrown as constant texts (those of FileReader and "FileScanner::...").
class FileScanner : public FileReader {
 public:
  FileScanner() = default;

  void SetLineNum(long n) { m_line = n; }
  // One more than the LF bytes consumed by SkipWS and GetBString.
  long GetLineNum() const { return m_line; }

  static bool IsTokenChar(int c) { return c == '+' || c > ','; }

  // Consumes white space; throws at the end of the file.
  void SkipWS();
  // SkipWS, then the token characters into buf (NUL terminated); the byte after the token stays
  // unread. Returns the length; a token longer than size - 1 throws "buffer overflow".
  long GetAToken(char* buf, long size);
  // A token of at most 15 characters: an optional sign and at least one decimal digit.
  long GetAInt();
  // A token of at most 63 characters that is one number and ends at white space or the end of the
  // file; anything else throws "FileScanner::GetAFloat: invalid format": a damaged digit would
  // otherwise read as a shorter number.
  double GetAFloat();
  // The zigzag varint of at most 10 bytes.
  long GetBInt();
  // 4 bytes, IEEE single, least significant byte first.
  double GetBFloat();
  void GetBFloats(double* dst, long n);
  // Bytes up to a terminator in lo..hi (consumed, not stored; an LF terminator counts a line),
  // NUL terminated. More than size - 1 bytes throw "FileScanner::GetBString: buffer overflow".
  long GetBString(char* buf, long size, long lo, long hi);
  // The same into a string of at most size - 1 bytes.
  long GetBString(std::string& out, long size, long lo, long hi);

  // The number at the start of the token, read like strtod in the C locale whatever the current
  // locale (but a number too small for a double gives the smallest one, not 0); false when the
  // token does not start with one. `used`, when given, receives the number
  // of the token's characters the number took.
  static bool ParseAFloat(const char* token, double* value, long* used = nullptr);

 private:
  // The loop of both GetBString: hands byte i to put(i, c) up to the terminator; the count.
  template <class Put>
  long ScanString(long size, long lo, long hi, Put put);

  long m_line = 1;
};
