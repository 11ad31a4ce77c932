/*
 * Turns the TIFF directories of an EXIF block into one line of text at fixed columns.
 * parse_exif_dir checks the signature and byte order and hands the first directory to parse_exif,
 * which walks the entries and calls itself for sub-directories, maker notes and the next
 * directory. Results gather in the caller's Texpar, which must go through exif_clear before the
 * first parse, because the orientation and maker-note cases read back what earlier entries left
 * there. A malformed entry ends its directory, but text already written stays.
 */
#include "codec/ExifSummary.h"

#include <cstdlib>
#include <cstring>

namespace {

// Byte size of TIFF field types 0..12.
const unsigned char fmtsz[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Directories one segment may lead to: bounds the work of sub-directory links that point back at
// their own directory.
constexpr int kDirBudget = 64;

// Counts recursive calls, so a chain of next-directory links uses it up just as nesting does. A
// Nikon note takes two levels, one in each parse function.
constexpr int kMaxDepth = 8;

// Values below 50 are scaled by 200: 2/1 gives 400, while 100/1 stays 100. `d` must not be 0,
// which getnum_any ensures.
long long iso_from_fraction(long long n, long long d) { return n < 50 * d ? n * 200 / d : n / d; }

// Value of the first numeric field as an integer (fractions truncated), or -1 when not numeric.
long long getint(const unsigned char* p, long type, long order) {
  long long f[2];
  if (!getnum_any(f, p, type, order)) return -1;
  return f[0] / f[1];
}

}  // namespace

void exif_clear(Texpar* ep) {
  ep->orient_offset = 0;
  ep->orient_at = nullptr;
  ep->maker_name[0] = 0;
  std::memset(ep->text, ' ', sizeof(ep->text));
  ep->text_len = 0;
  ep->dirs_left = kDirBudget;
}

long print_int(char* dst, const char* prefix, long long v) {
  long n = 0;
  while (*prefix) dst[n++] = *prefix++;
  // Negating in unsigned arithmetic keeps the lowest long long defined, where -v would overflow.
  unsigned long long m = v < 0 ? 0ull - (unsigned long long)v : (unsigned long long)v;
  if (v < 0) dst[n++] = '-';
  char digits[24];
  int k = 0;
  do {
    digits[k++] = char('0' + m % 10);
    m /= 10;
  } while (m);
  while (k) dst[n++] = digits[--k];
  return n;
}

// Gives one decimal, cut rather than rounded, and drops it when it is 0 or the whole part exceeds
// 99: 28/10 gives "2.8", 1055/10 gives "105". A zero denominator prints as 0. No NUL is written;
// the result counts prefix, sign and digits, so callers add it to a start column.
long print_frac1(char* dst, const char* prefix, long long a, long long b) {
  if (b == 0) {
    a = 0;
    b = 1;
  }
  long n = 0;
  while (*prefix) dst[n++] = *prefix++;
  if ((a < 0) != (b < 0) && a != 0) dst[n++] = '-';
  const unsigned long long ua = a < 0 ? 0ull - (unsigned long long)a : (unsigned long long)a;
  const unsigned long long ub = b < 0 ? 0ull - (unsigned long long)b : (unsigned long long)b;
  const unsigned long long whole = ua / ub;
  const unsigned long long digit = (ua % ub) * 10 / ub;
  n += print_int(dst + n, "", (long long)whole);
  if (digit != 0 && whole <= 99) {
    dst[n++] = '.';
    dst[n++] = char('0' + digit);
  }
  return n;
}

// Stops at a NUL but returns n whatever was copied. Nothing is padded or terminated, so the blanks
// already in the summary line fill the rest of the field.
long strncpynn(char* dst, const char* src, long n) {
  for (long i = 0; i < n && src[i]; ++i) dst[i] = src[i];
  return n;
}

// Euclid's algorithm on the magnitudes. A zero operand gives 1, so the result can be used as a
// divisor unchecked.
long long ggt(long long a, long long b) {
  unsigned long long x = a < 0 ? 0ull - (unsigned long long)a : (unsigned long long)a;
  unsigned long long y = b < 0 ? 0ull - (unsigned long long)b : (unsigned long long)b;
  if (x == 0 || y == 0) return 1;
  while (y) {
    const unsigned long long t = x % y;
    x = y;
    y = t;
  }
  return (long long)x;
}

unsigned get16(const unsigned char* p, long order) {
  return order ? unsigned(p[0] | p[1] << 8) : unsigned(p[0] << 8 | p[1]);
}

int32_t get32(const unsigned char* p, long order) {
  const uint32_t v =
      order ? uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24
            : uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24;
  return int32_t(v);
}

// Fractions come out reduced, 10/1250 as 1/125, and a zero denominator is refused, so out[1] is
// nonzero whenever this returns true. The caller must have 8 readable bytes at `p` for types 5 and
// 10.
bool getnum_any(long long* out, const unsigned char* p, long type, long order) {
  out[0] = 0;
  out[1] = 1;
  switch (type) {
    case 1:
      out[0] = p[0];
      return true;
    case 3:
      out[0] = get16(p, order);
      return true;
    case 4:
    case 9:
      out[0] = get32(p, order);
      return true;
    case 6:
      out[0] = int8_t(p[0]);
      return true;
    case 8:
      out[0] = int16_t(get16(p, order));
      return true;
    case 5:
    case 10: {
      const long long n = get32(p, order), d = get32(p + 4, order);
      if (d == 0) return false;
      const long long g = ggt(n, d);
      out[0] = n / g;
      out[1] = d / g;
      return true;
    }
    default:
      return false;
  }
}

void parse_exif_dir(Texpar* ep, const unsigned char* seg, long len, long depth, long tagbase) {
  // Only an outermost call refills the budget; a Nikon note arrives here with a greater depth and
  // goes on spending the budget of its segment.
  if (depth == 0) ep->dirs_left = kDirBudget;
  if (depth > kMaxDepth || len < 22) return;
  static const unsigned char sig_exif[6] = {'E', 'x', 'i', 'f', 0, 0};
  static const unsigned char sig_nikon_200[6] = {'n', 0, 2, 0, 0, 0};
  static const unsigned char sig_nikon_210[6] = {'n', 0, 2, 0x10, 0, 0};
  const unsigned char* sig = seg + 2;
  if (std::memcmp(sig, sig_exif, 6) && std::memcmp(sig, sig_nikon_200, 6) &&
      std::memcmp(sig, sig_nikon_210, 6))
    return;
  // The TIFF header starts here, and the offsets inside the block count from it, hence the length
  // reduced by 8 below.
  const unsigned char* base = seg + 8;
  long order;
  if (base[0] == 'I' && base[1] == 'I')
    order = 1;
  else if (base[0] == 'M' && base[1] == 'M')
    order = 0;
  else
    return;
  const long data_len = len - 8;
  const uint32_t offset = uint32_t(get32(base + 4, order));
  if (offset >= uint64_t(data_len)) return;
  parse_exif(ep, base, base + offset, data_len, order, depth + 1, tagbase);
}

void parse_exif(Texpar* ep, const unsigned char* base, const unsigned char* ifd, long len,
                long order, long depth, long tagbase) {
  if (depth > kMaxDepth || ep->dirs_left <= 0 || ifd < base) return;
  --ep->dirs_left;
  const unsigned char* end = base + len;
  if (end - ifd < 12) return;
  const long n = long(get16(ifd, order));
  // The whole entry table must fit before any entry is read: 10 entries need 122 bytes.
  if (2 + 12 * n > end - ifd) return;

  char* text = ep->text;
  const unsigned char* entry = ifd + 2;
  for (long i = 0; i < n; ++i, entry += 12) {
    // The base sits above the 16 tag bits, so maker-note tags share the switch without clashing:
    // tag 5 of a Nikon note becomes 0x10005.
    const long tag = long(get16(entry, order)) | tagbase;
    const long type = long(get16(entry + 2, order));
    if (type > 12) return;
    const uint64_t count = uint32_t(get32(entry + 4, order));
    const uint64_t bytes = count * fmtsz[type];
    const unsigned char* p = entry + 8;
    if (bytes > 4) {
      const uint64_t off = uint32_t(get32(entry + 8, order));
      // Subtracting from `len` avoids a sum of offset and size; the product above cannot overflow,
      // being a 32-bit count times at most 8.
      if (off > uint64_t(len) || bytes > uint64_t(len) - off) return;
      p = base + off;
    }
    const char* str = reinterpret_cast<const char*>(p);
    const long str_max =
        long(bytes < 4 ? 4 : bytes);  // ASCII values shorter than 4 bytes sit in the entry
    const bool numeric_ok = count >= 1;
    long col = 0;  // end column of what this entry wrote
    switch (tag) {
      case 0x0132:
        strncpynn(text + 1, str, str_max < 19 ? str_max : 19);
        col = 20;
        break;
      case 0x0110:
        strncpynn(text + 23, str, str_max < 22 ? str_max : 22);
        col = 45;
        break;
      case 0x010F: {
        long k = 0;
        for (; k < 31 && k < long(bytes) && str[k]; ++k) ep->maker_name[k] = str[k];
        ep->maker_name[k] = 0;
        break;
      }
      case 0x0112: {
        const unsigned size = fmtsz[type];
        // An 'o' here means an orientation was already stored. The first one wins, so a later
        // directory cannot replace it.
        if (!numeric_ok || size == 0 || text[47] == 'o') break;
        // Points at the low byte of the value, which is the last one in big-endian data: p + 1 for
        // a 16-bit field.
        const unsigned char* b = order ? p : p + size - 1;
        if (*b < 1 || *b > 8) break;
        std::memcpy(text + 47, "or=", 3);
        text[50] = char('0' + *b);
        ep->orient_at = b;
        col = 51;
        break;
      }
      case 0x8822: {
        const long long v = numeric_ok ? getint(p, type, order) : -1;
        if (v < 0 || v > 8) break;
        text[54] = "xMPASCapl"[v];
        text[55] = ':';
        col = 56;
        break;
      }
      case 0x9204: {
        long long f[2];
        if (!numeric_ok || !getnum_any(f, p, type, order)) break;
        // The sign goes into the prefix and the magnitudes are printed, so positive values show a
        // "+": -1/3 gives "-0.3".
        const bool neg = (f[0] < 0) != (f[1] < 0) && f[0] != 0;
        col = 56 + print_frac1(text + 56, neg ? "-" : "+", std::llabs(f[0]), std::llabs(f[1]));
        break;
      }
      case 0x829A: {
        long long f[2];
        if (!numeric_ok || !getnum_any(f, p, type, order)) break;
        // Times under one second print as a reciprocal: 1/125 gives "t=1/125" and 3/10 gives
        // "t=1/3.3".
        col = 61 + (f[0] >= f[1] ? print_frac1(text + 61, "t=", f[0], f[1])
                                 : print_frac1(text + 61, "t=1/", f[1], f[0]));
        break;
      }
      case 0x829D: {
        long long f[2];
        if (!numeric_ok || !getnum_any(f, p, type, order)) break;
        col = 71 + print_frac1(text + 71, "f/", f[0], f[1]);
        break;
      }
      case 0x8827: {
        long long f[2];
        if (!numeric_ok || !getnum_any(f, p, type, order)) break;
        col = 80 + print_int(text + 80, "ISO=", iso_from_fraction(f[0], f[1]));
        break;
      }
      case 0x9209: {
        const long long v = numeric_ok ? getint(p, type, order) : -1;
        if (v >= 0 && (v & 1)) {
          std::memcpy(text + 89, "flash", 5);
          col = 94;
        }
        break;
      }
      case 0x920A: {
        long long f[2];
        if (!numeric_ok || !getnum_any(f, p, type, order)) break;
        col = 96 + print_frac1(text + 96, "fl=", f[0], f[1]);
        break;
      }
      case 0x8769:
      case 0xA005: {
        const uint32_t off = uint32_t(get32(p, order));
        if (numeric_ok && off < uint64_t(len))
          parse_exif(ep, base, base + off, len, order, depth + 1, tagbase);
        break;
      }
      case 0x927C:
        // Needs the maker name from an entry already read. A Canon note is a bare directory with
        // offsets from the same base, whereas a Nikon note carries its own TIFF header; p + 2
        // places the "n" of "Nikon" where parse_exif_dir expects its signature.
        if (std::strstr(ep->maker_name, "Canon"))
          parse_exif(ep, base, p, len, order, depth + 1, 0x20000);
        else if (std::strstr(ep->maker_name, "NIKON") && end - p > 2)
          parse_exif_dir(ep, p + 2, long(end - (p + 2)), depth + 1, 0x10000);
        break;
      case 0x10005:
        std::memcpy(text + 105, "WB=", 3);
        strncpynn(text + 108, str, str_max < 15 ? str_max : 15);
        col = 123;
        break;
      case 0x10013:
        if (bytes >= 4)
          col = 80 + print_int(text + 80, "ISO=", iso_from_fraction(get16(p + 2, order), 1));
        break;
      case 0x20001: {
        // Camera settings: 16-bit entries, read only as far as the record holds them.
        if (bytes >= 2 * 17) {
          static const int iso_code[4] = {50, 100, 200, 400};
          const unsigned code = get16(p + 2 * 16, order);
          if (code >= 16 && code <= 19)
            col = 80 + print_int(text + 80, "ISO=", iso_code[code - 16]);
        }
        // Entries 23 and 24 end at byte 50. Values 105 and 28 print as "L:28-105"; equal ones
        // print a single number.
        if (bytes >= 2 * 25) {
          const unsigned shortest = get16(p + 2 * 24, order), longest = get16(p + 2 * 23, order);
          if (shortest >= 1) {
            long k = 105 + print_int(text + 105, "L:", shortest);
            if (longest > shortest) k += print_int(text + k, "-", longest);
            if (k > col) col = k;
          }
        }
        break;
      }
      case 0x20004:
        if (bytes >= 2 * 3) {
          int iso = 0;
          // The third 16-bit entry selects the speed; a value not listed leaves the ISO column as
          // it was.
          switch (get16(p + 4, order)) {
            case 128:
              iso = 50;
              break;
            case 160:
              iso = 100;
              break;
            case 192:
              iso = 200;
              break;
            case 224:
              iso = 400;
              break;
            case 256:
              iso = 800;
              break;
            case 268:
              iso = 1000;
              break;
            case 276:
              iso = 1250;
              break;
            case 288:
              iso = 1600;
              break;
            case 320:
              iso = 3200;
              break;
          }
          if (iso) col = 80 + print_int(text + 80, "ISO=", iso);
        }
        break;
      default:
        break;
    }
    // Entries may come in any column order, so only a higher end counts. The fields end at column
    // 123 at the latest, which fits the byte.
    if (col > ep->text_len) ep->text_len = uint8_t(col);
  }

  // After the loop `entry` stands on the link behind the last entry. Maker notes do not have
  // theirs followed, and 0 ends the chain.
  if (tagbase == 0 && end - entry >= 4) {
    const uint32_t next = uint32_t(get32(entry, order));
    if (next > 0 && next < uint64_t(len))
      parse_exif(ep, base, base + next, len, order, depth + 1, tagbase);
  }
}
