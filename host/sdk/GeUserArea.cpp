/*
 * Gives a plug-in a pixel canvas inside a dialog and lets a test or host program play the user on
 * it. The drawing methods write 32-bit pixels into the shared AreaState, while the functions in
 * namespace host bind an area to a gadget, size and place it, save its picture and feed it input.
 * Attaching must come first: until then the width and height are 0 and drawing has no effect.
 * Input runs from the User... functions through SetPointer and UserInput to InputEvent, and a
 * handler can poll GetInputState to follow a drag. Redraw requests are only marked here; Pump
 * carries them out.
 */
#include "sdk/GeUserArea.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>

#include "codec/ImgIo.h"
#include "codec/ImgWriter.h"
#include "sdk/GeDialog.h"
#include "sdk/HostApi.h"
#include "sdk/HostControl.h"
#include "sdk/HostInternal.h"

using host::AreaState;

namespace {

// Used by AttachArea when SetUserAreaSize has recorded no size for the gadget.
constexpr int kDefaultWidth = 320;
constexpr int kDefaultHeight = 240;
// The largest side SetUserAreaSize accepts. DrawLine and SaveWindowPng derive their own limits
// from it, so raising it also raises the length of line drawn step by step and the size of a saved
// window.
constexpr int kMaxSide = 8192;
constexpr long kLayoutGap = 16;                  // pixels between areas of the default layout
constexpr std::uint32_t kPanelGrey = 0x5A5A5Au;  // host colour 1000

// Turns a colour part into 0..255: 0.5 gives 127.5, which rounds to 128. Values outside 0..1 are
// clamped, but NaN and both infinities become 0, so an infinite part is dark, not bright.
std::uint32_t channel_byte(double v) {
  const double c = std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0);
  return static_cast<std::uint32_t>(std::lround(c * 255.0));
}

// Writes one pixel with the pen, row by row from the top: at width 320, point (5, 2) is element
// 645. The bounds test also covers a detached area, whose width and height are 0 and whose canvas
// is empty.
void plot(AreaState& s, long x, long y) {
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return;
  s.canvas[static_cast<std::size_t>(y) * s.width + x] = s.pen;
}

}  // namespace

// Registering at construction is what makes IsAreaAlive true; AttachArea and Pump rely on it after
// each callback.
GeUserArea::GeUserArea() : m_state(std::make_unique<AreaState>()) {
  host::RegisterArea(this, true);
}

// Detaching comes first because it needs the state and removes the dialog's pointer to this area.
// DetachArea follows the stored dialog pointer, so a dialog has to release its areas (DetachAreas)
// before it is destroyed itself.
GeUserArea::~GeUserArea() {
  host::DetachArea(*this);
  host::RegisterArea(this, false);
}

bool GeUserArea::Init() { return true; }
bool GeUserArea::InitValues() { return true; }
bool GeUserArea::GetMinSize(int&, int&) { return false; }
void GeUserArea::Sized(int, int) {}
void GeUserArea::Draw(int, int, int, int) {}
// Overriding either DrawMsg or Draw is enough to paint: the host calls DrawMsg, which forwards
// here without the message.
void GeUserArea::DrawMsg(int x1, int y1, int x2, int y2, const BaseContainer&) {
  Draw(x1, y1, x2, y2);
}
// False means not taken, so UserInput passes a key on to the dialog's Message.
bool GeUserArea::InputEvent(const BaseContainer&) { return false; }
bool GeUserArea::CoreMessage(long, const BaseContainer&) { return true; }
void GeUserArea::Timer(const BaseContainer&) {}
bool GeUserArea::Message(const BaseContainer&, BaseContainer&) { return false; }

// Sets a flag that Pump clears at the end of its round, so several requests between two rounds
// cost one DrawMsg.
void GeUserArea::Redraw(bool) {
  if (m_state->dialog) m_state->redraw = true;
}

int GeUserArea::GetWidth() const { return m_state->width; }
int GeUserArea::GetHeight() const { return m_state->height; }

