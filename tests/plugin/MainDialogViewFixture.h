#pragma once

#include <string>
#include <vector>

#include "plugin/DisplayArea.h"
#include "plugin/PluginFixture.h"
#include "viewer/Controller.h"
#include "viewer/UndoMgr.h"
#include "viewer/ViewerBase.h"

// An undo step that counts how often it was undone and redone.
class CountingCommand : public uic::Command {
 public:
  explicit CountingCommand(int* undone, int* redone) : m_undone(undone), m_redone(redone) {}
  void CreateCommand() override {}
  void Undo() override { ++*m_undone; }
  void Redo() override { ++*m_redone; }

 private:
  int* m_undone;
  int* m_redone;
};

// The dialog, whose sequence of small pictures the tests load, and its display area.
class ViewDialogTest : public SequenceDialogTest {
 protected:
  void TearDown() override {
    uic::UndoMgr::ClearStack();
    SequenceDialogTest::TearDown();
  }
  DisplayArea& View() const { return Dialog().GetDisplayArea(); }
  unsigned Flags() const { return View().GetViewOptionsParameter().m_drawFlags.GetBitMask(); }
  unsigned Mode() const { return View().GetViewOptionsParameter().m_viewingMode; }
  bool Checked(long menu) const {
    const auto& states = Dialog().GetHostState().menu_states;
    const auto it = states.find(menu);
    return it != states.end() && it->second.second;
  }
  bool Enabled(long menu) const { return host::IsMenuEnabled(Dialog(), menu); }
  // Whether a console line holds the text.
  static bool Logged(const std::string& text) {
    for (const std::string& line : host::GetConsole())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }
  // The workflow icon clicked, its event delivered.
  void Side(int icon) {
    Dialog().GetToolbar().ToggleIcon(icon);
    host::Pump();
  }
  void Menu(long id) { ASSERT_TRUE(host::ChooseMenu(Dialog(), id)) << id; }
};
