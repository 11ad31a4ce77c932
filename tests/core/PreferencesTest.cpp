/*
 * Checks the default colour table, its green-sorted copy and the preferences built on them. A
 * colour role is looked up in two steps: the role gives an index and the index gives an ARGB value
 * in the palette, which starts as a copy of the default table. Tests of the defaults read the
 * shared global parameters, the reset test changes a local object, and the mask test puts the
 * static enable mask back when it ends.
 */
#include "core/Preferences.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/Colors.h"

using uic::Preferences;

TEST(Colors, DefaultTableHoldsTheNamedColours) {
  const unsigned int* colors = uic::GetColors();
  struct Entry {
    int index;
    unsigned int argb;
  };
  // One row per group: interface, Tango, web, grey ramp, and both ends of each colour ramp.
  const Entry entries[] = {
      {0, 0xFFE0E0E0},   {13, 0xFF40C0F8},  {30, 0xFF0000FF},  {31, 0xFFFCE94F},  {35, 0xFFF57900},
      {49, 0xFFEF2929},  {57, 0xFF2E3436},  {58, 0xFF800000},  {69, 0xFF40E0D0},  {70, 0xFFFFFFFF},
      {76, 0xFF333333},  {77, 0xFF000000},  {78, 0xFFFF0000},  {85, 0xFF1100EE},  {86, 0xFF00EE11},
      {93, 0xFF0000FF},  {94, 0xFF00FF00},  {99, 0xFFAA5500},  {101, 0xFFEE1100}, {102, 0xFFFFFF00},
      {109, 0xFF11FFEE}, {110, 0xFF00FFFF}, {111, 0xFF22DDFF}, {117, 0xFFEE11FF}, {118, 0xFFFF00FF},
      {125, 0xFFFFEE11}, {126, 0},          {127, 0}};
  for (const Entry& e : entries) EXPECT_EQ(colors[e.index], e.argb) << "entry " << e.index;
  for (int i = 0; i < uic::kNumDefaultColors; ++i)
    EXPECT_EQ(colors[i] >> 24, 0xFFu) << "entry " << i << " is opaque";

  // The snapshot is a copy by value, since the pointer would follow a change to the table itself.
  // Calling the initialiser again must leave all 128 entries as they were, the two zero ones at
  // the end included.
  const std::vector<unsigned int> before(colors, colors + 128);
  uic::InitColors();
  EXPECT_EQ(std::vector<unsigned int>(colors, colors + 128), before);
}

TEST(Colors, SortedCopyIsIndexedAndOrderedByGreen) {
  const unsigned int* colors = uic::GetColors();
  const unsigned int* sorted = uic::GetSortedColors();
  std::vector<int> seen(uic::kNumDefaultColors, 0);
  for (int i = 0; i < uic::kNumDefaultColors; ++i) {
    // In the sorted copy the top byte holds the entry's position in the default table instead of
    // alpha. Entry 76, 0xFF333333, therefore appears as 0x4C333333. The index is checked before it
    // is used to address the counters.
    const unsigned int index = sorted[i] >> 24;
    ASSERT_LT(index, static_cast<unsigned int>(uic::kNumDefaultColors));
    ++seen[index];
    EXPECT_EQ(sorted[i] & 0xFFFFFFu, colors[index] & 0xFFFFFFu) << "position " << i;
    // Only the green byte sets the order, so equal greens may stand in any order. 0xEF2929 with
    // green 0x29 comes before 0xFCE94F with green 0xE9.
    if (i > 0) {
      EXPECT_LE(sorted[i - 1] & 0xFF00u, sorted[i] & 0xFF00u) << "position " << i;
    }
  }
  for (int n : seen) EXPECT_EQ(n, 1);  // a permutation of the table
}

TEST(Preferences, ConstructionCopiesThePaletteAndSetsDefaults) {
  const Preferences::Parameter& p = *Preferences::GetGlobalParams();
  const unsigned int* colors = uic::GetColors();
  for (int i = 0; i < uic::kNumDefaultColors; ++i) ASSERT_EQ(p.m_palette[i], colors[i]) << i;
  EXPECT_EQ(p.m_palette[125], 0xFFFFEE11u);
  for (int i = 126; i < Preferences::kPaletteSize; ++i) EXPECT_EQ(p.m_palette[i], 0u) << i;

  EXPECT_EQ(p.m_live_update, 1);
  EXPECT_EQ(p.m_filter_order, 1);
  EXPECT_EQ(p.m_point_size, 4);
  EXPECT_EQ(p.m_ellipse_scale, 15.0f);
  EXPECT_EQ(p.m_undo_memory_limit, 250000u);
  for (const std::string& dir : p.m_directories) EXPECT_EQ(dir, "./");
}

