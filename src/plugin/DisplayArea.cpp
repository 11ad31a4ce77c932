/*
 * Turns host input into viewer events and brings the viewer's picture back to the host's window. A
 * mouse press is followed to its release inside ProcessMouseEvents, while keyboard input goes to
 * the dialog. After a change the viewer renders first, UpdateDrawBitmap then copies the buffer
 * into m_draw_bitmap, and Redraw makes the host call DrawMsg. The drag loop shares the last
 * pointer position and the dragging flag with DrawMsg, which needs them for the magnifier.
 * Deleting, adding objects, undo and redo first ask refused_while_tracking.
 */
#include "plugin/DisplayArea.h"

#include <algorithm>

#include "core/Logging.h"
#include "plugin/MainDialog.h"
#include "sdk/HostApi.h"
#include "viewer/Controller.h"
#include "viewer/UndoMgr.h"
#include "viewer/UndoStack.h"

namespace {

// Pop-up entries.
enum PopupEntry : long {
  // ShowPopupMenu returns one of these ids to RunPopupMenu. 0 must stay unused, because it marks
  // the separators and the case that nothing was chosen.
  ePopupDelete = 900000,
  ePopupMesh = 900001,
  ePopupPlane = 900002,
  ePopupCone = 900003,
  ePopupAlign = 900004,
  ePopupResetView = 900005,
  ePopupUndo = 900006,
  ePopupRedo = 900007,
};

// Key codes of the host.
enum KeyCode : long {
  eKeyDelete = 61823,
  eKeyUp = 61824,
  eKeyDown = 61825,
  eKeyLeft = 61826,
  eKeyRight = 61827,
};

// Host pointer numbers.
constexpr long kPointerDefault = 2;

// Step for one '+' or '-' on the observer distance: 5 at distance 0, 10 at 200, 20 at 600. It
// grows with the distance, so in and out are not exact inverses: 200 goes in to 190, and back out
// by 9.75 to 199.75.
double delta_trans_scale(double d) { return (200.0 + d) / 40.0; }

// The tracking thread reads the selection, the scene objects and what the undo stack would change:
// the area's own shortcuts to those wait for the end of a run, as the dialog's do, and the dialog
// says so. An area without a dialog only logs it.
bool refused_while_tracking(MainDialog* dialog, const char* what) {
  // True means the caller must drop its action; the message has then been given.
  if (dialog) return dialog->RefusedWhileTracking("DisplayArea", what);
  const uic::MetaCTracker* tracker = uic::Controller::GetInstance()->GetCTracker();
  // No tracker counts as no run, so the action goes ahead.
  if (!tracker || !tracker->RunWorks()) return false;
  logging::Message(logging::Warning, "DisplayArea: tracking in progress, cannot %s", what);
  return true;
}

// Viewer modifier code of host qualifiers.
long modifier_code(long qualifiers) {
  // The bits add up, so Shift with Ctrl gives 0x1200. The result 0 means no modifier is held,
  // which InputEvent reports as a key release.
  long k = 0;
  if (qualifiers & QSHIFT) k |= 0x200;
  if (qualifiers & QCTRL) k |= 0x1000;
  if (qualifiers & QALT) k |= 0x800;
  if (qualifiers & QQUAL4) k |= 0x2000;
  return k;
}

}  // namespace

// Gives the viewer a 320 x 240 buffer so that it can render before the host's first Sized. The
// bitmap takes its size from the buffer, because the two must match for the copy. A failed
// allocation leaves m_draw_bitmap null, so every later use tests it.
DisplayArea::DisplayArea(MainDialog* dialog) : m_dialog(dialog) {
  m_draw_bitmap = BaseBitmap::Alloc();
  SetDrawBufferSize(320, 240);
  const ArrayMap<unsigned int> buffer = GetDrawBuffer();
  if (m_draw_bitmap) m_draw_bitmap->Init(buffer.GetWidth(), buffer.GetHeight(), 32, 0);
}

DisplayArea::~DisplayArea() {
  BaseBitmap::Free(m_draw_bitmap);
  BaseBitmap::Free(m_logo_bitmap);
}

