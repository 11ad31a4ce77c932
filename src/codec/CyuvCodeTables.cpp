/*
 * Builds three lookup tables for a codec on first request and hands out the same constant copy
 * afterwards. Two of them draw on one ordering of four-corner correction quadruples, smallest
 * corrections first, so a quadruple's place in that ordering fixes its table index or its code.
 * The third expands a list of bit prefixes into a table indexed by six bits.
 */
#include "codec/CyuvCodeTables.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <tuple>
#include <vector>

namespace {

using Quad = std::array<int, 4>;  // corrections TL, TR, BL, BR

int rank(int d) { return d < 0 ? -2 * d - 1 : 2 * d; }

// The four ranks identify a quadruple uniquely, so no two keys tie and the unstable std::sort
// still gives one fixed order.
auto order_key(const Quad& d) {
  int sum = 0, largest = 0;
  for (int v : d) {
    sum += std::abs(v);
    largest = std::max(largest, std::abs(v));
  }
  return std::make_tuple(sum, largest, rank(d[3]), rank(d[2]), rank(d[1]), rank(d[0]));
}

// Every quadruple of corrections in lo..hi, in the growing-correction order.
std::vector<Quad> ordered_quads(int lo, int hi) {
  std::vector<Quad> all;
  for (int tl = lo; tl <= hi; ++tl)
    for (int tr = lo; tr <= hi; ++tr)
      for (int bl = lo; bl <= hi; ++bl)
        for (int br = lo; br <= hi; ++br) all.push_back({tl, tr, bl, br});
  std::sort(all.begin(), all.end(),
            [](const Quad& a, const Quad& b) { return order_key(a) < order_key(b); });
  return all;
}

// The nine leading entries are listed by hand because the sorted order would put BR -1 before BR
// +1; the loop then skips them to avoid duplicates. Each correction is stored plus 4 in its own
// nibble, TL highest: {-1, 0, 0, 0} becomes 0x3444.
void build_amp4d(uint16_t* amp4d) {
  static const Quad kFirst[9] = {{0, 0, 0, 0},  {-1, 0, 0, 0}, {1, 0, 0, 0},
                                 {0, -1, 0, 0}, {0, 1, 0, 0},  {0, 0, -1, 0},
                                 {0, 0, 1, 0},  {0, 0, 0, 1},  {0, 0, 0, -1}};
  auto pack = [](const Quad& d) {
    return uint16_t((d[0] + 4) << 12 | (d[1] + 4) << 8 | (d[2] + 4) << 4 | (d[3] + 4));
  };
  int n = 0;
  for (const Quad& d : kFirst) amp4d[n++] = pack(d);
  for (const Quad& d : ordered_quads(-4, 4)) {
    if (n == kCyuvAmp4dSize) break;
    if (std::find(std::begin(kFirst), std::end(kFirst), d) == std::end(kFirst))
      amp4d[n++] = pack(d);
  }
}

void build_d_code_1(uint16_t* table) {
  static const struct {
    int length, count;
  } kLengths[] = {{3, 1}, {5, 8}, {7, 32}, {8, 40}, {9, 112}};
  const std::vector<Quad> symbols = ordered_quads(-2, 5);
  size_t next = 0;
  unsigned code = 0;
  int length = kLengths[0].length;
  for (const auto& group : kLengths) {
    // Canonical codes: moving to a longer length appends zero bits to the next free code. After
    // the 3-bit code 000, the 5-bit codes run from 00100 to 01011.
    code <<= group.length - length;
    length = group.length;
    for (int k = 0; k < group.count; ++k, ++code) {
      const Quad& d = symbols[next++];
      const uint16_t entry = uint16_t(length | (d[3] + 2) << 4 | (d[2] + 2) << 7 |
                                      (d[1] + 2) << 10 | (d[0] + 2) << 13);
      const unsigned shift = unsigned(kCyuvDCode1Bits - length);
      // Every index that begins with this code gets the entry, so one lookup yields both length
      // and corrections. The group counts use up the code space exactly, leaving no gaps.
      std::fill(table + (code << shift), table + ((code + 1) << shift), entry);
    }
  }
}

// Bases and s values must stay in step: spans of 2^s values from each base tile 0 to 3048 without
// overlap, as 17 + 2^4 = 33.
void build_d_code_2(CyuvPrefix* table) {
  static const struct {
    const char* prefix;
    uint16_t base;
    uint8_t s;
  } kRows[] = {{"111", 1, 3},       {"110", 17, 4},      {"101", 33, 5},    {"100", 105, 7},
               {"0111", 9, 3},      {"0110", 233, 6},    {"0101", 297, 7},  {"0100", 425, 8},
               {"00111", 0, 0},     {"00110", 73, 4},    {"00101", 89, 4},  {"00100", 681, 7},
               {"00011", 873, 9},   {"00010", 1513, 10}, {"000011", 65, 3}, {"000010", 809, 6},
               {"000001", 1385, 7}, {"000000", 2537, 9}};
  for (const auto& row : kRows) {
    unsigned value = 0, h = 0;
    for (const char* p = row.prefix; *p; ++p, ++h) value = value << 1 | unsigned(*p - '0');
    // A prefix of h bits owns 2^(6 - h) slots: "110" fills 48 to 55.
    const unsigned shift = 6 - h;
    for (unsigned i = value << shift; i < (value + 1) << shift; ++i)
      table[i] = CyuvPrefix{uint8_t(h), row.s, row.base};
  }
}

}  // namespace

const CyuvCodeTables& cyuv_code_tables() {
  // Initialisation of a local static runs once, even when several threads make the first call.
  static const CyuvCodeTables tables = [] {
    CyuvCodeTables t{};
    build_amp4d(t.amp4d);
    build_d_code_1(t.d_code_1);
    build_d_code_2(t.d_code_2);
    return t;
  }();
  return tables;
}
