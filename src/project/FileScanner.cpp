#include "project/FileScanner.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <limits>

namespace {
constexpr int kMaxVarintBytes = 10;  // 64 bits in 7-bit groups
}  // namespace

void FileScanner::SkipWS() {
  for (;;) {
    if (m_pos >= m_end) GetBufPtr(1);
    const unsigned char c = m_window[m_pos];
    if (c > 32) return;
    if (c == '\n') ++m_line;
    ++m_pos;
  }
}

long FileScanner::GetAToken(char* buf, long size) {
  SkipWS();
  long n = 0;
  // The end of the file also ends a token.
  while (m_pos < m_end || fill(1)) {
    const unsigned char c = m_window[m_pos];
    if (!IsTokenChar(c)) break;
    if (n >= size - 1) throw "FileScanner::GetAToken: buffer overflow";
    buf[n++] = static_cast<char>(c);
    ++m_pos;
  }
  buf[n] = '\0';
  return n;
}

long FileScanner::GetAInt() {
  char buf[16];
  GetAToken(buf, sizeof(buf));
  const char* p = buf;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // A sign alone, or no token at all (a value cut short), is no number: read as 0 it would pass
  // for one.
  if (*p == '\0') throw "FileScanner::GetAInt: invalid format";
  long v = 0;  // 15 digits at most: no overflow
  for (; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') throw "FileScanner::GetAInt: invalid format";
    v = v * 10 + (*p - '0');
  }
  return negative ? -v : v;
}

bool FileScanner::ParseAFloat(const char* token, double* value, long* used) {
  const char* p = token;
  if (*p == '+' && p[1] != '-' && p[1] != '+') ++p;
  const char* end = p;
  while (*end != '\0') ++end;
  double v = 0.0;
  const std::from_chars_result r = std::from_chars(p, end, v, std::chars_format::general);
  if (r.ec == std::errc::invalid_argument) return false;
  if (r.ec == std::errc::result_out_of_range) {
    // Infinity on overflow, as strtod; on underflow the smallest double rather than strtod's 0:
    // the number is not 0, and a reader that keeps values must not take it for one. The
    // exponent's sign tells which.
    const char* e = p;
    while (e < r.ptr && *e != 'e' && *e != 'E') ++e;
    const bool underflow = e < r.ptr && e[1] == '-';
    v = underflow ? std::numeric_limits<double>::denorm_min()
                  : std::numeric_limits<double>::infinity();
    if (*p == '-') v = -v;
  }
  *value = v;
  if (used != nullptr) *used = r.ptr - token;
  return true;
}

double FileScanner::GetAFloat() {
  char buf[64];
  double v;
  long used = 0;
  const long n = GetAToken(buf, sizeof(buf));
  if (n == 0 || !ParseAFloat(buf, &v, &used) || used < n)
    throw "FileScanner::GetAFloat: invalid format";
  // A byte that ends the token without being white space (a comma, a quote) is part of the
  // damage too.
  if (!AtEnd() && NextByte() > 32) throw "FileScanner::GetAFloat: invalid format";
  return v;
}

long FileScanner::GetBInt() {
  uint64_t u = 0;
  for (int i = 0; i < kMaxVarintBytes; ++i) {
    const unsigned b = GetByte();
    u |= uint64_t(b >> 1) << (7 * i);
    if ((b & 1) == 0) return static_cast<long>((u >> 1) ^ (~(u & 1) + 1));
  }
  throw "FileScanner::GetBInt: invalid format";
}

double FileScanner::GetBFloat() {
  double v;
  GetBFloats(&v, 1);
  return v;
}

void FileScanner::GetBFloats(double* dst, long n) {
  unsigned char block[256];
  while (n > 0) {
    const long k = n < 64 ? n : 64;
    GetBlock(block, 4 * k);
    for (long i = 0; i < k; ++i) {
      const unsigned char* b = block + 4 * i;
      const uint32_t w = b[0] | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
      dst[i] = std::bit_cast<float>(w);
    }
    dst += k;
    n -= k;
  }
}

template <class Put>
long FileScanner::ScanString(long size, long lo, long hi, Put put) {
  long n = 0;
  for (;;) {
    const int c = GetByte();
    if (c >= lo && c <= hi) {
      if (c == '\n') ++m_line;
      return n;
    }
    if (n >= size - 1) throw "FileScanner::GetBString: buffer overflow";
    put(n++, static_cast<char>(c));
  }
}

long FileScanner::GetBString(char* buf, long size, long lo, long hi) {
  const long n = ScanString(size, lo, hi, [buf](long i, char c) { buf[i] = c; });
  buf[n] = '\0';
  return n;
}

long FileScanner::GetBString(std::string& out, long size, long lo, long hi) {
  out.clear();
  return ScanString(size, lo, hi, [&out](long, char c) { out.push_back(c); });
}