// The pixel layout is 0xAARRGGBB with alpha fixed at 255. Red (1, 0, 0) becomes 0xFFFF0000.
void GeUserArea::DrawSetPen(const Vector& colour) {
  m_state->pen = 0xFF000000u | channel_byte(colour.x) << 16 | channel_byte(colour.y) << 8 |
                 channel_byte(colour.z);
}

void GeUserArea::DrawSetPen(long colour_id) {
  m_state->pen = 0xFF000000u | (colour_id == COLOR_PANEL_GREY ? kPanelGrey : 0u);
}

// The corners are sorted and clipped before the loops, so huge coordinates cost no more than the
// canvas itself. Both limits are inclusive, hence the minus 1; on a detached area right is -1 and
// nothing is drawn.
void GeUserArea::DrawRectangle(int x1, int y1, int x2, int y2) {
  AreaState& s = *m_state;
  const long left = std::max<long>(std::min(x1, x2), 0);
  const long right = std::min<long>(std::max(x1, x2), s.width - 1L);
  const long top = std::max<long>(std::min(y1, y2), 0);
  const long bottom = std::min<long>(std::max(y1, y2), s.height - 1L);
  for (long y = top; y <= bottom; ++y)
    for (long x = left; x <= right; ++x) plot(s, x, y);
}

// The pen covers both end points, and equal end points give one pixel.
void GeUserArea::DrawLine(int x1, int y1, int x2, int y2) {
  // Bresenham over 64-bit steps: any ints, clipped per pixel.
  AreaState& s = *m_state;
  long long x = x1, y = y1;
  // Widened before subtracting, since the difference of two ints may not fit an int. dy is kept
  // negative, as the error terms below expect.
  const long long dx = std::llabs(static_cast<long long>(x2) - x1);
  const long long dy = -std::llabs(static_cast<long long>(y2) - y1);
  const int step_x = x1 < x2 ? 1 : -1, step_y = y1 < y2 ? 1 : -1;
  long long err = dx + dy;
  // A line much longer than any canvas is drawn along its major axis over the canvas only, so
  // no coordinates make it slow.
  const long long span = std::max(dx, -dy);
  if (span > 4LL * kMaxSide) {
    // The major axis is the one with the longer extent; a is the coordinate along it and b the
    // other one. For (0, 0) to (40000, 20000), x is major, and at a = 100 t is 0.0025 and b is 50.
    const bool x_major = dx >= -dy;
    const long long a1 = x_major ? x1 : y1, a2 = x_major ? x2 : y2;
    const long long b1 = x_major ? y1 : x1, b2 = x_major ? y2 : x2;
    const long long limit = x_major ? s.width : s.height;
    // Clips the major axis to the canvas while a1 and a2 keep their direction, so t still runs
    // from the first end to the second. A line wholly beside the canvas gives from > to and no
    // steps.
    const long long from = std::max(std::min(a1, a2), 0LL);
    const long long to = std::min(std::max(a1, a2), limit - 1);
    for (long long a = from; a <= to; ++a) {
      // The minor coordinate, rounded to the nearest (long double holds these products exactly).
      const long double t = static_cast<long double>(a - a1) / static_cast<long double>(a2 - a1);
      const long long b = std::llround(static_cast<long double>(b1) + t * (b2 - b1));
      if (x_major && b >= 0 && b < s.height) plot(s, static_cast<long>(a), static_cast<long>(b));
      if (!x_major && b >= 0 && b < s.width) plot(s, static_cast<long>(b), static_cast<long>(a));
    }
    return;
  }
  // Example (0, 0) to (3, 1): dx = 3, dy = -1, err = 2. The points drawn are (0, 0), (1, 0), (2,
  // 1) and (3, 1). The end test sits after the plot so that the last point is drawn too.
  for (;;) {
    if (x >= 0 && y >= 0 && x < s.width && y < s.height)
      plot(s, static_cast<long>(x), static_cast<long>(y));
    if (x == x2 && y == y2) break;
    // One e2 serves both tests; reading err again after the x step would change the decision for
    // y.
    const long long e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += step_x;
    }
    if (e2 <= dx) {
      err += dx;
      y += step_y;
    }
  }
}

