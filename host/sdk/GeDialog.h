#pragma once

#include <memory>

#include "sdk/BaseContainer.h"
#include "sdk/SdkExport.h"
#include "sdk/String.h"

class GeUserArea;

namespace host {
struct DialogState;
}

// A gadget of the open dialog, addressed by its resource id.
struct GadgetPtr {
  GadgetPtr(long gadget_id) : id(gadget_id) {}  // NOLINT: ids convert implicitly
  long id;
};

// A host dialog window. The host calls the virtual operations on its main thread; the setters and
// getters address the gadgets of the loaded layout and fail (false) for an id it lacks.
class HOST_API GeDialog {
 public:
  GeDialog();
  virtual ~GeDialog();
  GeDialog(const GeDialog&) = delete;
  GeDialog& operator=(const GeDialog&) = delete;

  // Builds the layout each time the window opens; false keeps the window closed.
  virtual bool CreateLayout();
  virtual bool InitValues();
  // A core message (SpecialEventAdd) for an open dialog.
  virtual bool CoreMessage(long id, const BaseContainer& msg);
  // A gadget or menu command.
  virtual bool Command(long id, const BaseContainer& msg);
  // Asked before the host closes the window: true keeps it open.
  virtual bool AskClose();
  // The timer set with SetTimer fired.
  virtual void Timer(const BaseContainer& msg);
  // The window has been closed.
  virtual void DestroyWindow();
  // Any other message (input events among them); the result container takes an answer.
  virtual bool Message(const BaseContainer& msg, BaseContainer& result);

  // Opens the window (type DLG_TYPE_ASYNC: non-modal, returns at once) under a plug-in id; -1
  // positions and 0 sizes mean the host's defaults. True when it is open (also when it was).
  bool Open(long type, long plugin_id, long x = -1, long y = -1, long width = 0, long height = 0,
            long sub_id = 0);
  // Reopens the window of a saved host layout; `secret` is the host's layout data.
  bool RestoreLayout(long plugin_id, long sub_id, void* secret);
  bool IsOpen() const;
  // Closes the window without asking (DestroyWindow follows).
  bool Close();

  // Replaces the gadgets by those of a layout of the active resource; false when there is none.
  bool LoadDialogResource(long id, void* resource = nullptr, long flags = 0);

  bool SetReal(GadgetPtr gadget, double value, double min = -1e308, double max = 1e308,
               double step = 1.0, long format = 0x66726561, double min2 = 0, double max2 = 0,
               bool quad = false, long tristate = 0);
  bool SetLong(GadgetPtr gadget, long value, long min = -2147483647, long max = 2147483647,
               long step = 1, long tristate = 0, long min2 = -2147483647, long max2 = 2147483647);
  bool SetBool(GadgetPtr gadget, bool value);
  bool SetString(GadgetPtr gadget, const String& text);
  bool SetColorField(GadgetPtr gadget, const Vector& colour, double brightness = 1.0,
                     double max_brightness = 1.0, long flags = 0);
  // False (and the output untouched) when the gadget holds no value.
  bool GetReal(GadgetPtr gadget, double& value) const;
  bool GetLong(GadgetPtr gadget, long& value) const;
  bool GetBool(GadgetPtr gadget, bool& value) const;
  bool GetString(GadgetPtr gadget, String& text) const;
  bool GetColorField(GadgetPtr gadget, Vector& colour, double& brightness) const;
  bool Enable(GadgetPtr gadget, bool enabled);

  // Calls Timer every `ms` milliseconds of the host clock while the window is open; 0 stops.
  void SetTimer(long ms);

  // Attaches the area to a `user` gadget of the layout (an area attached elsewhere moves here; an
  // area already on the gadget leaves it): the area gets the gadget's size and position, then
  // Init, Sized and DrawMsg. Flags: USERAREA_COREMESSAGE. False when the layout has no such gadget.
  // Loading another layout, closing the window and destroying either side detach the area.
  bool AttachUserArea(GeUserArea& area, GadgetPtr gadget, long flags = 0);

  // The menu bar, rebuilt between MenuFlushAll and MenuFinished.
  bool MenuFlushAll();
  bool MenuSubBegin(const String& title);
  bool MenuAddString(long id, const String& text);
  bool MenuAddSeparator();
  bool MenuAddCommand(long command_id);
  bool MenuSubEnd();
  bool MenuFinished();
  // Enables or disables a menu entry and sets its check mark.
  bool MenuInitString(long id, bool enabled, bool checked);

  // The host's side of the window: gadgets, menus, timer (see host/sdk/HostControl.h).
  host::DialogState& GetHostState() const { return *m_state; }

 private:
  std::unique_ptr<host::DialogState> m_state;
};

// A dialog that Open runs to its end before returning.
class HOST_API GeModalDialog : public GeDialog {
 public:
  bool Open(long x = -1, long y = -1, long width = 0, long height = 0, long sub_id = 0);
};