// Bitmap and buffer get the new size before the view is reset and repainted, so the repaint
// already fills the new area. Each resize therefore also resets the view, as the pop-up's reset
// entry does.
void DisplayArea::Sized(int width, int height) {
  logging::Message(logging::Debug, "DisplayArea::Sized: %d x %d, fimage is %s", width, height,
                   GetFImage().IsNull() ? "null" : "set");
  if (m_draw_bitmap) m_draw_bitmap->Init(width, height, 32, 0);
  // A negative size becomes 0 here; cast directly to unsigned, -1 would ask for a buffer of more
  // than four thousand million columns.
  SetDrawBufferSize(static_cast<unsigned>(std::max(width, 0)),
                    static_cast<unsigned>(std::max(height, 0)));
  uic::ViewerBase::Reset();
  Repaint();
}

void DisplayArea::SetLogoBitmap(const String& name) {
  const Filename file = GeGetPluginPath() + Filename("res") + Filename(name);
  // The bitmap is allocated once and reused by later calls. After a failed load it stays
  // allocated, which is why DrawMsg also tests its width.
  if (!m_logo_bitmap) m_logo_bitmap = BaseBitmap::Alloc();
  if (!m_logo_bitmap || m_logo_bitmap->Init(file, -1, nullptr) != IMAGE_OK)
    logging::Message(logging::Warning,
                     "DisplayArea::SetLogoBitmap: loading logo image file failed.");
}

void DisplayArea::Repaint() {
  // Rendering comes first; copying before it would show the previous picture.
  uic::Viewer::Repaint();
  UpdateDrawBitmap();
}

void DisplayArea::RepaintArea(const uic::UpdateRect& rect, long margin) {
  uic::Viewer::RepaintArea(rect, margin);
  // The copied part is widened by the margin plus the rectangle's own radius: margin 4 and radius
  // 3 move each edge out by 7. Copying less than was rendered would leave stale pixels at the rim.
  const int m = static_cast<int>(margin) + rect.GetRadius();
  UpdateDrawBitmap(rect.GetX0(-m), rect.GetX1(m), rect.GetY0(-m), rect.GetY1(m));
}

void DisplayArea::UpdateDrawBitmap() {
  const ArrayMap<unsigned int> buffer = GetDrawBuffer();
  UpdateDrawBitmap(0, buffer.GetWidth(), 0, buffer.GetHeight());
}

void DisplayArea::UpdateDrawBitmap(unsigned x0, unsigned x1, unsigned y0, unsigned y1) {
  const ArrayMap<unsigned int> buffer = GetDrawBuffer();
  const unsigned width = buffer.GetWidth(), height = buffer.GetHeight();
  // Only the far edges are clipped. A start at or beyond them copies nothing, but the redraw is
  // still requested.
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  if (!m_draw_bitmap) return;
  // The buffer's size decides. A bitmap of another size is set up anew before SetPixel uses the
  // buffer's coordinates.
  if (m_draw_bitmap->GetBw() != static_cast<long>(width) ||
      m_draw_bitmap->GetBh() != static_cast<long>(height))
    m_draw_bitmap->Init(width, height, 32, 0);
  for (unsigned y = y0; y < y1; ++y) {
    const unsigned int* row = buffer.GetLine(static_cast<int>(y));
    for (unsigned x = x0; x < x1; ++x) {
      // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xFF336699 is
      // copied as 51, 102, 153.
      const unsigned int p = row[x];
      m_draw_bitmap->SetPixel(x, y, (p >> 16) & 255, (p >> 8) & 255, p & 255);
    }
  }
  Redraw(false);
}