void GeUserArea::DrawBitmap(const BaseBitmap* bitmap, int x, int y, int w, int h, int sx, int sy,
                            int sw, int sh, long /*mode*/) {
  AreaState& s = *m_state;
  // The size tests also guard the divisions by w and h below.
  if (!bitmap || bitmap->GetBw() <= 0 || bitmap->GetBh() <= 0) return;
  if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  // Only the target pixels inside the canvas are visited.
  const long long tx0 = std::max<long long>(x, 0), ty0 = std::max<long long>(y, 0);
  // Added in 64 bits, so x + w cannot overflow. The end is exclusive.
  const long long tx1 = std::min<long long>(static_cast<long long>(x) + w, s.width);
  const long long ty1 = std::min<long long>(static_cast<long long>(y) + h, s.height);
  for (long long ty = ty0; ty < ty1; ++ty) {
    const long long by = sy + (ty - y) * sh / h;  // nearest source line, rounded down
    if (by < 0 || by >= bitmap->GetBh()) continue;
    for (long long tx = tx0; tx < tx1; ++tx) {
      const long long bx = sx + (tx - x) * sw / w;
      if (bx < 0 || bx >= bitmap->GetBw()) continue;
      std::uint16_t r, g, b;
      bitmap->GetPixel(static_cast<long>(bx), static_cast<long>(by), &r, &g, &b);
      s.canvas[static_cast<std::size_t>(ty) * s.width + tx] =
          0xFF000000u | static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(g) << 8 |
          b;
    }
  }
}

// Each call for a supported device consumes one queued pointer state, so a handler's polling loop
// moves through a UserDrag point by point. The position is global; Global2Local turns it into area
// coordinates.
bool GeUserArea::GetInputState(long device, long channel, BaseContainer& state) {
  if (device != BFM_INPUT_MOUSE && device != BFM_INPUT_KEYBOARD) return false;
  const host::PointerState p = host::TakePointerState();
  // The value is 1 only for the mouse button that the pointer state names; a keyboard query
  // reports 0.
  state = host::InputMessage(device, channel, p.qualifiers,
                             device == BFM_INPUT_MOUSE && p.channel == channel ? 1 : 0, p.x, p.y);
  return true;
}

// Either pointer may be null when just one coordinate is wanted. On false, both values are left as
// they were.
bool GeUserArea::Global2Local(long* x, long* y) const {
  if (!m_state->dialog) return false;
  if (x) *x -= m_state->origin_x;
  if (y) *y -= m_state->origin_y;
  return true;
}

bool GeUserArea::Local2Screen(long* x, long* y) const {
  // The headless host's screen is its global coordinate space.
  if (!m_state->dialog || host::Local2ScreenFails()) return false;
  if (x) *x += m_state->origin_x;
  if (y) *y += m_state->origin_y;
  return true;
}

// The first call is due one interval from now, and setting the timer again restarts that wait.
// Zero or a negative value stops it. Pump does the calling, so the timer is only as exact as the
// rounds.
void GeUserArea::SetTimer(long ms) {
  m_state->timer_ms = ms > 0 ? ms : 0;
  m_state->timer_due = host::Now() + m_state->timer_ms;
}

