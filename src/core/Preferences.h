#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/BitMask.h"

namespace uic {

// Process-wide display settings and the colours of the user interface's drawing roles.
class Preferences {
 public:
  static constexpr int kNumColorRoles = 26;
  static constexpr int kPaletteSize = 256;
  // Default undo memory limit in bytes; the undo stack's GetDefaultMemoryLimit() returns the same.
  static constexpr std::uint64_t kDefaultUndoMemoryLimit = 250000;

  // The one global record. Values do not change after start-up apart from m_colors_changed and
  // m_live_update (the host's preference, set when the command runs; read atomically).
  struct Parameter {
    Parameter();
    Parameter(const Parameter&) = delete;
    Parameter& operator=(const Parameter&) = delete;

    // Palette = the default colours (rest 0), then ResetAll().
    void ResetColorDefinitions();
    // ResetColors(), ResetMisc(), ResetDirs().
    void ResetAll();
    // Default role indices; marks the colours changed.
    void ResetColors();
    // Default display settings; marks the colours changed and releases the buffer.
    void ResetMisc();
    // Folders "./" and the undo memory limit.
    void ResetDirs();

    int m_color_index[kNumColorRoles];     // palette index of each drawing role
    unsigned int m_palette[kPaletteSize];  // ARGB colours the roles index
    std::uint8_t m_reserved_flag = 0;
    std::uint8_t m_live_update = 1;   // tracking shows each processed frame
    std::uint8_t m_filter_order = 1;  // filter order of the viewer's image drawing
    std::uint8_t m_point_size = 4;    // 3-D point size of the point-cloud object, pixels
    float m_reserved_scale = 1.0f;
    float m_ellipse_scale = 15.0f;  // scale of the uncertainty ellipses around 2-D points
    std::int64_t m_reserved_count = 1000;
    double m_reserved_factor = 1.0;
    std::int32_t m_reserved_int0 = 1;
    std::int32_t m_reserved_int1 = 0;
    bool m_colors_changed = true;  // the viewer applies the scene's object colours and clears it
    std::unique_ptr<unsigned char[]> m_buffer;  // owned; nothing fills it yet
    std::int32_t m_reserved_int2 = 0;
    std::int32_t m_reserved_int3 = 0;
    std::string m_directories[3];
    std::int32_t m_reserved_int4 = 0;
    std::uint64_t m_undo_memory_limit = kDefaultUndoMemoryLimit;  // bytes
  };

  // Address of the global record (stable for the whole run).
  static Parameter* GetGlobalParams();

  // Sets (enable) or clears the bits of mask in the feature enable mask.
  static void SetEnableMask(long mask, bool enable);
  // True when any bit of mask is enabled.
  static bool GetEnable(long mask);

  // Feature switches of the viewer; all bits set at start.
  static BitMask m_enable_mask;
};

}  // namespace uic
