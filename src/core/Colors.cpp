#include "core/Colors.h"

#include <algorithm>
#include <mutex>

namespace uic {
namespace {

unsigned int m_def_colors[128];
unsigned int m_def_colors_sorted[kNumDefaultColors];
std::once_flag s_init_colors;

// Entries 0 to 77: the interface colours, the 27 Tango icon colours (31 to 57, light to dark per
// hue), twelve web colours (58 to 69) and a grey ramp (70 to 77).
constexpr unsigned int kFixedColors[78] = {
    0xFFE0E0E0, 0xFF404040, 0xFF8080F0, 0xFF404040, 0xFFF0F0F0, 0xFF404050, 0xFFF0F0F0, 0xFF408060,
    0xFF606090, 0xFF404050, 0xFFE0E0E0, 0xFF505050, 0xFF000000, 0xFF40C0F8, 0xFFF0F0F0, 0xFF404050,
    0xFFF0F0F0, 0xFF408060, 0xFF606060, 0xFF202020, 0xFF00E000, 0xFFF00000, 0xFFFFCC66, 0xFF99CCFF,
    0xFF00CC66, 0xFF000000, 0xFFFFFFFF, 0xFFC0C0C0, 0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
    // Tango: butter, orange, chocolate, chameleon, sky blue, plum, scarlet red, aluminium.
    0xFFFCE94F, 0xFFEDD400, 0xFFC4A000, 0xFFFCAF3E, 0xFFF57900, 0xFFCE5C00, 0xFFE9B96E, 0xFFC17D11,
    0xFF8F5902, 0xFF8AE234, 0xFF73D216, 0xFF4E9A06, 0xFF729FCF, 0xFF3465A4, 0xFF204A87, 0xFFAD7FA8,
    0xFF75507B, 0xFF5C3566, 0xFFEF2929, 0xFFCC0000, 0xFFA40000, 0xFFEEEEEC, 0xFFD3D7CF, 0xFFBABDB6,
    0xFF888A85, 0xFF555753, 0xFF2E3436,
    // Web: maroon, green, navy, yellow, orange, orange-red, purple, teal, cyan, tomato,
    // yellow-green, turquoise.
    0xFF800000, 0xFF008000, 0xFF000080, 0xFFFFFF00, 0xFFFFA500, 0xFFFF4500, 0xFF800080, 0xFF008080,
    0xFF00FFFF, 0xFFFF6347, 0xFF9ACD32, 0xFF40E0D0,
    // Grey ramp.
    0xFFFFFFFF, 0xFFDDDDDD, 0xFFBBBBBB, 0xFF999999, 0xFF777777, 0xFF555555, 0xFF333333, 0xFF000000};

// Entries 78 to 125: six ramps of eight, each from its first colour with one channel falling and
// another rising by 0x22 per entry. Channel deltas are per entry, in red, green, blue order.
struct Ramp {
  unsigned int first;
  int dr, dg, db;
};
constexpr Ramp kRamps[6] = {{0xFFFF0000, -0x22, 0, +0x22}, {0xFF00EE11, 0, -0x22, +0x22},
                            {0xFF00FF00, +0x22, -0x22, 0}, {0xFFFFFF00, -0x22, 0, +0x22},
                            {0xFF00FFFF, +0x22, -0x22, 0}, {0xFFFF00FF, 0, +0x22, -0x22}};

void gen_sorted_palette() {
  for (int i = 0; i < kNumDefaultColors; ++i)
    m_def_colors_sorted[i] = (m_def_colors[i] & 0xFFFFFFu) | (static_cast<unsigned int>(i) << 24);
  auto green_less = [](unsigned int a, unsigned int b) { return (a & 0xFF00u) < (b & 0xFF00u); };
  std::make_heap(m_def_colors_sorted, m_def_colors_sorted + kNumDefaultColors, green_less);
  std::sort_heap(m_def_colors_sorted, m_def_colors_sorted + kNumDefaultColors, green_less);
}

void build_colors() {
  int n = 0;
  for (unsigned int c : kFixedColors) m_def_colors[n++] = c;
  for (const Ramp& ramp : kRamps) {
    int r = (ramp.first >> 16) & 0xFF, g = (ramp.first >> 8) & 0xFF, b = ramp.first & 0xFF;
    for (int k = 0; k < 8; ++k, r += ramp.dr, g += ramp.dg, b += ramp.db)
      m_def_colors[n++] = 0xFF000000u | static_cast<unsigned int>(r << 16 | g << 8 | b);
  }
  gen_sorted_palette();
}

}  // namespace

void InitColors() { std::call_once(s_init_colors, build_colors); }

const unsigned int* GetColors() {
  InitColors();
  return m_def_colors;
}

const unsigned int* GetSortedColors() {
  InitColors();
  return m_def_colors_sorted;
}

}  // namespace uic
