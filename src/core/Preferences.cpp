/*
 * Holds the one settings record and the feature mask, both reached through static members.
 * Constructing the record fills the palette and then runs the three resets, so it has its defaults
 * before GetGlobalParams() hands out its address in normal use. The resets write the fields
 * directly and take no lock.
 */
#include "core/Preferences.h"

#include <algorithm>

#include "core/Colors.h"

namespace uic {
namespace {

// Entries index m_palette, so each must stay below kPaletteSize; role 0, for example, takes
// palette entry 29. A shorter list would silently map the remaining roles to entry 0.
constexpr int kDefaultRoleIndex[Preferences::kNumColorRoles] = {
    29, 28, 26, 49,  61, 28, 76, 30, 99, 30, 62, 118, 64,
    28, 35, 36, 111, 30, 28, 68, 63, 25, 56, 26, 61,  27};

Preferences::Parameter s_prefs_para;

}  // namespace

BitMask Preferences::m_enable_mask(0xFFFFFFFFu);

Preferences::Parameter::Parameter() { ResetColorDefinitions(); }

void Preferences::Parameter::ResetColorDefinitions() {
  // Clears entries from kNumDefaultColors up, which the copy below does not write.
  std::fill(m_palette, m_palette + kPaletteSize, 0u);
  const unsigned int* colors = GetColors();
  std::copy(colors, colors + kNumDefaultColors, m_palette);
  ResetAll();
}

void Preferences::Parameter::ResetAll() {
  ResetColors();
  ResetMisc();
  ResetDirs();
}

void Preferences::Parameter::ResetColors() {
  std::copy(kDefaultRoleIndex, kDefaultRoleIndex + kNumColorRoles, m_color_index);
  m_colors_changed = true;
}

void Preferences::Parameter::ResetMisc() {
  m_reserved_flag = 0;
  m_live_update = 1;
  m_filter_order = 1;
  m_point_size = 4;
  m_reserved_scale = 1.0f;
  m_ellipse_scale = 15.0f;
  m_reserved_count = 1000;
  m_reserved_factor = 1.0;
  m_reserved_int0 = 1;
  m_reserved_int1 = 0;
  m_colors_changed = true;
  // Frees the buffer, so a raw pointer taken from it earlier dangles after a reset.
  m_buffer.reset();
  m_reserved_int2 = 0;
  m_reserved_int3 = 0;
}

void Preferences::Parameter::ResetDirs() {
  for (std::string& dir : m_directories) dir = "./";
  m_reserved_int4 = 0;
  m_undo_memory_limit = kDefaultUndoMemoryLimit;
}

Preferences::Parameter* Preferences::GetGlobalParams() { return &s_prefs_para; }

void Preferences::SetEnableMask(long mask, bool enable) {
  m_enable_mask.SetBitMaskValue(static_cast<unsigned int>(mask), enable);
}

bool Preferences::GetEnable(long mask) {
  return m_enable_mask.GetBitMaskValue(static_cast<unsigned int>(mask));
}

}  // namespace uic
