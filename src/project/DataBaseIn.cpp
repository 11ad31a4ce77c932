#include "project/DataBaseIn.h"

#include <cstring>

namespace {
constexpr const char* kMissingQuote = "DataBaseIn::GetString: missing \"";
}  // namespace

void DataBaseIn::Open(const char* path) {
  char buf[16];
  m_scanner.OpenFile(path);
  m_scanner.SetLineNum(1);
  m_last_id = 0;
  m_binary = m_big_endian = false;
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

void DataBaseIn::GetFloats(double* dst, long n) {
  if (m_binary) {
    m_scanner.GetBFloats(dst, n);
    return;
  }
  for (long i = 0; i < n; ++i) dst[i] = m_scanner.GetAFloat();
}

void DataBaseIn::GetAString(char* buf, long size) {
  if (m_binary) {
    m_scanner.GetBString(buf, size, 0, 0);
    return;
  }
  if (GetChar() != '"') throw kMissingQuote;
  m_scanner.GetBString(buf, size, '"', '"');
}

void DataBaseIn::GetAString(std::string& out) {
  if (m_binary) {
    m_scanner.GetBString(out, kMaxStringSize, 0, 0);
    return;
  }
  if (GetChar() != '"') throw kMissingQuote;
  m_scanner.GetBString(out, kMaxStringSize, '"', '"');
}