namespace host {

// Binds the area to a gadget of kind "user" and draws it once before returning. False leaves
// existing attachments untouched.
bool AttachArea(GeDialog& dialog, GeUserArea& area, long gadget, long flags) {
  DialogState& ds = dialog.GetHostState();
  const Gadget* g = FindGadget(dialog, gadget);
  if (!g || g->kind != "user") return false;
  // Frees both sides first: the area leaves its former gadget, and the gadget loses its former
  // area. This also keeps the area's own old width out of the layout sum below.
  DetachArea(area);
  if (GeUserArea* old = FindUserArea(dialog, gadget)) DetachArea(*old);

  AreaState& s = area.GetHostState();
  const auto size = ds.area_sizes.find(gadget);
  s.width = size != ds.area_sizes.end() ? size->second.first : kDefaultWidth;
  s.height = size != ds.area_sizes.end() ? size->second.second : kDefaultHeight;
  const auto origin = ds.area_origins.find(gadget);
  if (origin != ds.area_origins.end()) {
    s.origin_x = origin->second.first;
    s.origin_y = origin->second.second;
  } else {
    // Without a recorded origin, areas stand in a row from left to right. The first is at x = 16;
    // after one of width 320 the next is at 16 + 320 + 16 = 352.
    long x = kLayoutGap;
    for (const auto& [id, other] : ds.areas) x += other->GetWidth() + kLayoutGap;
    s.origin_x = x;
    s.origin_y = kLayoutGap;
  }
  s.dialog = &dialog;
  s.gadget = gadget;
  s.flags = flags;
  // The canvas must match width and height before the callbacks run, because they may already
  // draw.
  s.canvas.assign(static_cast<std::size_t>(s.width) * s.height, 0xFF000000u | kPanelGrey);
  s.redraw = false;
  ds.areas[gadget] = &area;

  area.Init();
  // Init may delete, detach or move the area. IsAreaAlive has to be asked first, since s belongs
  // to the area and is gone with it.
  if (IsAreaAlive(&area) && s.dialog == &dialog) area.Sized(s.width, s.height);
  if (IsAreaAlive(&area) && s.dialog == &dialog) {
    ++s.draws;
    area.DrawMsg(0, 0, s.width - 1, s.height - 1, BaseContainer(0));
  }
  return true;
}

// Leaves the pen and timer settings in place; Pump skips the timer while there is no open dialog.
// Detaching an unattached area is harmless.
void DetachArea(GeUserArea& area) {
  AreaState& s = area.GetHostState();
  if (s.dialog) {
    auto& areas = s.dialog->GetHostState().areas;
    const auto it = areas.find(s.gadget);
    // Erases the entry only if it still points to this area, so another area on the same gadget
    // stays attached.
    if (it != areas.end() && it->second == &area) areas.erase(it);
  }
  s.dialog = nullptr;
  s.redraw = false;
  s.width = s.height = 0;
  s.canvas.clear();
}

void DetachAreas(GeDialog& dialog) {
  // Works on a copy, because DetachArea erases from the dialog's map during the loop.
  auto areas = dialog.GetHostState().areas;
  for (auto& [id, area] : areas) DetachArea(*area);
  dialog.GetHostState().areas.clear();
}

GeUserArea* FindUserArea(const GeDialog& dialog, long gadget) {
  const auto& areas = dialog.GetHostState().areas;
  const auto it = areas.find(gadget);
  return it == areas.end() ? nullptr : it->second;
}

std::vector<GeUserArea*> GetUserAreas(const GeDialog& dialog) {
  std::vector<GeUserArea*> list;
  for (const auto& [id, area] : dialog.GetHostState().areas) list.push_back(area);
  return list;
}

// The size is remembered even with no area attached, and AttachArea picks it up later. For an
// attached area the canvas starts again in panel grey, so old pixels are lost until the requested
// redraw.
bool SetUserAreaSize(GeDialog& dialog, long gadget, int width, int height) {
  if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) return false;
  dialog.GetHostState().area_sizes[gadget] = {width, height};
  GeUserArea* area = FindUserArea(dialog, gadget);
  if (!area) return true;
  AreaState& s = area->GetHostState();
  s.width = width;
  s.height = height;
  s.canvas.assign(static_cast<std::size_t>(width) * height, 0xFF000000u | kPanelGrey);
  area->Sized(width, height);
  // Sized may have deleted the area.
  if (IsAreaAlive(area)) area->Redraw(false);
  return true;
}