void DisplayArea::DrawMsg(int x1, int y1, int x2, int y2, const BaseContainer& /*msg*/) {
  // In logo mode the viewer's picture is not drawn at all, even though the bitmap is kept up to
  // date.
  if (m_draw_logo) {
    DrawSetPen(Vector{0.2, 0.2, 0.2});
    DrawRectangle(x1, y1, x2, y2);
    if (m_logo_bitmap && m_logo_bitmap->GetBw() > 0) {
      const int w = static_cast<int>(m_logo_bitmap->GetBw());
      const int h = static_cast<int>(m_logo_bitmap->GetBh());
      // The draw bitmap's height stands for the area's height, as Sized keeps them equal. The logo
      // sits at the lower left in its own size: 60 rows in an area of 240 start at row 181.
      const int bitmap_height = m_draw_bitmap ? static_cast<int>(m_draw_bitmap->GetBh()) : 0;
      DrawBitmap(m_logo_bitmap, 0, bitmap_height - h + 1, w, h, 0, 0, w, h, 256);
    } else {
      logging::Message(logging::Debug, "DisplayArea::DrawMsg: logo bitmap not set");
    }
    return;
  }
  if (!m_draw_bitmap) {
    logging::Message(logging::Debug, "DisplayArea::DrawMsg: draw bitmap not set");
    return;
  }
  const int w = static_cast<int>(m_draw_bitmap->GetBw());
  const int h = static_cast<int>(m_draw_bitmap->GetBh());
  DrawBitmap(m_draw_bitmap, 0, 0, w, h, 0, 0, w, h, 256);
  // Drawn after the picture, because it lies on top of it. It reads its source from the bitmap,
  // not from the screen, so it never magnifies itself.
  if (m_zoom_enabled && m_dragging) DrawMagnifier(w, h);
}

// Shows the 100 x 100 pixels around the pointer at double size in a 200 x 200 square centred on
// it. dl, dr, dt and db are the target pixels cut off where the square would cross an edge of the
// area.
bool DisplayArea::DrawMagnifier(int width, int height) {
  const int mx = m_last_x, my = m_last_y;
  const int dl = mx < 100 ? 100 - mx : 0;
  const int dr = mx > width - 100 ? 100 - (width - mx) : 0;
  const int dt = my < 100 ? 100 - my : 0;
  const int db = my > height - 100 ? 100 - (height - my) : 0;
  logging::Message(logging::Debug, "DisplayArea::DrawMsg: %ld %ld %ld %ld", static_cast<long>(mx),
                   static_cast<long>(my), static_cast<long>(mx), static_cast<long>(my));
  const int target_w = 200 - dl - dr, target_h = 200 - dt - db;
  // The source loses half of each cut, which keeps the scale at two. With the pointer at x 30 in a
  // width of 320, dl is 70: 65 columns from x 15 fill 130 columns from x 0, so the pixel at 30
  // stays under the pointer.
  const int source_w = 100 - dl / 2 - dr / 2, source_h = 100 - dt / 2 - db / 2;
  // In an area narrower or lower than 200 pixels the square is cut on both sides down to nothing.
  if (target_w <= 0 || target_h <= 0 || source_w <= 0 || source_h <= 0) return false;
  DrawBitmap(m_draw_bitmap, mx - 100 + dl, my - 100 + dt, target_w, target_h, mx - 50 + dl / 2,
             my - 50 + dt / 2, source_w, source_h, 256);
  return true;
}

bool DisplayArea::InputEvent(const BaseContainer& msg) {
  if (msg.GetId() != BFM_INPUT) return false;
  const long q = msg.GetLong(BFM_INPUT_QUALIFIER);
  logging::Message(logging::Debug, "DisplayArea::InputEvent: qualifier %ld", q);
  // The modifiers are passed on before the mouse or key handling, so that the viewer already knows
  // them when the click arrives.
  const long k = modifier_code(q);
  if (k != 0)
    KeyPressEvent(k);
  else
    KeyReleaseEvent(0);
  const long device = msg.GetLong(BFM_INPUT_DEVICE);
  if (device == BFM_INPUT_MOUSE)
    ProcessMouseEvents(msg);
  else if (device == BFM_INPUT_KEYBOARD && m_dialog)
    m_dialog->HandleKeyboardEvents(msg);
  return true;
}

