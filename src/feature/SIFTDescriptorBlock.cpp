#include "feature/SIFTDescriptorBlock.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>

namespace {

using Nearest = SIFTDescriptorBlock::Nearest;

constexpr std::size_t kGroup = SIFTDescriptorBlock::kGroup;
// Rows summed together against one group: they share its loads, and their sums are independent
// chains of additions, which hides the latency of each.
constexpr std::size_t kRowStep = 2;
// Rows of a tile: each group (8 KB at 128 entries) is read once per tile and stays in L1 while the
// tile's rows (16 KB) run over it, so the block is streamed from memory once per tile, not per row.
constexpr std::size_t kTileRows = 32;
constexpr float kInf = std::numeric_limits<float>::infinity();

typedef float Lanes4 __attribute__((vector_size(16)));
typedef float Lanes8 __attribute__((vector_size(32)));

// Sums of squared differences of R rows (row-major, `length` floats each) against the 16
// candidates of one group; lane by lane each sum is the plain loop over the entries in order.
template <typename V, std::size_t R>
__attribute__((always_inline)) inline void group_sums(const float* group, const float* rows,
                                                      std::size_t length, float (*sums)[kGroup]) {
  constexpr std::size_t kLanes = sizeof(V) / sizeof(float);
  constexpr std::size_t kParts = kGroup / kLanes;
  V acc[R][kParts];
#pragma GCC unroll 4
  for (std::size_t r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kParts; ++k) acc[r][k] = V{};
  for (std::size_t i = 0; i < length; ++i, group += kGroup) {
    V b[kParts];
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kParts; ++k) std::memcpy(&b[k], group + k * kLanes, sizeof(V));
#pragma GCC unroll 4
    for (std::size_t r = 0; r < R; ++r) {
      const float a = rows[r * length + i];
#pragma GCC unroll 4
      for (std::size_t k = 0; k < kParts; ++k) {
        const V d = a - b[k];
        acc[r][k] += d * d;
      }
    }
  }
#pragma GCC unroll 4
  for (std::size_t r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kParts; ++k)
      std::memcpy(sums[r] + k * kLanes, &acc[r][k], sizeof(V));
}

// Takes the sums of candidates first .. first + count - 1 into a row's nearest two, in order and
// with strict comparisons; with `check`, candidates labelled `own` are skipped.
inline void take(const float* sums, std::size_t count, std::size_t first, const long* labels,
                 long own, bool check, Nearest& n) {
  for (std::size_t l = 0; l < count; ++l) {
    const float s = sums[l];
    if (!(s < n.second)) continue;  // also below the best only then; NaN never counts
    if (check && labels[first + l] == own) continue;
    if (s < n.best) {
      n.second = n.best;
      n.best = s;
      n.index = static_cast<long>(first + l);
    } else {
      n.second = s;
    }
  }
}

struct Search {
  const float* data;  // the block's groups
  std::size_t length;
  std::size_t count;
  const long* labels;
  const float* rows;
  const long* row_labels;
  const unsigned char* check;  // per row: some candidate carries its label
  std::size_t n;
  Nearest* out;
};

template <typename V>
__attribute__((always_inline)) inline void nearest_two(const Search& s) {
  const std::size_t groups = (s.count + kGroup - 1) / kGroup;
  float sums[kRowStep][kGroup];
  for (std::size_t t0 = 0; t0 < s.n; t0 += kTileRows) {
    const std::size_t t1 = std::min(s.n, t0 + kTileRows);
    for (std::size_t g = 0; g < groups; ++g) {
      const float* group = s.data + g * s.length * kGroup;
      const std::size_t first = g * kGroup, lanes = std::min(kGroup, s.count - first);
      std::size_t r = t0;
      for (; r + kRowStep <= t1; r += kRowStep) {
        group_sums<V, kRowStep>(group, s.rows + r * s.length, s.length, sums);
        for (std::size_t k = 0; k < kRowStep; ++k)
          take(sums[k], lanes, first, s.labels, s.row_labels[r + k], s.check[r + k] != 0,
               s.out[r + k]);
      }
      for (; r < t1; ++r) {
        group_sums<V, 1>(group, s.rows + r * s.length, s.length, sums);
        take(sums[0], lanes, first, s.labels, s.row_labels[r], s.check[r] != 0, s.out[r]);
      }
    }
  }
}

void nearest_two_baseline(const Search& s) { nearest_two<Lanes4>(s); }

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx"))) void nearest_two_wide(const Search& s) { nearest_two<Lanes8>(s); }
#endif

}  // namespace

SIFTDescriptorBlock::SIFTDescriptorBlock(std::size_t length,
                                         const std::vector<const float*>& descriptors,
                                         const std::vector<long>& labels)
    : m_length(length), m_labels(labels) {
  m_labels.resize(descriptors.size());
  const std::size_t count = descriptors.size();
  const std::size_t groups = (count + kGroup - 1) / kGroup;
  constexpr std::size_t kAlign = 64;
  m_storage.assign(groups * length * kGroup + kAlign / sizeof(float), 0.0f);
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(m_storage.data());
  float* data = m_storage.data() + (kAlign - address % kAlign) % kAlign / sizeof(float);
  for (std::size_t j = 0; j < count; ++j) {
    float* lane = data + (j / kGroup) * length * kGroup + j % kGroup;
    for (std::size_t i = 0; i < length; ++i) lane[i * kGroup] = descriptors[j][i];
  }
  m_data = data;
  m_label_set = m_labels;
  std::sort(m_label_set.begin(), m_label_set.end());
  m_label_set.erase(std::unique(m_label_set.begin(), m_label_set.end()), m_label_set.end());
  m_kernel = HasWideKernel() ? eWide : eBaseline;
}

bool SIFTDescriptorBlock::HasWideKernel() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return avx;
#else
  return false;
#endif
}

bool SIFTDescriptorBlock::SetKernel(Kernel kernel) {
  if (kernel == eWide && !HasWideKernel()) return false;
  m_kernel = kernel;
  return true;
}

float SIFTDescriptorBlock::SquaredDistance(const float* p, std::size_t j) const {
  const float* lane = Group(j / kGroup) + j % kGroup;
  float sum = 0.0f;
  for (std::size_t i = 0; i < m_length; ++i) {
    const float d = p[i] - lane[i * kGroup];
    sum += d * d;
  }
  return sum;
}

void SIFTDescriptorBlock::FindNearestTwo(const float* rows, const long* labels, std::size_t n,
                                         Nearest* out) const {
  std::fill(out, out + n, Nearest{kInf, kInf, -1});
  if (n == 0 || GetCount() == 0) return;
  std::vector<unsigned char> check(n);
  for (std::size_t r = 0; r < n; ++r)
    check[r] = std::binary_search(m_label_set.begin(), m_label_set.end(), labels[r]);
  const Search search{m_data,       m_length, GetCount(), m_labels.data(), rows, labels,
                      check.data(), n,        out};
#if defined(__x86_64__) || defined(__i386__)
  if (m_kernel == eWide) {
    nearest_two_wide(search);
    return;
  }
#endif
  nearest_two_baseline(search);
}