// Takes effect at once for an attached area and is remembered for a later AttachArea; it asks for
// no redraw, as the canvas does not depend on the origin.
void SetUserAreaOrigin(GeDialog& dialog, long gadget, long x, long y) {
  dialog.GetHostState().area_origins[gadget] = {x, y};
  if (GeUserArea* area = FindUserArea(dialog, gadget)) {
    area->GetHostState().origin_x = x;
    area->GetHostState().origin_y = y;
  }
}

// Returns 0xRRGGBB without alpha. A point outside gives 0, the same as a black pixel.
std::uint32_t GetCanvasPixel(const GeUserArea& area, int x, int y) {
  const AreaState& s = area.GetHostState();
  if (x < 0 || y < 0 || x >= s.width || y >= s.height) return 0;
  return s.canvas[static_cast<std::size_t>(y) * s.width + x] & 0xFFFFFFu;
}

long GetDrawCount(const GeUserArea& area) { return area.GetHostState().draws; }

// Expects width * height pixels in rows from the top. An empty picture is refused, so saving a
// detached area returns false.
static bool save_png(const std::vector<std::uint32_t>& pixels, long width, long height,
                     const std::string& file) {
  if (width <= 0 || height <= 0) return false;
  std::unique_ptr<Simgfd> s(new (std::nothrow) Simgfd());
  if (!s || img_open_write(s.get(), file.c_str(), kImgWritePng, width, height, 24) != 0)
    return false;
  long y = 0;
  while (y < height &&
         img_write_rgb32_line(pixels.data() + static_cast<std::size_t>(y) * width, s.get()) == 0)
    ++y;
  // Closed even after a failed line; success needs both the full number of lines and a good close.
  const long closed = img_close(s.get());
  return y == height && closed >= 0;
}

bool SaveAreaPng(const GeUserArea& area, const std::string& file) {
  const AreaState& s = area.GetHostState();
  return save_png(s.canvas, s.width, s.height, file);
}

bool SaveWindowPng(const GeDialog& dialog, const std::string& file) {
  // The bounding box of the areas and a margin, the panel grey around them.
  long x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool any = false;
  for (const auto& [id, area] : dialog.GetHostState().areas) {
    const AreaState& s = area->GetHostState();
    // The first area sets the box, so that the point (0, 0) does not stretch it.
    if (!any) {
      x0 = s.origin_x, y0 = s.origin_y, x1 = s.origin_x + s.width, y1 = s.origin_y + s.height;
    }
    any = true;
    x0 = std::min(x0, s.origin_x);
    y0 = std::min(y0, s.origin_y);
    x1 = std::max(x1, s.origin_x + s.width);
    y1 = std::max(y1, s.origin_y + s.height);
  }
  if (!any) return false;
  // One area of 320 x 240 at (16, 16) spans 16..336 and 16..256; with the margin the picture is
  // 352 x 272.
  x0 -= kLayoutGap, y0 -= kLayoutGap, x1 += kLayoutGap, y1 += kLayoutGap;
  const long width = x1 - x0, height = y1 - y0;
  // Areas placed far apart would make a huge picture.
  if (width > 2 * kMaxSide || height > 2 * kMaxSide) return false;
  std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * height,
                                    0xFF000000u | 0x3A3A3Au);
  // The box encloses every area, so the copies stay inside the picture. Where areas overlap, the
  // one later in the map covers the earlier.
  for (const auto& [id, area] : dialog.GetHostState().areas) {
    const AreaState& s = area->GetHostState();
    for (long y = 0; y < s.height; ++y)
      std::copy_n(s.canvas.begin() + static_cast<std::ptrdiff_t>(y) * s.width, s.width,
                  pixels.begin() + (s.origin_y - y0 + y) * width + (s.origin_x - x0));
  }
  return save_png(pixels, width, height, file);
}

BaseContainer InputMessage(long device, long channel, long qualifiers, long value, long x, long y) {
  BaseContainer msg(BFM_INPUT);
  msg.SetLong(BFM_INPUT_DEVICE, device);
  msg.SetLong(BFM_INPUT_CHANNEL, channel);
  msg.SetLong(BFM_INPUT_QUALIFIER, qualifiers);
  msg.SetLong(BFM_INPUT_VALUE, value);
  msg.SetLong(BFM_INPUT_X, x);
  msg.SetLong(BFM_INPUT_Y, y);
  return msg;
}