// Blocks until the drag ends: after the press it polls the host for the button's state and sends
// the moves and the release itself. Code after a call therefore runs with the drag finished.
int DisplayArea::ProcessMouseEvents(const BaseContainer& msg) {
  if (msg.GetLong(BFM_INPUT_DEVICE) != BFM_INPUT_MOUSE) return 0;
  const long c = msg.GetLong(BFM_INPUT_CHANNEL);
  const long q = msg.GetLong(BFM_INPUT_QUALIFIER);

  if (c == BFM_INPUT_MOUSEWHEEL) {
    // A wheel step becomes a click of button 5 for a positive value, else 4, at position 0, 0. It
    // returns before the drag loop, as no release follows.
    MouseWheelEvent(msg.GetLong(BFM_INPUT_VALUE) > 0 ? 5 : 4, 0, 0);
    return 1;
  }
  unsigned char button = 0;
  if (c == BFM_INPUT_MOUSELEFT) {
    button = 1;
  } else if (c == BFM_INPUT_MOUSEMIDDLE) {
    button = 2;
  } else if (c == BFM_INPUT_MOUSERIGHT) {
    button = 3;
    // Only a right click without Shift, Ctrl and Alt opens the menu. With one of them held it goes
    // on as a button 3 press and can drag.
    if (!(q & (QSHIFT | QCTRL | QALT))) return RunPopupMenu();
  }

  long x = 0, y = 0;
  if (button != 0) {
    x = msg.GetLong(BFM_INPUT_X);
    y = msg.GetLong(BFM_INPUT_Y);
    Global2Local(&x, &y);
    // A press slightly outside the left or top edge counts as one on the edge.
    x = std::max(x, 0L);
    y = std::max(y, 0L);
  }
  MouseClickEvent(button, x, y);
  logging::Message(logging::Debug, "DisplayArea::ProcessMouseEvents: mouse button %d, (x,y) %d,%d",
                   static_cast<int>(button), static_cast<int>(x), static_cast<int>(y));

  // The right button drags as the viewer's button 3 and the middle one as 2, whatever the press.
  const long channel = c == BFM_INPUT_MOUSEMIDDLE  ? BFM_INPUT_MOUSEMIDDLE
                       : c == BFM_INPUT_MOUSERIGHT ? BFM_INPUT_MOUSERIGHT
                                                   : BFM_INPUT_MOUSELEFT;
  const unsigned char drag_button = c == BFM_INPUT_MOUSEMIDDLE  ? 2
                                    : c == BFM_INPUT_MOUSERIGHT ? 3
                                                                : 1;
  int moved = 0;
  // No position inside the area equals -1, so the first poll with the button still down always
  // counts as a move, even when the mouse has not moved. It would otherwise be skipped by the
  // comparison with the last position.
  m_last_x = m_last_y = -1;
  BaseContainer state;
  while (GetInputState(BFM_INPUT_MOUSE, channel, state)) {
    long sx = state.GetLong(BFM_INPUT_X), sy = state.GetLong(BFM_INPUT_Y);
    Global2Local(&sx, &sy);
    // Leaving the area over the left or top edge ends the drag as a release at 0, 0, though the
    // button may still be down.
    if (sx < 0 || sy < 0) {
      MouseReleaseEvent(drag_button, 0, 0);
      m_dragging = 0;
      Repaint();
      break;
    }
    if (state.GetLong(BFM_INPUT_VALUE) == 0) {
      MouseReleaseEvent(drag_button, sx, sy);
      // Cleared before the repaint, since DrawMsg tests it: the final picture must come without
      // the magnifier.
      m_dragging = 0;
      Repaint();
      break;
    }
    if (sx == m_last_x && sy == m_last_y) continue;
    m_last_x = static_cast<int>(sx);
    m_last_y = static_cast<int>(sy);
    m_dragging = 1;
    MouseMoveEvent(drag_button, sx, sy);
    moved = 1;
  }
  return moved;
}