TEST(Preferences, ColourRolesNameTheirDefaultColours) {
  const Preferences::Parameter& p = *Preferences::GetGlobalParams();
  struct Role {
    int role, index;
    unsigned int argb;
  };
  const Role roles[] = {{0, 29, 0xFF00FF00},   {3, 49, 0xFFEF2929},  {6, 76, 0xFF333333},
                        {8, 99, 0xFFAA5500},   {10, 62, 0xFFFFA500}, {11, 118, 0xFFFF00FF},
                        {12, 64, 0xFF800080},  {14, 35, 0xFFF57900}, {15, 36, 0xFFCE5C00},
                        {16, 111, 0xFF22DDFF}, {19, 68, 0xFF9ACD32}, {20, 63, 0xFFFF4500},
                        {21, 25, 0xFF000000},  {22, 56, 0xFF555753}, {23, 26, 0xFFFFFFFF},
                        {24, 61, 0xFFFFFF00},  {25, 27, 0xFFC0C0C0}};
  for (const Role& r : roles) {
    EXPECT_EQ(p.m_color_index[r.role], r.index) << "role " << r.role;
    // Following the index into the palette catches a table that moved under a correct index: role
    // 11 gives entry 118, which must be 0xFFFF00FF.
    EXPECT_EQ(p.m_palette[p.m_color_index[r.role]], r.argb) << "role " << r.role;
  }
}

TEST(Preferences, ResetsRestoreDefaultsAndMarkColoursChanged) {
  Preferences::Parameter p;
  p.m_color_index[11] = 3;
  // The flag is cleared first, so finding it set afterwards shows that the reset itself raised it.
  p.m_colors_changed = false;
  p.ResetColors();
  EXPECT_EQ(p.m_color_index[11], 118);
  EXPECT_EQ(p.m_palette[p.m_color_index[11]], 0xFFFF00FFu);
  EXPECT_TRUE(p.m_colors_changed);

  p.m_point_size = 9;
  p.m_ellipse_scale = 2.0f;
  p.m_colors_changed = false;
  p.m_buffer.reset(new unsigned char[4096]);
  // The buffer is released, not just dropped: the leak checker of the sanitizer build sees it.
  p.ResetMisc();
  EXPECT_EQ(p.m_buffer, nullptr);
  EXPECT_EQ(p.m_point_size, 4);
  EXPECT_EQ(p.m_ellipse_scale, 15.0f);
  EXPECT_TRUE(p.m_colors_changed);

  p.m_directories[1] = "/tmp";
  p.m_undo_memory_limit = 1;
  p.ResetDirs();
  EXPECT_EQ(p.m_directories[1], "./");
  EXPECT_EQ(p.m_undo_memory_limit, Preferences::kDefaultUndoMemoryLimit);

  // One entry inside the default table and one beyond it are overwritten: the first must return to
  // its default colour and the second to zero. This reset must also restore the role indices, so
  // role 0 goes from 1 back to 29.
  p.m_palette[125] = 0;
  p.m_palette[200] = 0x12345678;
  p.m_color_index[0] = 1;
  p.ResetColorDefinitions();
  EXPECT_EQ(p.m_palette[125], 0xFFFFEE11u);
  EXPECT_EQ(p.m_palette[200], 0u);
  EXPECT_EQ(p.m_color_index[0], 29);
}

TEST(Preferences, MainDialogMasksDisableOnlyTheirFeatures) {
  // The mask is static, so a change left behind would reach later tests in the same process. The
  // check for all bits set likewise needs earlier tests to have left it untouched.
  const BitMask saved = Preferences::m_enable_mask;
  EXPECT_EQ(saved.GetBitMask(), 0xFFFFFFFFu);  // all on at start
  // Clearing bits 1, 4 and 8 takes the mask from 0xFFFFFFFF to 0xFFFFFFF2. A query for 4 | 8 then
  // finds no bit, while 1 | 2 still finds bit 2.
  for (long mask : {1L, 4L, 8L}) Preferences::SetEnableMask(mask, false);
  EXPECT_FALSE(Preferences::GetEnable(1));
  EXPECT_TRUE(Preferences::GetEnable(2));
  EXPECT_FALSE(Preferences::GetEnable(4 | 8));
  EXPECT_TRUE(Preferences::GetEnable(1 | 2));  // any enabled bit
  Preferences::SetEnableMask(1, true);
  EXPECT_TRUE(Preferences::GetEnable(1));
  Preferences::m_enable_mask = saved;
}
