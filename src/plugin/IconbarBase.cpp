/*
 * Loads, holds and draws the icons of a strip and turns host positions into icon cells. Derived
 * strips append their icons, then use the position helpers with CellOf to find the icon meant. An
 * icon's index is its place in m_icons, and its state selects the image that DrawIcon shows.
 * Changing a state does not redraw by itself.
 */
#include "plugin/IconbarBase.h"

#include <climits>
#include <cmath>
#include <new>
#include <string>

#include "core/Logging.h"
#include "sdk/Filename.h"
#include "sdk/HostApi.h"

namespace {

constexpr int kCell = 32;  // pixels of an icon cell
constexpr long kDrawOpaque = 256;

// Allocates and loads one image of the "res" folder; null when the allocation failed. Any failure
// is logged once for the image.
BaseBitmap* load_icon_image(const char* name) {
  Filename file = GeGetPluginPath();
  file += Filename("res");
  file += Filename(name);
  BaseBitmap* bitmap = BaseBitmap::Alloc();
  if (!bitmap || bitmap->Init(file, -1, nullptr) != IMAGE_OK)
    logging::Message(logging::Warning, "Topbar::BmpIcon::BmpIcon: loading image file failed.");
  // The caller owns the bitmap, even after a failed load.
  return bitmap;
}

}  // namespace

IconbarBase::BmpIcon::BmpIcon(const char* on_name, const char* off_name)
    : m_onBitmap(load_icon_image(on_name)), m_offBitmap(load_icon_image(off_name)) {}

IconbarBase::BmpIcon::~BmpIcon() {
  BaseBitmap::Free(m_onBitmap);
  BaseBitmap::Free(m_offBitmap);
}

IconbarBase::~IconbarBase() {
  // The icons are held by plain pointers, so the vector alone would not free them.
  for (BmpIcon* icon : m_icons) delete icon;
}

bool IconbarBase::InputEvent(const BaseContainer& msg) {
  if (msg.GetId() != BFM_INPUT) return false;
  ProcessMouseEvents(msg);
  return true;
}

int IconbarBase::CellOf(long coordinate) {
  // Coordinate 70 lies in cell 2. Rounding toward zero puts -31 to -1 in cell 0 too, so a caller
  // that must exclude them has to test the sign itself.
  const long cell = coordinate / kCell;
  // Positions far off the strip are cells far off it, never a wrapped int.
  if (cell > INT_MAX) return INT_MAX;
  if (cell < INT_MIN) return INT_MIN;
  return static_cast<int>(cell);
}

long IconbarBase::TruncatedPosition(const BaseContainer& msg, long key) {
  const double v = msg.GetReal(key);
  // Converting a double that long cannot hold is undefined, so such values are replaced first.
  // Half the limit leaves room for the offset added in Global2Local.
  if (!(std::fabs(v) < 9.0e18)) return v < 0 ? LONG_MIN / 2 : LONG_MAX / 2;  // NaN: far off too
  return static_cast<long>(v);
}

bool IconbarBase::PointerPosition(long* x, long* y) {
  BaseContainer state;
  if (!GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, state)) return false;
  *x = TruncatedPosition(state, BFM_INPUT_X);
  *y = TruncatedPosition(state, BFM_INPUT_Y);
  Global2Local(x, y);
  return true;
}

// Takes the position from the message, where PointerPosition asks for the current one.
bool IconbarBase::ClickPosition(const BaseContainer& msg, long* x, long* y) {
  if (msg.GetLong(BFM_INPUT_DEVICE) != BFM_INPUT_MOUSE ||
      msg.GetLong(BFM_INPUT_CHANNEL) != BFM_INPUT_MOUSELEFT)
    return false;
  BaseContainer state;
  GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, state);
  *x = msg.GetLong(BFM_INPUT_X);
  *y = msg.GetLong(BFM_INPUT_Y);
  Global2Local(x, y);
  return true;
}

int IconbarBase::State(int i) const {
  return i >= 0 && i < IconCount() ? m_icons[static_cast<std::size_t>(i)]->m_enabled : 0;
}

void IconbarBase::SetState(int i, int on) {
  if (i >= 0 && i < IconCount()) m_icons[static_cast<std::size_t>(i)]->m_enabled = on;
}

void IconbarBase::AppendIcon(const char* word) {
  const std::string on = std::string("icon_") + word + "_on.tif";
  const std::string off = std::string("icon_") + word + "_off.tif";
  // An icon left out moves the later ones down by one index.
  if (BmpIcon* icon = new (std::nothrow) BmpIcon(on.c_str(), off.c_str())) m_icons.push_back(icon);
}

void IconbarBase::DrawIcon(int i, int x, int y) {
  if (i < 0 || i >= IconCount()) return;
  const BmpIcon* icon = m_icons[static_cast<std::size_t>(i)];
  const BaseBitmap* image = icon->m_enabled ? icon->m_onBitmap : icon->m_offBitmap;
  // An image whose allocation failed has nothing to draw.
  if (image) DrawBitmap(image, x, y, kCell, kCell, 0, 0, kCell, kCell, kDrawOpaque);
}