int DisplayArea::RunPopupMenu() {
  BaseContainer state;
  GetInputState(BFM_INPUT_MOUSE, BFM_INPUT_MOUSELEFT, state);
  long x = state.GetLong(BFM_INPUT_X), y = state.GetLong(BFM_INPUT_Y);
  Global2Local(&x, &y);
  // The conversion works on copies, so x and y keep the local position if it fails; the menu then
  // opens there after the message.
  long sx = x, sy = y;
  if (Local2Screen(&sx, &sy)) {
    x = sx;
    y = sy;
  } else {
    MessageDialog(String("Couldn't convert to local coordinates"));
  }

  BaseContainer entries;
  // Pairs of entry id and string resource number, in menu order. A row with id 0 becomes an empty
  // entry that separates groups.
  const long items[][2] = {{ePopupCone, 10171},
                           {ePopupPlane, 10170},
                           {ePopupMesh, 10169},
                           {0, 0},
                           {ePopupAlign, 10172},
                           {0, 0},
                           {ePopupUndo, 10166},
                           {ePopupRedo, 10167},
                           {0, 0},
                           {ePopupDelete, 10173},
                           {0, 0},
                           {ePopupResetView, 10198}};
  for (const auto& item : items)
    entries.InsData(item[0], GeData(item[0] ? GeLoadString(item[1]) : String()));
  // Returns when the menu closes; 0 means nothing was chosen and ends in the default case.
  const long chosen = ShowPopupMenu(nullptr, x, y, entries, 72, nullptr);
  // The user acts: what the status line held for them has been there to read.
  if (chosen != 0 && m_dialog) m_dialog->ReleaseStatusWord();
  logging::Message(logging::Debug, "DisplayArea::ProcessMouseEvents: user_area_popup: %d %d",
                   static_cast<int>(x), static_cast<int>(y));
  switch (chosen) {
    case ePopupDelete:
      if (!refused_while_tracking(m_dialog, "delete"))
        uic::Controller::GetInstance()->DeleteSelection();
      break;
    case ePopupMesh:
      if (!refused_while_tracking(m_dialog, "add a scene object"))
        AddSceneObject(Scene::eTriangleMesh);
      break;
    case ePopupPlane:
      if (!refused_while_tracking(m_dialog, "add a scene object")) AddSceneObject(Scene::ePlane);
      break;
    case ePopupCone:
      if (!refused_while_tracking(m_dialog, "add a scene object")) AddSceneObject(Scene::eCone);
      break;
    case ePopupAlign:
      // Emitted without the tracking check that guards the edits, so a connected handler can be
      // called during a run.
      m_align_signal.Emit();
      break;
    case ePopupResetView:
      uic::ViewerBase::Reset();
      Repaint();
      break;
    case ePopupUndo:
      if (!refused_while_tracking(m_dialog, "undo")) uic::UndoMgr::GetStack().Undo();
      break;
    case ePopupRedo:
      if (!refused_while_tracking(m_dialog, "redo")) uic::UndoMgr::GetStack().Redo();
      break;
    default:
      break;
  }
  return 1;
}

