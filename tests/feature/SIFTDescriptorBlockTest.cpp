#include "feature/SIFTDescriptorBlock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The plain loop every kernel lane must reproduce bit for bit.
float plain_sum(const float* a, const float* b, std::size_t length) {
  float sum = 0.0f;
  for (std::size_t i = 0; i < length; ++i) {
    const float d = a[i] - b[i];
    sum += d * d;
  }
  return sum;
}

std::uint32_t bits(float v) {
  std::uint32_t u;
  std::memcpy(&u, &v, sizeof(u));
  return u;
}

struct Descriptors {
  std::size_t length;
  std::vector<std::vector<float>> values;
  std::vector<long> labels;
  std::vector<const float*> Pointers() const {
    std::vector<const float*> p;
    for (const auto& v : values) p.push_back(v.data());
    return p;
  }
};

// SIFT-like entries (non-negative, mostly small, unit length), with exact copies of some
// descriptors (equal sums: ties) and a few entries that make a sum infinite or NaN.
Descriptors random_descriptors(std::size_t count, std::size_t length, unsigned seed, long labels) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(0.0f, 1.0f);
  Descriptors d{length, {}, {}};
  for (std::size_t j = 0; j < count; ++j) {
    std::vector<float> v(length);
    if (j % 7 == 3 && j > 0) {
      v = d.values[j - 2];  // a duplicate
    } else {
      double norm = 0.0;
      for (float& x : v) {
        x = u(rng) < 0.4f ? 0.0f : u(rng) * u(rng);
        norm += double(x) * x;
      }
      for (float& x : v) x = norm > 0.0 ? static_cast<float>(x / std::sqrt(norm)) : 0.0f;
    }
    if (j == 11) v[length / 2] = 3e19f;                           // square overflows
    if (j == 13) v[0] = std::numeric_limits<float>::quiet_NaN();  // NaN sum
    d.values.push_back(v);
    d.labels.push_back(static_cast<long>(j % static_cast<std::size_t>(labels)));
  }
  return d;
}

// The nearest two by a plain scan in candidate order (strict comparisons, from +inf), skipping
// candidates of the row's label.
SIFTDescriptorBlock::Nearest plain_nearest(const Descriptors& c, const float* row, long label) {
  SIFTDescriptorBlock::Nearest n{kInf, kInf, -1};
  for (std::size_t j = 0; j < c.values.size(); ++j) {
    if (c.labels[j] == label) continue;
    const float s = plain_sum(row, c.values[j].data(), c.length);
    if (s < n.best) {
      n.second = n.best;
      n.best = s;
      n.index = static_cast<long>(j);
    } else if (s < n.second) {
      n.second = s;
    }
  }
  return n;
}

// Every sum, and every row's nearest two, equal the plain scan's bit for bit with either kernel,
// for counts around the group width, row counts around the tile size and lengths other than 128.
TEST(SIFTDescriptorBlock, SumsAndNearestTwoEqualThePlainScanBitForBit) {
  struct Case {
    std::size_t candidates, rows, length;
    long labels;  // candidate j carries j % labels; row r carries r % 3
  };
  const Case cases[] = {{0, 5, 128, 1},    {1, 3, 128, 1},   {15, 40, 128, 2},
                        {16, 1, 128, 1},   {17, 33, 128, 3}, {100, 70, 128, 1},
                        {250, 65, 128, 4}, {37, 9, 5, 2},    {40, 20, 130, 1}};
  for (const Case& k : cases) {
    const Descriptors c = random_descriptors(k.candidates, k.length, 3, k.labels);
    const Descriptors r = random_descriptors(k.rows, k.length, 4, 1);
    // A row equal to a candidate (sum 0) and one with an infinite entry (no usable sum).
    std::vector<float> rows;
    std::vector<long> row_labels;
    for (std::size_t i = 0; i < k.rows; ++i) {
      const std::vector<float>& v = (i == 2 && k.candidates > 5) ? c.values[5] : r.values[i];
      rows.insert(rows.end(), v.begin(), v.end());
      row_labels.push_back(i == 2 ? -1 : static_cast<long>(i % 3));
    }
    if (k.rows > 7) rows[7 * k.length] = kInf;

    for (const auto kernel : {SIFTDescriptorBlock::eBaseline, SIFTDescriptorBlock::eWide}) {
      const std::string what = std::to_string(k.candidates) + " x " + std::to_string(k.rows) +
                               " length " + std::to_string(k.length) + " kernel " +
                               std::to_string(kernel);
      SIFTDescriptorBlock block(k.length, c.Pointers(), c.labels);
      if (!block.SetKernel(kernel)) {
        ASSERT_EQ(kernel, SIFTDescriptorBlock::eWide);
        continue;  // a processor without AVX: the baseline is what runs
      }
      ASSERT_EQ(block.GetCount(), k.candidates);
      std::vector<SIFTDescriptorBlock::Nearest> out(k.rows);
      block.FindNearestTwo(rows.data(), row_labels.data(), k.rows, out.data());
      for (std::size_t i = 0; i < k.rows; ++i) {
        const float* row = rows.data() + i * k.length;
        const SIFTDescriptorBlock::Nearest want = plain_nearest(c, row, row_labels[i]);
        EXPECT_EQ(out[i].index, want.index) << what << " row " << i;
        EXPECT_EQ(bits(out[i].best), bits(want.best)) << what << " row " << i;
        EXPECT_EQ(bits(out[i].second), bits(want.second)) << what << " row " << i;
        for (std::size_t j = 0; j < k.candidates; ++j) {
          const float want_sum = plain_sum(row, c.values[j].data(), k.length);
          const float got = block.SquaredDistance(row, j);
          EXPECT_TRUE(bits(got) == bits(want_sum) || (std::isnan(got) && std::isnan(want_sum)))
              << what << " row " << i << " candidate " << j;
        }
      }
      if (k.candidates > 5 && k.rows > 2) {
        EXPECT_EQ(out[2].best, 0.0f) << what;  // the copied candidate
      }
    }
  }
}

}  // namespace