// True means the message was delivered, not that the area took it. Gadget 0 stands for no area: a
// key then goes straight to the dialog, and a mouse message goes nowhere.
bool UserInput(GeDialog& dialog, long gadget, const BaseContainer& msg) {
  if (!dialog.IsOpen()) return false;
  const bool keyboard = msg.GetLong(BFM_INPUT_DEVICE) == BFM_INPUT_KEYBOARD;
  bool taken = false;
  if (gadget != 0) {
    GeUserArea* area = FindUserArea(dialog, gadget);
    if (!area) return false;
    taken = area->InputEvent(msg);
  }
  // Asked again because InputEvent may have closed the dialog.
  if (keyboard && !taken && dialog.IsOpen()) {
    BaseContainer result;
    dialog.Message(msg, result);
  }
  return true;
}

// The global position of a point of the gadget's area; false without an area.
static bool to_global(const GeDialog& dialog, long gadget, long* x, long* y) {
  const GeUserArea* area = FindUserArea(dialog, gadget);
  if (!area) return false;
  *x += area->GetHostState().origin_x;
  *y += area->GetHostState().origin_y;
  return true;
}

// The pointer is set before the message and nothing is queued, so the handler's first
// GetInputState already finds the button released.
bool UserClick(GeDialog& dialog, long gadget, long x, long y, long channel, long qualifiers) {
  if (!dialog.IsOpen() || !to_global(dialog, gadget, &x, &y)) return false;
  SetPointer({x, y, channel, qualifiers});
  return UserInput(dialog, gadget, InputMessage(BFM_INPUT_MOUSE, channel, qualifiers, 1, x, y));
}

// Points are in area coordinates. They are converted up front, so a missing area fails before the
// pointer changes.
bool UserDrag(GeDialog& dialog, long gadget, const std::vector<std::pair<long, long>>& at,
              long channel, long qualifiers) {
  if (at.empty() || !dialog.IsOpen()) return false;
  std::vector<std::pair<long, long>> global = at;
  for (auto& p : global)
    if (!to_global(dialog, gadget, &p.first, &p.second)) return false;
  SetPointer({global[0].first, global[0].second, channel, qualifiers});
  // The starting point is queued as well: a handler's first poll repeats the press position with
  // the button held, later polls follow the path, and the poll after the last point reports the
  // release.
  for (const auto& p : global) QueuePointer({p.first, p.second, channel, qualifiers});
  return UserInput(
      dialog, gadget,
      InputMessage(BFM_INPUT_MOUSE, channel, qualifiers, 1, global[0].first, global[0].second));
}

// The direction travels as the message's value, and channel 0 in the pointer state means no button
// is held.
bool UserWheel(GeDialog& dialog, long gadget, long x, long y, long direction) {
  if (!dialog.IsOpen() || !to_global(dialog, gadget, &x, &y)) return false;
  SetPointer({x, y, 0, 0});
  return UserInput(dialog, gadget,
                   InputMessage(BFM_INPUT_MOUSE, BFM_INPUT_MOUSEWHEEL, 0, direction, x, y));
}

// Moves the pointer without sending a message; the area notices when it next asks GetInputState.
bool UserHover(GeDialog& dialog, long gadget, long x, long y) {
  if (!dialog.IsOpen() || !to_global(dialog, gadget, &x, &y)) return false;
  SetPointer({x, y, 0, 0});
  return true;
}

// The stored pointer position is already global, so it needs no conversion.
bool UserKey(GeDialog& dialog, long gadget, long code, long qualifiers) {
  const PointerState p = GetPointer();
  return UserInput(dialog, gadget, InputMessage(BFM_INPUT_KEYBOARD, code, qualifiers, 1, p.x, p.y));
}

}  // namespace host