int DisplayArea::ProcessKeyEvents(const BaseContainer& msg) {
  // top() must not be called on an empty stack. The reference taken below changes the current
  // options in place.
  if (m_viewOptions.empty()) return 0;
  uic::ViewOptions::Parameter& p = m_viewOptions.top();
  Scene* scene = uic::Controller::GetInstance()->GetScene();
  if (!scene) {
    logging::Message(logging::Warning, "DisplayArea::ProcessKeyEvents: scene not set");
    return 0;
  }
  logging::Message(logging::Debug, "DisplayArea::ProcessKeyEvents:");
  if (msg.GetId() != BFM_INPUT || msg.GetLong(BFM_INPUT_DEVICE) != BFM_INPUT_KEYBOARD) return 0;

  // The arrow step in the image view, in pixels: 20 without a frame, else 3 percent of the frame
  // width, cut to a whole number. A width of 1920 gives 57, and a width left at 0 gives no
  // movement.
  int s = 20;
  if (!GetFImage().IsNull()) {
    // A run's thread assigns the frames' cameras (its final estimation every one, for a second or
    // more): during a run the step follows the sequence's frame size, which the GUI thread keeps.
    const uic::MetaCTracker* tracker = uic::Controller::GetInstance()->GetCTracker();
    unsigned width = 0, height = 0;
    if (tracker && tracker->RunWorks())
      ShownFrameSize(*GetFImage(), tracker->GetImageCache(), false, width, height);
    else
      width = GetFImage()->GetCamera().Width();
    s = static_cast<int>(0.03f * static_cast<float>(width));
  }
  const bool scene_view = p.m_viewingMode == uic::ViewOptions::eSceneView;
  const long key = msg.GetLong(BFM_INPUT_CHANNEL);

  // Arrows and +/- in the scene view; the observer list is empty until the views are set up.
  auto observer_step = [&](int axis, double d) {
    m_input.m_trans[static_cast<unsigned>(axis)] += d;
    MakeDirty();
  };
  switch (key) {
    case eKeyDelete:
      logging::Message(logging::Debug, "DisplayArea::ProcessKeyEvents: del pressed");
      if (refused_while_tracking(m_dialog, "delete")) break;
      uic::Controller::GetInstance()->DeleteSelection();
      Repaint();
      break;
    case eKeyUp:
    case eKeyDown:
    case eKeyLeft:
    case eKeyRight: {
      // Up and Left count as negative, Down and Right as positive. The scene view moves by 1 per
      // key press, the image view by s pixels.
      const bool vertical = key == eKeyUp || key == eKeyDown;
      const int sign = key == eKeyUp || key == eKeyLeft ? -1 : 1;
      if (scene_view)
        observer_step(vertical ? 1 : 0, sign);
      else if (vertical)
        m_imageOffsetY += sign * s;
      else
        m_imageOffsetX += sign * s;
      Repaint();
      break;
    }
    case '+':
    case '-':
      if (scene_view) {
        // Without an observer view there is no distance to change, so the key then only marks the
        // view dirty and repaints.
        if (!m_observerViews.empty()) {
          ObserverView& o = GetObserverView();
          const double d = o.GetDistance();
          o.SetDistance(key == '+' ? d - delta_trans_scale(d) : d + delta_trans_scale(d));
        }
        MakeDirty();
      } else {
        // The two factors are reciprocal, so '-' undoes a '+' apart from rounding. Six '+' steps
        // roughly double the zoom.
        MultiplyZoom(key == '+' ? 1.12225341796875 : 0.8910643389351172);
      }
      Repaint();
      break;
    case 'M':
      if (!refused_while_tracking(m_dialog, "add a scene object"))
        AddSceneObject(Scene::eTriangleMesh);
      break;
    case 'P':
      if (!refused_while_tracking(m_dialog, "add a scene object")) AddSceneObject(Scene::ePlane);
      break;
    case 'S':
      if (!refused_while_tracking(m_dialog, "add a scene object")) AddSceneObject(Scene::eCone);
      break;
    case 'D':
      p.m_drawFlags.IncrementToggle(0x4C);
      // The scene's objects get the new flags before the repaint, which would otherwise draw them
      // in the old state.
      scene->UpdateObjectFlags(static_cast<int>(p.m_viewingMode), p.m_drawFlags);
      Repaint();
      break;
    case 'F':
      if (p.m_viewingMode == uic::ViewOptions::eImageView) {
        p.m_drawFlags.IncrementToggle(0xA00);
        scene->UpdateObjectFlags(static_cast<int>(p.m_viewingMode), p.m_drawFlags);
        // Tells the connected receivers that the draw flags changed; the D key sends no such
        // message.
        m_messageSignal.Emit(*this, eMsgDrawFlags);
        Repaint();
      }
      break;
    default:
      break;
  }
  return 0;
}

void DisplayArea::ChangeCursor(CursorType type) {
  // Switched as an int because the bare label 1 would not convert to CursorType.
  switch (static_cast<int>(type)) {
    case 1:
      GeSetMousePointer(16);
      break;
    case ePan:
      GeSetMousePointer(18);
      break;
    case ePlacePoints:
      GeSetMousePointer(4);
      break;
    default:
      GeSetMousePointer(kPointerDefault);
      GeShowMouse(2);
      break;
  }
}

void DisplayArea::ResetCursor() { GeSetMousePointer(kPointerDefault); }
