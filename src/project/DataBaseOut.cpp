#include "project/DataBaseOut.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/Logging.h"

namespace {

// The four digits of n < 10000 by multiply and shift: n / 100 = (n * 5243) >> 19 and
// t / 10 = (t * 103) >> 10 hold over these ranges.
inline void put4(char* p, unsigned n) {
  const unsigned hi = (n * 5243) >> 19, lo = n - hi * 100;
  const unsigned h1 = (hi * 103) >> 10, l1 = (lo * 103) >> 10;
  p[0] = static_cast<char>('0' + h1);
  p[1] = static_cast<char>('0' + hi - h1 * 10);
  p[2] = static_cast<char>('0' + l1);
  p[3] = static_cast<char>('0' + lo - l1 * 10);
}

// The low `k` digits (k <= 8) of n < 10^8, zero padded.
inline void put_digits(char* p, unsigned n, int k) {
  char d[8];
  put4(d, n / 10000);
  put4(d + 4, n % 10000);
  std::memcpy(p, d + 8 - k, k);
}

constexpr double kPow10[] = {1.0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11};

void put_le32(unsigned char* p, uint32_t v) {
  p[0] = static_cast<unsigned char>(v);
  p[1] = static_cast<unsigned char>(v >> 8);
  p[2] = static_cast<unsigned char>(v >> 16);
  p[3] = static_cast<unsigned char>(v >> 24);
}

}  // namespace

int DataBaseOut::FormatAFloat(char* out, double x) {
  char* p = out;
  double m = std::fabs(x);  // negative zero and a negative NaN lose their sign
  if (x < 0.0) *p++ = '-';
  if (!(m > 0.0001 && m < 10000.0)) {
    // "%.8g" of the C locale; NaN and infinity take this branch too.
    return static_cast<int>(std::to_chars(p, out + 32, m, std::chars_format::general, 8).ptr - out);
  }
  if (m >= 1.0) {
    const unsigned i = static_cast<unsigned>(m);
    const int d = i >= 1000 ? 4 : i >= 100 ? 3 : i >= 10 ? 2 : 1;
    put_digits(p, i, d);
    p += d;
    const int k = 8 - d;
    const unsigned r = static_cast<unsigned>((m - i) * kPow10[k] + 0.5);
    if (r != 0) {
      *p++ = '.';
      if (r >= kPow10[k]) {
        // No carry into the integer part: the fraction stays below one unit.
        std::memset(p, '9', k);
      } else {
        put_digits(p, r, k);
      }
      p += k;
    }
    return static_cast<int>(p - out);
  }
  const int k = m >= 0.1 ? 0 : m >= 0.01 ? 1 : m >= 0.001 ? 2 : 3;
  *p++ = '0';
  *p++ = '.';
  std::memset(p, '0', k);
  p += k;
  const unsigned n = static_cast<unsigned>(m * kPow10[8 + k] + 0.5);
  if (n >= 100000000u) {
    std::memset(p, '9', 8);
    return static_cast<int>(p + 8 - out);
  }
  put4(p, n / 10000);
  p += 4;
  if (n % 10000 != 0) {
    put4(p, n % 10000);
    p += 4;
  }
  return static_cast<int>(p - out);
}

int DataBaseOut::FormatAInt(char* out, long v) {
  return static_cast<int>(std::to_chars(out, out + 24, v).ptr - out);
}

int DataBaseOut::Open(const char* name, char mode) {
  Close();
  if (mode != 'a' && mode != 'b') {
    logging::Message(logging::Warning,
                     "DataBaseOut::Open: unknown output-mode should be 'a' or 'b'");
    return 0;
  }
  m_file = std::fopen(name, "wb");
  if (m_file == nullptr) return 0;
  m_binary = mode == 'b';
  m_tab_level = 0;
  PutHeader();
  return 1;
}

void DataBaseOut::Close() {
  if (m_file != nullptr) std::fclose(m_file);
  m_file = nullptr;
}

void DataBaseOut::PutHeader() {
  char version[32];
  *std::to_chars(version, version + sizeof(version) - 1, m_file_version, std::chars_format::fixed,
                 1)
       .ptr = '\0';
  PutAToken("MKRP\nVersion ");
  PutAToken(version);
  PutAToken(m_binary ? "\nMode binary\nEndian big\n" : "\nMode ascii\n");
}

void DataBaseOut::PutTabs() {
  if (m_binary) return;
  for (int i = 0; i < m_tab_level; ++i) PutByte('\t');
}

void DataBaseOut::PutAToken(const char* token) { write(token, std::strlen(token)); }

void DataBaseOut::PutID(long id, const char* token) {
  if (m_binary) {
    PutByte(id);
  } else {
    PutTabs();
    PutAToken(token);
  }
}

void DataBaseOut::PutStartSeparator() {
  if (m_binary)
    PutByte(0x10);
  else
    write(" {\n", 3);
}

void DataBaseOut::PutEndSeparator() {
  if (m_binary)
    PutByte(0x11);
  else
    write("}\n", 2);
}

void DataBaseOut::PutVectorSeparator() {
  if (m_binary)
    PutByte(0x13);
  else
    write(" [\n", 3);
}

void DataBaseOut::PutVectorEndSeparator() {
  if (m_binary)
    PutByte(0x14);
  else
    write("]\n", 2);
}

void DataBaseOut::PutInt(long v) {
  if (m_binary)
    PutBInt(v);
  else
    PutAInt(v);
}

void DataBaseOut::PutAInt(long v) {
  char buf[32];
  buf[0] = ' ';
  write(buf, 1 + FormatAInt(buf + 1, v));
}

void DataBaseOut::PutBInt(long v) {
  // Zigzag in unsigned arithmetic, so LONG_MIN and LONG_MAX do not overflow.
  uint64_t u = (static_cast<uint64_t>(v) << 1) ^ (v < 0 ? ~uint64_t(0) : 0);
  unsigned char buf[10];
  int n = 0;
  do {
    const unsigned group = u & 0x7F;
    u >>= 7;
    buf[n++] = static_cast<unsigned char>(group << 1 | (u != 0 ? 1 : 0));
  } while (u != 0);
  write(reinterpret_cast<const char*>(buf), n);
}

void DataBaseOut::PutFloat(double v) {
  if (m_binary)
    PutBFloat(v);
  else
    PutAFloat(v);
}

void DataBaseOut::PutAFloat(double v) {
  char buf[40];
  buf[0] = ' ';
  write(buf, 1 + FormatAFloat(buf + 1, v));
}

void DataBaseOut::PutBFloat(double v) { PutBFloats(&v, 1); }

void DataBaseOut::PutFloats(const double* v, long n) {
  if (m_binary) {
    PutBFloats(v, n);
    return;
  }
  for (long i = 0; i < n; ++i) PutAFloat(v[i]);
}

void DataBaseOut::PutBFloats(const double* v, long n) {
  unsigned char block[256];
  while (n > 0) {
    const long k = n < 64 ? n : 64;
    for (long i = 0; i < k; ++i) put_le32(block + 4 * i, std::bit_cast<uint32_t>(float(v[i])));
    write(reinterpret_cast<const char*>(block), 4 * k);
    v += k;
    n -= k;
  }
}

void DataBaseOut::PutString(const char* s) {
  if (s == nullptr) s = "";
  if (m_binary) {
    write(s, std::strlen(s) + 1);
  } else {
    write(" \"", 2);
    write(s, std::strlen(s));
    PutByte('"');
  }
}
