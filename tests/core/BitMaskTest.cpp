/*
 * Tests a word of flags that is set, cleared, toggled and queried by mask, and that can count
 * through the bits of a mask as if they were adjacent.
 */
#include "core/BitMask.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Returns the word after each step, without the start value. A mask of k bits repeats after 2^k
// steps, so the three bits of 0x4C need 8.
std::vector<unsigned int> increment_cycle(unsigned int start, unsigned int mask, int steps) {
  BitMask b(start);
  std::vector<unsigned int> words;
  for (int i = 0; i < steps; ++i) {
    b.IncrementToggle(mask);
    words.push_back(b.GetBitMask());
  }
  return words;
}

}  // namespace

TEST(BitMask, IncrementToggleCountsThroughSeparatedBits) {
  EXPECT_EQ(increment_cycle(0, 0xA00, 4), (std::vector<unsigned int>{0x200, 0x800, 0xA00, 0}));
  EXPECT_EQ(increment_cycle(0, 0x4C, 8),
            (std::vector<unsigned int>{0x04, 0x08, 0x0C, 0x40, 0x44, 0x48, 0x4C, 0x00}));
}

TEST(BitMask, IncrementToggleKeepsBitsOutsideTheField) {
  const unsigned int outside = 0xF0000093u;  // disjoint from 0x4C
  const std::vector<unsigned int> words = increment_cycle(outside | 0x08, 0x4C, 8);
  for (unsigned int w : words) EXPECT_EQ(w & ~0x4Cu, outside) << std::hex << w;
  EXPECT_EQ(words.back(), outside | 0x08);
  // The top bit of the word counts too.
  EXPECT_EQ(increment_cycle(0x80000000u, 0x80000001u, 2),
            (std::vector<unsigned int>{0x80000001u, 0u}));
}

TEST(BitMask, SetClearToggleAndTest) {
  BitMask b(0x10);
  b.SetBitMaskValue(0x3, true);
  EXPECT_EQ(b.GetBitMask(), 0x13u);
  b.SetBitMaskValue(0x11, false);
  EXPECT_EQ(b.GetBitMask(), 0x02u);
  EXPECT_TRUE(b.GetBitMaskValue(0x06));  // any bit suffices
  EXPECT_FALSE(b.GetBitMaskValue(0x05));
  // Toggling 0x02 with 0x0A clears bit 1 and sets bit 3, giving 0x08.
  b.Toggle(0x0A);
  EXPECT_EQ(b.GetBitMask(), 0x08u);
  EXPECT_TRUE(b == BitMask(0x08));
  b.Clear();
  EXPECT_EQ(b.GetBitMask(), 0u);
}
